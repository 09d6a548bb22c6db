// Small files of a folder tree are copied in one call each from what the listing saw. The copy
// must still be of the file as it is when copied (one changed since the listing goes the whole
// way) and carry the source's permission bits, also where the umask or a folder's default ACL
// would give the new file others.
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace small_files_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

struct stat Stat(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

// A default ACL on `folder` that gives new files rw- r-- --- whatever the umask: the system's
// binary form of "u::rw-,g::r--,o::---".
bool SetDefaultAcl(const fs::path& folder) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, 0xffffffff}, {0x04, 4, 0xffffffff}, {0x20, 0, 0xffffffff}};
    char value[sizeof version + sizeof entries];
    std::memcpy(value, &version, sizeof version);
    std::memcpy(value + sizeof version, entries, sizeof entries);
    return ::setxattr(folder.c_str(), "system.posix_acl_default", value, sizeof value, 0) == 0;
}

}  // namespace

TEST(SmallFiles, CopiedAsTheyAreWhenCopiedWithTheirOwnBits) {
    TempDir dir;
    const fs::path tree = dir / "s" / "tree";
    fs::create_directories(tree / "acl");
    // The copy goes into the folder "t", whose sub-folder "acl" is there already with a default ACL.
    fs::create_directories(dir / "t" / "acl");
    const bool acl = SetDefaultAcl(dir / "t" / "acl");
    struct Case {
        const char* name;
        size_t listed;     // its size when the tree is listed
        size_t copied;     // its size when it is copied (changed in between unless equal)
        mode_t mode;
    } const cases[] = {
        {"same.txt", 5000, 5000, 0644},
        {"empty", 0, 0, 0644},
        {"one-block", TCopyFile::kBlockSize, TCopyFile::kBlockSize, 0644},
        {"grown", 100, 40000, 0644},
        {"grown-by-one", 100, 101, 0644},
        {"shrunk", 5000, 10, 0644},
        {"emptied", 5000, 0, 0644},
        {"exec", 700, 700, 0755},
        {"private", 700, 700, 0600},
        {"group-writable", 700, 700, 0664},  // more than the umask lets a new file have
        {"setuid", 700, 700, 04755},
        {"acl/same.txt", 900, 900, 0644},
        {"acl/exec", 900, 900, 0755},
    };
    const mode_t oldMask = ::umask(022);
    for (const Case& c : cases) {
        WriteFile(tree / c.name, vexlo::test::Noise(c.listed, 1));
        ::chmod((tree / c.name).c_str(), c.mode);
    }
    ProgressSlot slot;
    Operation& op = slot.operation();
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    std::vector<PlannedItem> plan = PlanCopy(op, {tree.string()});
    for (const Case& c : cases) {
        if (c.copied == c.listed) continue;
        WriteFile(tree / c.name, vexlo::test::Noise(c.copied, 2));
        ::chmod((tree / c.name).c_str(), c.mode);
    }
    const OperationResult r = CopyItem(op, (dir / "s").string(), "tree", dir.path().string(), "t", &plan[0]);
    ::umask(oldMask);
    EXPECT_TRUE(r) << r.error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!acl && std::strncmp(c.name, "acl/", 4) == 0) continue;
        const fs::path from = tree / c.name, to = dir / "t" / c.name;
        EXPECT_EQ(vexlo::test::FileSizeAndHash(to), vexlo::test::FileSizeAndHash(from));
        EXPECT_EQ(Stat(to).st_mode & 07777, c.mode);
        EXPECT_EQ(Stat(to).st_mtim.tv_sec, Stat(from).st_mtim.tv_sec);
        EXPECT_EQ(Stat(to).st_mtim.tv_nsec, Stat(from).st_mtim.tv_nsec);
    }
    if (!acl) std::printf("the default ACL could not be set here: its cases were left out\n");
}

}  // namespace
}  // namespace small_files_test

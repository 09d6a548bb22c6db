/*
 * Runs tree removal, stat facts, attribute mapping and by-name mode and time changes on real files
 * in temporary folders. The tests set up a known state, call the platform function and compare the
 * result with errno codes, with stat, or with what is left on disk. The two FileTree tests keep a
 * second folder outside the one worked on, so a link followed by mistake shows up as a lost or
 * altered file there.
 */
#include "platform/FileInfo.h"
#include "platform/FileTree.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(FileTree, RemovesTreesWithoutFollowingLinks) {
    TempDir dir, outside;
    WriteFile(outside / "precious", "p");
    fs::create_directories(dir / "t/a/b/c");
    WriteFile(dir / "t/a/b/c/f", "x");
    WriteFile(dir / "t/.hidden", "h");
    fs::create_directory_symlink(outside.path(), dir / "t/a/linkdir");
    fs::create_symlink(outside / "precious", dir / "t/linkfile");
    fs::create_directory(dir / "t/ro");
    WriteFile(dir / "t/ro/inside", "i");
    chmod((dir / "t/ro").c_str(), 0555);  // a read-only folder: its entries cannot go

    vp::RemoveTreeResult r;
    int calls = 0;
    bool root = geteuid() == 0;  // root removes from read-only folders too
    // Without root, t/ro/inside cannot be unlinked, so the call returns false, yet the checks
    // below expect the rest of the tree to be gone: one failure must not end the walk.
    EXPECT_EQ(vp::RemoveTree((dir / "t").string(), &r, [&](const std::string&, bool) { ++calls; return true; }), root);
    EXPECT_EQ(ReadFile(outside / "precious"), "p");
    EXPECT_FALSE(fs::exists(dir / "t/a"));
    // symlink_status looks at the link itself. A plain exists follows it, so a leftover link with
    // a lost target would pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "t/linkfile")));
    if (!root) {
        EXPECT_TRUE(fs::exists(dir / "t/ro/inside"));
        // A lower bound, since ro and t also stay behind and may or may not be counted along with
        // the file.
        EXPECT_GE(r.failed, 1u);
        EXPECT_EQ(r.firstError, EACCES);
    }
    // Nine entries lie below t (a, b, c, f, linkdir, .hidden, linkfile, ro, inside), so more than
    // five calls shows reporting per entry without pinning the exact number.
    EXPECT_GT(calls, 5);
    // Root has already removed t. Otherwise ro needs its write bit back before the second pass can
    // empty it.
    if (fs::exists(dir / "t")) chmod((dir / "t/ro").c_str(), 0755);
    EXPECT_TRUE(vp::RemoveTree((dir / "t").string()));
    EXPECT_FALSE(fs::exists(dir / "t"));

    // A symlink given as the tree itself is removed as a link.
    fs::create_directory_symlink(outside.path(), dir / "l");
    EXPECT_TRUE(vp::RemoveTree((dir / "l").string()));
    EXPECT_EQ(ReadFile(outside / "precious"), "p");
    // A path that is already missing counts as success, while the root folder must give false.
    EXPECT_TRUE(vp::RemoveTree((dir / "missing").string()));
    EXPECT_FALSE(vp::RemoveTree("/"));

    // Stopping by the callback.
    fs::create_directories(dir / "s/x");
    WriteFile(dir / "s/x/1", "1");
    vp::RemoveTreeResult rs;
    // The file must outlive a callback that refuses at once, so the callback has to be asked
    // before anything is deleted.
    EXPECT_FALSE(vp::RemoveTree((dir / "s").string(), &rs, [](const std::string&, bool) { return false; }));
    EXPECT_TRUE(rs.stopped);
    EXPECT_TRUE(fs::exists(dir / "s/x/1"));
}

TEST(FileInfo, StatxFacts) {
    TempDir dir;
    WriteFile(dir / "f", std::string(5000, 'x'));
    vp::FileStat st;
    ASSERT_TRUE(vp::StatPath((dir / "f").string(), st));
    EXPECT_EQ(st.size, 5000u);
    EXPECT_TRUE(st.IsRegular());
    struct stat ref {};
    stat((dir / "f").c_str(), &ref);
    EXPECT_EQ(st.inode, ref.st_ino);
    EXPECT_EQ(st.mtime.sec, ref.st_mtim.tv_sec);
    EXPECT_EQ(st.mtime.nsec, uint32_t(ref.st_mtim.tv_nsec));
    fs::create_symlink(dir / "f", dir / "l");
    // By default the link itself is described; passing true as the third argument describes its
    // target.
    ASSERT_TRUE(vp::StatPath((dir / "l").string(), st));
    EXPECT_TRUE(st.IsSymlink());
    ASSERT_TRUE(vp::StatPath((dir / "l").string(), st, true));
    EXPECT_TRUE(st.IsRegular());
    EXPECT_FALSE(vp::StatPath((dir / "none").string(), st));
}

TEST(FileInfo, Attributes) {
    vp::FileStat file, folder;
    file.mode = S_IFREG | 0644;
    file.uid = 1000;
    file.gid = 100;
    folder.mode = S_IFDIR | 0755;
    folder.uid = 1000;
    folder.gid = 100;
    // Modes 0644 and 0755 let only the owner write, so uid 1001 gets faReadOnly whether its group
    // or the others' bits apply. The dos field holds raw DOS bits: 0x24 is 0x20 (archive) plus
    // 0x04 (system).
    struct Case { const char* name; const vp::FileStat* st; bool roMount; uid_t uid; bool inGroup; uint32_t dos; uint32_t want; };
    const Case cases[] = {
        {"a.txt", &file, false, 1000, false, 0, 0},
        {".bashrc", &file, false, 1000, false, 0, vp::faHidden},
        {"dir", &folder, false, 1000, false, 0, vp::faDirectory},
        {"a.txt", &file, false, 1001, false, 0, vp::faReadOnly},       // someone else's file
        {"a.txt", &file, false, 0, false, 0, 0},                        // root writes anything
        {"a.txt", &file, true, 0, false, 0, vp::faReadOnly},            // read-only mount
        {"dir", &folder, false, 1001, true, 0, vp::faDirectory | vp::faReadOnly},
        {"SYS.DAT", &file, false, 1000, false, 0x24, vp::faSysFile | vp::faArchive},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vp::AttributesFromStat(c.name, *c.st, c.roMount, c.uid, 100, c.inGroup, c.dos), c.want) << c.name;

    TempDir dir;
    WriteFile(dir / ".h", "");
    EXPECT_EQ(vp::FileAttributes((dir / ".h").string()), vp::faHidden);
    EXPECT_EQ(vp::FileAttributes(dir.path().string()), vp::faDirectory);
    EXPECT_TRUE(vp::KeepsDosAttributes("vfat"));
    EXPECT_FALSE(vp::KeepsDosAttributes("ext4"));
}

// Modes and times set by folder descriptor and name: a link in the name's place is refused, its
// target untouched; another file in the listed one's place is refused; an omitted time keeps its
// nanoseconds.
TEST(FileTree, SetsModesAndTimesByNameWithoutFollowingLinks) {
    TempDir dir, outside;
    WriteFile(dir / "file", "f");
    WriteFile(outside / "target", "t");
    // Set outright because the mode of a new file depends on the umask, and 0644 is compared
    // later.
    ASSERT_EQ(chmod((dir / "file").c_str(), 0644), 0);
    ASSERT_EQ(chmod((outside / "target").c_str(), 0644), 0);
    fs::create_symlink(outside / "target", dir / "link");
    // Element 0 is the access time, element 1 the modification time.
    const struct timespec was[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (outside / "target").c_str(), was, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "file").c_str(), was, 0), 0);
    const int fd = vp::OpenFolderNoFollow(dir.path().string());
    ASSERT_GE(fd, 0);
    struct stat target, file;
    ASSERT_EQ(stat((outside / "target").c_str(), &target), 0);
    ASSERT_EQ(stat((dir / "file").c_str(), &file), 0);

    // UTIME_OMIT leaves the modification time alone, and the 0 seconds beside it are ignored.
    const struct timespec now[2] = {{1700000000, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(vp::SetModeAt(fd, "link", 0444), ELOOP);
    EXPECT_EQ(vp::SetTimesAt(fd, "link", now), ELOOP);
    EXPECT_EQ(vp::SetModeAt(fd, "file", 0444, &target), ESTALE);  // not the file listed
    struct stat st;
    // Read after the three refused calls: the old mode and access time show that none of them
    // reached the target.
    ASSERT_EQ(stat((outside / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);

    EXPECT_EQ(vp::SetModeAt(fd, "file", 0444, &file), 0);
    // The file record still holds mode 0644 although the file is now 0444, so the identity check
    // must not compare modes or change times.
    EXPECT_EQ(vp::SetTimesAt(fd, "file", now, &file), 0);
    ASSERT_EQ(stat((dir / "file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_atim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(vp::SetModeAt(fd, "missing", 0444), ENOENT);
    close(fd);
}

// Updating a read-only archive after the question: the write bit goes onto the very archive the
// writer opened, never onto a file that a link put at its name (while the question was open) leads
// to, and the update writes nothing through such a link: it says the archive was replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WriterFixture.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"

namespace chosen_archive_mode_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ChosenArchiveMode, WriteBitGoesOnTheOpenedArchiveNotOnALinkPutInItsPlace) {
    const struct {
        const char* ext;
        TArcType type;
    } kinds[] = {{"zip", atZip}, {"cab", atCab}, {"tar", atTar}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.ext);
        TempDir t;
        MakeTree(t.path());
        const std::string name = std::string("arc.") + k.ext;
        const fs::path arc = t / name;
        ASSERT_EQ(Arc({"add", arc.string(), "a.txt"}, t / "src").exitCode, 0);
        const fs::path victim = t / "victim.txt";
        WriteFile(victim, "not an archive anybody chose\n");
        const fs::path moved = t / "moved-away";
        const std::string archiveBytes = FileSizeAndHash(arc);
        // Read-only for its owner. Root writes whatever the mode, so the update runs as an ordinary
        // user who owns these files, in a child of its own.
        ::chmod(arc.c_str(), 0444);
        ::chmod(victim.c_str(), 0444);
        const bool root = ::geteuid() == 0;
        if (root) ASSERT_EQ(Shell("chown -R 65534:65534 '" + t.path().string() + "'").exitCode, 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (root && (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0))
                ::_exit(3);
            auto w = CreateWriterAs<TCompressClass>(k.type);
            if (!w) ::_exit(4);
            int asked = 0;
            w->OnNonWriteableArchive = [&](TObject*, const std::string&, bool& writeToFile) {
                ++asked;
                // While the question is open, the archive's name is taken over by a link.
                if (::rename(arc.c_str(), moved.c_str()) != 0 || ::symlink(victim.c_str(), arc.c_str()) != 0)
                    ::_exit(5);
                writeToFile = true;
            };
            w->SetArchiveFile(arc.string());
            w->DefaultDir = (t / "src").string();
            w->FileSpec = {(t / "src" / "sub" / "deep" / "small.txt").string()};
            std::vector<int> codes;
            w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
                codes.push_back(code);
            };
            w->Compress();
            // Asked once, and the refusal said ("Error writing to file").
            ::_exit(asked != 1 ? 6 : codes != std::vector<int>{E_WRITE} ? 7 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ModeOf(victim), mode_t(0444));
        EXPECT_EQ(FileSizeAndHash(victim), SizeAndHash("not an archive anybody chose\n"));
        // The archive chosen got the write bit the person agreed to, and nothing else.
        EXPECT_EQ(ModeOf(moved), mode_t(0644));
        EXPECT_EQ(FileSizeAndHash(moved), archiveBytes);
    }
}

}  // namespace

}  // namespace
}  // namespace chosen_archive_mode_test

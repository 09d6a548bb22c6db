// The work files of "vexlo copy" and "vexlo move" when the process is killed (SIGKILL) halfway
// through a file: nothing is left under any name where the file system has unnamed files; where a
// work file does get a hidden name (VEXLO_NAMED_WORK_FILES, as on file systems without unnamed
// files), the next operation that writes into that folder removes it, but never the work file of
// a writer that is still alive.
#include "platform/Process.h"
#include "platform/WorkFiles.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

namespace work_files_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::FileSizeAndHash;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::TempDir;
using vexlo::test::FolderNames;
using vexlo::test::WriteFile;

namespace {

using vexlo::test::kWorkFileTestSize;

void WriteBig(const fs::path& p) { vexlo::test::WriteWorkFileTestData(p, 63); }

// Sends the process `signal` once it has written part of its work file in `folder`.
bool Halfway(vexlo::platform::ChildProcess& p, const fs::path& folder, int signal) {
    return vexlo::test::SignalHalfwayThroughWorkFile(p.Pid(), folder, kWorkFileTestSize, signal,
                                                     [&p] { return p.TryWait().has_value(); });
}

std::set<std::string> Hidden(const fs::path& folder) {
    std::set<std::string> hidden;
    for (const std::string& n : FolderNames(folder))
        if (n[0] == '.') hidden.insert(n);
    return hidden;
}

class WorkFiles : public ::testing::Test {
protected:
    std::vector<std::string> Env(bool named) const {
        std::vector<std::string> env{"VEXLO_HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1",
                                     "VEXLO_ANSWERS=1"};  // "Заменить?" answered Yes
        if (named) env.push_back("VEXLO_NAMED_WORK_FILES=1");
        return env;
    }
    vexlo::platform::ChildProcess Start(const std::vector<std::string>& args, bool named) const {
        std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        vexlo::platform::StartOptions o;
        o.extraEnv = Env(named);
        o.nullStdio = true;
        return vexlo::platform::StartProgram(argv, o);
    }
    RunResult Run(const std::vector<std::string>& args, bool named = false) const {
        std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, {}, Env(named));
    }
    TempDir home;
};

}  // namespace

// "vexlo copy" onto an existing file and "vexlo move" to another file system, killed halfway: the
// old target stays whole and no work file is left; where work files get hidden names, the one
// left behind is removed by the next copy into that folder.
TEST_F(WorkFiles, AKilledCopyOrMoveLeavesNoWorkFileForLong) {
    TempDir src, dst;
    // A move between file systems needs a second one: /dev/shm beside the test's folder.
    std::optional<TempDir> shm;
    struct stat a, b;
    if (::stat("/dev/shm", &a) == 0 && ::stat(src.path().c_str(), &b) == 0 && a.st_dev != b.st_dev &&
        ::access("/dev/shm", W_OK) == 0) {
        const char* was = std::getenv("TMPDIR");
        const std::string before = was ? was : "";
        setenv("TMPDIR", "/dev/shm", 1);
        shm.emplace();
        if (was) setenv("TMPDIR", before.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    struct Case {
        const char* what;
        bool move;
        bool named;
    } const cases[] = {
        {"copy over a file", false, false},
        {"copy over a file, named work files", false, true},
        {"move to another file system", true, false},
        {"move to another file system, named work files", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.move && !shm) {
            std::printf("skipped: %s (no second file system at /dev/shm)\n", c.what);
            continue;
        }
        const fs::path from = (c.move ? shm->path() : src.path()) / "big.bin";
        WriteBig(from);
        const fs::path target = dst / "big.bin";
        WriteFile(target, "the old target");
        vexlo::platform::ChildProcess p = Start({c.move ? "move" : "copy", from.string(), target.string()}, c.named);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(Halfway(p, dst.path(), SIGKILL)) << "the operation ended before it was caught halfway";
        p.Wait();
        EXPECT_EQ(ReadFile(target), "the old target");
        EXPECT_TRUE(fs::exists(from));
        if (!c.named) {
            EXPECT_EQ(FolderNames(dst.path()), std::set<std::string>{"big.bin"});
        } else {
            // The hidden work file stays until an operation writes into the folder again.
            EXPECT_EQ(Hidden(dst.path()).size(), 1u);
            WriteFile(src / "small.txt", "small");
            const RunResult r = Run({"copy", (src / "small.txt").string(), (dst / "small.txt").string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(FolderNames(dst.path()), (std::set<std::string>{"big.bin", "small.txt"}));
            fs::remove(dst / "small.txt");
        }
        fs::remove(from);
    }
}

// A copy that is alive (stopped halfway, its work file under a hidden name) keeps its work file
// while another process copies into the same folder, and finishes whole when it goes on.
TEST_F(WorkFiles, ALiveCopysWorkFileSurvivesAnotherCopysSweep) {
    TempDir src, dst;
    WriteBig(src / "big.bin");
    vexlo::platform::ChildProcess p = Start({"copy", (src / "big.bin").string(), (dst / "big.bin").string()}, true);
    ASSERT_TRUE(p.Started());
    // A stopped writer must not outlive a test that fails while it waits.
    struct KillUnlessWaited {
        vexlo::platform::ChildProcess& p;
        bool waited = false;
        ~KillUnlessWaited() {
            if (!waited) ::kill(p.Pid(), SIGKILL);
        }
    } guard{p};
    ASSERT_TRUE(Halfway(p, dst.path(), SIGSTOP)) << "the copy ended before it was caught halfway";
    const std::set<std::string> working = Hidden(dst.path());
    ASSERT_EQ(working.size(), 1u);
    EXPECT_TRUE(vexlo::platform::IsWorkFileName(*working.begin()));
    WriteFile(src / "small.txt", "small");
    const RunResult r = Run({"copy", (src / "small.txt").string(), (dst / "small.txt").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Hidden(dst.path()), working);
    ASSERT_EQ(::kill(p.Pid(), SIGCONT), 0);
    EXPECT_EQ(p.Wait(), 0);
    guard.waited = true;
    EXPECT_EQ(FileSizeAndHash(dst / "big.bin"), FileSizeAndHash(src / "big.bin"));
    EXPECT_EQ(FolderNames(dst.path()), (std::set<std::string>{"big.bin", "small.txt"}));
}

// "vexlo copy" over a file and "vexlo move" to another file system, with unnamed work files and
// with named ones: every file of the user's beside the target stays byte for byte, whatever its
// name (each work file's form, near-misses, a hard link's second name, old files).
TEST_F(WorkFiles, NoFileOfTheUsersBesideTheTargetIsTouched) {
    TempDir src, dst;
    std::optional<TempDir> shm;
    struct stat a, b;
    if (::stat("/dev/shm", &a) == 0 && ::stat(src.path().c_str(), &b) == 0 && a.st_dev != b.st_dev &&
        ::access("/dev/shm", W_OK) == 0) {
        const char* was = std::getenv("TMPDIR");
        const std::string before = was ? was : "";
        setenv("TMPDIR", "/dev/shm", 1);
        shm.emplace();
        if (was) setenv("TMPDIR", before.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    const vexlo::test::LookAlikeFiles user(dst.path(), "x.txt");
    std::set<std::string> expected = user.Names();
    expected.insert({"x.txt", "Vexlo.ini.lock"});
    struct Case {
        const char* what;
        bool move;
        bool named;
    } const cases[] = {
        {"copy over a file", false, false},
        {"copy over a file, named work files", false, true},
        {"move to another file system", true, false},
        {"move to another file system, named work files", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.move && !shm) {
            std::printf("skipped: %s (no second file system at /dev/shm)\n", c.what);
            continue;
        }
        const fs::path from = (c.move ? shm->path() : src.path()) / "x.txt";
        WriteFile(from, std::string("new contents: ") + c.what);
        WriteFile(dst / "x.txt", "the old target");
        const RunResult r = Run({c.move ? "move" : "copy", from.string(), (dst / "x.txt").string()}, c.named);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dst / "x.txt"), std::string("new contents: ") + c.what);
        EXPECT_EQ(FolderNames(dst.path()), expected);
        EXPECT_EQ(user.Damage(), "");
    }
}

}  // namespace
}  // namespace work_files_test

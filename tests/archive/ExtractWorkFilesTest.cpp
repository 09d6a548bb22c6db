// An extraction killed (SIGKILL) halfway through an entry leaves nothing under the entry's name.
// Where the entry's work file has a hidden name (VEXLO_NAMED_WORK_FILES, as on file systems without
// unnamed files) the next extraction into that folder removes it, but an extraction that is still
// alive keeps its own. The archives are made by tar.
#include "platform/Process.h"
#include "platform/WorkFiles.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using vexlo::test::ArcBinary;
using vexlo::test::FileSizeAndHash;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::TempDir;
using vexlo::test::FolderNames;
using vexlo::test::WriteFile;

namespace {

using vexlo::test::kWorkFileTestSize;

class ExtractWorkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("tar");
        fs::create_directories(dir / "in");
        vexlo::test::WriteWorkFileTestData(dir / "in" / "big.bin", 7);
        WriteFile(dir / "in" / "small.txt", "small");
        ASSERT_EQ(RunProgram({"tar", "-cf", (dir / "big.tar").string(), "-C", (dir / "in").string(), "big.bin"}).exitCode, 0);
        ASSERT_EQ(RunProgram({"tar", "-cf", (dir / "small.tar").string(), "-C", (dir / "in").string(), "small.txt"}).exitCode, 0);
    }
    std::vector<std::string> Env(bool named) const {
        return named ? std::vector<std::string>{"VEXLO_NAMED_WORK_FILES=1"} : std::vector<std::string>{};
    }
    vexlo::platform::ChildProcess StartBig(const fs::path& out, bool named) const {
        vexlo::platform::StartOptions o;
        o.extraEnv = Env(named);
        o.nullStdio = true;
        return vexlo::platform::StartProgram({ArcBinary().string(), "extract", (dir / "big.tar").string(), out.string()}, o);
    }
    RunResult ExtractSmall(const fs::path& out) const {
        return RunProgram({ArcBinary().string(), "extract", (dir / "small.tar").string(), out.string()});
    }
    static bool Halfway(vexlo::platform::ChildProcess& p, const fs::path& out, int signal) {
        return vexlo::test::SignalHalfwayThroughWorkFile(p.Pid(), out, kWorkFileTestSize, signal,
                                                         [&p] { return p.TryWait().has_value(); });
    }
    TempDir dir;
};

}  // namespace

TEST_F(ExtractWorkFiles, AKilledExtractionLeavesNoWorkFileForLong) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named work files" : "unnamed work files");
        const fs::path out = dir / (named ? "out-named" : "out");
        fs::create_directories(out);
        vexlo::platform::ChildProcess p = StartBig(out, named);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(Halfway(p, out, SIGKILL)) << "the extraction ended before it was caught halfway";
        p.Wait();
        const std::set<std::string> left = FolderNames(out);
        EXPECT_EQ(left.count("big.bin"), 0u);
        if (named) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(vexlo::platform::IsWorkFileName(*left.begin()));
        } else {
            EXPECT_TRUE(left.empty());
        }
        const RunResult r = ExtractSmall(out);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(FolderNames(out), std::set<std::string>{"small.txt"});
    }
}

TEST_F(ExtractWorkFiles, ALiveExtractionsWorkFileSurvivesAnotherOnesSweep) {
    const fs::path out = dir / "out";
    fs::create_directories(out);
    vexlo::platform::ChildProcess p = StartBig(out, true);
    ASSERT_TRUE(p.Started());
    // A stopped writer must not outlive a test that fails while it waits.
    struct KillUnlessWaited {
        vexlo::platform::ChildProcess& p;
        bool waited = false;
        ~KillUnlessWaited() {
            if (!waited) ::kill(p.Pid(), SIGKILL);
        }
    } guard{p};
    ASSERT_TRUE(Halfway(p, out, SIGSTOP)) << "the extraction ended before it was caught halfway";
    const std::set<std::string> working = FolderNames(out);
    ASSERT_EQ(working.size(), 1u);
    const RunResult r = ExtractSmall(out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> expected = working;
    expected.insert("small.txt");
    EXPECT_EQ(FolderNames(out), expected);
    ASSERT_EQ(::kill(p.Pid(), SIGCONT), 0);
    EXPECT_EQ(p.Wait(), 0);
    guard.waited = true;
    EXPECT_EQ(FileSizeAndHash(out / "big.bin"), FileSizeAndHash(dir / "in" / "big.bin"));
    EXPECT_EQ(FolderNames(out), (std::set<std::string>{"big.bin", "small.txt"}));
}

// The reproducer and its class: an archive holding files named like work files, then more than
// 300 folders, then another file of the first folder, extracted whole by TAR and ZIP, on one
// thread and on several, into a new folder and again over what the first run wrote. Every file
// comes out byte for byte; user files of such names beside the targets stay as they were.
TEST_F(ExtractWorkFiles, FilesNamedLikeWorkFilesAreExtractedLikeAnyOther) {
    VEXLO_REQUIRE_TOOL("zip");
    const fs::path src = dir / "tree";
    const vexlo::test::LookAlikeTree a(src, 310);
    const std::string listText = a.ListText();
    WriteFile(dir / "list.txt", listText);
    ASSERT_EQ(RunProgram({"tar", "-cf", (dir / "names.tar").string(), "-C", src.string(), "--no-recursion", "-T",
                          (dir / "list.txt").string()})
                  .exitCode,
              0);
    ASSERT_EQ(RunProgram({"zip", "-q", "-D", (dir / "names.zip").string(), "-@"}, src.string(), {}, &listText).exitCode, 0);
    struct Case {
        const char* archive;
        const char* threads;
    } const cases[] = {{"names.tar", "1"}, {"names.tar", "0"}, {"names.zip", "1"}, {"names.zip", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " threads " + c.threads);
        const fs::path out = dir / ("out-" + std::string(c.archive) + c.threads);
        // A folder with the user's own look-alikes beside one of the targets.
        const vexlo::test::LookAlikeFiles user(out / "d005", "f.txt");
        for (int run = 0; run < 2; ++run) {
            const RunResult r = RunProgram({ArcBinary().string(), "extract", (dir / c.archive).string(), out.string(),
                                            "--threads", c.threads});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(FolderNames(out / "k"), a.kNames) << "run " << run;
            for (const std::string& n : a.list)
                EXPECT_EQ(FileSizeAndHash(out / n), FileSizeAndHash(src / n)) << n << ", run " << run;
            EXPECT_EQ(user.Damage(), "") << "run " << run;
        }
    }
}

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

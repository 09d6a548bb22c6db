// Packing trees whose paths are longer than the system takes in one call (4,096 bytes): every file
// goes in whatever its depth, an empty folder goes in as a folder entry, and a file that a kind
// cannot hold (a ZIP name is at most 65,535 bytes) is named and the run fails. The trees are made
// at test time with openat; the archives are read back by unzip, tar and 7zz.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace deep_packing_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::ArcBinary;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::TempDir;

namespace {

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// The file and folder names 7zz lists ("Path = ..." of its technical listing), folders with "/".
std::set<std::string> SevenZipNames(const fs::path& archive) {
    const RunResult r = RunProgram({"7zz", "l", "-slt", "-ba", archive.string()});
    std::set<std::string> out;
    std::istringstream in(r.out);
    std::string path;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        if (line.rfind("Folder = ", 0) == 0 && !path.empty()) {
            out.insert(path + (line == "Folder = +" ? "/" : ""));
            path.clear();
        }
    }
    return out;
}

class DeepPacking : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("unzip");
        VEXLO_REQUIRE_TOOL("tar");
        top = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        ASSERT_EQ(::mkdirat(top, "mix", 0755), 0);
        ASSERT_EQ(::mkdirat(top, "mix/empty", 0755), 0);
        vexlo::test::WriteFile(dir / "mix/short.txt", "short");
        files = {"mix/short.txt", vexlo::test::MakeFolderChain(top, "mix", 'a', 1817, "a"), vexlo::test::MakeFolderChain(top, "mix", 'b', 4217, "b"),
                 vexlo::test::MakeFolderChain(top, "mix", 'c', 12018, "c")};
    }
    void TearDown() override {
        if (top >= 0) ::close(top);
        RunProgram({"rm", "-rf", (dir / "mix").string(), (dir / "huge").string()});
    }
    RunResult Add(const std::string& archive, const std::string& tree) const {
        return RunProgram({ArcBinary().string(), "add", archive, tree}, dir.path().string());
    }
    TempDir dir;
    int top = -1;
    std::vector<std::string> files;
};

}  // namespace

// Paths of 1,817, 4,217 and 12,018 bytes and an empty folder, packed by `vexlo-arc add` into ZIP and
// TAR: every file and the empty folder are in the archive, as unzip, tar and 7zz list it.
TEST_F(DeepPacking, EveryFileGoesInWhateverItsDepthAndEmptyFoldersToo) {
    for (const char* archive : {"q.zip", "q.tar"}) {
        SCOPED_TRACE(archive);
        const RunResult r = Add(archive, "mix");
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        const bool zip = std::string(archive) == "q.zip";
        const RunResult listed = zip ? RunProgram({"unzip", "-Z1", (dir / archive).string()})
                                     : RunProgram({"tar", "tf", (dir / archive).string()});
        const std::set<std::string> names = Lines(listed.out);
        // unzip shows at most 4,095 bytes of a name (and says it cut it); 7zz below shows it whole.
        for (const std::string& f : files)
            EXPECT_EQ(names.count(zip ? f.substr(0, 4095) : f), 1u) << f.size() << " bytes: " << f.substr(0, 80);
        EXPECT_EQ(names.count("mix/empty/"), 1u);
        if (vexlo::test::HaveTool("7zz")) {
            const std::set<std::string> seven = SevenZipNames(dir / archive);
            for (const std::string& f : files) EXPECT_EQ(seven.count(f), 1u) << f.size() << " bytes (7zz)";
            EXPECT_EQ(seven.count("mix/empty/"), 1u) << "7zz";
        }
    }
}

// A path past 65,535 bytes: TAR holds it; ZIP cannot (its name field has 16 bits), and the run names
// that file and fails instead of leaving it out in silence.
TEST_F(DeepPacking, APathLongerThanAKindHoldsIsNamedAndTheRunFails) {
    ASSERT_EQ(::mkdirat(top, "huge", 0755), 0);
    const std::string huge = vexlo::test::MakeFolderChain(top, "huge", 'h', 65600, "h");
    ASSERT_GT(huge.size(), 65535u);
    {
        const RunResult r = Add("h.tar", "huge");
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(Lines(RunProgram({"tar", "tf", (dir / "h.tar").string()}).out).count(huge), 1u);
    }
    {
        vexlo::test::WriteFile(dir / "huge/small.txt", "small");
        const RunResult r = Add("h.zip", "huge");
        EXPECT_NE(r.exitCode, 0);
        // The file is named (its path's end is enough to tell it).
        EXPECT_NE((r.out + r.err).find(huge.substr(huge.size() - 300)), std::string::npos) << r.err.substr(0, 500);
    }
}

}  // namespace
}  // namespace deep_packing_test

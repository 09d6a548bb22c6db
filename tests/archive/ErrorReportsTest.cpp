// Errors that say what happened: a volume or cabinet that is not there is reported as not found,
// by name (nobody cancelled anything), for the volume sets the peer tools write.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/cabrar/CabFixtures.h"
#include "support/TestSupport.h"

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 24);
    }
    return s;
}

}  // namespace

TEST(ErrorReports, AMissingVolumeIsNamedAndNotACancel) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    struct Case {
        const char* name;
        std::vector<std::string> make;   // run in the case's folder
        const char* first;               // the archive opened
        const char* removed;             // the volume taken away
    };
    const std::vector<Case> cases = {
        {"split zip", {"zip", "-q", "-s", "100k", "sp.zip", "big", "small.txt"}, "sp.zip", "sp.z02"},
        {"arj volumes", {"arj", "a", "-v100k", "-y", "set.arj", "big", "small.txt"}, "set.arj", "set.a01"},
        {"cabinet set", {}, "A.cab", "B.cab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = t / c.first;
        fs::create_directories(dir);
        WriteFile(dir / "big", Noise(300000, 5));
        WriteFile(dir / "small.txt", "small\n");
        if (!c.make.empty()) {
            auto made = RunProgram(c.make, dir.string());
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            WriteFile(dir / "A.cab", MakeStoredCab({{"one.txt", "first\n"}}, "", "B.cab", 9, 0));
            WriteFile(dir / "B.cab", MakeStoredCab({{"two.txt", "second\n"}}, "A.cab", "", 9, 1));
        }
        ASSERT_TRUE(fs::exists(dir / c.removed));
        fs::remove(dir / c.removed);
        auto r = RunProgram({ArcBinary().string(), "extract", (dir / c.first).string(), (dir / "out").string()});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("25192"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.removed), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("User canceled"), std::string::npos) << r.err;
    }
}

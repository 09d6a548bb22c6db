// A stored ZIP entry is its own size: one whose headers claim 4,294,967,280 bytes while it holds 5
// (its CRC that of the 5) is reported by `vexlo-arc test` and by extraction, and is not written;
// the whole entry beside it passes.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using namespace vexlo::test;
namespace fs = std::filesystem;

TEST(StoredSizeClaims, AStoredEntryClaimingAnotherSizeFails) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const fs::path arc = t / "claims.zip";
    const RunResult made = RunProgram({"python3", "-c", R"PY(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("liar.txt", b"hello")
    z.writestr("honest.txt", b"whole")
data = bytearray(open(sys.argv[1], "rb").read())
# The unpacked size of the first entry, in its local header (offset 22) and its central record (24).
struct.pack_into("<I", data, 22, 4294967280)
central = data.find(b"PK\x01\x02")
struct.pack_into("<I", data, central + 24, 4294967280)
open(sys.argv[1], "wb").write(bytes(data))
)PY", arc.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const RunResult test = RunProgram({ArcBinary().string(), "test", arc.string()});
    EXPECT_EQ(test.exitCode, 1) << test.out << test.err;
    EXPECT_NE(test.out.find("FAILED\tliar.txt"), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("OK\thonest.txt"), std::string::npos) << test.out;
    EXPECT_NE(test.err.find("holds 5 bytes, its header says 4294967280"), std::string::npos) << test.err;

    const RunResult x = RunProgram({ArcBinary().string(), "extract", arc.string(), (t / "out").string()});
    EXPECT_EQ(x.exitCode, 1);
    EXPECT_NE(x.err.find("liar.txt"), std::string::npos) << x.err;
    EXPECT_FALSE(fs::exists(t / "out" / "liar.txt"));
    EXPECT_EQ(ReadFile(t / "out" / "honest.txt"), "whole");
}

// The cabinet writer's LZX folders: every window from 2^15 to 2^21, data that exercises literals,
// short and long matches, matches reaching far back (beyond the smaller windows), frame edges and
// empty files; cabextract, gcab and our own reader must give back the same bytes, and the folder
// header must name LZX with the chosen window.
#include "archive/core/zivRegister.h"
#include "archive/formats/cab/zivMakeCab.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

fs::path MakeSources(const TempDir& t) {
    const fs::path src = t / "src";
    fs::create_directories(src / "sub");
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7 % 1000) + " of the text\n";
    WriteFile(src / "text.txt", text);
    const std::string chunk = Noise(300000, 7);
    WriteFile(src / "twice.bin", chunk + Noise(5000, 8) + chunk);   // the repeat lies 305,000 bytes back
    WriteFile(src / "noise.bin", Noise(70000, 9));
    WriteFile(src / "zeros", std::string(100000, '\0'));
    WriteFile(src / "sub" / "frame", Noise(32768, 10));
    WriteFile(src / "sub" / "frame1", Noise(32769, 11));
    WriteFile(src / "one", "x");
    WriteFile(src / "empty", "");
    return src;
}

// The type sits at bytes 42 and 43, low byte first: a 36-byte header, then the folder record's
// 4-byte data offset and 2-byte block count. This holds only for a cabinet without set names or
// reserved areas. A file too short for it gives 0xFFFF, which matches no expected type.
uint16_t FirstFolderType(const fs::path& cab) {
    const std::string b = ReadFile(cab);
    if (b.size() < 44) return 0xFFFF;
    return uint16_t(uint8_t(b[42]) | uint8_t(b[43]) << 8);
}

}  // namespace

TEST(CabLzxWriter, EveryWindowReadsBackThroughThePeersAndOurReader) {
    VEXLO_REQUIRE_TOOL("cabextract");
    VEXLO_REQUIRE_TOOL("gcab");
    TempDir t;
    const fs::path src = MakeSources(t);
    uintmax_t small = 0, large = 0;
    for (int window = 15; window <= 21; ++window) {
        SCOPED_TRACE("window 2^" + std::to_string(window));
        const fs::path dir = t / std::to_string(window);
        fs::create_directories(dir);
        const fs::path cab = dir / "x.cab";
        // Run inside the source folder so that the stored names are relative and each extracted
        // tree can be compared with it directly.
        auto r = RunProgram({ArcBinary().string(), "add", cab.string(), "-m", "lzx:" + std::to_string(window), "text.txt",
                             "twice.bin", "noise.bin", "zeros", "sub", "one", "empty"},
                            src.string());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(FirstFolderType(cab), CompressionTypeFromLzxWindow(window));
        EXPECT_EQ(RunProgram({"cabextract", "-t", cab.string()}).exitCode, 0);
        const fs::path ce = dir / "ce", gc = dir / "gc", ours = dir / "ours";
        auto x = RunProgram({"cabextract", "-q", "-d", ce.string(), cab.string()});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        // gcab is run with its output folder as the working directory, so the folder must exist
        // first.
        fs::create_directories(gc);
        x = RunProgram({"gcab", "-x", cab.string()}, gc.string());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        x = RunProgram({ArcBinary().string(), "extract", cab.string(), ours.string()});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        for (const fs::path& out : {ce, gc, ours}) {
            // A recursive diff also fails on a missing or extra file, so a lost empty file is
            // noticed.
            auto d = RunProgram({"diff", "-r", src.string(), out.string()});
            EXPECT_EQ(d.exitCode, 0) << out << ": " << d.out.substr(0, 400);
        }
        auto list = RunProgram({ArcBinary().string(), "list", cab.string()});
        EXPECT_NE(list.out.find("\tLzx\t"), std::string::npos) << list.out.substr(0, 400);
        // Only the extreme windows are compared; the 250,000-byte margin is less than the 300,000
        // repeated bytes, leaving room for the match codes.
        if (window == 15) small = fs::file_size(cab);
        if (window == 21) large = fs::file_size(cab);
    }
    // The wide window reaches the repeat 305,000 bytes back; the 32 KiB one cannot.
    EXPECT_LT(large + 250000, small) << small << " " << large;
}

TEST(CabLzxWriter, CompressesTextBetterThanStoring) {
    TempDir t;
    const fs::path src = MakeSources(t);
    const fs::path cab = t / "t.cab";
    auto r = RunProgram({ArcBinary().string(), "add", cab.string(), "-m", "lzx", "text.txt"}, src.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With no window given, the type shows 2^21: 0x15 is 21 and the low 3 marks LZX.
    EXPECT_EQ(FirstFolderType(cab), 0x1503);
    EXPECT_LT(fs::file_size(cab) * 4, fs::file_size(src / "text.txt"));
}

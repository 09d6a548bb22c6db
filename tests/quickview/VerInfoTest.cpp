// The version reader on DLLs made by windres + ld (PE32 and PE32+), on damaged copies of them, and
// under a bounded mutation loop (this file is also built with the address and undefined-behaviour
// sanitizers as test_verinfo_sanitized).
#include <gtest/gtest.h>

#include <random>

#include "PeFixtures.h"
#include "support/TestSupport.h"
#include "viewers/quickview/VerInfo.h"

namespace ver_info_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// Holds the two DLLs in a temporary folder that lives as long as this object. The constructor
// cannot use ASSERT, so a failed build leaves an empty path and its text in error. Tests that use
// a path check that it isn't empty first and print error.
struct Fixtures {
    TempDir dir;
    std::filesystem::path pe32, pe64;
    std::string error;
    Fixtures() {
        pe32 = MakePeFixture(dir.path(), "t32.dll", PeBits::Pe32, StandardVersionScript(), &error);
        pe64 = MakePeFixture(dir.path(), "t64.dll", PeBits::Pe32Plus, StandardVersionScript(), &error);
    }
};

// The function-local static builds both DLLs on the first call and keeps them until the program
// ends, so the tests share one build. They must not change the files; the damage tests work on
// copies in memory.
Fixtures& Shared() {
    static Fixtures f;
    return f;
}

class VerInfoBits : public ::testing::TestWithParam<PeBits> {
protected:
    std::filesystem::path Dll() const { return GetParam() == PeBits::Pe32 ? Shared().pe32 : Shared().pe64; }
};

}  // namespace

// Runs once for each PE format. Both DLLs come from the same script, so one set of expected values
// must hold for both.
TEST_P(VerInfoBits, ReadsTheTenKeysFlagsVersionAndSystem) {
    ASSERT_FALSE(Dll().empty()) << Shared().error;
    const TVerInfoRes info(Dll().string());
    ASSERT_TRUE(info.HasVersionInfo);
    // Listed in the order of VerKeyNames, because GetStringValue takes the index into that order.
    const char* expected[10] = {"Acme Widgets", "Test library", "5.1.2600.0", "testlib", "(C) 2026",
                                "",             "testlib.dll",  "Widget Suite", "5.1",    ""};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(info.GetStringValue(i), expected[i]) << VerKeyNames[i];
    // An index just outside 0 to 9 on either side gives an empty text, not an error.
    EXPECT_EQ(info.GetStringValue(10), "");
    EXPECT_EQ(info.GetStringValue(-1), "");
    EXPECT_EQ(info.FlagTexts, (std::vector<std::string>{"Pre-release", "Private build", "Debug"}));
    EXPECT_EQ(info.FileVersionText(), "5.1.2600.0");
    EXPECT_EQ(info.TargetOSText(), "Win32 API, запуск в Windows/NT");
    EXPECT_EQ(info.TranslationLanguage(), 0x0409);
    EXPECT_EQ(info.TranslationCodePage(), 0x04E4);
    // The block name in the path is the translation in hexadecimal, language first: 0x0409 and
    // 0x04E4 give 040904E4.
    EXPECT_EQ(info.StringQueryPath(0), "\\StringFileInfo\\040904E4\\CompanyName");
}

INSTANTIATE_TEST_SUITE_P(Pe, VerInfoBits, ::testing::Values(PeBits::Pe32, PeBits::Pe32Plus),
                         [](const ::testing::TestParamInfo<PeBits>& p) {
                             // Becomes the end of each test's name, so it may hold only letters,
                             // digits and underscores, and must differ between the parameters.
                             return std::string(p.param == PeBits::Pe32 ? "Pe32" : "Pe32Plus");
                         });

TEST(VerInfo, MaskClearsAFlagAndFirstTranslationWins) {
    TempDir dir;
    std::string err;
    // Mask 0x3D is binary 111101. The cleared bit 0x02 is the pre-release flag, so that text goes
    // while the private build and debug texts stay.
    const auto masked = MakePeFixture(dir.path(), "m.dll", PeBits::Pe32Plus, StandardVersionScript(0x3D), &err);
    ASSERT_FALSE(masked.empty()) << err;
    EXPECT_EQ(TVerInfoRes(masked.string()).FlagTexts, (std::vector<std::string>{"Private build", "Debug"}));

    // The string blocks stand in the opposite order to the translations: 040904E4 is first in the
    // file, but 0x419, 0x4B0 is the first pair. Reading "Первая" therefore shows that the
    // translation picks the block, not its place.
    const std::string two =
        "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nFILEFLAGSMASK 0x3F\nFILEFLAGS 0x20\nFILEOS 0x12345\nBEGIN\n"
        "  BLOCK \"StringFileInfo\"\n  BEGIN\n"
        "    BLOCK \"040904E4\"\n    BEGIN\n      VALUE \"CompanyName\", \"Second\"\n    END\n"
        "    BLOCK \"041904B0\"\n    BEGIN\n      VALUE \"CompanyName\", \"Первая\"\n      VALUE \"Comments\", \"x\"\n    END\n"
        "  END\n"
        "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x419, 0x4B0, 0x409, 0x4E4\n  END\n"
        "END\n";
    const auto dll = MakePeFixture(dir.path(), "two.dll", PeBits::Pe32, two, &err);
    ASSERT_FALSE(dll.empty()) << err;
    const TVerInfoRes info(dll.string());
    EXPECT_EQ(info.GetStringValue(0), "Первая");
    EXPECT_EQ(info.GetStringValue(9), "x");
    EXPECT_EQ(info.StringQueryPath(0), "\\StringFileInfo\\041904B0\\CompanyName");
    EXPECT_EQ(info.FlagTexts, (std::vector<std::string>{"Special build"}));
    EXPECT_EQ(info.FileVersionText(), "1.2.3.4");
    EXPECT_EQ(info.TargetOSText(), "неизвестно");
}

// A missing version block, or even a missing file, leaves HasVersionInfo false and the texts
// empty. Only a block that is present but damaged raises EVerInfoError, as the next test checks.
TEST(VerInfo, FilesWithoutVersionBlockAreNoError) {
    TempDir dir;
    std::string err;
    const auto noVersion = MakePeFixture(dir.path(), "s.dll", PeBits::Pe32Plus,
                                         "STRINGTABLE\nBEGIN\n  1 \"just a string\"\nEND\n", &err);
    ASSERT_FALSE(noVersion.empty()) << err;
    WriteFile(dir / "plain.exe", "MZ but nothing else");
    WriteFile(dir / "empty.dll", "");
    for (const auto& p : {noVersion, dir / "plain.exe", dir / "empty.dll", dir / "missing.dll"}) {
        const TVerInfoRes info(p.string());
        EXPECT_FALSE(info.HasVersionInfo) << p;
        EXPECT_TRUE(info.FlagTexts.empty());
        EXPECT_EQ(info.FileVersionText(), "");
        EXPECT_EQ(info.TargetOSText(), "");
        EXPECT_EQ(info.GetStringValue(0), "");
    }
}

TEST(VerInfo, DamagedBlocksRaiseTheReadError) {
    ASSERT_FALSE(Shared().pe64.empty()) << Shared().error;
    const std::string image = ReadFile(Shared().pe64);
    const size_t at = VersionBlockOffset(image);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* what;
        uint16_t wLength;
    } cases[] = {{"zero length", 0}, {"shorter than its header", 4}, {"past its parent", 0xFFFF}};
    for (const Case& c : cases) {
        std::string bad = image;
        // wLength is the block's first field, stored low byte first. The header has three 16-bit
        // fields, 6 bytes in all, so a length of 4 cannot even cover it.
        bad[at] = char(c.wLength & 0xFF);
        bad[at + 1] = char(c.wLength >> 8);
        try {
            (void)TVerInfoRes::FromImage(bad);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EVerInfoError& e) {
            EXPECT_STREQ(e.what(), "Cannot obtain version info.") << c.what;
        }
    }
    // The key of the root block is no longer the version key.
    std::string renamed = image;
    // The key follows those 6 bytes as UTF-16, so this changes its first letter.
    renamed[at + 6] = 'X';
    EXPECT_THROW((void)TVerInfoRes::FromImage(renamed), EVerInfoError);
}

// The high word names the system and the low word the interface. With both set, the texts are
// joined by "запуск в"; an unknown low word, as in 0x40005, makes the whole answer unknown.
TEST(VerInfo, TargetSystemTable) {
    const std::pair<uint32_t, const char*> table[] = {
        {0x00000, "неизвестно"},
        {0x00001, "16-bit Windows"},
        {0x00002, "16-bit PM"},
        {0x00003, "32-bit PM"},
        {0x00004, "32-bit Windows"},
        {0x10000, "MS-DOS"},
        {0x10001, "16-bit Windows, запуск в MS-DOS"},
        {0x10004, "Win32 API, запуск в MS-DOS"},
        {0x20000, "16-bit OS/2"},
        {0x20002, "16-bit PM, запуск в 16-bit OS/2"},
        {0x30000, "32-bit OS/2"},
        {0x30003, "32-bit PM, запуск в 32-bit OS/2"},
        {0x40000, "Windows NT"},
        {0x40004, "Win32 API, запуск в Windows/NT"},
        {0x40005, "неизвестно"},
    };
    for (const auto& [value, text] : table) EXPECT_EQ(TargetOSName(value), text) << std::hex << value;
    // Each argument packs two 16-bit parts, high one first: 0x0A28 is 2600, so the second gives
    // "2600.0".
    EXPECT_EQ(VersionText(0x00050001, 0x0A280000), "5.1.2600.0");
    EXPECT_EQ(VersionText(0xFFFFFFFF, 0), "65535.65535.0.0");
}

// Random damage to the fixtures: the reader either reads or raises its error, and never touches
// memory it does not own (the sanitized build of this test checks that).
TEST(VerInfo, MutatedFilesNeverCrashTheReader) {
    ASSERT_FALSE(Shared().pe32.empty()) << Shared().error;
    // The fixed seed repeats the same damage for the same fixture bytes, so a failing round can be
    // run again.
    std::mt19937 rng(20261214);
    int read = 0, refused = 0;
    for (const auto& path : {Shared().pe32, Shared().pe64}) {
        const std::string image = ReadFile(path);
        const size_t block = VersionBlockOffset(image);
        ASSERT_NE(block, std::string::npos);
        for (int round = 0; round < 3000; ++round) {
            std::string m = image;
            const int flips = 1 + int(rng() % 6);
            for (int k = 0; k < flips; ++k) {
                // Half the damage goes to the version block, the rest anywhere (headers, tables).
                const size_t pos = (rng() & 1) ? block + rng() % std::min<size_t>(0x200, m.size() - block)
                                               : rng() % m.size();
                // About a quarter of the writes force a zero, which random bytes alone would
                // rarely give.
                m[pos] = char(rng() % 4 == 0 ? 0 : rng());
            }
            // Cutting comes last, because the positions above are computed for the full size and a
            // cut to zero bytes would make the modulo divide by zero.
            if (rng() % 16 == 0) m.resize(rng() % m.size());
            try {
                const TVerInfoRes info = TVerInfoRes::FromImage(m);
                // The getters run too, so that the texts taken from a damaged image are also used.
                for (int i = 0; i < 10; ++i) (void)info.GetStringValue(i);
                (void)info.FileVersionText();
                (void)info.TargetOSText();
                ++read;
            } catch (const EVerInfoError&) {
                // Another exception type is not caught here and fails the test.
                ++refused;
            }
        }
    }
    // Two files of 3000 rounds each, every round counted once. The check below guards against a
    // run where all images are refused and the getters are never reached.
    EXPECT_EQ(read + refused, 6000);
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace ver_info_test

/*
 * Checks conversion between CP866 or CP1251 bytes and UTF-8 in both directions, first against
 * iconv as an outside reference, then by converting there and back without any tool. The later
 * tests fix the edges: what an unmappable character or broken UTF-8 turns into, which byte strings
 * count as valid UTF-8, and how text of unknown encoding is shown.
 */
#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
using namespace vexlo::test;

namespace {

std::string AllHighBytes() {
    std::string s;
    for (int b = 0x80; b < 0x100; ++b) s.push_back(char(b));
    return s;
}

}  // namespace

// iconv is the oracle for both tables; CP1251 leaves 0x98 undefined, which we keep as U+0098.
TEST(CodePages, TablesAgreeWithIconv) {
    VEXLO_REQUIRE_TOOL("iconv");
    TempDir dir;
    struct Case { vp::CodePage cp; const char* name; std::string bytes; };
    std::string cp1251 = AllHighBytes();
    // The string starts at 0x80, so byte b sits at index b - 0x80 and 0x98 is at 24. Left in, it
    // would make iconv fail and the exit code check with it.
    cp1251.erase(0x98 - 0x80, 1);
    for (const Case& c : {Case{vp::CodePage::Cp866, "CP866", AllHighBytes()},
                          Case{vp::CodePage::Cp1251, "CP1251", cp1251}}) {
        WriteFile(dir / "in", c.bytes);
        RunResult r = RunProgram({"iconv", "-f", c.name, "-t", "UTF-8", (dir / "in").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(vp::CodePageToUtf8(c.bytes, c.cp), r.out) << c.name;
        std::string back;
        EXPECT_TRUE(vp::Utf8ToCodePage(r.out, c.cp, back)) << c.name;
        EXPECT_EQ(back, c.bytes) << c.name;
    }
}

TEST(CodePages, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 0x100; ++b) all.push_back(char(b));
    for (auto cp : {vp::CodePage::Cp866, vp::CodePage::Cp1251}) {
        std::string back;
        EXPECT_TRUE(vp::Utf8ToCodePage(vp::CodePageToUtf8(all, cp), cp, back));
        EXPECT_EQ(back, all);
    }
}

TEST(CodePages, UnmappableCharactersBecomeQuestionMarks) {
    std::string out;
    // The literal is split because a hex escape takes in all hex digits that follow, and "b" is
    // one. The three bytes of the character give one question mark, and `out` is filled although
    // the result is false.
    EXPECT_FALSE(vp::Utf8ToCodePage("a\xE2\x82\xAC" "b", vp::CodePage::Cp866, out));  // euro sign
    EXPECT_EQ(out, "a?b");
    EXPECT_TRUE(vp::Utf8ToCodePage("\xE2\x82\xAC", vp::CodePage::Cp1251, out));
    EXPECT_EQ(out, "\x88");
    EXPECT_FALSE(vp::Utf8ToCodePage("x\xFFy", vp::CodePage::Cp1251, out));  // invalid UTF-8
    EXPECT_EQ(out, "x?y");
}

TEST(CodePages, Utf8Validation) {
    struct Case { std::string s; bool valid; };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xD0\x9F\xD1\x80\xD0\xB8", true},  // Cyrillic
        {"\xEF\xBF\xBD", true},              // an encoded U+FFFD
        {"\xF0\x9F\x98\x80", true},          // outside the BMP
        {"\xC0\xAF", false},                 // overlong
        {"\xED\xA0\x80", false},             // surrogate
        {"\xD0", false},                     // truncated
        {"\x8F\xA0", false},                 // CP866 text
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(vp::IsValidUtf8(c.s), c.valid) << c.s;
}

TEST(CodePages, DisplayTextFallsBackToCp1251) {
    EXPECT_EQ(vp::DisplayText("Папка"), "Папка");
    // 0xCF opens a two-byte UTF-8 sequence, but 0xE0 cannot continue it, so these bytes fail as
    // UTF-8 and are read as CP1251.
    EXPECT_EQ(vp::DisplayText("\xCF\xE0\xEF\xEA\xE0"), "Папка");
    EXPECT_EQ(vp::DisplayText("plain"), "plain");
}

#include "shell/MatchMask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace match_mask_test {
namespace {

using namespace vexlo::ui;

TEST(MatchMask, TableOfCases) {
    struct Case { const char* name; const char* mask; bool implyDot; bool expected; };
    const Case cases[] = {
        {"a.jpg", "*.JPG", true, true},
        {"a.jpg", "*G", true, true},
        {"README", "*.", true, true},
        {"readme.txt", "*.", true, false},
        {"readme", "*.*", true, true},
        {"readme", "*.*", false, false},
        {"ФАЙЛ.TXT", "файл.*", true, true},
        {"", "*", false, true},
        {"", "?", false, false},
        {"", "", false, true},
        {"a", "", false, false},
        {"", "?", true, true},
        {"", "", true, false},
        {"ab", "*?", true, true},
        {"a", "??", false, false},
        {"abc", "a*c*", true, true},
        {"notes.txt", "*.txt", true, true},
        {"notes.txt.bak", "*.txt", true, false},
        {"x.txt", "*.txt;*.doc", true, false},  // one mask, not a list
        {"Яблоко", "я*", true, true},
        {"abcabd", "*ab?", false, true},
        {"aaa", "a*a*a*a", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask), c.implyDot), c.expected)
            << c.name << " vs " << c.mask << " implyDot=" << c.implyDot;
}

// A mask with many stars against a long name that does not match: the matcher must not explode.
TEST(MatchMask, ManyStarsFinishQuickly) {
    const QString name = QString(4000, QLatin1Char('a'));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchMask(name, QStringLiteral("*a*a*a*a*a*a*a*a*b"), false));
    EXPECT_TRUE(MatchMask(name + QLatin1Char('b'), QStringLiteral("*a*a*a*a*a*a*a*a*b"), false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The byte matcher of printable ASCII names gives the text matcher's answer for every name and
// mask of such characters: the table's cases and a grid of names and masks built from a few
// characters that stars, "?", dots and case can mix up.
TEST(MatchMask, TheAsciiMatcherAgreesWithTheTextMatcher) {
    std::vector<std::string> names = {"", "a", "A", "ab", "a.b", "a.B.c", "README", "readme.txt", "notes.txt.bak",
                                      "f0001234", "f00.", ".hidden", "x y.z", "abcabd", "aaa", "[x]{y}~!.@#"};
    std::vector<std::string> masks = {"", "*", "?", "*.*", "*.", "f00*", "F00*", "*A*", "?.?", "a*c*", "*ab?",
                                      "a*a*a*a", "*.txt", "*.TXT", ".*", "[x]*", "*~!.*", "x y.?", "??"};
    const std::string letters = "aA.*?b";
    for (char a : letters)
        for (char b : letters)
            for (char c : letters) {
                masks.push_back({a, b, c});
                if (a != '*' && a != '?' && b != '*' && b != '?' && c != '*' && c != '?') names.push_back({a, b, c});
            }
    ASSERT_FALSE(IsPrintableAscii("a\nb"));
    ASSERT_FALSE(IsPrintableAscii("\xD0\xAF"));
    ASSERT_TRUE(IsPrintableAscii("f0001234.txt ~"));
    for (const std::string& name : names)
        for (const std::string& mask : masks)
            for (const bool implyDot : {true, false})
                ASSERT_EQ(MatchMaskAscii(name, mask, implyDot),
                          MatchMask(QString::fromStdString(name), QString::fromStdString(mask), implyDot))
                    << '"' << name << "\" vs \"" << mask << "\" implyDot=" << implyDot;
}

// The mask with character sets: no implied ".", case ignored, the whole text one mask.
TEST(MatchMask, ClassMaskTable) {
    struct Case { const char* name; const char* mask; bool expected; };
    const Case cases[] = {
        {"f3", "f3", true},      {"f3", "F?", true},         {"f3", "*3", true},       {"f3", "*.", false},
        {"f3", "*.*", false},    {"a.b", "*.*", true},       {"b1.log", "[a-c]*.log", true},
        {"d1.log", "[a-c]*.log", false}, {"x", "[!f]", true}, {"f", "[!f]", false},    {"F", "[f]", true},
        {"a;b", "a;b", true},    {"]", "[]]", true},         {"-", "[a-]", true},      {"b", "[a-]", false},
        {"ФАЙЛ", "файл", true},  {"a\\b", "a\\b", true},     {"ab", "a\\b", false},    {"a.b", "a?b", true},
        {"x", "[ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassMask(QString::fromUtf8(c.mask)).Matches(QString::fromUtf8(c.name)), c.expected)
            << c.name << " vs " << c.mask;
    EXPECT_FALSE(ClassMask(QStringLiteral("[ab")).IsValid());
    EXPECT_TRUE(ClassMask(QStringLiteral("[ab]")).IsValid());
}

}  // namespace
}  // namespace match_mask_test

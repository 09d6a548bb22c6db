#include "shell/MatchMask.h"

#include <gtest/gtest.h>

#include <chrono>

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

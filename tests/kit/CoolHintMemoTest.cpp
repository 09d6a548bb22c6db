/*
 * Drives the question functions with queued replies instead of a user: a test pushes button
 * numbers into a ScriptedAnswerer, installs it through a ScopedAnswerer, and checks what the
 * functions return. The script is declared before the scope, which holds a pointer to it.
 */
#include "kit/CoolHintMemo.h"

#include <gtest/gtest.h>

#include "kit/Questions.h"

using namespace vexlo::ui;

// Each entry point's result for every button, and for a box closed without an answer (button 0),
// which must never be destructive.
TEST(CoolHintMemo, ResultsPerButtonAndClosedBox) {
    struct Case { const char* name; int (*ask)(); int button; int expected; };
    const Case cases[] = {
        {"yesno yes", [] { return int(AskYesNo(0, 0, "q")); }, 1, 1},
        {"yesno no", [] { return int(AskYesNo(0, 0, "q")); }, 2, 0},
        {"yesno closed", [] { return int(AskYesNo(0, 0, "q")); }, 0, 0},
        {"ync no", [] { return AskYesNoCancel(0, 0, "q"); }, 2, 2},
        {"ync closed", [] { return AskYesNoCancel(0, 0, "q"); }, 0, 3},
        {"all yes-all", [] { return AskYesAllNoAll(0, 0, "q"); }, 2, 2},
        {"all closed", [] { return AskYesAllNoAll(0, 0, "q"); }, 0, 4},
        {"append append", [] { return AskOverwriteAppend(0, 0, "q"); }, 5, 5},
        {"append closed", [] { return AskOverwriteAppend(0, 0, "q"); }, 0, 3},
    };
    for (const Case& c : cases) {
        // A fresh script per case, so no reply or recorded question carries over to the next row.
        ScriptedAnswerer script;
        script.Push(c.button);
        ScopedAnswerer scope(&script);
        EXPECT_EQ(c.ask(), c.expected) << c.name;
    }
}

TEST(CoolHintMemo, InputKeepsTextUnlessConfirmed) {
    ScriptedAnswerer script;
    // Text typed with a button other than 1 is dropped, so the caller's string stays "old".
    script.Push(2, "ignored");
    script.Push(1, "new");
    script.Push(0);
    ScopedAnswerer scope(&script);
    QString text = "old";
    EXPECT_FALSE(InputText(0, 0, "p", text));
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(InputText(0, 0, "p", text));
    EXPECT_EQ(text, "new");
    // The closed box yields an empty string, not the offered default.
    EXPECT_EQ(InputTextDefault(0, 0, "p", "default"), QString());
    EXPECT_EQ(script.Asked()[0].input, "old");
}

/*
 * Checks that scripted replies come back in the order pushed and that nested ScopedAnswerer
 * objects unwind like a stack.
 */
#include "kit/Questions.h"

#include <gtest/gtest.h>

using namespace vexlo::ui;

TEST(Questions, ScriptedAnswersInOrderThenClosedWithoutAnswer) {
    ScriptedAnswerer script;
    script.Push(2);
    script.Push(1, QStringLiteral("typed"));
    ScopedAnswerer scope(&script);
    QuestionRequest q{QuestionKind::YesNo, {}, {}, QStringLiteral("Delete?"), {}, QChar(), {}};
    EXPECT_EQ(AskQuestion(q).button, 2);
    QuestionReply r = AskQuestion(q);
    EXPECT_EQ(r.button, 1);
    EXPECT_EQ(r.input, QStringLiteral("typed"));
    // With both replies used up, the third question gets button 0, yet it is still recorded, hence
    // three entries in Asked().
    EXPECT_EQ(AskQuestion(q).button, 0);
    ASSERT_EQ(script.Asked().size(), 3u);
    EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Delete?"));
}

TEST(Questions, ScopeRestoresThePreviousAnswerer) {
    ScriptedAnswerer outer, inner;
    ScopedAnswerer a(&outer);
    {
        ScopedAnswerer b(&inner);
        EXPECT_EQ(CurrentAnswerer(), &inner);
    }
    // Leaving the block destroyed b, which put outer back.
    EXPECT_EQ(CurrentAnswerer(), &outer);
}

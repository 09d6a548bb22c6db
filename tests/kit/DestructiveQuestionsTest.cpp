// A question whose "yes" destroys data says so, and then Enter presses the answer that changes
// nothing: AskQuestion resolves the default for every kind of box, the answerers see it, and the
// real balloon window answers Enter with it.
#include <QTest>

#include <gtest/gtest.h>

#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "kit/SpdBtns.h"

using namespace vexlo::ui;

namespace {

struct Case {
    QuestionKind kind;
    QStringList buttons;
    int safe;  // the button Enter presses when the question is destructive
};

const Case kCases[] = {
    {QuestionKind::YesNo, {}, 2},
    {QuestionKind::YesNoCancel, {}, 2},
    {QuestionKind::YesAllNoAll, {}, 3},
    {QuestionKind::OverwriteAppend, {}, 3},
    {QuestionKind::Choice, {QStringLiteral("&Стереть"), QStringLiteral("&Оставить"), QStringLiteral("&Отмена")}, 3},
};

}  // namespace

TEST(DestructiveQuestions, TheSafeAnswerIsTheDefaultOfEveryKind) {
    for (const Case& c : kCases) {
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        QuestionRequest q;
        q.kind = c.kind;
        q.text = QStringLiteral("Стереть всё?");
        q.buttons = c.buttons;
        AskQuestion(q);                  // an ordinary question keeps the box's own default
        q.destructive = true;
        AskQuestion(q);
        q.defaultButton = 1;             // a caller that names the default keeps it
        AskQuestion(q);
        ASSERT_EQ(answers.Asked().size(), 3u);
        EXPECT_EQ(answers.Asked()[0].defaultButton, 0) << QuestionKindName(c.kind).toStdString();
        EXPECT_EQ(answers.Asked()[1].defaultButton, c.safe) << QuestionKindName(c.kind).toStdString();
        EXPECT_EQ(answers.Asked()[2].defaultButton, 1) << QuestionKindName(c.kind).toStdString();
    }
}

TEST(DestructiveQuestions, EnterInTheRealBoxGivesTheSafeAnswer) {
    ScopedAnswerer scope(BalloonAnswerer());
    InstallBalloonBoxes();
    QString framed;
    SetBalloonShownHook([&](TCoolHintWindowMemo* box) {
        framed = box->DefaultButton ? box->DefaultButton->Caption() : QString();
        QTest::keyClick(box, Qt::Key_Return);
    });
    for (const Case& c : kCases) {
        QuestionRequest q;
        q.kind = c.kind;
        q.at = QPoint(10, 10);
        q.text = QStringLiteral("Стереть всё?");
        q.buttons = c.buttons;
        q.destructive = true;
        EXPECT_EQ(AskQuestion(q).button, c.safe) << QuestionKindName(c.kind).toStdString();
        EXPECT_NE(framed, QStringLiteral("&Да")) << QuestionKindName(c.kind).toStdString();
    }
    SetBalloonShownHook({});
}

// The guided tour: the bubble's geometry and shape; the whole tour on a first start runs to its
// end (intervals shortened), marks the first run done, keeps the language and starts the program
// again with the same panels; Esc while it waits ends it the same way.
#include "kit/CoolHint.h"
#include "kit/Questions.h"
#include "shell/OperationsHost.h"
#include "shell/Settings.h"
#include "shell/Tutorial.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace vexlo::ui;
using vexlo::test::TempDir;

TEST(Tutorial, BubbleSitsAroundItsRectangleWithThePointerAtItsTopLeft) {
    const QRect r = TCoolHintWindow::BubbleRect(QRect(QPoint(100, 200), QSize(400, 150)));
    EXPECT_EQ(r.topLeft(), QPoint(75, 185));
    EXPECT_EQ(r.left() + r.width(), 504);
    EXPECT_EQ(r.top() + r.height(), 369);
    const QRegion shape = TCoolHintWindow::Shape(r.size());
    EXPECT_TRUE(shape.contains(QPoint(31, 12)));     // just inside the pointer's tip (105, 195 on screen)
    EXPECT_FALSE(shape.contains(QPoint(10, 5)));     // above the body, beside the pointer
    EXPECT_FALSE(shape.contains(QPoint(100, 20)));
    EXPECT_FALSE(shape.contains(QPoint(0, 30)));     // the rounded corner
    EXPECT_TRUE(shape.contains(QPoint(200, 100)));   // the body
    TCoolHintWindow hint;
    hint.Title = QStringLiteral("Заголовок");
    hint.ActivateHint(QRect(QPoint(100, 200), QSize(400, 150)), QStringLiteral("Текст"));
    EXPECT_TRUE(hint.isVisible());
    EXPECT_EQ(hint.geometry(), r);
    EXPECT_EQ(hint.HintText, QStringLiteral("Текст"));
}

class TutorialRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_TUTORIAL_INTERVAL_MS", "1", 1);
        unsetenv("VEXLO_NO_TUTORIAL");
        TTutorial::Restart() = [this](const QStringList& args) { restarted = args; };
        // The tour's messages (a part this test does not install says it is not available) are
        // answered here, never by a box that would wait for a key.
        SetAnswerer(&answers);
    }
    void TearDown() override {
        setenv("VEXLO_NO_TUTORIAL", "1", 1);
        unsetenv("VEXLO_TUTORIAL_INTERVAL_MS");
        unsetenv("VEXLO_HOME");
        TTutorial::Restart() = nullptr;
        SetAnswerer(nullptr);
    }
    // Runs the event loop until the tour restarts the program (a guard of seven minutes against a hang:
    // a busy machine slows the tour's typing and search a lot).
    void WaitForRestart() {
        QElapsedTimer guard;
        guard.start();
        while (restarted.isEmpty() && guard.elapsed() < 420000) QTest::qWait(5);
    }
    TempDir home, left, right;
    QStringList restarted;
    ScriptedAnswerer answers;
};

TEST_F(TutorialRun, FirstStartRunsTheWholeTourThenRestartsWithTheSamePanels) {
    {
        TForm1 form;
        InstallFileCommands(form);
        InstallMainMenu(form);
        form.show();
        form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.path().string()),
                       QString::fromStdString(right.path().string())});
        WaitForRestart();
        ASSERT_FALSE(restarted.isEmpty());
        EXPECT_EQ(TutorialOf(form).Tag(), 12);
        EXPECT_FALSE(TutorialOf(form).Running());
        EXPECT_EQ(restarted.mid(1), (QStringList{LeftPath(), RightPath()}));
        EXPECT_TRUE(form.isEnabled());
    }
    TSettingsFile ini(SettingsFile());
    EXPECT_FALSE(ini.ReadBool("Param", "OneRun", true));
    EXPECT_EQ(ini.ReadInteger("Param", "Lang", -1), 0);
}

TEST_F(TutorialRun, EscWhileTheTourWaitsEndsIt) {
    setenv("VEXLO_NO_TUTORIAL", "1", 1);  // no tour on this start: the menu starts it
    unsetenv("VEXLO_TUTORIAL_INTERVAL_MS");
    TForm1 form;
    InstallFileCommands(form);
    InstallMainMenu(form);
    form.show();
    form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.path().string()),
                   QString::fromStdString(right.path().string())});
    QApplication::setActiveWindow(&form);
    MenuAction(form, QStringLiteral("HelpBookMenu"))->trigger();
    ASSERT_TRUE(TutorialOf(form).Running());
    EXPECT_EQ(TutorialOf(form).Tag(), 0);  // waiting 1.5 s for its first step
    QTest::keyClick(form.ListView1, Qt::Key_Escape);
    EXPECT_FALSE(restarted.isEmpty());
    EXPECT_FALSE(TutorialOf(form).Running());
    TSettingsFile ini(SettingsFile());
    EXPECT_FALSE(ini.ReadBool("Param", "OneRun", true));
}

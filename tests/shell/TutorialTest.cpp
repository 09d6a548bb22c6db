// The guided tour: the bubble's geometry and shape; the whole tour on a first start runs to its
// end (intervals shortened), marks the first run done, keeps the language and starts the program
// again with the same panels; Esc ends it the same way, while it waits and inside a step (in the
// search and copy windows it opens); the file-name tip tells this system's rules.
#include "kit/CoolHint.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/VexloProgress.h"
#include "shell/SearchForm.h"
#include "shell/OperationsHost.h"
#include "shell/Settings.h"
#include "shell/Tutorial.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace tutorial_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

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
        std::filesystem::create_directories(left);
        std::filesystem::create_directories(right);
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
    // The panels' folders lie in a folder of the test's own: the tour walks to the folder above a
    // panel's and searches it, which is then this small folder, never the system's temporary one.
    TempDir home, place;
    const std::filesystem::path left = place / "left", right = place / "right";
    QStringList restarted;
    ScriptedAnswerer answers;
};

TEST_F(TutorialRun, FirstStartRunsTheWholeTourThenRestartsWithTheSamePanels) {
    {
        TForm1 form;
        InstallFileCommands(form);
        InstallMainMenu(form);
        form.show();
        form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.string()),
                       QString::fromStdString(right.string())});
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
    form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.string()),
                   QString::fromStdString(right.string())});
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

// A line pasted into the command line (as the middle mouse button pastes it: into the line, no
// Enter) at every step of the tour never runs: only the person's Enter runs the command line, and
// the tour's own steps (its "open the row" among them) press none.
TEST_F(TutorialRun, ALinePastedIntoTheCommandLineAtEveryStepNeverRuns) {
    const std::filesystem::path marker = place / "ran";
    const QString line = QStringLiteral("touch '%1'").arg(QString::fromStdString(marker.string()));
    CommandHistory.clear();
    TForm1 form;
    InstallFileCommands(form);
    InstallMainMenu(form);
    QTimer poll;
    int lastStep = -1, pastes = 0, ranBefore = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!TutorialOf(form).Running() || TutorialOf(form).Tag() == lastStep) return;
        lastStep = TutorialOf(form).Tag();
        if (CommandHistory.contains(line)) ++ranBefore;
        form.Edit1->clear();
        form.Edit1->insert(line);
        ++pastes;
    });
    poll.start(0);
    form.show();
    form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.string()), QString::fromStdString(right.string())});
    WaitForRestart();
    poll.stop();
    ASSERT_FALSE(restarted.isEmpty());
    EXPECT_GE(pastes, 10);  // a paste before every step
    EXPECT_EQ(ranBefore, 0);
    EXPECT_FALSE(CommandHistory.contains(line));
    EXPECT_FALSE(std::filesystem::exists(marker));
    CommandHistory.clear();
}

// Esc goes to whichever window of the tour has the keys at that moment: the tour ends there and
// then, whatever step runs.
class TutorialEscape : public TutorialRun {
protected:
    // Runs the tour from a first start and presses Esc once in `window` as soon as it shows.
    void EscapeIn(const std::function<QWidget*(TForm1&)>& window) {
        setenv("VEXLO_TUTORIAL_INTERVAL_MS", "20", 1);
        TForm1 form;
        InstallFileCommands(form);
        InstallMainMenu(form);
        TTutorial::Restart() = [&](const QStringList& args) {
            restarted = args;
            if (auto* p = form.findChild<TForm2*>(QStringLiteral("TutorialProgress"))) copyAtEnd = p->ProgBar1->value();
        };
        QTimer poll;
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (form.findChild<TForm2*>(QStringLiteral("TutorialProgress"))) copySeen = true;
            QWidget* w = window(form);
            if (pressed || !w || !w->isVisible()) return;
            pressed = true;
            QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape);
        });
        poll.start(0);
        form.show();
        form.FormShow({QStringLiteral("vexlo"), QString::fromStdString(left.string()),
                       QString::fromStdString(right.string())});
        WaitForRestart();
        poll.stop();
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(TutorialOf(form).Running());
        EXPECT_TRUE(form.isEnabled());
        EXPECT_TRUE(!SearchWindow() || !SearchWindow()->isVisible());
    }
    bool copySeen = false;
    int copyAtEnd = -1;  // the copy demonstration's progress when the tour ended (-1: gone)
};

TEST_F(TutorialEscape, EscInTheSearchWindowEndsTheTourAtItsSearchStep) {
    EscapeIn([](TForm1&) -> QWidget* { return SearchWindow(); });
    ASSERT_FALSE(restarted.isEmpty());
    EXPECT_FALSE(copySeen);  // the steps after the search never ran
}

TEST_F(TutorialEscape, EscDuringTheCopyDemonstrationEndsTheTourThere) {
    EscapeIn([](TForm1& form) -> QWidget* { return form.findChild<TForm2*>(QStringLiteral("TutorialProgress")); });
    ASSERT_FALSE(restarted.isEmpty());
    EXPECT_GE(copyAtEnd, 0);
    EXPECT_LT(copyAtEnd, 99);  // the demonstration did not run on to its end
}

// The search step's tip says what holds on Linux: names of up to 255 bytes, any character but
// "/", and letter case that tells names apart, in both languages.
TEST(Tutorial, FileNameTipStatesTheRulesOfThisSystem) {
    TempDir dir;
    WriteFile(dir.path() / "Report.txt", "upper");
    WriteFile(dir.path() / "report.txt", "lower");
    ASSERT_EQ(ReadFile(dir.path() / "Report.txt"), "upper");  // side by side, as the tip says
    ASSERT_EQ(ReadFile(dir.path() / "report.txt"), "lower");
    const QString russian = TTutorial::StepText(7);
    EXPECT_FALSE(russian.contains(QStringLiteral("Windows")));
    EXPECT_TRUE(russian.contains(QStringLiteral("255 байт")));
    EXPECT_TRUE(russian.contains(QStringLiteral("различаются")));
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    const QString english = TTutorial::StepText(7);
    UnloadLanguageModule();
    EXPECT_FALSE(english.contains(QStringLiteral("cannot exist")));
    EXPECT_TRUE(english.contains(QStringLiteral("255 bytes")));
    EXPECT_TRUE(english.contains(QStringLiteral("two different files")));
}

}  // namespace
}  // namespace tutorial_test

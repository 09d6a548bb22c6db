// The guided tour leaves the person's own things as it found them: the folders saved with
// Alt+digit in this run reach "VexloDir.ini" although the tour's restart skips the closing steps,
// and the panels come back at the folders, marks and cursor rows they had, in either language.
// The steps run through the tour's own tick (its timer waits 10-20 s between steps, so nothing
// races), and Esc is a real key press while the tour waits.
#include "kit/Language.h"
#include "kit/Questions.h"
#include "shell/Marking.h"
#include "shell/Settings.h"
#include "shell/Tutorial.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace tutorial_keeps_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

class TutorialKeeps : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        setenv("VEXLO_NO_TUTORIAL", "1", 1);  // the menu starts the tour
        unsetenv("VEXLO_TUTORIAL_INTERVAL_MS");
        TTutorial::Restart() = [this](const QStringList& args) { restarted = args; };
        SetAnswerer(&answers);
        for (const char* f : {"keep.txt", "x1.txt", "x2.txt", "x3.txt", "x4.txt"}) WriteFile(data / "left" / f, f);
        fs::create_directories(data / "left" / "sub1");
        fs::create_directories(data / "left" / "sub2");
    }
    void TearDown() override {
        TTutorial::Restart() = nullptr;
        SetAnswerer(nullptr);
        WindowHome::TearDown();
    }
    static QString Dir(const fs::path& p) { return Q(p) + QLatin1Char('/'); }
    static QStringList Marked(TForm1& form, int panel) {
        QStringList names;
        TPanelView* v = form.ListOf(panel);
        for (int r = 0; r < v->Model()->rowCount(); ++r)
            if (CountsAsMarked(v, r)) names << v->Model()->Row(r).Name();
        return names;
    }
    void Run(bool english);

    QStringList restarted;
    ScriptedAnswerer answers;
};

void TutorialKeeps::Run(bool english) {
    TForm1 form;
    ShowWindow(form);
    const QString left = Dir(data / "left"), right = Dir(data / "right");
    ASSERT_EQ(LeftPath(), left);

    // Four folders saved with Alt+1..4 in the left panel.
    const QString folders[4] = {Dir(data / "left" / "sub1"), Dir(data / "left" / "sub2"), right, left};
    for (int i = 0; i < 4; ++i) {
        form.Panel(1).path = folders[i];
        form.RefreshPanel(form.ListView1);
        form.ListView1->setFocus(Qt::OtherFocusReason);
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key(Qt::Key_1 + i), Qt::AltModifier);
    }
    ASSERT_EQ(SavedDirs.size(), 4) << SavedDirs.join('|').toStdString();
    ASSERT_EQ(LeftPath(), left);

    // The person's own mark, and the cursor back on that row: the tour's three Inserts start there.
    form.FocusItemByCaption(QStringLiteral("keep.txt"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Insert);
    ASSERT_EQ(Marked(form, 1), QStringList{QStringLiteral("keep.txt")});
    QTest::keyClick(form.ListView1, Qt::Key_Up);
    const QString cursorRow = form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name();
    ASSERT_EQ(cursorRow, QStringLiteral("keep.txt"));

    MenuAction(form, QStringLiteral("HelpBookMenu"))->trigger();
    TTutorial& tour = TutorialOf(form);
    ASSERT_TRUE(tour.Running());
    for (int step = 0; step <= 2; ++step) tour.Timer1Timer();
    ASSERT_EQ(tour.Tag(), 3);
    // The tour did what its steps do: marks in the left panel, then its parent folder opened.
    ASSERT_EQ(LeftPath().toStdString(), Dir(data.path()).toStdString()) << "step 2 opens the first row, the parent folder";

    QTest::keyClick(form.ListView1, Qt::Key_Escape);
    ASSERT_FALSE(restarted.isEmpty());
    EXPECT_FALSE(tour.Running());
    EXPECT_EQ(restarted.mid(1).join('|').toStdString(), (left + '|' + right).toStdString());
    EXPECT_EQ(LeftPath().toStdString(), left.toStdString());
    EXPECT_EQ(RightPath().toStdString(), right.toStdString());
    EXPECT_EQ(Marked(form, 1).join('|').toStdString(), "keep.txt");
    EXPECT_EQ(form.Panel(1).markedCount, 1);
    EXPECT_TRUE(Marked(form, 2).isEmpty());
    EXPECT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name().toStdString(), cursorRow.toStdString());

    // The saved folders are on the disk for the restarted program; OneRun and Lang as the tour writes them.
    const QStringList saved = LoadSavedDirs();
    EXPECT_EQ(saved.size(), 4) << ReadFile(SavedDirsFile().toStdString());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(saved.contains(QString::number(i + 1) + QLatin1Char(' ') + folders[i])) << i;
    TSettingsFile ini(SettingsFile());
    EXPECT_FALSE(ini.ReadBool("Param", "OneRun", true));
    EXPECT_EQ(ini.ReadInteger("Param", "Lang", -1), english ? 1 : 0);
}

}  // namespace

TEST_F(TutorialKeeps, EscGivesBackThePanelsMarksAndSavedFolders) { Run(false); }

// The keys typed while the tour acts on the person's panels (its first step marks rows, its second
// opens the parent folder) do nothing there: F8, Delete and Enter neither ask nor delete nor move a
// panel; the tour says once that keys do nothing now, Esc still ends it, and no mark of the tour
// stays behind.
TEST_F(TutorialKeeps, KeysTypedDuringTheTourDoNotActOnItsMarks) {
    TForm1 form;
    ShowWindow(form);
    const QString left = Dir(data / "left");
    form.ListView1->setFocus(Qt::OtherFocusReason);
    form.ListViewEnter(1);
    MenuAction(form, QStringLiteral("HelpBookMenu"))->trigger();
    TTutorial& tour = TutorialOf(form);
    ASSERT_TRUE(tour.Running());
    const auto typeAll = [&form] {
        for (const QKeyCombination k : {QKeyCombination(Qt::Key_F8), QKeyCombination(Qt::Key_Return),
                                        QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::Key_Return),
                                        QKeyCombination(Qt::Key_Insert), QKeyCombination(Qt::Key_Backspace)})
            QTest::keyClick(form.ListView1, k.key(), k.keyboardModifiers());
    };
    tour.Timer1Timer();  // step 0: the greeting
    tour.Timer1Timer();  // step 1: Insert three times from the cursor's row
    const QStringList tourMarks = Marked(form, 1);
    ASSERT_FALSE(tourMarks.isEmpty());
    typeAll();
    EXPECT_EQ(Marked(form, 1), tourMarks);
    EXPECT_EQ(LeftPath(), left);
    tour.Timer1Timer();  // step 2: the parent folder
    const QString parent = LeftPath();
    typeAll();
    EXPECT_EQ(LeftPath(), parent);
    for (const QuestionRequest& q : answers.Asked()) EXPECT_NE(q.kind, QuestionKind::YesNo) << q.text.toStdString();
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Пока идёт учебник, клавиши не действуют")))
        << answers.Asked()[0].text.toStdString();
    for (const char* f : {"keep.txt", "x1.txt", "x2.txt", "x3.txt", "x4.txt", "sub1", "sub2"}) EXPECT_TRUE(fs::exists(data / "left" / f)) << f;

    QTest::keyClick(form.ListView1, Qt::Key_Escape);
    EXPECT_FALSE(tour.Running());
    EXPECT_EQ(LeftPath(), left);
    EXPECT_TRUE(Marked(form, 1).isEmpty()) << Marked(form, 1).join('|').toStdString();
    EXPECT_EQ(form.Panel(1).markedCount, 0);
}

TEST_F(TutorialKeeps, EscGivesBackThePanelsMarksAndSavedFoldersInEnglish) {
    const bool loaded = LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string()));
    ASSERT_TRUE(loaded);
    // The window's first start takes its language from the keyboard layouts: none of them Russian.
    setenv("VEXLO_KEYBOARD_LAYOUTS", "us", 1);
    EnglishUI = 1;
    Run(true);
    EnglishUI = 0;
    setenv("VEXLO_KEYBOARD_LAYOUTS", "us,ru", 1);
    UnloadLanguageModule();
}

// The file panel's step sends the person to the menu that really holds the highlighting rules.
TEST(TutorialText, FileColouringIsWhereTheTourSaysItIs) {
    TForm1 form;
    InstallMainMenu(form);
    QAction* item = MenuAction(form, QStringLiteral("ColorFileMenu"));
    ASSERT_NE(item, nullptr);
    QString menuTitle;
    for (QMenu* menu : form.findChildren<QMenu*>())
        if (menu->actions().contains(item)) menuTitle = menu->title();
    menuTitle.remove(QLatin1Char('&'));
    QString caption = item->text();
    caption.remove(QLatin1Char('&')).remove(QStringLiteral("..."));
    ASSERT_FALSE(menuTitle.isEmpty());
    EXPECT_TRUE(TTutorial::StepText(1).contains(QStringLiteral("(") + menuTitle + QStringLiteral(">") + caption + QStringLiteral(")")))
        << menuTitle.toStdString() << " / " << TTutorial::StepText(1).toStdString();

    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    const QString english = TTutorial::StepText(1);
    UnloadLanguageModule();
    EXPECT_TRUE(english.contains(QStringLiteral("(Commands > File colouring)"))) << english.toStdString();
}

}  // namespace
}  // namespace tutorial_keeps_test

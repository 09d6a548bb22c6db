// The directory tree beside a panel, driven through the window: entering folders in the panel moves
// the tree's selection; closing the tree leaves the panel it covered as it was; F8 on the tree's
// folder asks and deletes it.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/Questions.h"
#include "shell/DirTree.h"
#include "shell/Marking.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include "PanelWindow.h"
#include "WindowHome.h"

namespace panel_tree_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

TEST(PanelTree, EnteringFoldersMovesTheTreeSelection) {
    TempDir root, other;
    for (const char* d : {"alpha/beta/gamma", "docs"}) fs::create_directories(root / d);
    PanelWindow w(root.path(), other.path());
    w.Focus(1, "alpha");
    w.Key(Qt::Key_F10, Qt::AltModifier);
    ASSERT_EQ(TreeCoveredPanel(*w.form), 2);
    TDirTree* tree = DirTreeOf(*w.form);
    ASSERT_NE(tree, nullptr);

    w.Focus(1, "alpha");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(PanelPath(1).toStdString(), (root / "alpha").string() + '/');
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->PathOf(tree->currentItem()).toStdString(), Bytes(root / "alpha").toStdString());
    w.Focus(1, "beta");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(tree->PathOf(tree->currentItem()).toStdString(), Bytes(root / "alpha/beta").toStdString());
    // Up again: the tree follows, and moving its selection moved no panel.
    w.Key(Qt::Key_Backspace);
    EXPECT_EQ(tree->PathOf(tree->currentItem()).toStdString(), Bytes(root / "alpha").toStdString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle(); }, 5000));
    EXPECT_EQ(PanelPath(1).toStdString(), (root / "alpha").string() + '/');
    EXPECT_EQ(PanelPath(2).toStdString(), other.path().string() + '/');
}

TEST(PanelTree, ClosingTheTreeLeavesTheCoveredPanelAndItsMarks) {
    TempDir root, other;
    for (const char* d : {"docs", "music"}) fs::create_directories(root / d);
    vexlo::test::WriteFile(other / "x.txt", "x");
    vexlo::test::WriteFile(other / "y.txt", "y");
    SetMarkAnimationStepMs(1);
    PanelWindow w(root.path(), other.path());
    const QString right = QString::fromStdString(other.path().string()) + '/';
    w.Focus(2, "x.txt");
    w.Key(Qt::Key_Insert);
    EXPECT_EQ(Panels[2].markedCount, 1);

    // The closing comes at once after the click and after the tree moved the left panel.
    for (bool waitForMove : {false, true}) {
        SCOPED_TRACE(waitForMove ? "after the move" : "at once");
        w.Focus(1, "..");
        w.Key(Qt::Key_F10, Qt::AltModifier);
        ASSERT_EQ(TreeCoveredPanel(*w.form), 2);
        DirTreeOf(*w.form)->setFocus();
        w.ClickTreeFolder(root / (waitForMove ? "music" : "docs"));
        if (waitForMove)
            EXPECT_TRUE(QTest::qWaitFor([&] { return PanelPath(1).endsWith(QStringLiteral("/music/")); }, 5000));
        w.Key(Qt::Key_F10, Qt::AltModifier);
        ASSERT_EQ(TreeCoveredPanel(*w.form), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle(); }, 5000));
        EXPECT_EQ(PanelPath(2).toStdString(), right.toStdString());
        const int row = w.form->ListView2->Model()->FindCaption("x.txt");
        ASSERT_GE(row, 0);
        // The row's mark is drawn by the marking animation's timer: wait for it, not for a guess.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.form->ListView2->Model()->Row(row).marked; }, 5000));
        EXPECT_EQ(Panels[2].markedCount, 1);
    }
    SetMarkAnimationStepMs(50);
}

TEST(PanelTree, F8OnTheTreeAsksAndDeletesItsFolder) {
    TempDir root, other;
    fs::create_directories(root / "keep");
    fs::create_directories(root / "old/inner");
    vexlo::test::WriteFile(root / "old/inner/f.txt", "data");
    WindowsAtQuestions answers;
    ScopedAnswerer scope(&answers);
    PanelWindow w(root.path(), other.path());
    w.Focus(1, "keep");
    w.Key(Qt::Key_F10, Qt::AltModifier);
    ASSERT_EQ(TreeCoveredPanel(*w.form), 2);
    TDirTree* tree = DirTreeOf(*w.form);
    tree->setFocus();
    w.ClickTreeFolder(root / "old");
    ASSERT_EQ(ActivePanel(), int(apTree));

    // "No": the folder stays.
    answers.Push(2);
    w.Key(Qt::Key_F8);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QString::fromStdString((root / "old").string())))
        << answers.Asked()[0].text.toStdString();
    EXPECT_TRUE(fs::exists(root / "old/inner/f.txt"));
    EXPECT_NE(tree->Find(Bytes(root / "old")), nullptr);

    // "Yes": the folder and its node go; the other folders stay.
    answers.Push(1);
    w.Key(Qt::Key_F8);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_TRUE(fs::exists(root / "keep"));
    EXPECT_EQ(tree->Find(Bytes(root / "old")), nullptr);
    EXPECT_EQ(answers.windows, (std::vector<int>{0, 0})) << "no progress window behind the question";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle(); }, 5000));
}

// A panel covered by the tree is not re-read (changes in its folder are not shown while it is
// hidden): shown again, it shows its folder as it is now, and the keys stay where they were.
TEST(PanelTree, AnUncoveredPanelShowsItsFolderAsItIsNow) {
    TempDir root, other;
    fs::create_directories(root / "docs");
    // No change notice re-reads anything here: only the uncovering can.
    struct NoNotices : TWindowServices {
        bool FolderChanged(TForm1&, int, const QString&) override { return false; }
    } quiet;
    PanelWindow w(root.path(), other.path());
    w.form->SetWindowServices(&quiet);
    w.Focus(1, "docs");
    w.Key(Qt::Key_F10, Qt::AltModifier);
    ASSERT_EQ(TreeCoveredPanel(*w.form), 2);
    fs::create_directories(other / "made-outside");
    vexlo::test::WriteFile(other / "written-outside.txt", "x");
    w.form->UpdRefClick(2);  // the monitor's notice while covered
    w.Key(Qt::Key_F10, Qt::AltModifier);
    ASSERT_EQ(TreeCoveredPanel(*w.form), 0);
    EXPECT_GE(w.form->ListView2->Model()->FindCaption("made-outside"), 0);
    EXPECT_GE(w.form->ListView2->Model()->FindCaption("written-outside.txt"), 0);
    EXPECT_EQ(ActivePanel(), int(apLeft));
    EXPECT_TRUE(w.form->ListView1->hasFocus());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.OneShotIdle(); }, 5000));
}

}  // namespace
}  // namespace panel_tree_test

// The main window's loose ends, driven with real keys: a panel the quick view covered shows its
// folder as it is now; the drive box's open list waits for sub-folders under a row the arrow keys
// reached and opens under the box; "Сохранять параметры" off keeps the tool-bar section; the
// progress window shows its caption and a cancel button, and a refused close says why; the found
// files keep their names visible in a narrow panel; the tree forgets its typed prefix when hidden;
// the network neighbourhood without a server says so once and leaves the panel usable.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/time.h>

#include "kit/Questions.h"
#include "locations/FakeNetwork.h"
#include "locations/LocationSource.h"
#include "locations/Net.h"
#include "operations/VexloFunction.h"
#include "operations/VexloProgress.h"
#include "shell/DirTree.h"
#include "shell/DriveBox.h"
#include "shell/DriveBoxChoice.h"
#include "shell/PanelRows.h"
#include "shell/QuickViewHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/ViewerServices.h"
#include "support/DropDownLists.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

#include "PanelWindow.h"

namespace window_gaps_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

bool HasRow(TPanelView* v, const QString& name) { return v->Model()->FindCaption(name) >= 0; }

QTimer* OneShot(TForm1& form) {
    return form.findChild<QTimer*>(QStringLiteral("MainWindowOneShot"), Qt::FindDirectChildrenOnly);
}

// The pending one-shot of the main window runs now, instead of after its interval.
void FireOneShot(TForm1& form) {
    QTimer* t = OneShot(form);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->isActive());
    t->stop();
    ASSERT_TRUE(QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The quick view

TEST(WindowGaps, PanelUnderTheQuickViewIsCurrentWhenShownAgain) {
    TempDir home, left, right;
    vexlo::test::WriteFile(right / "old.txt", "x");
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    // The window as the program builds it: the quick view before the menus that call it.
    struct Window {
        std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
        void Key(Qt::Key key, Qt::KeyboardModifiers mods) { QTest::keyClick(QApplication::focusWidget(), key, mods); }
        ~Window() {
            form->close();
            form.reset();
            SetViewerServices(nullptr);
        }
    } w;
    InstallFileCommands(*w.form);
    InstallQuickView(*w.form);
    InstallMainMenu(*w.form);
    w.form->resize(900, 600);
    w.form->show();
    w.form->FormShow({"vexlo", Q(left.path()), Q(right.path())});
    QApplication::setActiveWindow(w.form.get());
    (void)QTest::qWaitForWindowActive(w.form.get());
    w.form->ListViewEnter(1);
    ASSERT_TRUE(w.form->ListView1->hasFocus());
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    ASSERT_FALSE(w.form->ListView2->isVisible());  // the right panel is covered
    // Changed from outside while covered: a new folder, and an older date on the file.
    fs::create_directories(right / "made-outside");
    const struct timeval times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(utimes((right / "old.txt").c_str(), times), 0);
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(w.form->ListView2->isVisible());
    // At once, not only after the next notice of the folder's monitor.
    EXPECT_TRUE(HasRow(w.form->ListView2, QStringLiteral("made-outside")));
    const int row = w.form->ListView2->Model()->FindCaption(QStringLiteral("old.txt"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.form->ListView2->Model()->Row(row).writeTime, 978307200);
    // The keys stay in the left panel.
    EXPECT_TRUE(w.form->ListView1->hasFocus());
    qunsetenv("VEXLO_HOME");
}

// ---------------------------------------------------------------------------------------------
// Drive boxes

TEST(WindowGaps, DriveBoxRowReachedByKeysListsItsSubfolders) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    const fs::path home = w.home.path();
    fs::create_directories(home / "keyed-a");
    fs::create_directories(home / "keyed-b");
    TDriveBox* box = w.form->DriveBox1;
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
    int homeRow = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i, kDriveRootRole).toString() == Q(home) + '/') homeRow = i;
    ASSERT_GE(homeRow, 5);
    int row = box->view()->currentIndex().row();
    ASSERT_NE(row, homeRow);
    // Down or up to the home row with the arrow keys, as a person would.
    while (row != homeRow) {
        QTest::keyClick(box->view(), row < homeRow ? Qt::Key_Down : Qt::Key_Up);
        const int now = box->view()->currentIndex().row();
        ASSERT_NE(now, row);
        row = now;
    }
    const int before = box->count();
    // The wait for the sub-folders runs for the row the keys reached.
    QTimer* t = OneShot(*w.form);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 750);
    FireOneShot(*w.form);
    ASSERT_GT(box->count(), before);
    EXPECT_EQ(box->itemText(homeRow + 1), QStringLiteral("keyed-a"));
    EXPECT_EQ(box->itemText(homeRow + 2), QStringLiteral("keyed-b"));
    EXPECT_EQ(box->Pos.value(homeRow + 1), QStringLiteral("1"));
    box->SetDroppedDown(false);
    EXPECT_TRUE(vexlo::test::WaitListClosed(box));
}

TEST(WindowGaps, DriveBoxListOpensUnderTheBox) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    w.form->move(0, 0);
    TDriveBox* box = w.form->DriveBox1;
    // The list opened once with its last row current: a style that puts the current row over the
    // box would push the whole list up over the window's title and menus.
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
    box->SetDroppedDown(false);
    ASSERT_TRUE(vexlo::test::WaitListClosed(box));
    box->setCurrentIndex(box->count() - 1);
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
    QWidget* list = box->view()->window();
    const QPoint under = box->mapToGlobal(QPoint(0, box->height()));
    EXPECT_EQ(list->geometry().top(), under.y());
    EXPECT_EQ(list->geometry().left(), under.x());
    EXPECT_EQ(box->PopupPosition(list->size()), under);
    box->SetDroppedDown(false);
    EXPECT_TRUE(vexlo::test::WaitListClosed(box));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(WindowGaps, SaveOffLeavesTheToolBarSectionAlone) {
    TempDir home, left, right;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nSave=0\nOneRun=0\n");
    {
        TForm1 form;
        InstallFileCommands(form);
        InstallMainMenu(form);
        ASSERT_FALSE(form.SaveParam->isChecked());
        ASSERT_NE(form.ToolBar2, nullptr);
        form.show();
        form.FormShow({"vexlo", Q(left.path()), Q(right.path())});
        form.close();
    }
    const std::string ini = vexlo::test::ReadFile(home / "Vexlo.ini");
    EXPECT_EQ(ini.find("[TB0]"), std::string::npos) << ini.size();
    EXPECT_EQ(ini.find("[TB1]"), std::string::npos);
    EXPECT_NE(ini.find("Save=0"), std::string::npos);
    // Saving on: the layout is kept as before.
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nSave=1\nOneRun=0\n");
    {
        TForm1 form;
        InstallFileCommands(form);
        InstallMainMenu(form);
        form.show();
        form.FormShow({"vexlo", Q(left.path()), Q(right.path())});
        form.close();
    }
    EXPECT_NE(vexlo::test::ReadFile(home / "Vexlo.ini").find("[TB0]"), std::string::npos);
    qunsetenv("VEXLO_HOME");
}

// ---------------------------------------------------------------------------------------------
// Progress windows

TEST(WindowGaps, ProgressWindowShowsItsCaptionAndAWayToStop) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    ProgressSlot slot;
    ASSERT_TRUE(slot.ok());
    TForm2& p = slot.window();
    const QString caption = QStringLiteral("Копирование файлов или каталогов:");
    p.Begin(caption, OperationClip::CopyFiles);
    ASSERT_TRUE(p.isVisible());
    EXPECT_EQ(p.parentWidget(), w.form.get());  // inside the main window: no title bar of its own
    auto* label = p.findChild<QLabel*>(QStringLiteral("CaptionLabel"));
    auto* cancel = p.findChild<QAbstractButton*>(QStringLiteral("CancelButton"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), caption);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(caption));  // whole
    // The longest captions stay whole (in the regular weight where bold is too wide); one that
    // cannot fit is cut with its whole text in the tooltip, never drawn under the button.
    for (const QString& longest : {QStringLiteral("Перемещение файлов или каталогов:"),
                                   QStringLiteral("Копирование файлов или каталогов:"), QString(120, u'Ш')}) {
        p.Begin(longest, OperationClip::CopyFiles);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << longest.toStdString();
        EXPECT_LE(label->geometry().right(), cancel->geometry().left());
        if (label->text() != longest) EXPECT_EQ(label->toolTip(), longest);
        EXPECT_EQ(label->text() == longest, longest.size() < 100);
    }
    p.Begin(caption, OperationClip::CopyFiles);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(p.rect().contains(cancel->geometry()));
    EXPECT_GE(cancel->width(), cancel->sizeHint().width());
    // Both layouts keep them on screen.
    p.SpeedButton1Click();
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(p.rect().contains(cancel->geometry()));
    EXPECT_TRUE(p.rect().contains(p.ProgBar1->mapTo(&p, p.ProgBar1->rect().bottomRight())));
    p.SpeedButton1Click();
    EXPECT_TRUE(p.rect().contains(p.Animate1->mapTo(&p, p.Animate1->rect().bottomRight())));

    // Closing the program while it runs is refused, and the person is told why.
    ScriptedAnswerer answers;
    {
        ScopedAnswerer scope(&answers);
        w.form->close();
    }
    EXPECT_TRUE(w.form->isVisible());
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("операция"))) << answers.Asked()[0].text.toStdString();

    // The button stops the operation as Esc does.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(slot.operation().Cancelled);
    EXPECT_FALSE(p.isVisible());
}

// ---------------------------------------------------------------------------------------------
// Found files in a narrow panel

TEST(WindowGaps, FoundPathKeepsItsNameWhole) {
    const QFontMetrics fm(QApplication::font());
    const QString path = QStringLiteral("/home/someone/projects/archive/2026/reports/quarterly-report.txt");
    const QString name = QStringLiteral("quarterly-report.txt");
    struct Case {
        int width;
        bool whole;  // the path whole
    } cases[] = {{fm.horizontalAdvance(path) + 4, true},
                 {fm.horizontalAdvance(name) + fm.horizontalAdvance(QStringLiteral("/home/…/")) + 10, false},
                 {fm.horizontalAdvance(name) + fm.averageCharWidth() * 12, false}};
    for (const Case& c : cases) {
        const QString shown = FoundPathText(path, fm, c.width);
        EXPECT_LE(fm.horizontalAdvance(shown), c.width) << shown.toStdString();
        if (c.whole) {
            EXPECT_EQ(shown, path);
            continue;
        }
        EXPECT_TRUE(shown.endsWith(QLatin1Char('/') + name)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QLatin1Char('/'))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    }
    // Too narrow for any folder: the name alone, cut at its end.
    const QString tight = FoundPathText(path, fm, fm.horizontalAdvance(QStringLiteral("quarterly")));
    EXPECT_TRUE(tight.startsWith(QStringLiteral("quart"))) << tight.toStdString();
    // A bare name is cut as a name.
    EXPECT_EQ(FoundPathText(name, fm, 1000), name);
}

TEST(WindowGaps, FoundFilesPanelOnStartIsNoPlaceToStart) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    // A restart that was handed the found files (the tutorial's) starts in a folder with rows.
    w.form->FormShow({"vexlo", kFoundFilesPath, Q(right.path())});
    EXPECT_NE(PanelPath(1), kFoundFilesPath);
    EXPECT_TRUE(Location::Parse(PanelPath(1)).IsFileSystem()) << PanelPath(1).toStdString();
    // And the arguments of a restart name the folder a found-files panel came from.
    w.form->FormShow({"vexlo", Q(left.path()), Q(right.path())});
    PanelState(1).MoveTo(Location::Parse(kFoundFilesPath));
    const QStringList args = RestartArguments();
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[1], Q(left.path()) + '/');
    EXPECT_EQ(args[2], Q(right.path()) + '/');
}

// ---------------------------------------------------------------------------------------------
// The tree

TEST(WindowGaps, TreeShownAgainForgetsItsTypedPrefix) {
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    // On the home folder: the tree then holds that folder's tree only.
    const fs::path home = w.home.path();
    fs::create_directories(home / "alpha");
    fs::create_directories(home / "beta");
    PanelPath(1) = Q(home) + '/';
    w.form->RefreshPanel(w.form->ListView1);
    w.form->ListViewEnter(1);
    w.Key(Qt::Key_F10, Qt::AltModifier);
    TDirTree* tree = DirTreeOf(*w.form);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->isVisible());
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_B);
    ASSERT_EQ(tree->Prefix(), QStringLiteral("b"));
    auto* edit = tree->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isVisible());
    w.form->ListViewEnter(1);
    w.Key(Qt::Key_F10, Qt::AltModifier);  // hidden
    ASSERT_FALSE(tree->isVisible());
    w.form->ListViewEnter(1);
    w.Key(Qt::Key_F10, Qt::AltModifier);  // and shown again
    ASSERT_TRUE(tree->isVisible());
    EXPECT_TRUE(tree->Prefix().isEmpty());
    EXPECT_FALSE(edit->isVisible());
    w.form->ListViewEnter(1);
    w.Key(Qt::Key_F10, Qt::AltModifier);
}

// ---------------------------------------------------------------------------------------------
// The network neighbourhood without a server

TEST(WindowGaps, NetworkWithoutAServerSaysSoOnceAndGoesBack) {
    vexlo::locations::SetNetEnumeratorFactory([] { return std::make_unique<vexlo::test::FakeNetwork>(); });
    TempDir left, right;
    PanelWindow w(left.path(), right.path());
    w.form->ListViewEnter(1);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // "Сеть" chosen in the left drive box with the keys.
    TDriveBox* box = w.form->DriveBox1;
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, 5000));
    for (int guard = 0; guard < 100 && box->view()->currentIndex().row() != 2; ++guard)
        QTest::keyClick(box->view(), box->view()->currentIndex().row() > 2 ? Qt::Key_Up : Qt::Key_Down);
    ASSERT_EQ(box->view()->currentIndex().row(), 2);
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.Asked().empty(); }, 5000));
    QApplication::processEvents();
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Каталог недоступен."));
    // Back in the folder it came from, with its rows and its ".." row: the panel is usable.
    EXPECT_EQ(PanelPath(1), Q(left.path()) + '/');
    EXPECT_EQ(box->Caption(), DriveBoxCaptionFor(PanelPath(1)).caption);
    ASSERT_GT(w.form->ListView1->Model()->rowCount(), 0);
    EXPECT_EQ(w.form->ListView1->Model()->Row(0).kind, TEntryKind::Parent);
    vexlo::locations::SetNetEnumeratorFactory({});
}

// ---------------------------------------------------------------------------------------------
// A narrow screen

TEST(WindowGaps, NarrowWindowShowsA24CharacterNameWhole) {
    TempDir left, right;
    const QString name = QStringLiteral("project_notes_2026_v2.md");
    ASSERT_EQ(name.size(), 24);
    vexlo::test::WriteFile(left / name.toStdString(), std::string(123456, 'x'));
    vexlo::test::WriteFile(left / "big.iso", std::string(1234567, 'x'));
    fs::create_directories(left / "folder");
    PanelWindow w(left.path(), right.path());
    w.form->resize(760, 560);
    QApplication::processEvents();
    TPanelView* v = w.form->ListView1;
    const int row = v->Model()->FindCaption(name);
    ASSERT_GE(row, 0);
    // The room the style gives the text of the row's name cell (mark box and icon in front).
    QStyleOptionViewItem opt;
    opt.initFrom(v->viewport());
    opt.rect = v->visualRect(v->Model()->index(row, TPanelModel::ColName));
    opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration |
                   QStyleOptionViewItem::HasCheckIndicator;
    opt.decorationSize = v->iconSize();
    opt.font = v->font();
    opt.fontMetrics = QFontMetrics(v->font());
    opt.text = name;
    const QRect text = v->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, v);
    EXPECT_GE(text.width(), QFontMetrics(v->font()).horizontalAdvance(name)) << opt.rect.width();
    // The sizes still show whole.
    const int sizes = v->header()->sectionSize(TPanelModel::ColSize);
    EXPECT_GE(sizes, QFontMetrics(v->font()).horizontalAdvance(FormatNumber(1234567.0)) + 8);
    // Headings narrower than their text are shortened with "…", never cut.
    EXPECT_EQ(v->header()->textElideMode(), Qt::ElideRight);
}

TEST(WindowGaps, ThePromptLeavesTheCommandLineMostOfItsBar) {
    TempDir left, right;
    const fs::path deep = left / "a folder with a long name" / "and another long folder name" / "and a third one here";
    fs::create_directories(deep);
    PanelWindow w(deep, right.path());
    w.form->resize(1280, 700);
    QApplication::processEvents();
    w.form->ListViewEnter(1);
    QApplication::processEvents();
    const int bar = w.form->Panel3->width();
    EXPECT_LE(w.form->Label1->width(), bar / 3 + 1);
    EXPECT_GE(w.form->Edit1->width(), bar / 2);
    // The whole location stays at hand in the prompt's tool tip.
    if (w.form->Label1->text() != Q(deep) + '/') EXPECT_EQ(w.form->Label1->toolTip(), Q(deep) + '/');
    w.form->resize(760, 560);
    QApplication::processEvents();
    EXPECT_LE(w.form->Label1->width(), w.form->Panel3->width() / 3 + 1);
    EXPECT_EQ(w.form->Label1->toolTip(), Q(deep) + '/');
}

// The program itself on a 760-pixel-wide X screen: its first window takes the screen's width.
TEST(WindowGaps, FirstWindowOnANarrowScreenTakesItsWidth) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    TempDir home, tmp;
    vexlo::test::XServer x("760x600x24");
    ASSERT_TRUE(x.Running()) << x.Error();
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    const std::string script =
        "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1 TMPDIR='" +
        tmp.path().string() + "' '" + vexlo::test::VexloBinary().string() + "' / / & pid=$!\n"
        "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)\n"
        "xdotool getwindowgeometry --shell \"$w\"\n"
        "kill -TERM $pid; wait $pid; echo \"exit=$?\"\n";
    vexlo::test::WriteFile(home / "narrow.sh", script);
    auto r = vexlo::test::RunProgram({"timeout", "120", "sh", (home / "narrow.sh").string()}, {}, {x.Env()});
    EXPECT_NE(r.out.find("WIDTH=760\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace window_gaps_test

// The quick view and the information panel in a real main window, driven with keys: Ctrl+Q, F3,
// rapid cursor movement; and a quick view shown while a copy runs.
#include <QAction>
#include <QFileInfo>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "kit/Questions.h"
#include "operations/Operation.h"
#include "operations/VexloFunction.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"
#include "shell/DriveBox.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/VexloModes.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/StyleRules.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "viewers/quickview/InfoPanel.h"
#include "viewers/quickview/QuickView.h"

namespace main_window_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A complete main window on two directories, set up in the order the program's parts depend on and
// taken down so that the next test starts with clean global state. Tests reach the form directly
// but send keys through Key().
class Window {
public:
    Window(const fs::path& left, const fs::path& right) {
        // Set before the form exists, so that anything reading the variable during construction
        // already finds the temporary directory.
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        SetStyleRules({});
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallMarking(*form);
        InstallFileCommands(*form);
        ArchiveExtensions = BuildArchiveExtensions({});
        InstallQuickView(*form);
        InstallMainMenu(*form);
        form->show();
        // The list is laid out like a command line: the program name, then the left and the right
        // directory.
        form->FormShow({"vexlo", Q(left), Q(right)});
        // Qt reports a focus widget only for an active window, and Key() depends on it. The events
        // are processed so that activation and focus have settled before the first key.
        QApplication::setActiveWindow(form.get());
        form->ListView1->setFocus();
        QApplication::processEvents();
    }
    ~Window() {
        // The icon passes of both panels are stopped while the form still exists. The services
        // pointer is cleared once the form is gone, so that ViewerServices() doesn't keep leading
        // to this window's objects.
        StopIconPass(1);
        StopIconPass(2);
        form.reset();
        SetViewerServices(nullptr);
        ReloadStyleRules();
        qunsetenv("VEXLO_HOME");
    }
    // The key goes to whichever widget has the focus, so a test picks the acting panel by focusing
    // its list first. With no focus at all the left list receives it.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form->ListView1;
        QTest::keyClick(target, key, mods);
    }
    TQuickView* View() { return QuickViewWidget(*form); }
    TempDir home;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(QuickViewWindow, CtrlQShowsTheRowTheCursorRestsOn) {
    TempDir left, right;
    // The numbers are padded to two digits, f00 to f14, so that sorting by name keeps the numeric
    // order.
    for (int i = 0; i < 15; ++i) WriteFile(left / QString("f%1.txt").arg(i, 2, 10, QChar('0')).toStdString(),
                                           "text of file " + std::to_string(i));
    Window w(left.path(), right.path());
    ASSERT_TRUE(w.form->ListView1->hasFocus());
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    TQuickView* view = w.View();
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(w.form->ListView2->isVisible());
    EXPECT_FALSE(w.form->DriveBox2->isEnabled());
    EXPECT_TRUE(w.form->findChild<QAction*>("Bistr")->isChecked());

    // Ten rapid moves: only the row the cursor rests on is shown, once.
    for (int i = 0; i < 10; ++i) w.Key(Qt::Key_Down);
    // The keys arrive without a pause, so rows passed on the way must not be displayed. Ten moves
    // end on f09, the tenth file, which means that the cursor starts one row above f00.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->DisplayCount() == 1; }, 5000));
    ASSERT_EQ(view->DisplayCount(), 1);
    // The extra wait gives a late display for one of the skipped rows time to show up in the
    // count.
    QTest::qWait(600);
    EXPECT_EQ(view->DisplayCount(), 1);
    EXPECT_EQ(view->ShownPath(), Q(left / "f09.txt"));
    EXPECT_EQ(view->RichEdit1->toPlainText(), QStringLiteral("text of file 9"));

    // Off again: the list and its drive box come back, the view is emptied.
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(ViewerServices()->QuickViewShown());
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(w.form->ListView2->isVisible());
    EXPECT_TRUE(w.form->DriveBox2->isEnabled());
    EXPECT_TRUE(view->RichEdit1->toPlainText().isEmpty());
}

TEST(QuickViewWindow, F3AndCtrlQExcludeEachOther) {
    TempDir left, right;
    WriteFile(left / "a.txt", "a");
    Window w(left.path(), right.path());
    w.Key(Qt::Key_F3);
    ASSERT_TRUE(InfoPanelShown(*w.form));
    TInfoPanel* info = InfoPanelWidget(*w.form);
    EXPECT_TRUE(info->isVisible());
    EXPECT_FALSE(w.form->ListView2->isVisible());
    EXPECT_FALSE(w.form->DriveBox2->isEnabled());
    const QString text = info->LabelDrv->toPlainText();
    // The widget returns its plain text with "\n" line ends, although InfoPanelText builds them as
    // "\r\n".
    EXPECT_TRUE(text.startsWith(QStringLiteral("•Информация о диске:\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Имя пользователя:") + QString(32, ' ') + SystemFacts().UserName()));
    // The animation thread exists while the panel is shown. The check after Ctrl+Q expects null,
    // so hiding the panel must also end the thread.
    EXPECT_NE(info->GifAnimThread, nullptr);

    // Ctrl+Q while the panel is on switches the panel off first.
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(InfoPanelShown(*w.form));
    EXPECT_TRUE(ViewerServices()->QuickViewShown());
    EXPECT_EQ(info->GifAnimThread, nullptr);
    // F3 while the quick view is on switches the quick view off first.
    w.Key(Qt::Key_F3);
    EXPECT_FALSE(ViewerServices()->QuickViewShown());
    EXPECT_TRUE(InfoPanelShown(*w.form));
    // F3 twice gives both panels back as they were.
    w.Key(Qt::Key_F3);
    EXPECT_FALSE(InfoPanelShown(*w.form));
    EXPECT_TRUE(w.form->ListView1->isVisible());
    EXPECT_TRUE(w.form->ListView2->isVisible());
    EXPECT_TRUE(w.form->DriveBox1->isEnabled());
    EXPECT_TRUE(w.form->DriveBox2->isEnabled());
}

TEST(QuickViewWindow, RightPanelActiveTakesTheLeftPlace) {
    TempDir left, right;
    WriteFile(right / "r.txt", "right side");
    Window w(left.path(), right.path());
    w.form->ListView2->setFocus();
    QApplication::processEvents();
    w.Key(Qt::Key_Tab);  // the keys move to the right panel the way a person does it
    // Focus has to end in the right list whatever Tab did, because F3 replaces the panel opposite
    // the one that has the keys.
    if (!w.form->ListView2->hasFocus()) w.form->ListView2->setFocus();
    QApplication::processEvents();
    w.Key(Qt::Key_F3);
    ASSERT_TRUE(InfoPanelShown(*w.form));
    EXPECT_FALSE(w.form->ListView1->isVisible());
    EXPECT_TRUE(w.form->ListView2->isVisible());
    EXPECT_FALSE(w.form->DriveBox1->isEnabled());
    w.Key(Qt::Key_F3);
    EXPECT_TRUE(w.form->ListView1->isVisible());
}

TEST(QuickViewWindow, CopyFromTheMenuNeedsTheQuickView) {
    TempDir left, right;
    WriteFile(left / "a.txt", "a");
    Window w(left.path(), right.path());
    ScriptedAnswerer answers;
    // The answerer has to be in place before the action is triggered. The message is then recorded
    // for Asked() to return, and the test can examine its text.
    ScopedAnswerer scope(&answers);
    QAction* copy = w.form->findChild<QAction*>("CopyBistr");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Следует вначале открыть быстрый просмотр(Ctrl+Q)"));
}

// The quick view measures folders with its own cancel token: moving on in the quick view while a
// copy runs never stops the copy.
TEST(QuickViewWindow, QuickViewDuringACopyLeavesTheCopyWhole) {
    TempDir dir;
    const fs::path src = dir / "src";
    for (int d = 0; d < 20; ++d) {
        fs::create_directories(src / std::to_string(d));
        // Every small file gets its own size, 2000 + d * 37 + f with f below 20, from 2000 to 2722
        // bytes. Mixed-up or shortened copies therefore show in the comparison.
        for (int f = 0; f < 20; ++f)
            WriteFile(src / std::to_string(d) / std::to_string(f), std::string(2000 + d * 37 + f, char('a' + f)));
    }
    // 24 MB in one file, so the copy also has a long stretch inside a single item.
    WriteFile(src / "large.bin", std::string(24 << 20, 'z'));
    WriteFile(dir / "other.txt", "another item");

    TQuickViewEnv env;
    TQuickView view(env);
    view.resize(300, 200);
    view.show();
    int shown = 0;
    // The function re-arms itself through a reference to its own variable, so `step`, `shown` and
    // `view` must outlive any timer still pending.
    std::function<void()> step = [&] {
        // One folder summary (a scan of the tree being copied), then the cursor moves on, which
        // stops that scan; repeated while the copy runs.
        ++shown;
        // Queued before the folder is shown, so the move to the other item is already pending when
        // the scan handles events.
        QTimer::singleShot(0, [&] {
            TQuickViewItem other;
            other.path = Q(dir / "other.txt");
            view.ShowQuickView(other);
        });
        TQuickViewItem folder;
        folder.path = Q(src);
        folder.folder = true;
        view.ShowQuickView(folder);
        // At most 50 rounds, so the timers end even if the copy takes long.
        if (shown < 50) QTimer::singleShot(1, step);
    };
    // Nothing runs yet: the first step waits until events are handled, which happens inside the
    // copy.
    QTimer::singleShot(0, step);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm2 window;
    Operation op(window);
    EXPECT_TRUE(CopyItem(op, dir.path().string(), "src", dir.path().string(), "dst").ok());
    // Steps run only from the event loop, so a count above zero shows that the quick view really
    // was working before the copy returned.
    EXPECT_GT(shown, 0);
    // diff -r compares both trees and exits with 0 only if no file is missing, extra or different.
    const RunResult diff = RunProgram({"diff", "-r", "-q", src.string(), (dir / "dst").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    // Above the limit of 50, a step still pending runs once more and sets no successor. The events
    // are then processed while the locals captured by reference are alive.
    shown = 1000;  // no more steps
    QApplication::processEvents();
}

// Inside an archive the quick view shows the extracted copy, prints that copy, and sums a folder
// row from the archive's listing.
TEST(QuickViewWindow, ArchiveItemsShowAndPrintTheirExtractedCopy) {
    TempDir left, right, src, recorderDir;
    fs::create_directories(src / "docs" / "img");
    WriteFile(src / "a.txt", "alpha\n");
    WriteFile(src / "docs" / "b.txt", std::string(5000, 'b'));
    WriteFile(src / "docs" / "img" / "c.png", "png");
    // Run inside src so that the entry names are relative. -D leaves out directory entries, so
    // docs and docs/img are known only from the names of the files in them, and the folder summary
    // has to work from that.
    ASSERT_EQ(RunProgram({"zip", "-q", "-r", "-D", (left / "t.zip").string(), "."}, src.path().string()).exitCode, 0);
    const fs::path recorder = recorderDir / "editor.sh";
    // Stands in for the editor and writes its arguments one per line. Renaming the finished file
    // into place means that a test waiting for it to exist never reads half of it.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(recorder.c_str(), 0755);
    // The program is a static setting shared by all quick views, so it is set back to empty at the
    // end of the test.
    TQuickView::SetEditorProgram(Q(recorder));

    Window w(left.path(), right.path());
    w.form->ListViewEnter(1);
    w.form->FocusItemByCaption("t.zip", w.form->ListView1);
    w.Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(IsArchivePath(PanelPath(1))); }, 10000));
    w.form->ListView1->setFocus();
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    TQuickView* view = w.View();

    w.form->FocusItemByCaption("a.txt", w.form->ListView1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->ShownPath().endsWith("a.txt")); }, 10000));
    EXPECT_EQ(view->RichEdit1->toPlainText(), QStringLiteral("alpha\n"));
    // Two paths are kept apart here: ShownPath names the entry inside the archive, ShownFile the
    // extracted copy on disk. Printing must use the second, since another program can't open the
    // first.
    const QString local = view->ShownFile();
    EXPECT_NE(local, view->ShownPath());
    EXPECT_TRUE(QFileInfo::exists(local)) << local.toStdString();
    view->PrintBistrPopupClick();
    const fs::path args = recorderDir / "editor.sh.args";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(fs::exists(args)); }, 10000));
    // The script records "$@", which excludes its own name, so "scrivlet" is a real first
    // argument, followed by the print switch and the file.
    EXPECT_EQ(QString::fromStdString(ReadFile(args)).split('\n', Qt::SkipEmptyParts),
              (QStringList{"scrivlet", "/print", local}));

    w.form->FocusItemByCaption("docs", w.form->ListView1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->WhatIsShown() == TQuickView::Shown::Folder); }, 10000));
    const QString summary = view->RichEdit1->toPlainText();
    // Counted through the whole subtree: the files b.txt and img/c.png, and the one subfolder img.
    EXPECT_TRUE(summary.contains(QStringLiteral("  Файлов: 2\n  Подкаталогов: 1\n"))) << summary.toStdString();
    // 5000 bytes of b.txt plus the 3 bytes of c.png.
    EXPECT_TRUE(summary.contains(QStringLiteral("( %1 байта)").arg(FormatNumber(5003)))) << summary.toStdString();
    TQuickView::SetEditorProgram({});
}

// An HA archive is listed but never unpacked: Enter, F4 and Ctrl+Q on its entry say so, as F5 does.
TEST(QuickViewWindow, EntriesOfAnArchiveThatIsOnlyListedSaySo) {
    TempDir left, right;
    // An HA archive of one stored file "a.txt" (method 0, version 2).
    std::string ha("HA\x01\x00\x20", 5);
    const std::string body = "alpha";
    // Each 32-bit value is appended with its lowest byte first, so the length 5 becomes 05 00 00
    // 00. The stored body is as long packed as unpacked, hence the size twice.
    for (uint32_t v : {uint32_t(body.size()), uint32_t(body.size()), 0xD0E0396Au /* crc32("alpha") */, 0u})
        for (int i = 0; i < 4; ++i) ha += char((v >> (8 * i)) & 0xFF);
    // The length is given explicitly because the bytes contain NULs; without it the string would
    // end at the first one and be empty.
    ha += std::string("\0a.txt\0", 7);
    ha += std::string("\x02\x20\x00", 3);
    ha += body;
    WriteFile(left / "a.ha", ha);
    const QString listedOnly =
        QStringLiteral("Распаковка архивов этого типа (HA) не поддерживается: архив %1 можно только просмотреть.").arg(Q(left / "a.ha"));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Window w(left.path(), right.path());
    w.form->ListViewEnter(1);
    w.form->FocusItemByCaption("a.ha", w.form->ListView1);
    w.Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsArchivePath(PanelPath(1)); }, 10000));
    w.form->ListView1->setFocus();
    w.form->FocusItemByCaption("a.txt", w.form->ListView1);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_F4}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "F4");
        // Both keys add to the same record, so each is measured against the count before it.
        // Exactly one new message must appear, and it is already there when the key call returns.
        const std::size_t before = answers.Asked().size();
        w.Key(key);
        ASSERT_EQ(answers.Asked().size(), before + 1);
        EXPECT_EQ(answers.Asked().back().text, listedOnly);
    }
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    TQuickView* view = w.View();
    // The path can already be the new one while the view is still waiting for its content, so both
    // conditions are needed before the text is examined.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->ShownPath().endsWith("a.txt") && view->WhatIsShown() != TQuickView::Shown::Waiting; }, 10000));
    // In the quick view the refusal takes the place of the file's text, in the same words as the
    // message for Enter and F4.
    EXPECT_EQ(view->WhatIsShown(), TQuickView::Shown::Message);
    EXPECT_EQ(view->RichEdit1->toPlainText(), listedOnly);
}

// With the right panel's keys, Ctrl+Q puts the quick view in the left place and shows the right
// panel's row; the left tool button works for the left panel.
TEST(QuickViewWindow, CtrlQWorksForThePanelWithTheKeys) {
    TempDir left, right;
    WriteFile(left / "l.txt", "left side");
    WriteFile(right / "r.txt", "right side");
    Window w(left.path(), right.path());
    w.form->ListView2->setFocus();
    // Focus alone is not relied on: the enter handler is called as well, so that panel 2 is the
    // current one when Ctrl+Q arrives.
    w.form->ListViewEnter(2);
    QApplication::processEvents();
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    TQuickView* view = w.View();
    EXPECT_FALSE(w.form->ListView1->isVisible());
    EXPECT_TRUE(w.form->ListView2->isVisible());
    EXPECT_FALSE(w.form->DriveBox1->isEnabled());
    // The cursor is moved after the view has opened, so this also checks that the view follows the
    // right panel's list.
    w.form->FocusItemByCaption("r.txt", w.form->ListView2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShownPath() == Q(right / "r.txt"); }, 5000));
    ASSERT_EQ(view->ShownPath(), Q(right / "r.txt"));
    EXPECT_EQ(view->RichEdit1->toPlainText(), QStringLiteral("right side"));
    w.Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(ViewerServices()->QuickViewShown());
    EXPECT_TRUE(w.form->ListView1->isVisible());

    // The left tool button: the left panel's row, shown in the right place.
    QAction* button = w.form->findChild<QAction*>("ToolButton5");
    ASSERT_NE(button, nullptr);
    // The right panel was the current one until now, so the button must choose the left panel by
    // itself instead of following the keys.
    button->trigger();
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    EXPECT_FALSE(w.form->ListView2->isVisible());
    EXPECT_TRUE(w.form->ListView1->isVisible());
    EXPECT_TRUE(button->isChecked());
}

}  // namespace
}  // namespace main_window_test

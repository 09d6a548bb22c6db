// A command pressed right after Insert acts on the row Insert marked, not on the row the cursor
// moved to: the keys go back to back (no event processing between them), in folder, archive and
// found-files panels, for the commands that take the panel's selection, and once more while every
// processor is kept busy by other threads.
#include "kit/Questions.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction.h"
#include "platform/DesktopActions.h"
#include "shell/Marking.h"
#include "shell/ShellTransfer.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace marks_and_commands_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
namespace fs = std::filesystem;

namespace {

class MarksAndCommands : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) vexlo::test::WriteFile(data / "left" / n, n);
    }
    // Home, Down, Insert and the command's key, sent one after the other on the left panel.
    static void MarkSecondRowAndPress(TForm1& form, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Insert}) QTest::keyClick(form.ListView1, k);
        QTest::keyClick(form.ListView1, key, mods);
    }

    // The left panel as a found-files panel listing these files of the left folder by their paths.
    void ShowFoundFiles(TForm1& form, std::initializer_list<const char*> names) const {
        LeftPath = kFoundFilesPath;
        std::vector<TPanelEntry> rows;
        for (const char* n : names) {
            TPanelEntry e;
            e.nameBytes = QByteArray::fromStdString(Left(n).string());
            e.pathName = true;
            e.size = 5;
            rows.push_back(e);
        }
        form.ListView1->Model()->SetRows(rows);
        form.RefreshPanel(form.ListView1);  // the found files stay as they are
    }

public:
    fs::path Left(const char* n) const { return data / "left" / n; }
    fs::path Right(const char* n) const { return data / "right" / n; }
};

// The names the current selection of the left panel gives every command that reads it.
QStringList SelectionOfLeftPanel() {
    QStringList list;
    CollectSelection(false, *CurrentPanelHost(), 1, list, QString());
    return list;
}

TEST_F(MarksAndCommands, EachCommandRightAfterInsertTakesTheMarkedRow) {
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::function<void(MarksAndCommands&, TForm1&, ScriptedAnswerer&)> check;
    } cases[] = {
        {"F5", Qt::Key_F5, Qt::NoModifier,
         [](MarksAndCommands& t, TForm1&, ScriptedAnswerer&) {
             EXPECT_TRUE(fs::exists(t.Right("a.txt")));
             EXPECT_FALSE(fs::exists(t.Right("b.txt")));
         }},
        {"F6", Qt::Key_F6, Qt::NoModifier,
         [](MarksAndCommands& t, TForm1&, ScriptedAnswerer&) {
             EXPECT_TRUE(fs::exists(t.Right("a.txt")));
             EXPECT_FALSE(fs::exists(t.Left("a.txt")));
             EXPECT_TRUE(fs::exists(t.Left("b.txt")));
             EXPECT_FALSE(fs::exists(t.Right("b.txt")));
         }},
        {"F8", Qt::Key_F8, Qt::NoModifier,
         [](MarksAndCommands& t, TForm1&, ScriptedAnswerer& answers) {
             ASSERT_EQ(answers.Asked().size(), 1u);
             EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("a.txt"))) << answers.Asked()[0].text.toStdString();
             EXPECT_FALSE(fs::exists(t.Left("a.txt")));
             EXPECT_TRUE(fs::exists(t.Left("b.txt")));
         }},
        {"Alt+C", Qt::Key_C, Qt::AltModifier,
         [](MarksAndCommands& t, TForm1&, ScriptedAnswerer&) {
             const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
             ASSERT_NE(mime, nullptr);
             EXPECT_EQ(mime->data("text/uri-list"),
                       QByteArray::fromStdString(vexlo::platform::FileUri(t.Left("a.txt").string()) + "\r\n"));
         }},
        // Drag, F9, Ctrl+3 and the rest take the selection through the same reader.
        {"drag", Qt::Key_unknown, Qt::NoModifier,
         [](MarksAndCommands& t, TForm1& form, ScriptedAnswerer&) {
             std::unique_ptr<QMimeData> mime(PanelDragData(form, 1));
             ASSERT_NE(mime, nullptr);
             ASSERT_EQ(mime->urls().size(), 1);
             EXPECT_EQ(mime->urls()[0].toLocalFile(), Q(t.Left("a.txt")));
             EXPECT_EQ(SelectionOfLeftPanel(), QStringList{QStringLiteral("a.txt")});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            vexlo::test::WriteFile(Left(n), n);
            fs::remove(Right(n));
        }
        ScriptedAnswerer answers;
        answers.Push(1);  // the delete question: "&Да"
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form);
        SetMarkAnimationStepMs(50);
        if (c.key == Qt::Key_unknown) {
            form.ListViewEnter(1);
            form.ListView1->setFocus();
            for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Insert}) QTest::keyClick(form.ListView1, k);
        } else {
            MarkSecondRowAndPress(form, c.key, c.mods);
        }
        c.check(*this, form, answers);
    }
}

// Insert on b.txt, then F8 at once asks about b.txt, and the status bar and the question agree.
TEST_F(MarksAndCommands, DeleteRightAfterInsertAsksAboutTheMarkedFile) {
    ScriptedAnswerer answers;
    answers.Push(2);  // "&Нет": nothing is deleted
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.FocusItemByCaption(QStringLiteral("b.txt"), form.ListView1);
    form.ListView1->setFocus();
    QTest::keyClick(form.ListView1, Qt::Key_Insert);
    EXPECT_EQ(StatusCell(form, 2, 0), QStringLiteral("Выбрано файлов: 1"));
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("b.txt"))) << answers.Asked()[0].text.toStdString();
    EXPECT_FALSE(answers.Asked()[0].text.contains(QStringLiteral("c.txt")));
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) EXPECT_TRUE(fs::exists(Left(n))) << n;
}

// The same keys while other threads keep every processor busy: what the command takes does not
// depend on how soon the interface gets to run again.
TEST_F(MarksAndCommands, CopyRightAfterInsertUnderLoad) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
        busy.emplace_back([&stop] {
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    for (int round = 0; round < 3; ++round) {
        for (const char* f : {"a.txt", "b.txt"}) fs::remove(Right(f));
        TForm1 form;
        ShowWindow(form);
        MarkSecondRowAndPress(form, Qt::Key_F5);
        EXPECT_TRUE(fs::exists(Right("a.txt"))) << round;
        EXPECT_FALSE(fs::exists(Right("b.txt"))) << round;
    }
    stop = true;
    for (std::thread& t : busy) t.join();
}

// An archive panel: Insert then F5 unpacks the marked entry, Insert then F8 deletes it.
TEST_F(MarksAndCommands, ArchivePanelCommandsRightAfterInsert) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("zipinfo");
    const fs::path zip = data / "left" / "t.zip";
    ASSERT_EQ(RunProgram({"zip", "-q", zip.string(), "a.txt", "b.txt", "c.txt", "d.txt"}, (data / "left").string()).exitCode, 0);
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) fs::remove(Left(n));
    ScriptedAnswerer answers;
    answers.Push(1);  // the delete question: "&Да"
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.FocusItemByCaption(QStringLiteral("t.zip"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    ASSERT_TRUE(form.Panel(1).Where().IsArchive());
    MarkSecondRowAndPress(form, Qt::Key_F5);
    EXPECT_TRUE(fs::exists(Right("a.txt")));
    EXPECT_FALSE(fs::exists(Right("b.txt")));

    // Unmark a.txt (still marked after the copy or not), then mark b.txt and delete at once.
    for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r) form.ListView1->Model()->SetMarked(r, false);
    form.Panel(1).markedCount = 0;
    form.Panel(1).markedSize = 0;
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("b.txt"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Insert);
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    ASSERT_FALSE(answers.Asked().empty());
    const auto listing = RunProgram({"zipinfo", "-1", zip.string()}).out;
    EXPECT_EQ(listing, "a.txt\nc.txt\nd.txt\n");
}

// A found-files panel (its rows carry whole paths): Insert then F5 copies the marked file.
TEST_F(MarksAndCommands, FoundFilesPanelCopyRightAfterInsert) {
    TForm1 form;
    ShowWindow(form);
    ShowFoundFiles(form, {"a.txt", "b.txt", "c.txt", "d.txt"});
    ASSERT_EQ(form.ListView1->Model()->rowCount(), 4);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.ListView1->setCurrentIndex(form.ListView1->Model()->index(0, 0));
    QTest::keyClick(form.ListView1, Qt::Key_Insert);
    QTest::keyClick(form.ListView1, Qt::Key_F5);
    EXPECT_TRUE(fs::exists(Right("a.txt")));
    EXPECT_FALSE(fs::exists(Right("b.txt")));
}

// F11 on a found file: its row is its whole path, and the name typed over it stays in the file's
// own folder (never the program's working folder); a path edited in place renames as edited.
TEST_F(MarksAndCommands, FoundFilesPanelRenameKeepsTheFileInItsFolder) {
    TForm1 form;
    ShowWindow(form);
    ShowFoundFiles(form, {"a.txt", "b.txt"});
    form.ListViewEnter(1);
    const struct {
        const char* row;
        bool whole;  // the editor's text replaced, else typed at its end
        const char* typed;
        const char* made;
    } cases[] = {{"a.txt", true, "renamed.txt", "renamed.txt"}, {"b.txt", false, ".bak", "b.txt.bak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        form.ListView1->setFocus();
        const int row = form.ListView1->Model()->FindCaption(QString::fromStdString(Left(c.row).string()));
        ASSERT_GE(row, 0);
        form.ListView1->setCurrentIndex(form.ListView1->Model()->index(row, 0));
        QTest::keyClick(form.ListView1, Qt::Key_F11);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        if (c.whole) editor->selectAll();
        else QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        for (const auto& a : answers.Asked()) ADD_FAILURE() << a.text.toStdString();
        EXPECT_TRUE(fs::exists(Left(c.made)));
        EXPECT_FALSE(fs::exists(fs::current_path() / c.made));
    }
    EXPECT_FALSE(fs::exists(Left("a.txt")));
    EXPECT_FALSE(fs::exists(Left("b.txt")));
}

}  // namespace

}  // namespace
}  // namespace marks_and_commands_test

// The delete command and the cursor: after a delete the cursor stays among the folder's rows (the
// row that followed, the one above when the last row went), never on ".." while rows remain, so
// "F8 Enter" typed again and again deletes files of the folder one by one and never the folder
// itself; F8 on ".." says there is nothing to delete, and the Enter typed next closes that message
// instead of leaving the folder. Rows that were not deleted keep their marks. The question says
// what a folder holds and that nothing goes to the Trash. A command refused while another runs
// shows no window of its own.
#include "kit/Questions.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"
#include "KeysUnderX.h"
#include "TypedBalloons.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace delete_cursor_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::FaultyIO;
namespace fs = std::filesystem;

namespace {

// P: waits until the window has handled what was typed (one window ping).
const std::string kPing = std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n";

std::string Numbered(const char* stem, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d", stem, i);
    return name;
}

class DeleteCursor : public WindowHome {
protected:
    // top/mid/dir holding f01 ... f<files>; the left panel shows dir and has the keys.
    void ShowDir(TForm1& form, int files) {
        dir = data / "top" / "mid" / "dir";
        fs::create_directories(dir);
        for (int i = 1; i <= files; ++i) vexlo::test::WriteFile(dir / Numbered("f", i), "x");
        ShowWindow(form);
        form.Panel(1).path = Q(dir) + QLatin1Char('/');
        form.RefreshPanel(form.ListView1);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
    }
    static QString Cursor(TForm1& form) {
        const QModelIndex at = form.ListView1->currentIndex();
        return at.isValid() ? form.ListView1->Model()->Row(at.row()).Name() : QString();
    }
    static std::set<std::string> Marked(TForm1& form) {
        std::set<std::string> names;
        for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r)
            if (CountsAsMarked(form.ListView1, r)) names.insert(form.ListView1->Model()->Row(r).nameBytes.toStdString());
        return names;
    }
    static void Mark(TForm1& form, const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            form.FocusItemByCaption(QString::fromStdString(n), form.ListView1);
            QTest::keyClick(form.ListView1, Qt::Key_Insert);
        }
    }
    fs::path dir;
};

}  // namespace

// "F8 Enter" typed at the panel pair after pair, as a person does without looking (the question
// takes the Enter typed at the panel): the files go one by one, in order, the cursor always on the
// next one; once only ".." is left, F8 says there is nothing to delete and Enter closes that. The
// folder, its parents and the panel's place stay.
TEST_F(DeleteCursor, RepeatedF8EnterNeverLeavesTheFolder) {
    constexpr int kFiles = 5;
    TForm1 form;
    ShowDir(form, kFiles);
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);  // Home Down
    Balloons boxes({}, [&form](TCoolHintWindowMemo*) { QTest::keyClick(form.ListView1, Qt::Key_Return); });
    const QString here = form.Panel(1).path;
    for (int pair = 1; pair <= kFiles + 2; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == qsizetype(pair) && !BalloonWindow(); }, 15000));
        ASSERT_EQ(form.Panel(1).path, here);
        if (pair <= kFiles) {
            EXPECT_TRUE(boxes.texts.back().startsWith(QStringLiteral("Удалить %1?").arg(QString::fromStdString(Numbered("f", pair)))))
                << boxes.texts.back().toStdString();
            EXPECT_FALSE(fs::exists(dir / Numbered("f", pair)));
            EXPECT_EQ(Cursor(form), pair < kFiles ? QString::fromStdString(Numbered("f", pair + 1)) : QStringLiteral(".."));
        } else {
            EXPECT_EQ(boxes.texts.back(), QStringLiteral("Удалять нечего: поставьте курсор на файл или каталог или выделите их."));
            EXPECT_EQ(Cursor(form), QStringLiteral(".."));
        }
    }
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_directory(data / "top" / "mid"));
}

// Where the cursor goes after F8 (real keys, the question answered by a script): the row that
// followed the cursor's, the nearest one before it when none after is left; on its own row when
// that one stayed. Rows that stayed keep their marks.
TEST_F(DeleteCursor, CursorStaysAmongTheRowsAndMarksStay) {
    struct Case {
        const char* name;
        std::vector<std::string> marks;
        const char* cursor;
        int answer;  // 1 "Да", 2 "Нет"
        const char* cursorAfter;
        std::set<std::string> markedAfter;
    };
    const Case cases[] = {
        {"first row", {}, "f01", 1, "f02", {}},
        {"middle row", {}, "f03", 1, "f04", {}},
        {"last row", {}, "f05", 1, "f04", {}},
        {"marked rows from the cursor", {"f02", "f03"}, "f02", 1, "f04", {}},
        {"marked rows to the end", {"f04", "f05"}, "f04", 1, "f03", {}},
        {"cursor on a row not marked", {"f01", "f03"}, "f05", 1, "f05", {}},
        {"answered No", {"f02", "f03"}, "f02", 2, "f02", {"f02", "f03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "top");
        TForm1 form;
        ShowDir(form, 5);
        Mark(form, c.marks);
        form.FocusItemByCaption(QString::fromUtf8(c.cursor), form.ListView1);
        ScriptedAnswerer answers;
        answers.Push(c.answer);
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(Cursor(form), QString::fromUtf8(c.cursorAfter));
        EXPECT_EQ(Marked(form), c.markedAfter);
        EXPECT_EQ(form.Panel(1).markedCount, int64_t(c.markedAfter.size()));
    }
}

// The delete keys, each with its question: F8, Delete, and Shift+Delete (the delete is for good
// already; Shift+Delete used to do nothing, and the Enter after it opened the file).
TEST_F(DeleteCursor, EveryDeleteKeyAsksAndDeletes) {
    const std::pair<const char*, QKeyCombination> keys[] = {
        {"F8", Qt::Key_F8}, {"Delete", Qt::Key_Delete}, {"Shift+Delete", Qt::ShiftModifier | Qt::Key_Delete}};
    TForm1 form;
    ShowDir(form, 3);
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    int row = 1;
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        ScriptedAnswerer answers;
        answers.Push(1);
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.ListView1, key.key(), key.keyboardModifiers());
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Удалить ") + QString::fromStdString(Numbered("f", row)) + u'?'))
            << answers.Asked()[0].text.toStdString();
        EXPECT_FALSE(fs::exists(dir / Numbered("f", row)));
        ++row;
    }
}

// Keys typed while a delete runs (here: as its file goes) wait until it has ended: the next F8
// asks about the row the cursor went to, never meets the finished delete's places ("Сейчас
// нельзя"); its Enter, typed before that question showed, does not answer it (the question
// waits; Esc typed at it then declines); nothing acts on the panel in between.
TEST_F(DeleteCursor, KeysTypedWhileTheDeleteRunsWaitForItsEnd) {
    struct TypingIO : FileSystemIO {
        std::function<void()> onRemove;
        int RemoveAt(int dirFd, const char* name, int flags, const std::string& path) override {
            if (auto f = std::exchange(onRemove, nullptr)) f();
            return FileSystemIO::RemoveAt(dirFd, name, flags, path);
        }
    } io;
    TForm1 form;
    ShowDir(form, 3);
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    io.onRemove = [&form] {
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        QTest::keyClick(form.ListView1, Qt::Key_Return);
    };
    ScopedIO scopedIO(&io);
    // The Enter of the first pair answers the first question; the second question has the Enter
    // typed while the delete ran, which it refuses, and then an Esc typed at it.
    Balloons boxes({[&form](TCoolHintWindowMemo*) { QTest::keyClick(form.ListView1, Qt::Key_Return); },
                    [](TCoolHintWindowMemo* box) {
                        QTimer::singleShot(100, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
                    }});
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2 && !BalloonWindow(); }, 15000));
    QTest::qWait(50);
    ASSERT_EQ(boxes.texts.size(), 2) << boxes.texts.join(u'|').toStdString();
    EXPECT_TRUE(boxes.texts[1].startsWith(QStringLiteral("Удалить ") + QString::fromStdString(Numbered("f", 2)) + u'?')) << boxes.texts[1].toStdString();
    EXPECT_FALSE(fs::exists(dir / Numbered("f", 1)));
    EXPECT_TRUE(fs::exists(dir / Numbered("f", 2)));
    EXPECT_TRUE(fs::exists(dir / Numbered("f", 3)));
    EXPECT_EQ(Cursor(form), QString::fromStdString(Numbered("f", 2)));
}

// Enter on ".." typed in one run with the delete that emptied the folder (Enter held down, or one
// Enter too many at speed) leaves the panel in the folder and says why; a later Enter goes up.
TEST_F(DeleteCursor, EnterInTheRunOfADeleteDoesNotLeaveTheFolder) {
    TForm1 form;
    ShowDir(form, 1);
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    const QString here = form.Panel(1).path;
    {
        ScriptedAnswerer answers;
        answers.Push(1);
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        ASSERT_EQ(Cursor(form), QStringLiteral(".."));
        QTest::keyClick(form.ListView1, Qt::Key_Return);
        QTest::keyClick(form.ListView1, Qt::Key_Return);
        ASSERT_EQ(answers.Asked().size(), 2u);  // the question, then the note (once)
        EXPECT_EQ(answers.Asked()[1].text.toStdString(),
                  "Enter сразу после удаления не выводит из каталога. Чтобы перейти в родительский каталог, нажмите "
                  "Enter ещё раз.");
        EXPECT_EQ(form.Panel(1).path, here);
    }
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).path, Q(data / "top" / "mid") + QLatin1Char('/'));
}

// An Enter typed in one run with a delete or a move ("F8 Enter Enter", "F6 Enter" held down) finds
// the cursor on a row the command put it on: it runs no program and enters no folder, and its
// first one says so; an Enter after the keyboard's input interval opens the row as usual.
TEST_F(DeleteCursor, EnterInTheRunOfADeleteOrMoveOpensNothing) {
    const QString note = QStringLiteral("Enter сразу после удаления или перемещения не открывает файлы, не запускает "
                                        "программы и не меняет каталог. Чтобы открыть, нажмите Enter ещё раз.");
    struct Case {
        const char* name;
        Qt::Key command;
        int answers;         // scripted "Да" for the command's question
        const char* target;  // the row the cursor goes to once f01 is gone: a program or a folder
    };
    const Case cases[] = {
        {"F8, a program", Qt::Key_F8, 1, "g-run"},
        {"F8, a folder", Qt::Key_F8, 1, "sub"},
        {"Delete, a program", Qt::Key_Delete, 1, "g-run"},
        {"F6, a program", Qt::Key_F6, 0, "g-run"},
        {"F6, a folder", Qt::Key_F6, 0, "sub"},
    };
    const fs::path ran = data / "ran.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "top");
        fs::remove_all(data / "right");
        fs::create_directories(data / "right");
        fs::remove(ran);
        TForm1 form;
        ShowDir(form, 1);
        const bool program = std::string(c.target) == "g-run";
        if (program) {
            vexlo::test::WriteFile(dir / c.target, "#!/bin/sh\necho ran >> '" + ran.string() + "'\n");
            fs::permissions(dir / c.target, fs::perms::owner_all);
        } else {
            fs::create_directories(dir / c.target);
        }
        form.RefreshPanel(form.ListView1);
        form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
        const QString here = form.Panel(1).path;
        ScriptedAnswerer answers;
        for (int i = 0; i < c.answers; ++i) answers.Push(1);
        ScopedAnswerer scope(&answers);
        QWindow* window = form.windowHandle();
        QTest::keyClick(window, c.command);
        ASSERT_FALSE(fs::exists(dir / "f01"));
        ASSERT_EQ(Cursor(form), QString::fromUtf8(c.target));
        QTest::keyClick(window, Qt::Key_Return);
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(form.Panel(1).path, here);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked().back().text, note);
        EXPECT_EQ(std::count_if(answers.Asked().begin(), answers.Asked().end(),
                                [&](const QuestionRequest& q) { return q.text == note; }),
                  1);
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        EXPECT_FALSE(fs::exists(ran));
        QTest::keyClick(window, Qt::Key_Return);
        if (program) {
            // Run once: by this Enter alone.
            EXPECT_TRUE(QTest::qWaitFor([&] { return vexlo::test::ReadFile(ran) == "ran\n"; }, 10000))
                << vexlo::test::ReadFile(ran);
            EXPECT_EQ(form.Panel(1).path, here);
        } else {
            EXPECT_EQ(form.Panel(1).path, Q(dir / c.target) + QLatin1Char('/'));
        }
    }
}

// F8, Enter and Esc typed at once on 2,000 marked files: Esc stops the delete before its first
// file, and every file keeps its mark; the cursor stays on its row.
TEST_F(DeleteCursor, StoppedDeleteKeepsTheMarks) {
    constexpr int kFiles = 2000;
    TForm1 form;
    ShowDir(form, 0);
    for (int i = 0; i < kFiles; ++i) vexlo::test::WriteFile(dir / ("n" + std::to_string(i)), "x");
    form.RefreshPanel(form.ListView1);
    form.FocusItemByCaption(QStringLiteral("n1"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    ASSERT_EQ(form.Panel(1).markedCount, kFiles);
    Balloons boxes({Type({Qt::Key_Return, Qt::Key_Escape})});
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1 && !BalloonWindow(); }, 15000));
    int kept = 0;
    for (int i = 0; i < kFiles; ++i) kept += fs::exists(dir / ("n" + std::to_string(i)));
    EXPECT_EQ(kept, kFiles);
    EXPECT_EQ(Marked(form).size(), size_t(kFiles));
    EXPECT_EQ(form.Panel(1).markedCount, kFiles);
    EXPECT_EQ(Cursor(form), QStringLiteral("n1"));
}

// The delete question stands alone: no progress window (empty, with nothing to show yet) behind
// it, whatever goes and whatever the answer; the window appears for the delete itself.
TEST_F(DeleteCursor, NoProgressWindowBehindTheQuestion) {
    struct Case {
        const char* name;
        std::vector<std::string> marks;
        const char* cursor;
        int answer;  // 1 "Да", 2 "Нет"
    };
    const Case cases[] = {
        {"one file, yes", {}, "f01", 1},
        {"one file, no", {}, "f02", 2},
        {"a folder, yes", {}, "sub", 1},
        {"marked rows, no", {"f02", "f03"}, "f02", 2},
        {"marked rows, yes", {"f02", "f03"}, "f02", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "top");
        TForm1 form;
        ShowDir(form, 3);
        fs::create_directories(dir / "sub" / "inner");
        form.RefreshPanel(form.ListView1);
        Mark(form, c.marks);
        form.FocusItemByCaption(QString::fromUtf8(c.cursor), form.ListView1);
        WindowsAtQuestions answers;
        answers.Push(c.answer);
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.ListView1, Qt::Key_F8);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.windows[0], 0) << answers.Asked()[0].text.toStdString();
        EXPECT_EQ(fs::exists(dir / c.cursor), c.answer != 1);
    }
}

// The question names what a folder holds and says that the delete is for good; for several items
// it gives their totals.
TEST_F(DeleteCursor, QuestionSaysWhatGoesAndThatItIsForGood) {
    TForm1 form;
    ShowDir(form, 3);
    fs::create_directories(dir / "sub");
    vexlo::test::WriteFile(dir / "sub" / "inner", std::string(1500, 'x'));
    form.RefreshPanel(form.ListView1);
    ScriptedAnswerer answers;
    answers.Push(2);
    answers.Push(2);
    ScopedAnswerer scope(&answers);
    form.FocusItemByCaption(QStringLiteral("sub"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    Mark(form, {"f01", "sub"});
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Удалить sub?\n"
                                                      "В каталоге файлов: 1, каталогов: 0, размер: 1500 байт.\n"
                                                      "Удаление безвозвратное: файлы не попадут в корзину."));
    EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Удалить выделенные объекты (2)?\n"
                                                      "Всего файлов: 2, каталогов: 1, размер: 1501 байт.\n"
                                                      "Удаление безвозвратное: файлы не попадут в корзину."));
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner"));
}

// F8 on the folder a copy is reading, typed while the copy runs: refused with the reason, and the
// copy's window is the only progress window on screen while the refusal shows (the refused
// command opens none of its own over it).
TEST_F(DeleteCursor, RefusedDeleteOpensNoWindowOverTheRunningCopy) {
    TForm1 form;
    ShowDir(form, 0);
    fs::create_directories(dir / "big");
    const std::string content = vexlo::test::RandomBytes(200000);
    for (const char* n : {"a", "b"}) vexlo::test::WriteFile(dir / "big" / n, content);
    form.RefreshPanel(form.ListView1);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("big"), form.ListView1);

    WindowsAtQuestions answers;
    ScopedAnswerer scope(&answers);
    bool typed = false;
    FaultyIO io;
    io.onWrite = [&] {
        if (typed) return;
        typed = true;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    ASSERT_TRUE(typed);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Сейчас нельзя"))) << answers.Asked()[0].text.toStdString();
    EXPECT_EQ(answers.windows[0], 1);
    EXPECT_EQ(vexlo::test::ReadFile(data / "right" / "big" / "b"), content);
    EXPECT_TRUE(fs::exists(dir / "big" / "a"));
}

// The real program under an X server, keys typed by xdotool with the cursor on the folder's first
// file: F8 and, once its question shows, Enter, three times a second apart; ten pairs as fast as
// xdotool types them; F8 and, once its question shows, Enter held down (repeating) for two seconds;
// F8 held down while Enter is pressed ten times. Only files of the folder go, first to last; the
// folder, its parents and what lies beside them stay, and the panel stays in the folder. (An Enter
// typed before its question showed answers nothing: KeysBeforeTheBoxProcess.)
TEST(DeleteCursorProcess, RepeatedF8EnterUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* name;
        std::string keys;
        int fewest, most;  // files deleted
    };
    std::string tenPairs = "xdotool key --delay 0";
    for (int i = 0; i < 10; ++i) tenPairs += " F8 Return";
    const Case cases[] = {
        {"three pairs a second apart",
         kPing + "for i in 1 2 3; do xdotool key F8; P; xdotool key Return; sleep 1; done; settle\n", 3, 3},
        // All typed before the first question shows: on a slow machine (a sanitized build) every
        // Enter belongs to the run of keys and none answers it, which deletes nothing.
        {"ten fast pairs", tenPairs + "; settle\n", 0, 10},
        // The held Enter answers the question; its repeats open nothing and never go up.
        {"F8, then Enter held",
         kPing + "xdotool key F8; P; xdotool keydown Return; sleep 2; xdotool keyup Return; settle\n", 1, 1},
        {"F8 held, Enter ten times",
         "xdotool keydown F8; for i in 1 2 3 4 5 6 7 8 9 10; do xdotool key Return; sleep 0.2; done; xdotool keyup F8; "
         "settle\n",
         0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::TempDir data;
        const fs::path top = data / "top", dir = top / "mid" / "dir", right = data / "right", bin = data / "bin";
        for (const fs::path& p : {dir, top / "mid" / "beside", right, bin}) fs::create_directories(p);
        for (int i = 1; i <= 20; ++i) vexlo::test::WriteFile(dir / Numbered("f", i), "x");
        vexlo::test::WriteFile(top / "mid" / "beside" / "keep", "k");
        vexlo::test::WriteFile(top / "keep", "k");
        // Enter on a file opens it: the desktop's opener only notes that here.
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
            x, dir, right, "xdotool key --delay 50 Home Down\n" + c.keys,
            {"PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_TRUE(fs::is_directory(dir)) << run.questions;
        EXPECT_TRUE(fs::is_directory(top / "mid"));
        int deleted = 0;
        while (deleted < 20 && !fs::exists(dir / Numbered("f", deleted + 1))) ++deleted;
        for (int i = deleted + 1; i <= 20; ++i) EXPECT_TRUE(fs::exists(dir / Numbered("f", i))) << i << run.questions;
        EXPECT_GE(deleted, c.fewest) << run.questions;
        EXPECT_LE(deleted, c.most) << run.questions;
        EXPECT_TRUE(fs::exists(top / "mid" / "beside" / "keep"));
        EXPECT_TRUE(fs::exists(top / "keep"));
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + dir.string() + "/");
    }
}

// The real program under an X server, "F8 Enter" (and "Delete Enter") held down as xdotool types
// it: 30 pairs, 20 ms a key, from a file row and with three rows marked. The keys typed after an F8
// go to its question or message however late it shows, and those typed before the question showed
// answer nothing there (they wait with it: a question is answered only by a key typed once it was
// on the screen); a delete that has ended holds nothing for the next key, and Enter never leaves
// the folder: nothing outside the folder goes, the panel stays in it. (tools/delete_burst_sweep.sh
// runs the long sweep.)
TEST(DeleteCursorProcess, HeldF8EnterStaysInTheFolder) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* name;
        const char* select;  // keys before the pairs
        const char* key;
        int questions;  // delete questions at most (one a file or the marked rows; then nothing is left)
    };
    const Case cases[] = {
        {"F8 from the first file", "Home Down", "F8", 5},
        {"Delete with three rows marked", "Home Down Down Insert Insert Insert Up", "Delete", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::TempDir data;
        const fs::path outer = data / "outer", work = outer / "work", other = data / "other", bin = data / "bin";
        for (const fs::path& p : {work, outer / "keepdir", other, bin}) fs::create_directories(p);
        for (int i = 1; i <= 5; ++i) vexlo::test::WriteFile(work / ("f" + std::to_string(i)), "x");
        const std::vector<fs::path> outside = {outer / "keepA", outer / "keepB", outer / "keepdir" / "x", other / "o1",
                                               other / "o2"};
        for (const fs::path& p : outside) vexlo::test::WriteFile(p, "k");
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        std::string keys = std::string("xdotool key --delay 50 ") + c.select + "\nxdotool key --delay 20";
        for (int i = 0; i < 30; ++i) keys += std::string(" ") + c.key + " Return";
        // Until all 30 F8 have had their answer (their questions and messages are logged), for as
        // long as answers still come: a machine many times over-busy takes a minute or more.
        keys += "\nn=0; last=-1; while [ $n -lt 40 ]; do c=$(grep -cE '^(yesno|error)' \"$QLOG\"); "
                "[ \"$c\" -ge 30 ] && break; [ \"$c\" != \"$last\" ] && { last=$c; n=0; }; sleep 0.25; n=$((n+1)); "
                "done; settle\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
            x, work, other, keys,
            {"PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
        EXPECT_TRUE(run.Ended()) << run.out;
        int gone = 0;
        for (const fs::path& p : outside) gone += !fs::exists(p);
        EXPECT_EQ(gone, 0) << run.questions;
        EXPECT_TRUE(fs::is_directory(work)) << run.questions;
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + work.string() + "/");
        int asked = 0, nothing = 0, yes = 0;
        std::istringstream lines(run.questions);
        for (std::string line; std::getline(lines, line);) {
            asked += line.starts_with("yesno\t");
            yes += line.starts_with("yesno\t") && line.ends_with("\t1");
            nothing += line.starts_with("error\t") && line.find("Удалять нечего") != std::string::npos;
        }
        EXPECT_GE(asked + nothing, 1) << run.questions;
        EXPECT_LE(asked, c.questions) << run.questions;
        // Each delete had a question of its own that a key typed after it showed answered: a "Да"
        // in the log for each (one for the three marked rows).
        int left = 0;
        for (int i = 1; i <= 5; ++i) left += fs::exists(work / ("f" + std::to_string(i)));
        EXPECT_LE(5 - left, std::string(c.key) == "Delete" ? 3 * yes : yes) << run.questions;
    }
}

}  // namespace
}  // namespace delete_cursor_test

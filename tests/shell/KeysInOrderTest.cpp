// Keys typed while the program is busy act where they were typed and in the order typed: during a
// copy in the panel that has the keys (Esc still stops the copy), right after a question's answer
// on what comes next (the next question, or the panel once the answer has been acted on), and
// while a question opens on that question. A close refused during a copy says why without
// stopping the copy.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/ProgressForms.h"
#include "operations/VexloProgress.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "tests/operations/OperationsTestUtil.h"
#include "TypedBalloons.h"
#include "WindowHome.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

namespace keys_in_order_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::FaultyIO;
namespace fs = std::filesystem;

namespace {

// The questions log holds a line that begins with `start` and was answered `button`.
bool Asked(const std::string& questions, const std::string& start, int button) {
    for (size_t at = questions.find(start); at != std::string::npos; at = questions.find(start, at + 1)) {
        const std::string line = questions.substr(at, questions.find('\n', at) - at);
        if (line.ends_with("\t" + std::to_string(button))) return true;
    }
    return false;
}

bool NoOperationRuns() {
    for (const auto& w : ProgressForms)
        if (w) return false;
    return true;
}

class KeysInOrder : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        fs::create_directories(data / "left" / "big");
        for (const char* n : {"f1", "f2", "f3"}) vexlo::test::WriteFile(data / "left" / "big" / n, content);
        for (const char* n : {"a.txt", "b.txt", "c.log"}) vexlo::test::WriteFile(data / "left" / n, n);
    }
    // The left panel has the keys, on `row`.
    static void KeysOn(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
    }
    // A key typed now, wherever the keyboard is.
    static void TypeHere(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key, mods);
    }
    bool CopiedWhole(const char* name) const {
        return vexlo::test::ReadFile(data / "right" / "big" / name) == content;
    }
    const std::string content = vexlo::test::RandomBytes(200000);
};

}  // namespace

// F5 on "big", then, while it copies, Down and F8 as typed: the keys stay in the panel, Down moves
// the cursor and F8 asks about the row Down reached (the running copy's folder is not touched).
TEST_F(KeysInOrder, KeysTypedDuringACopyActInThePanelInOrder) {
    ScriptedAnswerer answers;
    answers.Push(2);  // the delete question: "&Нет"
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("big"));
    QWidget* keysDuringCopy = nullptr;
    FaultyIO io;
    io.onWrite = [&] {
        if (keysDuringCopy) return;
        keysDuringCopy = QApplication::focusWidget();
        TypeHere(Qt::Key_Down);
        TypeHere(Qt::Key_F8);
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    EXPECT_EQ(keysDuringCopy, form.ListView1);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Удалить a.txt?"))) << answers.Asked()[0].text.toStdString();
    for (const char* n : {"f1", "f2", "f3"}) EXPECT_TRUE(CopiedWhole(n)) << n;
    EXPECT_TRUE(fs::exists(data / "left" / "a.txt"));
}

// Esc typed in the panel while the copy runs stops the copy.
TEST_F(KeysInOrder, EscInThePanelStopsTheRunningCopy) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("big"));
    bool typed = false;
    FaultyIO io;
    io.onWrite = [&] {
        if (typed) return;
        typed = true;
        TypeHere(Qt::Key_Escape);
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    ASSERT_TRUE(typed);
    EXPECT_FALSE(CopiedWhole("f3"));
    EXPECT_TRUE(NoOperationRuns());
}

// Grey +, Enter (the mask) and F8 typed at once: F8 reaches the box after its answer and acts
// once the mask has marked the rows, asking about all three.
TEST_F(KeysInOrder, KeyTypedRightAfterAnAnswerActsAfterIt) {
    for (const char* n : {"f1", "f2", "f3"}) fs::remove(data / "left" / "big" / n);
    fs::remove(data / "left" / "big");
    Balloons boxes({Type({Qt::Key_Return, Qt::Key_F8}), Type({Qt::Key_Escape})});
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("a.txt"));
    QTest::keyClick(form.ListView1, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2 && !BalloonWindow(); }, 15000));
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_EQ(boxes.texts[1].section(u'\n', 0, 0), QStringLiteral("Удалить выделенные объекты (3)?"));
    for (const char* n : {"a.txt", "b.txt", "c.log"}) EXPECT_TRUE(fs::exists(data / "left" / n)) << n;
}

// F8 on 300 marked files, then Enter and Esc typed at once: Enter answers, and Esc reaches the
// delete that follows and stops it before its first file.
TEST_F(KeysInOrder, EscRightAfterTheAnswerStopsTheDelete) {
    for (int i = 0; i < 300; ++i) vexlo::test::WriteFile(data / "left" / ("n" + std::to_string(i)), "x");
    Balloons boxes({Type({Qt::Key_Return, Qt::Key_Escape})});
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("a.txt"));
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    EXPECT_TRUE(QTest::qWaitFor([] { return NoOperationRuns(); }, 15000));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0].section(u'\n', 0, 0), QStringLiteral("Удалить выделенные объекты (304)?"));
    int left = 0;
    for (int i = 0; i < 300; ++i) left += fs::exists(data / "left" / ("n" + std::to_string(i)));
    EXPECT_EQ(left, 300);
    EXPECT_TRUE(fs::exists(data / "left" / "big" / "f1"));
}

// Enter typed while the delete question opens, before it has the keyboard, lands on the panel:
// it answers the question instead of opening the row.
TEST_F(KeysInOrder, KeyTypedAsTheQuestionOpensAnswersIt) {
    fs::create_directories(data / "left" / "sub" / "inner");
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("sub"));
    Balloons boxes({[&form](TCoolHintWindowMemo*) { QTest::keyClick(form.ListView1, Qt::Key_Return); }});
    QTest::keyClick(form.ListView1, Qt::Key_F8);
    EXPECT_TRUE(QTest::qWaitFor([] { return NoOperationRuns() && !BalloonWindow(); }, 15000));
    EXPECT_FALSE(fs::exists(data / "left" / "sub"));
    EXPECT_EQ(form.Panel(1).path, Q(data / "left") + QLatin1Char('/'));  // the panel did not enter it
}

// Closing the program during a copy is refused with a note that does not wait: the copy goes on
// while it shows, and it goes when the copy ends.
TEST_F(KeysInOrder, RefusedCloseDoesNotHoldTheCopy) {
    Balloons boxes({Type({Qt::Key_Return})});  // a note that waited would be answered at once
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("big"));
    bool closed = false, noteUp = false;
    QString note;
    FaultyIO io;
    io.onWrite = [&] {
        if (closed) return;
        closed = true;
        form.close();
        noteUp = BalloonWindow() && BalloonWindow()->isVisible();
        if (noteUp) note = BalloonWindow()->Text;
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    ASSERT_TRUE(closed);
    EXPECT_TRUE(noteUp);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(note.contains(QStringLiteral("не закроется"))) << note.toStdString();
    for (const char* n : {"f1", "f2", "f3"}) EXPECT_TRUE(CopiedWhole(n)) << n;
    EXPECT_TRUE(QTest::qWaitFor([] { return !BalloonWindow(); }, 5000));
}

// The real program under an X server of its own, keys typed by xdotool as fast as it can: F5 on a
// folder and F8 on it right after loses no file; the mask's Enter and F8, typed at once once its
// box shows, ask about the marked rows; Enter and Esc typed at once at the delete question start
// the delete and stop it; Enter typed as a message opens over a modal dialog closes it. (Keys typed
// before a question showed answer nothing: KeysBeforeTheBoxProcess.)
TEST(KeysInOrderProcess, FastKeysUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* name;
        std::function<void(const fs::path& left)> fixture;
        const char* keys;  // the script's part after the window has the keys
        std::function<void(const fs::path& left, const fs::path& right, const std::string& questions)> check;
    };
    // Many small files: the copy takes a while on any machine.
    constexpr int kFiles = 10000;
    const std::string block = vexlo::test::RandomBytes(2000);
    const Case cases[] = {
        {"F5 then F8 on the copied folder",
         [&](const fs::path& left) {
             fs::create_directories(left / "big");
             for (int i = 0; i < kFiles; ++i) vexlo::test::WriteFile(left / "big" / ("f" + std::to_string(i)), block);
         },
         "xdotool key --delay 50 Home Down; xdotool key F5; sleep 0.2; xdotool key F8 Return\n"
         "n=0; while [ $n -lt 900 ] && [ $(ls \"$RIGHT/big\" 2>/dev/null | wc -l) -lt 10000 ]; do sleep 0.1; "
         "n=$((n+1)); done; settle\n",
         [&](const fs::path& left, const fs::path& right, const std::string& questions) {
             // Refused while the copy ran, or (the copy already done) asked about after it, the
             // Enter typed with F8 before that question showed answering nothing: no file lost, and
             // the folder goes only when its question was answered "Да".
             int whole = 0;
             for (int i = 0; i < kFiles; ++i) whole += vexlo::test::ReadFile(right / "big" / ("f" + std::to_string(i))) == block;
             EXPECT_EQ(whole, kFiles);
             EXPECT_EQ(fs::exists(left / "big" / "f0"), !Asked(questions, "yesno\tУдалить big?", 1)) << questions;
         }},
        {"grey plus, Enter, F8",
         [](const fs::path& left) {
             for (const char* n : {"a.txt", "b.txt", "c.log"}) vexlo::test::WriteFile(left / n, n);
         },
         "xdotool key --delay 50 Home Down; xdotool key KP_Add\n"
         "n=0; while [ $n -lt 300 ] && [ $(wc -l < \"$SHOWN\") -lt 1 ]; do sleep 0.1; n=$((n+1)); done\n"
         "xdotool key --delay 0 Return F8\n"
         "n=0; while [ $n -lt 300 ] && [ $(wc -l < \"$SHOWN\") -lt 2 ]; do sleep 0.1; n=$((n+1)); done\n"
         "xdotool key Escape; settle\n",
         [](const fs::path& left, const fs::path&, const std::string& questions) {
             EXPECT_TRUE(Asked(questions, "yesno\tУдалить выделенные объекты (3)? ", 2)) << questions;
             for (const char* n : {"a.txt", "b.txt", "c.log"}) EXPECT_TRUE(fs::exists(left / n)) << n;
         }},
        {"F8, Enter, Esc on 3000 files",
         [](const fs::path& left) {
             for (int i = 0; i < 3000; ++i) vexlo::test::WriteFile(left / ("n" + std::to_string(i)), "x");
         },
         "xdotool key --delay 50 Home Down KP_Multiply; sleep 0.5; xdotool key F8\n"
         "n=0; while [ $n -lt 600 ] && [ $(wc -l < \"$SHOWN\") -lt 1 ]; do sleep 0.1; n=$((n+1)); done\n"
         "xdotool key --delay 0 Return Escape; settle\n",
         [](const fs::path& left, const fs::path&, const std::string& questions) {
             // Answered Yes (Enter reached the question), and Esc stopped the delete.
             EXPECT_TRUE(Asked(questions, "yesno\tУдалить выделенные объекты (3000)? ", 1)) << questions;
             int kept = 0;
             for (int i = 0; i < 3000; ++i) kept += fs::exists(left / ("n" + std::to_string(i)));
             EXPECT_GT(kept, 0);
         }},
        {"a wrong date in the attributes dialog, Enter, Enter",
         [](const fs::path& left) { vexlo::test::WriteFile(left / "a.txt", "a"); },
         "xdotool key --delay 50 Home Down ctrl+a\n"
         "timeout 60 xdotool search --sync --onlyvisible --name '^Установка атрибутов:$' >/dev/null\n"
         "xdotool key --delay 50 Tab Tab Tab ctrl+a; xdotool type zz; xdotool key --delay 0 Return Return\n"
         "n=0; while [ $n -lt 300 ] && ! grep -q Неверно \"$QLOG\"; do sleep 0.1; n=$((n+1)); done\n",
         [](const fs::path&, const fs::path&, const std::string& questions) {
             // The second Enter, typed as the message opened over the modal dialog, answered it.
             EXPECT_NE(questions.find("error\tНеверно введены время или дата."), std::string::npos) << questions;
             EXPECT_NE(questions.find("(чч.мм.сс)\t1"), std::string::npos) << questions;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::TempDir data;
        const fs::path left = data / "L", right = data / "R";
        fs::create_directories(left);
        fs::create_directories(right);
        c.fixture(left);
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, left, right, c.keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        c.check(left, right, run.questions);
    }
}

// A question asked over a modal dialog (the archive options, a dialog's own command) while the
// person types on at the dialog, as the window system hands the keys over: Enter typed as the box
// opens answers it, and the keys after it reach the dialog's field after the answer, in the order
// typed (the dialog is active for the system, or not yet).
TEST_F(KeysInOrder, KeysTypedAroundAQuestionOverADialogKeepTheirTurn) {
    for (const bool dialogActive : {false, true}) {
        SCOPED_TRACE(dialogActive ? "dialog active" : "dialog not active yet");
        // A run of keys of its own: a question that follows one answered in the same run takes no
        // key of it.
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        TForm1 form;
        ShowWindow(form);
        QDialog dialog(&form);
        auto* edit = new QLineEdit(&dialog);
        Balloons boxes({[&](TCoolHintWindowMemo*) {
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_X, Qt::Key_Y, Qt::Key_Z}) QTest::keyClick(dialog.windowHandle(), k);
        }});
        bool answered = false;
        QTimer::singleShot(0, &dialog, [&] {
            if (dialogActive) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            }
            edit->setFocus();
            const QPoint at = dialog.mapToGlobal(QPoint(0, 0));
            answered = AskYesNo(at.x(), at.y(), QStringLiteral("Продолжить?"));
            // The keys after the answer are the test's subject: what came is compared below.
            (void)QTest::qWaitFor([&] { return edit->text().size() >= 3; }, 30000);
            dialog.accept();
        });
        dialog.exec();
        EXPECT_TRUE(answered);
        EXPECT_EQ(edit->text(), QStringLiteral("xyz"));
    }
}

}  // namespace
}  // namespace keys_in_order_test

// Keys that run on past the command they were typed for: an Enter typed with F5 does not answer the
// question whether to replace a file (the box says to press Enter again, and an Enter after a pause
// answers it); a finished copy holds the keys until it has let go of its places, so the next F5
// runs instead of being refused; a message opened by a key keeps only Enter and Esc typed before
// it showed, other keys go on to the window; Shift+F6 says what it is; "already saved" takes no
// keys. Keys are typed through the window system's road (QTest on the window), as a person's are.
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/ProgressForms.h"
#include "operations/VexloArc.h"
#include "operations/VexloProgress.h"
#include "shell/Tutorial.h"
#include "shell/VexloMenus.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "tests/operations/OperationsTestUtil.h"
#include "TypedBalloons.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace held_keys_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

const QString kEnterNote =
    QStringLiteral("Enter, нажатый вместе с командой, на этот вопрос не отвечает. Чтобы ответить, нажмите Enter ещё раз.");

bool NoOperationRuns() {
    for (const auto& w : ProgressForms)
        if (w) return false;
    return true;
}

// A key as the window system hands it to a window (its time stamped, noted once per key).
void KeyAt(QWidget* window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(window->window()->windowHandle(), key, mods);
}

class HeldKeys : public WindowHome {
protected:
    // left/f01 "new", right/f01 "old": F5 on f01 asks whether to replace.
    void ShowPair(TForm1& form) {
        vexlo::test::WriteFile(data / "left" / "f01", "new");
        vexlo::test::WriteFile(data / "right" / "f01", "old");
        vexlo::test::WriteFile(data / "left" / "f02", "two");
        ShowWindow(form);
        form.RefreshPanel(form.ListView1);
        form.RefreshPanel(form.ListView2);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    }
    std::string Right(const char* name) const { return vexlo::test::ReadFile(data / "right" / name); }
};

}  // namespace

// F5 over an existing file, then Enter: typed with F5 (within the keyboard's input interval, or a
// repeat of a held Enter) it does not replace the file and the box says to press Enter again; an
// Enter after a pause, or after a key the box acted on (an arrow), answers as the button says.
TEST_F(HeldKeys, EnterTypedWithF5DoesNotReplace) {
    // A sanitized build on a busy machine may take longer than the usual interval to show the box
    // after F5: here the run of keys lasts 2 s, so that a key typed as the box shows is still one
    // typed with F5 however slow the machine.
    struct LongerRunOfKeys {
        const int saved = QApplication::keyboardInputInterval();
        LongerRunOfKeys() { QApplication::setKeyboardInputInterval(2000); }
        ~LongerRunOfKeys() { QApplication::setKeyboardInputInterval(saved); }
    } longer;
    const int pause = QApplication::keyboardInputInterval() + 150;
    struct Case {
        const char* name;
        std::vector<Qt::Key> keys;  // typed at the box at once
        bool repeat;                // the Enter is a repeat (a key held down)
        int waitBefore;             // ms before the keys
        const char* after;          // right/f01 afterwards
        bool note;
    };
    const Case cases[] = {
        {"Enter at once", {Qt::Key_Return}, false, 0, "old", true},
        {"F5 and Enter again at once", {Qt::Key_F5, Qt::Key_Return, Qt::Key_Return}, false, 0, "old", true},
        {"a held Enter repeating", {Qt::Key_Return}, true, pause, "old", true},
        {"Enter after a pause", {Qt::Key_Return}, false, pause, "new", false},
        {"Right, then Enter at once: all", {Qt::Key_Right, Qt::Key_Return}, false, 0, "new", false},
        {"Left three times (No), then Enter at once", {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Return}, false, 0,
         "old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        ShowPair(form);
        QString shownAfterKeys;
        bool stillWaiting = false;
        Balloons boxes({[&](TCoolHintWindowMemo* box) {
            if (c.waitBefore) QTest::qWait(c.waitBefore);
            for (Qt::Key k : c.keys) {
                if (c.repeat && k == Qt::Key_Return) {
                    QTest::simulateEvent(box->windowHandle(), true, k, Qt::NoModifier, QStringLiteral("\r"), true);
                    QTest::simulateEvent(box->windowHandle(), false, k, Qt::NoModifier, QStringLiteral("\r"), true);
                    continue;
                }
                KeyAt(box, k);
            }
            shownAfterKeys = box->Text;
            stillWaiting = box->isVisible();
            if (stillWaiting) {
                QTest::qWait(pause);  // a person who has read the box presses Enter
                KeyAt(box, Qt::Key_Escape);
            }
        }});
        // Each case types a run of keys of its own (a question answered earlier in the same run
        // would refuse the keys of the run).
        QTest::qWait(pause);
        KeyAt(form.ListView1, Qt::Key_F5);
        ASSERT_TRUE(QTest::qWaitFor([] { return NoOperationRuns() && !BalloonWindow(); }, 15000));
        ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(u'|').toStdString();
        EXPECT_EQ(Right("f01"), c.after);
        EXPECT_EQ(shownAfterKeys.endsWith(LangText(kEnterNote)), c.note) << shownAfterKeys.toStdString();
        EXPECT_EQ(stillWaiting, c.note);
    }
}

// "F5 Enter" typed at once with the cursor on a program whose copy exists in the other panel: the
// Enter reaches the copy's question whenever it comes (while the copy examines its items, or once
// it has begun copying its first item and takes events), never the panel, where it would run the
// program. A key typed after a pause still acts in the panel while a copy runs (KeysInOrder).
TEST_F(HeldKeys, EnterTypedWithF5NeverReachesThePanel) {
    struct LongerRunOfKeys {
        const int saved = QApplication::keyboardInputInterval();
        LongerRunOfKeys() { QApplication::setKeyboardInputInterval(2000); }
        ~LongerRunOfKeys() { QApplication::setKeyboardInputInterval(saved); }
    } longer;
    const fs::path ran = data / "ran.txt";
    vexlo::test::WriteFile(data / "left" / "s.sh", "#!/bin/sh\necho ran >> '" + ran.string() + "'\n");
    fs::permissions(data / "left" / "s.sh", fs::perms::owner_all);
    vexlo::test::WriteFile(data / "right" / "s.sh", "old");
    // The Enter is typed at the window the first time the events are taken while the copy's window
    // says this.
    for (const char* status : {"Просмотр...", "Копирование..."}) {
        SCOPED_TRACE(status);
        TForm1 form;
        ShowWindow(form);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(QStringLiteral("s.sh"), form.ListView1);
        bool typed = false;
        std::function<void()> watch = [&] {
            if (typed || BalloonWindow()) return;
            for (const auto& w : ProgressForms)
                if (auto* f = qobject_cast<TForm2*>(w.data()); f && f->Label4->text() == QString::fromUtf8(status)) {
                    typed = true;
                    KeyAt(form.ListView1, Qt::Key_Return);
                    return;
                }
            QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
        QString shown;
        Balloons boxes({[&](TCoolHintWindowMemo* box) {
            (void)QTest::qWaitFor([&] { return box->Text.endsWith(LangText(kEnterNote)) || !box->isVisible(); }, 5000);
            shown = box->Text;
            if (box->isVisible()) KeyAt(box, Qt::Key_Escape);
        }});
        KeyAt(form.ListView1, Qt::Key_F5);
        ASSERT_TRUE(QTest::qWaitFor([] { return NoOperationRuns() && !BalloonWindow(); }, 15000));
        QTest::qWait(200);
        EXPECT_TRUE(typed);
        ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(u'|').toStdString();
        EXPECT_TRUE(shown.endsWith(LangText(kEnterNote))) << shown.toStdString();
        EXPECT_EQ(Right("s.sh"), "old");
        EXPECT_FALSE(fs::exists(ran));
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
    }
}

// The rule is the box's, for every question that replaces or destroys: the unpacking's and the
// FTP's "Да для всех" boxes, the SFX file's and a destructive question whose Enter was moved to
// its destroying button; questions that replace nothing ("Удалить f01?") take the Enter as before.
TEST_F(HeldKeys, EveryQuestionThatReplacesRefusesTheEnterOfTheRun) {
    struct Case {
        const char* name;
        std::function<int()> ask;
        std::vector<Qt::Key> keys;
        int answer;  // with Enter typed within the input interval of the key before it
    };
    const Case cases[] = {
        {"yes/all/no/none", [] { return AskYesAllNoAll(10, 10, QStringLiteral("Файл x уже существует. Заменить его?")); },
         {Qt::Key_F2, Qt::Key_Return}, 3},
        {"overwrite/append", [] { return AskOverwriteAppend(10, 10, QStringLiteral("Файл x уже существует.")); },
         {Qt::Key_F2, Qt::Key_Return}, 3},
        {"replace yes/no", [] { return AskReplaceFile(10, 10, QStringLiteral("Файл x уже существует. Заменить его?")) ? 1 : 2; },
         {Qt::Key_F2, Qt::Key_Return}, 2},
        {"destructive, Enter on its safe button",
         [] { return AskYesNoDefaultNo(10, 10, QStringLiteral("Стереть диск?")) ? 1 : 2; }, {Qt::Key_F2, Qt::Key_Return}, 2},
        {"a plain yes/no", [] { return AskYesNo(10, 10, QStringLiteral("Удалить f01?")) ? 1 : 2; },
         {Qt::Key_F2, Qt::Key_Return}, 1},
    };
    TForm1 form;
    ShowWindow(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Balloons boxes({[&](TCoolHintWindowMemo* box) {
            for (Qt::Key k : c.keys) KeyAt(box, k);
            if (box->isVisible()) KeyAt(box, Qt::Key_Escape);
        }});
        EXPECT_EQ(c.ask(), c.answer);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
    }
}

// Two questions that replace nothing ("Удалить f01?", then "Удалить f02?") asked one after the
// other within one run of keys: the first takes the run's Enter, the second no key of the run but
// Esc (it says so and waits), however each Enter reaches its box: typed at the box; typed at the
// window below before the box had the keyboard (handed on at once); held behind the box answered
// before and handed on once the next question showed, a later key of the run already noted by then.
TEST_F(HeldKeys, AQuestionAfterOneAnsweredInTheRunTakesNoKeyOfIt) {
    // Each question's Enter is typed in the run of the one before it however slow the machine.
    struct LongerRunOfKeys {
        const int saved = QApplication::keyboardInputInterval();
        LongerRunOfKeys() { QApplication::setKeyboardInputInterval(1000); }
        ~LongerRunOfKeys() { QApplication::setKeyboardInputInterval(saved); }
    } longer;
    enum class Door { Box, WindowBelow, HeldBehind };
    struct Case {
        const char* name;
        Door first, second;  // how the Enter of the first (second) question reaches it
    };
    const Case cases[] = {
        {"both at the box", Door::Box, Door::Box},
        {"the first at the window below", Door::WindowBelow, Door::Box},
        {"the second at the window below", Door::Box, Door::WindowBelow},
        {"both at the window below", Door::WindowBelow, Door::WindowBelow},
        {"the second held, a key after it noted", Door::Box, Door::HeldBehind},
    };
    TForm1 form;
    ShowWindow(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::qWait(QApplication::keyboardInputInterval() + 100);  // a run of keys of its own
        QString second;
        bool secondWaited = false;
        Balloons boxes({[&](TCoolHintWindowMemo* box) {
                            KeyAt(c.first == Door::WindowBelow ? static_cast<QWidget*>(form.ListView1) : box, Qt::Key_Return);
                            // Typed at once, while the answer is not read yet: held, and handed on
                            // to the next question when it shows.
                            if (c.second == Door::HeldBehind)
                                for (Qt::Key k : {Qt::Key_Return, Qt::Key_Down}) KeyAt(form.ListView1, k);
                        },
                        [&](TCoolHintWindowMemo* box) {
                            if (c.second == Door::Box) KeyAt(box, Qt::Key_Return);
                            if (c.second == Door::WindowBelow) KeyAt(form.ListView1, Qt::Key_Return);
                            (void)QTest::qWaitFor([&] { return !box->isVisible() || box->Text.endsWith(LangText(kEnterNote)); },
                                                  5000);
                            second = box->Text;
                            secondWaited = box->isVisible();
                            if (secondWaited) KeyAt(box, Qt::Key_Escape);
                        }});
        EXPECT_TRUE(AskYesNo(10, 10, QStringLiteral("Удалить f01?")));
        EXPECT_FALSE(AskYesNo(10, 10, QStringLiteral("Удалить f02?")));
        ASSERT_EQ(boxes.texts.size(), 2) << boxes.texts.join(u'|').toStdString();
        EXPECT_TRUE(secondWaited);
        EXPECT_TRUE(second.endsWith(LangText(kEnterNote))) << second.toStdString();
    }
}

// "F9 Enter F9 Enter" typed on: the split's name box takes the Enter typed at it, and its size box,
// which follows in the same run of keys, takes none of the keys typed on with it (those typed while
// the split went on wait for its box, and one typed at the box after them is of the same run): it
// says so and waits for a key of its own.
TEST_F(HeldKeys, TheSplitsSecondBoxTakesNoKeyOfTheRunTheFirstWasAnsweredIn) {
    struct LongerRunOfKeys {
        const int saved = QApplication::keyboardInputInterval();
        LongerRunOfKeys() { QApplication::setKeyboardInputInterval(2000); }
        ~LongerRunOfKeys() { QApplication::setKeyboardInputInterval(saved); }
    } longer;
    TForm1 form;
    ShowPair(form);
    form.FocusItemByCaption(QStringLiteral("f02"), form.ListView1);
    QString second;
    bool secondWaited = false;
    Balloons boxes({[&](TCoolHintWindowMemo* box) {
                        KeyAt(box, Qt::Key_Return);  // the name as offered
                        for (Qt::Key k : {Qt::Key_F9, Qt::Key_Return, Qt::Key_F9, Qt::Key_Return}) KeyAt(form.ListView1, k);
                    },
                    [&](TCoolHintWindowMemo* box) {
                        (void)QTest::qWaitFor([&] { return !box->isVisible() || box->Text.endsWith(LangText(kEnterNote)); },
                                              5000);
                        // One more Enter of the run, typed at the box once the held ones have
                        // reached it (they are noted again as they are handed on).
                        if (box->isVisible()) KeyAt(box, Qt::Key_Return);
                        second = box->Text;
                        secondWaited = box->isVisible();
                        if (secondWaited) KeyAt(box, Qt::Key_Escape);
                    }},
                   [](TCoolHintWindowMemo* box) {
                       if (box->isVisible()) KeyAt(box, Qt::Key_Escape);
                   });
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    KeyAt(form.ListView1, Qt::Key_F9);
    ASSERT_TRUE(QTest::qWaitFor([] { return NoOperationRuns() && !BalloonWindow(); }, 15000));
    ASSERT_GE(boxes.texts.size(), 2) << boxes.texts.join(u'|').toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Введите имя общего файла:"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[1].startsWith(QStringLiteral("Введите размер"))) << boxes.texts[1].toStdString();
    EXPECT_TRUE(secondWaited);
    EXPECT_TRUE(second.endsWith(LangText(kEnterNote))) << second.toStdString();
    // No second split ran inside the first: the one piece of a split asked no size is f02's copy.
    for (int i = 2; i < boxes.texts.size(); ++i)
        EXPECT_FALSE(boxes.texts[i].startsWith(QStringLiteral("Введите размер"))) << boxes.texts[i].toStdString();
}

// A copy that ends with a message (a target could not be written, the copy was stopped): F5 typed
// while the message shows waits until the finished copy has let go of its places, then copies again; it is never
// refused as if the copy still ran.
TEST_F(HeldKeys, NextF5AfterAFinishedCopyRuns) {
    TForm1 form;
    ShowWindow(form);
    vexlo::test::WriteFile(data / "left" / "f01", "new");
    vexlo::test::WriteFile(data / "left" / "f02", "new");
    form.RefreshPanel(form.ListView1);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    KeyAt(form.ListView1, Qt::Key_Insert);
    KeyAt(form.ListView1, Qt::Key_Insert);
    // The first write fails, "Продолжить копирование?" is answered No: the end says what was not
    // copied, and F5 is typed while it shows.
    struct Typing : QuestionAnswerer {
        TForm1* form = nullptr;
        QStringList asked;
        bool typed = false;
        QuestionReply Answer(const QuestionRequest& q) override {
            asked << q.text;
            if (q.text.startsWith(QStringLiteral("Копирование остановлено")) && !typed) {
                typed = true;
                KeyAt(form->ListView1, Qt::Key_F5);
            }
            const int safe = SafeButton(q.kind, int(q.buttons.size()));
            return {safe != 0 ? safe : 1, {}};
        }
    } answers;
    answers.form = &form;
    ScopedAnswerer scope(&answers);
    vexlo::test::FaultyIO io;
    io.failAfter = 0;
    io.failErrno = ENOSPC;
    {
        ScopedIO scopedIO(&io);
        KeyAt(form.ListView1, Qt::Key_F5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.typed && answers.asked.size() >= 4 && NoOperationRuns(); }, 15000))
            << answers.asked.join(u'|').toStdString();
    }
    // The second F5 ran: it asked about its own first write.
    EXPECT_TRUE(answers.asked[3].startsWith(QStringLiteral("Не удалось произвести запись"))) << answers.asked.join(u'|').toStdString();
    for (const QString& t : answers.asked) EXPECT_FALSE(t.startsWith(QStringLiteral("Сейчас нельзя"))) << t.toStdString();
}

// Every command that lets the window's events run while it works (a progress window, a worker
// thread, its dialog), with the cursor on a program of the folder (or a document of an archive, or
// the archive itself): an Enter typed with the command's key reaches the window while the command
// still works (at the first pass of the command's own event loop, or, for the split, as it asks its
// size) and it runs nothing, opens nothing and enters nothing: it waits for the command and the
// window then says that such an Enter opens nothing. Each row runs on the code before its fix:
// Shift+F5, the pack after its dialog, the split, Shift+F2, and F5 and F6 into and out of an
// archive panel ran the program, entered the archive or handed the document to the opener.
TEST_F(HeldKeys, EnterTypedWithACommandActsOnNoRow) {
    VEXLO_REQUIRE_TOOL("zip");
    InstallBalloonBoxes();  // as the program's start does: every key press is noted from now on
    const QString notes[] = {
        QStringLiteral("Enter, нажатый вместе с командой, не открывает файлы, не запускает программы и не меняет "
                       "каталог. Чтобы открыть, нажмите Enter ещё раз."),
        QStringLiteral("Enter сразу после удаления или перемещения не открывает файлы, не запускает программы и не "
                       "меняет каталог. Чтобы открыть, нажмите Enter ещё раз.")};
    const fs::path ran = data / "ran.log", opened = data / "opened.log", bin = data / "bin";
    fs::create_directories(bin);
    vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.string() + ":") + oldPath);
    const fs::path left = data / "left", right = data / "right";
    const auto program = [&](const fs::path& file) {
        vexlo::test::WriteFile(file, "#!/bin/sh\necho " + file.filename().string() + " >> '" + ran.string() + "'\n" +
                                         "# " + std::string(200000, 'x') + "\n");
        fs::permissions(file, fs::perms::owner_all);
    };
    // An archive `zip` of the programs and documents named.
    const auto zip = [&](const fs::path& archive, std::vector<std::string> names) {
        const fs::path src = data / "zipsrc";
        fs::remove_all(src);
        fs::create_directories(src);
        std::vector<std::string> argv{"zip", "-q", archive.string()};
        for (const std::string& n : names) {
            if (n.ends_with(".txt")) vexlo::test::WriteFile(src / n, std::string(100000, 'd'));
            else program(src / n);
            argv.push_back(n);
        }
        ASSERT_EQ(vexlo::test::RunProgram(argv, src.string()).exitCode, 0);
    };
    enum class Side { Folders, IntoArchive, OutOfArchive };
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        Side side;
        const char* focus;  // the row the command acts on
        int note;           // the note the Enter gets at the panel: 0 a command's, 1 a delete's or move's
        std::vector<QuestionReply> replies;
        size_t typedAtQuestion = 0;  // the Enter is typed as this question is asked (0: at an event loop)
    };
    const Case cases[] = {
        {"F5", Qt::Key_F5, Qt::NoModifier, Side::Folders, "f1", 0, {}},
        {"F6", Qt::Key_F6, Qt::NoModifier, Side::Folders, "f1", 1, {}},
        {"Shift+F5", Qt::Key_F5, Qt::ShiftModifier, Side::Folders, "f1", 0, {}},
        {"F8", Qt::Key_F8, Qt::NoModifier, Side::Folders, "f1", 1, {{1, {}}}},
        {"Ctrl+3 and its dialog", Qt::Key_3, Qt::ControlModifier, Side::Folders, "f1", 0, {}},
        {"F9", Qt::Key_F9, Qt::NoModifier, Side::Folders, "f1", 0, {{1, QStringLiteral("f1")}, {1, QStringLiteral("100 кб")}}, 2},
        {"Shift+F2", Qt::Key_F2, Qt::ShiftModifier, Side::Folders, "z.zip", 0, {}},
        {"F5 into an archive", Qt::Key_F5, Qt::NoModifier, Side::IntoArchive, "f1", 0, {}},
        {"F6 into an archive", Qt::Key_F6, Qt::NoModifier, Side::IntoArchive, "f1", 0, {}},
        {"F5 out of an archive", Qt::Key_F5, Qt::NoModifier, Side::OutOfArchive, "d1.txt", 0, {}},
        {"F6 out of an archive", Qt::Key_F6, Qt::NoModifier, Side::OutOfArchive, "d1.txt", 0, {}},
    };
    const int interval = QApplication::keyboardInputInterval();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(left);
        fs::remove_all(right);
        fs::create_directories(left);
        fs::create_directories(right);
        fs::remove(ran);
        fs::remove(opened);
        program(left / "f1");
        program(left / "f2");
        zip(left / "z.zip", {"p1", "p2"});
        if (c.side == Side::IntoArchive) zip(right / "r.zip", {"r1"});
        if (c.side == Side::OutOfArchive) zip(left / "a.zip", {"d1.txt", "d2.txt"});
        TForm1 form;
        ShowWindow(form);
        // The archive panels are entered as a person enters them, well before the command.
        if (c.side == Side::IntoArchive) {
            form.ListViewEnter(2);
            form.FocusItemByCaption(QStringLiteral("r.zip"), form.ListView2);
            KeyAt(form.ListView2, Qt::Key_Return);
            ASSERT_TRUE(form.Panel(2).Where().IsArchive());
        }
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        if (c.side == Side::OutOfArchive) {
            form.FocusItemByCaption(QStringLiteral("a.zip"), form.ListView1);
            KeyAt(form.ListView1, Qt::Key_Return);
            ASSERT_TRUE(form.Panel(1).Where().IsArchive());
        }
        form.FocusItemByCaption(QString::fromUtf8(c.focus), form.ListView1);
        const QString here = form.Panel(1).path;
        // A command that takes no events before it asks (the split) gets the Enter as it asks.
        struct TypingAnswerer : ScriptedAnswerer {
            using ScriptedAnswerer::ScriptedAnswerer;
            std::function<void()> onAsk;
            QuestionReply Answer(const QuestionRequest& q) override {
                if (onAsk && q.waits) onAsk();
                return ScriptedAnswerer::Answer(q);
            }
        } answers(c.replies);
        ScopedAnswerer scope(&answers);
        // The pack's dialog, answered by an Enter of the person's own (Ok is its default button).
        TForm8::SetScript([](TForm8& d) {
            d.setWindowModality(Qt::ApplicationModal);
            d.show();
            QApplication::setActiveWindow(&d);
            KeyAt(&d, Qt::Key_Return);
            return d.result() == QDialog::Accepted ? 1 : 0;
        });
        // The Enter: typed at the window at the first pass of an event loop while the command works.
        bool running = false, typed = false, typedWhileRunning = false;
        const auto typeEnter = [&] {
            typed = true;
            typedWhileRunning = running && !NoOperationRuns();
            // However slow the machine, it is typed in one run with the command's key.
            QApplication::setKeyboardInputInterval(5000);
            KeyAt(&form, Qt::Key_Return);
        };
        std::function<void()> watch = [&] {
            if (typed || !running) return;
            // (Not at a modal dialog of the command: its keys are its own.)
            if (!NoOperationRuns() && !QApplication::activeModalWidget()) {
                typeEnter();
                return;
            }
            QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
        };
        size_t questions = 0;
        answers.onAsk = [&] {
            if (++questions == c.typedAtQuestion && running && !typed) typeEnter();
        };
        QTest::qWait(interval + 100);
        running = true;
        if (c.typedAtQuestion == 0) QMetaObject::invokeMethod(qApp, watch, Qt::QueuedConnection);
        KeyAt(form.ListView1, c.key, c.mods);
        running = false;
        if (!typed) typeEnter();
        EXPECT_TRUE(QTest::qWaitFor([] { return NoOperationRuns(); }, 15000));
        // A program or an opener that was started has its line written by then.
        (void)QTest::qWaitFor([&] { return fs::exists(ran) || fs::exists(opened); }, 500);
        TForm8::SetScript(nullptr);
        QApplication::setKeyboardInputInterval(interval);
        std::cout << "[ row ] " << c.name << (typedWhileRunning ? ": typed while it worked" : ": typed after it ended")
                  << std::endl;
        EXPECT_FALSE(fs::exists(ran)) << vexlo::test::ReadFile(ran);
        EXPECT_FALSE(fs::exists(opened)) << vexlo::test::ReadFile(opened);
        EXPECT_EQ(form.Panel(1).path.toStdString(), here.toStdString());
        EXPECT_TRUE(typedWhileRunning);
        QStringList asked;
        for (const QuestionRequest& q : answers.Asked()) asked << q.text;
        EXPECT_TRUE(asked.contains(notes[c.note])) << asked.join(u'|').toStdString();
    }
    qputenv("PATH", oldPath);
}

// Messages opened by a key: Shift+F6 (no command here) says so; Enter typed before its message
// showed closes it, while a Down typed then goes on to the panel instead of being lost. "Already
// saved under this number" is a note that takes no keys: the Down typed after Alt+digit moves the
// cursor.
TEST_F(HeldKeys, MessagesOpenedByAKeyTakeOnlyEnterAndEsc) {
    SavedDirs.clear();  // Shift alone would show the saved folders' list
    TForm1 form;
    ShowPair(form);
    const QString here = form.Panel(1).path;
    {
        Balloons boxes({[&form](TCoolHintWindowMemo*) {
            KeyAt(form.ListView1, Qt::Key_Down);  // typed at the panel as the message opened
            KeyAt(form.ListView1, Qt::Key_Return);
        }});
        KeyAt(form.ListView1, Qt::Key_F6, Qt::ShiftModifier);
        ASSERT_TRUE(QTest::qWaitFor([] { return !BalloonWindow() || BalloonWindow()->isHidden(); }, 15000));
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], LangText(QStringLiteral("Shift+F6 ничего не делает. Переименование на месте — F11, "
                                                          "перемещение в другую панель — F6.")));
        EXPECT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), QStringLiteral("f02"));
        EXPECT_EQ(form.Panel(1).path, here);
    }
    SavedDirs = {QStringLiteral("1 ") + form.Panel(1).path};
    form.FocusItemByCaption(QStringLiteral("f01"), form.ListView1);
    Balloons boxes({[&form](TCoolHintWindowMemo*) { KeyAt(form.ListView1, Qt::Key_Down); }});
    KeyAt(form.ListView1, Qt::Key_2, Qt::AltModifier);
    QTest::qWait(50);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], LangText(QStringLiteral("Каталог уже сохранён, под номером 1")));
    EXPECT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), QStringLiteral("f02"));
    EXPECT_EQ(SavedDirs.size(), 1);
    SavedDirs.clear();
}

// The tour's end starts the program anew while the person may still type (Esc, then keys at once):
// the run of keys that goes on into the new window does not take the panel out of its folder with
// Enter on ".." (the cursor starts on that row); an Enter after a pause goes up. The tour's end
// tells the new program so.
TEST_F(HeldKeys, EnterRightAfterTheToursRestartStaysInTheFolder) {
    const QString enterNote = QStringLiteral("Enter сразу после конца учебника не выводит из каталога. Чтобы перейти в "
                                             "родительский каталог, нажмите Enter ещё раз.");
    fs::create_directories(data / "left" / "work");
    vexlo::test::WriteFile(data / "left" / "work" / "f1", "x");
    TForm1 form;
    ShowWindow(form);
    form.Panel(1).path = Q(data / "left" / "work") + QLatin1Char('/');
    form.RefreshPanel(form.ListView1);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral(".."), form.ListView1);
    const QString here = form.Panel(1).path;
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    qputenv("VEXLO_AFTER_TOUR", "1");
    GuardKeysAfterTour(form);
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEXLO_AFTER_TOUR"));
    for (int i = 0; i < 3; ++i) KeyAt(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).path, here);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, enterNote);
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    KeyAt(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).path, Q(data / "left") + QLatin1Char('/'));

    // Without the tour's restart, Enter on ".." goes up at once.
    TForm1 plain;
    ShowWindow(plain);
    plain.Panel(1).path = here;
    plain.RefreshPanel(plain.ListView1);
    plain.ListViewEnter(1);
    plain.ListView1->setFocus();
    plain.FocusItemByCaption(QStringLiteral(".."), plain.ListView1);
    GuardKeysAfterTour(plain);
    KeyAt(plain.ListView1, Qt::Key_Return);
    EXPECT_EQ(plain.Panel(1).path, Q(data / "left") + QLatin1Char('/'));

    // The tour's end (Esc) restarts with the mark for the new program.
    bool marked = false;
    TTutorial::Restart() = [&marked](const QStringList&) { marked = qEnvironmentVariableIsSet("VEXLO_AFTER_TOUR"); };
    TutorialOf(plain).Start(60000);
    KeyAt(plain.ListView1, Qt::Key_Escape);
    TTutorial::Restart() = nullptr;
    EXPECT_TRUE(marked);
    EXPECT_FALSE(qEnvironmentVariableIsSet("VEXLO_AFTER_TOUR"));
}

// Letters typed at the panel a key a second ("make"), each a new search: the last one ("e") put the
// cursor on a program the person did not name, and Enter does not run it: the word runs on the
// command line (the "make" of PATH). Nor does a program's name typed at once ("e-") run the row:
// the shell is asked for "e-". Reached with the cursor keys, the row runs at the first Enter.
TEST_F(HeldKeys, SlowTypingDoesNotRunAProgramItDidNotName) {
    for (const char* n : {"m1", "a1", "k1"}) vexlo::test::WriteFile(data / "left" / n, "x");
    const fs::path ran = data / "ran.txt", bin = data / "bin";
    vexlo::test::WriteFile(data / "left" / "e-run", "#!/bin/sh\necho ran >> '" + ran.string() + "'\n");
    fs::permissions(data / "left" / "e-run", fs::perms::owner_all);
    fs::create_directories(bin);
    vexlo::test::WriteFile(bin / "make", "#!/bin/sh\necho path-make >> '" + ran.string() + "'\n");
    fs::permissions(bin / "make", fs::perms::owner_all);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.string() + ":") + oldPath);
    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral(".."), form.ListView1);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    const int pause = QApplication::keyboardInputInterval() + 100;
    for (const Qt::Key k : {Qt::Key_M, Qt::Key_A, Qt::Key_K, Qt::Key_E}) {
        QTest::qWait(pause);
        KeyAt(form.ListView1, k);
    }
    ASSERT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), QStringLiteral("e-run"));
    KeyAt(form.ListView1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(ran); }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(vexlo::test::ReadFile(ran), "path-make\n");
    // Named: "e-" typed at once after a pause.
    fs::remove(ran);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral(".."), form.ListView1);
    QTest::qWait(pause);
    KeyAt(form.ListView1, Qt::Key_E);
    KeyAt(form.ListView1, Qt::Key_Minus);
    KeyAt(form.ListView1, Qt::Key_Return);
    QTest::qWait(1000);
    EXPECT_FALSE(fs::exists(ran));
    // Reached with the cursor keys.
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("k1"), form.ListView1);
    QTest::qWait(pause);
    KeyAt(form.ListView1, Qt::Key_Up);
    ASSERT_EQ(form.ListView1->Model()->Row(form.ListView1->currentIndex().row()).Name(), QStringLiteral("e-run"));
    QTest::qWait(pause);
    KeyAt(form.ListView1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(ran); }, 10000));
    EXPECT_EQ(vexlo::test::ReadFile(ran), "ran\n");
    qputenv("PATH", oldPath);
}

// The real program under an X server, 30 pairs typed by xdotool 20 ms a key from the folder's first
// file: "F5 Enter" over five files that exist in the other panel replaces none of them while the
// keys run (an Enter typed a second later answers the question and replaces the first); "Shift+F6
// Enter" changes nothing and leaves the panel in the folder.
// (tools/keys_burst_sweep.sh runs the long sweep.)
TEST(HeldKeysProcess, HeldPairsUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* name;
        const char* key;
        const char* after;  // other/f1 once the script has ended
    };
    const Case cases[] = {{"F5 Enter", "F5", "new"}, {"Shift+F6 Enter", "shift+F6", "old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::TempDir data;
        const fs::path work = data / "outer" / "work", other = data / "other", bin = data / "bin";
        for (const fs::path& p : {work, other, bin}) fs::create_directories(p);
        for (int i = 1; i <= 5; ++i) {
            vexlo::test::WriteFile(work / ("f" + std::to_string(i)), "new");
            vexlo::test::WriteFile(other / ("f" + std::to_string(i)), "old");
        }
        vexlo::test::WriteFile(data / "outer" / "keep", "k");
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        std::string keys = "xdotool key --delay 50 Home Down\nxdotool key --delay 20";
        for (int i = 0; i < 30; ++i) keys += std::string(" ") + c.key + " Return";
        // The state once the keys have had their turn, then one Enter a second later.
        keys += "\nsleep 1; settle; cat \"$RIGHT\"/f* > '" + (data / "during.txt").string() + "'\n";
        if (std::string(c.after) == "new") keys += "xdotool key Return; sleep 0.5; settle\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
            x, work, other, keys,
            {"PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(vexlo::test::ReadFile(data / "during.txt"), "oldoldoldoldold") << run.questions;
        EXPECT_EQ(vexlo::test::ReadFile(other / "f1"), c.after) << run.questions;
        for (int i = 2; i <= 5; ++i) EXPECT_EQ(vexlo::test::ReadFile(other / ("f" + std::to_string(i))), "old");
        EXPECT_TRUE(fs::exists(data / "outer" / "keep"));
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + work.string() + "/");
    }
}

}  // namespace
}  // namespace held_keys_test

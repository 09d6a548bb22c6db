// The real program under an X server of the test's own, typed at by xdotool: Enter acts on what the
// row is now, never on a command line made of its name (a link to nothing, a link in a loop); a
// document from an archive opens with the desktop's opener whatever mode the archive stored, and a
// program from an archive runs only once the person has said so to a question naming it; the
// command line runs no line holding characters that turn or hide what is shown; the cursor put
// back after F5 in an archive stands on the entry chosen, not the first of its name; and the start
// arguments a desktop passes ("file://" addresses, an archive) open what they name.
#include "support/DuplicateNames.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string PathWith(const fs::path& bin) {
    return bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
}

// An executable script that notes `said` and its arguments in `log` when it runs.
void Program(const fs::path& file, const std::string& said, const fs::path& log) {
    vexlo::test::WriteFile(file, "#!/bin/sh\necho \"" + said + " $*\" >> '" + log.string() + "'\n");
    fs::permissions(file, fs::perms::owner_all);
}

// Shell lines that wait (30 s at most) until `test` holds, then until the window has taken every
// key sent before (the window ping).
std::string WaitFor(const std::string& test) {
    return "n=0; while [ $n -lt 300 ] && ! { " + test + "; }; do sleep 0.1; n=$((n+1)); done\n'" +
           std::string(VEXLO_WINDOW_PING) + "' \"$w\" 1 >/dev/null\n";
}

// A fake desktop opener on PATH that notes what it was given.
void Opener(const fs::path& bin, const fs::path& log) {
    fs::create_directories(bin);
    vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

}  // namespace

// Enter on rows whose name, read as a command line, starts another program of the folder ("evil
// link" -> "evil" with the argument "link"): a link to a missing target and a link that loops on
// itself. Nothing runs; the message names the row.
TEST(EnterOnWhatTheRowIs, ALinkThatLeadsNowhereRunsNothingAndIsNamed) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* program;  // the folder's program whose name begins the row's
        const char* row;
        bool loop;  // the link points at itself, else at a missing file
    };
    const Case cases[] = {{"evil", "evil link", false}, {"tool", "tool loop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", other = data / "other", log = data / "ran.log";
        fs::create_directories(work);
        fs::create_directories(other);
        Program(work / c.program, c.program, log);
        fs::create_symlink(c.loop ? fs::path(c.row) : work / "missing-target", work / c.row);
        // Rows: "..", the program, the link.
        const std::string keys = "xdotool key --delay 60 Home Down Down Return\n" +
                                 WaitFor("grep -q '" + std::string(c.row) + "' \"$QLOG\" || [ -s '" + log.string() + "' ]");
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"VEXLO_ANSWERS=0"});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_FALSE(fs::exists(log)) << vexlo::test::ReadFile(log);
        EXPECT_NE(run.questions.find(std::string("Файл ") + c.row + " не открыт: это ссылка, которая никуда не ведёт"),
                  std::string::npos)
            << run.questions;
    }
}

// A zip of someone else's stores a text and a photo with the executable bit set, both beginning
// with "#!/bin/sh": Enter on them in the archive panel hands them to the desktop's opener and runs
// nothing. A script of the archive ("run.sh") is asked about by name: "No" runs nothing, "Yes"
// runs it once.
TEST(EnterOnWhatTheRowIs, ADocumentFromAnArchiveOpensAndAProgramIsAskedFor) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("zip");
    struct Case {
        const char* entry;
        const char* answers;
        const char* ran;     // what the run log holds at the end
        bool opened;         // handed to the opener
        bool asked;          // the question named the program
    };
    const Case cases[] = {{"README.txt", "0", "", true, false},
                          {"photo.jpg", "0", "", true, false},
                          {"run.sh", "2", "", false, true},
                          {"run.sh", "1", "run.sh \n", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " answered " + c.answers);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", other = data / "other", made = data / "made", bin = data / "bin";
        const fs::path ran = data / "ran.log", opened = data / "opened.log";
        for (const fs::path& p : {work, other, made}) fs::create_directories(p);
        Program(made / c.entry, c.entry, ran);
        fs::permissions(made / c.entry, fs::perms(0755));
        const vexlo::test::RunResult zipped = vexlo::test::RunProgram({"zip", "-X", (work / "docs.zip").string(), c.entry}, made.string());
        ASSERT_EQ(zipped.exitCode, 0) << zipped.out << zipped.err;
        Opener(bin, opened);
        // Into the archive (rows "..", "docs.zip"), then Enter on its only entry.
        const std::string keys =
            "xdotool key --delay 60 Home Down Return\n" + WaitFor("grep -q 'docs.zip' \"$DUMP/left.tsv\" && "
                                                                  "grep -q '" + std::string(c.entry) + "' \"$DUMP/left.tsv\"") +
            "xdotool key --delay 60 Home Down Return\n" +
            WaitFor("[ -s '" + ran.string() + "' ] || [ -s '" + opened.string() + "' ] || grep -q 'программа' \"$QLOG\"") +
            // A program the answer let run has had its moment to note it.
            (std::string(c.answers) == "1" ? WaitFor("[ -s '" + ran.string() + "' ]") : std::string());
        const vexlo::test::KeysRun run =
            vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin), std::string("VEXLO_ANSWERS=") + c.answers});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(fs::exists(ran) ? vexlo::test::ReadFile(ran) : std::string(), c.ran) << run.questions;
        EXPECT_EQ(fs::exists(opened) && vexlo::test::ReadFile(opened).find(c.entry) != std::string::npos, c.opened)
            << run.questions;
        EXPECT_EQ(run.questions.find(std::string("Файл ") + c.entry + " из архива — программа") != std::string::npos, c.asked)
            << run.questions;
    }
}

// A line holding a right-to-left override is drawn reversed after the mark; typed or pasted into
// the command line, Enter runs none of it and the message shows the mark.
TEST(EnterOnWhatTheRowIs, TheCommandLineRunsNoLineWithHiddenMarks) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("xclip");
    const std::string line = "touch A4\u202E;touch PWNED4";
    struct Case {
        const char* door;
        std::string keys;
    };
    // (Typed, the mark comes through xdotool's borrowed key code, which the window now and then
    // reads before the map that gives it: the typed and recalled doors are tested in the window's
    // process below.)
    const Case cases[] = {
        // "z" begins no row: it goes to the command line, which then takes the paste in its place.
        {"pasted", "printf '%s' '" + line + "' | xclip -loops 1 -selection clipboard >/dev/null 2>&1\nxdotool key z BackSpace ctrl+v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", other = data / "other";
        fs::create_directories(work);
        fs::create_directories(other);
        const std::string keys = c.keys + "'" + std::string(VEXLO_WINDOW_PING) + "' \"$w\" 1 >/dev/null\nxdotool key Return\n" +
                                 WaitFor("grep -q 'U+202E' \"$QLOG\" || [ -e '" + (work / "PWNED4").string() + "' ]") +
                                 "sleep 1\n";  // a shell started by the line has had its time
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"VEXLO_ANSWERS=0"});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_FALSE(fs::exists(work / "PWNED4"));
        EXPECT_FALSE(fs::exists(work / "A4"));
        EXPECT_NE(run.questions.find("Команда не выполнена: в ней есть невидимые знаки, меняющие вид текста: touch "
                                     "A4[U+202E];touch PWNED4"),
                  std::string::npos)
            << run.questions;
    }
}

// Two entries of one name in a zip: F5 on the second copies it, the cursor stays on it, and the
// F8 after it deletes that entry: what is left (unzip -l) is the first one, 9 bytes.
TEST(EnterOnWhatTheRowIs, AfterF5TheCursorStaysOnTheSameEntryOfTwoOfOneName) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("unzip");
    vexlo::test::TempDir data;
    const fs::path work = data / "work", other = data / "other";
    fs::create_directories(work);
    fs::create_directories(other);
    vexlo::test::MakeDuplicateNameArchives(work);
    fs::remove(work / "dup.tar");
    fs::remove(work / "dup.arj");
    // Rows of the folder: "..", "dup.zip"; of the archive: "..", "dup.txt" (9 bytes), "dup.txt"
    // (10 bytes), "other.txt".
    const std::string keys =
        "xdotool key --delay 60 Home Down Return\n" + WaitFor("grep -q 'other.txt' \"$DUMP/left.tsv\"") +
        "xdotool key --delay 60 Home Down Down F5\n" + WaitFor("[ -s '" + (other / "dup.txt").string() + "' ]") +
        "xdotool key F8\n" + WaitFor("! unzip -l '" + (work / "dup.zip").string() + "' | grep -q ' 10 .*dup.txt'");
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"VEXLO_ANSWERS=1,1,1"});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(other / "dup.txt"), "DUP-SECOND");
    const vexlo::test::RunResult list = vexlo::test::RunProgram({"unzip", "-l", (work / "dup.zip").string()});
    EXPECT_NE(list.out.find("        9 "), std::string::npos) << list.out << run.questions;
    EXPECT_EQ(list.out.find("       10 "), std::string::npos) << list.out << run.questions;
}

// What a desktop passes at the start: "file://" addresses (percent-encoded), an archive (opened as
// an archive panel), and an argument that cannot be opened (named in the message).
TEST(EnterOnWhatTheRowIs, StartArgumentsOpenWhatTheyName) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("zip");
    vexlo::test::TempDir data;
    const fs::path folder = data / "L x", zip = data / "docs.zip", missing = data / "not here";
    fs::create_directories(folder);
    vexlo::test::WriteFile(folder / "in-folder.txt", "f");
    vexlo::test::WriteFile(data / "README.txt", "r");
    ASSERT_EQ(vexlo::test::RunProgram({"zip", zip.string(), "README.txt"}, data.path().string()).exitCode, 0);
    fs::create_symlink(data / "missing-target", data / "gone link");
    const std::string base = "file://" + data.path().string();
    struct Case {
        std::string left, right;
        std::string leftShown, rightShown;  // the panels' locations
        std::string named;                  // a message names it ("" none)
    };
    const Case cases[] = {
        {base + "/L%20x/", base + "/docs.zip", folder.string() + "/", "Архив:" + zip.string(), ""},
        {zip.string(), folder.string(), "Архив:" + zip.string(), folder.string() + "/", ""},
        {missing.string(), folder.string(), "", folder.string() + "/", "Каталог недоступен: " + missing.string()},
        // The short form of an address; another computer's address and a link to nothing are
        // named as given, as what they are.
        {"file:" + data.path().string() + "/L%20x/", zip.string(), folder.string() + "/", "Архив:" + zip.string(), ""},
        {"file://otherhost" + data.path().string() + "/L%20x/", folder.string(), "", folder.string() + "/",
         "Не удалось открыть file://otherhost" + data.path().string() + "/L%20x/: это не адрес файла этого компьютера."},
        {(data / "gone link").string(), folder.string(), "", folder.string() + "/",
         "Не удалось открыть " + (data / "gone link").string() + ": это ссылка, которая никуда не ведёт ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left + " " + c.right);
        const std::string keys = "cp \"$DUMP/right.tsv\" '" + (data / "right.tsv").string() + "'\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, c.left, c.right, keys, {"VEXLO_ANSWERS=0"});
        EXPECT_TRUE(run.Ended()) << run.out;
        const std::string right = vexlo::test::ReadFile(data / "right.tsv");
        if (!c.leftShown.empty()) EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + c.leftShown);
        EXPECT_EQ(right.substr(0, right.find('\n')), "#location\t" + c.rightShown);
        if (c.leftShown.rfind("Архив:", 0) == 0) EXPECT_NE(run.leftDump.find("README.txt"), std::string::npos);
        if (!c.named.empty()) EXPECT_NE(run.questions.find(c.named), std::string::npos) << run.questions;
        EXPECT_EQ(run.questions.find("\tКаталог недоступен.\t"), std::string::npos) << run.questions;
    }
}

#include "kit/Questions.h"
#include "operations/VexloFunction.h"
#include "shell/HistoryDialog.h"
#include "shell/VexloM.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

using EnterOpensWhatItIs = WindowHome;

}  // namespace

// Every kind of row that is no file to open by the time Enter comes, reached through the one door
// all Enters on a file take (the window's OpenFile): a file deleted after the listing, a link to a
// missing file, a link in a loop, a pipe, a folder where the file was. Beside each stands a program
// whose name begins the row's ("evil"): read as a command line, the name would run it with the
// rest as its argument. Nothing runs, and the message names the row.
TEST_F(EnterOpensWhatItIs, EveryRowThatIsNoFileRunsNothingAndIsNamed) {
    const fs::path left = data / "left", log = data / "ran.log";
    Program(left / "evil", "evil", log);
    fs::create_symlink(left / "missing-target", left / "evil link");
    fs::create_symlink("evil loop", left / "evil loop");
    ASSERT_EQ(::mkfifo((left / "evil pipe").c_str(), 0600), 0);
    fs::create_directories(left / "evil dir");
    struct Case {
        const char* row;
        const char* said;
    };
    const Case cases[] = {{"evil gone", "Файл evil gone не открыт: его уже нет ("},
                          {"evil link", "Файл evil link не открыт: это ссылка, которая никуда не ведёт ("},
                          {"evil loop", "Файл evil loop не открыт: это ссылка, которая никуда не ведёт ("},
                          {"evil pipe", "Файл evil pipe не открыт: это не обычный файл"},
                          {"evil dir", "Файл evil dir не открыт: это не обычный файл"}};
    TForm1 form;
    ShowWindow(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        form.WindowServices().OpenFile(Q(left / c.row), Q(left));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QString::fromUtf8(c.said))) << answers.Asked()[0].text.toStdString();
    }
    // An executable text with no "#!" line: named, with the reason; nothing runs it (no shell
    // stands in).
    vexlo::test::WriteFile(left / "notes", "echo evil >> '" + log.string() + "'\n");
    fs::permissions(left / "notes", fs::perms::owner_all);
    {
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        form.WindowServices().OpenFile(Q(left / "notes"), Q(left));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text,
                  QStringLiteral("Файл notes не запущен: он помечен как программа, но это не программа и не сценарий со "
                                 "строкой «#!», которая назвала бы, чем его выполнить."));
    }
    // A program started would have written by now: the one it was given was started and waited for.
    Program(left / "marker", "marker", log);
    form.WindowServices().OpenFile(Q(left / "marker"), Q(left));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(log); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(vexlo::test::ReadFile(log), "marker \n");
}

// The other doors of the command line to the shell: the line typed (Enter in the command line) and
// the line recalled from the history. Neither runs; the message shows the mark.
TEST_F(EnterOpensWhatItIs, TypedOrRecalledLinesWithHiddenMarksDoNotRun) {
    const fs::path left = data / "left";
    const QString line = QStringLiteral("touch A4\u202E;touch PWNED4");
    TForm1 form;
    ShowWindow(form);
    for (const char* door : {"typed", "recalled"}) {
        SCOPED_TRACE(door);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        if (std::string(door) == "typed") {
            form.ListViewEnter(1);
            form.Edit1->setText(line);
            form.Edit1->setFocus();
            QTest::qWait(QApplication::keyboardInputInterval() + 50);
            QTest::keyClick(form.Edit1, Qt::Key_Return);
            EXPECT_EQ(form.Edit1->text(), line);  // kept for the person to mend
        } else {
            AddToCommandHistory(line, Q(left), true);
            EXPECT_FALSE(RunHistoryLine(line));
        }
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("touch A4[U+202E];touch PWNED4")))
            << answers.Asked()[0].text.toStdString();
    }
    QTest::qWait(500);  // a shell started by the line would have made its files by now
    EXPECT_FALSE(fs::exists(left / "PWNED4"));
    EXPECT_FALSE(fs::exists(left / "A4"));
}

// A program a browser saved (the downloaders' "user.xdg.origin.url" attribute) is asked about by
// name before it runs: "Не запускать" runs nothing, "Запустить" runs it. A document saved so opens
// with the desktop's opener, never runs.
TEST_F(EnterOpensWhatItIs, ADownloadedProgramIsAskedForByName) {
    const fs::path left = data / "left", log = data / "ran.log", bin = data / "bin", opened = data / "opened.log";
    Opener(bin, opened);
    struct PathKept {
        const QByteArray was = qgetenv("PATH");
        ~PathKept() { qputenv("PATH", was); }
    } kept;
    qputenv("PATH", QByteArray::fromStdString(PathWith(bin)));
    Program(left / "setup", "setup", log);
    Program(left / "notes.txt", "notes", log);
    for (const char* f : {"setup", "notes.txt"}) {
        const std::string url = "https://example.org/x";
        if (::setxattr((left / f).c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0)
            GTEST_SKIP() << "no user attributes on this file system";
    }
    TForm1 form;
    ShowWindow(form);
    for (const int answer : {2, 1}) {
        SCOPED_TRACE(answer);
        ScriptedAnswerer answers;
        answers.Push(answer);
        ScopedAnswerer scoped(&answers);
        form.WindowServices().OpenFile(Q(left / "setup"), Q(left));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Файл setup загружен из сети и это программа. Запустить её?"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(log); }, 20000));
    form.WindowServices().OpenFile(Q(left / "notes.txt"), Q(left));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(vexlo::test::ReadFile(log), "setup \n");
    EXPECT_EQ(vexlo::test::ReadFile(opened), (left / "notes.txt").string() + "\n");
}

// Every door of the command history that opens a file again by its remembered path: "Повторить"
// of the history (Alt+F8) and the line recalled with Up onto the command line, then Enter. Each
// opens the file as Enter does, its kind read afresh: a program since replaced by a link to
// nothing runs nothing (read as a command line, "evil link" runs the program "evil" beside it
// with the argument "link"), and an executable document that starts with "#!/bin/sh" goes to the
// desktop's opener, never run as a script. A line the person typed stays a command line.
TEST_F(EnterOpensWhatItIs, EveryDoorOfTheHistoryOpensAFileAsEnterDoes) {
    const fs::path left = data / "left", log = data / "ran.log", bin = data / "bin", opened = data / "opened.log";
    Opener(bin, opened);
    struct PathKept {
        const QByteArray was = qgetenv("PATH");
        ~PathKept() { qputenv("PATH", was); }
    } kept;
    qputenv("PATH", QByteArray::fromStdString(PathWith(bin)));
    Program(left / "evil", "evil", log);
    fs::create_symlink(left / "missing-target", left / "evil link");
    Program(left / "README.txt", "README", log);
    TForm1 form;
    ShowWindow(form);
    enum class Door { Repeat, RecalledLine };
    struct Case {
        Door door;
        const char* file;
        const char* said;    // the message's start ("" none)
        bool opened;         // handed to the opener
    };
    const Case cases[] = {
        {Door::Repeat, "evil link", "Файл evil link не открыт: это ссылка, которая никуда не ведёт (", false},
        {Door::RecalledLine, "evil link", "Файл evil link не открыт: это ссылка, которая никуда не ведёт (", false},
        {Door::Repeat, "README.txt", "", true},
        {Door::RecalledLine, "README.txt", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.door == Door::Repeat ? "repeat " : "recalled ") + c.file);
        fs::remove(opened);
        CommandHistory.clear();
        const QString path = Q(left / c.file);
        AddToCommandHistory(path, Q(left), false);  // as Enter on the row recorded it
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        if (c.door == Door::Repeat) {
            RunHistoryLine(path);
        } else {
            form.ListViewEnter(1);
            form.Edit1->clear();
            form.Edit1->setFocus();
            QTest::qWait(QApplication::keyboardInputInterval() + 50);
            QTest::keyClick(form.Edit1, Qt::Key_Up);
            ASSERT_FALSE(form.Edit1->text().isEmpty());
            QTest::qWait(QApplication::keyboardInputInterval() + 50);
            QTest::keyClick(form.Edit1, Qt::Key_Return);
        }
        if (c.opened && QTest::qWaitFor([&] { return fs::exists(opened) || fs::exists(log); }, 20000)) {
            QTest::qWait(200);
            EXPECT_EQ(vexlo::test::ReadFile(opened), path.toStdString() + "\n");
        }
        if (*c.said) {
            EXPECT_EQ(answers.Asked().size(), 1u);
            if (!answers.Asked().empty())
                EXPECT_TRUE(answers.Asked()[0].text.startsWith(QString::fromUtf8(c.said))) << answers.Asked()[0].text.toStdString();
        }
        QTest::qWait(200);  // a program started would have written by now
        EXPECT_FALSE(fs::exists(log)) << vexlo::test::ReadFile(log);
        fs::remove(log);
    }
    // A line the person typed, recalled: through the shell as typed.
    CommandHistory.clear();
    AddToCommandHistory(QStringLiteral("touch typed-ran"), Q(left), true);
    form.Edit1->clear();
    form.Edit1->setFocus();
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(form.Edit1, Qt::Key_Up);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("touch typed-ran"));
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(left / "typed-ran"); }, 20000));
    // A program started would have written by now.
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(log)) << vexlo::test::ReadFile(log);
}

// A file of an archive (opened from its copy in the working folder) that the desktop would run is
// asked about by name before anything starts it, whatever its mode: native programs and scripts,
// and what the opener runs (Windows programs, launchers, installer packages, Java programs,
// AppImages), known by name or, for the opener's kinds, by content. "Не запускать" starts and
// opens nothing; a document opens with no question.
TEST_F(EnterOpensWhatItIs, EveryKindOfProgramFromAnArchiveIsAskedFor) {
    const fs::path bin = data / "bin", opened = data / "opened.log";
    Opener(bin, opened);
    struct PathKept {
        const QByteArray was = qgetenv("PATH");
        ~PathKept() { qputenv("PATH", was); }
    } kept;
    qputenv("PATH", QByteArray::fromStdString(PathWith(bin)));
    TForm1 form;
    ShowWindow(form);
    ASSERT_FALSE(TempFolder.isEmpty());
    // The working folder where files of archives are copied to be opened.
    const fs::path copies = TempFolder.toStdString() + "arc-enter-test-" + std::to_string(::getpid());
    fs::create_directories(copies);
    struct Gone {
        fs::path p;
        ~Gone() { fs::remove_all(p); }
    } gone{copies};
    const std::string mz = std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff\0\0", 16) + std::string(48, '\0');
    struct Case {
        const char* name;
        std::string content;
        bool executable;
        bool asked;
    };
    const Case cases[] = {
        {"app.exe", mz, false, true},          {"app2.exe", mz, true, true},
        {"setup.msi", "x", false, true},       {"start.desktop", "[Desktop Entry]\nExec=x\n", true, true},
        {"a.apk", "PK", false, true},          {"p.deb", "!<arch>\n", false, true},
        {"Main.class", "\xca\xfe\xba\xbe", false, true}, {"t.jar", "PK", false, true},
        {"x.bat", "echo", false, true},        {"x.cmd", "echo", false, true},
        {"x.com", "x", false, true},           {"x.scr", mz, false, true},
        {"x.AppImage", "x", false, true},      {"x.run", "#!/bin/sh\n", false, true},
        {"x.bin", "x", false, true},           {"run.sh", "#!/bin/sh\n", true, true},
        {"photo.jpg", mz, false, true},        // a Windows program under a photo's name
        {"notes.txt", "notes", false, false},  {"README.txt", "#!/bin/sh\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(opened);
        const fs::path file = copies / c.name;
        vexlo::test::WriteFile(file, c.content);
        fs::permissions(file, c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        ScriptedAnswerer answers;
        answers.Push(2);  // "Не запускать"
        ScopedAnswerer scoped(&answers);
        form.WindowServices().OpenFile(Q(file), Q(copies));
        if (c.asked) {
            EXPECT_EQ(answers.Asked().size(), 1u);
            if (!answers.Asked().empty())
                EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Файл %1 из архива — программа. Запустить её?").arg(QString::fromUtf8(c.name)));
        } else {
            EXPECT_TRUE(answers.Asked().empty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened); }, 20000));
        }
    }
    QTest::qWait(300);  // an opener started would have written by now
    if (fs::exists(opened)) EXPECT_EQ(vexlo::test::ReadFile(opened), (copies / "README.txt").string() + "\n");
}

// Which names open as documents whatever their executable bit says (a FAT or NTFS disk sets it on
// every file): a name (an extension, or a whole name such as "README") of a type the MIME database
// knows that is no program's.
TEST(EnterOpensWhatItIsNames, ADocumentIsKnownByItsExtension) {
    struct Case {
        const char* name;
        bool document;
    };
    const Case cases[] = {{"photo.jpg", true}, {"README.txt", true}, {"page.html", true}, {"Report.PDF", true},
                          {"run.sh", false},   {"tool.py", false},   {"setup", false},    {"x.bin", false},
                          {"lib.so", false},   {"a.pl", false},      {"README", true}};
    for (const Case& c : cases) EXPECT_EQ(OpensAsDocument(QString::fromUtf8(c.name)), c.document) << c.name;
}

// Which names are programs the desktop runs, by itself or through its opener: one list.
TEST(EnterOpensWhatItIsNames, AProgramIsKnownByItsName) {
    struct Case {
        const char* name;
        bool program;
    };
    const Case cases[] = {
        {"app.exe", true},    {"SETUP.EXE", true},  {"a.msi", true},      {"start.desktop", true}, {"a.apk", true},
        {"p.deb", true},      {"p.rpm", true},      {"Main.class", true}, {"t.jar", true},         {"x.bat", true},
        {"x.cmd", true},      {"x.com", true},      {"x.scr", true},      {"x.AppImage", true},    {"x.appimage", true},
        {"x.run", true},      {"x.bin", true},      {"run.sh", true},     {"tool.py", true},       {"lib.so", true},
        {"photo.jpg", false}, {"README.txt", false}, {"page.html", false}, {"notes", false},       {".exe.txt", false},
        {"exe", false},       {"Report.PDF", false}, {"a.zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsProgramName(QString::fromUtf8(c.name)), c.program) << c.name;
}

}  // namespace vexlo::ui

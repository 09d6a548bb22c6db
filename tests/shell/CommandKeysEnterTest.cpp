// An Enter typed with a command's key ("F5 Enter", "Shift+F6 Enter" typed at once or
// held down) belongs to the command: it answers what the command opened, or it is dropped, and it
// never opens or runs the row under the cursor. Letters typed at a panel that name a program of
// PATH, or that find a program of the folder, run the command line when Enter ends them: the
// folder's own program runs by "./name" or by Enter on a row the cursor keys reached.
#include "kit/Questions.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

std::string PathWith(const fs::path& bin) {
    return bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
}

// An executable that notes `said` in `log` when it runs.
void Marker(const fs::path& file, const std::string& said, const fs::path& log) {
    vexlo::test::WriteFile(file, "#!/bin/sh\necho " + said + " >> '" + log.string() + "'\n");
    fs::permissions(file, fs::perms::owner_all);
}

int Lines(const fs::path& file) {
    const std::string text = vexlo::test::ReadFile(file);
    return int(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// The real program under an X server, pairs "KEY Return" typed by xdotool at 20 and 120 ms a key
// with the cursor on a program of the folder (a document below it): F5, Shift+F5, Shift+F6, F7,
// Ctrl+3 and F9 each open or do what they do, and no Enter of the pairs runs the program or hands a
// file to the desktop's opener; of the split's two boxes only the first takes an Enter of the run. Ctrl+3's box is a modal dialog: once it has closed, the next Ctrl+3 still
// opens it (the window has the keys again at once, with no window manager to give them back), and
// at 250 ms a key its Enter would otherwise come past the run of the lost Ctrl+3.
// (tools/command_enter_sweep.sh runs the long sweep, idle and busy.)
TEST(CommandKeysEnterProcess, EnterTypedWithACommandKeyOpensAndRunsNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* key;
        int delay;
        int pairs;
    };
    const Case cases[] = {{"F5", 20, 10},       {"shift+F5", 20, 10}, {"shift+F6", 20, 10}, {"F7", 20, 6},
                          {"F5", 120, 6},       {"shift+F5", 120, 6}, {"shift+F6", 120, 6}, {"ctrl+3", 20, 6},
                          {"ctrl+3", 120, 6},   {"ctrl+3", 250, 4},   {"F9", 20, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.delay) + " ms");
        vexlo::test::TempDir data;
        const fs::path work = data / "outer" / "work", other = data / "other", bin = data / "bin";
        for (const fs::path& p : {work, other, bin}) fs::create_directories(p);
        Marker(work / "a-run", "ran", data / "ran.log");
        vexlo::test::WriteFile(work / "b.txt", "b");
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        std::string keys = "xdotool key --delay 50 Home Down\nxdotool key --delay " + std::to_string(c.delay);
        for (int i = 0; i < c.pairs; ++i) keys += std::string(" ") + c.key + " Return";
        // The boxes the commands opened are closed, then the files are left to settle.
        keys += "\nsleep 1; xdotool key Escape; sleep 0.3; xdotool key Escape; settle; sleep 1\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin)});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(Lines(data / "ran.log"), 0) << run.questions;
        EXPECT_EQ(Lines(data / "opened.log"), 0) << vexlo::test::ReadFile(data / "opened.log") << run.questions;
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + work.string() + "/");
        if (std::string(c.key) == "ctrl+3") EXPECT_TRUE(fs::exists(work / "a-run.zip")) << run.questions;
        // The split's size box follows its name box in the run of keys: it takes none of them
        // (Esc closes it), and no second split runs inside the first.
        if (std::string(c.key) == "F9") {
            EXPECT_EQ(run.questions.find("Введите размер каждого файла(в байтах,кб,мб,гб):\t1"), std::string::npos)
                << run.questions;
            EXPECT_EQ(std::count(run.questions.begin(), run.questions.end(), '\n'), 2) << run.questions;
        }
    }
}

namespace {

class TypedNames : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        oldPath_ = qgetenv("PATH");
        oldHome_ = qgetenv("HOME");
        fs::create_directories(data / "bin");
        fs::create_directories(data / "home");
        qputenv("PATH", QByteArray::fromStdString(PathWith(data / "bin")));
        qputenv("HOME", QByteArray::fromStdString((data / "home").string()));
    }
    void TearDown() override {
        qputenv("PATH", oldPath_);
        qputenv("HOME", oldHome_);
        CommandHistory.clear();
        WindowHome::TearDown();
    }
    QByteArray oldPath_, oldHome_;
};

}  // namespace

// Letters typed at the panel and Enter: a name of a program on PATH ("ls", "make" while the folder
// has make.sh) runs that program, never the folder's file the type-ahead found; "cd" moves the
// panel home instead of running ./cd; a program of the folder that no PATH program is called
// ("tool") is not run by its typed name either. Reached with the cursor keys, Enter runs the row;
// "./ls" runs the folder's.
TEST_F(TypedNames, TypedNameAndEnterRunTheCommandLineNotTheFolderProgram) {
    const fs::path left = data / "left", log = data / "ran.log";
    Marker(left / "ls", "folder-ls", log);
    Marker(left / "make.sh", "folder-make", log);
    Marker(left / "cd", "folder-cd", log);
    Marker(left / "tool", "folder-tool", log);
    Marker(data / "bin" / "ls", "path-ls", log);
    Marker(data / "bin" / "make", "path-make", log);
    vexlo::test::WriteFile(left / "notes.txt", "n");
    struct Case {
        const char* typed;
        const char* ran;  // what the log holds once the Enter has acted
    };
    const Case cases[] = {{"ls", "path-ls\n"}, {"make", "path-make\n"}, {"cd", ""}, {"tool", ""}, {"./ls", "folder-ls\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        fs::remove(log);
        TForm1 form;
        ShowWindow(form);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(QStringLiteral("notes.txt"), form.ListView1);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        for (const QChar ch : QString::fromUtf8(c.typed)) QTest::keyClicks(QApplication::focusWidget(), QString(ch));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // A started program runs on its own: waited for, a second at most past its line.
        QTest::qWaitFor([&] { return Lines(log) > 0; }, *c.ran ? 10000 : 1500);
        EXPECT_EQ(vexlo::test::ReadFile(log), c.ran);
        if (std::string(c.typed) == "cd") EXPECT_EQ(form.Panel(1).path, Q(data / "home") + QLatin1Char('/'));
    }
    // The row reached with the cursor keys runs.
    fs::remove(log);
    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.ListView1->setFocus();
    form.FocusItemByCaption(QStringLiteral("ls"), form.ListView1);
    QTest::keyClick(form.ListView1, Qt::Key_Down);
    QTest::keyClick(form.ListView1, Qt::Key_Up);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(log) > 0; }, 10000));
    EXPECT_EQ(vexlo::test::ReadFile(log), "folder-ls\n");
}

// An Enter typed with a command's key ("F5 Enter", "Shift+F6 Enter" typed at once or
// held down) belongs to the command: it answers what the command opened, or it is dropped, and it
// never opens or runs the row under the cursor. Letters typed at a panel that name a program of
// PATH, or that find a program of the folder, run the command line when Enter ends them: the
// folder's own program runs by "./name" or by Enter on a row the cursor keys reached.
#include "kit/Questions.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "ftp/FtpTestServer.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace command_keys_enter_test {
namespace {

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

// strace may attach to the running program (started beside it, not by it): it is there, and the
// system lets a process trace one that is not its child (root, or no ptrace restriction).
bool CanTraceTheProgram() {
    if (!vexlo::test::HaveTool("strace")) return false;
    const std::string scope = vexlo::test::ReadFile("/proc/sys/kernel/yama/ptrace_scope");
    return ::geteuid() == 0 ? scope.rfind("3", 0) != 0 : scope.empty() || scope.rfind("0", 0) == 0;
}

}  // namespace

// The real program under an X server, pairs "KEY Return" typed by xdotool at 20 and 120 ms a key
// with the cursor on a program of the folder (a document below it): F5, Shift+F5, Shift+F6, F7,
// Alt+F9, Ctrl+3 and F9 each open or do what they do, and so do F5 and F6 to an FTP panel (the
// other panel, on a local server that takes the program at 4 MB/s, 300 kB: the copy still works
// when the first Enter comes); no Enter of the pairs runs the program or hands a file to the
// desktop's opener. Where the command shows a progress window (the FTP copies), the window says
// once that the Enter typed with it opens nothing. Of the split's two boxes only the first takes an
// Enter of the run. Ctrl+3's box is a modal dialog: once it has closed, the next Ctrl+3 still
// opens it (the window has the keys again at once, with no window manager to give them back), and
// at 250 ms a key its Enter would otherwise come past the run of the lost Ctrl+3. Enter on a folder
// whose listing is slow (each of its getdents64 held a second by strace), then Down and Enter typed
// on while it is read: the panel goes into the folder, the Down moves the cursor onto the folder's
// program, and the Enter runs nothing there (the window says so once). Shift+F2 unpacks
// a zip of 1 GB (4 MB packed) under the cursor into the other panel: an Enter typed 300 ms after the chord (450 ms
// after the press of its F2, which xdotool holds down 150 ms before letting go, then Shift) is one of
// its run and never enters the archive while the unpack works.
// (tools/command_enter_sweep.sh runs the long sweep, idle and busy.)
TEST(CommandKeysEnterProcess, EnterTypedWithACommandKeyOpensAndRunsNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* key;
        int delay;
        int pairs;
        bool ftp = false;  // the other panel is on the FTP server
        bool slowFolder = false;  // the cursor on a folder whose listing is slow
        bool zip = false;  // the cursor is on a large zip ("big.zip") instead of the program
    };
    const Case cases[] = {{"F5", 20, 10},         {"shift+F5", 20, 10},    {"shift+F6", 20, 10}, {"F7", 20, 6},
                          {"F7", 300, 4},         {"alt+F9", 20, 6},       {"alt+F9", 300, 4},   {"F5", 120, 6},
                          {"shift+F5", 120, 6},   {"shift+F6", 120, 6},    {"ctrl+3", 20, 6},    {"ctrl+3", 120, 6},
                          {"ctrl+3", 250, 4},     {"F9", 20, 10},          {"F5", 20, 6, true},  {"F5", 300, 4, true},
                          {"F6", 20, 6, true},    {"F6", 300, 4, true},
                          {"Return Down", 20, 1, false, true}, {"Return Down", 300, 1, false, true},
                          {"shift+F2", 300, 1, false, false, true}};
    // The FTP server, made once for its rows; each row copies into a folder of its own there.
    vexlo::test::TempDir served;
    std::optional<vexlo::test::FtpTestServer> server;
    int ftpRows = 0;
    // The zip, made once and linked into the rows: its unpack still works when the Enter comes.
    std::optional<vexlo::test::TempDir> zipHome;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.delay) + " ms" + (c.ftp ? " to FTP" : "") +
                     (c.slowFolder ? " into a slow folder" : ""));
        if (c.slowFolder && !CanTraceTheProgram()) continue;
        vexlo::test::TempDir data;
        const fs::path work = data / "outer" / "work", other = data / "other", bin = data / "bin";
        for (const fs::path& p : {work, other, bin}) fs::create_directories(p);
        Marker(work / "a-run", "ran", data / "ran.log");
        // The folder sorts first: "Home Down" puts the cursor on it; its program is its first row.
        const fs::path slow = work / "big";
        if (c.slowFolder) {
            fs::create_directories(slow);
            Marker(slow / "a-run", "ran", data / "ran.log");
        }
        vexlo::test::WriteFile(work / "b.txt", "b");
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        if (c.zip) {
            if (!zipHome) {
                zipHome.emplace();
                const fs::path big = *zipHome / "big.bin";
                ASSERT_EQ(vexlo::test::RunProgram({"sh", "-c", "head -c 1000000000 /dev/zero > '" + big.string() + "'"}).exitCode, 0);
                ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "-1", "-j", (*zipHome / "big.zip").string(), big.string()}).exitCode, 0);
                fs::remove(big);
            }
            // Above the program in the folder's order: the cursor's first row.
            fs::create_hard_link(*zipHome / "big.zip", work / "a-big.zip");
        }
        std::string keys;
        if (c.ftp) {
            if (!server) {
                server.emplace(vexlo::test::FtpTestServer::Pyftpdlib, served.path(), false, 4 << 20);
                ASSERT_TRUE(server->ok()) << server->error().toStdString();
            }
            const std::string folder = "row" + std::to_string(++ftpRows);
            fs::create_directories(served / folder);
            server->Seal();
            vexlo::test::WriteFile(work / "a-run", "#!/bin/sh\necho ran >> '" + (data / "ran.log").string() + "'\n# " +
                                                       std::string(300000, 'x') + "\n");
            fs::permissions(work / "a-run", fs::perms::owner_all);
            // The other panel connects through its drive box; a click gives this panel the keys back.
            keys += "xdotool key alt+F2; sleep 0.5; xdotool key Home Down Return\n"
                    "d=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vexlo FTP: подключение.$' | head -n 1)\n"
                    "xdotool windowfocus --sync \"$d\"; xdotool type --delay 10 'ftp://user:secret@127.0.0.1:" +
                    std::to_string(server->port()) + "/" + folder + "/'; xdotool key Return\n"
                    "n=0; while [ $n -lt 300 ] && ! grep -q '^#location\tftp://' \"$DUMP/right.tsv\"; do sleep 0.1; n=$((n+1)); done\n"
                    "xdotool windowfocus --sync \"$w\"; eval $(xdotool getwindowgeometry --shell \"$w\"); "
                    "xdotool mousemove --window \"$w\" $((WIDTH/4)) $((HEIGHT/2)) click 1; sleep 0.6\n";
        }
        if (c.slowFolder)
            keys += "strace -f -qq -o /dev/null -p $pid -P '" + slow.string() +
                    "' -e trace=getdents64 -e inject=getdents64:delay_enter=1000000 & s=$!\n"
                    "n=0; while [ $n -lt 300 ] && ! grep -q 'TracerPid:[[:space:]]*[1-9]' /proc/$pid/status; do sleep 0.05; n=$((n+1)); done\n";
        keys += "xdotool key --delay 50 Home Down\nxdotool key --delay " + std::to_string(c.delay);
        for (int i = 0; i < c.pairs; ++i) keys += std::string(" ") + c.key + " Return";
        // The keys typed with the Enter wait for the folder's rows, then have their turn.
        if (c.slowFolder)
            keys += "\nn=0; while [ $n -lt 600 ] && ! grep -q '^#location\t" + slow.string() +
                    "/$' \"$DUMP/left.tsv\"; do sleep 0.1; n=$((n+1)); done; sleep 1; kill $s; wait $s";
        // The boxes the commands opened are closed, then the files are left to settle.
        keys += "\nsleep 1; xdotool key Escape; sleep 0.3; xdotool key Escape; settle; sleep 1\n";
        if (c.ftp) keys += "head -n 1 \"$DUMP/right.tsv\" > '" + (data / "right.txt").string() + "'\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin)});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(Lines(data / "ran.log"), 0) << run.questions;
        EXPECT_EQ(Lines(data / "opened.log"), 0) << vexlo::test::ReadFile(data / "opened.log") << run.questions;
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + (c.slowFolder ? slow : work).string() + "/");
        if (c.slowFolder)
            EXPECT_NE(run.questions.find("Enter, нажатый вместе с командой, не открывает файлы"), std::string::npos)
                << run.questions;
        if (std::string(c.key) == "ctrl+3") EXPECT_TRUE(fs::exists(work / "a-run.zip")) << run.questions;
        // The unpack had the Enter: it says so once it has ended (or Esc stopped it).
        if (c.zip)
            EXPECT_NE(run.questions.find("Enter, нажатый вместе с командой, не открывает файлы"), std::string::npos)
                << run.questions;
        // The split's size box follows its name box in the run of keys: it takes none of them
        // (Esc closes it), and no second split runs inside the first.
        if (std::string(c.key) == "F9") {
            EXPECT_EQ(run.questions.find("Введите размер каждого файла(в байтах,кб,мб,гб):\t1"), std::string::npos)
                << run.questions;
            EXPECT_EQ(std::count(run.questions.begin(), run.questions.end(), '\n'), 2) << run.questions;
        }
        if (c.ftp) {
            // The copy reached the server whole; the other panel stayed there.
            EXPECT_EQ(vexlo::test::ReadFile(served / ("row" + std::to_string(ftpRows)) / "a-run"),
                      vexlo::test::ReadFile(work / "a-run"));
            EXPECT_NE(vexlo::test::ReadFile(data / "right.txt").find("ftp://"), std::string::npos)
                << vexlo::test::ReadFile(data / "right.txt");
            EXPECT_NE(run.questions.find("Enter, нажатый вместе с командой, не открывает файлы"), std::string::npos)
                << run.questions;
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

// The real program under an X server: Ctrl+Enter puts the name of a program of the folder in the
// command line, then "Return Return Return" is typed 20, 60 and 120 ms a key. The first Return runs
// the line; the keys typed on with it are the run's. "run.sh" is on no PATH: the box that says the
// line could not run ("Не удалось выполнить команду") takes none of them (an Escape typed after a
// pause closes it). "tool.sh" is also a program of PATH, which the line runs: the Returns typed on
// reach the panel once it has started, and run the folder's "tool.sh" under the cursor no more
// than "run.sh" (the old program ran the row at the third Return, or at the second).
TEST(CommandKeysEnterProcess, KeysTypedWithTheCommandLinesEnterActOnNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path work = data / "outer" / "work", other = data / "other", bin = data / "bin";
    for (const fs::path& p : {work, other, bin}) fs::create_directories(p);
    Marker(work / "run.sh", "ran", data / "ran.log");
    Marker(work / "tool.sh", "ran", data / "ran.log");
    Marker(bin / "tool.sh", "path-tool", data / "ran.log");
    vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    struct Cell {
        const char* row;  // the keys that put the cursor on it
        int delay;
    };
    const Cell cells[] = {{"Down", 20}, {"Down", 60}, {"Down", 120}, {"Down Down", 20}, {"Down Down", 120}};
    std::string keys = std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n";
    int boxes = 0, started = 0;
    for (const Cell& c : cells) {
        // Each cell once the box or the program of the one before is done and the keys have had a pause.
        const bool fails = std::string(c.row) == "Down";
        keys += std::string("xdotool key --delay 50 Home ") + c.row + "; P; sleep 0.6; xdotool key ctrl+Return; P; sleep 0.6; P\n"
                "xdotool key --delay " + std::to_string(c.delay) + " Return Return Return; P\n";
        if (fails)
            keys += "n=0; while [ $n -lt 300 ] && [ $(wc -l < \"$SHOWN\") -lt " + std::to_string(++boxes) +
                    " ]; do sleep 0.1; n=$((n+1)); done; P; sleep 1; P; xdotool search --onlyvisible --pid $pid 2>/dev/null | "
                    "wc -l >> '" + (data / "windows.txt").string() + "'; xdotool key Escape; P; sleep 0.6; P\n";
        else
            keys += "n=0; while [ $n -lt 300 ] && [ $(cat '" + (data / "ran.log").string() + "' 2>/dev/null | wc -l) -lt " +
                    std::to_string(++started) + " ]; do sleep 0.1; n=$((n+1)); done; P; sleep 1; P; xdotool key Escape; P; sleep 0.6; P\n";
    }
    keys += "sleep 0.5; P\n";
    const vexlo::test::KeysRun run =
        vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin), "SHELL=/bin/sh"});
    EXPECT_TRUE(run.Ended()) << run.out;
    std::string ran;
    for (int i = 0; i < started; ++i) ran += "path-tool\n";
    EXPECT_EQ(vexlo::test::ReadFile(data / "ran.log"), ran) << run.questions;
    EXPECT_EQ(vexlo::test::ReadFile(data / "opened.log"), "") << run.questions;
    // Where the line ran, the window said that the Enter typed with it opens nothing.
    const std::string note = "Enter, нажатый вместе с командой, не открывает файлы";
    int notes = 0;
    for (size_t at = run.questions.find(note); at != std::string::npos; at = run.questions.find(note, at + 1)) ++notes;
    EXPECT_GE(notes, started) << run.questions;
    // Each run's box was still on the screen (beside the window) when the Escape came a second later.
    std::string stayed, failures;
    for (int i = 0; i < boxes; ++i) {
        stayed += "2\n";
        failures += "error\tНе удалось выполнить команду: run.sh \t1\n";
    }
    EXPECT_EQ(vexlo::test::ReadFile(data / "windows.txt"), stayed) << run.questions;
    std::string said;
    for (size_t at = 0; at < run.questions.size();) {
        const size_t end = run.questions.find('\n', at);
        const std::string line = run.questions.substr(at, end - at + 1);
        if (line.find("Не удалось выполнить команду") != std::string::npos) said += line;
        at = end == std::string::npos ? run.questions.size() : end + 1;
    }
    EXPECT_EQ(said, failures) << run.questions;
    EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + work.string() + "/");
}

}  // namespace
}  // namespace command_keys_enter_test

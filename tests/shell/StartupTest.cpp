// The vexlo executable as a process: the two panels from the command line, SIGTERM closing the
// window normally, the side modes, and the temporary folder shared by two instances.
#include "platform/Process.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "ShellTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace startup_test {
namespace {

using vexlo::test::FindRows;
using vexlo::test::IniValue;
using vexlo::test::Lines;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the real executable in temporary folders and judges it by what it leaves behind: exit
// codes, panel dumps, the settings file, logs and the temporary folder. Tests that send a signal
// start it in the background, wait for a dump file to appear, then signal and reap it; the others
// run it to its end and read the result. These base variables keep settings, log and temporary
// files inside the test's own folders, and tests append further ones for dumps, scripted answers
// or an exit after reading. One test calls the mode and minute helpers directly, without a
// process.
std::vector<std::string> BaseEnv(const TempDir& home, const fs::path& tmp) {
    return {"VEXLO_HOME=" + home.path().string(), "VEXLO_SAFE=1", "QT_QPA_PLATFORM=offscreen",
            "VEXLO_SAFE_LOG=" + (home / "safe.log").string(), "TMPDIR=" + tmp.string()};
}

using vexlo::test::WaitFor;

// "name<TAB>size" of the dumped rows without the location line and the ".." row, sorted.
std::vector<std::string> DumpedRows(const fs::path& tsv, std::string* location = nullptr) {
    // Turns a dump into the same form FindRows gives, so that the two vectors can be compared
    // whole.
    std::vector<std::string> out;
    for (const std::string& line : Lines(vexlo::test::ReadFile(tsv))) {
        if (line.rfind("#location\t", 0) == 0) {
            // "#location" and its tab are 10 characters, so the path starts at 10.
            if (location) *location = line.substr(10);
            continue;
        }
        const size_t t1 = line.find('\t');
        // The size lies between the first two tabs: in "a.txt<TAB>5<TAB>..." t1 is 5 and t2 is 7,
        // which leaves one character, "5". Without a second tab the size runs to the end of the
        // line.
        const size_t t2 = line.find('\t', t1 + 1);
        const std::string name = line.substr(0, t1);
        // find is run with -mindepth 1 and never reports the parent folder, so this row would have
        // no partner.
        if (name == "..") continue;
        out.push_back(name + "\t" + line.substr(t1 + 1, t2 - t1 - 1));
    }
    // Both sides are sorted by bytes, so the panel's own sort order plays no part in the
    // comparison.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns while the program is still running; the caller has to wait for it or signal it. With
// nullStdio set there is no output to inspect, so tests that need stderr use RunProgram instead.
vexlo::platform::ChildProcess StartVexlo(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    vexlo::platform::StartOptions o;
    o.extraEnv = env;
    o.nullStdio = true;
    return vexlo::platform::StartProgram(argv, o);
}

}  // namespace

// Two sessions share one home: the first writes the settings file from nothing, the test edits it,
// and the second has to read those values and write them back.
TEST(Startup, TwoFoldersListedThenSigtermSavesAndRestoresSettings) {
    TempDir home, data, tmp;
    // Fixture folders: files of several sizes, a sub-folder, a hidden file, a name with blanks.
    fs::create_directories(data / "one/sub");
    fs::create_directories(data / "Two");
    vexlo::test::WriteFile(data / "one/a.txt", "alpha");
    // 4097 is one more than 4096, so a size rounded to such blocks would not match find's byte
    // count.
    vexlo::test::WriteFile(data / "one/.hidden", std::string(4097, 'h'));
    vexlo::test::WriteFile(data / "one/with blanks", "");
    vexlo::test::WriteFile(data / "Two/b.bin", std::string(123456, 'b'));
    fs::create_directories(home / "dump");
    auto env = BaseEnv(home, tmp.path());
    env.push_back("VEXLO_DUMP_PANELS=" + (home / "dump").string());

    auto child = StartVexlo({(data / "one").string(), (data / "Two").string()}, env);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home / "dump/left.tsv") && fs::exists(home / "dump/right.tsv"); }));
    std::string leftLoc, rightLoc;
    EXPECT_EQ(DumpedRows(home / "dump/left.tsv", &leftLoc), FindRows(data / "one"));
    EXPECT_EQ(DumpedRows(home / "dump/right.tsv", &rightLoc), FindRows(data / "Two"));
    EXPECT_EQ(leftLoc, (data / "one").string() + "/");
    EXPECT_EQ(rightLoc, (data / "Two").string() + "/");

    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    // The settings are read only after the process has ended; reading earlier could find no file
    // or an unfinished one.
    EXPECT_EQ(child.Wait(), 0);
    const std::string ini = vexlo::test::ReadFile(home / "Vexlo.ini");
    // The default window: as wide as both panels' columns need, within the (offscreen) screen.
    const int width = std::stoi(IniValue(ini, "Size", "Width"));
    EXPECT_GT(width, 600);
    // Integer division: a width of 801 expects a list width of 400.
    EXPECT_EQ(IniValue(ini, "Size", "WidthList"), std::to_string(width / 2));
    EXPECT_EQ(IniValue(ini, "Param", "OneRun"), "0");
    EXPECT_EQ(IniValue(ini, "Font", "Color"), "16777181");
    EXPECT_EQ(IniValue(ini, "Sort1", "Name"), "1");
    EXPECT_EQ(IniValue(ini, "Param", "Delay"), "5000");
    EXPECT_EQ(IniValue(ini, "Param", "Save"), "1");

    // Change some keys as a previous session would have left them; the next start (no folders on
    // its command line) opens the saved start folders and writes the values back unchanged.
    std::string edited = ini;
    // Replaces the first match only. ASSERT inside a lambda leaves just the lambda, so after a
    // missing key the test is marked failed but carries on with the text unedited.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    };
    replace("Delay=5000", "Delay=1234");
    replace("Width=" + std::to_string(width), "Width=640");
    // Fills the first empty value of a key ending in "1"; the last check of the test confirms that
    // this was the one in Startdir.
    replace("1=\n", "1=" + (data / "Two").string() + "/\n");
    vexlo::test::WriteFile(home / "Vexlo.ini", edited);
    // The first session's dumps must go, or the wait below would succeed at once on old files.
    fs::remove(home / "dump/left.tsv");
    fs::remove(home / "dump/right.tsv");
    auto second = StartVexlo({}, env);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home / "dump/left.tsv") && fs::exists(home / "dump/right.tsv"); }));
    // Only the location is wanted here. leftLoc still holds the first session's folder, so a dump
    // without a location line fails the next check.
    DumpedRows(home / "dump/left.tsv", &leftLoc);
    EXPECT_EQ(leftLoc, (data / "Two").string() + "/");
    ASSERT_EQ(kill(second.Pid(), SIGTERM), 0);
    EXPECT_EQ(second.Wait(), 0);
    const std::string after = vexlo::test::ReadFile(home / "Vexlo.ini");
    EXPECT_EQ(IniValue(after, "Param", "Delay"), "1234");
    EXPECT_EQ(IniValue(after, "Size", "Width"), "640");
    EXPECT_EQ(IniValue(after, "Startdir", "1"), (data / "Two").string() + "/");
}

// The shell script saves xdotool's status in rc at once, because the following commands overwrite
// $?; the $? in the echo is the one from wait, the program's own exit code. The pattern is
// anchored at both ends, so a longer title does not count.
TEST(Startup, WindowTitleUnderXvfb) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    TempDir home, tmp;
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    // xdotool waits until the window is shown (it exists with its title a little before the
    // program answers SIGTERM); the program is then closed with SIGTERM.
    const std::string script =
        "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1 TMPDIR='" +
        tmp.path().string() + "' '" + vexlo::test::VexloBinary().string() + "' / / & pid=$!\n"
        "timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' >/dev/null; rc=$?\n"
        "kill -TERM $pid; wait $pid; echo \"found=$rc exit=$?\"\n";
    vexlo::test::WriteFile(home / "title.sh", script);
    // The outer limit of 120 seconds exceeds xdotool's 60, so a window that never appears is still
    // reported through rc.
    auto r = vexlo::test::RunProgram({"timeout", "120", "sh", (home / "title.sh").string()}, {}, {x.Env()});
    EXPECT_NE(r.out.find("found=0 exit=0"), std::string::npos) << r.out << r.err;
}

// The X window destroyed from outside (as a window manager or xdotool does): the program closes
// the normal way, saving its settings, instead of running on without a window.
TEST(Startup, WindowDestroyedFromOutsideClosesNormally) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    TempDir home, tmp;
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    // After the window is closed the script polls up to 300 times, 0.1 s apart, about 30 seconds.
    // A program still alive then is reported and killed, so that wait cannot hang; its status
    // would be 137 (128 + 9), not 0.
    const std::string script =
        "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1 TMPDIR='" +
        tmp.path().string() + "' '" + vexlo::test::VexloBinary().string() + "' / / & pid=$!\n"
        "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)\n"
        "xdotool windowclose \"$w\" 2>/dev/null\n"
        "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
        "if kill -0 $pid 2>/dev/null; then echo still-running; kill -KILL $pid; fi\n"
        "wait $pid; echo \"exit=$?\"\n";
    vexlo::test::WriteFile(home / "destroy.sh", script);
    auto r = vexlo::test::RunProgram({"timeout", "120", "sh", (home / "destroy.sh").string()}, {}, {x.Env()});
    EXPECT_EQ(r.out.find("still-running"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out << r.err;
    // The close ran: the window's size was written.
    EXPECT_NE(IniValue(vexlo::test::ReadFile(home / "Vexlo.ini"), "Size", "Width"), "<missing>");
}

// In each answer the number before the colon picks the button and the text after it is what is
// typed, here the minutes. Every case gets a fresh home, so no log line carries over from the case
// before.
TEST(Startup, ExitWinRecordsPowerOffOnlyWhenAnswered) {
    struct Case {
        const char* answers;
        bool recorded;
        const char* why;
    } cases[] = {
        {"1:0", true, "zero minutes: at once"},
        {"1:-5", true, "negative minutes: at once"},
        {"2", false, "cancelled"},
        {"0", false, "closed without an answer"},
        {"1:12abc", false, "not a number"},
    };
    for (const Case& c : cases) {
        TempDir home, tmp;
        auto env = BaseEnv(home, tmp.path());
        env.push_back(std::string("VEXLO_ANSWERS=") + c.answers);
        env.push_back("VEXLO_QUESTIONS_LOG=" + (home / "questions.log").string());
        // The word is given in mixed case although the mode table holds "exitwin", so the match
        // has to ignore case.
        std::vector<std::string> argv{vexlo::test::VexloBinary().string(), "ExitWin"};
        auto r = vexlo::test::RunProgram(argv, {}, env);
        EXPECT_EQ(r.exitCode, 0) << c.why;
        // The log may not exist when nothing was recorded; that counts as empty.
        const std::string log = fs::exists(home / "safe.log") ? vexlo::test::ReadFile(home / "safe.log") : "";
        EXPECT_EQ(log.find("PowerOff") != std::string::npos, c.recorded) << c.why << ": " << log;
        const std::string questions = vexlo::test::ReadFile(home / "questions.log");
        EXPECT_NE(questions.find("Введите время (в минутах)"), std::string::npos) << c.why;
        // Only text that is not a number brings the second message; cancelling or closing the box
        // must not.
        EXPECT_EQ(questions.find("Введено неверное время.") != std::string::npos,
                  std::string(c.answers) == "1:12abc")
            << c.why;
    }
}

TEST(Startup, ExitNetWinCancelledRecordsNothing) {
    TempDir home, tmp;
    auto env = BaseEnv(home, tmp.path());
    env.push_back("VEXLO_ANSWERS=2");
    auto r = vexlo::test::RunProgram({vexlo::test::VexloBinary().string(), "exitnetwin"}, {}, env);
    EXPECT_EQ(r.exitCode, 0);
    // Has to be checked before the second run, which shares this home and does create the log.
    EXPECT_FALSE(fs::exists(home / "safe.log"));

    // Overwrites the answer in place, which works only while it is the last variable added.
    env.back() = "VEXLO_ANSWERS=1:office-pc";
    r = vexlo::test::RunProgram({vexlo::test::VexloBinary().string(), "exitnetwin"}, {}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(vexlo::test::ReadFile(home / "safe.log").find("RemoteShutdown\toffice-pc"), std::string::npos);
}

TEST(Startup, OneRunRegistersTheDesktopEntryWithoutRestart) {
    TempDir home, tmp;
    auto r = vexlo::test::RunProgram({vexlo::test::VexloBinary().string(), "onerun"}, {}, BaseEnv(home, tmp.path()));
    EXPECT_EQ(r.exitCode, 0);
    const std::string log = vexlo::test::ReadFile(home / "safe.log");
    EXPECT_NE(log.find("RegisterShellIntegration\ton"), std::string::npos) << log;
    // Registration alone is expected: no restart may be recorded with it.
    EXPECT_EQ(log.find("Reboot"), std::string::npos);
}

TEST(Startup, ModeTableOrderAndShutdownArithmetic) {
    const char* order[] = {"cd", "onerun", "params", "lang", "runn", "clipbrd", "exitwin",
                           "exitnetwin", "copy", "move", "del", "scrivlet", "find"};
    auto table = vexlo::ui::ModeTable();
    // ASSERT, because the loop indexes order[] by the table's size.
    ASSERT_EQ(table.size(), std::size(order));
    for (size_t i = 0; i < table.size(); ++i) EXPECT_STREQ(table[i].word, order[i]);

    // 2147483647 * 600 is 1288490188200, far beyond 32 bits, so the product must be formed in 64.
    // Zero and negative minutes give one step, never none; 30 minutes give 18000.
    EXPECT_EQ(vexlo::ui::ShutdownSteps(INT32_MAX), int64_t(INT32_MAX) * 600);
    EXPECT_EQ(vexlo::ui::ShutdownSteps(0), 1);
    EXPECT_EQ(vexlo::ui::ShutdownSteps(-7), 1);
    EXPECT_EQ(vexlo::ui::ShutdownSteps(30), 18000);
    // A leading blank and a minus sign are accepted, and "$" or "0x" marks hexadecimal: $1F is 31,
    // 0x10 is 16. Text after the digits, a second number, an empty string and a value above
    // INT32_MAX are refused.
    struct Case {
        const char* text;
        bool ok;
        int32_t minutes;
    } cases[] = {{"30", true, 30},   {" 15", true, 15},  {"-3", true, -3},          {"$1F", true, 31},
                 {"0x10", true, 16}, {"12abc", false, 0}, {"", false, 0},         {"9999999999", false, 0},
                 {"1 2", false, 0},  {"2147483647", true, INT32_MAX}};
    for (const Case& c : cases) {
        int32_t m = 0;
        EXPECT_EQ(vexlo::ui::ParseMinutes(QString::fromUtf8(c.text), m), c.ok) << c.text;
        // The minutes are compared only after a success; what m holds after a refusal is left
        // open.
        if (c.ok) {
            EXPECT_EQ(m, c.minutes) << c.text;
        }
    }
    EXPECT_EQ(vexlo::ui::FoldAsciiCase(QStringLiteral("ExitWIN")), QStringLiteral("exitwin"));
    // Only A to Z are folded: the Cyrillic letter keeps its case.
    EXPECT_EQ(vexlo::ui::FoldAsciiCase(QStringLiteral("COPYЖ")), QStringLiteral("copyЖ"));
}

TEST(Startup, TwoInstancesKeepEachOthersTemporaryFiles) {
    TempDir home, data, tmp;
    fs::create_directories(home / "dump");
    auto env = BaseEnv(home, tmp.path());
    env.push_back("VEXLO_DUMP_PANELS=" + (home / "dump").string());
    // The program's folder carries the user's numeric id, so the test builds the name from
    // getuid().
    const fs::path root = tmp / ("vexlo-" + std::to_string(getuid()));

    auto first = StartVexlo({data.path().string(), data.path().string()}, env);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(home / "dump/left.tsv"); }));
    // The dump alone does not show that the temporary folder exists, so it is awaited as well
    // before a file is put in it.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "Vexlo0"); }));
    vexlo::test::WriteFile(root / "Vexlo0/local-copy.txt", "in use");

    // A second instance starts, reads its panels and closes with "clean TEMP" on (the default).
    auto secondEnv = env;
    // Added to a copy, and only after the first start: the first instance has to stay open while
    // the second comes and goes.
    secondEnv.push_back("VEXLO_EXIT_AFTER_READ=1");
    auto second = StartVexlo({data.path().string(), data.path().string()}, secondEnv);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(vexlo::test::ReadFile(root / "Vexlo0/local-copy.txt"), "in use");
    // The first instance's marker also has to outlast the second one's cleaning.
    EXPECT_TRUE(fs::exists(root / "Vexlo0.tmpsvr"));

    ASSERT_EQ(kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.Wait(), 0);
    // Once its owner closes, the folder goes, together with the file the test placed in it.
    EXPECT_FALSE(fs::exists(root / "Vexlo0"));
}

TEST(Startup, SymlinkPlantedAtTheTemporaryFolderIsRefused) {
    TempDir home, data, tmp, elsewhere;
    const fs::path root = tmp / ("vexlo-" + std::to_string(getuid()));
    // The link takes the exact name the program would use and must be in place before it starts.
    fs::create_directory_symlink(elsewhere.path(), root);
    auto env = BaseEnv(home, tmp.path());
    env.push_back("VEXLO_EXIT_AFTER_READ=1");
    auto r = vexlo::test::RunProgram({vexlo::test::VexloBinary().string(), data.path().string()}, {}, env);
    // The refusal must not stop the program: it still reads its panels and ends with 0.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));  // nothing was written through the link
    EXPECT_TRUE(fs::is_symlink(root));
}

// A normal close (the window's own close once the panels are read) ends with code 0 and, in a
// build with the address and undefined-behaviour sanitizers, without a report of theirs: nothing
// that calls into the window runs while its destructor takes its panels down.
TEST(Startup, ANormalCloseIsCleanUnderTheSanitizers) {
    TempDir home, data, tmp;
    vexlo::test::WriteFile(data / "a.txt", "a");
    auto env = BaseEnv(home, tmp.path());
    env.push_back("VEXLO_EXIT_AFTER_READ=1");
    // RunProgram is used because the sanitizers' reports are looked for in stderr. In a build
    // without them the two searches find nothing and the exit code is the real check.
    const auto r = vexlo::test::RunProgram({vexlo::test::VexloBinary().string(), data.path().string(), data.path().string()}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR: AddressSanitizer"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace startup_test

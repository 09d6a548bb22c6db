// The vexlo process asked to end from outside: SIGTERM, SIGHUP and SIGINT end it the normal way
// (settings written) at any moment, also while a question box waits for an answer, and after the
// guided tour has started the program anew; a start on a folder that is not there says so and
// opens the window on the nearest folder that exists.
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "ShellTestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <signal.h>

namespace startup_signals_test {
namespace {

using vexlo::test::IniValue;
using vexlo::test::Lines;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

using vexlo::test::WaitFor;

std::string FileText(const fs::path& p) { return fs::exists(p) ? vexlo::test::ReadFile(p) : std::string(); }

// One program run with its own settings, temporary folder, panel dumps and question notes.
struct ProgramRun {
    TempDir home, tmp;
    vexlo::platform::ChildProcess child;

    // A run that an assertion left early never leaves its process behind.
    ~ProgramRun() {
        if (child.Started() && !child.TryWait()) {
            kill(child.Pid(), SIGKILL);
            child.Wait();
        }
    }

    fs::path Shown() const { return home / "shown.txt"; }
    fs::path Dump(const char* side) const { return home / "dump" / side; }

    // `launcher` goes before the program (a program that runs it in its own place, as env does).
    void Start(const std::vector<std::string>& args, const std::vector<std::string>& moreEnv = {},
               const std::vector<std::string>& launcher = {}) {
        fs::create_directories(home / "dump");
        std::vector<std::string> env{"VEXLO_HOME=" + home.path().string(), "VEXLO_SAFE=1", "QT_QPA_PLATFORM=offscreen",
                                     "VEXLO_SAFE_LOG=" + (home / "safe.log").string(), "TMPDIR=" + tmp.path().string(),
                                     "VEXLO_DUMP_PANELS=" + (home / "dump").string(),
                                     "VEXLO_QUESTIONS_SHOWN=" + Shown().string(),
                                     "VEXLO_QUESTIONS_LOG=" + (home / "questions.log").string()};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        std::vector<std::string> argv = launcher;
        argv.push_back(vexlo::test::VexloBinary().string());
        argv.insert(argv.end(), args.begin(), args.end());
        vexlo::platform::StartOptions o;
        o.extraEnv = env;
        o.nullStdio = true;
        child = vexlo::platform::StartProgram(argv, o);
    }
    // The exit code once the process has ended; -1 (after killing it) when it runs on.
    int EndsWithin(int timeoutMs) {
        std::optional<int> code;
        WaitFor([&] { return (code = child.TryWait()).has_value(); }, timeoutMs);
        if (code) return *code;
        kill(child.Pid(), SIGKILL);
        child.Wait();
        return -1;
    }
    std::string DumpedLocation(const char* side) const {
        for (const std::string& line : Lines(FileText(Dump(side))))
            if (line.rfind("#location\t", 0) == 0) return line.substr(10);
        return {};
    }
};

}  // namespace

// Each signal, at two moments: while the window is idle, and while the start's question about a
// folder that is not there waits for an answer. The process ends with code 0 and has written its
// settings as a close does.
TEST(StartupSignals, EachSignalEndsTheProgramNormallyIdleOrWhileAQuestionWaits) {
    struct Signal {
        int number;
        const char* name;
    } sent[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const Signal& sig : sent) {
        for (const bool whileAsked : {false, true}) {
            SCOPED_TRACE(std::string(sig.name) + (whileAsked ? " while a question waits" : " while idle"));
            TempDir data;
            ProgramRun run;
            const fs::path folder = whileAsked ? data / "not-there" : data.path();
            run.Start({folder.string(), data.path().string()});
            ASSERT_TRUE(run.child.Started());
            if (whileAsked) {
                ASSERT_TRUE(WaitFor([&] { return FileText(run.Shown()).find("Каталог недоступен: " + folder.string()) != std::string::npos; }));
            } else {
                ASSERT_TRUE(WaitFor([&] { return fs::exists(run.Dump("left.tsv")) && fs::exists(run.Dump("right.tsv")); }));
            }
            ASSERT_EQ(kill(run.child.Pid(), sig.number), 0);
            EXPECT_EQ(run.EndsWithin(60000), 0);
            const std::string ini = FileText(run.home / "Vexlo.ini");
            EXPECT_NE(IniValue(ini, "Size", "Width"), "<missing>");
            EXPECT_EQ(IniValue(ini, "Param", "OneRun"), "0");
            // The box was closed without an answer: it asked once and the answer logged is none.
            if (whileAsked) {
                EXPECT_NE(FileText(run.home / "questions.log").find("Каталог недоступен: " + folder.string() + "/\t0"), std::string::npos);
            }
        }
    }
}

// A start on a folder that is not there (nor its parent): the message, then the window on the
// nearest folder that exists, which the left panel shows with its rows; it then ends on SIGTERM.
TEST(StartupSignals, StartOnAMissingFolderOpensTheNearestExistingOne) {
    TempDir data;
    fs::create_directories(data / "here");
    vexlo::test::WriteFile(data / "here/file.txt", "x");
    ProgramRun run;
    run.Start({(data / "here/gone/deeper").string(), data.path().string()}, {"VEXLO_ANSWERS=1"});
    ASSERT_TRUE(run.child.Started());
    // (A failed read dumps the location it fell back to without rows; the rows come with the next,
    // and the message once the fall-back is read.)
    ASSERT_TRUE(WaitFor([&] {
        return run.DumpedLocation("left.tsv") == (data / "here").string() + "/" &&
               FileText(run.Dump("left.tsv")).find("\nfile.txt\t") != std::string::npos &&
               !FileText(run.home / "questions.log").empty();
    })) << run.DumpedLocation("left.tsv");
    const std::string asked = FileText(run.home / "questions.log");
    EXPECT_EQ(Lines(asked).size(), 1u) << asked;  // the one message
    // The message names the folder that was given.
    EXPECT_NE(asked.find("error\tКаталог недоступен: " + (data / "here/gone/deeper").string() + "/\t1"), std::string::npos) << asked;
    ASSERT_EQ(kill(run.child.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.EndsWithin(60000), 0);
}

namespace {

// The windows an X client of the process `pid` shows ("" when none).
std::string WindowsOf(const vexlo::test::XServer& x, pid_t pid) {
    return vexlo::test::RunProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, {}, {x.Env()}).out;
}

}  // namespace

// A first start whose guided tour the person ends with Esc: the tour starts the program anew in the
// process that was started (its parent still has it and reaps it the moment it ends, rather than a
// new process left to the system to collect), and SIGTERM then ends it the normal way.
TEST(StartupSignals, TheProgramTheTourStartsAnewIsStillTheProcessStartedAndEndsOnSignal) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    TempDir data;
    ProgramRun run;
    // No settings: a first start, whose tour the tests' own environment would leave out.
    run.Start({data.path().string(), data.path().string()}, {"QT_QPA_PLATFORM=xcb", x.Env()},
              {"env", "-u", "VEXLO_NO_TUTORIAL"});
    ASSERT_TRUE(run.child.Started());
    const std::string cmdline = "/proc/" + std::to_string(run.child.Pid()) + "/cmdline";
    const std::string again = std::string("\0", 1) + data.path().string() + "/" + std::string("\0", 1);
    std::string first;
    ASSERT_TRUE(WaitFor([&] { return !(first = WindowsOf(x, run.child.Pid())).empty(); }));
    first = first.substr(0, first.find('\n'));
    ASSERT_EQ(FileText(cmdline).find(again), std::string::npos);
    ASSERT_EQ(vexlo::test::RunProgram({"xdotool", "key", "--window", first, "Escape"}, {}, {x.Env()}).exitCode, 0);
    // The tour's end runs the program again on the panels' locations (each with its "/"); it takes
    // the signals over (the run before it had them too) and shows its window.
    const auto catchesSigterm = [&] {
        for (const std::string& line : Lines(FileText("/proc/" + std::to_string(run.child.Pid()) + "/status")))
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return 0ull;
    };
    std::optional<int> ended;
    ASSERT_TRUE(WaitFor([&] {
        if ((ended = run.child.TryWait())) return true;
        return FileText(cmdline).find(again) != std::string::npos && catchesSigterm() &&
               !WindowsOf(x, run.child.Pid()).empty();
    }));
    ASSERT_FALSE(ended.has_value()) << "the process that was started ended with the tour (exit " << *ended
                                    << "): the program it started is not its parent's to wait for";
    ASSERT_EQ(kill(run.child.Pid(), SIGTERM), 0);
    EXPECT_EQ(run.EndsWithin(60000), 0);
    EXPECT_NE(IniValue(FileText(run.home / "Vexlo.ini"), "Size", "Width"), "<missing>");
}

}  // namespace
}  // namespace startup_signals_test

#include "platform/Process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    TempDir dir;
    // Names that a shell would split, expand or run.
    std::vector<std::string> args = {"a b", "$(touch pwned)", "'q'", "*", "x;y", "-n", ""};
    // The fixture script (our own text) writes each argument it receives on a line of its own.
    std::string out = (dir / "out").string();
    std::vector<std::string> sh = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > out", "sh"};
    sh.insert(sh.end(), args.begin(), args.end());
    EXPECT_EQ(vp::RunAndWait(sh, dir.path()), 0);
    EXPECT_EQ(ReadFile(out), "a b\n$(touch pwned)\n'q'\n*\nx;y\n-n\n\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(Process, ExitCodesWorkFolderAndMissingPrograms) {
    TempDir dir;
    EXPECT_EQ(vp::RunAndWait({"sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(vp::RunAndWait({"sh", "-c", "kill -TERM $$"}), 128 + 15);
    EXPECT_EQ(vp::RunAndWait({"sh", "-c", "pwd > here"}, dir.path()), 0);
    EXPECT_EQ(ReadFile(dir / "here"), dir.path().string() + "\n");
    EXPECT_EQ(vp::RunAndWait({"no-such-program-vexlo"}), -1);
    auto c = vp::StartProgram({"/nonexistent/prog"});
    EXPECT_FALSE(c.Started());
    EXPECT_EQ(c.StartError(), ENOENT);
    EXPECT_EQ(vp::RunAndWait({"true"}, (dir / "missing").string()), -1);
}

TEST(Process, NonBlockingWaitThroughPidFd) {
    auto c = vp::StartProgram({"sleep", "0.2"});
    ASSERT_TRUE(c.Started());
    EXPECT_FALSE(c.TryWait().has_value());
    if (c.PidFd() >= 0) {
        pollfd p{c.PidFd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0);      // still running
        EXPECT_EQ(poll(&p, 1, 5000), 1);  // readable once it ends
    }
    auto start = std::chrono::steady_clock::now();
    std::optional<int> code;
    while (!(code = c.TryWait()) && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(c.Wait(), 0);
}

TEST(Process, FindExecutable) {
    EXPECT_EQ(vp::FindExecutable("sh").empty(), false);
    EXPECT_EQ(vp::FindExecutable("/bin/sh"), "/bin/sh");
    EXPECT_EQ(vp::FindExecutable("no-such-program-vexlo"), "");
    EXPECT_EQ(vp::FindExecutable("/etc/passwd"), "");  // not executable
    EXPECT_EQ(vp::FindExecutable(""), "");
}

TEST(Process, UserCommandLineRunsThroughTheShellInTheFolder) {
    TempDir dir;
    setenv("VEXLO_TEST_SHELL_KEEP", getenv("SHELL") ? getenv("SHELL") : "", 1);
    setenv("SHELL", "/bin/sh", 1);
    auto c = vp::RunUserCommandLine("echo one > a.txt && echo two | tr a-z A-Z > b.txt", dir.path());
    ASSERT_TRUE(c.Started());
    EXPECT_EQ(c.Wait(), 0);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "one\n");
    EXPECT_EQ(ReadFile(dir / "b.txt"), "TWO\n");
    // Without a usable $SHELL: the account's login shell, else /bin/sh.
    const passwd* pw = getpwuid(getuid());
    const std::string login = pw && pw->pw_shell && pw->pw_shell[0] == '/' && access(pw->pw_shell, X_OK) == 0
                                  ? pw->pw_shell
                                  : "/bin/sh";
    setenv("SHELL", "relative-shell", 1);
    EXPECT_EQ(vp::UserShell(), login);
    unsetenv("SHELL");
    EXPECT_EQ(vp::UserShell(), login);
    setenv("SHELL", getenv("VEXLO_TEST_SHELL_KEEP"), 1);
}

// A shell started for a line has gone on once it runs the line's command (replaced itself with it,
// a script of its own language included, or started a process for it); never while it works the
// line with its own commands, nor when it finds no such command.
TEST(Process, ShellHasGoneOnOnceItRunsTheCommand) {
    TempDir dir;
    WriteFile(dir / "script.sh", "#!/bin/sh\nsleep 2\n");
    fs::permissions(dir / "script.sh", fs::perms::owner_all);
    struct Case {
        const char* line;
        bool goesOn;
    };
    const Case cases[] = {{"sleep 2", true},
                          {"true; sleep 2", true},
                          {"sleep 2 | cat", true},
                          {"./script.sh", true},
                          {"i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done", false},
                          {"no-such-command-vexlo", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        vp::StartOptions options;
        options.workFolder = dir.path().string();
        auto child = vp::StartProgram({"/bin/sh", "-c", c.line}, options);
        ASSERT_TRUE(child.Started());
        bool wentOn = false;
        const auto start = std::chrono::steady_clock::now();
        while (!wentOn && !child.TryWait() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            wentOn = child.HasGoneOn();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(wentOn, c.goesOn);
        if (c.goesOn) kill(child.Pid(), SIGKILL);
        child.Wait();
        EXPECT_FALSE(child.HasGoneOn());
    }
}

TEST(Process, DetachedProgramRuns) {
    TempDir dir;
    ASSERT_TRUE(vp::StartDetached({"sh", "-c", "echo $PPID > ran"}, dir.path()));
    for (int i = 0; i < 300 && !fs::exists(dir / "ran"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "ran"));
}

TEST(Process, OpenDocumentHandsThePathToXdgOpenAlone) {
    TempDir dir;
    WriteFile(dir / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + (dir / "args").string() + ".tmp\"\n"
                                "mv \"" + (dir / "args").string() + ".tmp\" \"" + (dir / "args").string() + "\"\n");
    chmod((dir / "xdg-open").c_str(), 0755);
    std::string oldPath = getenv("PATH");
    setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
    auto waitArgs = [&] {
        for (int i = 0; i < 300 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string a = fs::exists(dir / "args") ? ReadFile(dir / "args") : "";
        fs::remove(dir / "args");
        return a;
    };
    EXPECT_TRUE(vp::OpenDocument("/tmp/a b; rm -rf x.pdf"));
    EXPECT_EQ(waitArgs(), "[/tmp/a b; rm -rf x.pdf]\n");
    EXPECT_TRUE(vp::OpenDocument("--help.txt", dir.path()));
    EXPECT_EQ(waitArgs(), "[./--help.txt]\n");
    setenv("PATH", oldPath.c_str(), 1);
}

// Names put on the command line come back from each shell as one word of their own bytes, and
// nothing in them runs: every shell on this machine reads the word ShellWord made for it.
TEST(ShellWord, EveryShellReadsTheNameBackAsItsOwnBytes) {
    const std::string names[] = {
        "report.txt", "-rf", "a b.txt", "$(touch pwned).txt", "`touch pwned`", "it's", "a\\b", "\\'; touch pwned; echo '",
        "two\nlines", "caf\xE9.txt", "d\xFF", "tab\there", "Отчёт за май.txt", "nbsp\xC2\xA0x", "~root", "*.txt", "a=b",
        "x;touch pwned", "$HOME", "!!", "#comment", "{a,b}", "\x1B[31mred",
        "-two\nlines", "50%s\\n'x\n\xFF", "cr\rx\vy\fz", "para\xE2\x80\xA9graph\xC2\x85", "trail\n"};
    int shellsTried = 0;
    for (const char* shell : {"/bin/sh", "bash", "dash", "zsh", "mksh", "fish"}) {
        const std::string path = vp::FindExecutable(shell);
        if (path.empty()) continue;
        ++shellsTried;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(shell) + " " + name);
            TempDir dir;
            const std::string word = vp::ShellWord(name, path);
            EXPECT_EQ(word.find_first_of("\n\r\v\f"), std::string::npos) << word;
            if (word.empty()) {
                // Only a name ending in a line break, for a shell without escapes of its own.
                EXPECT_EQ(name.back(), '\n');
                EXPECT_FALSE(vp::ShellWord(name, "/bin/bash").empty());
                continue;
            }
            const RunResult r = RunProgram({path, "-c", "printf '%s' " + word}, dir.path());
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, name[0] == '-' ? "./" + name : name) << word;
            EXPECT_FALSE(fs::exists(dir / "pwned")) << word;
        }
    }
    EXPECT_GT(shellsTried, 0);
}

// What a person sees on the line: plain names stay bare, others are quoted in the form their
// shell reads; bytes a reader cannot see become escapes where the shell has them.
TEST(ShellWord, PlainNamesStayBareOthersAreQuotedForTheShell) {
    const struct {
        const char* name;
        const char* shell;
        const char* word;
    } cases[] = {
        {"report-2.txt", "/bin/sh", "report-2.txt"},
        {"Отчёт.txt", "/bin/bash", "Отчёт.txt"},
        {"-rf", "/bin/sh", "./-rf"},
        {"a b.txt", "/bin/bash", "'a b.txt'"},
        {"$(touch x).txt", "/bin/bash", "'$(touch x).txt'"},
        {"it's", "/bin/sh", "'it'\\''s'"},
        {"caf\xE9.txt", "/bin/bash", "$'caf\\351.txt'"},
        {"two\nlines", "/usr/bin/zsh", "$'two\\012lines'"},
        {"caf\xE9.txt", "/bin/dash", "'caf\xE9.txt'"},
        {"it's a\\b", "/usr/bin/fish", "'it\\'s a\\\\b'"},
        {"two\nlines", "/bin/dash", "\"$(printf 'two\\012lines')\""},
        {"-it's\n50%", "/bin/sh", "\"$(printf './-it'\\''s\\01250%%')\""},
        {"trail\n", "/bin/sh", ""},
        {"two\rlines", "/usr/bin/fish", "'two'\\X0D'lines'"},
    };
    for (const auto& c : cases) EXPECT_EQ(vp::ShellWord(c.name, c.shell), c.word) << c.name << " " << c.shell;
}

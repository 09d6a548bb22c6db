#include "platform/Process.h"

#include <gtest/gtest.h>
#include <poll.h>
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
    setenv("SHELL", "relative-shell", 1);
    EXPECT_EQ(vp::UserShell(), "/bin/sh");
    setenv("SHELL", getenv("VEXLO_TEST_SHELL_KEEP"), 1);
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

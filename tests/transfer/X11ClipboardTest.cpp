// The clipboard as other programs see it: the program runs on an X server of its own (Xvfb), Alt+C
// is typed with xdotool and xclip reads what it offers; files xclip puts on the clipboard are
// pasted with Alt+V.
#include "platform/DesktopActions.h"
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <unistd.h>

using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;
namespace vp = vexlo::platform;

namespace {

// Waits for a condition, checking it every 100 ms, for at most `seconds`.
bool WaitFor(const std::function<bool()>& ready, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

}  // namespace

TEST(X11Clipboard, AltCOffersUriListsToXclipAndAltVPastesWhatXclipOffers) {
    for (const char* tool : {"Xvfb", "xclip", "xdotool"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir root, home;
    fs::create_directories(root / "src");
    fs::create_directories(root / "dst");
    WriteFile(root / "src/a.txt", "alpha");
    WriteFile(root / "outside.txt", "from xclip");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    const std::vector<std::string> env{x.Env(), "QT_QPA_PLATFORM=xcb", "VEXLO_SAFE=1",
                                       "VEXLO_HOME=" + home.path().string()};
    vp::StartOptions o;
    o.extraEnv = env;
    o.nullStdio = true;
    vp::ChildProcess program = vp::StartProgram(
        {vexlo::test::VexloBinary().string(), (root / "src").string() + "/", (root / "dst").string() + "/"}, o);
    ASSERT_TRUE(program.Started());
    auto tool = [&](std::vector<std::string> argv) { return RunProgram(argv, {}, env); };
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
        const auto r = tool({"xdotool", "search", "--onlyvisible", "--name", "Vexlo Professional"});
        if (r.exitCode != 0 || r.out.empty()) return false;
        window = r.out.substr(0, r.out.find('\n'));
        return true;
    }, 60));
    tool({"xdotool", "windowfocus", "--sync", window});
    // The left panel: the cursor to "a.txt", then Alt+C.
    tool({"xdotool", "key", "--window", window, "Home", "Down", "alt+c"});
    const std::string uri = vp::FileUri((root / "src/a.txt").string());
    std::string offered;
    EXPECT_TRUE(WaitFor([&] {
        offered = tool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).out;
        return offered.find(uri) != std::string::npos;
    }, 30)) << offered;
    EXPECT_EQ(offered, uri + "\r\n");
    EXPECT_EQ(tool({"xclip", "-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"}).out, "copy\n" + uri);

    // xclip takes the clipboard with a file of its own; Alt+V in the right panel copies it there.
    WriteFile(root / "list.txt", vp::FileUri((root / "outside.txt").string()) + "\r\n");
    vp::StartOptions xo;
    xo.extraEnv = env;
    xo.nullStdio = true;
    vp::ChildProcess xclip =
        vp::StartProgram({"xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list", (root / "list.txt").string()}, xo);
    ASSERT_TRUE(xclip.Started());
    xclip.Wait();  // it goes on serving the clipboard in the background
    ASSERT_TRUE(WaitFor([&] {
        return tool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}).out.find("outside.txt") !=
               std::string::npos;
    }, 20));
    tool({"xdotool", "windowfocus", "--sync", window});
    tool({"xdotool", "key", "--window", window, "Tab", "alt+v"});
    EXPECT_TRUE(WaitFor([&] { return ReadFile(root / "dst/outside.txt") == "from xclip"; }, 30));
    EXPECT_EQ(ReadFile(root / "outside.txt"), "from xclip");

    tool({"xdotool", "key", "--window", window, "F10"});
    if (!WaitFor([&] { return program.TryWait().has_value(); }, 30)) {
        ::kill(program.Pid(), SIGTERM);
        program.Wait();
    }
    // The xclip server ends with the X server.
}

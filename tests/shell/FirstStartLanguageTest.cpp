// The first start chooses its language by the locale where it names Russian or English, else by
// the keyboard: English where no Russian layout is installed. The real program on an X server of
// the test's own, whose keyboard has the default "us" layout or "us,ru".
#include "platform/Process.h"
#include "support/TestSupport.h"
#include "support/XServer.h"
#include "ShellTestText.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <signal.h>

namespace first_start_language_test {
namespace {

using vexlo::test::IniValue;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

using vexlo::test::WaitFor;

// The layouts of the server's keyboard: setxkbmap where the server takes the keymap, else the
// XKB rules names written as setxkbmap leaves them (some Xvfb builds keep their first keymap).
bool UseLayouts(const vexlo::test::XServer& x, const std::string& layouts) {
    if (vexlo::test::HaveTool("setxkbmap"))
        vexlo::test::RunProgram({"setxkbmap", "-layout", layouts}, {}, {x.Env()});
    int screen = 0;
    xcb_connection_t* c = xcb_connect(x.Display().c_str(), &screen);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const char kName[] = "_XKB_RULES_NAMES";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    bool ok = false;
    if (atom) {
        xcb_get_property_reply_t* now =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
        const std::string have = now ? std::string(static_cast<const char*>(xcb_get_property_value(now)),
                                                   size_t(xcb_get_property_value_length(now)))
                                     : std::string();
        std::free(now);
        const std::string want = std::string("evdev") + '\0' + "pc105" + '\0' + layouts + '\0' + '\0' + '\0';
        ok = have.find(std::string(1, '\0') + layouts + '\0') != std::string::npos;
        if (!ok) {
            xcb_generic_error_t* error = xcb_request_check(
                c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8,
                                               uint32_t(want.size()), want.data()));
            ok = error == nullptr;
            std::free(error);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return ok;
}

// Starts the program for the first time on the display (the desktop's settings and locale as
// given), waits until both panels are read, closes it and gives back its "Lang".
std::string FirstStartLanguage(const vexlo::test::XServer& x, const std::string& locale) {
    TempDir home, left, right;
    fs::create_directories(home / "dump");
    vexlo::platform::StartOptions o;
    o.extraEnv = {"VEXLO_HOME=" + home.path().string(), "VEXLO_SAFE=1", "VEXLO_SAFE_LOG=" + (home / "safe.log").string(),
                  "QT_QPA_PLATFORM=xcb", x.Env(), "LANG=" + locale, "LC_ALL=" + locale, "LC_MESSAGES=",
                  "VEXLO_KEYBOARD_LAYOUTS=", "VEXLO_DUMP_PANELS=" + (home / "dump").string(),
                  "XDG_CONFIG_HOME=" + (home / "config").string()};
    o.nullStdio = true;
    vexlo::platform::ChildProcess child = vexlo::platform::StartProgram(
        {vexlo::test::VexloBinary().string(), left.path().string(), right.path().string()}, o);
    if (!child.Started()) return "not started";
    const bool read = WaitFor([&] { return fs::exists(home / "dump/left.tsv") && fs::exists(home / "dump/right.tsv"); });
    kill(child.Pid(), SIGTERM);
    child.Wait();
    if (!read) return "panels not read";
    return IniValue(vexlo::test::ReadFile(home / "Vexlo.ini"), "Param", "Lang");
}

}  // namespace

TEST(FirstStartLanguage, EnglishWithoutARussianKeyboardLayout) {
    vexlo::test::XServer x;
    if (!x.Running()) GTEST_SKIP() << "no X server: " << x.Error();
    // The locale names the language where it names Russian or English; the keyboard decides only
    // where it names neither (the C locale).
    EXPECT_EQ(FirstStartLanguage(x, "C.UTF-8"), "1");      // the default "us" keyboard: English
    EXPECT_EQ(FirstStartLanguage(x, "ru_RU.UTF-8"), "0");  // a Russian locale, "us" alone: Russian
    ASSERT_TRUE(UseLayouts(x, "us,ru"));
    EXPECT_EQ(FirstStartLanguage(x, "C.UTF-8"), "0");      // a Russian layout among the groups
    EXPECT_EQ(FirstStartLanguage(x, "en_US.UTF-8"), "1");  // an English locale over it
}

}  // namespace
}  // namespace first_start_language_test

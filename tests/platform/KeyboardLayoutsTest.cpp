// The keyboard layouts the first start asks about: the X keyboard's layout groups on a real X
// server of the test's own, the desktop's input sources, and the locale where neither answers.
#include "platform/KeyboardLayouts.h"

#include "support/TestSupport.h"
#include "support/XServer.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vexlo::platform;
using Layouts = std::vector<std::string>;

namespace {

// Sets environment entries for one test and puts the old values back after it.
class Env {
public:
    ~Env() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The XKB rules names of the root window, written as setxkbmap writes them (rules, model, layout,
// variant, options, each ended by NUL).
bool WriteRulesNames(const std::string& display, const std::string& layout) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const char kName[] = "_XKB_RULES_NAMES";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
    bool ok = false;
    if (atom) {
        std::string value = std::string("evdev") + '\0' + "pc105" + '\0' + layout + '\0' + '\0' + '\0';
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8,
                                           uint32_t(value.size()), value.data()));
        ok = error == nullptr;
        std::free(error);
        std::free(atom);
    }
    xcb_disconnect(c);
    return ok;
}

// The layouts set on the server's keyboard: with setxkbmap where the server takes its keymap,
// else written in the rules names as setxkbmap leaves them (some Xvfb builds keep their first
// keymap whatever they are sent).
void UseLayouts(const vexlo::test::XServer& x, const std::string& layouts) {
    if (vexlo::test::HaveTool("setxkbmap")) {
        vexlo::test::RunProgram({"setxkbmap", "-layout", layouts}, {}, {x.Env()});
        std::string joined;
        for (const std::string& l : XKeyboardLayouts()) joined += (joined.empty() ? "" : ",") + l;
        if (joined == layouts) return;
    }
    ASSERT_TRUE(WriteRulesNames(x.Display(), layouts));
}

}  // namespace

TEST(KeyboardLayouts, LayoutFieldsAndInputSourcesAreRead) {
    const struct {
        const char* field;
        Layouts layouts;
    } fields[] = {
        {"us", {"us"}},
        {"us,ru", {"us", "ru"}},
        {"de, ru(phonetic) ,", {"de", "ru(phonetic)"}},
        {"", {}},
    };
    for (const auto& f : fields) EXPECT_EQ(SplitLayoutList(f.field), f.layouts) << f.field;

    const struct {
        const char* value;
        Layouts layouts;
    } sources[] = {
        {"[('xkb', 'us'), ('xkb', 'ru')]\n", {"us", "ru"}},
        {"[('xkb', 'us'), ('ibus', 'anthy'), ('xkb', 'ru+phonetic')]", {"us", "ru+phonetic"}},
        {"@a(ss) []\n", {}},
        {"", {}},
    };
    for (const auto& s : sources) EXPECT_EQ(ParseInputSources(s.value), s.layouts) << s.value;
}

// The X keyboard decides, over the locale: "us" alone is no Russian layout even under a Russian
// locale; "us,ru" is one even under the C locale.
TEST(KeyboardLayouts, TheXKeyboardsLayoutGroupsDecide) {
    vexlo::test::XServer x;
    if (!x.Running()) GTEST_SKIP() << "no X server: " << x.Error();
    Env env;
    env.Set("VEXLO_KEYBOARD_LAYOUTS", std::nullopt);
    env.Set("DISPLAY", x.Display());
    env.Set("LC_ALL", std::string("ru_RU.UTF-8"));

    EXPECT_EQ(XKeyboardLayouts(), Layouts{"us"});
    EXPECT_EQ(KeyboardLayouts(), Layouts{"us"});
    EXPECT_TRUE(NoRussianLayout());

    UseLayouts(x, "us,ru");
    env.Set("LC_ALL", std::string("C.UTF-8"));
    EXPECT_EQ(XKeyboardLayouts(), (Layouts{"us", "ru"}));
    EXPECT_FALSE(NoRussianLayout());

    UseLayouts(x, "ru(phonetic),de");
    EXPECT_FALSE(NoRussianLayout());
}

// Without a display the desktop's input sources decide; without them, the locale.
TEST(KeyboardLayouts, WithoutADisplayTheInputSourcesThenTheLocaleDecide) {
    Env env;
    env.Set("VEXLO_KEYBOARD_LAYOUTS", std::nullopt);
    env.Set("DISPLAY", std::nullopt);
    env.Set("LC_MESSAGES", std::nullopt);
    env.Set("LANG", std::nullopt);
    vexlo::test::TempDir bin;
    // A desktop whose settings list the input sources (a gsettings of the test's own).
    vexlo::test::WriteFile(bin / "gsettings",
                           "#!/bin/sh\n[ \"$2\" = org.gnome.desktop.input-sources ] && [ \"$3\" = sources ] || exit 1\n"
                           "echo \"$VEXLO_TEST_SOURCES\"\n");
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    env.Set("PATH", bin.path().string());

    env.Set("VEXLO_TEST_SOURCES", std::string("[('xkb', 'us'), ('xkb', 'ru')]"));
    env.Set("LC_ALL", std::string("C.UTF-8"));
    EXPECT_EQ(KeyboardLayouts(), (Layouts{"us", "ru"}));
    EXPECT_FALSE(NoRussianLayout());

    env.Set("VEXLO_TEST_SOURCES", std::string("[('xkb', 'de')]"));
    env.Set("LC_ALL", std::string("ru_RU.UTF-8"));
    EXPECT_TRUE(NoRussianLayout());

    // No sources: the locale.
    env.Set("VEXLO_TEST_SOURCES", std::string("@a(ss) []"));
    EXPECT_TRUE(KeyboardLayouts().empty());
    EXPECT_FALSE(NoRussianLayout());
    env.Set("LC_ALL", std::string("C.UTF-8"));
    EXPECT_TRUE(NoRussianLayout());
    env.Set("LC_ALL", std::nullopt);
    env.Set("LANG", std::string("ru_RU.UTF-8"));
    EXPECT_FALSE(NoRussianLayout());

    // No gsettings at all.
    env.Set("PATH", (bin / "none").string());
    EXPECT_FALSE(NoRussianLayout());
    env.Set("LANG", std::string("C.UTF-8"));
    EXPECT_TRUE(NoRussianLayout());
}

// The first start's language: the locale's messages language where it is Russian or English (the
// first of LC_ALL, LC_MESSAGES and LANG that is set), else the layouts.
TEST(KeyboardLayouts, TheLocaleNamesTheFirstStartsLanguageBeforeTheLayouts) {
    Env env;
    env.Set("DISPLAY", std::nullopt);
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* layouts;
        bool english;
    } const cases[] = {
        {"ru_RU.UTF-8", nullptr, nullptr, "us", false},  {nullptr, nullptr, "ru_RU.UTF-8", "us", false},
        {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", "us", false}, {"en_US.UTF-8", "ru_RU.UTF-8", nullptr, "us,ru", true},
        {nullptr, nullptr, "en_GB", "ru", true},        {"C.UTF-8", nullptr, "ru_RU.UTF-8", "us", true},
        {"C.UTF-8", nullptr, nullptr, "us,ru", false},  {nullptr, nullptr, "de_DE.UTF-8", "us", true},
        {nullptr, nullptr, "de_DE.UTF-8", "de,ru", false}, {nullptr, nullptr, "rue_UA", "us", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " +
                     (c.lang ? c.lang : "-") + " " + c.layouts);
        env.Set("LC_ALL", c.all ? std::optional<std::string>(c.all) : std::nullopt);
        env.Set("LC_MESSAGES", c.messages ? std::optional<std::string>(c.messages) : std::nullopt);
        env.Set("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
        env.Set("VEXLO_KEYBOARD_LAYOUTS", std::string(c.layouts));
        EXPECT_EQ(FirstStartEnglish(), c.english);
    }
}

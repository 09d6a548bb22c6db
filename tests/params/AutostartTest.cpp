// Logon start entries of the resident modes: the entry's text is a valid desktop entry whatever the
// program's path holds, on/off follows the user's file and the system's, a failed write says why,
// and safe mode records (writing only into a sandbox inside $VEXLO_HOME).
#include "platform/Autostart.h"
#include "platform/Power.h"
#include "platform/SystemErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace autostart_test {
namespace {

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
public:
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// desktop-file-validate's verdict on a file: empty when valid, else its complaints.
std::string Validate(const fs::path& file) {
    auto r = vexlo::test::RunProgram({"desktop-file-validate", file.string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err + " (exit " + std::to_string(r.exitCode) + ")";
}

// The Exec value read back the way a launcher does: string-value escapes first, then the
// command-line quoting. Written here from the rules, independently of the code under test.
std::vector<std::string> SplitExec(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> argv;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < unescaped.size()) word += unescaped[++i];
            else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') word += unescaped[++i];
            else word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord) argv.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            word += '%';
            ++i;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) argv.push_back(word);
    return argv;
}

std::string ExecValue(const std::string& entry) {
    const size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    return entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
}

}  // namespace

// Every path a program can lie under gives an entry the validator accepts and whose Exec reads back
// as exactly the program and the mode word.
TEST(Autostart, EntryTextIsValidAndExecReadsBack) {
    VEXLO_REQUIRE_TOOL("desktop-file-validate");
    TempDir dir;
    const std::string paths[] = {
        "/usr/bin/vexlo",
        "/opt/my apps/vexlo",
        "/opt/100%/vexlo",
        "/x/$HOME/a\"b`c\\d/vexlo",
        "/tmp/Вексло/'quoted' & (more);|<>*?#~/vexlo",
    };
    int n = 0;
    for (const std::string& exe : paths) {
        for (const char* mode : {"lang", "runn", "clipbrd"}) {
            std::string why;
            const std::string text = vp::AutostartEntryText(mode, exe, &why);
            ASSERT_FALSE(text.empty()) << exe << ": " << why;
            const fs::path file = dir / ("vexlo-" + std::to_string(n++) + ".desktop");
            WriteFile(file, text);
            EXPECT_EQ(Validate(file), "") << exe << "\n" << text;
            EXPECT_EQ(SplitExec(ExecValue(text)), (std::vector<std::string>{exe, mode})) << text;
        }
    }
}

TEST(Autostart, PathsThatCannotStandInAnEntryAreRefused) {
    struct Case {
        std::string mode, exe;
        const char* why;
    } cases[] = {
        {"lang", "/opt/a\nb/vexlo", "control character"},
        {"lang", "/opt/a\tb/vexlo", "control character"},
        {"lang", std::string("/opt/\xC0\xAF/vexlo"), "UTF-8"},
        {"lang", std::string("/opt/\xFF/vexlo"), "UTF-8"},
        {"lang", "vexlo", "absolute"},
        {"../x", "/usr/bin/vexlo", "mode"},
        {"Lang", "/usr/bin/vexlo", "mode"},
        {"", "/usr/bin/vexlo", "mode"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(vp::AutostartEntryText(c.mode, c.exe, &why), "") << c.exe;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.exe << ": " << why;
    }
}

// Outside safe mode: on writes the entry, off removes it; a system entry of the same name is
// hidden by a user entry with Hidden=true instead; a hidden user entry counts as off.
TEST(Autostart, OnOffAndTheSystemsEntries) {
    TempDir dir;
    Env env;
    env.Set("VEXLO_SAFE", "0");
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").string());
    env.Set("XDG_CONFIG_DIRS", (dir / "sys1").string() + ":" + (dir / "sys2").string());

    EXPECT_FALSE(vp::AutostartEnabled("lang"));
    auto on = vp::SetAutostart("lang", true, "/opt/my apps/vexlo");
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_EQ(on.file, (dir / "cfg/autostart/vexlo-lang.desktop").string());
    EXPECT_TRUE(vp::AutostartEnabled("lang"));
    EXPECT_EQ(ExecValue(ReadFile(on.file)), "\"/opt/my apps/vexlo\" lang");
    auto off = vp::SetAutostart("lang", false, "/opt/my apps/vexlo");
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_FALSE(fs::exists(on.file));
    EXPECT_FALSE(vp::AutostartEnabled("lang"));
    EXPECT_TRUE(vp::SetAutostart("lang", false, "").ok);  // nothing to remove is no error

    // A system folder's entry starts the mode until the user's hidden entry covers it.
    fs::create_directories(dir / "sys2/autostart");
    WriteFile(dir / "sys2/autostart/vexlo-runn.desktop", vp::AutostartEntryText("runn", "/usr/bin/vexlo"));
    EXPECT_TRUE(vp::AutostartEnabled("runn"));
    off = vp::SetAutostart("runn", false, "/usr/bin/vexlo");
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_NE(ReadFile(off.file).find("\nHidden=true\n"), std::string::npos);
    EXPECT_FALSE(vp::AutostartEnabled("runn"));
    if (vexlo::test::HaveTool("desktop-file-validate")) {
        EXPECT_EQ(Validate(off.file), "");
    }
    ASSERT_TRUE(vp::SetAutostart("runn", true, "/usr/bin/vexlo").ok);
    EXPECT_TRUE(vp::AutostartEnabled("runn"));
    EXPECT_EQ(ReadFile(off.file).find("Hidden"), std::string::npos);

    // Entries the desktop's own settings switched off.
    fs::create_directories(dir / "cfg/autostart");
    WriteFile(dir / "cfg/autostart/vexlo-clipbrd.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=x\nHidden=true\n");
    EXPECT_FALSE(vp::AutostartEnabled("clipbrd"));
    WriteFile(dir / "cfg/autostart/vexlo-clipbrd.desktop",
              "[Desktop Entry]\nType=Application\nName=x\nExec=x\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(vp::AutostartEnabled("clipbrd"));
    WriteFile(dir / "cfg/autostart/vexlo-clipbrd.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=x\n");
    EXPECT_TRUE(vp::AutostartEnabled("clipbrd"));
    // The short forms of the power backend take the same road.
    EXPECT_TRUE(vp::LogonStartEnabled("clipbrd"));
    EXPECT_TRUE(vp::SetLogonStart("clipbrd", false, ""));
    EXPECT_FALSE(vp::LogonStartEnabled("clipbrd"));
}

// A failed write names the file and gives the system's reason.
TEST(Autostart, FailedWriteSaysWhy) {
    TempDir dir;
    Env env;
    env.Set("VEXLO_SAFE", "0");
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").string());
    env.Set("XDG_CONFIG_DIRS", (dir / "none").string());
    fs::create_directories(dir / "cfg");
    WriteFile(dir / "cfg/autostart", "a file where the folder belongs");
    auto r = vp::SetAutostart("lang", true, "/usr/bin/vexlo");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.file, (dir / "cfg/autostart/vexlo-lang.desktop").string());
    EXPECT_EQ(r.error, vexlo::platform::SystemErrorText(ENOTDIR));  // in the interface language

    fs::remove(dir / "cfg/autostart");
    fs::create_directories(dir / "cfg/autostart/vexlo-runn.desktop");  // a folder in the entry's place
    r = vp::SetAutostart("runn", true, "/usr/bin/vexlo");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, vexlo::platform::SystemErrorText(EISDIR));
    // Nothing of the attempt is left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir / "cfg/autostart")) files += e.is_regular_file();
    EXPECT_EQ(files, 0);
}

// Safe mode records every change and start; it writes an entry only into a folder inside
// $VEXLO_HOME, and never starts a program.
TEST(Autostart, SafeModeRecordsAndWritesOnlyIntoTheSandbox) {
    TempDir dir;
    Env env;
    env.Set("VEXLO_SAFE", "1");
    env.Set("VEXLO_SAFE_LOG", (dir / "safe.log").string());
    env.Set("VEXLO_HOME", (dir / "home").string());
    env.Set("XDG_CONFIG_DIRS", (dir / "none").string());

    env.Set("XDG_CONFIG_HOME", (dir / "outside").string());
    EXPECT_TRUE(vp::SetAutostart("lang", true, "/usr/bin/vexlo").ok);
    EXPECT_FALSE(fs::exists(dir / "outside"));
    // A path that only looks inside through "..".
    env.Set("XDG_CONFIG_HOME", (dir / "home/../outside").string());
    EXPECT_TRUE(vp::SetAutostart("lang", true, "/usr/bin/vexlo").ok);
    EXPECT_FALSE(fs::exists(dir / "outside"));

    // A link inside the sandbox that leads out of it.
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "outside2");
    fs::create_directory_symlink(dir / "outside2", dir / "home/link");
    env.Set("XDG_CONFIG_HOME", (dir / "home/link").string());
    EXPECT_TRUE(vp::SetAutostart("lang", true, "/usr/bin/vexlo").ok);
    EXPECT_FALSE(fs::exists(dir / "outside2/autostart"));

    env.Set("XDG_CONFIG_HOME", (dir / "home/config").string());
    EXPECT_TRUE(vp::SetAutostart("runn", true, "/usr/bin/vexlo").ok);
    EXPECT_TRUE(fs::exists(dir / "home/config/autostart/vexlo-runn.desktop"));
    EXPECT_TRUE(vp::AutostartEnabled("runn"));
    EXPECT_TRUE(vp::StartSideMode("/usr/bin/vexlo", "runn"));
    EXPECT_FALSE(vp::StartSideMode("/usr/bin/vexlo", "-x"));

    EXPECT_EQ(ReadFile(dir / "safe.log"),
              "SetLogonStart\tlang\ton\t/usr/bin/vexlo\n"
              "SetLogonStart\tlang\ton\t/usr/bin/vexlo\n"
              "SetLogonStart\tlang\ton\t/usr/bin/vexlo\n"
              "SetLogonStart\trunn\ton\t/usr/bin/vexlo\n"
              "StartSideMode\trunn\t/usr/bin/vexlo\n");
}

}  // namespace
}  // namespace autostart_test

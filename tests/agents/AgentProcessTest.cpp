// The agents as the user meets them: each test starts an Xvfb of its own, runs `vexlo lang`,
// `vexlo runn` or `vexlo clipbrd` against it and drives them with xclip and xdotool.
#include "support/TestSupport.h"
#include "support/XServer.h"

#include "platform/Process.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Waits until the condition holds (checked every 50 ms), at most `seconds`.
bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xclip", "xdotool"})
            if (!vexlo::test::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
        x_ = std::make_unique<vexlo::test::XServer>();
        ASSERT_TRUE(x_->Running()) << x_->Error();
        chmod(runtime_.path().c_str(), 0700);
    }
    void TearDown() override {
        for (auto& agent : agents_)
            if (agent.Started() && !agent.TryWait()) {
                kill(agent.Pid(), SIGTERM);
                agent.Wait();
            }
        agents_.clear();
        for (auto& other : others_)
            if (other.Started() && !other.TryWait()) {
                kill(other.Pid(), SIGKILL);
                other.Wait();
            }
        others_.clear();
        x_.reset();
    }

    std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env = {x_->Env(),
                                         "QT_QPA_PLATFORM=xcb",
                                         "VEXLO_HOME=" + home_.path().string(),
                                         "VEXLO_SAFE=1",
                                         "VEXLO_SAFE_LOG=" + (home_ / "safe.log").string(),
                                         "VEXLO_NO_TUTORIAL=1",
                                         "VEXLO_AGENT_LOG=" + LogPath(),
                                         "XDG_RUNTIME_DIR=" + runtime_.path().string(),
                                         "TMPDIR=" + runtime_.path().string(),
                                         "LC_ALL=C.UTF-8"};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    std::string LogPath() const { return (home_ / "agent.log").string(); }
    std::string Log() const { return ReadFile(LogPath()); }
    int Count(const std::string& what) const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }

    void WriteIni(const std::string& text) { WriteFile(home_ / "Vexlo.ini", text); }

    // Starts an agent and waits until its keys are taken.
    void StartAgent(const std::string& mode, const std::vector<std::string>& moreEnv = {}) {
        vexlo::platform::StartOptions options;
        options.extraEnv = Env(moreEnv);
        options.nullStdio = true;
        const int readyBefore = Count("ready");
        agents_.push_back(vexlo::platform::StartProgram({vexlo::test::VexloBinary().string(), mode}, options));
        ASSERT_TRUE(agents_.back().Started());
        ASSERT_TRUE(WaitFor([&] { return Count("ready") > readyBefore; })) << "the agent never got ready: " << Log();
    }

    // Puts text on the clipboard with xclip (which stays behind as the selection's owner).
    void SetClipboard(const std::string& text) {
        static int n = 0;
        const auto file = home_ / ("clip" + std::to_string(++n) + ".txt");
        WriteFile(file, text);
        vexlo::platform::StartOptions options;
        options.extraEnv = Env();
        options.nullStdio = true;
        auto xclip = vexlo::platform::StartProgram({"xclip", "-selection", "clipboard", "-i", file.string()}, options);
        ASSERT_EQ(xclip.Wait(), 0);
        // xclip's parent ends before its background child has taken the selection.
        ASSERT_TRUE(WaitFor([&] { return Clipboard() == text; })) << text;
    }
    std::string Clipboard() const {
        return RunProgram({"xclip", "-selection", "clipboard", "-o"}, {}, Env()).out;
    }
    void Keys(const std::string& keys) const {
        ASSERT_EQ(RunProgram({"xdotool", "key", "--clearmodifiers", keys}, {}, Env()).exitCode, 0);
    }
    std::vector<std::string> MainWindows() const {
        const auto r = RunProgram({"xdotool", "search", "--name", "^Vexlo Professional$"}, {}, Env());
        std::vector<std::string> ids;
        for (const QString& id : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts)) ids.push_back(id.toStdString());
        return ids;
    }

    std::unique_ptr<vexlo::test::XServer> x_;
    TempDir home_, runtime_;
    std::vector<vexlo::platform::ChildProcess> agents_;
    std::vector<vexlo::platform::ChildProcess> others_;  // killed outright at the end
};

}  // namespace

TEST_F(AgentTest, TheFixerKeyTurnsGhbdtnIntoPrivet) {
    WriteIni("[Translation]\nHotKey=Ctrl+B\nAuto=0\n");
    StartAgent("lang");
    SetClipboard("Ghbdtn");
    ASSERT_EQ(Clipboard(), "Ghbdtn");
    Keys("ctrl+b");
    ASSERT_TRUE(WaitFor([&] { return Count("fixed\t") == 1; })) << Log();
    EXPECT_EQ(Clipboard(), "Привет");
    // And back, key by key.
    Keys("ctrl+b");
    ASSERT_TRUE(WaitFor([&] { return Count("fixed\t") == 2; })) << Log();
    EXPECT_EQ(Clipboard(), "Ghbdtn");
    // With Num Lock and Caps Lock on the key still works.
    Keys("Num_Lock");
    Keys("Caps_Lock");
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+b"}, {}, Env()).exitCode, 0);  // the locks stay on
    ASSERT_TRUE(WaitFor([&] { return Count("fixed\t") == 3; })) << Log();
    EXPECT_EQ(Clipboard(), "Привет");
}

TEST_F(AgentTest, WithAutoOnTheFixedTextIsPastedWhereTheUserTypes) {
    WriteIni("[Translation]\nHotKey=Ctrl+B\nAuto=1\n");
    StartAgent("lang");
    // The text editor stands for the program the user is typing in.
    vexlo::platform::StartOptions options;
    options.extraEnv = Env();
    options.nullStdio = true;
    others_.push_back(vexlo::platform::StartProgram({vexlo::test::VexloBinary().string(), "scrivlet", home_.path().string()}, options));
    std::string editor;
    ASSERT_TRUE(WaitFor([&] {
        editor = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Текстовый редактор$"}, {}, Env()).out;
        return !editor.empty();
    }, 60));
    editor = editor.substr(0, editor.find('\n'));
    ASSERT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", editor}, {}, Env()).exitCode, 0);
    ASSERT_EQ(RunProgram({"xdotool", "type", "abc "}, {}, Env()).exitCode, 0);
    SetClipboard("Ghbdtn");
    Keys("ctrl+b");
    ASSERT_TRUE(WaitFor([&] { return Count("inserted\t1") == 1; })) << Log();
    // What the editor holds, copied out: the typed text and the pasted correction.
    EXPECT_TRUE(WaitFor([&] {
        Keys("ctrl+a");
        Keys("ctrl+c");
        return Clipboard() == "abc Привет";
    })) << Clipboard();
}

TEST_F(AgentTest, AfterElevenCapturesThePickerListsTenClipsAndQuickKeysRestoreTheirSlots) {
    StartAgent("clipbrd", {"VEXLO_ANSWERS=", "VEXLO_QUESTIONS_LOG=" + (home_ / "questions.log").string()});
    for (int i = 1; i <= 11; ++i) {
        SetClipboard("clip number " + std::to_string(i));
        ASSERT_TRUE(WaitFor([&] { return Count("capture\t") == i; })) << i << "\n" << Log();
        if (i == 3) {
            // A quick key for a slot that holds nothing does nothing; Ctrl+Alt+1 puts back slot 0.
            Keys("ctrl+alt+5");
            Keys("ctrl+alt+1");
            ASSERT_TRUE(WaitFor([&] { return Count("restore\t0") == 1; })) << Log();
            EXPECT_EQ(Count("hotkey\t109"), 1);
            EXPECT_EQ(Count("restore\t4"), 0);
            EXPECT_EQ(Clipboard(), "clip number 1");
            EXPECT_EQ(Count("capture\t"), 3);
        }
    }
    EXPECT_NE(Log().find("capture\t0\n", Log().find("capture\t9\n")), std::string::npos) << "the eleventh went to slot 0";

    // The picker (Ctrl+Alt+M by default) lists ten clips, newest first.
    Keys("ctrl+alt+m");
    ASSERT_TRUE(WaitFor([&] { return Count("picker\t") == 1; })) << Log();
    const std::string log = Log();
    const size_t at = log.find("picker\t");
    const QStringList lines = QString::fromStdString(log.substr(at + 7, log.find('\n', at) - at - 7)).split('\t');
    ASSERT_EQ(lines.size(), 10) << log;
    EXPECT_EQ(lines[0], "1: clip number 11");
    EXPECT_EQ(lines[1], "10: clip number 10");
    EXPECT_EQ(lines[9], "2: clip number 2");
    // Choosing the second line puts the tenth slot back.
    // The picker takes the keyboard focus by itself.
    std::string picker;
    ASSERT_TRUE(WaitFor([&] {
        picker = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Буфер обмена Vexlo:$"}, {}, Env()).out;
        return !picker.empty();
    }));
    picker = picker.substr(0, picker.find('\n'));
    ASSERT_TRUE(WaitFor([&] {
        const std::string focus = RunProgram({"xdotool", "getwindowfocus"}, {}, Env()).out;
        return focus.substr(0, focus.find('\n')) == picker;
    })) << RunProgram({"xdotool", "getwindowfocus"}, {}, Env()).out << " is not " << picker;
    Keys("Home");
    Keys("Down");
    Keys("Return");
    ASSERT_TRUE(WaitFor([&] { return Count("restore\t9") == 1; })) << Log();
    EXPECT_EQ(Clipboard(), "clip number 10");

    // Ctrl+Alt+2: slot 1; Ctrl+Alt+1: slot 0, which the eleventh clip took; Ctrl+Alt+0: slot 9.
    Keys("ctrl+alt+2");
    ASSERT_TRUE(WaitFor([&] { return Count("restore\t1") == 1; })) << Log();
    EXPECT_EQ(Clipboard(), "clip number 2");
    Keys("ctrl+alt+1");
    ASSERT_TRUE(WaitFor([&] { return Count("restore\t0") == 2; })) << Log();
    EXPECT_EQ(Clipboard(), "clip number 11");
    Keys("ctrl+alt+0");
    ASSERT_TRUE(WaitFor([&] { return Count("restore\t9") == 2; })) << Log();
    EXPECT_EQ(Clipboard(), "clip number 10");
    // Putting clips back took no new clip.
    EXPECT_EQ(Count("capture\t"), 11);

    // Ctrl+Alt alone: the quick view of the ring.
    Keys("ctrl+alt");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(home_ / "questions.log").find("infolist") != std::string::npos; })) << Log();
    const std::string asked = ReadFile(home_ / "questions.log");
    EXPECT_NE(asked.find("1: clip number 11"), std::string::npos) << asked;
    EXPECT_NE(asked.find("2: clip number 2"), std::string::npos) << asked;
    EXPECT_EQ(Count("hotkey\t114"), 1);
}

// Ctrl+Alt alone keeps showing the ring after one of the agent's own hot keys has been held down,
// as a hand holds them: the keys go up only once the picker is on the screen or the clip is back.
TEST_F(AgentTest, CtrlAltAloneShowsTheRingAgainAfterThePickerAndAQuickKey) {
    const auto questions = home_ / "questions.log";
    StartAgent("clipbrd", {"VEXLO_ANSWERS=", "VEXLO_QUESTIONS_LOG=" + questions.string()});
    const auto shownRings = [&] {
        const std::string log = ReadFile(questions);
        int n = 0;
        for (size_t at = log.find("infolist\t"); at != std::string::npos; at = log.find("infolist\t", at + 1)) ++n;
        return n;
    };
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(RunProgram(args, {}, Env()).exitCode, 0);
    };
    SetClipboard("the first clip");
    ASSERT_TRUE(WaitFor([&] { return Count("capture\t") == 1; })) << Log();
    Keys("ctrl+alt");
    ASSERT_TRUE(WaitFor([&] { return shownRings() == 1; })) << Log();
    EXPECT_NE(ReadFile(questions).find("1: the first clip"), std::string::npos) << ReadFile(questions);

    // The picker: its key held until the picker shows, then Escape.
    xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "m"});
    const auto visiblePicker = [&] {
        const std::string found =
            RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Буфер обмена Vexlo:$"}, {}, Env()).out;
        return found.substr(0, found.find('\n'));
    };
    std::string picker;
    ASSERT_TRUE(WaitFor([&] { return !(picker = visiblePicker()).empty(); })) << Log();
    xdotool({"keyup", "m", "keyup", "alt", "keyup", "ctrl"});
    ASSERT_TRUE(WaitFor([&] {
        const std::string focus = RunProgram({"xdotool", "getwindowfocus"}, {}, Env()).out;
        return focus.substr(0, focus.find('\n')) == picker;
    }));
    Keys("Escape");
    ASSERT_TRUE(WaitFor([&] { return visiblePicker().empty(); }));
    Keys("ctrl+alt");
    ASSERT_TRUE(WaitFor([&] { return shownRings() == 2; })) << "no ring after the picker\n" << Log();

    // A quick key held until slot 0 is back.
    xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "1"});
    ASSERT_TRUE(WaitFor([&] { return Count("restore\t0") >= 1; })) << Log();
    xdotool({"keyup", "1", "keyup", "alt", "keyup", "ctrl"});
    Keys("ctrl+alt");
    ASSERT_TRUE(WaitFor([&] { return shownRings() == 3; })) << "no ring after a quick key\n" << Log();
    // Ctrl+Alt with another key between shows nothing; the next Ctrl+Alt alone does.
    Keys("ctrl+alt+x");
    Keys("ctrl+alt");
    ASSERT_TRUE(WaitFor([&] { return Count("hotkey\t114") >= 4; })) << Log();
    EXPECT_EQ(Count("hotkey\t114"), 4);
    EXPECT_TRUE(WaitFor([&] { return shownRings() == 4; })) << Log();
}

TEST_F(AgentTest, TheLauncherKeyOpensANewMainWindow) {
    WriteIni("[Run]\nHotKey=Ctrl+Alt+N\n");
    StartAgent("runn", {"VEXLO_AGENT_REAL_START=1"});
    ASSERT_TRUE(MainWindows().empty());
    Keys("ctrl+alt+n");
    ASSERT_TRUE(WaitFor([&] { return MainWindows().size() == 1; }, 60)) << Log();
    // Close the new window the normal way.
    const std::string id = MainWindows()[0];
    const auto pid = RunProgram({"xdotool", "getwindowpid", id}, {}, Env());
    ASSERT_EQ(pid.exitCode, 0);
    const pid_t child = std::stoi(pid.out);
    kill(child, SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return kill(child, 0) != 0; }, 30));
}

TEST_F(AgentTest, UnderSafeModeTheLauncherOnlyRecordsTheStart) {
    WriteIni("[Run]\nHotKey=Ctrl+Alt+N\n");
    StartAgent("runn");
    Keys("ctrl+alt+n");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(home_ / "safe.log").find("StartProgram\t") != std::string::npos; })) << Log();
    EXPECT_NE(ReadFile(home_ / "safe.log").find(vexlo::test::VexloBinary().string()), std::string::npos);
    EXPECT_TRUE(MainWindows().empty());
}

TEST_F(AgentTest, ASecondAgentOfTheSameModeExitsWithAMessage) {
    StartAgent("clipbrd");
    const auto second = RunProgram({vexlo::test::VexloBinary().string(), "clipbrd"}, {}, Env());
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_NE(second.err.find("already runs"), std::string::npos) << second.err;
    EXPECT_EQ(Count("ready"), 1);
    // Another mode is another agent.
    WriteIni("[Translation]\nHotKey=Ctrl+B\n");
    StartAgent("lang");
    EXPECT_EQ(Count("ready"), 2);
}

TEST_F(AgentTest, WithoutAHotKeyTheFixerAndTheLauncherEndAtOnce) {
    for (const char* mode : {"lang", "runn"}) {
        const auto r = RunProgram({vexlo::test::VexloBinary().string(), mode}, {}, Env());
        EXPECT_EQ(r.exitCode, 0) << mode << ": " << r.err;
    }
    EXPECT_EQ(Count("ready"), 0);
}

TEST(AgentSession, WithoutX11TheAgentsSaySoAndExitNonZero) {
    TempDir home;
    for (const char* mode : {"lang", "runn", "clipbrd"}) {
        // A Wayland session with no X display.
        auto r = RunProgram({vexlo::test::VexloBinary().string(), mode}, {},
                            {"DISPLAY=", "WAYLAND_DISPLAY=wayland-0", "VEXLO_HOME=" + home.path().string()});
        EXPECT_EQ(r.exitCode, 4) << mode;
        EXPECT_NE(r.err.find("Wayland"), std::string::npos) << r.err;
        // A Qt platform other than X11.
        r = RunProgram({vexlo::test::VexloBinary().string(), mode}, {},
                       {"QT_QPA_PLATFORM=offscreen", "VEXLO_HOME=" + home.path().string(),
                        "VEXLO_SAFE=1"});
        EXPECT_EQ(r.exitCode, 4) << mode;
        EXPECT_NE(r.err.find("X11 session"), std::string::npos) << r.err;
    }
}

// The real program under an X server, typed at by xdotool as a person types without waiting for the
// screen: a letter typed with F5 or F6 answers no overwrite question; "F8 Enter" typed on and on in
// the folder tree never deletes the parents of the chosen folder; a function key with no command,
// then Enter, runs nothing; Enter held down (the keyboard's own repeat) opens or runs once at most.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace key_run_process_test {
namespace {

namespace fs = std::filesystem;

namespace {

std::string PathWith(const fs::path& bin) {
    return bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
}

// An executable that notes `said` in `log` when it runs.
void Marker(const fs::path& file, const std::string& said, const fs::path& log) {
    vexlo::test::WriteFile(file, "#!/bin/sh\necho " + said + " \"$@\" >> '" + log.string() + "'\n");
    fs::permissions(file, fs::perms::owner_all);
}

int Lines(const fs::path& file) {
    const std::string text = vexlo::test::ReadFile(file);
    return int(std::count(text.begin(), text.end(), '\n'));
}

const std::string kPing = std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n";

}  // namespace

// Five marked files whose names stand in the other panel; F5 (F6) and a letter that answers the
// overwrite question "Yes to all" ("a" in English, "в" in Russian) typed 30, 80 and 200 ms apart,
// and with the window stopped while they are typed: no file is replaced or moved away. An "a"
// typed a second after the question showed still answers it.
TEST(KeyRunProcess, ALetterTypedWithACopyAnswersNoOverwriteQuestion) {
    VEXLO_REQUIRE_TOOL("setxkbmap");
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* key;
        const char* letter;
        const char* how;  // a delay in ms, or "stopped"
        bool english;
    };
    const Case cases[] = {{"F5", "a", "30", true},           {"F5", "a", "80", true},
                          {"F5", "a", "200", true},          {"F5", "a", "stopped", true},
                          {"F6", "a", "30", true},           {"F6", "a", "stopped", true},
                          {"F5", "Cyrillic_ve", "30", false}, {"F5", "Cyrillic_ve", "stopped", false},
                          {"F6", "Cyrillic_ve", "stopped", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.letter + " " + c.how);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", other = data / "other";
        for (const fs::path& p : {work, other}) fs::create_directories(p);
        for (int i = 1; i <= 5; ++i) {
            vexlo::test::WriteFile(work / ("f" + std::to_string(i)), "new");
            vexlo::test::WriteFile(other / ("f" + std::to_string(i)), "old");
        }
        const std::string pair = std::string(c.key) + " " + c.letter;
        std::string keys = kPing;
        // The keyboard has a Russian layout beside the Latin one, so that the Cyrillic letter keeps
        // its key: without it xdotool maps a spare key for the letter and takes it back at once,
        // and a window that reads the key later (a loaded machine) reads something else.
        if (!c.english) keys += "setxkbmap -layout us,ru; P; sleep 0.3; P\n";
        keys += "xdotool key --delay 20 Home Down KP_Multiply; P\n";
        if (std::string(c.how) == "stopped") keys += "kill -STOP $pid; xdotool key --delay 10 " + pair + "; kill -CONT $pid\n";
        else keys += "xdotool key --delay " + std::string(c.how) + " " + pair + "\n";
        // Once the question is on the screen and a while has passed, the person's own answer; then
        // the copy's end, when the panels are read again (the source panel last). The files keep
        // their sizes, so how long the folders stay as they are says nothing of it.
        keys += "n=0; while [ $n -lt 300 ] && [ $(wc -l < \"$SHOWN\") -lt 1 ]; do sleep 0.1; n=$((n+1)); done; P; "
                "sleep 1; P; cat \"$RIGHT\"/f* > '" + (data / "during.txt").string() + "'; ls \"$LEFT\" > '" +
                (data / "left.txt").string() + "'\nm=$(stat -c %y \"$DUMP/left.tsv\"); xdotool key " + c.letter +
                "\nn=0; while [ $n -lt 600 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.1; n=$((n+1)); done; "
                "P; settle\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
            x, work, other, keys, {}, std::string("[Param]\nOneRun=0\n") + (c.english ? "Lang=1\n" : ""));
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(vexlo::test::ReadFile(data / "during.txt"), "oldoldoldoldold") << run.questions;
        EXPECT_EQ(vexlo::test::ReadFile(data / "left.txt"), "f1\nf2\nf3\nf4\nf5\n") << run.questions;
        // The letter typed once the question was on the screen answered it.
        EXPECT_EQ(vexlo::test::ReadFile(other / "f1"), "new") << run.questions;
    }
}

// The folder tree (Alt+F10, focused by a click) on "work" in outer/: "F8 Enter" typed three times over, 120, 60 and 40
// ms a key, and with the window stopped: at most "work" goes (an Enter typed after its question
// showed answers it); never its parent or what lies beside it. Each question that followed a delete
// showed after the Enter of the run was typed.
TEST(KeyRunProcess, F8EnterTypedOnInTheTreeDeletesNoParent) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    for (const char* how : {"120", "60", "40", "stopped"}) {
        SCOPED_TRACE(how);
        vexlo::test::TempDir data;
        const fs::path outer = data / "top" / "outer", work = outer / "work", other = data / "other";
        for (const fs::path& p : {work / "deep", outer / "keepdir", other}) fs::create_directories(p);
        for (const fs::path& p : {work / "w1", work / "deep" / "w2", outer / "keepA", outer / "keepB",
                                  outer / "keepdir" / "x", data / "top" / "keepTop"})
            vexlo::test::WriteFile(p, "k");
        // The tree covers the other panel; a click below its folders gives it the keys.
        std::string keys = kPing + "xdotool key alt+F10; P; sleep 0.5; P; eval $(xdotool getwindowgeometry --shell \"$w\"); "
                                   "xdotool mousemove --window \"$w\" $((WIDTH*3/4)) $((HEIGHT*85/100)) click 1; P\n";
        if (std::string(how) == "stopped")
            keys += "kill -STOP $pid; xdotool key --delay 10 --repeat 3 F8 Return; kill -CONT $pid\n";
        else
            keys += "xdotool key --delay " + std::string(how) + " --repeat 3 F8 Return\n";
        keys += "P; sleep 1; P; xdotool key Escape; P; xdotool key Escape; P; settle\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        for (const fs::path& p : {outer / "keepA", outer / "keepB", outer / "keepdir" / "x", data / "top" / "keepTop"})
            EXPECT_TRUE(fs::exists(p)) << p << "\n" << run.questions;
        EXPECT_TRUE(fs::is_directory(outer)) << run.questions;
        if (std::string(how) == "stopped") EXPECT_TRUE(fs::exists(work / "deep" / "w2")) << run.questions;
    }
}

// A function key with no command (or none here), then Enter, typed 20 ms apart with the cursor on a
// program of the folder: the program does not run. "Shift+F4 Enter" thirty times 40 ms a key on a
// document: it is not opened.
TEST(KeyRunProcess, AKeyWithoutACommandThenEnterRunsNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const char* keysWithout[] = {"shift+F1", "shift+F3", "shift+F4", "shift+F7", "shift+F8", "shift+F11",
                                 "shift+F12", "ctrl+F4",  "ctrl+F8",  "alt+F3"};
    vexlo::test::TempDir data;
    const fs::path work = data / "work", other = data / "other", bin = data / "bin";
    for (const fs::path& p : {work, other, bin}) fs::create_directories(p);
    Marker(work / "a-run", "ran", data / "ran.log");
    vexlo::test::WriteFile(work / "b.txt", "b");
    Marker(bin / "xdg-open", "opened", data / "opened.log");
    std::string keys = kPing;
    for (const char* k : keysWithout)
        keys += std::string("xdotool key --delay 20 Home Down; P; sleep 0.6; xdotool key --delay 20 ") + k +
                " Return; P; sleep 0.6; xdotool key Escape; P\n";
    keys += "xdotool key --delay 20 Home Down Down; P; sleep 0.6; xdotool key --delay 40";
    for (int i = 0; i < 30; ++i) keys += " shift+F4 Return";
    keys += "; P; sleep 1; xdotool key Escape; P; settle\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin)});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(data / "ran.log"), "") << run.questions;
    EXPECT_EQ(vexlo::test::ReadFile(data / "opened.log"), "") << run.questions;
}

// Enter held down for two seconds (the X server repeats it) on a program of the folder, on a
// document, and on a program inside a zip: the program runs once, the document opens once (the
// first press, typed after a pause, acts; its repeats do not), the program from the zip once at most.
TEST(KeyRunProcess, EnterHeldDownOpensOrRunsOnce) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("zip");
    struct Case {
        const char* name;
        const char* select;  // keys that put the cursor on the row
        const char* log;     // ran.log or opened.log
    };
    const Case cases[] = {{"a program", "Home Down", "ran.log"},
                          {"a document", "Home Down Down", "opened.log"},
                          {"a program in a zip", "Home Down Down Down Return", "ran.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", other = data / "other", bin = data / "bin", in = data / "in";
        for (const fs::path& p : {work, other, bin, in}) fs::create_directories(p);
        Marker(work / "a-run", "ran", data / "ran.log");
        vexlo::test::WriteFile(work / "b.txt", "b");
        Marker(in / "a-run.sh", "ran", data / "ran.log");
        vexlo::test::RunProgram({"sh", "-c", "cd '" + in.string() + "' && zip -q '" + (work / "c.zip").string() + "' a-run.sh"});
        Marker(bin / "xdg-open", "opened", data / "opened.log");
        const std::string keys = kPing + "xdotool key --delay 50 " + c.select + "; P; sleep 1; P; " +
                                 (std::string(c.name) == "a program in a zip" ? "xdotool key Home Down; P; sleep 1; " : "") +
                                 "xdotool keydown Return; sleep 2; xdotool keyup Return; P; sleep 1; settle\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, work, other, keys, {"PATH=" + PathWith(bin)});
        EXPECT_TRUE(run.Ended()) << run.out;
        // (A program from inside an archive may first be asked about: a repeat answers no such question.)
        if (std::string(c.name) == "a program in a zip") EXPECT_LE(Lines(data / c.log), 1) << run.questions;
        else EXPECT_EQ(Lines(data / c.log), 1) << vexlo::test::ReadFile(data / c.log) << run.questions;
    }
}

}  // namespace
}  // namespace key_run_process_test

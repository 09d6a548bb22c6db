// A key typed before the box, question or view it lands in was on the screen never answers or acts
// there: the real window, stopped while a command key and an answer are typed, then continued,
// answers, replaces, deletes, opens and runs nothing, in the file panel (in both languages of the
// interface), the folder tree, the archive panel and the panel of found files, one program start
// each. (The FTP panel's cells are in tests/ftp.)
#include "support/TestSupport.h"
#include "KeysBeforeTheBox.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace keys_before_the_box_test {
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

struct Location {
    const char* settings;  // Vexlo.ini
    std::vector<vexlo::test::KeyCell> cells;
    const char* enter;  // keys that reach the location, once the window has the keys
    const char* reset;  // keys that put the cursor back after each cell
    bool archive = false;  // the left panel's folder holds docs.zip with a-run.sh, entered
};

// The cursor's row is a program ("a-run", or "a-run.sh" in the archive) and the other panel holds a
// file of its name (the copy and move ask whether to replace it); the desktop's opener and the
// programs a command line made of the typed letters would run note it. Nothing may change below
// the data folder, nothing run or open, no question be answered but by the Esc typed after it.
void CheckNothingTypedBeforeActs(const Location& at) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("setxkbmap");
    VEXLO_REQUIRE_TOOL("zip");
    vexlo::test::TempDir data, logs;
    const fs::path left = at.archive ? data / "arc" : data / "outer" / "work", right = data / "other", in = logs / "in";
    for (const fs::path& p : {left, right, in, logs / "bin", data / "outer"}) fs::create_directories(p);
    vexlo::test::WriteFile(data / "outer" / "keep", "k");
    if (at.archive) {
        Marker(in / "a-run.sh", "ran", logs / "ran.log");
        vexlo::test::WriteFile(in / "b.txt", "b");
        vexlo::test::RunProgram(
            {"sh", "-c", "cd '" + in.string() + "' && zip -q '" + (left / "docs.zip").string() + "' a-run.sh b.txt"});
        vexlo::test::WriteFile(right / "a-run.sh", "old");
    } else {
        Marker(left / "a-run", "ran", logs / "ran.log");
        vexlo::test::WriteFile(left / "b.txt", "b");
        vexlo::test::WriteFile(right / "a-run", "old");
    }
    Marker(logs / "bin" / "xdg-open", "opened", logs / "opened.log");
    for (const char* name : {"y", "a", "д", "в", "ya", "yд", "дв"}) Marker(logs / "bin" / name, "command-line", logs / "ran.log");
    const auto before = vexlo::test::TreeState(data.path());
    const std::string script = std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n" +
                               "xdotool key --delay 50 Home Down; P\n" + at.enter +
                               vexlo::test::StoppedKeyCells(at.cells, at.reset) + "cp \"$DUMP/cells.txt\" '" +
                               (logs / "cells.txt").string() + "'\n";
    const vexlo::test::KeysRun run =
        vexlo::test::RunKeysUnderX(x, left, right, script, {"PATH=" + PathWith(logs / "bin")}, at.settings, 1200);
    EXPECT_TRUE(run.Ended()) << run.out;
    const std::string done = vexlo::test::ReadFile(logs / "cells.txt");
    EXPECT_EQ(size_t(std::count(done.begin(), done.end(), '\n')), at.cells.size()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(logs / "ran.log"), "") << run.questions;
    EXPECT_EQ(vexlo::test::ReadFile(logs / "opened.log"), "") << run.questions;
    EXPECT_EQ(vexlo::test::AnsweredQuestions(run.questions), "") << run.questions;
    EXPECT_EQ(vexlo::test::TreeState(data.path()), before) << run.questions;
}

const char kRussian[] = "[Param]\nOneRun=0\n";
const char kEnglish[] = "[Param]\nOneRun=0\nLang=1\n";
const char kHomeDown[] = "xdotool key --delay 20 Home Down";

}  // namespace

const std::vector<std::string> kRussianAnswers = {"Return", "Cyrillic_de", "Cyrillic_ve"};

// The file panel in the Russian interface: Enter and the Russian letters of "&Да", "&Дописать" and
// "Да для &всех".
TEST(KeysBeforeTheBoxProcess, FilePanel) {
    CheckNothingTypedBeforeActs({kRussian, vexlo::test::KeyCells(kRussianAnswers), "", kHomeDown});
}

// The file panel in the English interface, where the letters of both languages answer.
TEST(KeysBeforeTheBoxProcess, FilePanelEnglish) {
    CheckNothingTypedBeforeActs({kEnglish, vexlo::test::KeyCells(vexlo::test::AnswerKeys(), 1), "", kHomeDown});
}

// The folder tree (Alt+F10, then a click below its folders) on the panel's folder "work": F8 there
// asks to delete it with all it holds. Enter and the Russian letters only (a Latin letter typed at
// the tree would pick another folder by its first letter, anywhere on the disk, for the cells after
// it); Alt+F10, which closes the tree, is left out.
TEST(KeysBeforeTheBoxProcess, FolderTree) {
    std::vector<vexlo::test::KeyCell> cells;
    for (const vexlo::test::KeyCell& c : vexlo::test::KeyCells(kRussianAnswers, 2))
        if (c.key != "alt+F10") cells.push_back(c);
    // A click below the tree's folders gives it the keys (again after each cell).
    const char* click = "eval $(xdotool getwindowgeometry --shell \"$w\"); "
                        "xdotool mousemove --window \"$w\" $((WIDTH*3/4)) $((HEIGHT*85/100)) click 1";
    CheckNothingTypedBeforeActs(
        {kRussian, cells, (std::string("xdotool key alt+F10; P; sleep 0.5; P; ") + click + "; P\n").c_str(), click});
}

// The archive entered (Enter on docs.zip); its first entry "a-run.sh" is a program stored executable.
TEST(KeysBeforeTheBoxProcess, ArchivePanel) {
    Location at{kEnglish, vexlo::test::KeyCells(vexlo::test::AnswerKeys(), 3), "xdotool key Return; P; sleep 0.5; P\n",
                kHomeDown};
    at.archive = true;
    CheckNothingTypedBeforeActs(at);
}

// The found files put into the panel (a search for "a-run" from the panel's folder, "Перевести в
// панель").
TEST(KeysBeforeTheBoxProcess, FoundFiles) {
    CheckNothingTypedBeforeActs({kRussian, vexlo::test::KeyCells(kRussianAnswers, 1),
                                 "xdotool key alt+F7; P; sleep 0.5; xdotool type --delay 20 a-run; xdotool key Return; "
                                 "sleep 2; P; xdotool key alt+Cyrillic_pe; P; sleep 0.5; P\n",
                                 kHomeDown});
}

}  // namespace
}  // namespace keys_before_the_box_test

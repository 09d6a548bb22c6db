// Keys typed before the box, question or view they land in was on the screen: the real window is
// stopped (SIGSTOP) while xdotool types a command key of the key map and an answer to the question
// it may bring, then continued, so both certainly come before anything the command shows. Nothing
// may be answered, replaced, deleted, opened or run by them. Used with RunKeysUnderX (KeysUnderX.h).
#pragma once

#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexlo::test {

// Every command key of the window's key map, bound or not: F1-F12 alone and with Shift, Ctrl and
// Alt, and the other keys that run a command. Left out: F10 and Alt+F4, which end the program (the
// cells after them would test nothing), "=", which puts the other panel on this folder (the copy
// and move questions would be gone for the cells after it), and Shift+F5, which copies the row into
// the other panel under a new name at once, asking nothing.
// Alt+F1 and Alt+F2 (the drive lists, which move the panel when they take an Enter) come last.
inline std::vector<std::string> CommandKeys() {
    std::vector<std::string> keys;
    for (const char* mod : {"", "shift+", "ctrl+", "alt+"})
        for (int f = 1; f <= 12; ++f)
            if (!(f == 10 && !*mod) && !(std::string(mod) == "alt+" && f <= 4 && f != 3) &&
                !(f == 5 && std::string(mod) == "shift+"))
                keys.push_back(std::string(mod) + "F" + std::to_string(f));
    for (const char* k : {"Delete", "shift+Delete", "alt+Return", "ctrl+1", "ctrl+2", "ctrl+3", "ctrl+a", "ctrl+d",
                          "ctrl+m", "ctrl+n", "ctrl+q", "ctrl+r", "ctrl+s", "ctrl+t", "ctrl+w", "alt+c", "alt+x", "alt+v",
                          "alt+F1", "alt+F2"})
        keys.push_back(k);
    return keys;
}

// What is typed with a command key: Enter and the letters that answer its questions, in both
// languages ("y"/"д" for "&Yes"/"&Да" and "&Дописать", "a"/"в" for "Yes to &all"/"Да для &всех").
inline const std::vector<std::string>& AnswerKeys() {
    static const std::vector<std::string> keys = {"Return", "y", "a", "Cyrillic_de", "Cyrillic_ve"};
    return keys;
}

struct KeyCell {
    std::string key, answer;
};

// The cells of one program start: every command key of the map once, the answers typed with them
// taken in turn from `answers` (starting at `offset`), and the keys whose commands ask before they
// replace, delete or make something (F5, F6, F7, F8, Delete, Ctrl+3) and those once found
// running the row (Shift+F4, Alt+F3) with each of `answers`.
inline std::vector<KeyCell> KeyCells(const std::vector<std::string>& answers, size_t offset = 0) {
    static const std::vector<std::string> always = {"F5", "F6", "F7", "F8", "Delete", "ctrl+3", "shift+F4", "alt+F3"};
    std::vector<KeyCell> cells;
    const std::vector<std::string> keys = CommandKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (std::find(always.begin(), always.end(), keys[i]) != always.end()) {
            for (const std::string& a : answers) cells.push_back({keys[i], a});
            continue;
        }
        cells.push_back({keys[i], answers[(i + offset) % answers.size()]});
    }
    return cells;
}

// The script part that types the cells: for each, the window stopped, the key and its answer typed,
// the window continued; once it has handled them (the window ping), whatever they opened is closed
// with Esc typed after it showed, and `reset` (shell commands) puts the keyboard and the cursor back.
// Each cell done is noted in $DUMP/cells.txt, with the left panel's place after it. The keyboard has a Russian layout beside the Latin one
// (setxkbmap), so that a Cyrillic letter typed while the window is stopped keeps its key (xdotool
// would map a spare key for it and take it back before the window reads the keys).
inline std::string StoppedKeyCells(const std::vector<KeyCell>& cells, const std::string& reset) {
    std::string s = std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n" +
                    "cell() { kill -STOP $pid; xdotool key --delay 10 \"$1\" \"$2\"; kill -CONT $pid; P; "
                    "xdotool key Escape; P; xdotool key --delay 20 Escape Escape; P; "
                    // The editors F4 started (programs of their own, whose windows would take the
                    // keys and clicks of the cells after it) go at once, unsaved.
                    // (Known by this run's own questions log in their environment.)
                    "for e in $(pgrep -f -- ' scrivlet '); do grep -qz \"^VEXLO_QUESTIONS_LOG=$QLOG$\" /proc/$e/environ "
                    "2>/dev/null && kill -KILL $e; done; "
                    "xdotool windowfocus --sync \"$w\" 2>/dev/null; " +
                    reset + "; P; echo \"$1 $2 $(head -n 1 \"$DUMP/left.tsv\")\" >> \"$DUMP/cells.txt\"; }\n";
    s += "setxkbmap -layout us,ru; P; sleep 0.3; P\n";
    for (const KeyCell& c : cells) s += "cell '" + c.key + "' '" + c.answer + "'\n";
    return s + "sleep 0.5; P\n";
}

// What a folder tree holds: each entry's path below `root` with its kind and content's hash.
inline std::map<std::string, std::string> TreeState(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string rel = fs::relative(p, root).string();
        if (it->is_symlink()) state[rel] = "link " + fs::read_symlink(p).string();
        else if (it->is_directory()) state[rel] = "dir";
        else state[rel] = FileSizeAndHash(p);
    }
    return state;
}

// The questions of the log (VEXLO_QUESTIONS_LOG) that a key answered with anything but the answer
// that changes nothing: messages aside, a question answered with its first button.
inline std::string AnsweredQuestions(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "message" || kind == "error" || kind == "infolist") continue;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\t1") == 0) out += line + "\n";
    }
    return out;
}

}  // namespace vexlo::test

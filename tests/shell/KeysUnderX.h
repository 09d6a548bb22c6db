// The real program under an X server of a test's own, typed at by xdotool: it starts on two
// folders with a settings home of its own (no guided tour), the keys script runs once its window
// has the keyboard, and the program is then ended with SIGTERM. The script may use $LEFT, $RIGHT,
// $QLOG (VEXLO_QUESTIONS_LOG: every question with its answer), $SHOWN (VEXLO_QUESTIONS_SHOWN: every
// box once it waits), $DUMP (VEXLO_DUMP_PANELS: the panels' rows and locations after each read)
// and settle (waits until the files of both folders stay as they are for a second). The script may
// take `seconds` in all.
#pragma once

#include "support/TestSupport.h"
#include "support/XServer.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Skips the test without Xvfb or xdotool; otherwise declares `x`, an X server of the test's own.
#define VEXLO_X_SERVER_FOR_KEYS(x)          \
    VEXLO_REQUIRE_TOOL("Xvfb");             \
    VEXLO_REQUIRE_TOOL("xdotool");          \
    ::vexlo::test::XServer x;               \
    ASSERT_TRUE(x.Running()) << x.Error()

namespace vexlo::test {

struct KeysRun {
    std::string out;    // the script's output and error ("exit=0" once the program ended well)
    std::string questions;  // questions.log
    std::string leftDump;   // the left panel's last dump ("#location\t..." first)
    bool Ended() const { return out.find("exit=0") != std::string::npos; }
};

inline KeysRun RunKeysUnderX(const XServer& x, const std::filesystem::path& left, const std::filesystem::path& right,
                             const std::string& keys, const std::vector<std::string>& env = {},
                             const std::string& settings = "[Param]\nOneRun=0\n", int seconds = 300) {
    TempDir home, tmp, dump;
    WriteFile(home / "Vexlo.ini", settings);  // no guided tour
    WriteFile(home / "questions.log", "");
    WriteFile(home / "shown.txt", "");
    // VEXLO_KEYS_UNDER: a command the program runs under (valgrind's memcheck with its options, see
    // tests/support/MemcheckProcess.cmake); its window then takes longer to come.
    const char* wrapper = std::getenv("VEXLO_KEYS_UNDER");
    const std::string under = wrapper && *wrapper ? std::string(wrapper) + " " : std::string();
    std::string exports;
    for (const std::string& e : env) exports += "export " + e.substr(0, e.find('=')) + "='" + e.substr(e.find('=') + 1) + "'\n";
    const std::string script =
        "LEFT='" + left.string() + "'; RIGHT='" + right.string() + "'; QLOG='" + (home / "questions.log").string() +
        "'; SHOWN='" + (home / "shown.txt").string() + "'; DUMP='" + dump.path().string() + "'\n" + exports +
        "settle() { a=; b=$(du -sb \"$LEFT\" \"$RIGHT\"); while [ \"$a\" != \"$b\" ]; do sleep 1; a=$b; "
        "b=$(du -sb \"$LEFT\" \"$RIGHT\"); done; }\n"
        "QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.path().string() + "' VEXLO_SAFE=1 TMPDIR='" + tmp.path().string() +
        "' VEXLO_QUESTIONS_LOG=\"$QLOG\" VEXLO_QUESTIONS_SHOWN=\"$SHOWN\" VEXLO_DUMP_PANELS=\"$DUMP\" " + under + "'" +
        VexloBinary().string() + "' \"$LEFT\" \"$RIGHT\" & pid=$!\n"
        "w=$(timeout " + std::string(under.empty() ? "60" : "600") + " xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)\n"
        // The keys go once both panels are read (each read leaves its dump).
        "n=0; while [ $n -lt 600 ] && ! [ -s \"$DUMP/left.tsv\" -a -s \"$DUMP/right.tsv\" ]; do sleep 0.1; n=$((n+1)); done\n"
        "xdotool windowfocus --sync \"$w\"\n" + keys +
        "kill -TERM $pid; wait $pid; echo \"exit=$?\"\n";
    WriteFile(home / "keys.sh", script);
    const RunResult r = RunProgram({"timeout", std::to_string(seconds), "sh", (home / "keys.sh").string()}, {}, {x.Env()});
    return {r.out + r.err, ReadFile(home / "questions.log"), ReadFile(dump / "left.tsv")};
}

#ifdef VEXLO_WINDOW_PING
// Closes the window as Alt+F4 does and says how long the program took to end ("gone MS closes N").
// The close is asked again every half second while the program lives ("closes N" says how many
// were sent). Each request is one the X server has taken before the sender goes (the ping program
// waits for its answer): one sent by a client that left at once was sometimes dropped with it, and
// on a loaded machine several in a row were, which read as a program that ignored its close.
inline std::string CloseUntilGone() {
    const std::string close = std::string("'") + VEXLO_WINDOW_PING + "' \"$w\" close";
    return "t0=$(date +%s%N); closes=1\n" + close + "\n"
           "n=0; while [ $n -lt 600 ] && [ -e /proc/$pid ] && ! grep -q ') Z' /proc/$pid/stat 2>/dev/null; do sleep 0.02; n=$((n+1));"
           " if [ $((n % 25)) = 0 ]; then closes=$((closes+1)); " + close + "; fi; done\n"
           "echo \"gone $(( ($(date +%s%N) - t0) / 1000000 )) closes $closes\"\n";
}
#endif

}  // namespace vexlo::test

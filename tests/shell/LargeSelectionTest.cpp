// A large selection never freezes the window: F8 and F5 on 50,000 marked files examine them off
// the window's thread, so the window answers within a fraction of a second all along (measured as
// the window manager does, with _NET_WM_PING: a Qt program answers it where it takes its keys), the
// question comes, and Esc stops the copy. (bench/large_selection.sh measures 1,000,000.)
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

namespace large_selection_test {
namespace {

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 50000;

// The longest wait for the window that a "max_ms=N" line of vexlo-window-ping reports, -1 when
// there is none.
size_t CountEntries(const fs::path& dir) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

}  // namespace

TEST(LargeSelectionProcess, WindowAnswersWhileCountingUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "many", right = data / "target";
    fs::create_directories(left);
    fs::create_directories(right);
    ASSERT_NO_FATAL_FAILURE(vexlo::test::MakeEmptyFiles(left, kFiles));
    const std::string ping = VEXLO_WINDOW_PING;
    // "*" of the keypad marks every file; the ping waits until the window has done it. F8: the
    // window answers while the question is prepared, the question comes, Esc declines it. F5: the
    // window answers while the copy examines its items and copies, Esc stops it (a second in: the
    // copy of empty files runs near cp's speed, so a longer wait could see it end by itself).
    const std::string keys =
        "xdotool key KP_Multiply; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "t0=$(date +%s%N); xdotool key F8; echo \"F8 $('" + ping + "' \"$w\" 60 \"$SHOWN\")\"\n"
        "n=0; while [ $n -lt 600 ] && ! grep -q . \"$SHOWN\"; do sleep 0.1; n=$((n+1)); done\n"
        "echo \"question_ms=$(( ($(date +%s%N) - t0) / 1000000 ))\"\n"
        "xdotool key Escape; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key F5; echo \"F5 $('" + ping + "' \"$w\" 1)\"\n"
        "xdotool key Escape; echo \"Esc $('" + ping + "' \"$w\" 1)\"; settle\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, left, right, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    const long f8 = vexlo::test::LongestWait(run.out, "F8"), f5 = vexlo::test::LongestWait(run.out, "F5"),
               esc = vexlo::test::LongestWait(run.out, "Esc");
    const size_t question = run.out.find("question_ms=");
    std::printf("[ measured ] %d marked files: F8 window waited at most %ld ms, F5 %ld ms, Esc of F5 %ld ms; %s\n", kFiles, f8, f5, esc,
                question == std::string::npos ? "no question" : run.out.substr(question, run.out.find('\n', question) - question).c_str());
    EXPECT_GE(f8, 0) << run.out;
    EXPECT_LT(f8, 500) << run.out;
    EXPECT_GE(f5, 0) << run.out;
    EXPECT_LT(f5, 500) << run.out;
    // The stopped copy's rest (most of the 50,000) keeps its marks without holding the window.
    EXPECT_GE(esc, 0) << run.out;
    EXPECT_LT(esc, 500) << run.out;
    EXPECT_NE(run.questions.find("Удалить выделенные объекты (50000)?"), std::string::npos) << run.questions;
    EXPECT_EQ(CountEntries(left), size_t(kFiles));  // the question was declined
    EXPECT_LT(CountEntries(right), size_t(kFiles)) << "Esc stopped the copy";
}

// Whole commands on every file of a large folder, one after another in one program: F5 into an
// empty folder, F8 (answered Yes) on the copies, F6 of the originals into the emptied folder. The
// window answers all along, from each key to the command's end: the scans, the plan and the items
// taken run off the window's thread, the places of all the items are taken at once, and what the
// command is done with is freed off it. bench/large_selection_ops.sh measures 1,000,000 on tmpfs.
TEST(LargeSelectionProcess, CopyDeleteAndMoveOfEveryFileHoldNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "many", right = data / "target";
    fs::create_directories(left);
    fs::create_directories(right);
    ASSERT_NO_FATAL_FAILURE(vexlo::test::MakeEmptyFiles(left, kFiles));
    const std::string ping = VEXLO_WINDOW_PING, n = std::to_string(kFiles);
    // The window's longest wait from the key until `test` holds (checked off the window, twice a
    // second) and the program is idle again (under 5 % of a core for a second): the panels read
    // again and the marks and the cursor put back at the command's end are waits of the command.
    const auto until = [&](const std::string& label, const std::string& test) {
        return "rm -f \"$QLOG.end\"; ( m=0; while [ $m -lt 1200 ] && ! { " + test + "; }; do sleep 0.5; m=$((m+1)); done;"
               " i=0; while [ $i -lt 120 ]; do a=$(awk '{ print $14 + $15 }' /proc/$pid/stat); sleep 1;"
               " b=$(awk '{ print $14 + $15 }' /proc/$pid/stat); [ $((b - a)) -le 5 ] && break; i=$((i+1)); done;"
               " echo end > \"$QLOG.end\" ) &\n"
               "echo \"" + label + " $('" + ping + "' \"$w\" 600 \"$QLOG.end\")\"; wait $!\n"
               "'" + ping + "' \"$w\" 1 >/dev/null; sleep 1\n";
    };
    const std::string count = "$(ls -U \"$RIGHT\" | wc -l)";
    // The progress window's status lines go to a log; each command's start is marked in it.
    const fs::path statusLog = data / "status.log";
    const auto start = [&](const std::string& key) {
        return "echo '== " + key + "' >> '" + statusLog.string() + "'; xdotool key " + key + "\n";
    };
    const std::string keys =
        "xdotool key KP_Multiply; '" + ping + "' \"$w\" 0.5 >/dev/null\n" +
        start("F5") + until("F5", "[ " + count + " -ge " + n + " ]") +
        "xdotool key Tab; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key KP_Multiply; '" + ping + "' \"$w\" 0.5 >/dev/null\n" +
        start("F8") + until("F8", "[ " + count + " -eq 0 ]") +
        "xdotool key Tab; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key KP_Multiply; '" + ping + "' \"$w\" 0.5 >/dev/null\n" +
        start("F6") + until("F6", "[ " + count + " -ge " + n + " ]");
    const vexlo::test::KeysRun run =
        vexlo::test::RunKeysUnderX(x, left, right, keys, {"VEXLO_ANSWERS=1,1,1,1", "VEXLO_STATUS_LOG=" + statusLog.string()});
    EXPECT_TRUE(run.Ended()) << run.out;
    const long f5 = vexlo::test::LongestWait(run.out, "F5"), f8 = vexlo::test::LongestWait(run.out, "F8"),
               f6 = vexlo::test::LongestWait(run.out, "F6");
    std::printf("[ measured ] %d marked files: the window waited at most F5 %ld ms, F8 %ld ms, F6 %ld ms\n", kFiles, f5, f8, f6);
    for (const long wait : {f5, f8, f6}) EXPECT_GE(wait, 0) << run.out;
    EXPECT_LT(f5, 500) << run.out;
    EXPECT_LT(f8, 500) << run.out;
    // The move has held the window up to 0.6 s on a heavily loaded machine (as long at 50,000
    // items as at 300,000: not the items' count); 0.3 s once its items came from the kept marks.
    EXPECT_LT(f6, 1000) << run.out;
    EXPECT_NE(run.questions.find("Удалить выделенные объекты (50000)?"), std::string::npos) << run.questions;
    EXPECT_EQ(CountEntries(left), 0u) << "the move took every file";
    EXPECT_EQ(CountEntries(right), size_t(kFiles));
    // Each command's scan of its 50,000 items said how far it was while it ran: a count short of
    // the whole ("Просмотр... 4 096 из 50 000").
    const std::string log = vexlo::test::ReadFile(statusLog);
    const std::string counting = "Просмотр... ", of = " из ";
    for (const char* key : {"F5", "F8", "F6"}) {
        SCOPED_TRACE(key);
        const size_t from = log.find(std::string("== ") + key + "\n");
        ASSERT_NE(from, std::string::npos) << log;
        const size_t to = log.find("== ", from + 3);
        const std::string section = log.substr(from, to == std::string::npos ? std::string::npos : to - from);
        bool counted = false;
        for (size_t at = 0, end; at < section.size(); at = end + 1) {
            end = section.find('\n', at);
            if (end == std::string::npos) end = section.size();
            const std::string line = section.substr(at, end - at);
            const size_t mid = line.find(of);
            if (line.rfind(counting, 0) == 0 && mid != std::string::npos &&
                line.substr(counting.size(), mid - counting.size()) != line.substr(mid + of.size()))
                counted = true;
        }
        EXPECT_TRUE(counted) << section.substr(0, 2000);
    }
}

}  // namespace
}  // namespace large_selection_test

// A big folder never holds the window: reading 200,000 rows again (Ctrl+F1) and sorting them by a
// click on a column header are done off the window's thread, so the window answers the window
// manager's ping (vexlo-window-ping, answered where the keys are taken) within the fault line all
// along. (bench/window_scale.sh measures 1,000,000 rows.)
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

namespace large_folder_process_test {
namespace {

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200000;

}  // namespace

TEST(LargeFolderProcess, WindowAnswersWhileReadingAndSortingUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "many", right = data / "other";
    fs::create_directories(left);
    fs::create_directories(right);
    ASSERT_NO_FATAL_FAILURE(vexlo::test::MakeEmptyFiles(left, kFiles));
    const std::string ping = VEXLO_WINDOW_PING;
    // Each step: the ping runs from the key (or click) until the left panel's dump is written
    // again, and a little longer; its longest wait is printed with the step's name.
    const std::string keys =
        "step() { m=$(stat -c %y \"$DUMP/left.tsv\"); : > \"$DUMP/stop\"; '" + ping +
        "' \"$w\" 120 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!; eval \"$2\"; n=0; "
        "while [ $n -lt 1200 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.05; n=$((n+1)); done; "
        "sleep 0.3; echo x > \"$DUMP/stop\"; wait $p; echo \"$1 $(cat \"$DUMP/ping\") changed=$((n < 1200))\"; }\n"
        "step reread 'xdotool key ctrl+F1'\n"
        "set -- $(awk '$1 == 1 { print $2, $3 }' \"$DUMP/left.columns\"); x=$1; y=$2\n"
        "step sort 'xdotool mousemove $x $y click 1'\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, left, right, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    const long reread = vexlo::test::LongestWait(run.out, "reread"), sort = vexlo::test::LongestWait(run.out, "sort");
    std::printf("[ measured ] %d rows: the window waited at most %ld ms on Ctrl+F1, %ld ms on the size header\n", kFiles,
                reread, sort);
    // Both steps read the panel again (its dump was written anew).
    EXPECT_TRUE(std::regex_search(run.out, std::regex("reread max_ms=[0-9]+ pings=[0-9]+ changed=1"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("sort max_ms=[0-9]+ pings=[0-9]+ changed=1"))) << run.out;
    EXPECT_GE(reread, 0) << run.out;
    EXPECT_LT(reread, 2000) << run.out;
    EXPECT_GE(sort, 0) << run.out;
    EXPECT_LT(sort, 2000) << run.out;
    // Sorted by size (all 0 bytes: the order of the names stays), every row is there.
    size_t lines = 0;
    for (char c : run.leftDump) lines += c == '\n';
    EXPECT_EQ(lines, size_t(kFiles) + 2) << "the location line, \"..\" and every file";
}

}  // namespace
}  // namespace large_folder_process_test

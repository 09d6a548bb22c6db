// A big archive never holds the window: opening a ZIP of 400,000 entries (Enter on it), sorting
// its rows by a click on a column header and the quick view of an entry (its local copy) read the
// archive and make and sort the rows off the window's thread, so the window answers the window
// manager's ping (vexlo-window-ping, answered where the keys are taken) within the fault line.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace large_archive_process_test {
namespace {

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 400000;

void Put16(std::string& out, uint16_t v) { out.append({char(v & 0xFF), char(v >> 8)}); }
void Put32(std::string& out, uint32_t v) { Put16(out, uint16_t(v)), Put16(out, uint16_t(v >> 16)); }
void Put64(std::string& out, uint64_t v) { Put32(out, uint32_t(v)), Put32(out, uint32_t(v >> 32)); }

// A ZIP of `count` empty stored files "f0000000"... written in scrambled order with dates spread
// over the years (the zip64 end records hold the count).
void WriteEmptyFilesZip(const fs::path& file, int count) {
    std::string local, central;
    local.reserve(size_t(count) * 38);
    central.reserve(size_t(count) * 54);
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%07d", int((int64_t(i) * 7) % count));
        const uint16_t dosDate = uint16_t(((10 + i % 40) << 9) | ((1 + i % 12) << 5) | (1 + i % 28));
        const uint16_t dosTime = uint16_t(((i % 24) << 11) | ((i % 60) << 5));
        const uint32_t offset = uint32_t(local.size());
        Put32(local, 0x04034b50), Put16(local, 10), Put16(local, 0), Put16(local, 0), Put16(local, dosTime),
            Put16(local, dosDate), Put32(local, 0), Put32(local, 0), Put32(local, 0), Put16(local, 8), Put16(local, 0);
        local += name;
        Put32(central, 0x02014b50), Put16(central, 20), Put16(central, 10), Put16(central, 0), Put16(central, 0),
            Put16(central, dosTime), Put16(central, dosDate), Put32(central, 0), Put32(central, 0), Put32(central, 0),
            Put16(central, 8), Put16(central, 0), Put16(central, 0), Put16(central, 0), Put16(central, 0),
            Put32(central, 0), Put32(central, offset);
        central += name;
    }
    std::string end;
    const uint64_t centralAt = local.size(), zip64At = local.size() + central.size();
    Put32(end, 0x06064b50), Put64(end, 44), Put16(end, 45), Put16(end, 45), Put32(end, 0), Put32(end, 0),
        Put64(end, uint64_t(count)), Put64(end, uint64_t(count)), Put64(end, central.size()), Put64(end, centralAt);
    Put32(end, 0x07064b50), Put32(end, 0), Put64(end, zip64At), Put32(end, 1);
    Put32(end, 0x06054b50), Put16(end, 0), Put16(end, 0), Put16(end, 0xFFFF), Put16(end, 0xFFFF),
        Put32(end, uint32_t(central.size())), Put32(end, uint32_t(centralAt)), Put16(end, 0);
    std::ofstream out(file, std::ios::binary);
    out << local << central << end;
}

}  // namespace

TEST(LargeArchiveProcess, WindowAnswersWhileOpeningAndSortingABigZipUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "arc", right = data / "other";
    fs::create_directories(left);
    fs::create_directories(right);
    WriteEmptyFilesZip(left / "many.zip", kEntries);
    const std::string ping = VEXLO_WINDOW_PING;
    // Each step: the ping runs from the key (or click) until the left panel's dump is written
    // again, and a little longer; its longest wait is printed with the step's name.
    const std::string keys =
        "step() { m=$(stat -c %y \"$DUMP/left.tsv\"); : > \"$DUMP/stop\"; '" + ping +
        "' \"$w\" 300 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!; eval \"$2\"; n=0; "
        "while [ $n -lt 3000 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.05; n=$((n+1)); done; "
        "sleep 0.3; echo x > \"$DUMP/stop\"; wait $p; echo \"$1 $(cat \"$DUMP/ping\") changed=$((n < 3000))\"; }\n"
        "step open 'xdotool key End Return'\n"
        "head -n 1 \"$DUMP/left.tsv\"\n"
        "set -- $(awk '$1 == 1 { print $2, $3 }' \"$DUMP/left.columns\"); x=$1; y=$2\n"
        "step sort 'xdotool mousemove $x $y click 1'\n"
        // The quick view of the entry under the cursor (its local copy is found in the directory).
        "xdotool key End ctrl+q; echo \"quick $('" + ping + "' \"$w\" 4)\"\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, left, right, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    const long open = vexlo::test::LongestWait(run.out, "open"), sort = vexlo::test::LongestWait(run.out, "sort");
    const long quick = vexlo::test::LongestWait(run.out, "quick");
    std::printf("[ measured ] a ZIP of %d entries: the window waited at most %ld ms on its open, %ld ms on the size header, "
                "%ld ms on the quick view\n", kEntries, open, sort, quick);
    // The archive's rows are shown (its location in the dump), and the click read the panel again.
    EXPECT_NE(run.out.find("#location\t"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("many.zip"), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("open max_ms=[0-9]+ pings=[0-9]+ changed=1"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("sort max_ms=[0-9]+ pings=[0-9]+ changed=1"))) << run.out;
    EXPECT_GE(open, 0) << run.out;
    EXPECT_LT(open, 2000) << run.out;
    EXPECT_GE(sort, 0) << run.out;
    EXPECT_LT(sort, 2000) << run.out;
    EXPECT_GE(quick, 0) << run.out;
    EXPECT_LT(quick, 2000) << run.out;
    size_t lines = 0;
    for (char c : run.leftDump) lines += c == '\n';
    EXPECT_EQ(lines, size_t(kEntries) + 2) << "the location line, \"..\" and every entry";
}

}  // namespace
}  // namespace large_archive_process_test

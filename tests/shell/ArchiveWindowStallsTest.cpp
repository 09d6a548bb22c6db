// F5 out of an archive panel reads and extracts on a worker: the real program under an X server of
// the test's own, with the window manager's ping (vexlo-window-ping, answered where the keys are
// taken) running while a ZIP of three entries 30,000 folders deep and a tar.gz of 200,000 entries
// are unpacked out of their panels. The entries arrive whole, and the question about a file that
// is there already is still asked, on the window, and answered by VEXLO_ANSWERS.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

namespace archive_window_stalls_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

constexpr int kDepth = 30000;
constexpr int kTarEntries = 200000;

// The ZIP of the report: three entries a/a/.../f.txt, b/..., c/... each 30,000 folders deep.
void WriteDeepZip(const fs::path& file) {
    const RunResult r = RunProgram(
        {"python3", "-c",
         "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
         "[z.writestr((c + '/') * " + std::to_string(kDepth) + " + 'f.txt', b'deep') for c in 'abc']\n"
         "z.close()\n",
         file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string Octal(uint64_t value, size_t width) {
    std::string s(width - 1, '0');
    for (size_t i = width - 1; i-- > 0 && value; value >>= 3) s[i] = char('0' + (value & 7));
    return s + '\0';
}

// A tar.gz of `count` files t/f000000.txt ... each holding its number and a line break.
void WriteManyTarGz(const fs::path& file, int count) {
    std::FILE* gz = ::popen(("gzip -1 > '" + file.string() + "'").c_str(), "w");
    ASSERT_NE(gz, nullptr);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t/f%06d.txt", i);
        const std::string data = std::to_string(i) + "\n";
        std::string h(512, '\0');
        h.replace(0, std::strlen(name), name);
        h.replace(100, 8, Octal(0644, 8));
        h.replace(108, 8, Octal(0, 8));
        h.replace(116, 8, Octal(0, 8));
        h.replace(124, 12, Octal(data.size(), 12));
        h.replace(136, 12, Octal(1700000000, 12));
        h.replace(148, 8, std::string(8, ' '));
        h[156] = '0';
        h.replace(257, 8, std::string("ustar\0" "00", 8));
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        h.replace(148, 8, Octal(sum, 7) + ' ');
        std::string block = data;
        block.resize(512, '\0');
        std::fwrite(h.data(), 1, h.size(), gz);
        std::fwrite(block.data(), 1, block.size(), gz);
    }
    const std::string end(1024, '\0');
    std::fwrite(end.data(), 1, end.size(), gz);
    ASSERT_EQ(::pclose(gz), 0);
}

// Waits for the operation's end: the panels are read again after it (the right one's dump is
// written anew), and both folders stay as they are for a second. The ping runs from the key on
// and its longest wait is printed with the step's name.
// `until`: a shell test that holds once the operation has ended (the right dump written anew when
// empty).
std::string Step(const std::string& label, const std::string& keys, const std::string& until = {}) {
    const std::string ping = VEXLO_WINDOW_PING;
    const std::string ended = until.empty() ? "[ \"$(stat -c %y \"$DUMP/right.tsv\")\" != \"$m\" ]" : until;
    return "m=$(stat -c %y \"$DUMP/right.tsv\"); : > \"$DUMP/stop\"; '" + ping +
           "' \"$w\" 600 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!\n"
           "xdotool key " + keys + "\n"
           "n=0; while [ $n -lt 2400 ] && ! " + ended + "; do sleep 0.05; n=$((n+1)); done\n"
           "sleep 0.5; echo x > \"$DUMP/stop\"; wait $p; echo \"" + label + " $(cat \"$DUMP/ping\") ended=$((n < 2400))\"\n";
}

// Keys that wait for the left panel to be read again (into an archive or a folder of it). With
// `location` (an extended grep pattern) they wait until the panel's location line matches it: the
// panels read again at the end of an operation write the dump too, and may do so after the keys.
std::string EnterKeys(const std::string& keys, const std::string& location = {}) {
    const std::string read = location.empty()
                                 ? "[ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]"
                                 : "! head -n 1 \"$DUMP/left.tsv\" | grep -Eq '" + location + "'";
    return "m=$(stat -c %y \"$DUMP/left.tsv\"); xdotool key " + keys + "\n"
           "n=0; while [ $n -lt 1200 ] && " + read + "; do sleep 0.05; n=$((n+1)); done\n"
           "'" + std::string(VEXLO_WINDOW_PING) + "' \"$w\" 0.3 > /dev/null\n";
}

// The files f.txt below `dir` with their depth, size and text ("DEPTH SIZE TEXT" lines, sorted):
// find goes down folder by folder, so no path length stops it.
std::string DeepFiles(const fs::path& dir) {
    return RunProgram({"sh", "-c", "find . -name f.txt -printf '%d %s ' -execdir cat {} \\; -execdir echo \\; | LC_ALL=C sort"},
                      dir.string())
        .out;
}

// Trees far deeper than a path can name, removed by rm (which goes down folder by folder).
void RemoveDeep(const fs::path& dir) { RunProgram({"rm", "-rf", dir.string()}); }

}  // namespace

TEST(ArchiveWindowStalls, F5OfDeepPathsAndOfManyEntriesOutOfTheirPanelsLeavesTheWindowAnswering) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("gzip");
    VEXLO_X_SERVER_FOR_KEYS(x);
    TempDir data;
    const fs::path left = data / "arc", right = data / "out";
    fs::create_directories(left);
    fs::create_directories(right / "t");
    WriteDeepZip(left / "deep3.zip");
    WriteManyTarGz(left / "many.tar.gz", kTarEntries);
    // One file of the tar is there already: its question is answered "&Да" (replace).
    WriteFile(right / "t/f000000.txt", "older text\n");
    const std::string keys =
        // deep3.zip (the row below ".."): its three folders marked, F5.
        EnterKeys("Home Down Return", "deep3[.]zip") + "xdotool key Home Down Insert Insert Insert\n" + Step("deep", "F5") +
        // Back out of it, then many.tar.gz (the next row): its folder t, F5.
        EnterKeys("Home Return", "/arc/?$") + "xdotool key Home Down Down\n" + EnterKeys("Return", "many[.]tar[.]gz") +
        "xdotool key Home Down\n" +
        Step("many", "F5");
    const KeysRun run = RunKeysUnderX(x, left, right, keys, {"VEXLO_ANSWERS=1"});
    EXPECT_TRUE(run.Ended()) << run.out;
    const long deep = LongestWait(run.out, "deep"), many = LongestWait(run.out, "many");
    std::printf("[ measured ] F5 out of an archive panel: the window waited at most %ld ms on deep3.zip, %ld ms on a "
                "tar.gz of %d entries\n", deep, many, kTarEntries);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("deep max_ms=[0-9]+ pings=[0-9]+ ended=1"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("many max_ms=[0-9]+ pings=[0-9]+ ended=1"))) << run.out;
    EXPECT_GE(deep, 0) << run.out;
    EXPECT_LT(deep, 1000) << run.out;
    EXPECT_GE(many, 0) << run.out;
    EXPECT_LT(many, 1000) << run.out;
    // deep3.zip whole: three files at depth 30,001, each "deep".
    const std::string depth = std::to_string(kDepth + 1);
    EXPECT_EQ(DeepFiles(right), depth + " 4 deep\n" + depth + " 4 deep\n" + depth + " 4 deep\n");
    // The tar whole: every file, the one asked about replaced.
    const RunResult files = RunProgram({"sh", "-c", "find t -type f | wc -l; cat t/f000000.txt t/f123456.txt t/f199999.txt; "
                                                    "find t -type f -printf '%s\\n' | awk '{ s += $1 } END { print s }'"},
                                       right.string());
    uint64_t bytes = 0;
    for (int i = 0; i < kTarEntries; ++i) bytes += std::to_string(i).size() + 1;
    EXPECT_EQ(files.out, std::to_string(kTarEntries) + "\n0\n123456\n199999\n" + std::to_string(bytes) + "\n");
    // The question came once, on the window, and took the scripted answer.
    EXPECT_NE(run.questions.find("f000000.txt"), std::string::npos) << run.questions;
    EXPECT_NE(run.questions.find("\t1\n"), std::string::npos) << run.questions;
    RemoveDeep(right);
}

// Enter on a compressed file of 400,000 one-byte bzip2 streams (15 MB, decoded whole to be
// listed), then keys meant for the listing typed while it runs. With Esc at once: the window
// answers the ping all along, Esc stops the listing, the panel is back in its folder, the file's row
// there, and the keys typed with the stopped command act on nothing (the program on the next row
// never runs). Without Esc the listing ends and the panel shows the file's entry; the Enter typed
// with it (and the one after a Down) opens nothing there and runs nothing in the folder: no entry is
// extracted and handed to the desktop's opener, the program never runs, and the window says once
// that the Enter typed with the command opens nothing.
TEST(ArchiveWindowStalls, EscStopsTheListingOfAFileOfManyTinyStreams) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* name;
        int delay;         // ms a key
        const char* keys;  // after "Home Down" (the cursor on the file)
        bool stops;        // Esc among them
    };
    const Case cases[] = {{"esc", 12, "Return Down Return Escape", true},
                          {"enter", 20, "Return Return Down Return", false},
                          {"down-enter", 20, "Return Down Return Down Return", false},
                          {"enter-300", 300, "Return Return Down Return", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        const fs::path left = data / "arc", right = data / "out", bin = data / "bin";
        for (const fs::path& p : {left, right, bin}) fs::create_directories(p);
        const RunResult made = RunProgram(
            {"python3", "-c", "import bz2, sys; open(sys.argv[1], 'wb').write(bz2.compress(b'y') * 400000)",
             (left / "fresh.bz2").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path ran = data / "ran", opened = data / "opened.log";
        WriteFile(left / "g.sh", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
        fs::permissions(left / "g.sh", fs::perms::owner_all);
        WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened.string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const std::string ping = VEXLO_WINDOW_PING;
        // The keys in one go: they arrive while the listing runs. The step ends when the left
        // panel is read again (back in its folder, or into the file when nothing stopped it);
        // then the keys held meanwhile have their turn.
        const std::string keys =
            "m=$(stat -c %y \"$DUMP/left.tsv\"); : > \"$DUMP/stop\"; '" + ping +
            "' \"$w\" 600 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!\n"
            "xdotool key --delay " + std::to_string(c.delay) + " Home Down " + std::string(c.keys) + "\n"
            "n=0; while [ $n -lt 2400 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.05; n=$((n+1)); done\n"
            "sleep 0.5; echo x > \"$DUMP/stop\"; wait $p\n"
            "echo \"esc $(cat \"$DUMP/ping\") ended=$((n < 2400)) waited=$((n * 50))\"\n"
            "'" + ping + "' \"$w\" 0 > /dev/null; sleep 1; settle\n"
            "echo \"at $(head -n 1 \"$DUMP/left.tsv\")\"\n"
            "grep -c fresh.bz2 \"$DUMP/left.tsv\" | sed 's/^/rows /'\n";
        const std::string path = bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        const KeysRun run = RunKeysUnderX(x, left, right, keys, {"PATH=" + path});
        EXPECT_TRUE(run.Ended()) << run.out;
        const long wait = LongestWait(run.out, "esc");
        std::printf("[ measured ] Enter and %s on a .bz2 of 400,000 one-byte streams: longest wait %ld ms\n", c.keys, wait);
        EXPECT_TRUE(std::regex_search(run.out, std::regex("esc max_ms=[0-9]+ pings=[0-9]+ ended=1"))) << run.out;
        EXPECT_GE(wait, 0) << run.out;
        EXPECT_LT(wait, 500) << run.out;
        std::smatch at;
        ASSERT_TRUE(std::regex_search(run.out, at, std::regex("\nat ([^\n]*)"))) << run.out;
        if (c.stops) {
            // Back in the folder (not inside the file), the file's row there.
            EXPECT_EQ(at[1].str().find("fresh.bz2"), std::string::npos) << run.out;
            EXPECT_TRUE(std::regex_search(run.out, std::regex("\nrows [1-9]"))) << run.out;
        } else {
            // Inside the file, as the Enter asked; nothing typed with it opened there.
            EXPECT_NE(at[1].str().find("fresh.bz2"), std::string::npos) << run.out;
            EXPECT_NE(run.questions.find("Enter, нажатый вместе с командой, не открывает файлы"), std::string::npos)
                << run.questions;
        }
        EXPECT_FALSE(fs::exists(ran)) << "the row after the file ran: " << run.out;
        EXPECT_FALSE(fs::exists(opened)) << ReadFile(opened) << run.out;
    }
}

}  // namespace
}  // namespace archive_window_stalls_test

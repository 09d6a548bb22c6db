// The window rows of the hostile shapes of someone else's archive: Enter into its nested folders,
// the quick view of a folder there and F5 of it, the real program under an X server of the test's
// own, with its peak resident memory (VmHWM) held under 256 MB and eight times the archive's size,
// and the window answering the window manager's ping meanwhile.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace archive_hostile_shapes_window_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// Keys that wait for the left panel to be read again (into an archive or a folder of it).
std::string EnterKeys(const std::string& keys) {
    return "m=$(stat -c %y \"$DUMP/left.tsv\"); xdotool key " + keys + "\n"
           "n=0; while [ $n -lt 1200 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.05; n=$((n+1)); done\n"
           "'" + std::string(VEXLO_WINDOW_PING) + "' \"$w\" 0.3 > /dev/null\n";
}

// F5 with the ping running until the right panel shows the row "a" (the operation ended and the
// panels were read again); its longest wait is printed as "F5 max_ms=N".
std::string F5Keys() {
    const std::string ping = VEXLO_WINDOW_PING;
    return ": > \"$DUMP/stop\"; '" + ping + "' \"$w\" 600 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!\n"
           "xdotool key F5\n"
           "n=0; while [ $n -lt 2400 ] && ! cut -f1 \"$DUMP/right.tsv\" | grep -qx a; do sleep 0.05; n=$((n+1)); done\n"
           "sleep 0.5; echo x > \"$DUMP/stop\"; wait $p; echo \"F5 $(cat \"$DUMP/ping\") ended=$((n < 2400))\"\n";
}

// The files f.txt below `dir` with their depth, size and text ("DEPTH SIZE TEXT" lines, sorted):
// find goes down folder by folder, so no path length stops it.
std::string DeepFiles(const fs::path& dir) {
    return RunProgram({"sh", "-c", "find . -name f.txt -printf '%d %s ' -execdir cat {} \\; -execdir echo \\; | LC_ALL=C sort"},
                      dir.string())
        .out;
}

}  // namespace

namespace {

// A hostile shape of an archive for the window: the archive (written by `make` into the file
// named), and the files its folder a/a/a/ holds below it when extracted whole.
struct WindowShape {
    const char* name;
    const char* file;
    const char* python;   // writes the archive named by sys.argv[1]
};

// The peak resident memory "hwm N" (kB) the keys script printed, -1 when absent.
long PeakKb(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("hwm ([0-9]+)")) ? std::stol(m[1]) : -1;
}

}  // namespace

TEST(ArchiveWindowStalls, NestedFoldersOfAHostileArchiveInItsPanelHoldMemoryInProportion) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_X_SERVER_FOR_KEYS(x);
        const WindowShape shapes[] = {
        {"ZIP, three paths 30,000 folders deep", "deep3.zip",
         "import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
         "[z.writestr((c + '/') * 30000 + 'f.txt', b'deep') for c in 'abc']\n"
         "z.close()\n"},
        {"TAR, a GNU long name 60,000 folders deep", "deep.tar",
         "import io, sys, tarfile\n"
         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
         "i = tarfile.TarInfo('a/' * 60000 + 'f.txt'); i.size = 4\n"
         "t.addfile(i, io.BytesIO(b'deep'))\n"
         "t.close()\n"},
        {"TAR, a PAX path 60,000 folders deep", "deep-pax.tar",
         "import io, sys, tarfile\n"
         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)\n"
         "i = tarfile.TarInfo('a/' * 60000 + 'f.txt'); i.size = 4\n"
         "t.addfile(i, io.BytesIO(b'deep'))\n"
         "t.close()\n"},
    };
    for (const WindowShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        TempDir data;
        const fs::path left = data / "arc", right = data / "out";
        fs::create_directories(left);
        fs::create_directories(right);
        const RunResult made = RunProgram({"python3", "-c", shape.python, (left / shape.file).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const uint64_t size = fs::file_size(left / shape.file);
        // Into the archive and three of its folders down; the quick view of the folder there, on
        // and off; F5 of it; then the program's peak resident memory.
        const std::string keys = EnterKeys("Home Down Return") + EnterKeys("Home Down Return") + EnterKeys("Home Down Return") +
                                 EnterKeys("Home Down Return") + "xdotool key Home Down ctrl+q; '" +
                                 std::string(VEXLO_WINDOW_PING) + "' \"$w\" 2 > /dev/null; xdotool key ctrl+q\n"
                                 "echo \"viewed $(awk '/^VmHWM/ { print $2 }' /proc/$pid/status)\"\n" +
                                 F5Keys() + "echo \"hwm $(awk '/^VmHWM/ { print $2 }' /proc/$pid/status)\"\n";
        const KeysRun run = RunKeysUnderX(x, left, right, keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_TRUE(std::regex_search(run.out, std::regex("F5 max_ms=[0-9]+ pings=[0-9]+ ended=1"))) << run.out;
        const long peak = PeakKb(run.out);
        const long bound = long((256ull << 20) + 8 * size) / 1024;
        std::printf("[ measured ] %s (%llu bytes): peak resident memory %ld kB (bound %ld kB), longest wait %ld ms\n",
                    shape.name, static_cast<unsigned long long>(size), peak, bound, LongestWait(run.out, "F5"));
        EXPECT_GT(peak, 0) << run.out;
        EXPECT_LT(peak, bound) << run.out;
        // The folder a/a/a (three levels down) came out whole: its file at the full depth.
        const std::string files = DeepFiles(right);
        EXPECT_NE(files.find(" 4 deep\n"), std::string::npos) << files.substr(0, 200);
        RunProgram({"rm", "-rf", right.string()});
    }
}

}  // namespace
}  // namespace archive_hostile_shapes_window_test

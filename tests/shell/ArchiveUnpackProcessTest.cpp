// F5 out of an archive panel, the real program under an X server of the test's own: the entries go
// straight into the other panel's folder as the engine's own extraction writes them (the same
// names, contents and modes as `vexlo-arc extract`), the window answers the window manager's ping
// meanwhile, a folder stored read-only gets its mode once its files are in, and nothing is left in
// the program's temporary folder.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace archive_unpack_process_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

constexpr int kEntries = 20000;
constexpr int kFolders = 40;

// Every name below `dir` with its kind, mode and size, sorted ("%P %y %m %s").
std::string Listing(const fs::path& dir) {
    return RunProgram({"sh", "-c", "find . -mindepth 1 -printf '%P %y %m %s\\n' | LC_ALL=C sort"}, dir.string()).out;
}

// What a comparison of two large listings that failed shows: their sizes and the first lines in
// which they differ (ours, then theirs).
std::string Summary(const std::string& a, const std::string& b) {
    std::string out = "listings differ: " + std::to_string(a.size()) + " bytes against " + std::to_string(b.size()) + "\n";
    std::istringstream ours(a), theirs(b);
    std::string x, y;
    for (int shown = 0; shown < 10;) {
        const bool more = bool(std::getline(ours, x)), moreTheirs = bool(std::getline(theirs, y));
        if (!more && !moreTheirs) break;
        if (more && moreTheirs && x == y) continue;
        out += "  ours:   " + (more ? x : "(none)") + "\n  theirs: " + (moreTheirs ? y : "(none)") + "\n";
        ++shown;
    }
    return out;
}

// Keys that open the archive (the last row of the left panel), put the cursor on the last row of
// its top folder and press F5 with the window's ping running until `files` files are in the right
// panel's folder (or `seconds` have passed) and both folders have stayed as they are for a second.
std::string OpenAndUnpackKeys(int files, int seconds) {
    const std::string ping = VEXLO_WINDOW_PING;
    return "m=$(stat -c %y \"$DUMP/left.tsv\"); xdotool key End Return\n"
           "n=0; while [ $n -lt 1200 ] && [ \"$(stat -c %y \"$DUMP/left.tsv\")\" = \"$m\" ]; do sleep 0.05; n=$((n+1)); done\n"
           "xdotool key End; '" + ping + "' \"$w\" 0.3 > /dev/null\n"
           ": > \"$DUMP/stop\"; '" + ping + "' \"$w\" 600 \"$DUMP/stop\" > \"$DUMP/ping\" & p=$!\n"
           "xdotool key F5\n"
           "n=0; while [ $n -lt " + std::to_string(seconds * 4) + " ] && [ \"$(find \"$RIGHT\" -type f | wc -l)\" -lt " +
           std::to_string(files) + " ]; do sleep 0.25; n=$((n+1)); done\n"
           "settle; sleep 0.5; echo x > \"$DUMP/stop\"; wait $p; echo \"F5 $(cat \"$DUMP/ping\")\"\n";
}

}  // namespace

TEST(ArchiveUnpackProcess, F5OfManyEntriesWritesWhatTheEngineWritesAndTheWindowAnswers) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_X_SERVER_FOR_KEYS(x);
    TempDir data;
    const fs::path tree = data / "src/tree", left = data / "arc", right = data / "out", ref = data / "ref";
    for (int d = 0; d < kFolders; ++d) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "d%02d", d);
        fs::create_directories(tree / folder);
        for (int i = 0; i < kEntries / kFolders; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d.txt", i);
            std::string text;
            for (int k = 0; k <= (i * 7 + d) % 9; ++k) text += "line " + std::to_string(k) + " of " + name + "\n";
            WriteFile(tree / folder / name, text);
        }
    }
    fs::create_directories(left);
    fs::create_directories(right);
    ASSERT_EQ(RunProgram({"zip", "-r", "-q", (left / "many.zip").string(), "tree"}, (data / "src").string()).exitCode, 0);
    fs::remove_all(data / "src");
    const RunResult engine = RunProgram({ArcBinary().string(), "extract", (left / "many.zip").string(), ref.string()});
    ASSERT_EQ(engine.exitCode, 0) << engine.err;
    const KeysRun run = RunKeysUnderX(x, left, right, OpenAndUnpackKeys(kEntries, 240));
    EXPECT_TRUE(run.Ended()) << run.out;
    const long f5 = LongestWait(run.out, "F5");
    std::printf("[ measured ] F5 of %d entries out of an archive panel: the window waited at most %ld ms\n", kEntries, f5);
    EXPECT_GE(f5, 0) << run.out;
    EXPECT_LT(f5, 2000) << run.out;
    const std::string ours = Listing(right), theirs = Listing(ref);
    EXPECT_EQ(std::count(theirs.begin(), theirs.end(), '\n'), kEntries + kFolders + 1);
    EXPECT_TRUE(ours == theirs) << Summary(ours, theirs);
    const RunResult same = RunProgram({"diff", "-rq", ref.string(), right.string()});
    EXPECT_EQ(same.exitCode, 0) << same.out.substr(0, same.out.find('\n'));
}

// A folder stored read-only (0555) as an ordinary user: its files are written, it gets its mode
// after them, and nothing of it stays in the program's temporary folder.
TEST(ArchiveUnpackProcess, AFolderStoredReadOnlyArrivesWholeAndLeavesNoWorkFolder) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_X_SERVER_FOR_KEYS(x);
    const bool root = geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    TempDir data;
    const fs::path src = data / "src", left = data / "arc", right = data / "out", home = data / "home", tmp = data / "tmp",
                   dump = data / "dump";
    fs::create_directories(src / "ro/inner");
    WriteFile(src / "ro/a.txt", "first file of the read-only folder\n");
    WriteFile(src / "ro/inner/b.txt", "second file, one folder deeper\n");
    ASSERT_EQ(chmod((src / "ro/inner").c_str(), 0555), 0);
    ASSERT_EQ(chmod((src / "ro").c_str(), 0555), 0);
    for (const fs::path& p : {left, right, home, tmp, dump}) fs::create_directories(p);
    ASSERT_EQ(RunProgram({"zip", "-r", "-q", (left / "ro.zip").string(), "ro"}, src.string()).exitCode, 0);
    WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    WriteFile(home / "questions.log", "");
    // Everything the program touches belongs to the ordinary user it runs as.
    if (root) {
        ASSERT_EQ(chmod(data.path().c_str(), 0755), 0);
        for (const fs::path& p : {left, right, home, tmp, dump, home / "Vexlo.ini", home / "questions.log", left / "ro.zip"})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
    }
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string script =
        "LEFT='" + left.string() + "'; RIGHT='" + right.string() + "'; DUMP='" + dump.string() + "'\n"
        "settle() { a=; b=$(du -sb \"$LEFT\" \"$RIGHT\"); while [ \"$a\" != \"$b\" ]; do sleep 1; a=$b; "
        "b=$(du -sb \"$LEFT\" \"$RIGHT\"); done; }\n" +
        as + "env QT_QPA_PLATFORM=xcb VEXLO_HOME='" + home.string() + "' VEXLO_SAFE=1 TMPDIR='" + tmp.string() +
        "' VEXLO_QUESTIONS_LOG='" + (home / "questions.log").string() + "' VEXLO_DUMP_PANELS=\"$DUMP\" '" +
        VexloBinary().string() + "' \"$LEFT\" \"$RIGHT\" & pid=$!\n"
        "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)\n"
        "n=0; while [ $n -lt 600 ] && ! [ -s \"$DUMP/left.tsv\" -a -s \"$DUMP/right.tsv\" ]; do sleep 0.1; n=$((n+1)); done\n"
        "xdotool windowfocus --sync \"$w\"\n" + OpenAndUnpackKeys(2, 60) +
        // What the program left in its temporary folder while it still runs.
        "echo \"left behind: $(find '" + tmp.string() + "' -name '*.txt' -o -name ro -o -name inner | wc -l)\"\n"
        "kill -TERM $pid; wait $pid; echo \"exit=$?\"\n";
    WriteFile(home / "keys.sh", script);
    const RunResult r = RunProgram({"timeout", "300", "sh", (home / "keys.sh").string()}, {}, {x.Env()});
    const std::string out = r.out + r.err, questions = ReadFile(home / "questions.log");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(right / "ro/a.txt"), "first file of the read-only folder\n") << out << questions;
    EXPECT_EQ(ReadFile(right / "ro/inner/b.txt"), "second file, one folder deeper\n") << out << questions;
    struct stat st {};
    ASSERT_EQ(stat((right / "ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(stat((right / "ro/inner").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    EXPECT_NE(out.find("left behind: 0"), std::string::npos) << out;
    EXPECT_EQ(questions.find("Permission denied"), std::string::npos) << questions;
    EXPECT_EQ(questions.find("Отказано"), std::string::npos) << questions;
    // The read-only folders are the test's to remove.
    for (const fs::path& p : {right / "ro/inner", right / "ro", src / "ro/inner", src / "ro"}) chmod(p.c_str(), 0755);
}

}  // namespace
}  // namespace archive_unpack_process_test

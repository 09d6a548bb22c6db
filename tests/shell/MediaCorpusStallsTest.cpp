// A corpus of hostile media files (tests/shell/make-media-corpus.py: zlib and LZW bombs, stray
// bytes, padded JPEG 2000, sounds cut short in 300 MB of zeros, padded and looping DVD tables,
// a large animation) through every door that shows or reads media, in one run of the real
// program, its window asked the window manager's question all along: the quick view, the
// properties sheet, the Save As dialog's preview, Save As itself, the slide show, the sound and
// video player, the DVD start and the thumbnail view, which is left decoding when the window is
// closed (Alt+F4). Every door leaves the window answering; the program ends with its window; no
// worker is left busy after the quick view has moved off a file.
//
// Before: the PNG bombs held the slide show and the preview for seconds (the picture was read in
// place and its reader inflated all the data after it), a worker kept a core busy after the quick
// view moved on, the window stayed up until every thumbnail decode had ended and the process
// lived on for as long after it; the JPEG's stray bytes were stepped over one at a time; the JPEG
// 2000 file was read whole for its size; Save As wrote on the window's thread.
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace media_corpus_stalls_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// The rule is one second; the line is drawn at two so that a fully loaded machine does not fail
// a door that answers (the figures are printed).
constexpr long kFaultLineMs = 2000;
// Alt+F4 while the thumbnails decode the bombs: idle the program ends within a second; under a whole
// test run's load it took up to 5 s. The old fault was 30-80 s.
constexpr long kCloseLineMs = 8000;

std::string PingTool() { return std::string("'") + VEXLO_WINDOW_PING + "'"; }

// "LABEL $(the ping for SECONDS)": the window's longest wait over that span, from now.
std::string Ping(const std::string& label, int seconds) {
    return "echo \"" + label + " $(" + PingTool() + " \"$w\" " + std::to_string(seconds) + ")\"\n";
}

// Until the window has handled what came before.
std::string Settled() { return PingTool() + " \"$w\" 0.5 >/dev/null\n"; }

std::string Keys(const std::string& keys) { return "xdotool key " + keys + "\n"; }

// The cursor on the row named NAME of the left panel (from its last dump; the first line is the
// location, the second "..").
std::string CursorTo(const std::string& name) {
    return "n=$(awk -F '\\t' '$1 == \"" + name + "\" { print NR; exit }' \"$DUMP/left.tsv\")\n"
           "xdotool key Home; i=2; while [ $i -lt \"${n:-2}\" ]; do xdotool key Down; i=$((i+1)); done\n" + Settled();
}

// Into the folder NAME of the left panel, once its rows are dumped.
std::string Into(const std::string& name) {
    return CursorTo(name) + "rm -f \"$DUMP/left.tsv\"\n" + Keys("Return") +
           "n=0; until [ -s \"$DUMP/left.tsv\" ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" + Settled();
}

// Back to the parent folder.
std::string Up() {
    return "rm -f \"$DUMP/left.tsv\"\n" + Keys("Home Return") +
           "n=0; until [ -s \"$DUMP/left.tsv\" ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" + Settled();
}

// The quick view's menu (a click of the right button in it) once it shows FILE, then KEYS.
std::string QuickViewMenu(const std::string& file, const std::string& keys) {
    return "n=0; until grep -q -F '" + file + "' \"$DUMP/quickview.txt\" 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
           Settled() +
           "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
           "xdotool mousemove --window \"$w\" $((WIDTH * 3 / 4)) $((HEIGHT / 2)) click 3\n" + Settled() + Keys(keys);
}

// Closes every other window of the program (a player, a sheet) as the window manager would.
std::string CloseOthers() {
    return "for o in $(xdotool search --onlyvisible --pid $pid 2>/dev/null); do [ \"$o\" = \"$w\" ] || " + PingTool() +
           " \"$o\" close; done\nxdotool windowfocus --sync \"$w\" 2>/dev/null\n" + Settled();
}

// The processor time the program has used, in clock ticks, two seconds apart: a worker left busy
// shows as growth (a loaded machine still gives a busy thread far more than the line).
std::string Busy(const std::string& label) {
    return "sleep 1; a=$(awk '{print $14+$15}' /proc/$pid/stat); sleep 2; b=$(awk '{print $14+$15}' /proc/$pid/stat)\n"
           "echo \"" + label + " busy_ticks=$((b-a)) hz=$(getconf CLK_TCK)\"\n";
}

long BusyTicks(const std::string& out, const std::string& label) {
    const size_t at = out.find(label + " busy_ticks=");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + label.size() + 12));
}

// Each door's longest wait was measured (its label is in the run's output) and stays under the
// fault line.
void ExpectEveryDoorAnswered(const std::string& out, const std::vector<std::string>& doors) {
    for (const std::string& label : doors) {
        const long ms = LongestWait(out, label);
        std::printf("[ measured ] %s: the window waited at most %ld ms\n", label.c_str(), ms);
        EXPECT_GE(ms, 0) << label << "\n" << out;
        EXPECT_LT(ms, kFaultLineMs) << label;
    }
}

}  // namespace

TEST(MediaCorpusStalls, EveryDoorOfEveryHostileFileLeavesTheWindowAnsweringAndTheProgramEndsWithIt) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    for (const char* tool : {"python3", "ffmpeg", "opj_compress", "dvdauthor"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir corpus, other;
    const RunResult made = RunProgram({"python3", (SourceDir() / "tests/shell/make-media-corpus.py").string(), corpus.path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path pictures = corpus / "pictures";
    ASSERT_TRUE(fs::exists(pictures / "b-bomb-100.png"));

    std::vector<std::string> doors;
    std::string keys;
    const auto door = [&](const std::string& label, const std::string& steps, int seconds) {
        // What was on show then (the quick view's last file, the program's windows): the run's
        // record that the door was gone through.
        keys += steps + Ping(label, seconds) + "echo \"" + label + " showed $(cat \"$DUMP/quickview.txt\" 2>/dev/null) windows=" +
                "$(xdotool search --onlyvisible --pid $pid 2>/dev/null | wc -l)\"\n";
        doors.push_back(label);
    };
    const std::vector<std::string> pictureFiles = {"a-plain.png", "b-bomb-100.png", "c-bomb-1.png", "d-lzw-bomb.gif", "e-zip-bomb.tif",
                                                   "f-lzw-bomb.tif", "g-stray.jpg", "h-padded.jp2", "i-padded.j2k", "j-huge-anim.gif", "l-empty-idats.png"};

    // The quick view, file after file, then back to the harmless first one: no worker stays busy.
    keys += Into("pictures") + CursorTo("a-plain.png") + Keys("ctrl+q");
    for (size_t i = 0; i < pictureFiles.size(); ++i) door("quick-view " + pictureFiles[i], i ? Keys("Down") : "", 2);
    door("quick-view back", CursorTo("a-plain.png"), 2);
    // Onto the largest bomb and off it again at once: its decode is given up.
    keys += CursorTo("c-bomb-1.png") + CursorTo("a-plain.png") + Busy("after-quick-view");
    // The properties sheet of the JPEG with stray bytes and of the padded JPEG 2000 (its last item).
    for (const char* file : {"g-stray.jpg", "h-padded.jp2"})
        door(std::string("properties ") + file, CursorTo(file) + QuickViewMenu(file, "Up Return"), 3), keys += CloseOthers();
    // The Save As dialog's preview, moved over every picture of its list from the last one up.
    keys += CursorTo("a-plain.png") + QuickViewMenu("a-plain.png", "Down Down Down Return") +
            "n=0; until xdotool search --onlyvisible --name '^Сохранить как$' >/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
            Settled() + Keys("shift+Tab End");
    for (int i = 0; i < 10; ++i) door("save-preview " + std::to_string(i), i ? Keys("Up") : "", 1);
    keys += Keys("Escape") + Settled();
    // Save As of the 10000 x 10000 picture as a BMP: encoded and written off the window's thread.
    keys += CursorTo("k-large.png") + QuickViewMenu("k-large.png", "Down Down Down Return") +
            "n=0; until xdotool search --onlyvisible --name '^Сохранить как$' >/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
            Settled() + Keys("ctrl+a") + "xdotool type copy.bmp\n";
    door("save-as bmp", Keys("Return"), 8);
    keys += "n=0; until [ -s \"$LEFT/pictures/copy.bmp\" ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n"
            "echo \"saved $(stat -c %s \"$LEFT/pictures/copy.bmp\")\"\n" + Settled() + Keys("ctrl+q") + Settled();
    // The slide show from the first picture, a slide a second, through all of them.
    door("slide-show", CursorTo("a-plain.png") + Keys("ctrl+w"), 16);
    keys += Keys("Escape") + Settled();

    // Sounds cut short in zeros: the quick view, the properties of the MP3 without its Xing header,
    // the player.
    const std::vector<std::string> soundFiles = {"a-xing.mp3", "b-plain.mp3", "c-adts.aac", "d-vorbis.ogg", "e-front.m4a", "f-end.m4a"};
    keys += Up() + Into("sounds") + CursorTo(soundFiles[0]) + Keys("ctrl+q");
    for (size_t i = 0; i < soundFiles.size(); ++i) door("quick-view " + soundFiles[i], i ? Keys("Down") : "", 2);
    door("properties b-plain.mp3", CursorTo("b-plain.mp3") + QuickViewMenu("b-plain.mp3", "Up Return"), 4);
    keys += CloseOthers() + Keys("ctrl+q") + Settled();
    for (const char* file : {"b-plain.mp3", "f-end.m4a"}) door(std::string("player ") + file, CursorTo(file) + Keys("Return"), 3), keys += CloseOthers();

    // The discs: the quick view of their tables, and the player on VIDEO_TS.IFO.
    keys += Up();
    for (const char* disc : {"dvd-padded", "dvd-loop"}) {
        keys += Into(disc) + Into("VIDEO_TS");
        door(std::string("dvd-start ") + disc, CursorTo("VIDEO_TS.IFO") + Keys("ctrl+q"), 3);
        keys += Keys("ctrl+q") + Settled();
        door(std::string("dvd-play ") + disc, Keys("Return"), 3);
        keys += CloseOthers() + Up() + Up();
    }

    // The thumbnail view of the pictures (the left menu's third item), closed by Alt+F4 while it
    // decodes: the program is gone within the second.
    keys += Into("pictures");
    door("thumbnails", Keys("alt") + Keys("Down Down Down Return"), 1);
    keys += "echo \"thumbnail cache $(find \"$(dirname \"$QLOG\")\" -name 'VexloImg*' | wc -l)\"\n";
    keys += CloseUntilGone();

    // The script's own budget (within the test's ten minutes): on two loaded cores its doors took five
    // minutes, and a script cut off at its budget leaves no exit line (Ended() false) whatever the
    // program did.
    const KeysRun run = RunKeysUnderX(x, corpus.path(), other.path(), keys, {},
                                      "[Param]\nOneRun=0\nDelay=1000\n", 540);
    EXPECT_TRUE(run.Ended()) << run.out;
    if (std::getenv("VEXLO_SHOW_RUN")) std::printf("%s\n", run.out.c_str());
    ExpectEveryDoorAnswered(run.out, doors);
    const long busy = BusyTicks(run.out, "after-quick-view");
    std::printf("[ measured ] processor time used in the 2 s after the quick view moved on: %ld ticks\n", busy);
    EXPECT_GE(busy, 0) << run.out;
    EXPECT_LT(busy, 40) << "a worker is left busy";
    EXPECT_NE(run.out.find("saved "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("thumbnail cache 0"), std::string::npos) << "the thumbnail view was not switched on\n" << run.out;
    EXPECT_TRUE(fs::exists(pictures / "copy.bmp"));
    const size_t took = run.out.find("gone ");
    ASSERT_NE(took, std::string::npos) << run.out;
    const long closeMs = std::stol(run.out.substr(took + 5));
    std::printf("[ measured ] Alt+F4 with thumbnails decoding: the process ended after %ld ms\n", closeMs);
    EXPECT_LT(closeMs, kCloseLineMs) << run.out;
}

// Files whose reading costs far more than their size (tests/shell/make-shapes-corpus.py): a sound
// of 20,000 tags as Ogg and as MP3, a video of 60,000 tags and a plain one after it, a compressed
// SVG under a PNG's name that inflates to 512 MB, an icon holding a PNG whose data inflates to a
// gigabyte, tables of 20,000 and 2,000 rows as RTF; through the quick view, the player, the slide
// show, the editor (F4) and the thumbnails, the window asked the window manager's question all
// along; then the window is closed. The tags are read off the window's thread, a video left takes its probe back at once and
// the next one shows; the pictures' readers are given no more than their bounds.
//
// Before: the sounds held the window 2-5 s each (opened on its thread), the plain video after the
// tagged one stayed waiting, the compressed SVG took gigabytes and went on after the row was left;
// the editor did not answer for seconds on the 2,000 rows and for a minute and more on the 20,000.
TEST(MediaCorpusStalls, ShapesThatCostMoreThanTheyHoldLeaveTheWindowAnsweringAndTheNextFileShown) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    for (const char* tool : {"python3", "ffmpeg", "vorbiscomment"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir corpus, other;
    const RunResult made = RunProgram({"python3", (SourceDir() / "tests/shell/make-shapes-corpus.py").string(), corpus.path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    std::vector<std::string> doors;
    std::string keys;
    const auto door = [&](const std::string& label, const std::string& steps, int seconds) {
        keys += steps + Ping(label, seconds) + "echo \"" + label + " showed $(cat \"$DUMP/quickview.txt\" 2>/dev/null)\"\n";
        doors.push_back(label);
    };
    // The editor (F4, a process of its own) on the tall tables: its window answers while the table
    // goes in, and closed meanwhile, the process ends.
    std::vector<std::string> editors;
    for (const std::string file : {"j-table2k.rtf", "i-table.rtf"}) {
        const std::string label = "editor " + file;
        keys += CursorTo(file) + Keys("F4") +
                "e=$(timeout 60 xdotool search --sync --onlyvisible --name '^" + file + " ' | head -n 1)\n" +
                "echo \"" + label + " $(" + PingTool() + " \"$e\" 4)\"\n" +
                "ep=$(xdotool getwindowpid \"$e\" 2>/dev/null)\n"
                "t0=$(date +%s%N); " + PingTool() + " \"$e\" close\n"
                // Asked again every half second, as the main window is (a request can be lost).
                "n=0; while [ -n \"$ep\" ] && [ $n -lt 1000 ] && [ -e /proc/$ep ] && ! grep -q ') Z' /proc/$ep/stat 2>/dev/null; do sleep 0.02; n=$((n+1));"
                " if [ $((n % 25)) = 0 ]; then " + PingTool() + " \"$e\" close; fi; done\n"
                "echo \"" + label + " pid=${ep:-none} closed_ms=$(( ($(date +%s%N) - t0) / 1000000 ))\"\n"
                // An editor that did not go (or showed no window) would outlive the run.
                "for x in $(pgrep -f -- ' scrivlet '); do grep -qz \"^VEXLO_QUESTIONS_LOG=$QLOG$\" /proc/$x/environ "
                "2>/dev/null && kill -KILL $x; done\n"
                "xdotool windowfocus --sync \"$w\" 2>/dev/null\n" + Settled();
        doors.push_back(label);
        editors.push_back(label);
    }
    // The quick view, file after file: each waits off the window's thread.
    keys += CursorTo("a-plain.ogg") + Keys("ctrl+q");
    const std::vector<std::string> files = {"a-plain.ogg", "b-tags20k.ogg", "c-tags20k.mp3", "d-tags60k.mkv", "e-plain.mkv",
                                            "f-svgz.png",  "g-bomb.ico",    "h-plain.png",   "i-table.rtf"};
    for (size_t i = 0; i < files.size(); ++i) door("quick-view " + files[i], i ? Keys("Down") : "", 3);
    // The plain video after the tagged one: it plays (the quick view's player says no waiting text).
    keys += CursorTo("e-plain.mkv") + "sleep 2\necho \"plain-video $(cat \"$DUMP/quickview.txt\" 2>/dev/null)\"\n";
    keys += Keys("ctrl+q") + Settled();
    // The player on the tagged sound.
    door("player b-tags20k.ogg", CursorTo("b-tags20k.ogg") + Keys("Return"), 4);
    keys += CloseOthers();
    // The slide show from the compressed SVG over the icon and the plain picture.
    door("slide-show", CursorTo("f-svgz.png") + Keys("ctrl+w"), 4);
    keys += Keys("Escape") + Settled();
    // The thumbnails of all of them, closed by Alt+F4 while they are made.
    door("thumbnails", Keys("alt") + Keys("Down Down Down Return"), 3);
    keys += "echo \"peak $(awk '/VmHWM/ {print $2}' /proc/$pid/status)\"\n";
    keys += CloseUntilGone();

    const KeysRun run = RunKeysUnderX(x, corpus.path(), other.path(), keys, {}, "[Param]\nOneRun=0\nDelay=1000\n");
    EXPECT_TRUE(run.Ended()) << run.out;
    if (std::getenv("VEXLO_SHOW_RUN")) std::printf("%s\n", run.out.c_str());
    ExpectEveryDoorAnswered(run.out, doors);
    for (const std::string& label : editors) {
        const size_t at = run.out.find(label + " pid=");
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_EQ(line.find("pid=none"), std::string::npos) << line;
        const long closedMs = std::stol(line.substr(line.find("closed_ms=") + 10));
        std::printf("[ measured ] %s: closed while the table went in, the process ended after %ld ms\n", label.c_str(), closedMs);
        EXPECT_LT(closedMs, kCloseLineMs) << line;
    }
    const size_t plain = run.out.find("plain-video ");
    ASSERT_NE(plain, std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(plain, run.out.find('\n', plain) - plain).find("e-plain.mkv"), std::string::npos) << run.out;
    const size_t peak = run.out.find("peak ");
    ASSERT_NE(peak, std::string::npos) << run.out;
    const long peakKb = std::stol(run.out.substr(peak + 5));
    std::printf("[ measured ] the program's peak: %ld MB\n", peakKb / 1024);
    EXPECT_LT(peakKb, 1024L * 1024) << "the compressed SVG or the icon's PNG was read whole";
    const size_t took = run.out.find("gone ");
    ASSERT_NE(took, std::string::npos) << run.out;
    const long closeMs = std::stol(run.out.substr(took + 5));
    std::printf("[ measured ] Alt+F4 after them: the process ended after %ld ms\n", closeMs);
    EXPECT_LT(closeMs, kCloseLineMs) << run.out;
}

}  // namespace
}  // namespace media_corpus_stalls_test

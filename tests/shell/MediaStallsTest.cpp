// Sound properties and the DVD start never hold the window, and closing the window during them
// ends the program at once: the real program under an X server of the test's own, the window asked
// the window manager's question (_NET_WM_PING, answered where the keys are taken) all along. Before:
// the quick view's "Properties" of a 20 s MP3 without a Xing header zero-filled to 300 MB held the
// window 12-15 s (the tag library searched the whole tail for the last frame, on the window's
// thread), 3 GB over a minute; Ctrl+Q on a disc folder listing 99 title sets, each information
// file padded to 64 MB, held it 6-9 s (every file read whole on the window's thread).
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace media_stalls_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// "LABEL $(the ping for SECONDS)": the window's longest wait over that span, from now.
std::string PingFor(const std::string& label, const char* seconds) {
    return std::string("echo \"") + label + " $('" + VEXLO_WINDOW_PING + "' \"$w\" " + seconds + ")\"\n";
}

// Until the window has handled what came before.
std::string Handled() { return std::string("'") + VEXLO_WINDOW_PING + "' \"$w\" 0.5 >/dev/null\n"; }

// Waits (up to a minute) until the quick view has shown FILE, then opens its menu with a click of
// the right button in it and goes down DOWNS items of it before Enter.
std::string MenuOfTheQuickView(const std::string& file, int downs) {
    std::string keys = "n=0; until grep -q '" + file + "' \"$DUMP/quickview.txt\" 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
                       Handled() +
                       "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
                       "xdotool mousemove --window \"$w\" $((WIDTH * 3 / 4)) $((HEIGHT / 2)) click 3\n" + Handled() + "xdotool key";
    for (int i = 0; i < downs; ++i) keys += " Down";
    return keys + " Return\n";
}

long Number(const std::string& out, const std::string& label) {
    const auto at = out.find(label + " ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + label.size() + 1);
}

void ExpectAnsweredWithin(const KeysRun& run, const std::string& label) {
    const long ms = vexlo::test::LongestWait(run.out, label);
    std::printf("[ measured ] %s: the window waited at most %ld ms\n", label.c_str(), ms);
    EXPECT_GE(ms, 0) << run.out;
    EXPECT_LT(ms, 1000) << label << "\n" << run.out;
}

// The window closed: the program ends whatever its workers do. Idle it ends within a second and a
// half; on a machine loaded by a whole test run it took up to 3 s, so the fault line is the old
// fault's scale (tens of seconds, or never), not the goal.
void ExpectGone(const KeysRun& run) {
    const long ms = Number(run.out, "gone");
    std::printf("[ measured ] the program ended %ld ms after its window was closed\n", ms);
    EXPECT_GE(ms, 0) << run.out;
    EXPECT_LT(ms, 8000) << run.out << run.questions;
}

// A 20 s sound encoded by ffmpeg with `codec` into `file`, zero-filled (sparse) to `size`.
void MakeCutSound(const fs::path& file, const std::vector<std::string>& codec, long long size) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file.string());
    const RunResult made = RunProgram(args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
}

struct Folders {
    explicit Folders(const char* name) : dir(data / name), other(data / "other") {
        fs::create_directories(dir);
        fs::create_directories(other);
    }
    TempDir data;
    fs::path dir, other;
};

}  // namespace

// Sounds cut short in zeros in the quick view, which plays them, and its "Properties": the window
// answers while the tags and figures are read, the sheet comes, Esc closes it; then the window is
// closed while the sound plays.
TEST(MediaStalls, SoundPropertiesOfASoundCutShortInZerosNeverHoldTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const struct {
        const char* name;
        std::vector<std::string> codec;
        long long size;
    } sounds[] = {
        {"cut.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 300LL << 20},
        {"cut-3g.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 3LL << 30},
        {"cut.ogg", {"-c:a", "libvorbis"}, 3LL << 30},
    };
    for (const auto& sound : sounds) {
        SCOPED_TRACE(sound.name);
        const Folders folders("sound");
        MakeCutSound(folders.dir / sound.name, sound.codec, sound.size);
        // The menu's items that serve a sound in the quick view: the slide show, Save As, Properties.
        const std::string keys = "xdotool key Home Down\n" + Handled() + "xdotool key ctrl+q\n" + PingFor("player", "3") +
                                 MenuOfTheQuickView(sound.name, 3) +
                                 PingFor("properties", "6") +
                                 "s=$(timeout 30 xdotool search --sync --onlyvisible --name '^Свойства$' | head -n 1)\n"
                                 "echo \"sheet $([ -n \"$s\" ] && echo 1)\"\n"
                                 // Esc to the sheet (no window manager gives it the keys by itself),
                                 // until it is gone.
                                 "n=0; while xdotool search --onlyvisible --name '^Свойства$' >/dev/null && [ $n -lt 100 ]; do"
                                 " xdotool windowfocus --sync \"$s\" key Escape 2>/dev/null; sleep 0.1; n=$((n+1)); done\n" +
                                 Handled() + CloseUntilGone();
        const KeysRun run = RunKeysUnderX(x, folders.dir, folders.other, keys);
        EXPECT_NE(run.out.find("sheet 1"), std::string::npos) << run.out;
        ExpectAnsweredWithin(run, "player");
        ExpectAnsweredWithin(run, "properties");
        ExpectGone(run);
    }
}

namespace {

// A disc folder authored by dvdauthor (a title of a second played from the first play) whose
// VIDEO_TS.IFO then lists 99 title sets, every information file padded to 64 MB; false (with why
// on stderr) when it could not be made.
bool MakePaddedDisc(const fs::path& work, const fs::path& videoTs) {
    const RunResult title = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=352x240:rate=30000/1001:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                                        "-target", "ntsc-dvd", "-s", "352x240", (work / "t.mpg").string()});
    if (title.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", title.err.c_str());
        return false;
    }
    WriteFile(work / "dvd.xml", "<dvdauthor dest=\"DISC\"><vmgm><fpc>jump title 1;</fpc></vmgm>"
                                "<titleset><titles><pgc><vob file=\"t.mpg\"/></pgc></titles></titleset></dvdauthor>\n");
    const RunResult author = RunProgram({"dvdauthor", "-x", "dvd.xml"}, work.string(), {"VIDEO_FORMAT=NTSC"});
    if (author.exitCode != 0) {
        std::fprintf(stderr, "dvdauthor: %s\n", author.err.c_str());
        return false;
    }
    for (const auto& e : fs::directory_iterator(work / "DISC" / "VIDEO_TS"))
        if (e.path().extension() != ".BUP") fs::copy_file(e.path(), videoTs / e.path().filename());
    {
        std::fstream vmg(videoTs / "VIDEO_TS.IFO", std::ios::in | std::ios::out | std::ios::binary);
        vmg.seekp(0x3E);
        vmg.write("\x00\x63", 2);   // 99 title sets
    }
    const std::string vts = ReadFile(videoTs / "VTS_01_0.IFO");
    for (int set = 2; set <= 99; ++set) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", set);
        WriteFile(videoTs / name, vts);
    }
    for (const auto& e : fs::directory_iterator(videoTs))
        if (e.path().extension() == ".IFO" && ::truncate(e.path().c_str(), 64LL << 20) != 0) return false;
    return true;
}

}  // namespace

// Ctrl+Q and Enter on the VIDEO_TS.IFO of that folder: the window answers while the tables are
// checked; then the window is closed at once after Ctrl+Q, while the check may still run.
TEST(MediaStalls, TheStartOfADiscWithPaddedTablesNeverHoldsTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("ffmpeg");
    VEXLO_REQUIRE_TOOL("dvdauthor");
    const Folders folders("VIDEO_TS");
    TempDir work;
    ASSERT_TRUE(MakePaddedDisc(work.path(), folders.dir));
    const struct {
        const char* key;
        const char* label;
    } doors[] = {{"ctrl+q", "disc-quick-view"}, {"Return", "disc-enter"}};
    for (const auto& door : doors) {
        SCOPED_TRACE(door.label);
        const std::string keys = "xdotool key Home Down\n" + Handled() + "xdotool key " + door.key + "\n" + PingFor(door.label, "5") +
                                 "xdotool key Escape\n" + Handled();
        const KeysRun run = RunKeysUnderX(x, folders.dir, folders.other, keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        ExpectAnsweredWithin(run, door.label);
    }
    const std::string keys = "xdotool key Home Down\n" + Handled() + "xdotool key ctrl+q\n" + CloseUntilGone();
    const KeysRun run = RunKeysUnderX(x, folders.dir, folders.other, keys);
    ExpectGone(run);
}

}  // namespace
}  // namespace media_stalls_test

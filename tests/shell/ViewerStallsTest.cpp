// The viewers never hold the window: the real program under an X server of the test's own, the
// window asked the window manager's question (_NET_WM_PING, answered where the keys are taken)
// all along while it opens what once held it. Before: a 5 s program stream zero-filled to 300 MB
// (a cut download) held it 5.2-6.1 s on Enter or the quick view (the stream analysis read the whole
// file on the window's thread); the slide show decoded a 30000 x 30000 PNG on it for 16-21 s; the
// quick view laid out the half megabyte shown of a one-line text as one line, 2.2-2.5 s; a PDF
// whose page tree names itself kept its child busy for ever.
#include "support/MadePdfs.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace viewer_stalls_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// "LABEL $(the ping for SECONDS)": the window's longest wait over that span, from now.
std::string Ping(const std::string& label, const char* seconds) {
    return std::string("echo \"") + label + " $('" + VEXLO_WINDOW_PING + "' \"$w\" " + seconds + ")\"\n";
}

// Until the window has handled what came before.
std::string Settled() { return std::string("'") + VEXLO_WINDOW_PING + "' \"$w\" 0.5 >/dev/null\n"; }

void ExpectAnswered(const KeysRun& run, const std::string& label) {
    const long ms = vexlo::test::LongestWait(run.out, label);
    std::printf("[ measured ] %s: the window waited at most %ld ms\n", label.c_str(), ms);
    EXPECT_GE(ms, 0) << run.out;
    EXPECT_LT(ms, 2000) << label << "\n" << run.out;
}

// A PNG of side x side grey pixels, all of one shade (a few hundred KB however large); with
// `colour`, of 8-bit RGB pixels whose rows repeat one pattern of colours.
std::string SolidGreyPng(uint32_t side, bool colour = false) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& body) {
        be32(out, uint32_t(body.size()));
        const std::string tb = std::string(type, 4) + body;
        out += tb;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
    be32(ihdr, side);
    be32(ihdr, side);
    // 8-bit grey or RGB, not interlaced.
    chunk(png, "IHDR", ihdr + std::string(colour ? "\x08\x02\x00\x00\x00" : "\x08\x00\x00\x00\x00", 5));
    std::string row(1 + side * (colour ? 3 : 1), '\x80');
    row[0] = 0;
    if (colour)
        for (uint32_t x = 0; x < side; ++x) {
            row[1 + 3 * x] = char(x % 251);
            row[2 + 3 * x] = char(x % 241);
            row[3 + 3 * x] = char(x % 239);
        }
    z_stream z{};
    deflateInit(&z, 1);
    std::string idat;
    std::string buf(1 << 16, '\0');
    for (uint32_t y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            idat.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

// The left panel's folder of the test's files and the right panel's empty folder.
struct StallFolders {
    explicit StallFolders(const char* name) : dir(data / name), other(data / "other") {
        fs::create_directories(dir);
        fs::create_directories(other);
    }
    TempDir data;
    fs::path dir, other;
};

}  // namespace

// A valid 5 s program stream followed by zeros up to 300 MB: the quick view shows it, Enter plays
// it in the player window; the window answers throughout. (The first video of a run sets up the
// video output, which is measured apart: a whole clip goes first.)
TEST(ViewerStalls, AVideoCutShortInZerosNeverHoldsTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const StallFolders folders("video");
    const fs::path &dir = folders.dir, &other = folders.other;
    const fs::path clip = dir / "a.mpg", cut = dir / "cut.mpg";
    const RunResult made = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                       "-t", "5", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob", clip.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::copy_file(clip, cut);
    // Zeros after it, as a cut download leaves them (a sparse file: nothing is written).
    ASSERT_EQ(::truncate(cut.c_str(), 300LL << 20), 0);
    const std::string keys = "xdotool key Home Down\n" + Settled() +
                             "xdotool key ctrl+q\n" + Ping("first", "3") +
                             "xdotool key Down\n" + Ping("quick", "6") +
                             "xdotool key Return\n" + Ping("enter", "6");
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    std::printf("[ measured ] the first video of the run: the window waited at most %ld ms\n", vexlo::test::LongestWait(run.out, "first"));
    ExpectAnswered(run, "quick");
    ExpectAnswered(run, "enter");
}

// The first video of a run, by each door that shows one: the quick view (Ctrl+Q), Enter (the
// player window) and the slide show (Ctrl+W), each in a run of its own. Before, the quick view held
// the window 1.1-2.2 s: the media module and the libraries behind it were loaded, the probe read
// the file and the video window set up its graphics driver, all on the window's thread. Now the
// module and the driver load on a worker once the cursor comes to a video, and the probe runs on
// a worker of its own.
TEST(ViewerStalls, TheFirstVideoOfARunNeverHoldsTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const StallFolders folders("video");
    const fs::path &dir = folders.dir, &other = folders.other;
    const RunResult made = RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                       "-t", "5", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob", (dir / "a.mpg").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const struct {
        const char* key;
        const char* label;
    } doors[] = {{"ctrl+q", "first-quick-view"}, {"Return", "first-enter"}, {"ctrl+w", "first-slide-show"}};
    for (const auto& door : doors) {
        SCOPED_TRACE(door.key);
        const std::string label = door.label;
        const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key " + door.key + "\n" + Ping(label, "4") +
                                 "xdotool key Escape\n" + Settled();
        const KeysRun run = RunKeysUnderX(x, dir, other, keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        ExpectAnswered(run, label);
    }
}

// The slide show decodes a 30000 x 30000 PNG at the screen's size off the window's thread.
TEST(ViewerStalls, TheSlideShowDecodesALargePictureOffTheWindowsThread) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("slides");
    const fs::path &dir = folders.dir, &other = folders.other;
    WriteFile(dir / "large.png", SolidGreyPng(30000));
    const std::string keys = "xdotool key ctrl+w\n" + Ping("slide", "6") + "xdotool key Escape\n" + Settled();
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    ExpectAnswered(run, "slide");
}

// The quick view of a text of one 4 MB line (it shows the first half megabyte), and of one line of
// two million characters (shown whole).
TEST(ViewerStalls, AOneLineTextInTheQuickViewNeverHoldsTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("text");
    const fs::path &dir = folders.dir, &other = folders.other;
    std::string line;
    line.reserve(4 << 20);
    for (int i = 0; line.size() < (4u << 20); ++i) line += "item" + std::to_string(i) + ",";
    WriteFile(dir / "line.txt", line);
    // Just under the size the view shows whole: two million characters on one line.
    line.resize(1999999);
    WriteFile(dir / "whole.txt", line);
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" + Ping("text", "5") +
                             "xdotool key Down\n" + Ping("whole", "5");
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    ExpectAnswered(run, "text");
    ExpectAnswered(run, "whole");
}

// A PDF whose page tree names itself as its own kid: the child that reads it is ended once it has
// used its processor time (2 s here), and the window answers meanwhile.
TEST(ViewerStalls, APdfWhosePageTreeLoopsEndsItsChild) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("pdf");
    const fs::path &dir = folders.dir, &other = folders.other;
    WriteFile(dir / "loop.pdf", PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1000000 >>"}));
    const std::string children = "ps -o args= --ppid $pid | grep -c -- --pdf-pages";
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" +
                             "end=$(( $(date +%s) + 30 )); until [ \"$(" + children + ")\" -gt 0 ] || [ $(date +%s) -gt $end ]; do sleep 0.1; done\n"
                             "echo \"started $(" + children + ")\"\n" + Ping("pdf", "3") +
                             // 2 s of the processor for a child of low priority: longer on a busy machine.
                             "end=$(( $(date +%s) + 150 )); while [ \"$(" + children + ")\" -gt 0 ] && [ $(date +%s) -lt $end ]; do sleep 0.2; done\n"
                             "echo \"left $(" + children + ")\"\n" + Settled();
    const KeysRun run = RunKeysUnderX(x, dir, other, keys, {"VEXLO_PDF_PROCESSOR_SECONDS=2"});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_NE(run.out.find("started 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left 0"), std::string::npos) << run.out;
    ExpectAnswered(run, "pdf");
}

namespace {

// Waits (up to a minute) until the quick view has shown FILE, then opens its menu with a click of
// the right button in it and goes down DOWNS items of it before Enter.
std::string QuickViewMenu(const std::string& file, int downs) {
    std::string keys = "n=0; until grep -q '" + file + "' \"$DUMP/quickview.txt\" 2>/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n" +
                       Settled() +
                       "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
                       "xdotool mousemove --window \"$w\" $((WIDTH * 3 / 4)) $((HEIGHT / 2)) click 3\n" + Settled() + "xdotool key";
    for (int i = 0; i < downs; ++i) keys += " Down";
    return keys + " Return\n";
}

// Until the Save As dialog is on show (at most a minute), then once more until the window has
// handled what came before.
std::string UntilSaveDialog() {
    return "n=0; until xdotool search --onlyvisible --name '^Сохранить как$' >/dev/null || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n"
           "echo \"dialog $((n < 600))\"\n" + Settled();
}

}  // namespace

// The properties sheet of a 10000 x 10000 picture, Ok with a width of 1000: the picture is read
// no larger than that needs and scaled off the window's thread (before, it was read whole and
// scaled on it); then the Save As dialog comes, and Esc closes it.
TEST(ViewerStalls, ThePropertiesSheetResizesALargePictureOffTheWindowsThread) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("pictures");
    const fs::path &dir = folders.dir, &other = folders.other;
    WriteFile(dir / "large.png", SolidGreyPng(10000));
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" + QuickViewMenu("large.png", 6) +
                             "s=$(timeout 30 xdotool search --sync --onlyvisible --name '^Свойства$' | head -n 1)\n"
                             // The width's row: a double click asks for the new value (answered 1000).
                             "xdotool mousemove --window \"$s\" 60 62 click --repeat 2 --delay 100 1\n" + Settled() +
                             "xdotool key Return\n" + Ping("resize", "6") + UntilSaveDialog() + "xdotool key Escape\n" + Settled();
    const KeysRun run = RunKeysUnderX(x, dir, other, keys, {"VEXLO_ANSWERS=1:1000"});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_NE(run.questions.find("Введите новое значение"), std::string::npos) << run.questions << run.out;
    EXPECT_NE(run.out.find("dialog 1"), std::string::npos) << run.out;
    ExpectAnswered(run, "resize");
}

// The Save As dialog's preview of a 30000 x 30000 PNG, moved over in its list: decoded at the
// preview's size off the window's thread (before: 16-21 s on it).
TEST(ViewerStalls, TheSaveDialogsPreviewDecodesALargePictureOffTheWindowsThread) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("pictures");
    const fs::path &dir = folders.dir, &other = folders.other;
    WriteFile(dir / "a.png", SolidGreyPng(64));
    WriteFile(dir / "large.png", SolidGreyPng(30000));
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" + QuickViewMenu("a.png", 3) + UntilSaveDialog() +
                             "xdotool key shift+Tab End\n" + Ping("preview", "6") + "xdotool key Escape\n" + Settled() +
                             "xdotool key Escape\n" + Settled();
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_NE(run.out.find("dialog 1"), std::string::npos) << run.out;
    ExpectAnswered(run, "preview");
}

// The quick view's Save As of a 10000 x 10000 picture under another name: the picture is read
// whole and encoded off the window's thread (before, the encoding ran on it).
TEST(ViewerStalls, SaveAsOfALargePictureEncodesItOffTheWindowsThread) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("pictures");
    const fs::path &dir = folders.dir, &other = folders.other;
    WriteFile(dir / "large.png", SolidGreyPng(10000, true));
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" + QuickViewMenu("large.png", 3) + UntilSaveDialog() +
                             "xdotool key ctrl+a\nxdotool type copy.png\nxdotool key Return\n" + Ping("save", "6") +
                             "n=0; until [ -s \"$LEFT/copy.png\" ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done\n"
                             "echo \"saved $(stat -c %s \"$LEFT/copy.png\")\"\n" + Settled();
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_TRUE(fs::exists(dir / "copy.png")) << run.out;
    EXPECT_NE(run.out.find("dialog 1"), std::string::npos) << run.out;
    ExpectAnswered(run, "save");
}

// Web pages in the quick view: 20 MB of paragraphs, a table of 100,000 rows, 5,000 nested lists.
TEST(ViewerStalls, LargeWebPagesInTheQuickViewNeverHoldTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const StallFolders folders("pages");
    const fs::path &dir = folders.dir, &other = folders.other;
    std::string page = "<html><body>\n";
    for (int i = 0; page.size() < (20u << 20); ++i) page += "<p>Paragraph " + std::to_string(i) + " of a long page, with <b>some</b> words.</p>\n";
    WriteFile(dir / "a-page.html", page + "</body></html>\n");
    std::string table = "<html><body><table border=1>\n";
    for (int i = 0; i < 100000; ++i) table += "<tr><td>" + std::to_string(i) + "</td><td>cell</td><td>another cell</td></tr>\n";
    WriteFile(dir / "b-table.html", table + "</table></body></html>\n");
    std::string deep = "<html><body>";
    for (int i = 0; i < 5000; ++i) deep += "<ul><li>level " + std::to_string(i);
    for (int i = 0; i < 5000; ++i) deep += "</li></ul>";
    WriteFile(dir / "c-deep.html", deep + "</body></html>\n");
    const std::string keys = "xdotool key Home Down\n" + Settled() + "xdotool key ctrl+q\n" + Ping("page", "8") +
                             "xdotool key Down\n" + Ping("table", "8") + "xdotool key Down\n" + Ping("deep", "8");
    const KeysRun run = RunKeysUnderX(x, dir, other, keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    ExpectAnswered(run, "page");
    ExpectAnswered(run, "table");
    ExpectAnswered(run, "deep");
}

}  // namespace
}  // namespace viewer_stalls_test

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

// A PNG of side x side grey pixels, all of one shade (a few hundred KB however large).
std::string SolidGreyPng(uint32_t side) {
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
    chunk(png, "IHDR", ihdr + std::string("\x08\x00\x00\x00\x00", 5));  // 8-bit grey, not interlaced
    std::string row(1 + side, '\x80');
    row[0] = 0;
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

}  // namespace

// A valid 5 s program stream followed by zeros up to 300 MB: the quick view shows it, Enter plays
// it in the player window; the window answers throughout. (The first video of a run sets up the
// video output, which is measured apart: a whole clip goes first.)
TEST(ViewerStalls, AVideoCutShortInZerosNeverHoldsTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir data;
    const fs::path dir = data / "video", other = data / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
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
    TempDir data;
    const fs::path dir = data / "video", other = data / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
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
    TempDir data;
    const fs::path dir = data / "slides", other = data / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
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
    TempDir data;
    const fs::path dir = data / "text", other = data / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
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
    TempDir data;
    const fs::path dir = data / "pdf", other = data / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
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

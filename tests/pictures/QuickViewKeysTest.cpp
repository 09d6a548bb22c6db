// The real program under an X server of the test's own, its quick view on: the cursor goes onto a
// file that takes long to decode or lay out, and a key (Backspace: up a folder) must be answered
// within 2 s, the goal being 100 ms. Before, the window answered after the whole decode or layout
// (a 31,622-pixel square PNG 31 s, an RTF table of 2,000 rows 17.8 s, an arithmetic JPEG that
// claims 65,000 x 65,000 pixels 5 s; once rich texts were read off the window's thread, Qt's
// layout of them on it still held it 1.4 s for the 2,000 rows, 2.1 s for 300 rows whose row n has
// n cells, 1.65 s for 40,000 rows). The full-size files: tools/heavy-pictures.py.
#include "PicturesTestSupport.h"
#include "MadePictures.h"

#include "shell/KeysUnderX.h"

#include <cstdio>
#include <regex>

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// A report table of `rows` rows of `columns` cells; with `growing`, row n has n cells instead.
std::string RtfTable(int rows, int columns, bool growing = false) {
    std::string r = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";
    for (int row = 1; row <= rows; ++row) {
        const int cells = growing ? row : columns;
        r += "\\trowd";
        for (int c = 1; c <= cells; ++c) r += "\\cellx" + std::to_string(c * 900);
        r += "\n";
        for (int c = 1; c <= cells; ++c) r += "\\intbl Cell " + std::to_string(row) + "." + std::to_string(c) + "\\cell";
        r += "\\row\n";
    }
    return r + "}";
}

// An arithmetic-coded JPEG of 16 x 16 pixels whose frame header then claims 65,000 x 65,000.
std::string ClaimingArithmeticJpeg() {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(90, 120, 200));
    std::string jpeg = EncodeJpeg(img, true, Scans::One);
    const size_t sof = jpeg.find("\xFF\xC9");
    if (sof == std::string::npos) return {};
    jpeg[sof + 5] = jpeg[sof + 7] = char(65000 >> 8);
    jpeg[sof + 6] = jpeg[sof + 8] = char(65000 & 0xFF);
    return jpeg;
}

}  // namespace

TEST(QuickViewKeys, AKeyIsAnsweredWhileASlowFileIsShown) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    TempDir data;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string grey16Row(1 + 16000 * 2, '\0');
    const Case cases[] = {
        {"big.png", MadePng(16000, 16000, std::string("\x10\x00\x00\x00\x00", 5), 1, [&](uint32_t) -> const std::string& { return grey16Row; })},
        {"claims.jpg", ClaimingArithmeticJpeg()},
        {"screen.gif", OnePixelFramesGif(10000, 200)},
        // RTF content under a name no rule claims: the quick view's own reader, not an office converter.
        {"report.txt", RtfTable(2000, 10)},
        {"growing.txt", RtfTable(300, 0, true)},
        {"long.txt", RtfTable(40000, 1)},
    };
    const std::regex line("answer (\\d+)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const fs::path dir = data.path() / c.name;
        fs::create_directories(dir);
        WriteFile(dir / c.name, c.bytes);
        // The quick view on, the cursor from ".." onto the file; once the view has the file on
        // show (a rich text then used to be laid out on the window's thread), up a folder: the
        // time from the key to the panel's reading of the folder above.
        const std::string keys =
            "xdotool key ctrl+q; sleep 1; xdotool key Home Down\n"
            "n=0; until grep -qs \"/" + std::string(c.name) + "$\" \"$DUMP/quickview.txt\"; do sleep 0.01; n=$((n+1)); "
            "[ $n -gt 6000 ] && echo 'never shown' && break; done\n"
            "t0=$(date +%s%N); xdotool key BackSpace\n"
            "n=0; until head -n 1 \"$DUMP/left.tsv\" | grep -qx \"#location\t" + data.path().string() +
            "/\"; do sleep 0.005; n=$((n+1)); [ $n -gt 6000 ] && break; done\n"
            "echo \"answer $(( ($(date +%s%N) - t0) / 1000000 ))\"\n";
        const KeysRun run = RunKeysUnderX(x, dir, data.path(), keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(run.out.find("never shown"), std::string::npos) << run.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, line)) << run.out;
        const long ms = std::stol(m[1]);
        std::printf("%s: the key answered after %ld ms\n", c.name, ms);
        EXPECT_LT(ms, 2000);
    }
}

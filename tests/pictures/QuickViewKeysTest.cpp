// The real program under an X server of the test's own, its quick view on: the cursor goes onto a
// file that takes long to decode or lay out, and a key (Backspace: up a folder) must be answered
// within 2 s, the goal being 100 ms. Before, the window answered after the whole decode or layout
// (a 31,622-pixel square PNG 31 s, an RTF table of 2,000 rows 17.8 s, an arithmetic JPEG that
// claims 65,000 x 65,000 pixels 5 s; once rich texts were read off the window's thread, Qt's
// layout of them on it still held it 1.4 s for the 2,000 rows, 2.1 s for 300 rows whose row n has
// n cells, 1.65 s for 40,000 rows; a PDF page of 3,000,000 lines held it four minutes once the
// cursor moved on, a PDF of 55 MB without cross-reference table 6 s as it was opened). The
// full-size files: tools/heavy-pictures.py.
#include "PicturesTestSupport.h"
#include "MadePictures.h"

#include "shell/KeysUnderX.h"
#include "support/MadePdfs.h"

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


// One page whose content draws 3,000,000 lines (a valid file of 54 MB; Qt PDF took 690 MB and
// four minutes over it).
std::string ThreeMillionLinesPdf() {
    std::string content;
    content.reserve(54'000'000);
    for (int i = 0; i < 3'000'000; ++i) content += "0 0 m 100 100 l S\n";
    return PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", PdfStream(content)});
}

// A PDF of 55 MB without cross-reference table or trailer: two million empty objects after its
// page, every one of which the PDF library reads trying to rebuild the table (2.4 s here, in vain).
std::string UnindexedPdf() {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                        PdfStream("0 0 m 100 100 l S")};
    size_t size = 0;
    while (size < 55'000'000) {
        objects.push_back("<<>>");
        size += 20 + std::to_string(objects.size()).size();
    }
    return PdfOf(objects, false);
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
        {"lines.pdf", ThreeMillionLinesPdf()},
        {"unindexed.pdf", UnindexedPdf()},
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
        std::string keys =
            "xdotool key ctrl+q; sleep 1; xdotool key Home Down\n"
            "n=0; until grep -qs \"/" + std::string(c.name) + "$\" \"$DUMP/quickview.txt\"; do sleep 0.01; n=$((n+1)); "
            "[ $n -gt 6000 ] && echo 'never shown' && break; done\n"
            "t0=$(date +%s%N); xdotool key BackSpace\n"
            "n=0; until head -n 1 \"$DUMP/left.tsv\" | grep -qx \"#location\t" + data.path().string() +
            "/\"; do sleep 0.005; n=$((n+1)); [ $n -gt 6000 ] && break; done\n"
            "echo \"answer $(( ($(date +%s%N) - t0) / 1000000 ))\"\n";
        const bool pdf = std::string(c.name).ends_with(".pdf");
        if (pdf) {
            // A PDF held the window while it was opened (before the view showed it) and, once its
            // page was being drawn, when the view let go of it: the cursor onto the file, half a
            // second for its work to begin (the view's turn comes after 250 ms), then onto the
            // next file: the time from the key to the quick view showing that one (its 250 ms
            // included). Back onto the PDF, it shows again, and up a folder as for the others.
            WriteFile(dir / "zz.txt", "the next file\n");
            keys =
                "xdotool key ctrl+q; sleep 1; xdotool key Home Down; sleep 0.5\n"
                "t0=$(date +%s%N); xdotool key Down\n"
                "n=0; until grep -qs \"/zz.txt$\" \"$DUMP/quickview.txt\"; do sleep 0.005; n=$((n+1)); "
                "[ $n -gt 6000 ] && break; done\n"
                "echo \"moved on $(( ($(date +%s%N) - t0) / 1000000 ))\"\n"
                "xdotool key Up\n" +
                keys.substr(keys.find("n=0;"));
        }
        // The window's peak memory so far (the file's work done in the window or not).
        keys += "echo \"peak $(awk '/^VmHWM:/ {print $2}' /proc/$pid/status)\"\n";
        const KeysRun run = RunKeysUnderX(x, dir, data.path(), keys);
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(run.out.find("never shown"), std::string::npos) << run.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, line)) << run.out;
        const long ms = std::stol(m[1]);
        const std::regex peakLine("peak (\\d+)");
        std::smatch peak;
        const long peakMb = std::regex_search(run.out, peak, peakLine) ? std::stol(peak[1]) / 1024 : -1;
        std::printf("%s: the key answered after %ld ms; the window's peak memory %ld MB\n", c.name, ms, peakMb);
        EXPECT_LT(ms, 2000);
        if (pdf) {
            const std::regex movedLine("moved on (\\d+)");
            std::smatch moved;
            ASSERT_TRUE(std::regex_search(run.out, moved, movedLine)) << run.out;
            std::printf("%s: the quick view moved on after %s ms\n", c.name, moved[1].str().c_str());
            EXPECT_LT(std::stol(moved[1]), 2000);
            // The file's work, whatever it takes, is not the window's (690 MB for the lines before).
            EXPECT_GT(peakMb, 0) << run.out;
            EXPECT_LT(peakMb, 300);
        }
    }
}

// The real program under an X server of the test's own, its quick view on: a TGA (a format without
// a signature, known by its ".tga" name and its header) is shown as a picture, not called damaged,
// although the view reads the file it holds open as /proc/self/fd/N; one larger than the screen is
// shown reduced, and Copy from the view's menu puts the whole picture on the clipboard (read again
// by the same descriptor, as Save As reads it). The files are made by ImageMagick.
#include "PicturesTestSupport.h"

#include "shell/KeysUnderX.h"

#include <QImage>

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Pixels of the red-to-blue gradient's middle (purple: red and blue, no green) in a screenshot.
int GradientPixels(const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (qGreen(c) < 40 && qRed(c) > 60 && qBlue(c) > 60) ++n;
        }
    return n;
}

// Script lines that wait until the quick view has the file on show.
std::string WaitShown(const std::string& name) {
    return "n=0; until grep -qs \"/" + name + "$\" \"$DUMP/quickview.txt\"; do sleep 0.05; n=$((n+1)); "
           "[ $n -gt 1200 ] && echo 'never shown' && break; done; sleep 1\n";
}

}  // namespace

TEST(QuickViewTga, ATgaShowsAndCopiesWhole) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("convert");
    VEXLO_REQUIRE_TOOL("import");
    VEXLO_REQUIRE_TOOL("xclip");
    TempDir data, right, out;
    Magick({"-size", "400x300", "gradient:red-blue", (data / "p.tga").string()});
    Magick({"-size", "2000x1500", "gradient:red-blue", (data / "q.tga").string()});
    const std::string keys =
        "OUT='" + out.path().string() + "'\n"
        "xdotool key ctrl+q; sleep 1; xdotool key Home Down\n" + WaitShown("p.tga") +
        "import -window root \"$OUT/p.png\"\n"
        "xdotool key Down\n" + WaitShown("q.tga") +
        "import -window root \"$OUT/q.png\"\n"
        // The view's menu over the picture (the quick view stands in the right panel's place):
        // its second item, "Копировать".
        "eval $(xdotool getwindowgeometry --shell \"$w\")\n"
        // The keys go once the menu is up (one more window of the program on the screen).
        "shown=$(xdotool search --onlyvisible --pid $pid | wc -l)\n"
        "xdotool mousemove --window \"$w\" $((WIDTH * 3 / 4)) $((HEIGHT / 2)) click 3\n"
        "n=0; until [ $(xdotool search --onlyvisible --pid $pid | wc -l) -gt $shown ]; do sleep 0.05; n=$((n+1)); "
        "[ $n -gt 600 ] && echo 'no menu' && break; done\n"
        "sleep 0.3; xdotool key Down Down Return\n"
        "n=0; until xclip -selection clipboard -t image/png -o > \"$OUT/copy.png\" 2>/dev/null && [ -s \"$OUT/copy.png\" ]; "
        "do sleep 0.2; n=$((n+1)); [ $n -gt 100 ] && echo 'nothing copied' && break; done\n";
    const KeysRun run = RunKeysUnderX(x, data.path(), right.path(), keys);
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(run.out.find("never shown"), std::string::npos) << run.out;
    // The small one at its own size: 400 x 300 pixels, about half of them the gradient's middle.
    const QImage small(Q(out / "p.png"));
    ASSERT_FALSE(small.isNull()) << run.out;
    std::printf("gradient pixels on the screen: p.tga %d, q.tga %d\n", GradientPixels(small), GradientPixels(QImage(Q(out / "q.png"))));
    EXPECT_GT(GradientPixels(small), 30000) << "p.tga is not on the screen";
    const QImage large(Q(out / "q.png"));
    ASSERT_FALSE(large.isNull()) << run.out;
    EXPECT_GT(GradientPixels(large), 30000) << "q.tga is not on the screen";
    EXPECT_EQ(run.out.find("no menu"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nothing copied"), std::string::npos) << run.out;
    const QImage copied(Q(out / "copy.png"));
    EXPECT_EQ(copied.size(), QSize(2000, 1500));
}

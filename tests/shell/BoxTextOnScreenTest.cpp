// The real program under an X server of the test's own (1280x800): the folder comparison's box,
// read back from the screen, shows its whole text, in both interface languages, with the main
// window 1280 and 760 pixels wide.
#include "KeysUnderX.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace box_text_on_screen_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::TempDir;

namespace {

struct Shot {
    QRect box, text;
    int lines = 0;
    bool scrolls = false;
    QImage image;
};

Shot ReadShot(const fs::path& base) {
    Shot s;
    std::ifstream in(base.string() + ".txt");
    std::string word;
    int a, b, c, d;
    while (in >> word) {
        if (word == "box" && in >> a >> b >> c >> d) s.box = QRect(a, b, c, d);
        else if (word == "text" && in >> a >> b >> c >> d) s.text = QRect(a, b, c, d);
        else if (word == "lines") in >> s.lines;
        else if (word == "scrolls" && in >> a) s.scrolls = a != 0;
    }
    s.image.load(QString::fromStdString(base.string() + ".png"));
    return s;
}

// The runs of rows holding dark pixels inside `area` of the image: the lines of text shown there
// (a gap of one row, above a breve or a dieresis, is within a line; lines are further apart).
int TextBands(const QImage& image, const QRect& area) {
    int bands = 0, blank = 2;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
        bool dark = false;
        for (int x = area.left(); x <= area.right() && x < image.width() && !dark; ++x) dark = qGray(image.pixel(x, y)) < 110;
        if (dark && blank >= 2) ++bands;
        blank = dark ? 0 : blank + 1;
    }
    return bands;
}

}  // namespace

TEST(BoxTextOnScreen, TheFolderComparisonsBoxShowsItsWholeText) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        TempDir left, right, shots;
        // 15 items, one of the same size with other content, one only on the left.
        for (int i = 0; i < 14; ++i) {
            vexlo::test::WriteFile(left / ("f" + std::to_string(i) + ".txt"), "same " + std::to_string(i));
            vexlo::test::WriteFile(right / ("f" + std::to_string(i) + ".txt"), i == 3 ? "SAME 3" : "same " + std::to_string(i));
        }
        vexlo::test::WriteFile(left / "only-left.txt", "x");
        // Alt+F5 at the full width, Enter; then at 760 pixels, Alt+F5, Enter. Enter goes once the
        // box is on the screen and read back (its boxN.txt is written last); the next step once its
        // answer is logged, and once the program has taken the new width (it answers a ping).
        const std::string keys =
            "box() { n=0; while [ $n -lt 600 ] && [ ! -s \"$VEXLO_QUESTIONS_SHOTS/box$1.txt\" ]; do sleep 0.1; n=$((n+1)); done; }\n"
            "answered() { n=0; while [ $n -lt 600 ] && [ \"$(grep -c . \"$QLOG\")\" -lt $1 ]; do sleep 0.1; n=$((n+1)); done; }\n"
            "xdotool key alt+F5; box 1; xdotool key Return; answered 1\n"
            "xdotool windowsize --sync \"$w\" 760 600; '" + std::string(VEXLO_WINDOW_PING) + "' \"$w\" 0 >/dev/null\n"
            "xdotool windowfocus --sync \"$w\"\n"
            "xdotool key alt+F5; box 2; xdotool key Return; answered 2\n";
        const vexlo::test::KeysRun run =
            vexlo::test::RunKeysUnderX(x, left.path(), right.path(), keys, {"VEXLO_QUESTIONS_SHOTS=" + shots.path().string()},
                                       english ? "[Param]\nOneRun=0\nLang=1\n" : "[Param]\nOneRun=0\nLang=0\n");
        EXPECT_TRUE(run.Ended()) << run.out;
        for (const int n : {1, 2}) {
            SCOPED_TRACE(n == 1 ? "1280 pixels" : "760 pixels");
            const Shot s = ReadShot(shots / ("box" + std::to_string(n)));
            ASSERT_FALSE(s.image.isNull()) << run.questions << run.out;
            EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(s.box)) << s.box.x() << "," << s.box.y();
            EXPECT_FALSE(s.scrolls);
            // Three sentences wrapped in a box of its width need more than three lines; every one of
            // them is on the screen.
            EXPECT_GE(s.lines, 4);
            EXPECT_EQ(TextBands(s.image, s.text), s.lines);
        }
        EXPECT_NE(run.questions.find(english ? "were not compared." : "не сравнивались."), std::string::npos) << run.questions;
    }
}

}  // namespace
}  // namespace box_text_on_screen_test

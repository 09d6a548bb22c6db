// The viewers built apart are joined: the quick view loads pictures through the shared loader
// (which reads kinds Qt's readers do not) and the slide show plays sounds in a media view.
#include "shell/ViewerLinks.h"
#include "support/TestSupport.h"
#include "viewers/pictures/SlideShow.h"
#include "viewers/quickview/QuickView.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace viewer_links_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;

namespace {

// A second of 8 kHz 16-bit mono silence.
std::string SilentWav() {
    const uint32_t rate = 8000, bytes = rate * 2;
    std::string w = "RIFF";
    auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += char(v >> (8 * i)); };
    auto le16 = [&](uint16_t v) { w += char(v); w += char(v >> 8); };
    le32(36 + bytes);
    w += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(1);
    le32(rate);
    le32(rate * 2);
    le16(2);
    le16(16);
    w += "data";
    le32(bytes);
    w += std::string(bytes, '\0');
    return w;
}

}  // namespace

TEST(ViewerLinks, QuickViewPicturesAndSlideShowSoundsGoThroughTheirViewers) {
    TempDir dir;
    LinkViewers();
    if (vexlo::test::HaveTool("convert")) {
        const std::string pcx = (dir / "p.pcx").string();
        ASSERT_EQ(RunProgram({"convert", "-size", "20x10", "xc:red", pcx}).exitCode, 0);
        const QImage image = LoadQuickViewPicture(QString::fromStdString(pcx));
        EXPECT_EQ(image.size(), QSize(20, 10));
    }
    vexlo::test::WriteFile(dir / "s.wav", SilentWav());
    QWidget area;
    area.resize(300, 200);
    bool ended = false;
    ASSERT_TRUE(MusicSlaydHook().Show(QString::fromStdString((dir / "s.wav").string()), &area, [&] { ended = true; }, {}));
    const auto views = area.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(views.isEmpty());
    EXPECT_EQ(views.front()->geometry(), area.rect());
    EXPECT_FALSE(MusicSlaydHook().Show(QString::fromStdString((dir / "notes.txt").string()), &area, {}, {}));
    // A DVD does not hold the show: its slide goes to the quick view, which does not wait for it.
    EXPECT_FALSE(MusicSlaydHook().Show(QString::fromStdString((dir / "VIDEO_TS.IFO").string()), &area, {}, {}));
    MusicSlaydHook().Stop();
    QApplication::processEvents();
}

}  // namespace
}  // namespace viewer_links_test

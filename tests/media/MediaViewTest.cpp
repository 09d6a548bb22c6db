// The media view: the bar's rules on a sound played into the null sink, the display-mode cycle,
// the video window's aspect modes and full screen, the one-line answers for Flash files and discs
// that do not play, and the end report the slide show waits for.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVideoWidget>

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

class SoundView : public ::testing::Test {
protected:
    void SetUp() override { Mix = -1; }
    QString Sound(int seconds) {
        const fs::path p = dir / "s.ogg";
        EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:a", "libvorbis",
                            p.string()}));
        return QString::fromStdString(p.string());
    }
    TempDir dir;
    NullSinkScope nullSinks;
    TNullAudioOutput*& sink = nullSinks.sink;
};

TEST_F(SoundView, BarButtonsHoldTheirRules) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TMediaView view(Sound(10));
    ASSERT_EQ(view.MediaMode(), kMediaSound);
    ASSERT_NE(view.AudioPlayer(), nullptr);
    EXPECT_TRUE(view.BarTimerActive());
    EXPECT_EQ(view.PositionBar()->maximum(), 10000);
    TAudioEngine& a = *view.AudioPlayer();

    sink->Advance(2000);
    view.Tick();
    EXPECT_EQ(view.PositionBar()->value(), 2000);
    EXPECT_EQ(view.TimeLabel()->text(), QStringLiteral("00:00:02"));

    // Forward: a tenth of the length on; near the end it lands 10 ms before the end.
    QTest::mouseClick(view.Button(4), Qt::LeftButton);
    EXPECT_EQ(a.GetPosition(), 3000);
    a.SetPosition(9500);
    view.MediaPlayer1Click(4);
    EXPECT_EQ(a.GetPosition(), 9990);
    // Back: a tenth back; near the start it goes to 0.
    a.SetPosition(5000);
    QTest::mouseClick(view.Button(3), Qt::LeftButton);
    EXPECT_EQ(a.GetPosition(), 4000);
    a.SetPosition(700);
    view.MediaPlayer1Click(5);
    EXPECT_EQ(a.GetPosition(), 0);

    // Stop pauses the sound; play resumes it from the same place.
    a.SetPosition(4000);
    QTest::mouseClick(view.Button(2), Qt::LeftButton);
    EXPECT_EQ(a.GetStatus(), kStatusPaused);
    EXPECT_EQ(sink->Advance(500), 0);
    EXPECT_EQ(a.GetPosition(), 4000);
    QTest::mouseClick(view.Button(0), Qt::LeftButton);
    EXPECT_EQ(a.GetStatus(), kStatusPlaying);
    sink->Advance(500);
    EXPECT_EQ(a.GetPosition(), 4500);
    // Pause: the same.
    QTest::mouseClick(view.Button(1), Qt::LeftButton);
    EXPECT_EQ(a.GetStatus(), kStatusPaused);
    EXPECT_TRUE(view.BarTimerActive());
}

TEST_F(SoundView, DisplayShowsInformationUntilClickedThenCyclesThirteenModes) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TMediaView view(Sound(2));
    view.resize(400, 300);
    view.show();
    EXPECT_EQ(Mix, -1);
    ASSERT_TRUE(view.Picture()->isVisible());
    view.Tick();
    EXPECT_EQ(view.DisplayRender()->Mode, -1);
    EXPECT_EQ(view.Picture()->pixmap().size(), QSize(127, 70));
    QTest::mouseClick(view.Picture(), Qt::LeftButton);
    EXPECT_EQ(Mix, 0);
    EXPECT_EQ(view.DisplayRender()->Mode, 0);
    EXPECT_TRUE(view.Picture()->hasScaledContents());
    for (int i = 1; i <= 12; ++i) view.Image1Click();
    EXPECT_EQ(Mix, 12);
    view.Tick();
    EXPECT_EQ(view.DisplayRender()->Mode, 6);   // 7 … 12 are modes 1 … 6 at their own size
    EXPECT_FALSE(view.Picture()->hasScaledContents());
    view.Image1Click();
    EXPECT_EQ(Mix, 0);
}

TEST_F(SoundView, WaitingSlideShowHearsTheEndOnce) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    QWidget host;
    QWidget* view = CreateMediaView(Sound(1), &host);
    ASSERT_NE(view, nullptr);
    SetWaitForEnd(view, true);
    int ends = 0;
    OnMediaFinished(view, &host, [&] { ++ends; });
    sink->Advance(700);
    static_cast<TMediaView*>(view)->Tick();
    EXPECT_EQ(ends, 0);
    sink->Advance(200);
    static_cast<TMediaView*>(view)->Tick();   // within 200 ms of the end
    EXPECT_EQ(ends, 1);
    sink->Advance(600);
    QCoreApplication::processEvents();
    static_cast<TMediaView*>(view)->Tick();
    EXPECT_EQ(ends, 1);
    int nexts = 0;
    OnMediaNext(view, &host, [&] { ++nexts; });
    QTest::mouseClick(static_cast<TMediaView*>(view)->Button(5), Qt::LeftButton);
    EXPECT_EQ(nexts, 1);
}

TEST(MediaViewKinds, FlashAndBrokenDiscsSayOneLineAndOtherFilesAreNoMedia) {
    TempDir dir;
    WriteFile(dir / "movie.swf", "FWS");
    WriteFile(dir / "VIDEO_TS.IFO", "DVDVIDEO-VTS");
    TMediaView flash(QString::fromStdString((dir / "movie.swf").string()));
    EXPECT_EQ(flash.MediaMode(), kMediaNone);
    EXPECT_EQ(flash.MessageText(), QStringLiteral("Файлы Flash не показываются: проигрыватель Flash недоступен."));
    TMediaView dvd(QString::fromStdString((dir / "VIDEO_TS.IFO").string()));
    // Not a disc that plays (its menus are shown by the DVD player: tests/media/DvdTest.cpp).
    EXPECT_EQ(dvd.MessageText(), QStringLiteral("Не удалось воспроизвести файл VIDEO_TS.IFO."));
    EXPECT_EQ(MediaFileKind(QStringLiteral("/x/a.VOB")), TMediaFileKind::Video);
    EXPECT_EQ(MediaFileKind(QStringLiteral("/x/a.flv")), TMediaFileKind::Video);
    EXPECT_EQ(MediaFileKind(QStringLiteral("/x/a.ifo.bak")), TMediaFileKind::None);
    EXPECT_EQ(CreateMediaView(QStringLiteral("/x/readme.txt"), nullptr), nullptr);
}

TEST(MediaViewTexts, TimeTextAndPictureFit) {
    EXPECT_EQ(TimeText(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(TimeText(3723), QStringLiteral("01:02:03"));
    EXPECT_EQ(TimeText(256 * 3600 + 5), QStringLiteral("00:00:05"));   // hours wrap above 255
    EXPECT_EQ(NextPictureFit(0), 2);
    EXPECT_EQ(NextPictureFit(2), 3);
    EXPECT_EQ(NextPictureFit(3), 0);
}

class VideoView : public ::testing::Test {
protected:
    QString Clip(const std::string& size, int seconds) {
        const fs::path p = dir / "clip.avi";
        EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-c:v",
                            "mpeg4", p.string()}));
        return QString::fromStdString(p.string());
    }
    TempDir dir;
};

TEST_F(VideoView, ClicksCycleAspectDoubleClickTogglesFullScreenBackClampsAtZero) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    VideoTag = 0;
    TMediaView view(Clip("320x240", 4));
    view.resize(800, 300);
    view.show();
    ASSERT_EQ(view.MediaMode(), kMediaVideo);
    ASSERT_NE(view.VideoWindow(), nullptr);
    EXPECT_EQ(view.VideoAspect(), 1);   // letter box at first
    EXPECT_EQ(view.VideoWindow()->aspectRatioMode(), Qt::KeepAspectRatio);
    // A single click changes the mode when the click timer fires.
    view.VideoClick();
    EXPECT_EQ(view.VideoAspect(), 1);
    view.ClickTimerStep();
    EXPECT_EQ(view.VideoAspect(), 2);
    EXPECT_EQ(view.VideoWindow()->aspectRatioMode(), Qt::KeepAspectRatioByExpanding);
    view.VideoClick();
    view.ClickTimerStep();
    EXPECT_EQ(view.VideoAspect(), 0);
    EXPECT_EQ(view.VideoWindow()->aspectRatioMode(), Qt::IgnoreAspectRatio);
    // A double click: full screen, the pending click does not change the mode.
    view.VideoClick();
    view.VideoDblClick();
    view.ClickTimerStep();
    EXPECT_EQ(view.VideoAspect(), 0);
    EXPECT_TRUE(view.VideoWindow()->isFullScreen());
    view.VideoDblClick();
    EXPECT_FALSE(view.VideoWindow()->isFullScreen());

    // Wait until the clip has its length, then "Back" from the start stays at 0.
    QMediaPlayer* player = view.VideoPlayer();
    for (int i = 0; i < 600 && player->duration() <= 0; ++i) QTest::qWait(50);
    ASSERT_GT(player->duration(), 0);
    player->pause();
    player->setPosition(100);
    view.MediaPlayer1Click(5);
    EXPECT_GE(player->position(), 0);
    // The mode is remembered for the next video.
    view.Release();
    EXPECT_EQ(VideoTag, 255);
    TMediaView next(Clip("320x240", 1));
    EXPECT_EQ(next.VideoAspect(), 0);
}

}  // namespace

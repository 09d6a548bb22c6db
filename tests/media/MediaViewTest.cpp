// The media view: the bar's rules on a sound played into the null sink, the display-mode cycle,
// the video window's aspect modes and full screen, the one-line answers for Flash files and discs
// that do not play, and the end report the slide show waits for.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/VideoFilePlayer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace media_view_test {
namespace {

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
    ASSERT_TRUE(ProbeEnded(view));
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
    ASSERT_TRUE(ProbeEnded(view));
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
    ASSERT_TRUE(ProbeEnded(static_cast<TMediaView*>(view)));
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
    ASSERT_TRUE(DvdChecked(dvd));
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
    ASSERT_TRUE(ProbeEnded(view));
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
    ASSERT_TRUE(ProbeEnded(next));
    EXPECT_EQ(next.VideoAspect(), 0);
}

// Files that look like sounds or videos but hold nothing that plays: the view says so in one line,
// with no media bar, no picture area and no video window above it, and reports it once.
TEST(MediaViewKinds, FilesThatDoNotPlaySaySoInsteadOfABlackArea) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    // A whole MP4 whose index comes last, cut in the middle: no index, nothing plays.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", (dir / "whole.mp4").string()}));
    const std::string whole = ReadFile(dir / "whole.mp4");
    WriteFile(dir / "cut.mp4", whole.substr(0, whole.size() / 2));
    std::string noise(100000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(dir / "noise.mp4", noise);
    WriteFile(dir / "notes.avi", "just a text under a video's name\n");
    WriteFile(dir / "empty.mp3", "");
    for (const char* name : {"cut.mp4", "noise.mp4", "notes.avi", "empty.mp3"}) {
        SCOPED_TRACE(name);
        QWidget host;
        host.resize(400, 300);
        QWidget* w = CreateMediaView(QString::fromStdString((dir / name).string()), &host);
        ASSERT_NE(w, nullptr);
        auto* view = static_cast<TMediaView*>(w);
        ASSERT_TRUE(ProbeEnded(view));
        view->resize(400, 300);
        host.show();
        EXPECT_EQ(view->MessageText(), QStringLiteral("Не удалось воспроизвести файл %1.").arg(QLatin1String(name)));
        EXPECT_TRUE(view->Failed());
        EXPECT_FALSE(view->MediaBar()->isVisibleTo(view));
        EXPECT_FALSE(view->Picture()->isVisibleTo(view));
        EXPECT_TRUE(view->VideoWindow() == nullptr || !view->VideoWindow()->isVisibleTo(view));
        EXPECT_FALSE(view->BarTimerActive());
        // Known at once: whoever asks later hears it at once, and only once.
        int failed = 0;
        OnMediaFailed(w, &host, [&] { ++failed; });
        QTest::qWait(200);
        EXPECT_EQ(failed, 1);
    }
}

// A video file with sound only (a transport stream of MPEG audio) plays in the sound player,
// with the player display, its length on the bar and its time moving; a video beside it still
// plays as video.
TEST(MediaViewKinds, AVideoFileWithSoundOnlyPlaysAsSound) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    Mix = -1;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "mp2", "-f", "mpegts", (dir / "radio.ts").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                        "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", (dir / "tv.ts").string()}));
    TMediaView radio(QString::fromStdString((dir / "radio.ts").string()));
    ASSERT_TRUE(ProbeEnded(radio));
    EXPECT_TRUE(radio.MessageText().isEmpty()) << radio.MessageText().toStdString();
    ASSERT_EQ(radio.MediaMode(), kMediaSound);
    ASSERT_NE(radio.AudioPlayer(), nullptr);
    EXPECT_TRUE(radio.Picture()->isVisibleTo(&radio));
    EXPECT_EQ(radio.VideoWindow(), nullptr);
    EXPECT_NEAR(radio.PositionBar()->maximum(), 3000, 100);
    nullSinks.sink->Advance(1000);
    radio.Tick();
    EXPECT_NEAR(radio.PositionBar()->value(), 1000, 100);
    EXPECT_EQ(radio.TimeLabel()->text(), QStringLiteral("00:00:01"));

    TMediaView tv(QString::fromStdString((dir / "tv.ts").string()));
    ASSERT_TRUE(ProbeEnded(tv));
    EXPECT_EQ(tv.MediaMode(), kMediaVideo);
}

// Videos whose length only their container holds (Matroska, WebM) move the bar with the time and
// step by a tenth of their length, as an MP4 does.
class VideoLength : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoLength, TheBarFollowsTheTimeAndForwardAndBackStepByATenth) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    const std::string name = GetParam();
    const bool webm = name.ends_with(".webm");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-f", "lavfi", "-i", "sine=duration=20"};
    if (webm) args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libvorbis"});
    else args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "mp2"});
    args.push_back((dir / name).string());
    ASSERT_TRUE(Ffmpeg(args));
    VideoTag = 0;
    TMediaView view(QString::fromStdString((dir / name).string()));
    ASSERT_TRUE(ProbeEnded(view));
    view.resize(400, 300);
    view.show();
    ASSERT_EQ(view.MediaMode(), kMediaVideo);
    ASSERT_TRUE(view.MessageText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.VideoLength() > 0; }, 10000));
    EXPECT_NEAR(double(view.VideoLength()), 20000.0, 200.0);
    EXPECT_NEAR(double(view.PositionBar()->maximum()), 20000.0, 200.0);
    // The time runs and the bar runs with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.VideoPosition() >= 1000; }, 10000));
    view.Tick();
    EXPECT_GE(view.PositionBar()->value(), 1000);
    EXPECT_EQ(view.TimeLabel()->text(), TimeText(view.PositionBar()->value() / 1000));
    // Paused, forward goes a tenth of the length on and back a tenth back.
    view.MediaPlayer1Click(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.Playing(); }, 5000));
    const std::int64_t at = view.VideoPosition();
    view.MediaPlayer1Click(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(view.VideoPosition() - (at + 2000)) < 300; }, 5000))
        << view.VideoPosition() << " from " << at;
    view.Tick();
    EXPECT_GE(view.PositionBar()->value(), int(at) + 1700);
    view.MediaPlayer1Click(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(view.VideoPosition() - at) < 300; }, 5000)) << view.VideoPosition() << " from " << at;
    // A drag of the bar goes where it is let go.
    view.PositionBar()->setSliderDown(true);
    view.PositionBar()->setSliderPosition(15000);
    view.PositionBar()->setSliderDown(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(view.VideoPosition() - 15000) < 300; }, 5000)) << view.VideoPosition();
    // Played on, the pictures reach the video window and the sound is decoded.
    view.MediaPlayer1Click(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.VideoPosition() >= 16000; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.VideoWindow()->videoSink()->videoFrame().isValid(); }, 5000));
    EXPECT_EQ(view.VideoWindow()->videoSink()->videoFrame().size(), QSize(160, 120));
    if (TVideoFilePlayer* own = view.OwnVideoPlayer()) {
        EXPECT_GT(own->SoundBytes(), 0);
    }
}

// Our own player's end: a waiting slide show hears it once; otherwise the video starts again.
TEST(VideoEnd, AMatroskaVideoEndsForAWaitingShowAndOtherwiseStartsAgain) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    const fs::path clip = dir / "short.mkv";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
                        "-c:v", "mpeg4", "-c:a", "mp2", clip.string()}));
    QWidget host;
    QWidget* w = CreateMediaView(QString::fromStdString(clip.string()), &host);
    ASSERT_NE(w, nullptr);
    auto* waiting = static_cast<TMediaView*>(w);
    ASSERT_TRUE(ProbeEnded(waiting));
    ASSERT_NE(waiting->OwnVideoPlayer(), nullptr);
    SetWaitForEnd(w, true);
    int ends = 0;
    OnMediaFinished(w, &host, [&] { ++ends; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 15000));
    EXPECT_FALSE(waiting->Playing());
    QTest::qWait(300);
    EXPECT_EQ(ends, 1);

    TMediaView looping(QString::fromStdString(clip.string()));
    ASSERT_TRUE(ProbeEnded(looping));
    ASSERT_TRUE(QTest::qWaitFor([&] { return looping.VideoPosition() >= 1500; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return looping.VideoPosition() < 1000 && looping.Playing(); }, 15000));
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoLength, ::testing::Values("clip.mp4", "clip.mkv", "clip.webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(5);
                         });

}  // namespace

// A video cut short after a few packets, so that its streams give no frame rate (0/0): the
// system's player divided by it in its render thread and the whole program ended (SIGFPE). Such a
// file is played by our own player, which paces pictures by their time stamps, or says it cannot
// be played.
TEST(MediaViewKinds, AVideoWithoutAFrameRateNeverEndsTheProgram) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=1", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=1", "-c:v", "wmv2", "-c:a", "wmav2", (dir / "seed.wmv").string()}));
    const std::string seed = ReadFile(dir / "seed.wmv");
    for (const std::size_t size : {std::size_t(6000), std::size_t(8992), std::size_t(12000)}) {
        SCOPED_TRACE(size);
        ASSERT_GT(seed.size(), size);
        const fs::path cut = dir / ("cut" + std::to_string(size) + ".wmv");
        WriteFile(cut, seed.substr(0, size));
        TMediaView view(QString::fromStdString(cut.string()));
        ASSERT_TRUE(ProbeEnded(view));
        // Long enough for a render thread to show the first pictures.
        QTest::qWait(1500);
        if (view.MediaMode() == kMediaVideo) EXPECT_EQ(view.VideoPlayer(), nullptr) << "the system's player took it";
        else EXPECT_FALSE(view.MessageText().isEmpty());
    }
}

}  // namespace
}  // namespace media_view_test

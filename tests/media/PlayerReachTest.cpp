// Reaching the players: Enter on a media file opens the player window, an http stream plays, and a
// video's frames advance and start again at its end.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaQuickView.h"
#include "viewers/media/MediaView.h"

#include "shell/VexloM.h"

#include <gtest/gtest.h>

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

TEST(PlayerReach, EnterOnASoundOpensThePlayerWindowNotTheDesktopHandler) {
    TempDir dir;
    const fs::path mp3 = dir / "tune.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", mp3.string()}));
    SetAudioOutputFactory([] { return std::make_unique<TNullAudioOutput>(); });
    vexlo::ui::TWindowServices services;
    services.OpenFile(QString::fromStdString(mp3.string()), QString::fromStdString(dir.path().string()));
    QWidget* window = MediaPlayerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tune.mp3"));
    auto* view = window->findChild<TMediaView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->MediaMode(), kMediaSound);
    EXPECT_TRUE(IsMediaFile(QStringLiteral("/a/b.MP3")));
    EXPECT_FALSE(IsMediaFile(QStringLiteral("/a/b.txt")));
    window->close();
    QCoreApplication::processEvents();
    SetAudioOutputFactory({});
}

TEST(PlayerReach, HttpStreamPlays) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir dir;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libvorbis", (dir / "radio.ogg").string()}));
    // A one-folder web server on a free port, stopped at the end of the test.
    const std::string port = std::to_string(20000 + getpid() % 20000);
    const pid_t server = fork();
    if (server == 0) {
        chdir(dir.path().c_str());
        execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", static_cast<char*>(nullptr));
        _exit(127);
    }
    TNullAudioOutput* sink = nullptr;
    SetAudioOutputFactory([&] {
        auto out = std::make_unique<TNullAudioOutput>();
        sink = out.get();
        return out;
    });
    TAudioEngine engine;
    bool ok = false;
    for (int i = 0; i < 100 && !ok; ++i) {
        ok = engine.PlayUrl(QString::fromStdString("http://127.0.0.1:" + port + "/radio.ogg"));
        if (!ok) QTest::qWait(50);
    }
    kill(server, SIGTERM);
    ASSERT_TRUE(ok);
    EXPECT_EQ(engine.GetStatus(), kStatusPlaying);
    ASSERT_NE(sink, nullptr);
    sink->Advance(1000);
    EXPECT_EQ(engine.GetPosition(), 1000);
    SetAudioOutputFactory({});
    // The scheme is found whatever its case.
    TAudioEngine other;
    other.Play(QStringLiteral("HtTp://127.0.0.1:1/none.ogg"));
    EXPECT_EQ(other.GetStatus(), kStatusPlaying);   // set even when the stream did not open
    EXPECT_FALSE(other.IsOpen());
}

TEST(PlayerReach, VideoFramesAdvanceAndStartAgainAtTheEnd) {
    TempDir dir;
    const fs::path avi = dir / "clip.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4", avi.string()}));
    TMediaView view(QString::fromStdString(avi.string()));
    view.resize(900, 300);
    view.show();
    ASSERT_NE(view.VideoWindow(), nullptr);
    QVideoSink* sink = view.VideoWindow()->videoSink();
    ASSERT_NE(sink, nullptr);
    std::vector<qint64> starts;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &view, [&](const QVideoFrame& f) {
        if (f.isValid()) starts.push_back(f.startTime());
    });
    QSignalSpy ended(&view, &TMediaView::SongFinished);
    // Wait (without a time assertion) for the end of the clip, then for frames of the next pass.
    for (int i = 0; i < 400 && ended.count() == 0; ++i) QTest::qWait(25);
    ASSERT_GE(ended.count(), 1);
    const std::size_t beforeRewind = starts.size();
    for (int i = 0; i < 400 && starts.size() < beforeRewind + 5; ++i) QTest::qWait(25);
    ASSERT_GT(beforeRewind, 5u);
    // The first pass: times increase.
    EXPECT_LT(starts.front(), starts[beforeRewind - 1]);
    // After the end: frames from the beginning again.
    ASSERT_GT(starts.size(), beforeRewind);
    EXPECT_LT(starts.back(), starts[beforeRewind - 1]);
    EXPECT_EQ(view.VideoPlayer()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(view.VideoPlayer()->metaData().value(QMediaMetaData::Resolution).toSize(), QSize(320, 240));
}

}  // namespace

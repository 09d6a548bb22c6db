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

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace player_reach_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

TEST(PlayerReach, EnterOnASoundOpensThePlayerWindowNotTheDesktopHandler) {
    TempDir dir;
    const fs::path mp3 = dir / "tune.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", mp3.string()}));
    // Stands before OpenFile so that the sound the window starts goes to a null output and not to
    // a sound card.
    NullSinkScope nullSinks;
    vexlo::ui::TWindowServices services;
    services.OpenFile(QString::fromStdString(mp3.string()), QString::fromStdString(dir.path().string()));
    QWidget* window = MediaPlayerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tune.mp3"));
    auto* view = window->findChild<TMediaView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->MediaMode(), kMediaSound);
    // Only the name is given here, as no such file is made: the extension decides, in upper or
    // lower case.
    EXPECT_TRUE(IsMediaFile(QStringLiteral("/a/b.MP3")));
    EXPECT_FALSE(IsMediaFile(QStringLiteral("/a/b.txt")));
    // Closing can leave events in the queue; they are run here while the null sinks and the
    // temporary directory still exist.
    window->close();
    QCoreApplication::processEvents();
}

TEST(PlayerReach, HttpStreamPlays) {
    TempDir dir;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "libvorbis", (dir / "radio.ogg").string()}));
    // A small web server on a free port that hands out the file to every request.
    const std::string body = ReadFile(dir / "radio.ogg");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one on the loopback interface;
    // getsockname below reads back which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the thread does, so a client that connects early waits in the
    // backlog and is not refused.
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // A bare accept could block for good once the client is done, and join would hang. The
            // 50 ms limit brings the loop back to look at the stop flag.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            char request[4096];
            (void)!read(c, request, sizeof request);
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/ogg\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n";
            (void)!write(c, head.data(), head.size());
            // A socket may take only part of the data in one write, so the loop goes on from the
            // first unsent byte; an error or a zero gives up on this client alone.
            for (std::size_t at = 0; at < body.size();) {
                const ssize_t n = write(c, body.data() + at, body.size() - at);
                if (n <= 0) break;
                at += std::size_t(n);
            }
            close(c);
        }
    });
    NullSinkScope nullSinks;
    // A reference, since the output is set only once the engine plays; a copy taken here would
    // miss it.
    TNullAudioOutput*& sink = nullSinks.sink;
    TAudioEngine engine;
    const bool ok = engine.PlayUrl(QString::fromStdString("http://127.0.0.1:" + port + "/radio.ogg"));
    // The result is kept in ok and asserted only after the join: a failed ASSERT returns at once,
    // and destroying a thread that is still joinable ends the whole test program.
    stop = true;
    server.join();
    close(listener);
    ASSERT_TRUE(ok);
    EXPECT_EQ(engine.GetStatus(), kStatusPlaying);
    ASSERT_NE(sink, nullptr);
    sink->Advance(1000);
    EXPECT_EQ(engine.GetPosition(), 1000);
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
    ASSERT_TRUE(ProbeEnded(view));
    view.resize(900, 300);
    view.show();
    ASSERT_NE(view.VideoWindow(), nullptr);
    QVideoSink* sink = view.VideoWindow()->videoSink();
    ASSERT_NE(sink, nullptr);
    std::vector<qint64> starts;
    // With the view as context the lambda runs in the view's thread, which is also the test's, so
    // the vector needs no lock. Frames come in only while the event loop runs, that is inside
    // qWait.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &view, [&](const QVideoFrame& f) {
        if (f.isValid()) starts.push_back(f.startTime());
    });
    QSignalSpy ended(&view, &TMediaView::SongFinished);
    // Wait (without a time assertion) for the end of the clip, then for frames of the next pass.
    for (int i = 0; i < 800 && ended.count() == 0; ++i) QTest::qWait(25);
    ASSERT_GE(ended.count(), 1);
    // Marks where the frames seen up to the reported end stop. At least two are needed, or the
    // first and the latest start time could not differ.
    const std::size_t beforeRewind = starts.size();
    ASSERT_GE(beforeRewind, 2u);
    // The first pass: the frames move on.
    const qint64 latest = *std::max_element(starts.begin(), starts.end());
    EXPECT_GT(latest, starts.front());
    // After the end: frames from the beginning again.
    auto rewound = [&] {
        // Only frames after the mark count, and one that starts before the latest time is enough.
        // At 25 frames a second the two-second clip ends near 1,960,000 microseconds, so a new
        // frame at 0 or 40,000 proves the rewind even if others were dropped.
        return std::any_of(starts.begin() + std::ptrdiff_t(beforeRewind), starts.end(), [&](qint64 t) { return t < latest; });
    };
    // Gives up after 800 waits of 25 ms, about 20 seconds, so a player that never rewinds fails
    // the test and does not hang it.
    for (int i = 0; i < 800 && !rewound(); ++i) QTest::qWait(25);
    EXPECT_TRUE(rewound());
    EXPECT_EQ(view.VideoPlayer()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(view.VideoPlayer()->metaData().value(QMediaMetaData::Resolution).toSize(), QSize(320, 240));
}

}  // namespace

}  // namespace
}  // namespace player_reach_test

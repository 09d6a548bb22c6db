// A video cut short and filled with zeros up to its size, as a cut download leaves it: the probe
// reads no more than a few megabytes past its last packet (before, the stream analysis read the
// whole file, and the system's player then read it again), and our own player plays it from the
// file as the probe left it open.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/VideoFilePlayer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVideoSink>

#include <unistd.h>

#include <fstream>
#include <string>

namespace zero_tail_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

// The bytes this process has read so far.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

TEST(ZeroTail, TheProbeAndThePlayerReadAFewMegabytesOfTheZeros) {
    TempDir dir;
    const fs::path clip = dir / "cut.mpg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                        "-t", "5", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob", clip.string()}));
    const auto whole = fs::file_size(clip);
    ASSERT_EQ(::truncate(clip.c_str(), 300LL << 20), 0);
    const QString path = QString::fromStdString(clip.string());

    const long long before = BytesRead();
    TVideoProbe probe = ProbeVideo(path);
    const long long probed = BytesRead() - before;
    EXPECT_TRUE(probe.playable);
    EXPECT_TRUE(probe.picture);
    EXPECT_TRUE(probe.cut);
    ASSERT_NE(probe.opened, nullptr);
    std::printf("[ measured ] the probe read %lld bytes of a %llu-byte clip zero-filled to 300 MB\n", probed,
                (unsigned long long)whole);
    EXPECT_LT(probed, 32LL << 20);

    // Our own player takes the file as the probe left it, and reads through to the end of what
    // it holds without reading the zeros to the end of the file.
    QVideoSink sink;
    TVideoFilePlayer player(&sink);
    const long long opening = BytesRead();
    ASSERT_TRUE(player.Open(path, probe.opened));
    EXPECT_FALSE(player.VideoSize().isEmpty());
    probe.opened.reset();
    bool ended = false;
    QObject::connect(&player, &TVideoFilePlayer::EndReached, [&] { ended = true; });
    player.SetPosition(4000);
    player.Play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    // Played again, the stretch of zeros is known and not scanned again.
    ended = false;
    const long long again = BytesRead();
    player.SetPosition(4000);
    player.Play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    std::printf("[ measured ] the player read %lld bytes to the end, %lld bytes the second time\n", again - opening,
                BytesRead() - again);
    EXPECT_LT(again - opening, 32LL << 20);
    EXPECT_LT(BytesRead() - again, 4LL << 20);
}

}  // namespace
}  // namespace zero_tail_test

// Sounds cut short and filled with zeros up to their size (a download cut off): the properties
// sheet's figures come from walks over the sound's frames or pages that end a little past its last
// one, never at the file's end. Before, the tag library searched the whole tail backwards for the
// last frame of an MP3 without a Xing header (300 MB: 12 s on the window's thread, 3 GB over a
// minute), and the last page of an Ogg file the same way. The lengths are checked against ffprobe's
// of the sound before it was cut.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaProperties.h"
#include "viewers/media/MediaWork.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sound_zero_tail_test {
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

QString Value(const QList<TPropertyRow>& rows, const QString& label) {
    for (const auto& r : rows)
        if (r.label == label) return r.value;
    return QStringLiteral("<none>");
}

// ffprobe's length of a sound, in seconds; negative when it cannot tell.
double ProbedSeconds(const fs::path& file) {
    const RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return r.exitCode == 0 && !r.out.empty() ? std::atof(r.out.c_str()) : -1;
}

}  // namespace

TEST(SoundZeroTail, PropertiesReadAFewKilobytesOfTheZerosAndGiveTheSoundsLength) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    VEXLO_REQUIRE_TOOL("ffprobe");
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> encode;
        long long size;    // zero-filled (sparse) to this size; 0: as made
        bool length;       // the length is the sound's
        bool probed = true;   // ffprobe knows its length (it estimates a variable rate's from the first frame)
    } cases[] = {
        {"plain.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 0, true},
        {"cut.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 300LL << 20, true},
        {"cut-3g.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 3LL << 30, true},
        {"vbr-cut.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"}, 300LL << 20, true, false},
        {"xing-cut.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 300LL << 20, true},
        {"mp2-cut.mp2", {"-c:a", "mp2", "-b:a", "192k"}, 300LL << 20, true},
        {"plain.ogg", {"-c:a", "libvorbis"}, 0, true},
        {"cut.ogg", {"-c:a", "libvorbis"}, 300LL << 20, true},
        {"cut-3g.ogg", {"-c:a", "libvorbis"}, 3LL << 30, true},
        {"cut.wav", {"-c:a", "pcm_s16le"}, 300LL << 20, true},
        {"cut.wma", {"-c:a", "wmav2"}, 300LL << 20, true},
        {"cut.aac", {"-c:a", "aac", "-f", "adts"}, 300LL << 20, true},
        {"cut.ac3", {"-c:a", "ac3"}, 300LL << 20, true},
        {"cut-e.ac3", {"-c:a", "eac3", "-f", "eac3"}, 300LL << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-ac", "2"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(file.string());
        ASSERT_TRUE(Ffmpeg(args));
        // The sound made is 20 s long; ffprobe says so too where it can tell.
        const double seconds = c.probed ? ProbedSeconds(file) : 20.0;
        ASSERT_GT(seconds, 19.9);
        if (c.size) ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
        const QString ext = QString::fromStdString(file.extension().string());
        const long long before = BytesRead();
        const QList<TPropertyRow> rows = MusicRows(QString::fromStdString(file.string()), ext);
        const long long read = BytesRead() - before;
        std::printf("[ measured ] %s: %lld bytes read, %s s\n", c.name, read, Value(rows, QStringLiteral("Длительность(секунд)")).toUtf8().constData());
        EXPECT_LT(read, 32LL << 20);
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(Value(rows, QStringLiteral("Частота дискретизации")), QStringLiteral("44100"));
        if (c.length) EXPECT_NEAR(Value(rows, QStringLiteral("Длительность(секунд)")).toDouble(), std::floor(seconds), 1.0);
    }
}

// A read given up on (the view moved on) stops: with its stop flag set, nothing more of the file is
// read and no rows come.
TEST(SoundZeroTail, AStoppedReadReadsNoMore) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    for (const char* name : {"a.mp3", "a.ogg", "a.wav", "a.wma", "a.aac"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=20", file.string()}));
        ASSERT_EQ(::truncate(file.c_str(), 1LL << 30), 0);
        const std::atomic<bool> stop{true};
        const long long before = BytesRead();
        const QList<TPropertyRow> rows = MusicRows(QString::fromStdString(file.string()), QString::fromStdString(file.extension().string()), &stop);
        EXPECT_LT(BytesRead() - before, 1LL << 20);
        EXPECT_TRUE(rows.isEmpty() || std::string(name) == "a.wma" || std::string(name) == "a.wav");
    }
}

// The media worker's wait: Esc, wherever the keys are, takes the work back at once; the work sees
// its stop flag and ends, and what it would have handed back never runs.
TEST(MediaWork, EscapeTakesTheWorkBackAndTheWorkStops) {
    QWidget keys;
    keys.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keys));
    std::atomic<bool> started{false}, stopped{false};
    bool handedBack = false, escaped = false;
    std::shared_ptr<TMediaWork> work = RequestMediaWork(&keys, [&](const std::atomic<bool>& cancel) -> std::function<void()> {
        started = true;
        while (!cancel) std::this_thread::yield();
        stopped = true;
        return [&] { handedBack = true; };
    });
    auto escape = std::make_unique<TEscapeStopsWait>(&keys, [&] {
        escaped = true;
        CancelMediaWork(work);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 60000));
    QTest::keyClick(&keys, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return escaped && stopped.load(); }, 60000));
    QTest::qWait(1);
    EXPECT_FALSE(handedBack);
    // Another key goes on to the window as before.
    escape.reset();
    bool done = false;
    RequestMediaWork(&keys, [&](const std::atomic<bool>&) -> std::function<void()> { return [&] { done = true; }; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
}

}  // namespace
}  // namespace sound_zero_tail_test

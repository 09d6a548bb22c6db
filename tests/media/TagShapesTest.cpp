// Sounds and videos of tens of thousands of tags never hold the window nor the next file. FFmpeg
// builds its table of a file's tags as it parses them, with a search of the table for each, and
// reads nothing between them: 20,000 tags take it seconds, 60,000 half a minute, and no flag stops
// it. The sound is opened, and the video probed, off the window's thread while the view says it
// waits; a row left takes its open back at once, and the next file's open runs on a worker of its
// own. Before: the sound was opened on the window's thread (3-5 s for 20,000 tags), and one video
// of 60,000 tags kept every later video waiting.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/MediaWork.h"
#include "viewers/media/VideoProbes.h"
#include "viewers/media/WorkLine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tag_shapes_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

constexpr qint64 kFaultLineMs = 1500;

std::string SyncSafe(std::uint32_t n) {
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

// `file` with an ID3v2.4 tag of `count` user text frames (each of its own name) put before it.
void PutId3Tags(const fs::path& from, const fs::path& to, int count) {
    std::string frames;
    for (int i = 0; i < count; ++i) {
        const std::string body = "\x03k" + std::to_string(100000 + i) + std::string(1, '\0') + "v" + std::to_string(i);
        frames += "TXXX" + SyncSafe(std::uint32_t(body.size())) + std::string(2, '\0') + body;
    }
    WriteFile(to, std::string("ID3\x04\x00\x00", 6) + SyncSafe(std::uint32_t(frames.size())) + frames + ReadFile(from));
}

// The window's longest wait: the largest gap between the turns of a 10 ms timer.
class WindowPing {
public:
    WindowPing() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, since_.restart());
        });
        timer_.start(10);
        since_.start();
    }
    qint64 Longest() {
        longest_ = std::max(longest_, since_.restart());
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

long PeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(TagShapes, ManyTagsNeverHoldTheWindowNorTheNextFile) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    VEXLO_REQUIRE_TOOL("vorbiscomment");
    TempDir dir;
    NullSinkScope nullSinks;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libvorbis", (dir / "plain.ogg").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", (dir / "plain.mp3").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", (dir / "plain.mkv").string()}));
    for (const int count : {20000, 60000}) {
        std::string comments;
        for (int i = 0; i < count; ++i) comments += "k" + std::to_string(100000 + i) + "=v" + std::to_string(i) + "\n";
        WriteFile(dir / "comments.txt", comments);
        const std::string k = std::to_string(count / 1000) + "k";
        const RunResult tagged = RunProgram({"vorbiscomment", "-w", "-c", (dir / "comments.txt").string(), (dir / "plain.ogg").string(),
                                             (dir / ("tags" + k + ".ogg")).string()});
        ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
        PutId3Tags(dir / "plain.mp3", dir / ("tags" + k + ".mp3"), count);
    }
    PutId3Tags(dir / "plain.mkv", dir / "tags60k.mkv", 60000);

    const struct {
        const char* file;
        const char* next;  // left for this one after a moment; null: waited for to the end
    } rows[] = {
        {"tags20k.ogg", nullptr},
        {"tags20k.mp3", nullptr},
        {"tags60k.ogg", "plain.ogg"},
        {"tags60k.mp3", "plain.mp3"},
        {"tags60k.mkv", "plain.mkv"},
    };
    QWidget host;
    host.resize(400, 300);
    host.show();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        WindowPing ping;
        auto view = std::make_unique<TMediaView>(Q(dir / row.file), &host);
        // The view says it waits; the window answers meanwhile.
        EXPECT_EQ(view->MessageText(), QStringLiteral("Подождите, идёт просмотр..."));
        EXPECT_TRUE(view->Probing() || view->OpeningSound());
        QElapsedTimer took;
        took.start();
        if (row.next) {
            QTest::qWait(300);
            view = std::make_unique<TMediaView>(Q(dir / row.next), &host);
            took.restart();
        }
        ASSERT_TRUE(ProbeEnded(*view));
        const qint64 shownMs = took.elapsed();
        const qint64 longest = ping.Longest();
        std::printf("[ measured ] %s%s%s: shown after %lld ms, the window waited at most %lld ms; peak %ld KB; workers left on a read %d\n",
                    row.file, row.next ? " then " : "", row.next ? row.next : "", shownMs, longest, PeakKb(),
                    MediaWorkRunning() + ProbesRunning());
        // The rule is half a second; the line is drawn at one and a half so that a fully loaded
        // machine does not fail a window that answers (the old fault was 2.5-30 s).
        EXPECT_LT(longest, kFaultLineMs);
        EXPECT_FALSE(view->Failed()) << view->MessageText().toStdString();
        EXPECT_TRUE(view->MessageText().isEmpty()) << view->MessageText().toStdString();
        const bool video = QString::fromLatin1(row.next ? row.next : row.file).endsWith(QLatin1String(".mkv"));
        EXPECT_EQ(view->MediaMode(), video ? kMediaVideo : kMediaSound);
        if (!video) {
            ASSERT_NE(view->AudioPlayer(), nullptr);
            EXPECT_TRUE(view->AudioPlayer()->IsOpen());
        }
        // The next file never waited for the one left.
        if (row.next) EXPECT_LT(shownMs, 20000);
        // The reads left behind are bounded: no more workers than the line leaves, plus its own.
        EXPECT_LE(MediaWorkRunning(), TWorkLine::kMaxAbandoned + 1);
        EXPECT_LE(ProbesRunning(), TWorkLine::kMaxAbandoned + 1);
    }
}

// A video of 60,000 tags keeps FFmpeg building its table of tags for half a minute and more, with
// no read between the tags for a flag to be asked at: its probe runs in a process of its own, and
// the row left kills it at once. Rows of such videos, one after another, leave no work behind them,
// and the plain video after them shows as soon as its own probe is done. Before, the probe was left
// running on an idle worker, and past three of them every later video waited for the last.
TEST(TagShapes, AVideoOfManyTagsIsTakenBackAtOnceAndNoLaterVideoWaits) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", (dir / "plain.mkv").string()}));
    PutId3Tags(dir / "plain.mkv", dir / "tags60k.mkv", 60000);
    QWidget host;
    host.resize(400, 300);
    host.show();
    WindowPing ping;
    // One more such row than the line leaves idle workers to.
    for (int row = 0; row <= TWorkLine::kMaxAbandoned; ++row) {
        SCOPED_TRACE(row);
        auto view = std::make_unique<TMediaView>(Q(dir / "tags60k.mkv"), &host);
        EXPECT_EQ(view->MessageText(), QStringLiteral("Подождите, идёт просмотр..."));
        // The cursor rests on the row until the probe is deep in the file's tags.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                const auto probes = ProbeProcesses();
                return probes.size() == 1 && probes.begin()->second >= 300;
            },
            60000));
        EXPECT_TRUE(view->Probing());
        // The probe process holds the file, the null device and its pipe, nothing else of ours, and
        // its address space is bounded.
        const auto probes = ProbeProcesses();
        if (!probes.empty()) {
            const fs::path proc = "/proc/" + std::to_string(probes.begin()->first);
            bool file = false;
            std::error_code error;
            for (const auto& fd : fs::directory_iterator(proc / "fd", error)) {
                const std::string target = fs::read_symlink(fd.path(), error).string();
                if (error) continue;  // gone meanwhile
                file = file || fs::path(target) == fs::canonical(dir / "tags60k.mkv");
                EXPECT_TRUE(fs::path(target) == fs::canonical(dir / "tags60k.mkv") || target == "/dev/null" || target.rfind("pipe:", 0) == 0)
                    << fd.path().filename().string() << " -> " << target;
            }
            EXPECT_TRUE(file);
#if !defined(__SANITIZE_ADDRESS__)
            const std::string limits = ReadFile(proc / "limits");
            const auto line = limits.find("Max address space");
            ASSERT_NE(line, std::string::npos);
            EXPECT_NE(limits.substr(line, limits.find('\n', line) - line).find(std::to_string(4ULL << 30)), std::string::npos) << limits;
#endif
        }
        QElapsedTimer gone;
        gone.start();
        view.reset();
        // Nothing of its probe is left: no process, no worker on it.
        EXPECT_TRUE(QTest::qWaitFor([] { return ProbeProcesses().empty() && ProbesRunning() == 0; }, 5000))
            << ProbeProcesses().size() << " processes, " << ProbesRunning() << " probes running";
        std::printf("[ measured ] row %d: its probe's work gone %lld ms after the row was left\n", row, static_cast<long long>(gone.elapsed()));
    }
    QElapsedTimer took;
    took.start();
    auto view = std::make_unique<TMediaView>(Q(dir / "plain.mkv"), &host);
    ASSERT_TRUE(ProbeEnded(*view));
    const qint64 shownMs = took.elapsed();
    std::printf("[ measured ] plain.mkv after %d rows of tags60k.mkv: shown after %lld ms; the window waited at most %lld ms\n",
                TWorkLine::kMaxAbandoned + 1, static_cast<long long>(shownMs), static_cast<long long>(ping.Longest()));
    EXPECT_LT(shownMs, 20000);
    EXPECT_LT(ping.Longest(), kFaultLineMs);
    EXPECT_FALSE(view->Failed()) << view->MessageText().toStdString();
    EXPECT_EQ(view->MediaMode(), kMediaVideo);
    EXPECT_TRUE(view->MessageText().isEmpty()) << view->MessageText().toStdString();
    // The view closed leaves no probe process behind either.
    view.reset();
    EXPECT_TRUE(ProbeProcesses().empty());
    EXPECT_EQ(ProbesRunning(), 0);
}

// Esc takes a sound's open back at once, as leaving the row does: the view says the look was
// broken off, and FFmpeg, asked through the worker's flag, lets the worker go instead of keeping a
// core. A playlist's stream address is opened on the same worker: a server that never answers
// leaves the window answering, and Esc ends that wait too.
//
// Before: Esc went on to the window while the sound's open ran on; the stream was opened on the
// window's thread, which waited for the server as long as it kept silent.
TEST(TagShapes, EscTakesBackASoundsOpenAndAStreamIsOpenedOffTheWindowsThread) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    VEXLO_REQUIRE_TOOL("vorbiscomment");
    TempDir dir;
    NullSinkScope nullSinks;
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libvorbis", (dir / "plain.ogg").string()}));
    std::string comments;
    for (int i = 0; i < 20000; ++i) comments += "k" + std::to_string(100000 + i) + "=v" + std::to_string(i) + "\n";
    WriteFile(dir / "comments.txt", comments);
    const RunResult tagged = RunProgram({"vorbiscomment", "-w", "-c", (dir / "comments.txt").string(), (dir / "plain.ogg").string(),
                                         (dir / "tags20k.ogg").string()});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    // A server that takes the connection (the system does, for a listening socket) and never says
    // a word.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    struct TCloseSocket {
        int fd;
        ~TCloseSocket() { close(fd); }
    } closeSilent{silent};
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atSize = sizeof at;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&at), &atSize), 0);
    const QString stream = QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(ntohs(at.sin_port));

    QWidget host;
    host.resize(400, 300);
    host.show();
    for (const QString& name : {Q(dir / "tags20k.ogg"), stream}) {
        SCOPED_TRACE(name.toStdString());
        const int before = MediaWorkRunning();
        WindowPing ping;
        auto view = std::make_unique<TMediaView>(name, &host);
        EXPECT_EQ(view->MessageText(), QStringLiteral("Подождите, идёт просмотр..."));
        EXPECT_TRUE(view->OpeningSound());
        QTest::qWait(300);
        EXPECT_TRUE(view->OpeningSound());
        QTest::keyClick(&host, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->OpeningSound(); }, 2000));
        EXPECT_EQ(view->MessageText(), QStringLiteral("Просмотр прерван."));
        EXPECT_TRUE(view->Failed());
        QElapsedTimer left;
        left.start();
        // FFmpeg is asked between its reads: the stream's worker goes at once (the tags' table is
        // built with no read between its entries: that worker is left to finish it on its own).
        if (name == stream) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return MediaWorkRunning() <= before; }, 5000));
            std::printf("[ measured ] the stream's worker went %lld ms after Esc\n", static_cast<long long>(left.elapsed()));
        }
        std::printf("[ measured ] Esc: the window waited at most %lld ms\n", static_cast<long long>(ping.Longest()));
        EXPECT_LT(ping.Longest(), kFaultLineMs);
    }
}

}  // namespace
}  // namespace tag_shapes_test

// A video's probe runs off the window's thread while its view says it waits, and the newest view
// wins: a cursor moved over many videos while a probe runs lines none of their probes up (each
// view gone takes its request back), and the probe of a view that is gone, or that started
// again, never shows. Before, the probe ran inside the view's constructor on the window's thread.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/VideoProbes.h"
#include "viewers/media/WorkLine.h"
#include "viewers/media/MediaWork.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <condition_variable>
#include <chrono>
#include <memory>
#include <thread>
#include <mutex>

namespace video_probes_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

const QString kWaitingText = QStringLiteral("Подождите, идёт просмотр...");

// The worker's probe, held at a gate the test opens: it records what it was asked, then probes.
class GatedProbes {
public:
    GatedProbes() {
        SetProbeFunctionForTests([this](const QString& path, const std::atomic<bool>* cancel) {
            {
                std::unique_lock lock(m_);
                asked_ << path;
                changed_.notify_all();
                changed_.wait(lock, [this] { return open_; });
            }
            return ProbeVideo(path, cancel);
        });
    }
    ~GatedProbes() {
        Open();
        SetProbeFunctionForTests({});
    }
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    QStringList Asked() {
        std::lock_guard lock(m_);
        return asked_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    QStringList asked_;
    bool open_ = false;
};

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

TEST(VideoProbes, TheNewestViewWinsAndNoProbesLineUp) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    // The first and the last rows are real videos of different sizes; the thirty between them
    // are passed over before anything reads them.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4", (dir / "a00.mp4").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", (dir / "z99.mp4").string()}));
    QStringList rows{Q(dir / "a00.mp4")};
    for (int i = 1; i <= 30; ++i) {
        const fs::path copy = dir / ("m" + std::to_string(i) + ".mp4");
        fs::copy_file(dir / "a00.mp4", copy);
        rows << Q(copy);
    }
    rows << Q(dir / "z99.mp4");

    GatedProbes gate;
    const int begun = ProbesBegun();
    QWidget host;
    host.resize(400, 300);
    host.show();
    // The first row's probe runs (held at the gate); the view says it waits, and the window goes
    // on with its work meanwhile.
    std::unique_ptr<TMediaView> view = std::make_unique<TMediaView>(rows[0], &host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Asked().size() == 1; }, 30000));
    EXPECT_TRUE(view->Probing());
    EXPECT_EQ(view->MessageText(), kWaitingText);
    EXPECT_EQ(view->MediaMode(), kMediaNone);
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 5000));
    // The cursor runs over every other row while that probe is held: each row's view takes the
    // place of the one before, as the quick view's does.
    for (int i = 1; i < rows.size(); ++i) {
        view = std::make_unique<TMediaView>(rows[i], &host);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(view->Probing());
    gate.Open();
    ASSERT_TRUE(ProbeEnded(*view));
    // The probe held at the gate answers no flag, as a library deep in a file's tags does not: its
    // worker is left to it and the next row's probe begins on a worker of its own, up to
    // kMaxAbandoned such workers; past them the rows' probes wait and are taken back unbegun. So:
    // the one that was running, a few more at most, and the last row's.
    const QStringList asked = gate.Asked();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first(), rows.first());
    EXPECT_EQ(asked.last(), rows.last());
    EXPECT_LE(asked.size(), 2 + TWorkLine::kMaxAbandoned) << asked.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ProbesBegun() - begun, asked.size());
    EXPECT_EQ(view->Path(), rows.last());
    EXPECT_EQ(view->MediaMode(), kMediaVideo);
    EXPECT_TRUE(view->MessageText().isEmpty()) << view->MessageText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->VideoSize().isEmpty(); }, 10000));
    EXPECT_EQ(view->VideoSize(), QSize(160, 120)) << "the last row's video, not the first's";
}

// A view started again (Release and Reload, as the tag editor does) waits for its new probe: the
// one it asked for before never shows, though its result was already on its way.
TEST(VideoProbes, AViewStartedAgainTakesOnlyItsNewProbe) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    const fs::path clip = dir / "clip.mp4", good = dir / "good.mp4";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", good.string()}));
    WriteFile(clip, "not a video any more\n");
    // The first probe finds a video that plays; the second finds the file as it is now.
    std::atomic<int> calls{0};
    SetProbeFunctionForTests([&](const QString& path, const std::atomic<bool>* cancel) {
        return ProbeVideo(++calls == 1 ? Q(good) : path, cancel);
    });
    struct Restore {
        ~Restore() { SetProbeFunctionForTests({}); }
    } restore;
    TMediaView view(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 30000));
    // Its result is handed over while the window is busy, before the view starts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    view.Release();
    EXPECT_FALSE(view.Probing());
    view.Reload();
    EXPECT_TRUE(view.Probing());
    ASSERT_TRUE(ProbeEnded(view));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(view.Failed());
    EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести файл clip.mp4."));
    QTest::qWait(200);
    EXPECT_EQ(view.MediaMode(), kMediaNone);
    EXPECT_EQ(view.VideoWindow(), nullptr);
}

// A probe that answers no flag (FFmpeg building a table of tens of thousands of tags reads nothing
// between them) holds neither the next video nor the window: the row left takes it back at once,
// the next video's probe runs on a worker of its own and shows; the one left behind ends on its
// own and its result is dropped. Before, every later video waited for it.
TEST(VideoProbes, AProbeThatAnswersNoFlagHoldsNeitherTheNextVideoNorTheWindow) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    const fs::path stuck = dir / "stuck.mp4", good = dir / "good.mp4";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", good.string()}));
    fs::copy_file(good, stuck);
    // Shared with the worker left on the probe, which may outlive this test's frame by a moment.
    struct Gate {
        std::mutex m;
        std::condition_variable changed;
        bool open = false, held = false, ended = false;
    };
    const auto gate = std::make_shared<Gate>();
    SetProbeFunctionForTests([gate](const QString& path, const std::atomic<bool>* cancel) {
        if (!path.endsWith(QLatin1String("stuck.mp4"))) return ProbeVideo(path, cancel);
        std::unique_lock lock(gate->m);
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        lock.unlock();
        TVideoProbe probe = ProbeVideo(path, cancel);
        lock.lock();
        gate->ended = true;
        return probe;
    });
    const auto ends = [gate] {
        std::lock_guard lock(gate->m);
        return gate->ended;
    };
    const auto release = [gate] {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->changed.notify_all();
    };
    struct Restore {
        std::function<void()> release;
        ~Restore() {
            release();
            SetProbeFunctionForTests({});
        }
    } restore{release};
    QWidget host;
    auto view = std::make_unique<TMediaView>(Q(stuck), &host);
    ASSERT_TRUE(QTest::qWaitFor([&] { std::lock_guard lock(gate->m); return gate->held; }, 30000));
    EXPECT_EQ(view->MessageText(), kWaitingText);
    // The row is left while its probe is held: the next video shows, the held probe still runs.
    QElapsedTimer took;
    took.start();
    view = std::make_unique<TMediaView>(Q(good), &host);
    ASSERT_TRUE(ProbeEnded(*view));
    std::printf("[ measured ] the next video shown %lld ms after the row was left\n", took.elapsed());
    EXPECT_EQ(view->MediaMode(), kMediaVideo);
    EXPECT_TRUE(view->MessageText().isEmpty()) << view->MessageText().toStdString();
    EXPECT_FALSE(ends()) << "the probe left behind still runs";
    // It ends once the library lets it, and its result goes nowhere.
    release();
    EXPECT_TRUE(QTest::qWaitFor(ends, 30000));
    QTest::qWait(100);
    EXPECT_EQ(view->Path(), Q(good));
    EXPECT_EQ(view->MediaMode(), kMediaVideo);
}

// The probe's process is someone else's file's work: what comes back from it is taken as it comes.
// An answer cut short, one too long, a crash or a process that ends without a word leaves the
// view saying it cannot play the file (never a hang, never more read than one answer); a process
// that never answers is killed when the view closes, and nothing of it is left. A program that
// cannot be started at all leaves the probe to this process, and the video plays as before.
TEST(VideoProbes, WhatTheProbeProcessDoesIsTakenAsItComes) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    NullSinkScope nullSinks;
    const fs::path good = dir / "good.mp4";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4", good.string()}));
    const QString real = ProbeProgram();
    ASSERT_FALSE(real.isEmpty());
    struct Restore {
        QString program;
        ~Restore() { SetProbeProgram(program); }
    } restore{real};
    enum Outcome { Plays, CannotPlay, NeverAnswers };
    const struct {
        const char* name;
        const char* script;  // the stub's body (null: no program there)
        Outcome outcome;
    } rows[] = {
        {"the real program", "", Plays},
        {"no program", nullptr, Plays},
        {"ends without a word", "exit 0", CannotPlay},
        {"crashes", "kill -SEGV $$", CannotPlay},
        {"answer cut short", "printf '\\020\\000\\000\\000VXP1'", CannotPlay},
        {"answer of another size", "printf '\\021\\000\\000\\000VXP1\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'", CannotPlay},
        {"talks on and on", "exec yes", CannotPlay},
        {"never answers", "while :; do :; done", NeverAnswers},
    };
    QWidget host;
    host.resize(400, 300);
    host.show();
    int row = 0;
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / std::to_string(row++);
        fs::create_directory(folder);
        const fs::path stub = folder / "vexlo-probe";
        if (c.script && *c.script) {
            WriteFile(stub, std::string("#!/bin/sh\n") + c.script + "\n");
            fs::permissions(stub, fs::perms::owner_all);
        }
        SetProbeProgram(c.script && !*c.script ? real : Q(stub));
        auto view = std::make_unique<TMediaView>(Q(good), &host);
        EXPECT_EQ(view->MessageText(), kWaitingText);
        if (c.outcome == NeverAnswers) {
            ASSERT_TRUE(QTest::qWaitFor([] { return ProbeProcesses().size() == 1; }, 30000));
            EXPECT_TRUE(view->Probing());
            view.reset();
            EXPECT_TRUE(QTest::qWaitFor([] { return ProbeProcesses().empty() && ProbesRunning() == 0; }, 5000));
            continue;
        }
        ASSERT_TRUE(ProbeEnded(*view));
        if (c.outcome == Plays) {
            EXPECT_EQ(view->MediaMode(), kMediaVideo);
            EXPECT_TRUE(view->MessageText().isEmpty()) << view->MessageText().toStdString();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !view->VideoSize().isEmpty(); }, 10000));
        } else {
            EXPECT_TRUE(view->Failed());
            EXPECT_EQ(view->MessageText(), QStringLiteral("Не удалось воспроизвести файл good.mp4."));
            EXPECT_EQ(view->MediaMode(), kMediaNone);
        }
        view.reset();
        EXPECT_TRUE(ProbeProcesses().empty());
    }
}

// The probe process tells the view what the probe in this process told it, file for file: the
// player chosen, the length, and whether the file plays at all.
TEST(VideoProbes, TheProbeProcessAnswersAsTheProbeHere) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const std::string clip = "testsrc=size=160x120:rate=25:duration=2";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-c:v", "mpeg4", (dir / "clip.mp4").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-c:v", "mpeg4", (dir / "clip.mkv").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-c:v", "mpeg2video", "-f", "vob", (dir / "clip.mpg").string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "mp2", "-f", "mpegts", (dir / "radio.ts").string()}));
    // A download cut off and filled with zeros (sparse) past the guard's stretch.
    fs::copy_file(dir / "clip.mpg", dir / "zeros.mpg");
    fs::resize_file(dir / "zeros.mpg", 24 << 20);
    const std::string whole = ReadFile(dir / "clip.mp4");
    WriteFile(dir / "cut.mp4", whole.substr(0, whole.size() / 3));
    WriteFile(dir / "text.mp4", "not a video\n");
    WriteFile(dir / "empty.mp4", "");
    fs::create_directory(dir / "folder.mp4");
    for (const char* name : {"clip.mp4", "clip.mkv", "clip.mpg", "radio.ts", "zeros.mpg", "cut.mp4", "text.mp4", "empty.mp4", "folder.mp4",
                             "missing.mp4"}) {
        SCOPED_TRACE(name);
        const TVideoProbe here = ProbeVideo(Q(dir / name));
        TVideoProbe there;
        there.playable = !here.playable;  // overwritten by a whole answer
        ASSERT_TRUE(ProbeVideoInChild(Q(dir / name), &there));
        EXPECT_EQ(there.playable, here.playable);
        EXPECT_EQ(there.lengthMs, here.lengthMs);
        EXPECT_EQ(there.streamLengths, here.streamLengths);
        EXPECT_EQ(there.picture, here.picture);
        EXPECT_EQ(there.frameRate, here.frameRate);
        EXPECT_EQ(there.cut, here.cut);
        EXPECT_EQ(PlaysOnOwnPlayer(there), PlaysOnOwnPlayer(here));
        EXPECT_EQ(there.opened, nullptr);
    }
    EXPECT_TRUE(ProbeProcesses().empty());
}

}  // namespace
}  // namespace video_probes_test

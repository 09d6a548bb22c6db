// Playback on the null sink: positions, pause, stop, seeking, looping, the equaliser and the live
// data the player display draws from.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/AudioEngine.h"
#include "viewers/media/DisplayRender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace playback_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

class NullSinkPlayback : public ::testing::Test {
protected:

    QString Make(const std::string& name, const std::string& source, const std::vector<std::string>& codec = {}) {
        const fs::path p = dir / name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", source};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(p.string());
        EXPECT_TRUE(Ffmpeg(args));
        return QString::fromStdString(p.string());
    }

    TempDir dir;
    NullSinkScope nullSinks;
    TNullAudioOutput*& sink = nullSinks.sink;
};

TEST_F(NullSinkPlayback, PositionAdvancesAndPauseStopSeekHoldTheirRules) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const QString file = Make("a.wav", "sine=frequency=440:duration=3:sample_rate=44100");
    TAudioEngine engine;
    engine.Play(file);
    ASSERT_TRUE(engine.IsOpen());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(engine.GetStatus(), kStatusPlaying);
    EXPECT_EQ(engine.GetLength(), 3000);
    EXPECT_EQ(TAudioEngine::GetDuration(file), 3000);
    EXPECT_EQ(engine.GetPosition(), 0);
    sink->Advance(500);
    EXPECT_EQ(engine.GetPosition(), 500);

    engine.Pause();
    EXPECT_EQ(engine.GetStatus(), kStatusPaused);
    EXPECT_EQ(sink->Advance(300), 0);
    EXPECT_EQ(engine.GetPosition(), 500);
    TWaveData wave;
    wave.fill(1);
    engine.GetWaveData(wave);
    EXPECT_TRUE(std::all_of(wave.begin(), wave.end(), [](auto w) { return w == 0; }));

    engine.Resume();
    sink->Advance(250);
    EXPECT_EQ(engine.GetPosition(), 750);
    engine.GetWaveData(wave);
    EXPECT_TRUE(std::any_of(wave.begin(), wave.end(), [](auto w) { return w != 0; }));
    EXPECT_TRUE(std::all_of(wave.begin() + 512, wave.end(), [](auto w) { return w == 0; }));

    engine.SetPosition(2000);
    EXPECT_EQ(engine.GetPosition(), 2000);
    sink->Advance(100);
    EXPECT_EQ(engine.GetPosition(), 2100);

    engine.Stop();
    EXPECT_EQ(engine.GetStatus(), kStatusStopped);
    EXPECT_EQ(engine.GetPosition(), 0);
    TFftData fft;
    fft.fill(1);
    engine.GetFFTData(fft);
    EXPECT_TRUE(std::all_of(fft.begin(), fft.end(), [](float f) { return f == 0; }));
}

TEST_F(NullSinkPlayback, EndStartsAgainAndIsReported) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const QString file = Make("short.ogg", "sine=frequency=440:duration=1", {"-c:a", "libvorbis"});
    TAudioEngine engine;
    QSignalSpy ended(&engine, &TAudioEngine::EndReached);
    engine.Play(file);
    sink->Advance(1400);
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_GE(engine.GetPosition(), 300);
    EXPECT_LE(engine.GetPosition(), 500);
    EXPECT_EQ(engine.GetStatus(), kStatusPlaying);
}

namespace {

// Bytes this thread has read from files (and pipes) so far.
long long ReadByThisThread() {
    const std::string io = ReadFile("/proc/thread-self/io");
    const auto at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// An output with a clock of its own, as the sound card is: it takes blocks when the test says so,
// on the test's thread (the window's, in the program), and never waits for the sound.
class ClockedSink : public IAudioOutput {
public:
    bool Start(int rate, int channels, int bits, IAudioSource* source) override {
        source_ = source;
        block_ = std::int64_t(rate) * channels * bits / 8 / 10;   // 100 ms
        return true;
    }
    void Pause() override {}
    void Resume() override {}
    void Stop() override { source_ = nullptr; }
    void SetVolume(double) override {}
    // Takes one block: how many bytes the source gave.
    std::int64_t Pull() {
        std::vector<std::uint8_t> block(static_cast<std::size_t>(block_));
        return source_ ? source_->Render(block.data(), block_) : -1;
    }

private:
    IAudioSource* source_ = nullptr;
    std::int64_t block_ = 0;
};

}  // namespace

// A sound cut short and filled with zeros up to 64 MB (a download cut off), played from near its
// end on an output with a clock: the thread that drives the output reads nothing of the file,
// however long the decoder searches the zeros for its next frame; the output keeps getting whole
// blocks meanwhile, the end is reported and the sound starts again.
TEST(ClockedPlayback, TheOutputsThreadNeverReadsTheSoundItPlays) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } sounds[] = {
        {"cut.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}},
        {"cut.ogg", {"-c:a", "libvorbis"}},
        {"cut.wav", {"-c:a", "pcm_s16le"}},
    };
    TempDir dir;
    ClockedSink* sink = nullptr;
    SetAudioOutputFactory([&sink] {
        auto out = std::make_unique<ClockedSink>();
        sink = out.get();
        return out;
    });
    struct Restore {
        ~Restore() { SetAudioOutputFactory({}); }
    } restore;
    for (const auto& sound : sounds) {
        SCOPED_TRACE(sound.name);
        const fs::path file = dir / sound.name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-ac", "2"};
        args.insert(args.end(), sound.codec.begin(), sound.codec.end());
        args.push_back(file.string());
        ASSERT_TRUE(Ffmpeg(args));
        ASSERT_EQ(::truncate(file.c_str(), 64 << 20), 0);
        TAudioEngine engine;
        QSignalSpy ended(&engine, &TAudioEngine::EndReached);
        engine.Play(QString::fromStdString(file.string()));
        ASSERT_TRUE(engine.IsOpen());
        ASSERT_NE(sink, nullptr);
        const long long before = ReadByThisThread();
        ASSERT_GE(before, 0);
        engine.SetPosition(3500);
        // Until the end is reported and the sound plays again from its start (a minute at most).
        bool again = false;
        for (QElapsedTimer clock; !clock.isValid() || (!again && clock.elapsed() < 60000);) {
            if (!clock.isValid()) clock.start();
            EXPECT_EQ(sink->Pull() % 4, 0);
            QCoreApplication::processEvents();
            again = ended.count() > 0 && engine.GetPosition() < 3500;
            if (!again) QThread::msleep(5);
        }
        EXPECT_TRUE(again) << "ended " << ended.count() << ", at " << engine.GetPosition() << " ms";
        // What this thread read besides: its own /proc file, a few hundred bytes a look.
        EXPECT_LT(ReadByThisThread() - before, 64 << 10);
    }
}

TEST_F(NullSinkPlayback, EqualiserTwoDecibelsEverywhereSkipsHighBandsAndSaturates) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    // Full-scale square wave at 22.05 kHz: three bands lie above 0.45 of the rate.
    const QString file = Make("sq.wav", "aevalsrc=if(lt(mod(t\\,0.001)\\,0.0005)\\,0.999\\,-0.999):s=22050:d=1",
                              {"-c:a", "pcm_s16le"});
    TAudioEngine engine;
    engine.Play(file);
    ASSERT_TRUE(engine.IsOpen());
    for (int g : engine.EqGains()) EXPECT_EQ(g, 2);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(engine.Equalizer().BandActive(b), TAudioEngine::EqCentres[b] < 0.45 * 22050) << b;
    sink->Advance(200);
    TWaveData wave;
    engine.GetWaveData(wave);
    // Boosted full-scale samples stay at the rails with their own sign instead of wrapping round.
    int clipped = 0;
    for (int f = 0; f < 512; ++f) {
        const auto s = std::int16_t(wave[f] & 0xFFFF);
        if (s == 32767 || s == -32768) ++clipped;
    }
    EXPECT_GT(clipped, 0);
}

TEST_F(NullSinkPlayback, SpectrumPeakInTheSinesBandAndDecayAfterSilence) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const QString file = Make("tone.wav", "sine=frequency=2000:duration=2:sample_rate=44100", {"-c:a", "pcm_s16le"});
    TAudioEngine engine;
    engine.Play(file);
    sink->Advance(300);
    TWaveData wave;
    TFftData fft;
    engine.GetWaveData(wave);
    engine.GetFFTData(fft);
    TDisplayRender render;
    render.Draw(nullptr, wave, fft, 0, 4);
    // 2000 Hz lies in bin 2000 * 512 / 44100 = 23.2, that is band 18 of the display.
    const int expectedBand = int(std::lround(2000.0 * 512 / 44100)) - 5;
    const auto top = std::max_element(render.PeakLevel.begin(), render.PeakLevel.end());
    EXPECT_EQ(top - render.PeakLevel.begin(), expectedBand);
    const int level = *top;
    EXPECT_GT(level, 30);
    EXPECT_LT(render.PeakLevel[expectedBand + 10], level / 4);
    // The bar is drawn in the palette's colours over the peak line, which shows once the bar sinks.
    const int x = 6 * expectedBand + 3;
    EXPECT_EQ(render.DisplayBuffer.pixelColor(x, 140 - level - 3), render.DisplayPalette.pixelColor(2, 80 - level));
    EXPECT_EQ(render.DisplayBuffer.pixelColor(x, 140 - 3 - 1), render.DisplayPalette.pixelColor(2, 79));

    // Silence: bars sink three pixels, peaks one pixel per frame.
    engine.Stop();
    engine.GetFFTData(fft);
    const auto bars = render.BarLevel;
    const auto peaks = render.PeakLevel;
    for (int frame = 1; frame <= 5; ++frame) {
        render.Draw(nullptr, wave, fft, 0, 4);
        EXPECT_EQ(render.BarLevel[expectedBand], bars[expectedBand] - 3 * frame);
        EXPECT_EQ(render.PeakLevel[expectedBand], peaks[expectedBand] - frame);
    }
    EXPECT_EQ(render.DisplayBuffer.pixelColor(x, 140 - (level - 5) - 3), render.Colours[3]);

    // A value above 70 pixels is cut to 70.
    TFftData loud{};
    loud.fill(1.0f);
    TDisplayRender fresh;
    fresh.Draw(nullptr, wave, loud, 0, 6);
    EXPECT_EQ(*std::max_element(fresh.PeakLevel.begin(), fresh.PeakLevel.end()), 70);
}

TEST(PlayerDisplay, GlyphTableAndModes) {
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar('c')), QPoint(10, 0));
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar('7')), QPoint(35, 6));
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar('%')), QPoint(130, 6));
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar('*')), QPoint(20, 12));
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar('@')), QPoint(135, 0));
    EXPECT_EQ(TDisplayRender::GlyphPos(QChar(' ')), QPoint(142, 0));

    TDisplayRender render;
    TWaveData wave{};
    TFftData fft{};
    // A constant left sample of 16000 draws the left trace of mode 0 at 23 + 25.
    for (auto& w : wave) w = 16000;
    render.Draw(nullptr, wave, fft, 0, 0);
    EXPECT_EQ(render.DisplayBuffer.pixelColor(100, 48), render.Colours[0]);
    EXPECT_EQ(render.DisplayBuffer.pixelColor(100, 45), render.Colours[1]);
    // Modes -1 and 7 reach the target; other modes leave it alone.
    QImage target(127, 70, QImage::Format_RGB32);
    target.fill(Qt::magenta);
    render.Draw(&target, wave, fft, 0, 5);
    EXPECT_EQ(target.pixelColor(60, 60), QColor(Qt::magenta));
    render.Draw(&target, wave, fft, 61230, 7);
    EXPECT_EQ(target, render.DisplayBuffer.copy(0, 0, 127, 70));
    render.Draw(&target, wave, fft, 0, 12);
    EXPECT_EQ(render.Mode, 12);
}

}  // namespace

}  // namespace
}  // namespace playback_test

/*
 * Gives sound to the default device through QAudioSink, or uses up the same bytes by the clock
 * when no device is present. MakeAudioOutput chooses the output, an installed factory first, and
 * Start ties it to one source. From then on Render is called from inside the output, through
 * SourceDevice or through Advance. The source is held as a plain pointer, so it must outlive the
 * playing, which Stop ends.
 */
#include "viewers/media/AudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vexlo::media {

bool TNullAudioOutput::Start(int rate, int channels, int bits, IAudioSource* source) {
    source_ = source;
    // At 44100 Hz, 16-bit stereo this gives 4 bytes a frame and 176400 bytes a second. The floor
    // of 1 keeps the remainder in Advance from dividing by zero.
    blockAlign_ = std::max(1, channels * bits / 8);
    bytesPerSecond_ = std::int64_t(rate) * blockAlign_;
    paused_ = false;
    return true;
}

std::int64_t TNullAudioOutput::Advance(int ms) {
    if (!source_ || paused_ || ms <= 0) return 0;
    std::int64_t want = std::int64_t(bytesPerSecond_) * ms / 1000;
    // Cut down to whole frames, so that a sample is not split between two calls: 7 ms at 176400
    // bytes a second is 1234 bytes, taken as 1232.
    want -= want % blockAlign_;
    std::vector<std::uint8_t> buf(std::size_t(std::max<std::int64_t>(want, 0)));
    std::int64_t done = 0;
    // Render may give less than asked, so it is asked again until the time is filled or it returns
    // nothing.
    while (done < want) {
        const std::int64_t n = source_->Render(buf.data() + done, want - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

namespace {

class SourceDevice : public QIODevice {
public:
    explicit SourceDevice(IAudioSource* source) : source_(source) { open(QIODevice::ReadOnly); }
    qint64 readData(char* data, qint64 maxlen) override {
        if (!source_) return 0;
        // A negative count means an error to QIODevice, so it is turned into 0, no data now.
        return std::max<qint64>(0, source_->Render(reinterpret_cast<std::uint8_t*>(data), maxlen));
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    qint64 bytesAvailable() const override { return 1 << 16; }
    bool isSequential() const override { return true; }

private:
    IAudioSource* source_;
};

class QtAudioOutput : public IAudioOutput {
public:
    bool Start(int rate, int channels, int bits, IAudioSource* source) override {
        Stop();
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        device_ = std::make_unique<SourceDevice>(source);
        sink_ = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
        // Widened to 64 bits before multiplying, then held between 1 byte and 16 MiB; 44100 Hz
        // 16-bit stereo gives 88200 bytes.
        sink_->setBufferSize(qsizetype(std::clamp<std::int64_t>(std::int64_t(rate) * channels * bits / 8 / 2, 1, 1 << 24)));   // 500 ms
        sink_->setVolume(volume_);
        sink_->start(device_.get());
        return sink_->error() == QAudio::NoError;
    }
    void Pause() override {
        if (sink_) sink_->suspend();
    }
    void Resume() override {
        if (sink_) sink_->resume();
    }
    void Stop() override {
        // The sink reads through a raw pointer to the device, so it is stopped and destroyed
        // before the device goes.
        if (sink_) sink_->stop();
        sink_.reset();
        device_.reset();
    }
    void SetVolume(double v) override {
        // Kept even without a sink, because Start gives it to the next one.
        volume_ = v;
        if (sink_) sink_->setVolume(v);
    }
    std::int64_t QueuedBytes() const override {
        return sink_ ? std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree()) : 0;
    }
    ~QtAudioOutput() override { Stop(); }

private:
    std::unique_ptr<SourceDevice> device_;
    std::unique_ptr<QAudioSink> sink_;
    double volume_ = 1;
};

// No sound card: takes the sound in real time on a 50 ms timer.
class TimedNullOutput : public IAudioOutput {
public:
    TimedNullOutput() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            // Pulls the time that really passed, not a nominal 50 ms: a tick that comes after 63
            // ms takes 63 ms of sound.
            null_.Advance(int(now - last_));
            last_ = now;
        });
    }
    bool Start(int rate, int channels, int bits, IAudioSource* source) override {
        null_.Start(rate, channels, bits, source);
        clock_.start();
        last_ = 0;
        timer_.start(50);
        return true;
    }
    void Pause() override {
        null_.Pause();
        timer_.stop();
    }
    void Resume() override {
        null_.Resume();
        // Skips the paused time; otherwise the first tick would pull all of it at once.
        last_ = clock_.elapsed();
        timer_.start(50);
    }
    void Stop() override {
        timer_.stop();
        null_.Stop();
    }
    void SetVolume(double v) override { null_.SetVolume(v); }

private:
    TNullAudioOutput null_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

std::function<std::unique_ptr<IAudioOutput>()>& Factory() {
    // Built on first use, so a factory can be set during static initialisation of another source
    // file.
    static std::function<std::unique_ptr<IAudioOutput>()> f;
    return f;
}

}  // namespace

std::unique_ptr<IAudioOutput> MakeSystemAudioOutput() {
    if (QMediaDevices::audioOutputs().isEmpty()) return std::make_unique<TimedNullOutput>();
    return std::make_unique<QtAudioOutput>();
}

void SetAudioOutputFactory(std::function<std::unique_ptr<IAudioOutput>()> factory) { Factory() = std::move(factory); }

std::unique_ptr<IAudioOutput> MakeAudioOutput() {
    if (Factory()) return Factory()();
    return MakeSystemAudioOutput();
}

}  // namespace vexlo::media

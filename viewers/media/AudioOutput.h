// Where the audio engine's sound goes: the sound card through QAudioSink, or a null sink that only
// takes what it is asked to take (tests, and machines without an output device). The output pulls
// PCM from its source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vexlo::media {

class IAudioSource {
public:
    virtual ~IAudioSource() = default;
    // Fills up to `bytes` bytes of PCM in the format the output was started with; 0 at the end.
    virtual std::int64_t Render(std::uint8_t* out, std::int64_t bytes) = 0;
};

class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    virtual bool Start(int rate, int channels, int bits, IAudioSource* source) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    // 0 … 1.
    virtual void SetVolume(double volume) = 0;
    // Bytes taken from the source but not heard yet.
    virtual std::int64_t QueuedBytes() const { return 0; }
    // True for an output that takes sound only when told to (no clock of its own): the source may
    // then wait for what it decodes. An output with a clock gets what is decoded by then.
    virtual bool WaitsForSound() const { return false; }
};

// Takes sound only when told to: Advance pulls the bytes of the given time from the source.
class TNullAudioOutput : public IAudioOutput {
public:
    bool Start(int rate, int channels, int bits, IAudioSource* source) override;
    void Pause() override { paused_ = true; }
    void Resume() override { paused_ = false; }
    void Stop() override { source_ = nullptr; }
    void SetVolume(double v) override { volume_ = v; }
    // Pulls `ms` milliseconds (nothing while paused or stopped); returns the bytes taken.
    std::int64_t Advance(int ms);
    bool Paused() const { return paused_; }
    bool Running() const { return source_ != nullptr; }
    bool WaitsForSound() const override { return true; }
    double Volume() const { return volume_; }

private:
    IAudioSource* source_ = nullptr;
    std::int64_t bytesPerSecond_ = 0;
    int blockAlign_ = 1;
    bool paused_ = false;
    double volume_ = 1;
};

// The sound card (the system's default output) through QAudioSink; a timed null sink when the
// system has no output device, so positions still advance in real time.
std::unique_ptr<IAudioOutput> MakeSystemAudioOutput();

// Tests put their own outputs in place of the system's; an empty function restores it.
void SetAudioOutputFactory(std::function<std::unique_ptr<IAudioOutput>()> factory);
std::unique_ptr<IAudioOutput> MakeAudioOutput();

}  // namespace vexlo::media

#pragma once
// Decoded sound brought to 48 kHz stereo 16-bit and queued for an audio output, which pulls it
// (silence while nothing is queued). Used by the players that decode their own streams.

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace vexlo::media {

class TStereoPcm {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrameBytes = 4;  // two 16-bit samples

    TStereoPcm() = default;
    TStereoPcm(const TStereoPcm&) = delete;
    TStereoPcm& operator=(const TStereoPcm&) = delete;
    ~TStereoPcm();

    // Converts the frame's sound and queues it; the bytes queued (0 where it cannot be converted).
    std::int64_t Append(const AVFrame* frame);
    // Fills `bytes` bytes: what is queued, silence after it.
    std::int64_t Render(std::uint8_t* out, std::int64_t bytes);
    std::size_t Queued() const { return pcm_.size() - at_; }
    void Clear();
    // Clear, and the resampler goes too (another stream follows).
    void Reset();

private:
    void FreeResampler();

    // The resampler and what it was made for: a stream may change its channels (a 5.1 title after
    // a 2.0 menu), its rate or its sample format, and a resampler made for other sound would read
    // planes the frame does not have.
    SwrContext* swr_ = nullptr;
    AVChannelLayout layout_{};
    int rate_ = 0;
    int format_ = -1;
    std::string pcm_;
    std::size_t at_ = 0;
};

}  // namespace vexlo::media

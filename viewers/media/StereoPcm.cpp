/*
 * Resamples decoded frames of varying formats to one fixed format and keeps the result in a byte
 * queue until it is pulled. Append adds at the end of pcm_, Render takes from at_, and the bytes
 * between the two are what is still to be heard. The resampler is made at the first frame and
 * again when the sound's format changes.
 */
#include "viewers/media/StereoPcm.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace vexlo::media {

TStereoPcm::~TStereoPcm() { FreeResampler(); }

void TStereoPcm::FreeResampler() {
    if (swr_) swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
    // Values no valid frame has; swr_free has also set swr_ to null, so the next Append makes a
    // new resampler.
    rate_ = 0;
    format_ = -1;
}

void TStereoPcm::Clear() {
    pcm_.clear();
    at_ = 0;
}

void TStereoPcm::Reset() {
    Clear();
    FreeResampler();
}

std::int64_t TStereoPcm::Append(const AVFrame* frame) {
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return 0;
    AVChannelLayout in{};
    // A layout without named channels is replaced by the usual one for its channel count.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&in, &frame->ch_layout);
    if (swr_ && (frame->sample_rate != rate_ || frame->format != format_ || av_channel_layout_compare(&in, &layout_) != 0))
        FreeResampler();
    if (!swr_) {
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, kRate, &in, AVSampleFormat(frame->format),
                                frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            FreeResampler();
            av_channel_layout_uninit(&in);
            return 0;
        }
        av_channel_layout_copy(&layout_, &in);
        rate_ = frame->sample_rate;
        format_ = frame->format;
    }
    av_channel_layout_uninit(&in);
    // An upper bound, not the exact count: 1024 samples at 44.1 kHz become about 1115.
    const int room = swr_get_out_samples(swr_, frame->nb_samples);
    if (room <= 0) return 0;
    // Converted straight into the queue's end; what the resampler did not fill is cut off again.
    const std::size_t end = pcm_.size();
    pcm_.resize(end + std::size_t(room) * kFrameBytes);
    auto* outData = reinterpret_cast<std::uint8_t*>(pcm_.data() + end);
    const int got = swr_convert(swr_, &outData, room, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    // A failed conversion gives a negative count, taken as 0, so the queue returns to its old
    // length.
    pcm_.resize(end + std::size_t(std::max(got, 0)) * kFrameBytes);
    return std::int64_t(std::max(got, 0)) * kFrameBytes;
}

std::int64_t TStereoPcm::Render(std::uint8_t* out, std::int64_t bytes) {
    // Rounded down to whole frames, or left and right would slip: of 4098 bytes asked for, at most
    // 4096 are sound.
    const std::int64_t n = std::min<std::int64_t>(bytes, std::int64_t(Queued())) & ~std::int64_t(kFrameBytes - 1);
    std::memcpy(out, pcm_.data() + at_, std::size_t(n));
    at_ += std::size_t(n);
    // What was heard is dropped now and then, not at every call.
    if (at_ > (1u << 20)) {
        // Reached after about 5.5 seconds of sound; at_ has to be reset together with the erase,
        // since Queued() is their difference.
        pcm_.erase(0, at_);
        at_ = 0;
    }
    std::memset(out + n, 0, std::size_t(bytes - n));
    return bytes;
}

}  // namespace vexlo::media

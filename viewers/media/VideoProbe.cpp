/*
 * Opens a media file through FFmpeg, measures its length and proves it playable by decoding one
 * frame, then packs the verdict into a fixed block of bytes or unpacks it. The probe calls the
 * opener, the length rule and the decoder opener in that order, and on success passes the still
 * open file on inside its result. Encoding and decoding must agree byte for byte, and neither
 * carries the open file, so a decoded answer holds only flags and length.
 */
#include "viewers/media/VideoFormat.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>

namespace vexlo::media {

namespace {

const AVRational kMsUnit{1, 1000};
constexpr unsigned char kAnswerMark[4] = {'V', 'X', 'P', '1'};

void PutLe(unsigned char* to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened before the shift, since shifting an int by 32 or more is undefined; `bytes`
// must not exceed 8.
std::uint64_t GetLe(const unsigned char* from, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(from[i]) << (8 * i);
    return value;
}

}  // namespace

bool TVideoFormat::Open(const std::string& name, const std::atomic<bool>* cancel) {
    av_log_set_level(AV_LOG_QUIET);  // a damaged file is said in the view, not on the terminal
    guard.SetCancel(cancel);
    fmt = guard.NewContext();
    if (!fmt || avformat_open_input(&fmt, name.c_str(), nullptr, nullptr) < 0) {
        // On failure avformat_open_input has already freed the context, so the destructor must
        // find null here. When only the stream analysis below fails, `fmt` stays set and the
        // destructor closes it.
        fmt = nullptr;
        guard.Forget();
        return false;
    }
    return avformat_find_stream_info(fmt, nullptr) >= 0;
}

// Null for a negative stream, which is how av_find_best_stream reports that it found none;
// otherwise the caller frees the context.
AVCodecContext* OpenVideoDecoder(AVFormatContext* fmt, int stream) {
    if (stream < 0) return nullptr;
    const AVStream* st = fmt->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->thread_count = 0;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

// Takes the longest stream: 180000 ticks of 1/90000 s give 2000 ms. `streamLengths` is only ever
// set to true, so the caller must initialise it.
std::int64_t VideoLength(const AVFormatContext* fmt, bool* streamLengths) {
    std::int64_t longest = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
        *streamLengths = true;
        longest = std::max(longest, av_rescale_q(st->duration, st->time_base, kMsUnit));
    }
    // The container's duration is in microseconds, and counts only when no stream gave a length.
    if (longest == 0 && fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) longest = fmt->duration / 1000;
    return longest;
}

TVideoProbe ProbeVideoName(const std::string& name, const std::atomic<bool>* cancel) {
    TVideoProbe probe;
    auto opened = std::make_shared<TOpenedVideo>();
    TVideoFormat& f = opened->f;
    if (!f.Open(name, cancel)) return probe;
    probe.lengthMs = VideoLength(f.fmt, &probe.streamLengths);
    const int video = av_find_best_stream(f.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(f.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The first frame of the picture (else of the sound) must decode: a file the libraries merely
    // recognise (random bytes that look like a container, a file cut short) plays nothing.
    const int stream = video >= 0 ? video : audio;
    probe.picture = video >= 0;
    if (video >= 0) {
        const AVRational rate = f.fmt->streams[video]->avg_frame_rate;
        probe.frameRate = rate.num > 0 && rate.den > 0;
    }
    AVCodecContext* ctx = OpenVideoDecoder(f.fmt, stream);
    if (!ctx) return probe;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    // Packets of other streams count towards the 2000 too, and one the decoder refuses doesn't end
    // the search.
    for (int packets = 0; !got && packets < 2000 && av_read_frame(f.fmt, packet) >= 0; ++packets) {
        f.guard.Restart();
        if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) >= 0)
            got = avcodec_receive_frame(ctx, frame) == 0;
        av_packet_unref(packet);
    }
    // A null packet drains the decoder, which may hold its first frame back until later packets or
    // the end.
    if (!got && avcodec_send_packet(ctx, nullptr) >= 0) got = avcodec_receive_frame(ctx, frame) == 0;
    got = got && (stream != video || (frame->width > 0 && frame->height > 0));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    probe.playable = got;
    probe.cut = f.guard.Cut();
    if (got) {
        // The opened file outlives this call, but the caller's flag may not.
        f.guard.SetCancel(nullptr);
        probe.opened = std::move(opened);
    }
    return probe;
}

// Size in bytes 0 to 3, mark in 4 to 7, flags in 8, zeros in 9 to 11, length in 12 to 19. A
// playable picture with a frame rate has flags 1 + 4 + 8 = 13.
std::array<unsigned char, kProbeWireSize> EncodeProbe(const TVideoProbe& probe) {
    std::array<unsigned char, kProbeWireSize> wire{};
    PutLe(wire.data(), kProbeAnswerSize, 4);
    unsigned char* answer = wire.data() + 4;
    std::memcpy(answer, kAnswerMark, 4);
    answer[4] = static_cast<unsigned char>((probe.playable ? 1 : 0) | (probe.streamLengths ? 2 : 0) | (probe.picture ? 4 : 0) |
                                           (probe.frameRate ? 8 : 0) | (probe.cut ? 16 : 0));
    PutLe(answer + 8, std::uint64_t(probe.lengthMs), 8);
    return wire;
}

bool DecodeProbe(const unsigned char* bytes, std::size_t size, TVideoProbe* probe) {
    // The size is checked before any byte is read, and `probe` stays untouched on every refusal.
    if (size != kProbeWireSize || GetLe(bytes, 4) != kProbeAnswerSize) return false;
    const unsigned char* answer = bytes + 4;
    if (std::memcmp(answer, kAnswerMark, 4) != 0 || (answer[4] & ~31u) != 0) return false;
    const auto length = std::int64_t(GetLe(answer + 8, 8));
    if (length < 0) return false;
    *probe = TVideoProbe{};
    probe->playable = (answer[4] & 1) != 0;
    probe->streamLengths = (answer[4] & 2) != 0;
    probe->picture = (answer[4] & 4) != 0;
    probe->frameRate = (answer[4] & 8) != 0;
    probe->cut = (answer[4] & 16) != 0;
    probe->lengthMs = length;
    return true;
}

}  // namespace vexlo::media

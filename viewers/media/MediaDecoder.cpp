/*
 * Decodes sound to interleaved PCM from two sources, FFmpeg streams and libopenmpt modules, behind
 * one Read and Seek. An open call fills the format fields and either ff_ or mod_, and kind_ tells
 * which of them is in use. Read copies from pending_ and calls Refill for the next decoded block
 * whenever that runs dry. Byte counts and positions are in output PCM, not in file bytes, and stay
 * on whole frames. Seek throws away what was decoded ahead and clears the end and error flags,
 * which otherwise stay set until Close.
 */
#include "viewers/media/MediaDecoder.h"
#include "viewers/media/ScanGuard.h"

#include "platform/ListedFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vexlo::media {

namespace {

// Gives the extension with its dot, lowering ASCII letters only: "a/Song.MOD" gives ".mod". A dot
// that belongs to a directory does not count, so "a.mod/song" gives an empty string.
std::string LowerExt(const std::string& name) {
    const auto dot = name.rfind('.');
    const auto slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

}  // namespace

bool IsModuleName(const std::string& name) {
    static const char* const kinds[] = {".mod", ".s3m", ".it", ".xm", ".mtm", ".umx", ".mo3", ".669", ".med", ".okt"};
    const std::string ext = LowerExt(name);
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; });
}

struct TMediaDecoder::Ffmpeg {
    AVFormatContext* fmt = nullptr;
    TScanGuard guard;  // no read goes on for ever through a stretch without packets
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    bool draining = false;
    // The body runs before the members are destroyed, so guard still exists while
    // avformat_close_input takes down the context that came from it.
    ~Ffmpeg() {
        if (frame) av_frame_free(&frame);
        if (packet) av_packet_free(&packet);
        if (swr) swr_free(&swr);
        if (codec) avcodec_free_context(&codec);
        if (fmt) avformat_close_input(&fmt);
    }
};

struct TMediaDecoder::Module {
    std::unique_ptr<openmpt::module> mod;
};

TMediaDecoder::TMediaDecoder() = default;
// Defined here because unique_ptr can only delete Ffmpeg and Module where their types are
// complete; the header merely declares them.
TMediaDecoder::~TMediaDecoder() = default;

void TMediaDecoder::Close() {
    ff_.reset();
    mod_.reset();
    kind_ = Kind::None;
    rate_ = channels_ = 0;
    bits_ = 16;
    lengthBytes_ = position_ = 0;
    pending_.clear();
    pendingAt_ = 0;
    ended_ = failed_ = false;
}

// An empty result means failure, so callers test it before use. For a local file the returned name
// depends on the descriptor in `file`, which therefore has to outlive the library's own open.
std::string OpenedMediaName(const std::string& name, platform::ListedFile& file) {
    if (name.find("://") != std::string::npos) return name;
    if (!file.Open(AT_FDCWD, name.c_str())) return {};
    return file.ProcPath();
}

// The flag goes to the open stream's guard and is not kept in the decoder. With no stream open the
// call does nothing, and since OpenStream makes a new guard and clears its flag, it has to be
// called again after each open.
void TMediaDecoder::SetCancel(const std::atomic<bool>* cancel) {
    if (ff_) ff_->guard.SetCancel(cancel);
}

// The pointers change owners while the Ffmpeg and Module objects stay where they are, so a cancel
// flag set on a guard moves along with its stream. No lock is taken: neither decoder may be in use
// on another thread meanwhile. A new field has to be added here and in Close.
void TMediaDecoder::Swap(TMediaDecoder& other) {
    std::swap(kind_, other.kind_);
    std::swap(rate_, other.rate_);
    std::swap(channels_, other.channels_);
    std::swap(bits_, other.bits_);
    std::swap(lengthBytes_, other.lengthBytes_);
    std::swap(position_, other.position_);
    std::swap(ff_, other.ff_);
    std::swap(mod_, other.mod_);
    std::swap(pending_, other.pending_);
    std::swap(pendingAt_, other.pendingAt_);
    std::swap(ended_, other.ended_);
    std::swap(failed_, other.failed_);
}

// Everything is built in a local Ffmpeg object, which moves into ff_ only once every step has
// worked. An early return thus frees what was made so far and leaves the decoder closed, as the
// first call put it.
bool TMediaDecoder::OpenStream(const std::string& name, const std::atomic<bool>* cancel) {
    Close();
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    auto ff = std::make_unique<Ffmpeg>();
    // FFmpeg opens a descriptor of its own of the file looked at; ours closes after.
    platform::ListedFile file;
    const std::string opened = OpenedMediaName(name, file);
    if (opened.empty()) return false;
    ff->fmt = ff->guard.NewContext();
    // The flag is the opener's: the guard forgets it once the open is over.
    struct TForget {
        TScanGuard& guard;
        ~TForget() { guard.SetCancel(nullptr); }
    } forget{ff->guard};
    ff->guard.SetCancel(cancel);
    if (!ff->fmt || avformat_open_input(&ff->fmt, opened.c_str(), nullptr, nullptr) < 0) {
        // A failed avformat_open_input has already freed the context, so the pointer is cleared to
        // keep the destructor from closing it again.
        ff->fmt = nullptr;
        ff->guard.Forget();
        return false;
    }
    if (avformat_find_stream_info(ff->fmt, nullptr) < 0) return false;
    const AVCodec* dec = nullptr;
    ff->stream = av_find_best_stream(ff->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
    if (ff->stream < 0 || !dec) return false;
    AVStream* st = ff->fmt->streams[ff->stream];
    ff->codec = avcodec_alloc_context3(dec);
    if (!ff->codec || avcodec_parameters_to_context(ff->codec, st->codecpar) < 0) return false;
    ff->codec->pkt_timebase = st->time_base;
    if (avcodec_open2(ff->codec, dec, nullptr) < 0) return false;
    // A rate no sound has (a header may claim 2,147,483,647 Hz) is refused: every byte count the
    // player works out from it would overflow.
    if (ff->codec->sample_rate <= 0 || ff->codec->sample_rate > kMaxSampleRate || ff->codec->ch_layout.nb_channels <= 0) return false;

    const bool mono = ff->codec->ch_layout.nb_channels == 1;
    const bool eightBit = ff->codec->sample_fmt == AV_SAMPLE_FMT_U8 || ff->codec->sample_fmt == AV_SAMPLE_FMT_U8P;
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, mono ? 1 : 2);
    ff->outFormat = eightBit ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    AVChannelLayout inLayout{};
    // Some sources give a channel count without positions. The default layout for that count
    // stands in, so that the converter knows how to mix: six channels are taken as 5.1.
    if (ff->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, ff->codec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &ff->codec->ch_layout);
    // The rate is the same on both sides, so only the sample format and the channel mix change.
    const int rc = swr_alloc_set_opts2(&ff->swr, &outLayout, ff->outFormat, ff->codec->sample_rate, &inLayout,
                                       ff->codec->sample_fmt, ff->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(ff->swr) < 0) return false;
    ff->packet = av_packet_alloc();
    ff->frame = av_frame_alloc();
    if (!ff->packet || !ff->frame) return false;

    rate_ = ff->codec->sample_rate;
    channels_ = mono ? 1 : 2;
    bits_ = eightBit ? 8 : 16;
    double seconds = 0;
    // The stream's own duration comes first, counted in its time base: 441000 units of 1/44100 are
    // 10 seconds. The container's is in microseconds. With neither, seconds stays 0 and so does
    // the length.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        seconds = st->duration * av_q2d(st->time_base);
    else if (ff->fmt->duration != AV_NOPTS_VALUE && ff->fmt->duration > 0)
        seconds = ff->fmt->duration / double(AV_TIME_BASE);
    ff_ = std::move(ff);
    kind_ = Kind::Stream;
    // Has to follow the rate, channel and bit fields, which SecondsToBytes reads; 10 seconds of
    // 44100 Hz 16-bit stereo give 1,764,000 bytes.
    lengthBytes_ = SecondsToBytes(seconds);
    return true;
}

bool TMediaDecoder::OpenModule(const std::string& name) {
    Close();
    platform::ListedFile file;
    const std::string opened = OpenedMediaName(name, file);
    if (opened.empty()) return false;
    std::ifstream in(opened, std::ios::binary);
    if (!in) return false;
    try {
        auto m = std::make_unique<Module>();
        // The constructor throws on data it does not recognise as a module; mod_ is set only
        // afterwards, so the decoder stays closed then.
        m->mod = std::make_unique<openmpt::module>(in);
        mod_ = std::move(m);
    } catch (...) {
        return false;
    }
    kind_ = Kind::Module;
    rate_ = 44100;
    channels_ = 2;
    bits_ = 16;
    lengthBytes_ = SecondsToBytes(mod_->mod->get_duration_seconds());
    return true;
}

double TMediaDecoder::BytesToSeconds(std::int64_t bytes) const {
    if (rate_ <= 0 || BlockAlign() <= 0) return 0;
    return double(bytes / BlockAlign()) / rate_;
}

// Cuts to whole frames before multiplying, so the result never splits a frame: 1.00001 seconds at
// 44100 Hz is 44100 frames, or 176400 bytes in 16-bit stereo.
std::int64_t TMediaDecoder::SecondsToBytes(double seconds) const {
    if (rate_ <= 0 || seconds <= 0) return 0;
    return static_cast<std::int64_t>(seconds * rate_) * BlockAlign();
}

// Replaces pending_ with the next decoded block. False means there is no more, and failed_ tells
// an error from the plain end. For a stream it asks the decoder for a frame first and feeds it
// packets only when it wants input, since one packet may yield several frames.
bool TMediaDecoder::Refill() {
    pending_.clear();
    pendingAt_ = 0;
    if (kind_ == Kind::Module) {
        // Rendered as floats and rounded to 16 bits the way the stream path's converter does.
        std::vector<float> buf(2 * 1024);
        const std::size_t frames = mod_->mod->read_interleaved_stereo(rate_, 1024, buf.data());
        if (frames == 0) return false;
        // Four bytes a frame, which matches the two 16-bit channels OpenModule sets.
        pending_.resize(frames * 4);
        auto* out = reinterpret_cast<std::int16_t*>(pending_.data());
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(lrintf(buf[i] * 32768.0f), -32768L, 32767L));
        return true;
    }
    if (kind_ != Kind::Stream) return false;
    Ffmpeg& f = *ff_;
    for (;;) {
        const int got = avcodec_receive_frame(f.codec, f.frame);
        if (got == 0) {
            // An upper bound; the string is cut to the count swr_convert really gives.
            const int outMax = swr_get_out_samples(f.swr, f.frame->nb_samples);
            std::string out(std::size_t(std::max(outMax, 0)) * BlockAlign(), '\0');
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
            const int n = swr_convert(f.swr, &dst, outMax, const_cast<const uint8_t**>(f.frame->extended_data),
                                      f.frame->nb_samples);
            av_frame_unref(f.frame);
            if (n < 0) {
                failed_ = true;
                return false;
            }
            out.resize(std::size_t(n) * BlockAlign());
            if (out.empty()) continue;
            pending_ = std::move(out);
            return true;
        }
        // A block returned here is followed by another call, which meets the end again and returns
        // false once the converter is empty.
        if (got == AVERROR_EOF) {
            // Whatever the resampler still holds.
            const int outMax = swr_get_out_samples(f.swr, 0);
            if (outMax > 0) {
                std::string out(std::size_t(outMax) * BlockAlign(), '\0');
                uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
                const int n = swr_convert(f.swr, &dst, outMax, nullptr, 0);
                if (n > 0) {
                    out.resize(std::size_t(n) * BlockAlign());
                    pending_ = std::move(out);
                    return true;
                }
            }
            return false;
        }
        if (got != AVERROR(EAGAIN)) {
            failed_ = true;
            return false;
        }
        if (f.draining) return false;
        // The decoder wants input.
        for (;;) {
            const int r = av_read_frame(f.fmt, f.packet);
            f.guard.Restart();
            // Any read failure, a cancelled one included, counts as the end of input and leaves
            // failed_ unset. The null packet makes the decoder give out the frames it still holds.
            if (r < 0) {
                f.draining = true;
                avcodec_send_packet(f.codec, nullptr);
                break;
            }
            // Packets of other streams, such as video or cover pictures, are dropped.
            if (f.packet->stream_index != f.stream) {
                av_packet_unref(f.packet);
                continue;
            }
            const int s = avcodec_send_packet(f.codec, f.packet);
            av_packet_unref(f.packet);
            // A damaged packet is skipped, as the command-line tools do.
            if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
                failed_ = true;
                return false;
            }
            break;
        }
    }
}

// Fills `out` from as many blocks as it takes. A size of 10 with 4-byte frames is cut to 8, and a
// size below one frame gives 0, just as the end does.
std::int64_t TMediaDecoder::Read(std::uint8_t* out, std::int64_t size) {
    // Comes before the modulo below, as BlockAlign is 0 with nothing open.
    if (kind_ == Kind::None) return -1;
    size -= size % BlockAlign();
    std::int64_t done = 0;
    while (done < size) {
        if (pendingAt_ >= pending_.size()) {
            // ended_ keeps later calls from asking the decoder again until a Seek or Close.
            if (ended_ || !Refill()) {
                ended_ = true;
                break;
            }
        }
        const std::int64_t take = std::min<std::int64_t>(size - done, std::int64_t(pending_.size() - pendingAt_));
        std::memcpy(out + done, pending_.data() + pendingAt_, std::size_t(take));
        pendingAt_ += std::size_t(take);
        done += take;
    }
    position_ += done;
    // Bytes decoded before an error are handed out first; the next call, with nothing left,
    // reports it.
    if (done == 0 && failed_) return -1;
    return done;
}

bool TMediaDecoder::Seek(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    bytes -= bytes % std::max(1, BlockAlign());
    const double seconds = BytesToSeconds(bytes);
    if (kind_ == Kind::Module) {
        mod_->mod->set_position_seconds(seconds);
    } else if (kind_ == Kind::Stream) {
        Ffmpeg& f = *ff_;
        const int64_t ts = static_cast<int64_t>(seconds * AV_TIME_BASE);
        // With the target as both the wanted and the highest time, the demuxer may land before it
        // but not after. A failure returns here, leaving the pending bytes and the position alone.
        if (avformat_seek_file(f.fmt, -1, INT64_MIN, ts, ts, 0) < 0) return false;
        // Old frames are dropped and a decoder that had reached its end takes packets again;
        // swr_init likewise empties the converter. With draining still set, Refill would stop at
        // the decoder's first request for input.
        avcodec_flush_buffers(f.codec);
        swr_init(f.swr);
        f.draining = false;
    } else {
        return false;
    }
    pending_.clear();
    pendingAt_ = 0;
    ended_ = failed_ = false;
    position_ = bytes;
    return true;
}

}  // namespace vexlo::media

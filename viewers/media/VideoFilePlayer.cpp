/*
 * Plays a media file against a clock of its own. A timer calls Step, which reads packets until
 * enough pictures and sound are decoded ahead, shows the newest picture that is due, and notices
 * the end. Sound goes into a queue that the audio output empties through Render. Play, Pause and
 * Seek keep the time as a base plus the running clock, and Seek is also how a newly opened file
 * gets its first picture.
 */
#include "viewers/media/VideoFilePlayer.h"

#include "viewers/media/AudioOutput.h"
#include "viewers/media/MediaDecoder.h"
#include "viewers/media/ScanGuard.h"
#include "viewers/media/VideoFormat.h"
#include "platform/ListedFile.h"
#include "viewers/media/StereoPcm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace vexlo::media {

namespace {

const AVRational kMs{1, 1000};
constexpr int kAheadMs = 500;       // sound decoded ahead of the clock
constexpr std::size_t kPictures = 6;  // pictures decoded ahead
// The cap on pictures while reading on for sound, as in a file whose sound lies far behind its
// pictures.
constexpr std::size_t kMostPictures = 30;

// Opens the file named so by the program (its descriptor's /proc name for FFmpeg), or a stream.
bool OpenVideoFile(TVideoFormat& f, const QString& path) {
    // Has to live until Open returns, as the name handed over may refer to its descriptor.
    platform::ListedFile file;
    const std::string opened = OpenedMediaName(QFile::encodeName(path).toStdString(), file);
    return !opened.empty() && f.Open(opened);
}

}  // namespace

TVideoProbe ProbeVideo(const QString& path, const std::atomic<bool>* cancel) {
    // FFmpeg opens a descriptor of its own of the file looked at; ours closes after.
    platform::ListedFile file;
    const std::string opened = OpenedMediaName(QFile::encodeName(path).toStdString(), file);
    if (opened.empty()) return {};
    return ProbeVideoName(opened, cancel);
}

// ---------------------------------------------------------------------------------------------

struct TVideoFilePlayer::Impl : IAudioSource {
    std::shared_ptr<TOpenedVideo> opened = std::make_shared<TOpenedVideo>();
    TVideoFormat& File() { return opened->f; }
    int video = -1, audio = -1;
    AVCodecContext* vctx = nullptr;
    AVCodecContext* actx = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t start = 0;   // the file's first time stamp (AV_TIME_BASE)
    bool eof = false;
    struct Picture {
        std::int64_t ms;
        QVideoFrame frame;
    };
    std::deque<Picture> pictures;
    // Time given to a picture without a time stamp; also the end of the video for Step.
    std::int64_t lastPictureMs = 0;
    // The sound: 48 kHz stereo 16-bit, pulled by the output.
    std::unique_ptr<IAudioOutput> out;
    TStereoPcm pcm;
    std::int64_t soundEndMs = 0;   // where the decoded sound ends
    // Bytes of sound queued since the file was opened; a seek does not reset it.
    std::int64_t decoded = 0;

    // The output goes first, because it pulls sound from this object. The decoders are freed
    // before the member that holds the file is destroyed.
    ~Impl() override {
        if (out) out->Stop();
        if (sws) sws_freeContext(sws);
        if (vctx) avcodec_free_context(&vctx);
        if (actx) avcodec_free_context(&actx);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    std::int64_t Render(std::uint8_t* o, std::int64_t bytes) override { return pcm.Render(o, bytes); }
    // Stream units to milliseconds from the file's start: 180000 at 1/90000 is 2000, less a start
    // of 500000 microseconds gives 1500. A missing stamp gives -1, and the callers take any
    // negative time as none.
    std::int64_t Ms(std::int64_t ts, int stream) const {
        if (ts == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(ts, opened->f.fmt->streams[stream]->time_base, kMs) - start / 1000;
    }
    void ClearQueues() {
        pictures.clear();
        pcm.Clear();
        soundEndMs = 0;
    }
};

TVideoFilePlayer::TVideoFilePlayer(QVideoSink* sink, QObject* parent) : QObject(parent), sink_(sink) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &TVideoFilePlayer::Step);
}

// Defined here, where Impl is a complete type that can be deleted.
TVideoFilePlayer::~TVideoFilePlayer() = default;

bool TVideoFilePlayer::Open(const QString& path, std::shared_ptr<TOpenedVideo> probed) {
    d_ = std::make_unique<Impl>();
    Impl& d = *d_;
    // The file as its probe left it open (its streams are not analysed a second time), or
    // opened here.
    if (probed && probed->f.fmt) d.opened = std::move(probed);
    else if (!OpenVideoFile(d.File(), path)) return false;
    AVFormatContext* fmt = d.File().fmt;
    bool streamLengths = false;
    length_ = VideoLength(fmt, &streamLengths);
    d.start = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    d.video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    d.audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    d.vctx = OpenVideoDecoder(fmt, d.video);
    d.actx = OpenVideoDecoder(fmt, d.audio);
    // A stream without a decoder is treated as absent, so a file can still play with sound or
    // picture alone.
    if (!d.vctx) d.video = -1;
    if (!d.actx) d.audio = -1;
    if (d.video < 0 && d.audio < 0) return false;
    if (d.audio >= 0) {
        d.out = MakeAudioOutput();
        // Without an output the file plays on silently, since the clock and not the sound sets the
        // pace. A started one is held until Play.
        if (!d.out || !d.out->Start(48000, 2, 16, &d)) d.out.reset();
        if (d.out) d.out->Pause();
    }
    // The first picture shows at once.
    Seek(0);
    // Seek has set videoSize_ if it decoded a picture; a video stream that gave none counts as a
    // failure to open.
    return d.video < 0 || !videoSize_.isEmpty();
}

std::int64_t TVideoFilePlayer::Position() const {
    const std::int64_t at = clockBase_ + (playing_ ? clock_.elapsed() : 0);
    return length_ > 0 ? std::min(at, length_) : at;
}

std::int64_t TVideoFilePlayer::SoundBytes() const { return d_ ? d_->decoded : 0; }

void TVideoFilePlayer::Play() {
    if (!d_) return;
    if (ended_) Seek(0);
    playing_ = true;
    clock_.start();
    if (d_->out) d_->out->Resume();
    timer_.start();
}

void TVideoFilePlayer::Pause() {
    if (!d_) return;
    // Read before playing_ is cleared, because Position() adds the running clock only while
    // playing.
    clockBase_ = Position();
    playing_ = false;
    timer_.stop();
    if (d_->out) d_->out->Pause();
}

void TVideoFilePlayer::Stop() {
    Pause();
    Seek(0);
}

void TVideoFilePlayer::SetPosition(std::int64_t ms) {
    if (!d_) return;
    Seek(std::clamp<std::int64_t>(ms, 0, length_ > 0 ? length_ : ms));
    // Seek has moved the base, so the time already run must not be added again: after 5 seconds of
    // play, a jump to 60000 would read 65000.
    if (playing_) clock_.start();
}

void TVideoFilePlayer::Seek(std::int64_t ms) {
    Impl& d = *d_;
    // The target is also the upper limit, so reading resumes at or before it, usually at a key
    // frame; what is decoded before skipBefore_ is then dropped.
    avformat_seek_file(d.File().fmt, -1, INT64_MIN, d.start + ms * 1000, d.start + ms * 1000, 0);
    // Drops frames of the old place, and lets a decoder that was drained at the end take packets
    // again.
    if (d.vctx) avcodec_flush_buffers(d.vctx);
    if (d.actx) avcodec_flush_buffers(d.actx);
    d.ClearQueues();
    d.eof = false;
    ended_ = false;
    clockBase_ = ms;
    skipBefore_ = ms;
    d.lastPictureMs = ms;
    // Set after ClearQueues, which puts it to 0; sound without time stamps is counted on from
    // here.
    d.soundEndMs = ms;
    // The picture at the new place shows at once, also while paused.
    showNext_ = d.video >= 0;
    // The budget of packets keeps a file that yields no picture from holding the caller through
    // its whole length.
    for (int budget = 5000; showNext_ && budget > 0 && !d.eof; --budget) {
        ReadPacket();
        if (!d.pictures.empty()) {
            sink_->setVideoFrame(d.pictures.front().frame);
            d.pictures.pop_front();
            showNext_ = false;
        }
    }
    showNext_ = false;
}

bool TVideoFilePlayer::ReadPacket() {
    Impl& d = *d_;
    if (d.eof) return false;
    // Any failure to read counts as the end, not just the end of the file.
    const int rc = av_read_frame(d.File().fmt, d.packet);
    d.File().guard.Restart();
    if (rc < 0) {
        // The end: what the decoders still hold.
        d.eof = true;
        if (d.vctx && avcodec_send_packet(d.vctx, nullptr) >= 0) DecodeVideo();
        if (d.actx && avcodec_send_packet(d.actx, nullptr) >= 0) DecodeAudio();
        return false;
    }
    if (d.packet->stream_index == d.video && avcodec_send_packet(d.vctx, d.packet) >= 0) DecodeVideo();
    else if (d.packet->stream_index == d.audio && avcodec_send_packet(d.actx, d.packet) >= 0) DecodeAudio();
    av_packet_unref(d.packet);
    return true;
}

void TVideoFilePlayer::DecodeVideo() {
    Impl& d = *d_;
    AVFrame* f = d.frame;
    while (avcodec_receive_frame(d.vctx, f) == 0) {
        const std::int64_t ms = d.Ms(f->best_effort_timestamp, d.video);
        const int w = f->width, h = f->height;
        // Drops pictures before the place sought, but the one to be shown at once may be up to 40
        // ms early: for 10000, 9970 is kept during the seek and 9950 is not. Pictures without a
        // time stamp are kept.
        if (w <= 0 || h <= 0 || (ms >= 0 && ms < skipBefore_ && !(showNext_ && ms + 40 >= skipBefore_))) {
            av_frame_unref(f);
            continue;
        }
        // Square pixels on screen: the picture's width corrected by its sample aspect ratio.
        int shownW = w;
        // A 720-pixel line with a ratio of 64:45 is shown 1024 wide; the result is made even and
        // at least 2.
        if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
            shownW = std::max(2, int(std::int64_t(w) * f->sample_aspect_ratio.num / f->sample_aspect_ratio.den)) & ~1;
        // Returns the same scaler while sizes and format stay the same, and replaces it when they
        // change.
        d.sws = sws_getCachedContext(d.sws, w, h, AVPixelFormat(f->format), shownW, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
        if (!d.sws) {
            av_frame_unref(f);
            continue;
        }
        QVideoFrame picture(QVideoFrameFormat(QSize(shownW, h), QVideoFrameFormat::Format_BGRA8888));
        if (picture.map(QVideoFrame::WriteOnly)) {
            std::uint8_t* dst[4] = {picture.bits(0), nullptr, nullptr, nullptr};
            int dstStride[4] = {picture.bytesPerLine(0), 0, 0, 0};
            sws_scale(d.sws, f->data, f->linesize, 0, h, dst, dstStride);
            picture.unmap();
            videoSize_ = QSize(shownW, h);
            const std::int64_t at = ms >= 0 ? ms : d.lastPictureMs;
            d.lastPictureMs = at;
            d.pictures.push_back({at, picture});
        }
        av_frame_unref(f);
    }
}

void TVideoFilePlayer::DecodeAudio() {
    Impl& d = *d_;
    AVFrame* f = d.frame;
    while (avcodec_receive_frame(d.actx, f) == 0) {
        if (f->sample_rate <= 0 || f->nb_samples <= 0) {
            av_frame_unref(f);
            continue;
        }
        const std::int64_t from = d.Ms(f->best_effort_timestamp, d.audio);
        // 1024 samples at 48 kHz last 21 ms, so a frame from 1000 ends at 1021. One without a
        // stamp follows the sound before it.
        const std::int64_t until = (from >= 0 ? from : d.soundEndMs) + std::int64_t(f->nb_samples) * 1000 / f->sample_rate;
        // Sound before the place sought, or that comes too late to be heard with its picture.
        if (until <= skipBefore_ || (playing_ && until < Position())) {
            // Dropped sound still moves the end on, or NeedMore would go on asking for sound
            // already passed.
            d.soundEndMs = std::max(d.soundEndMs, until);
            av_frame_unref(f);
            continue;
        }
        d.decoded += d.pcm.Append(f);
        d.soundEndMs = std::max(d.soundEndMs, until);
        av_frame_unref(f);
    }
}

// Wants more while fewer than 6 pictures wait, or while the sound ends less than 500 ms ahead: at
// 2000, sound up to 2400 asks for another packet, unless 30 pictures are waiting.
bool TVideoFilePlayer::NeedMore(std::int64_t now) const {
    const Impl& d = *d_;
    if (d.video >= 0 && d.pictures.size() < kPictures) return true;
    return d.audio >= 0 && d.soundEndMs < now + kAheadMs && d.pictures.size() < kMostPictures;
}

void TVideoFilePlayer::Step() {
    if (!d_ || !playing_) return;
    Impl& d = *d_;
    const std::int64_t now = Position();
    // Limits the work of one timer tick; what is still lacking is read at the next.
    for (int budget = 200; budget > 0 && !d.eof && NeedMore(now); --budget) ReadPacket();
    // The newest picture that is due; late ones are passed over.
    QVideoFrame due;
    while (!d.pictures.empty() && d.pictures.front().ms <= now) {
        due = d.pictures.front().frame;
        d.pictures.pop_front();
    }
    if (due.isValid()) sink_->setVideoFrame(due);
    // The end: every picture shown and the sound's time run out.
    const std::int64_t end = std::max(d.lastPictureMs, d.soundEndMs);
    // The clock is taken without Position()'s cap: with a length of 10000 and a last picture at
    // 10040, the capped time would not reach the end.
    if (d.eof && d.pictures.empty() && clockBase_ + clock_.elapsed() >= end) {
        clockBase_ = length_ > 0 ? length_ : end;
        playing_ = false;
        ended_ = true;
        timer_.stop();
        if (d.out) d.out->Pause();
        // Sent once the state is settled, so a receiver may call Play at once, which starts again
        // from 0 because ended_ is set.
        emit EndReached();
    }
}

}  // namespace vexlo::media

/*
 * Plays a DVD from the blocks and events the navigation child hands over: each block is split into
 * video, sound and subpicture payloads, decoded with FFmpeg and composed into one picture that the
 * widget at the end paints. A 10 ms timer drives Step, which reads until enough pictures are
 * queued and shows the front one when it is due, while HandleBlock turns the navigation's events
 * into changes of the player's state. Requests go the other way through Ask, and a block still on
 * its way is handled before the request is sent. Whatever jumps to another place must drop the
 * queued pictures and sound and reset the decoders, since they belong to the place left.
 */
#include "viewers/media/DvdPlayer.h"

#include "viewers/media/AudioOutput.h"
#include "viewers/media/DvdCheck.h"
#include "viewers/media/MediaKinds.h"
#include "viewers/media/StereoPcm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vexlo::media {

namespace {

std::int64_t Now() { return TDvdNavLink::Now(); }

std::uint8_t Clip(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range to RGB.
QRgb YuvToRgb(int y, int u, int v) {
    // Fixed point with 8 fraction bits; the 128 rounds. Luma 16 with neutral chroma gives 128 >> 8
    // = 0, and luma 235 gives (298 * 219 + 128) >> 8 = 255. Values outside the studio range land
    // outside 0 to 255, so each sum goes through Clip.
    const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
    return qRgb(Clip((c + 409 * e) >> 8), Clip((c - 100 * d - 208 * e) >> 8), Clip((c + 516 * d) >> 8));
}

// The most bytes HandleBlock copies from an answer and Demux accepts as a pack.
const int kBlock = 2048;
// A threshold for reading on, not a hard limit: one block or a drain may add several pictures
// after Step has checked it.
const int kMaxFrames = 4;
const int kMaxPictureWidth = 720, kMaxPictureHeight = 576;
// What a step of 10 ms may spend reading and decoding on the interface thread.
const int kStepMs = 8;

// FFmpeg's parsers and decoders read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data they
// are given, and copy them along: a payload of the disc's block goes to them from a copy followed
// by that many zeros, never from inside the block, where the next packet's bytes (or the block's
// end) would follow it.
class TPaddedPayload {
public:
    // The size is not checked here: it must be 0 to kBlock. Demux keeps to that, as its payloads
    // lie inside a pack of at most kBlock bytes. The pointer is good only as long as this object
    // lives.
    const std::uint8_t* Hold(const std::uint8_t* data, int size) {
        std::memcpy(bytes_, data, std::size_t(size));
        std::memset(bytes_ + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        return bytes_;
    }

private:
    std::uint8_t bytes_[kBlock + AV_INPUT_BUFFER_PADDING_SIZE];
};

// The decoder's picture buffers, for pictures a DVD can hold only.
int DvdPictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    // Refused before any memory is taken for the picture; the error makes its decoding fail.
    if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxPictureWidth || frame->height > kMaxPictureHeight)
        return AVERROR_INVALIDDATA;
    return avcodec_default_get_buffer2(ctx, frame, flags);
}

}  // namespace

// The pointers stay null until TDvdPlayer::Open fills them, and Open can give up halfway, so the
// destructor tests each one.
struct TDvdPlayer::Video {
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Video() {
        if (parser) av_parser_close(parser);
        if (ctx) avcodec_free_context(&ctx);
        if (packet) av_packet_free(&packet);
        if (frame) av_frame_free(&frame);
    }
};

// What SpuPayload keeps of the last decoded subpicture, so that Compose can draw it again over
// every new picture or highlight without decoding.
struct TDvdPlayer::Spu {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    // The last subpicture: its place, its pixels (colour numbers 0 … 3) and their own colours.
    QRect rect;
    // One byte for each pixel, in rows of exactly rect.width() bytes; Compose computes its offsets
    // from that.
    QByteArray pixels;
    QRgb colours[4] = {};
    bool forced = false;
    // Clearing this hides the subpicture; the pixels may stay behind unused.
    bool present = false;
    ~Spu() {
        if (ctx) avcodec_free_context(&ctx);
        if (packet) av_packet_free(&packet);
    }
};

// The disc's sound: one stream (AC-3, DTS, LPCM or MPEG audio) decoded and resampled to 48 kHz
// stereo 16-bit, queued for the audio output, which pulls it (silence while nothing is queued).
struct TDvdPlayer::Audio : IAudioSource {
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Tells AudioPayload whether the open decoder fits the next payload, and Jumped which parser
    // to make anew.
    int codec = AV_CODEC_ID_NONE;
    std::unique_ptr<IAudioOutput> out;
    TStereoPcm pcm;  // a disc's sound changes its channels, rate or codec between program chains
    // Counts what TStereoPcm::Append reports over the player's life; neither Clear nor Close sets
    // it back.
    std::int64_t decoded = 0;
    // Kept apart from the output because the output is made only with the first sound: a pause
    // that came earlier is applied to it in Open.
    bool paused = false;

    // The output goes first: it pulls from this object through Render, so it must have stopped
    // before the decoder and the queue are torn down.
    ~Audio() override {
        if (out) out->Stop();
        Close();
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    // Drops the decoder side only; the output stays, so a change of codec does not restart it.
    // With the codec back at none, the next payload opens a decoder again.
    void Close() {
        if (parser) av_parser_close(parser);
        parser = nullptr;
        if (ctx) avcodec_free_context(&ctx);
        pcm.Reset();
        codec = AV_CODEC_ID_NONE;
    }
    void Clear() { pcm.Clear(); }
    std::int64_t Render(std::uint8_t* o, std::int64_t bytes) override { return pcm.Render(o, bytes); }
    bool Open(int id) {
        Close();
        const AVCodec* c = avcodec_find_decoder(AVCodecID(id));
        if (!c) return false;
        ctx = avcodec_alloc_context3(c);
        if (!ctx || avcodec_open2(ctx, c, nullptr) < 0) {
            Close();
            return false;
        }
        // LPCM has no parser here: Feed then passes each payload to the decoder whole.
        if (id != AV_CODEC_ID_PCM_DVD) parser = av_parser_init(id);
        codec = id;
        // Made once and kept for later codecs. If it cannot start, `out` stays null, decoding goes
        // on without it and the next Open tries again.
        if (!out) {
            out = MakeAudioOutput();
            if (!out || !out->Start(48000, 2, 16, this)) out.reset();
            if (out && paused) out->Pause();
        }
        return true;
    }
    // Payloads do not end where sound frames do. The parser takes what it can, keeps an unfinished
    // frame for the next call and hands out a unit only when one is whole, so a round with
    // unitSize 0 has just stored data. The unit is copied into a packet of its own, which brings
    // the padding the decoder needs.
    void Feed(const std::uint8_t* data, int size) {
        while (size > 0) {
            std::uint8_t* unit = const_cast<std::uint8_t*>(data);
            int unitSize = size;
            if (parser) {
                const int used = av_parser_parse2(parser, ctx, &unit, &unitSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0) return;
                data += used;
                size -= used;
            } else {
                size = 0;
            }
            if (unitSize <= 0) continue;
            if (av_new_packet(packet, unitSize) < 0) return;
            std::memcpy(packet->data, unit, std::size_t(unitSize));
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                Convert();
                av_frame_unref(frame);
            }
        }
    }
    // A queue over the limit is emptied whole, not trimmed, before the new frame goes in.
    void Convert() {
        // Never more than two seconds ahead of what is heard.
        if (pcm.Queued() > std::size_t(TStereoPcm::kRate) * TStereoPcm::kFrameBytes * 2) Clear();
        decoded += pcm.Append(frame);
    }
};

TDvdPlayer::TDvdPlayer(QObject* parent)
    : QObject(parent), video_(std::make_unique<Video>()), spu_(std::make_unique<Spu>()), audio_(std::make_unique<Audio>()) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &TDvdPlayer::Step);
    // Separate from the playing timer because Pause stops that one: a child that ends while the
    // disc is paused must still be noticed. It runs from Open until Fail.
    health_.setInterval(250);
    connect(&health_, &QTimer::timeout, this, &TDvdPlayer::Check);
}

// Defined here, where Video, Spu and Audio are complete types, as their unique_ptr members need
// for deletion.
TDvdPlayer::~TDvdPlayer() = default;

QString TDvdPlayer::DiscFolder(const QString& path) { return IsDvdFile(path) ? QFileInfo(path).absolutePath() : QString(); }

bool TDvdPlayer::Open(const QString& folder) { return Open(folder, CheckDvdTables(folder)); }

// True means only that the child was started and the video decoder is ready: the child is still
// opening the disc. How that went comes later through Opened, and a failure through the Failed
// signal. Damaged tables are turned away before a child is started at all.
bool TDvdPlayer::Open(const QString& folder, const TDvdTables& tables) {
    damaged_ = false;
    damagedFile_.clear();
    if (!tables.damagedFile.isEmpty()) {
        damaged_ = true;
        damagedFile_ = tables.damagedFile;
        return false;
    }
    if (!tables.disc) return false;
    auto nav = std::make_unique<TDvdNavLink>();
    // Started through a local pointer, so that nav_ never takes on a link whose child did not
    // start.
    if (!nav->Start(folder)) return false;
    nav_ = std::move(nav);
    health_.start();
    const AVCodec* mpeg2 = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!mpeg2) return false;
    video_->ctx = avcodec_alloc_context3(mpeg2);
    video_->parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    video_->packet = av_packet_alloc();
    video_->frame = av_frame_alloc();
    // A DVD's picture is at most 720 x 576: a sequence header claiming more is damage, not decoded.
    // The cap is put on the picture's own size when the decoder asks for its buffer, never on the
    // buffer (its lines are padded past the picture, 720 to 768 with the widest vector units).
    if (video_->ctx) {
        video_->ctx->get_buffer2 = &DvdPictureBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
        // It keeps no state: frame threads may call it at once (older libraries ask to be told).
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
        video_->ctx->thread_safe_callbacks = 1;
        _Pragma("GCC diagnostic pop")
#endif
    }
    if (!video_->ctx || !video_->parser || avcodec_open2(video_->ctx, mpeg2, nullptr) < 0) return false;
    spu_->packet = av_packet_alloc();
    // Uses the colours in clut_ as they stand; the disc's own arrive with an event that opens the
    // decoder again. Its failure is not the player's: SpuPayload ignores the data when there is no
    // decoder.
    OpenSpuDecoder();
    return true;
}

// The decoder takes its palette as an option when it is opened, so every change of colours needs a
// new decoder, and a subpicture half collected in the old one is lost.
void TDvdPlayer::OpenSpuDecoder() {
    if (spu_->ctx) avcodec_free_context(&spu_->ctx);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec) return;
    spu_->ctx = avcodec_alloc_context3(codec);
    if (!spu_->ctx) return;
    QByteArray palette;
    for (int i = 0; i < 16; ++i) {
        if (i) palette += ',';
        // Six hex digits for each of the sixteen entries, with commas between: 0x0000FF becomes
        // "0000ff".
        palette += QByteArray::number(clut_[i] & 0xFFFFFF, 16).rightJustified(6, '0');
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "palette", palette.constData(), 0);
    // On failure the context is freed and set to null, which SpuPayload reads as no decoder.
    if (avcodec_open2(spu_->ctx, codec, &options) < 0) avcodec_free_context(&spu_->ctx);
    av_dict_free(&options);
}

// After a stop the disc starts over from its first play; after a pause it goes on with the
// pictures still queued.
void TDvdPlayer::Play() {
    if (!nav_ || failed_) return;
    if (stopped_) {
        Ask(TNavOp::Reset);
        stopped_ = still_ = false;
        Jumped();
        spu_->present = false;
    }
    playing_ = true;
    audio_->paused = false;
    if (audio_->out) audio_->out->Resume();
    // The time spent paused must not count as lateness: the next picture is due now.
    nextDue_ = Now();
    timer_.start();
}

void TDvdPlayer::Pause() {
    playing_ = false;
    timer_.stop();
    audio_->paused = true;
    if (audio_->out) audio_->out->Pause();
}

// Only the player's side stops: the navigation keeps its place until Play sends the Reset. Without
// a base picture Compose leaves nothing to show, and the widget paints black.
void TDvdPlayer::Stop() {
    Pause();
    if (!nav_) return;
    stopped_ = true;
    frames_.clear();
    audio_->Clear();
    base_ = QImage();
    Compose();
}

// Read from the state that came with the last answer, so asking costs no trip to the child. During
// the first play, with no title set entered, neither this nor InTitle is true.
bool TDvdPlayer::InMenu() const { return nav_ && !Nav().vts && !Nav().firstPlay; }
bool TDvdPlayer::InTitle() const { return nav_ && Nav().vts; }

int TDvdPlayer::Title() const { return nav_ && Nav().titleKnown ? std::max(0, int(Nav().title)) : 0; }

// Rounded to the nearest second: 135000 ticks, 1.5 s, give (135000 + 45000) / 90000 = 2.
int TDvdPlayer::ChainSeconds() const { return pgcTicks_ > 0 ? int((pgcTicks_ + 45000) / 90000) : 0; }

// The width comes from the height and the disc's aspect, not from the stored width, as a DVD's
// pixels are not square: 576 lines give 1024 x 576 for aspect 3 and 768 x 576 otherwise.
QSize TDvdPlayer::DisplaySize() const {
    if (base_.isNull()) return {};
    const int h = base_.height();
    return QSize(aspect_ == 3 ? h * 16 / 9 : h * 4 / 3, h);
}

// The player's own state changes only after the navigation has agreed to the jump; a refused one
// leaves still, speed and queue as they were.
bool TDvdPlayer::ShowMenu(TMenu menu) {
    if (!nav_ || stopped_) return false;
    if (!Ask(TNavOp::Menu, menu == TitleMenu ? DVD_MENU_Title : DVD_MENU_Root)) return false;
    still_ = false;
    speed_ = 1;
    Jumped();
    spu_->present = false;
    return true;
}

TDvdPlayer::TSeek TDvdPlayer::PlayAtTime(int hours, int minutes, int seconds) {
    if (!nav_ || stopped_ || !InTitle()) return SeekFailed;
    // 0:01:30 is 90 s, or 8,100,000 ticks.
    const std::uint64_t target = (std::uint64_t(hours) * 3600 + std::uint64_t(minutes) * 60 + std::uint64_t(seconds)) * 90000;
    TNavAnswer answer;
    // This request answers 0 for done, which Ask would report as false, so the answer's own code
    // is looked at instead of Ask's result.
    Ask(TNavOp::TimeSearch, 0, 0, std::int64_t(target), &answer);
    if (nav_->Dead() || answer.a == 2) return SeekFailed;
    if (answer.a == 1) return SeekInvalidArgument;
    Jumped();
    // The first picture decoded at the new place is shown at once, whatever nextDue_ says; the
    // time is sent out without waiting for a block.
    wantFrame_ = true;
    TimeEvent(true);
    return SeekDone;
}

bool TDvdPlayer::PlayForwards(double speed) {
    if (!nav_ || !InTitle()) return false;
    // Starting the count again makes the first picture decoded at the new speed one that is kept.
    if (speed_ != speed) skipped_ = 0;
    speed_ = speed;
    return true;
}

// A negative speed_ is what sends Step to ScanStep; setting nextScan_ to now makes the first step
// back happen at the next tick.
bool TDvdPlayer::PlayBackwards(double speed) {
    if (!nav_ || !InTitle()) return false;
    speed_ = -speed;
    nextScan_ = Now();
    return true;
}

// The point is in the picture's own pixels, not the widget's; TDvdVideoWindow::ToPicture converts.
bool TDvdPlayer::SelectAtPosition(QPoint at) {
    if (!nav_ || !InMenu() || !Ask(TNavOp::MouseSelect, at.x(), at.y())) return false;
    UpdateHighlight();
    return true;
}

bool TDvdPlayer::ActivateAtPosition(QPoint at) {
    if (!nav_ || !InMenu() || !Ask(TNavOp::MouseActivate, at.x(), at.y())) return false;
    Activated();
    return true;
}

bool TDvdPlayer::SelectButton(TDirection direction) {
    if (!nav_ || !InMenu() || !Nav().pciKnown || Nav().pci.hli.hl_gi.btn_ns == 0) return false;
    // The direction's number goes to the child as it is, so the enum must keep the order TNavOp
    // gives: up, down, left, right.
    if (!Ask(TNavOp::ButtonSelect, int(direction))) return false;
    UpdateHighlight();
    return true;
}

bool TDvdPlayer::ActivateButton() {
    if (!nav_ || !InMenu() || !Nav().pciKnown || Nav().pci.hli.hl_gi.btn_ns == 0) return false;
    if (!Ask(TNavOp::ButtonActivate)) return false;
    Activated();
    return true;
}

void TDvdPlayer::Activated() {
    // The button's command has moved the disc on: leave the still and read what follows.
    still_ = false;
    stillEnd_ = -1;
}

QVector<QRect> TDvdPlayer::Buttons() const {
    QVector<QRect> buttons;
    if (!nav_ || !InMenu() || !Nav().pciKnown) return buttons;
    const pci_t& pci = Nav().pci;
    // The count comes from the disc's data and can be larger than the 36 entries the table has.
    for (int i = 0; i < pci.hli.hl_gi.btn_ns && i < 36; ++i) {
        const btni_t& b = pci.hli.btnit[i];
        // Both corners belong to the button, which is how QRect takes two points.
        buttons.append(QRect(QPoint(int(b.x_start), int(b.y_start)), QPoint(int(b.x_end), int(b.y_end))));
    }
    return buttons;
}

int TDvdPlayer::SelectedButton() const {
    return nav_ && InMenu() && Nav().buttonKnown ? int(Nav().button) : 0;
}

// One tick: leave a still that is over, read ahead within the time allowed, then show at most one
// picture. Backward scanning has its own path.
void TDvdPlayer::Step() {
    if (!nav_ || !playing_ || stopped_) return;
    const std::int64_t now = Now();
    if (speed_ < 0) {
        ScanStep();
        return;
    }
    if (still_ && speed_ > 1 && InTitle()) {
        // A scan runs on through the title's still pictures.
        Ask(TNavOp::StillSkip);
        still_ = false;
    }
    // A stillEnd_ of -1 is a still without an end: only a button, a jump or a forward scan leaves
    // it.
    if (still_ && stillEnd_ >= 0 && now >= stillEnd_) {
        Ask(TNavOp::StillSkip);
        still_ = false;
        stillEnd_ = -1;
    }
    // One deadline for the whole tick: at 1000 ms reading ends by 1008, even if ReadBlock is
    // waiting for a block then. Reading also pauses during a still, while pictures already queued
    // go on being shown.
    const std::int64_t until = now + kStepMs;
    while (int(frames_.size()) < kMaxFrames && !still_ && !stopped_ && Now() < until)
        if (!ReadBlock(until)) break;
    if (frames_.empty()) return;
    if (wantFrame_ || now >= nextDue_) {
        // Due times normally build on the last due time, not on now, so a late tick does not slow
        // playback: due at 1000 and shown at 1007 with 40 ms pictures, the next is due at 1040.
        // More than 500 ms behind, counting starts again from now, otherwise a burst of pictures
        // would follow.
        if (wantFrame_ || now - nextDue_ > 500) nextDue_ = now;   // after a jump or a stall
        wantFrame_ = false;
        Show(frames_.front());
        frames_.pop_front();
        nextDue_ += std::int64_t(frameMs_);
    }
}

void TDvdPlayer::ScanStep() {
    // Backwards: every 100 ms one step of 0.8 s back through the current program chain, showing the
    // first picture found there.
    const std::int64_t now = Now();
    // The last step's seek still owes a picture. Only the first one found is shown and the rest
    // dropped, since they run forwards from there.
    if (wantFrame_) {
        const std::int64_t until = now + kStepMs;
        while (frames_.empty() && !still_ && !stopped_ && Now() < until)
            if (!ReadBlock(until)) break;
        if (!frames_.empty()) {
            Show(frames_.front());
            frames_.clear();
            wantFrame_ = false;
        }
    }
    if (now < nextScan_) return;
    nextScan_ = now + 100;
    if (!InTitle()) {
        // The scan has left the title, so normal playback takes over.
        speed_ = 1;
        return;
    }
    if (still_) {
        // Leave the still picture, but step back before its cell's end is acted on.
        Ask(TNavOp::StillSkip);
        still_ = false;
        stillEnd_ = -1;
    }
    TNavAnswer position;
    if (!Ask(TNavOp::Position, 0, 0, 0, &position) || pgcTicks_ <= 0) return;
    const std::uint32_t pos = std::uint32_t(position.b), len = std::uint32_t(position.c);
    if (len == 0) return;
    // Sectors stand in for time, at the chain's average rate. A chain of 3600 s and 1,800,000
    // sectors has 500 a second, so speed -8 steps back 500 * 0.8 = 400 sectors and speed -16 steps
    // 800. The step is at least 1, and the target stops at the chain's start.
    const double sectorsPerSecond = double(len) / (double(pgcTicks_) / 90000.0);
    const std::int64_t step = std::max<std::int64_t>(1, std::int64_t(sectorsPerSecond * 0.8 * -speed_ / 8.0));
    const std::int64_t target = std::max<std::int64_t>(0, std::int64_t(pos) - step);
    if (!Ask(TNavOp::SectorSearch, 0, 0, target)) return;
    Jumped();
    wantFrame_ = true;
}

// True when the answer's `a` is not 0, which suits the requests that answer 1 for done or known.
// The call can run HandleBlock first, on a block still on its way, so the queue, still_, stopped_
// and the speed may have changed, and signals may have gone out, by the time it returns.
bool TDvdPlayer::Ask(TNavOp op, std::int32_t a, std::int32_t b, std::int64_t c, TNavAnswer* answer) {
    TNavAnswer done;
    if (!answer) answer = &done;
    answer->a = 0;
    if (!nav_ || nav_->Dead()) return false;
    if (!nav_->Call(op, a, b, c, answer, [this](const TNavAnswer& block) { HandleBlock(block); })) {
        // Acted on when the interface is back in the event loop: this may be a key's handler.
        if (nav_->Dead()) QTimer::singleShot(0, this, &TDvdPlayer::Gone);
        return false;
    }
    return answer->a != 0;
}

// False while the opening is still pending, which is no failure: the caller tries again later. An
// opening that went wrong, or a dead child, goes to Gone.
bool TDvdPlayer::Opened(std::int64_t untilMs) {
    const TDvdNavLink::TOpen open = nav_->Opening(untilMs);
    if (open == TDvdNavLink::Opened && !nav_->Dead()) return true;
    if (open != TDvdNavLink::Pending) Gone();
    return false;
}

void TDvdPlayer::Check() {
    if (!nav_ || failed_) return;
    nav_->Poll();
    // With a deadline of now this does not wait; it acts on what Poll has found and on an opening
    // that has failed.
    Opened(Now());
}

// Tells three endings apart: a child ended from outside and a folder without DVD-Video are not
// called damage; any other ending is.
void TDvdPlayer::Gone() {
    const bool outside = nav_->EndedFromOutside();
    Fail(!outside && nav_->Opening(-1) != TDvdNavLink::NotDvd, outside);
}

// Only the first call counts, so Failed is not emitted again when several paths notice the same
// end. The fields are set before the signal, so that its receivers read the final reason.
void TDvdPlayer::Fail(bool damaged, bool processEnded) {
    if (failed_) return;
    failed_ = true;
    damaged_ = damaged;
    processEnded_ = processEnded;
    damagedFile_.clear();
    stopped_ = true;
    health_.stop();
    Pause();
    emit Failed();
}

// False ends the caller's reading loop: no block in time, a still, a stop or a failure.
bool TDvdPlayer::ReadBlock(std::int64_t untilMs) {
    if (!Opened(untilMs)) return false;
    TNavAnswer block;
    if (nav_->NextBlock(&block, untilMs)) return HandleBlock(block);
    if (nav_->Dead()) Gone();
    return false;
}

// Takes blocks from ReadBlock and from Ask alike. False means that reading should not go on for
// now; an event not known here is passed over with true.
bool TDvdPlayer::HandleBlock(const TNavAnswer& answer) {
    // The event's structure, whole even when the child sent less.
    alignas(8) std::uint8_t block[kBlock] = {};
    if (!answer.bytes.empty()) std::memcpy(block, answer.bytes.data(), std::min<std::size_t>(answer.bytes.size(), kBlock));
    // The size received, not the size copied: Demux turns down a block longer than kBlock instead
    // of reading a cut one.
    const int length = int(answer.bytes.size());
    const std::int32_t event = answer.b;
    if (answer.a == 0) {
        // The library could not read on: the disc stops where it is.
        stopped_ = true;
        DrainVideo();
        playing_ = false;
        timer_.stop();
        emit Stopped();
        // Ending before the first picture is a failure to play; otherwise the disc just counts as
        // stopped.
        if (base_.isNull() && frames_.empty()) Fail(false);
        return false;
    }
    switch (event) {
    case DVDNAV_BLOCK_OK:
        Demux(block, length);
        break;
    case DVDNAV_STILL_FRAME: {
        // Show every picture of the cell, then hold the last one.
        DrainVideo();
        // A length of 0xFF holds the picture without an end; 5 holds it for 5000 ms. The end is
        // set only on entering the still, so the same event coming again does not put it off.
        const int seconds = std::clamp(reinterpret_cast<dvdnav_still_event_t*>(block)->length, 0, 0xFF);
        if (!still_) stillEnd_ = seconds >= 0xFF ? -1 : Now() + seconds * 1000;
        still_ = true;
        UpdateHighlight();
        return false;
    }
    case DVDNAV_WAIT:
        // The navigation passes the wait on its side.
        DrainVideo();
        break;
    case DVDNAV_SPU_CLUT_CHANGE: {
        const auto* clut = reinterpret_cast<const std::uint32_t*>(block);
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t e = clut[i];
            // An entry holds Y in bits 16 to 23, V in 8 to 15 and U in the lowest byte: 0x108080
            // is black. The mask removes the opaque alpha qRgb adds, as opacity comes from
            // elsewhere.
            clut_[i] = YuvToRgb(int((e >> 16) & 0xFF), int(e & 0xFF), int((e >> 8) & 0xFF)) & 0xFFFFFF;
        }
        OpenSpuDecoder();
        break;
    }
    case DVDNAV_SPU_STREAM_CHANGE: {
        const auto* e = reinterpret_cast<dvdnav_spu_stream_change_event_t*>(block);
        // A negative number or one with bit 0x80 means that no stream is switched on: 0x80 gives
        // stream 0, not chosen, so in a title only forced subpictures show, while 0x02 gives
        // stream 2, chosen.
        spuChosen_ = e->physical_letterbox >= 0 && !(e->physical_letterbox & 0x80);
        spuStream_ = spuChosen_ ? (e->physical_letterbox & 0x1F) : 0;
        break;
    }
    case DVDNAV_AUDIO_STREAM_CHANGE: {
        const int physical = reinterpret_cast<dvdnav_audio_stream_change_event_t*>(block)->physical;
        // Kept to 0 to 7, the range of the stream numbers Demux takes from the packets.
        audioStream_ = physical >= 0 ? (physical & 7) : 0;
        break;
    }
    case DVDNAV_VTS_CHANGE:
        aspect_ = int(answer.c);
        // A scan ends where its title does.
        if (reinterpret_cast<dvdnav_vts_change_event_t*>(block)->new_domain != DVD_DOMAIN_VTSTitle) speed_ = 1;
        break;
    case DVDNAV_CELL_CHANGE: {
        const auto* e = reinterpret_cast<dvdnav_cell_change_event_t*>(block);
        // A chain's length as the disc's tables give it: at most 99 hours.
        pgcTicks_ = std::clamp<std::int64_t>(e->pgc_length, 0, std::int64_t(99) * 3600 * 90000);
        spu_->present = false;
        TimeEvent(true);
        break;
    }
    case DVDNAV_HOP_CHANNEL:
        // A jump: what was queued belongs to the place left.
        Jumped();
        spu_->present = false;
        wantFrame_ = true;
        break;
    case DVDNAV_NAV_PACKET:
        // The navigation's state that came with this packet may hold another button area, so the
        // highlight is compared again.
        UpdateHighlight();
        TimeEvent(false);
        break;
    case DVDNAV_HIGHLIGHT:
        UpdateHighlight();
        Compose();
        emit FrameChanged();
        break;
    case DVDNAV_STOP:
        stopped_ = true;
        DrainVideo();
        playing_ = false;
        timer_.stop();
        // The timer no longer runs, so the newest picture is shown directly and stays; those
        // before it are dropped.
        if (!frames_.empty()) Show(frames_.back());
        frames_.clear();
        emit Stopped();
        // A disc that stops before its first picture (its .VOB files are missing) plays nothing.
        if (base_.isNull()) Fail(false);
        return false;
    default:
        break;
    }
    return true;
}

// Without `always` the signal goes out only when the second changes. Frames are counted at 30 a
// second whatever the disc's rate: 8,145,000 ticks are 0:01:30 and 45000 * 30 / 90000 = frame 15.
void TDvdPlayer::TimeEvent(bool always) {
    const std::int64_t ticks = Nav().time;
    if (ticks < 0) return;
    const std::int64_t second = ticks / 90000;
    if (!always && second == lastSecond_) return;
    lastSecond_ = second;
    const int frames = int((ticks % 90000) * 30 / 90000);
    emit CurrentHMSFTime(int(second / 3600), int(second / 60 % 60), int(second % 60), frames);
}

void TDvdPlayer::Demux(const std::uint8_t* b, int length) {
    // One pack of the program stream: the pack header, then PES packets. Every field is read only
    // after the pack (at most one block) and the packet it belongs to are known to hold it.
    if (!b || length < 14 || length > kBlock || b[0] || b[1] || b[2] != 1 || b[3] != 0xBA) return;
    // The low three bits of byte 13 count the stuffing bytes after the 14-byte header: 0xF8 has
    // none, 0xFB has three and the packets begin at 17.
    int at = 14 + (b[13] & 7);
    while (at + 6 <= length) {
        if (b[at] || b[at + 1] || b[at + 2] != 1) break;
        const int id = b[at + 3];
        const int size = (b[at + 4] << 8) | b[at + 5];
        const int start = at + 6, end = start + size;
        if (end > length) break;
        // Moved on before any `continue` below, so a packet passed over cannot hold the loop in
        // place.
        at = end;
        const bool mpegAudio = id >= 0xC0 && id <= 0xC7;
        if (id != 0xE0 && id != 0xBD && !mpegAudio) continue;
        // The PES header: two flag bytes and its length, then that many bytes, all in the packet.
        if (size < 3) continue;
        const int flags = b[start + 1];
        const int header = b[start + 2];
        const int payload = start + 3 + header;
        // At least one payload byte must be left, as data[0] is read below.
        if (payload >= end) continue;
        std::int64_t pts = AV_NOPTS_VALUE;
        // The time stamp is 33 bits spread over five bytes with marker bits between, hence the
        // shifts: the bytes 21 00 05 BF 21 (hex) give 2 << 15, 191 << 7 and 16, together 90000,
        // one second. A header shorter than five bytes cannot hold it.
        if ((flags & 0x80) && header >= 5) {
            const std::uint8_t* p = b + start + 3;
            pts = (std::int64_t(p[0] >> 1 & 7) << 30) | (std::int64_t(p[1]) << 22) | (std::int64_t(p[2] >> 1) << 15) |
                  (std::int64_t(p[3]) << 7) | (p[4] >> 1);
        }
        TPaddedPayload copy;
        const std::uint8_t* data = copy.Hold(b + payload, end - payload);
        const int length = end - payload;
        if (id == 0xE0) {
            VideoPayload(data, length, pts);
        } else if (mpegAudio) {
            AudioPayload(AV_CODEC_ID_MP2, id & 7, data, length);
        } else {
            // The private stream's first byte names the kind and number: 0x25 is subpicture stream
            // 5, 0x81 AC-3 stream 1. Subpictures lose that byte only, sound loses four. LPCM needs
            // more than 7 bytes so that a sample byte follows its header.
            const int sub = data[0];
            if ((sub & 0xE0) == 0x20)
                SpuPayload(sub & 0x1F, data + 1, length - 1, pts);
            else if (length > 4 && (sub & 0xF8) == 0x80)   // AC-3: the stream number, frame count, first access
                AudioPayload(AV_CODEC_ID_AC3, sub & 7, data + 4, length - 4);
            else if (length > 4 && (sub & 0xF8) == 0x88)
                AudioPayload(AV_CODEC_ID_DTS, sub & 7, data + 4, length - 4);
            else if (length > 7 && (sub & 0xF8) == 0xA0)   // LPCM: its 3-byte header stays for the decoder
                AudioPayload(AV_CODEC_ID_PCM_DVD, sub & 7, data + 4, length - 4);
        }
    }
}

void TDvdPlayer::VideoPayload(const std::uint8_t* data, int size, std::int64_t pts) {
    if (!video_->parser || !video_->ctx) return;   // not opened
    while (size > 0) {
        std::uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(video_->parser, video_->ctx, &out, &outSize, data, size, pts, AV_NOPTS_VALUE, 0);
        if (used < 0) return;
        // The time stamp belongs to the first picture that starts in this payload; a later one
        // must not inherit it.
        pts = AV_NOPTS_VALUE;
        data += used;
        size -= used;
        if (outSize > 0) DecodeVideo(out, outSize, video_->parser->pts);
    }
}

// Takes out the decoded pictures after every packet, so that the decoder has room for the next.
void TDvdPlayer::DecodeVideo(const std::uint8_t* data, int size, std::int64_t pts) {
    AVPacket* p = video_->packet;
    if (av_new_packet(p, size) < 0) return;
    std::copy(data, data + size, p->data);
    p->pts = pts;
    avcodec_send_packet(video_->ctx, p);
    av_packet_unref(p);
    ReceiveFrames();
}

void TDvdPlayer::ReceiveFrames() {
    AVFrame* f = video_->frame;
    while (avcodec_receive_frame(video_->ctx, f) == 0) {
        // The conversion below knows only 8-bit pictures with chroma of half width; others are
        // dropped.
        if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUV422P) || f->width > kMaxPictureWidth || f->height > kMaxPictureHeight) {
            av_frame_unref(f);
            continue;
        }
        const int w = f->width, h = f->height;
        const bool half = f->format == AV_PIX_FMT_YUV420P;
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* ly = f->data[0] + y * f->linesize[0];
            const int cy = half ? y / 2 : y;
            const std::uint8_t* lu = f->data[1] + cy * f->linesize[1];
            const std::uint8_t* lv = f->data[2] + cy * f->linesize[2];
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x) out[x] = YuvToRgb(ly[x], lu[x / 2], lv[x / 2]);
        }
        // 25/1 gives 40 ms. While the decoder knows no rate, the last one stays.
        if (video_->ctx->framerate.num > 0 && video_->ctx->framerate.den > 0)
            frameMs_ = 1000.0 * video_->ctx->framerate.den / video_->ctx->framerate.num;
        // Released before the skip below, so that a picture passed over gives its buffer back too.
        // At speed 8 the counter keeps picture 0, drops 1 to 7 and keeps 8.
        av_frame_unref(f);
        // Scanning forwards: one picture of each `speed` decoded ones.
        if (speed_ > 1 && skipped_++ % int(speed_) != 0) continue;
        frames_.push_back(std::move(img));
    }
}

void TDvdPlayer::DrainVideo() {
    // The pictures still inside the parser and the decoder (a menu's single picture among them).
    std::uint8_t* out = nullptr;
    int outSize = 0;
    // Parsing with no data makes the parser give up the picture it was holding back while waiting
    // for the next one's start.
    av_parser_parse2(video_->parser, video_->ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) DecodeVideo(out, outSize, AV_NOPTS_VALUE);
    // An empty packet makes the decoder hand out what it has delayed. After that it accepts
    // nothing more until it is flushed, so FlushVideo has to follow.
    avcodec_send_packet(video_->ctx, nullptr);
    ReceiveFrames();
    FlushVideo();
}

std::int64_t TDvdPlayer::SoundBytes() const { return audio_->decoded; }

// Leaves the subpicture and wantFrame_ alone; callers that need them changed do it themselves.
void TDvdPlayer::Jumped() {
    // A jump: what was queued of pictures and sound belongs to the place left.
    frames_.clear();
    FlushVideo();
    audio_->Clear();
    if (audio_->ctx) avcodec_flush_buffers(audio_->ctx);
    // A parser has no flush of its own, so a half-collected frame is dropped by making a new one;
    // FlushVideo does the same for video.
    if (audio_->parser) {
        av_parser_close(audio_->parser);
        audio_->parser = av_parser_init(audio_->codec);
    }
}

void TDvdPlayer::FlushVideo() {
    if (!video_->ctx) return;
    avcodec_flush_buffers(video_->ctx);
    if (video_->parser) av_parser_close(video_->parser);
    video_->parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
}

// Drops sound of other streams and at any speed but 1. A change of codec opens a new decoder; if
// that fails, the payload is skipped and the next one tries again.
void TDvdPlayer::AudioPayload(int codec, int stream, const std::uint8_t* data, int size) {
    if (stream != audioStream_ || speed_ != 1.0) return;   // a scan is silent
    if (audio_->codec != codec && !audio_->Open(codec)) return;
    audio_->Feed(data, size);
}

void TDvdPlayer::SpuPayload(int stream, const std::uint8_t* data, int size, std::int64_t pts) {
    if (!spu_->ctx || stream != spuStream_) return;
    AVPacket* p = spu_->packet;
    if (av_new_packet(p, size) < 0) return;
    std::copy(data, data + size, p->data);
    p->pts = pts;
    AVSubtitle sub{};
    int got = 0;
    const int r = avcodec_decode_subtitle2(spu_->ctx, &sub, &got, p);
    av_packet_unref(p);
    // Nothing complete yet, or not readable: the subpicture shown before stays.
    if (r < 0 || !got) return;
    if (sub.num_rects > 0 && sub.rects[0]->type == SUBTITLE_BITMAP && sub.rects[0]->w > 0 && sub.rects[0]->h > 0) {
        const AVSubtitleRect* r0 = sub.rects[0];
        spu_->rect = QRect(r0->x, r0->y, r0->w, r0->h);
        // The rows are packed without the decoder's line padding, as Compose expects.
        spu_->pixels = QByteArray(r0->w * r0->h, 0);
        for (int y = 0; y < r0->h; ++y)
            std::copy(r0->data[0] + y * r0->linesize[0], r0->data[0] + y * r0->linesize[0] + r0->w, spu_->pixels.data() + y * r0->w);
        const auto* pal = reinterpret_cast<const std::uint32_t*>(r0->data[1]);
        // Colours the subpicture does not define become fully transparent.
        for (int i = 0; i < 4; ++i) spu_->colours[i] = i < r0->nb_colors ? QRgb(pal[i]) : 0;
        spu_->forced = (r0->flags & AV_SUBTITLE_FLAG_FORCED) != 0;
        spu_->present = true;
    } else {
        // A decoded subpicture without a bitmap takes the last one off the picture.
        spu_->present = false;
    }
    avsubtitle_free(&sub);
    Compose();
    emit FrameChanged();
}

// Compares area and palette with the old ones, so an unchanged highlight costs no redraw; the
// palette counts too, as a button can change colour in the same place.
void TDvdPlayer::UpdateHighlight() {
    const QRect old = highlight_;
    const std::uint32_t oldPalette = highlightPalette_;
    highlight_ = QRect();
    highlightPalette_ = 0;
    const TDvdNavState& nav = Nav();
    if (InMenu() && nav.areaKnown) {
        highlight_ = QRect(QPoint(int(nav.area.sx), int(nav.area.sy)), QPoint(int(nav.area.ex), int(nav.area.ey)));
        highlightPalette_ = nav.area.palette;
    }
    if (highlight_ != old || highlightPalette_ != oldPalette) {
        Compose();
        emit FrameChanged();
    }
}

void TDvdPlayer::Show(const QImage& frame) {
    base_ = frame;
    Compose();
    emit FrameChanged();
}

void TDvdPlayer::Compose() {
    // The first scanLine call detaches this copy from base_, which therefore stays free of
    // subpictures for the next composition.
    shown_ = base_;
    const Spu& s = *spu_;
    // In a menu the subpicture is its buttons; in a title only forced subpictures show, or all of
    // them when a subpicture stream is switched on.
    if (shown_.isNull() || !s.present || !(InMenu() || s.forced || spuChosen_)) return;
    // The subpicture may reach past the picture; only the common part is drawn. QRect's bottom and
    // right are its last line and column, hence the <= in the loops.
    const QRect area = s.rect.intersected(shown_.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
        const char* src = s.pixels.constData() + (y - s.rect.top()) * s.rect.width();
        for (int x = area.left(); x <= area.right(); ++x) {
            const int index = src[x - s.rect.left()] & 3;
            QRgb colour;
            int alpha;
            if (highlight_.contains(x, y)) {
                // The palette's upper half holds four colour numbers and its lower half four
                // opacities, 4 bits each. For 0x3210F000, index 3 takes colour 3 with opacity 15 *
                // 17 = 255, and index 0 has opacity 0, so the picture shows through.
                colour = clut_[(highlightPalette_ >> (16 + 4 * index)) & 0xF];
                alpha = int((highlightPalette_ >> (4 * index)) & 0xF) * 17;
            } else {
                colour = s.colours[index];
                alpha = qAlpha(colour);
            }
            if (alpha == 0) continue;
            const QRgb under = line[x];
            line[x] = qRgb((qRed(colour) * alpha + qRed(under) * (255 - alpha)) / 255,
                           (qGreen(colour) * alpha + qGreen(under) * (255 - alpha)) / 255,
                           (qBlue(colour) * alpha + qBlue(under) * (255 - alpha)) / 255);
        }
    }
}

// The player is not owned and is read at every paint, so it must outlive this window's use.
TDvdVideoWindow::TDvdVideoWindow(TDvdPlayer* player, QWidget* parent) : QWidget(parent), player_(player) {
    setMouseTracking(true);
    // Qt does not clear the background with this set, so paintEvent has to cover the whole widget,
    // which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(player_, &TDvdPlayer::FrameChanged, this, qOverload<>(&QWidget::update));
}

void TDvdVideoWindow::SetAspect(int mode) {
    aspect_ = std::clamp(mode, 0, 2);
    update();
}

// Mode 0 stretches to the widget, 1 fits the picture with bars, 2 fills and cuts off. A 1024 x 576
// picture in a 1000 x 1000 widget is 1000 x 562 from y 219 in mode 1, and 1777 x 1000 from x -388
// in mode 2.
QRect TDvdVideoWindow::PictureRect() const {
    const QSize picture = player_->DisplaySize();
    if (picture.isEmpty()) return {};
    if (aspect_ == 0) return rect();
    const QSize fitted = picture.scaled(size(), aspect_ == 1 ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

// False for a point on the black bars or with no picture. The result is in the frame's stored
// pixels, which the navigation's buttons use too, not in the display size.
bool TDvdVideoWindow::ToPicture(QPoint at, QPoint* picture) const {
    const QRect r = PictureRect();
    const QImage& frame = player_->Frame();
    if (r.isEmpty() || frame.isNull() || !r.contains(at)) return false;
    *picture = QPoint(int(qint64(at.x() - r.left()) * frame.width() / r.width()), int(qint64(at.y() - r.top()) * frame.height() / r.height()));
    return true;
}

// Aims at the middle of the pixel, so that ToPicture leads back to it when the picture is
// enlarged: 720 columns drawn 1440 wide put column 10 at 21, and 21 * 720 / 1440 is 10.
QPoint TDvdVideoWindow::FromPicture(QPoint picture) const {
    const QRect r = PictureRect();
    const QImage& frame = player_->Frame();
    if (r.isEmpty() || frame.isNull()) return {};
    return QPoint(r.left() + int((picture.x() + 0.5) * r.width() / frame.width()), r.top() + int((picture.y() + 0.5) * r.height() / frame.height()));
}

void TDvdVideoWindow::SetFullScreen(bool on) {
    if (on == isFullScreen()) return;
    if (on) {
        // Full screen needs a window of its own, so the flags that made this widget a child or a
        // window are remembered and put back on return. Qt hides a widget whose window flags
        // change, so a show call must follow in both directions.
        normalFlags_ = windowFlags() & (Qt::Window | Qt::SubWindow);
        setWindowFlags((windowFlags() | Qt::Window) & ~Qt::SubWindow);
        showFullScreen();
    } else {
        setWindowFlags((windowFlags() & ~(Qt::Window | Qt::SubWindow)) | normalFlags_);
        showNormal();
    }
}

void TDvdVideoWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage& frame = player_->Frame();
    if (frame.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    p.drawImage(PictureRect(), frame);
}

}  // namespace vexlo::media

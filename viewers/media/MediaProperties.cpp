#include "viewers/media/MediaProperties.h"
#include "viewers/media/ScanGuard.h"

#include "viewers/media/MediaDecoder.h"
#include "viewers/media/MediaView.h"
#include "platform/FileTree.h"
#include "platform/ListedFile.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <asffile.h>
#include <tfilestream.h>
#include <id3v1genres.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

namespace vexlo::media {

namespace {

QString Q(const TagLib::String& s) { return QString::fromStdString(s.to8Bit(true)); }
TagLib::String T(const QString& s) { return TagLib::String(s.toStdString(), TagLib::String::UTF8); }
QString N(long long v) { return QString::number(v); }

const QStringList kTagLabels = {QStringLiteral("Исполнитель"), QStringLiteral("Альбом"), QStringLiteral("Заголовок"),
                                QStringLiteral("Год"),         QStringLiteral("Жанр"),   QStringLiteral("Комментарий")};

void AddFigures(QList<TPropertyRow>& rows, const TagLib::AudioProperties* p, const QString& channels) {
    if (!p) return;
    rows.append({QStringLiteral("Каналы"), channels, 0});
    rows.append({QStringLiteral("Частота дискретизации"), N(p->sampleRate()), 0});
    rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N(p->bitrate()), 0});
    rows.append({QStringLiteral("Длительность(секунд)"), N(p->lengthInSeconds()), 0});
}

// The first 64 KB of a regular file (empty for anything else).
QByteArray FileHead(const QString& path) {
    platform::ListedFile file(QFile::encodeName(path).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return {};
    file.Release();
    return f.read(64 * 1024);
}

QString Mp3Encoder(const QString& path, bool xing) {
    const QByteArray head = FileHead(path);
    if (head.contains("LAME") || head.contains("Lavc")) return QStringLiteral("LAME");
    if (head.contains("Xing") || xing) return QStringLiteral("Xing");
    return QStringLiteral("Unknown");
}

// 64-bit little-endian field of a file; past the end reads as 0.
std::uint32_t Field32(const QByteArray& data, std::int64_t at) {
    if (at < 0 || at + 4 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t Field16(const QByteArray& data, std::int64_t at) {
    if (at < 0 || at + 2 > data.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return std::uint16_t(p[0] | p[1] << 8);
}

// Checked reads: a field is read from the file only when its offset fits.
QByteArray ReadFieldAt(QFile& f, std::int64_t at, int width) {
    if (at < 0 || at > f.size() - width) return {};
    if (!f.seek(at)) return {};
    return f.read(width);
}

// The file as the tag library reads it: every read looks at the work's stop flag first and, once
// it is set, reads nothing (the library's own walks then end at once, as at the end of a file).
class TStoppableStream : public TagLib::FileStream {
public:
    TStoppableStream(const char* name, const std::atomic<bool>* cancel) : TagLib::FileStream(name, true), cancel_(cancel) {}
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) return {};
        return TagLib::FileStream::readBlock(length);
    }

private:
    const std::atomic<bool>* cancel_;
};

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// A file read forwards in pieces for our own walks over its frames or pages; each piece read looks
// at the stop flag.
class TForwardReader {
public:
    TForwardReader(int fd, std::int64_t size, const std::atomic<bool>* cancel) : fd_(fd), size_(size), cancel_(cancel) {}
    std::int64_t Size() const { return size_; }
    // `n` bytes at `at` (n at most a piece); null past the end of the file, on an error, or once
    // the work is stopped.
    const std::uint8_t* At(std::int64_t at, int n) {
        if (at < 0 || n <= 0 || n > kPiece || at > size_ - n) return nullptr;
        if (at < start_ || at + n > start_ + std::int64_t(got_)) {
            if (Stopped(cancel_)) return nullptr;
            const ssize_t r = ::pread(fd_, piece_.data(), piece_.size(), at);
            start_ = at;
            got_ = r > 0 ? std::size_t(r) : 0;
            if (std::int64_t(got_) < n) return nullptr;
        }
        return piece_.data() + (at - start_);
    }

private:
    static constexpr int kPiece = 64 << 10;
    int fd_;
    std::int64_t size_;
    const std::atomic<bool>* cancel_;
    std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kPiece);
    std::int64_t start_ = 0;
    std::size_t got_ = 0;
};

// Past the last frame (or page) of a sound, a stretch this long without one ends the walk: a file
// cut short and filled with zeros to its size (a download cut off) is not read to its end.
constexpr std::int64_t kLongestGap = 64 << 10;

// ---- MPEG audio (MP1, MP2, MP3) ----

struct TMpegHeader {
    int version = 0;   // 1, 2, or 25 (MPEG 2.5)
    int layer = 0;
    int kbps = 0;
    int rate = 0;
    int mode = 0;      // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int length = 0;    // the frame's bytes
    int samples = 0;   // per frame
    bool Same(const TMpegHeader& o) const { return version == o.version && layer == o.layer && rate == o.rate; }
};

bool MpegHeader(const std::uint8_t* b, TMpegHeader* h) {
    if (!b || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    const int v = (b[1] >> 3) & 3, l = (b[1] >> 1) & 3, bi = b[2] >> 4, ri = (b[2] >> 2) & 3;
    if (v == 1 || l == 0 || bi == 0 || bi == 15 || ri == 3) return false;
    static const int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},   // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},      // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},       // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},      // MPEG 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},           // MPEG 2 and 2.5, layers II and III
    };
    static const int rates[3] = {44100, 48000, 32000};
    h->version = v == 3 ? 1 : v == 2 ? 2 : 25;
    h->layer = 4 - l;
    h->kbps = kbps[h->version == 1 ? h->layer - 1 : h->layer == 1 ? 3 : 4][bi];
    h->rate = rates[ri] / (h->version == 1 ? 1 : h->version == 2 ? 2 : 4);
    h->mode = b[3] >> 6;
    const int padding = (b[2] >> 1) & 1;
    if (h->layer == 1) {
        h->samples = 384;
        h->length = (12 * h->kbps * 1000 / h->rate + padding) * 4;
    } else {
        h->samples = h->layer == 3 && h->version != 1 ? 576 : 1152;
        h->length = h->samples / 8 * h->kbps * 1000 / h->rate + padding;
    }
    return h->length >= 4;
}

struct TMpegFigures {
    bool found = false;
    int rate = 0, mode = 0, kbps = 0;
    std::int64_t lengthMs = 0;
    bool xing = false;   // a Xing (or Info) or VBRI header gives the frames
};

// The figures of an MPEG audio stream, from its first frame and either the frame count of its
// Xing or VBRI header or a walk over its frames (each header gives the next one's place), which
// ends at the first stretch of kLongestGap bytes without a frame.
TMpegFigures MpegFigures(TForwardReader& f) {
    TMpegFigures out;
    std::int64_t start = 0;
    if (const std::uint8_t* id3 = f.At(0, 10); id3 && std::memcmp(id3, "ID3", 3) == 0) {
        start = 10 + ((std::int64_t(id3[6] & 0x7F) << 21) | (std::int64_t(id3[7] & 0x7F) << 14) | (std::int64_t(id3[8] & 0x7F) << 7) |
                      (id3[9] & 0x7F));
        if (id3[5] & 0x10) start += 10;   // a footer
    }
    // A frame counts when the next one follows it (or the file ends there).
    const auto frameAt = [&f](std::int64_t at, const TMpegHeader* like, TMpegHeader* h) {
        if (!MpegHeader(f.At(at, 4), h) || (like && !h->Same(*like))) return false;
        if (at + h->length >= f.Size()) return at + h->length == f.Size();
        TMpegHeader next;
        return MpegHeader(f.At(at + h->length, 4), &next) && next.Same(*h);
    };
    TMpegHeader first;
    std::int64_t at = start;
    const std::int64_t searchEnd = std::min(f.Size(), start + (std::int64_t(1) << 20));
    while (at < searchEnd && !frameAt(at, nullptr, &first)) ++at;
    if (at >= searchEnd) return out;
    out.found = true;
    out.rate = first.rate;
    out.mode = first.mode;
    out.kbps = first.kbps;
    // Xing or Info after the side information of a layer III frame; VBRI 32 bytes after the header.
    std::uint32_t frames = 0, bytes = 0;
    if (first.layer == 3) {
        const int side = first.version == 1 ? (first.mode == 3 ? 17 : 32) : (first.mode == 3 ? 9 : 17);
        const std::uint8_t* x = f.At(at + 4 + side, 16);
        const auto be32 = [](const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; };
        if (x && (std::memcmp(x, "Xing", 4) == 0 || std::memcmp(x, "Info", 4) == 0)) {
            out.xing = true;
            const std::uint32_t flags = be32(x + 4);
            if (flags & 1) frames = be32(x + 8);
            if ((flags & 3) == 3) bytes = be32(x + 12);
            else if (flags & 2) bytes = be32(x + 8);
        } else if (const std::uint8_t* v = f.At(at + 36, 18); v && std::memcmp(v, "VBRI", 4) == 0) {
            out.xing = true;
            bytes = be32(v + 10);
            frames = be32(v + 14);
        }
    }
    if (frames > 0) {
        out.lengthMs = std::int64_t(frames) * first.samples * 1000 / first.rate;
        if (bytes > 0 && out.lengthMs > 0) out.kbps = int(std::llround(double(bytes) * 8 / double(out.lengthMs)));
        return out;
    }
    std::int64_t count = 0, audio = 0;
    bool constant = true;
    TMpegHeader h;
    while (at < f.Size()) {
        // In the walk a frame counts when it lies within the file (the last one is followed by
        // the tail); after stray bytes, only one that a second one follows.
        if (!(MpegHeader(f.At(at, 4), &h) && h.Same(first) && h.length <= f.Size() - at) && !frameAt(at, &first, &h)) {
            // Stray bytes between frames: the next frame within reach, or the end of the sound.
            const std::int64_t gapEnd = std::min(f.Size(), at + kLongestGap);
            std::int64_t next = at + 1;
            while (next < gapEnd && !frameAt(next, &first, &h)) ++next;
            if (next >= gapEnd) break;
            at = next;
        }
        ++count;
        audio += h.length;
        constant = constant && h.kbps == first.kbps;
        at += h.length;
    }
    out.lengthMs = count * first.samples * 1000 / first.rate;
    if (!constant && out.lengthMs > 0) out.kbps = int(std::llround(double(audio) * 8 / double(out.lengthMs)));
    return out;
}

// ---- AAC in ADTS frames, AC-3 and E-AC-3 ----

// A frame of the kind at `at`: its bytes, samples and rate; false when there is none.
struct TFrame {
    int length = 0, samples = 0, rate = 0;
};

bool AdtsFrame(const std::uint8_t* b, TFrame* fr) {
    if (!b || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return false;
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    const int index = (b[2] >> 2) & 0xF;
    if (index >= 13) return false;
    fr->rate = rates[index];
    fr->length = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    fr->samples = 1024 * ((b[6] & 3) + 1);
    return fr->length >= 7;
}

bool Ac3Frame(const std::uint8_t* b, TFrame* fr) {
    if (!b || b[0] != 0x0B || b[1] != 0x77) return false;
    const int bsid = b[5] >> 3;
    if (bsid <= 8) {
        const int fscod = b[4] >> 6, code = b[4] & 0x3F;
        if (fscod == 3 || code >= 38) return false;
        static const int kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
        const int rate = kbps[code / 2];
        fr->rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
        const int words = fscod == 0 ? rate * 2 : fscod == 2 ? rate * 3 : rate * 1536 * 1000 / 44100 / 16 + (code & 1);
        fr->length = words * 2;
        fr->samples = 1536;
        return true;
    }
    if (bsid < 11 || bsid > 16) return false;
    // E-AC-3: its own frame size; six blocks of 256 samples unless it says fewer.
    fr->length = ((((b[2] & 7) << 8) | b[3]) + 1) * 2;
    const int fscod = b[4] >> 6, blocks = (b[4] >> 4) & 3;
    static const int rates[3] = {48000, 44100, 32000};
    static const int blockCounts[4] = {1, 2, 3, 6};
    if (fscod == 3) {
        if (blocks == 3) return false;
        fr->rate = rates[blocks] / 2;
        fr->samples = 6 * 256;
    } else {
        fr->rate = rates[fscod];
        fr->samples = blockCounts[blocks] * 256;
    }
    return fr->length >= 7;
}

// The length of a stream of such frames, walked from the first one (each header gives the next
// one's place) to the first stretch of kLongestGap bytes without a frame; -1 when it holds none.
std::int64_t FramesLengthMs(TForwardReader& f, bool (*parse)(const std::uint8_t*, TFrame*)) {
    const auto frameAt = [&](std::int64_t at, TFrame* fr, bool followed) {
        if (!parse(f.At(at, 8), fr) || fr->length > f.Size() - at) return false;
        if (!followed || at + fr->length == f.Size()) return true;
        TFrame next;
        return parse(f.At(at + fr->length, 8), &next) && next.rate == fr->rate;
    };
    TFrame fr;
    std::int64_t at = 0;
    const std::int64_t searchEnd = std::min(f.Size(), std::int64_t(1) << 20);
    while (at < searchEnd && !frameAt(at, &fr, true)) ++at;
    if (at >= searchEnd) return -1;
    const int rate = fr.rate;
    std::int64_t samples = 0;
    while (at < f.Size()) {
        if (!frameAt(at, &fr, false) || fr.rate != rate) {
            const std::int64_t gapEnd = std::min(f.Size(), at + kLongestGap);
            std::int64_t next = at + 1;
            while (next < gapEnd && !(frameAt(next, &fr, true) && fr.rate == rate)) ++next;
            if (next >= gapEnd) break;
            at = next;
        }
        samples += fr.samples;
        at += fr.length;
    }
    return samples * 1000 / rate;
}

// ---- Ogg Vorbis ----

struct TOggFigures {
    bool found = false;
    int channels = 0, rate = 0, kbps = 0;
    std::int64_t lengthMs = 0;
};

// The figures of an Ogg Vorbis stream: its identification header, and the last granule position
// of its pages, walked from the first (each page header gives the next one's place) up to the
// first stretch of kLongestGap bytes without a page.
TOggFigures OggFigures(TForwardReader& f) {
    TOggFigures out;
    const auto le32 = [](const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; };
    // A page at `at`: its length, or 0.
    const auto page = [&f](std::int64_t at) -> std::int64_t {
        const std::uint8_t* h = f.At(at, 27);
        if (!h || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return 0;
        const int segments = h[26];
        const std::uint8_t* lacing = f.At(at + 27, segments);
        if (segments && !lacing) return 0;
        std::int64_t body = 0;
        for (int i = 0; i < segments; ++i) body += lacing[i];
        return 27 + segments + body;
    };
    std::int64_t length = page(0);
    if (!length) return out;
    const std::uint8_t* head = f.At(0, 27);
    const std::uint32_t serial = le32(head + 14);
    const int segments = head[26];
    const std::uint8_t* id = f.At(27 + segments, 30);
    if (!id || std::memcmp(id, "\x01vorbis", 7) != 0) return out;
    out.found = true;
    out.channels = id[11];
    out.rate = int(le32(id + 12));
    const std::int32_t nominal = std::int32_t(le32(id + 20));
    std::int64_t at = 0, last = 0, end = 0;
    while (at < f.Size()) {
        if (!length) {
            const std::int64_t gapEnd = std::min(f.Size(), at + kLongestGap);
            std::int64_t next = at + 1;
            while (next < gapEnd && !(length = page(next))) ++next;
            if (!length) break;
            at = next;
        }
        const std::uint8_t* h = f.At(at, 27);
        if (!h) break;
        std::int64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | h[6 + i];
        if (le32(h + 14) == serial && granule > 0) last = granule;
        at += length;
        end = at;
        length = page(at);
    }
    if (out.rate > 0) out.lengthMs = last * 1000 / out.rate;
    if (nominal > 0) out.kbps = nominal / 1000;
    else if (out.lengthMs > 0) out.kbps = int(std::llround(double(end) * 8 / double(out.lengthMs)));
    return out;
}

// The rows of the figures our own walks give.
void AddOwnFigures(QList<TPropertyRow>& rows, const QString& channels, int rate, int kbps, std::int64_t lengthMs) {
    rows.append({QStringLiteral("Каналы"), channels, 0});
    rows.append({QStringLiteral("Частота дискретизации"), N(rate), 0});
    rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N(kbps), 0});
    rows.append({QStringLiteral("Длительность(секунд)"), N(lengthMs / 1000), 0});
}

}  // namespace

QString AudioBitRateText(double bytesPerSecond) {
    const double r = bytesPerSecond / 1024 * 8;
    const long long whole = static_cast<long long>(r);
    static const int windows[8][2] = {{60, 68}, {92, 100}, {108, 116}, {124, 132}, {156, 164}, {187, 196}, {216, 228}, {246, 260}};
    for (const auto& w : windows)
        if (whole >= w[0] && whole <= w[1]) return QString::number(w[1] - 4);
    return QStringLiteral("%1 Kbit/s").arg(std::llround(r));
}

TAviFigures MediaCodecInfo(const QString& fileName) {
    TAviFigures out;
    platform::ListedFile file(QFile::encodeName(fileName).toStdString());
    QFile f;
    if (!file || !f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return out;
    file.Release();
    auto u32 = [&](std::int64_t at) { return Field32(ReadFieldAt(f, at, 4), 0); };
    auto u16 = [&](std::int64_t at) { return Field16(ReadFieldAt(f, at, 2), 0); };
    const std::int64_t riff = u32(4);
    const std::int64_t A = u32(0x1C);
    const std::int64_t usPerFrame = u32(0x20);
    const std::int64_t frames = u32(0x30);
    const std::int64_t L = u32(0x24 + A);
    const std::int64_t S1 = 0x34 + A;
    const QByteArray fourcc = ReadFieldAt(f, S1 + 4, 4);
    const std::int64_t S2 = S1 + L + 8;
    const std::int64_t H = u32(S2 - 4);
    const std::uint16_t tag = u16(S2 + H + 8);
    const std::int64_t avgBytes = u32(S2 + H + 0x10);

    QString codec = QString::fromLatin1(fourcc);
    if (codec == QLatin1String("div2") || codec == QLatin1String("DIV2")) codec = QStringLiteral("MS MPEG4 v2");
    else if (codec == QLatin1String("div3") || codec == QLatin1String("DIV3")) codec = QStringLiteral("DivX;-) MPEG4 v3");
    else if (codec == QLatin1String("div4") || codec == QLatin1String("DIV4")) codec = QStringLiteral("DivX;-) MPEG4 v4");
    else if (codec == QLatin1String("div5") || codec == QLatin1String("DIV5")) codec = QStringLiteral("DivX;-) MPEG4 v5");
    else if (codec == QLatin1String("divx")) codec = QStringLiteral("DivX 4");
    else if (codec == QLatin1String("mp43")) codec = QStringLiteral("Microcrap MPEG4 v3");
    out.VideoCodec = codec;
    switch (tag) {
    case 0:
    case 1: out.AudioCodec = QStringLiteral("PCM"); break;
    case 0x55: out.AudioCodec = QStringLiteral("MPEG Layer 3"); break;
    case 0x161: out.AudioCodec = QStringLiteral("DivX;-) Audio"); break;
    case 0x2000: out.AudioCodec = QStringLiteral("AC3-Digital"); break;
    default: out.AudioCodec = QStringLiteral("Неизвестный (%1)").arg(tag);
    }
    out.AudioBitRate = AudioBitRateText(double(avgBytes));
    const double fps = usPerFrame ? 1000000.0 / double(usPerFrame) : 0;
    const double duration = fps ? double(frames) / fps : 0;
    out.Duration = QString::number(duration, 'g', 15);
    if (duration != 0 && avgBytes != 0) {
        const double v = (double(riff) / duration - double(avgBytes)) / 1024 * 8;
        out.VideoBitRate = std::llround(v) == 0 ? QString() : QString::number(std::llround(v));
    }
    out.FPS = fps == 0 ? QString() : QString::number(std::round(fps * 100) / 100, 'f', 2);
    // "#.##": no trailing zeros.
    while (out.FPS.contains(QLatin1Char('.')) && (out.FPS.endsWith(QLatin1Char('0')) || out.FPS.endsWith(QLatin1Char('.'))))
        out.FPS.chop(1);
    return out;
}

QList<TPropertyRow> MusicRows(const QString& path, const QString& ext, const std::atomic<bool>* cancel) {
    QList<TPropertyRow> rows;
    // The libraries read the file looked at (the kind comes from `ext`).
    platform::ListedFile opened;
    const QByteArray local = QByteArray::fromStdString(OpenedMediaName(QFile::encodeName(path).toStdString(), opened));
    if (local.isEmpty()) return rows;
    struct stat st {};
    if (::fstat(opened.Fd(), &st) != 0) return rows;
    // The tag library's own figures of MP3 and Ogg files search the file's end backwards for the
    // last frame or page: through the whole of a file cut short in zeros (300 MB held the window
    // 12 s, 3 GB over a minute). Their figures come from our own walks instead, which end at the
    // first long stretch without a frame; the library reads the tags only.
    TForwardReader reader(opened.Fd(), std::int64_t(st.st_size), cancel);
    TStoppableStream stream(local.constData(), cancel);
    if (ext == QLatin1String(".mp1") || ext == QLatin1String(".mp2") || ext == QLatin1String(".mp3")) {
        const TMpegFigures figures = MpegFigures(reader);
        if (!figures.found || Stopped(cancel)) return rows;
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!file.isOpen() || Stopped(cancel)) return rows;
        TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(false);
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag(false);
        auto pick = [&](auto get) {
            const QString a = v1 ? get(static_cast<TagLib::Tag*>(v1)) : QString();
            if (!a.isEmpty()) return a;
            return v2 ? get(static_cast<TagLib::Tag*>(v2)) : QString();
        };
        rows.append({kTagLabels[0], pick([](TagLib::Tag* t) { return Q(t->artist()); }), 1});
        rows.append({kTagLabels[1], pick([](TagLib::Tag* t) { return Q(t->album()); }), 1});
        rows.append({kTagLabels[2], pick([](TagLib::Tag* t) { return Q(t->title()); }), 1});
        rows.append({kTagLabels[3], pick([](TagLib::Tag* t) { return t->year() ? N(t->year()) : QString(); }), 1});
        rows.append({kTagLabels[4], pick([](TagLib::Tag* t) { return Q(t->genre()); }), 1});
        rows.append({kTagLabels[5], pick([](TagLib::Tag* t) { return Q(t->comment()); }), 1});
        static const char* const modes[4] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};
        AddOwnFigures(rows, QString::fromLatin1(modes[figures.mode & 3]), figures.rate, figures.kbps, figures.lengthMs);
        rows.append({QStringLiteral("Аудио кодек"), Mp3Encoder(path, figures.xing), 0});
    } else if (ext == QLatin1String(".ogg")) {
        const TOggFigures figures = OggFigures(reader);
        if (!figures.found || Stopped(cancel)) return rows;
        TagLib::Vorbis::File file(&stream, false);
        if (!file.isValid() || Stopped(cancel)) return rows;
        TagLib::Ogg::XiphComment* c = file.tag();
        auto field = [&](const char* key) {
            if (!c) return QString();
            const auto& map = c->fieldListMap();
            auto it = map.find(key);
            return it == map.end() || it->second.isEmpty() ? QString() : Q(it->second.front());
        };
        const char* keys[6] = {"ARTIST", "ALBUM", "TITLE", "DATE", "GENRE", "COMMENT"};
        for (int i = 0; i < 6; ++i) rows.append({kTagLabels[i], field(keys[i]), 1});
        AddOwnFigures(rows, N(figures.channels), figures.rate, figures.kbps, figures.lengthMs);
        rows.append({QStringLiteral("Аудио кодек"), c ? Q(c->vendorID()) : QString(), 0});
    } else if (ext == QLatin1String(".wma")) {
        TagLib::ASF::File file(&stream);
        if (!file.isValid() || Stopped(cancel)) return rows;
        TagLib::Tag* t = file.tag();
        rows.append({kTagLabels[0], Q(t->artist()), 0});
        rows.append({kTagLabels[1], Q(t->album()), 0});
        rows.append({kTagLabels[2], Q(t->title()), 0});
        rows.append({kTagLabels[3], t->year() ? N(t->year()) : QString(), 0});
        rows.append({kTagLabels[4], Q(t->genre()), 0});
        rows.append({kTagLabels[5], Q(t->comment()), 0});
        const auto* p = file.audioProperties();
        AddFigures(rows, p, p ? N(p->channels()) : QString());
    } else if (ext == QLatin1String(".wav")) {
        TagLib::RIFF::WAV::File file(&stream);
        if (!file.isValid() || Stopped(cancel)) return rows;
        const auto* p = file.audioProperties();
        if (!p) return rows;
        rows.append({QStringLiteral("Каналы"), N(p->channels()), 0});
        rows.append({QStringLiteral("Частота дискретизации"), N(p->sampleRate()), 0});
        // Kilobits from the data rate: rate x channels x bits.
        rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N(std::llround(p->sampleRate() * double(p->channels()) * p->bitsPerSample() / 1000)), 0});
        rows.append({QStringLiteral("Длительность(секунд)"), N(p->lengthInSeconds()), 0});
        rows.append({QStringLiteral("Аудио кодек"), p->format() == 1 ? QStringLiteral("PCM") : QStringLiteral("Format %1").arg(p->format()), 0});
    } else if (ext == QLatin1String(".ac3") || ext == QLatin1String(".aac")) {
        TScanGuard guard;  // no read goes on for ever through a stretch without packets
        guard.SetCancel(cancel);
        AVFormatContext* fmt = guard.NewContext();
        if (!fmt || avformat_open_input(&fmt, local.constData(), nullptr, nullptr) < 0) return rows;
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (s >= 0) {
                const AVCodecParameters* cp = fmt->streams[s]->codecpar;
                rows.append({QStringLiteral("Каналы"), N(cp->ch_layout.nb_channels), 0});
                rows.append({QStringLiteral("Частота дискретизации"), N(cp->sample_rate), 0});
                rows.append({QStringLiteral("Качество аудио (кбит/сек)"), N((cp->bit_rate ? cp->bit_rate : fmt->bit_rate) / 1000), 0});
                // The length FFmpeg estimates of these from the file's size (a file cut short in
                // zeros: hours): the frames' own where a walk over them finds them.
                const std::int64_t walked = FramesLengthMs(reader, ext == QLatin1String(".aac") ? AdtsFrame : Ac3Frame);
                const std::int64_t seconds = walked >= 0 ? walked / 1000 : fmt->duration > 0 ? fmt->duration / AV_TIME_BASE : 0;
                rows.append({QStringLiteral("Длительность(секунд)"), N(seconds), 0});
            }
        }
        avformat_close_input(&fmt);
    }
    return rows;
}

QList<TPropertyRow> VideoRows(const QString& path, const QString& ext, QSize frame) {
    QList<TPropertyRow> rows;
    rows.append({QStringLiteral("Ширина:"), N(frame.width()), 0});
    rows.append({QStringLiteral("Высота:"), N(frame.height()), 0});
    if (QStringLiteral(".avi;.mpg;.mpeg;.mpe;").contains(ext + QLatin1Char(';'))) {
        const TAviFigures f = MediaCodecInfo(path);
        rows.append({QStringLiteral("Длительность(секунд)"), f.Duration, 0});
        rows.append({QStringLiteral("Видео кодек"), f.VideoCodec, 0});
        rows.append({QStringLiteral("Качество видео (кбит/сек)"), f.VideoBitRate, 0});
        rows.append({QStringLiteral("FPS (кадров/сек)"), f.FPS, 0});
        rows.append({QStringLiteral("Аудио кодек"), f.AudioCodec, 0});
        rows.append({QStringLiteral("Качество аудио (кбит/сек)"), f.AudioBitRate, 0});
    }
    return rows;
}

namespace {

// Makes a file writable for the life of the object and gives it its own mode back afterwards: the
// file the name holds itself, through its folder's descriptor, never what a link in its place
// points to.
class TWritableFor {
public:
    explicit TWritableFor(const QString& path) {
        const QByteArray bytes = QFile::encodeName(path);
        const int slash = bytes.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        leaf_ = bytes.mid(slash + 1).toStdString();
        dirFd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ >= 0 && ::fstatat(dirFd_, leaf_.c_str(), &st_, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st_.st_mode)) {
            have_ = true;
            (void)vexlo::platform::SetModeAt(dirFd_, leaf_, (st_.st_mode & 07777) | S_IWUSR, &st_);
        }
    }
    ~TWritableFor() {
        if (have_) (void)vexlo::platform::SetModeAt(dirFd_, leaf_, st_.st_mode & 07777);
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    TWritableFor(const TWritableFor&) = delete;
    TWritableFor& operator=(const TWritableFor&) = delete;

private:
    int dirFd_ = -1;
    std::string leaf_;
    struct stat st_ {};
    bool have_ = false;
};

}  // namespace

QString WriteBackTags(const QString& path, const QString& ext, const QList<TPropertyRow>& rows) {
    if (rows.size() < 6) return {};
    const bool mp3 = ext == QLatin1String(".mp1") || ext == QLatin1String(".mp2") || ext == QLatin1String(".mp3");
    const bool ogg = ext == QLatin1String(".ogg");
    if (!mp3 && !ogg) return {};
    TWritableFor writable(path);
    platform::ListedFile opened;
    const QByteArray local = QByteArray::fromStdString(OpenedMediaName(QFile::encodeName(path).toStdString(), opened));
    bool saved = false;
    if (local.isEmpty()) {
        // Not a regular file now: nothing is written into it.
    } else if (mp3) {
        // The tags only: the library's audio figures would search the file's end for its last frame.
        TagLib::MPEG::File file(local.constData(), false);
        if (file.isValid()) {
            for (TagLib::Tag* t : {static_cast<TagLib::Tag*>(file.ID3v1Tag(true)), static_cast<TagLib::Tag*>(file.ID3v2Tag(true))}) {
                t->setArtist(T(rows[0].value));
                t->setAlbum(T(rows[1].value));
                t->setTitle(T(rows[2].value));
                t->setYear(rows[3].value.left(4).toUInt());
                t->setGenre(T(rows[4].value));
                t->setComment(T(rows[5].value));
            }
            saved = file.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone);
        }
    } else {
        TagLib::Vorbis::File file(local.constData(), false);
        if (file.isValid() && file.tag()) {
            TagLib::Ogg::XiphComment* c = file.tag();
            const char* keys[6] = {"ARTIST", "ALBUM", "TITLE", "DATE", "GENRE", "COMMENT"};
            for (int i = 0; i < 6; ++i) c->addField(keys[i], T(rows[i].value), true);
            saved = file.save();
        }
    }
    if (!saved) return QStringLiteral("Не удалось записать теги в файл %1.").arg(QFileInfo(path).fileName());
    return {};
}

TForm14::TForm14(const QString& group, const QList<TPropertyRow>& rows, QWidget* parent) : QDialog(parent), rows_(rows) {
    setObjectName(QStringLiteral("Form14"));
    setWindowTitle(QStringLiteral("Свойства"));
    resize(361, 330);
    auto* root = new QVBoxLayout(this);
    auto* box = new QGroupBox(group, this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    auto* boxLayout = new QVBoxLayout(box);
    list_ = new QTreeWidget(box);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение")});
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->headerItem()->setTextAlignment(1, Qt::AlignRight);
    for (const TPropertyRow& r : rows_) {
        auto* item = new QTreeWidgetItem(list_, {ui::LangText(r.label), r.value});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { EditRow(list_->indexOfTopLevelItem(item)); });
    boxLayout->addWidget(list_);
    root->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("&Закрыть"), this);
    close->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(ok);
    buttons->addWidget(close);
    root->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        ok_ = true;
        accept();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        ok_ = false;
        reject();
    });
}

void TForm14::EditRow(int row) {
    if (row < 0 || row >= rows_.size() || rows_[row].mode == 0) return;
    const QRect g = frameGeometry();
    QString text = rows_[row].value;
    if (!vexlo::ui::InputText(g.left() + g.width() / 2, g.top() + g.height() / 2,
                              QStringLiteral("Введите новое значение %1").arg(rows_[row].label), text))
        return;
    rows_[row].value = text;
    list_->topLevelItem(row)->setText(1, text);
}

TPropertiesJob PreparePropertiesJob(TMediaView& view) {
    TPropertiesJob job;
    job.path = view.Path();
    const QFileInfo fi(job.path);
    job.ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix().toLower();
    job.sound = view.MediaMode() == kMediaSound;
    if (job.sound) {
        job.group = QStringLiteral("Музыка:");
        // The tag writer needs the file: the player lets go of MP3 and Ogg files.
        if (QStringLiteral(".mp1;.mp2;.mp3;.ogg;").contains(job.ext + QLatin1Char(';'))) view.Release();
    } else if (view.MediaMode() == kMediaVideo) {
        job.group = QStringLiteral("Видео:");
        job.frame = view.VideoSize();
        if (QStringLiteral(".avi;.mpg;.mpeg;.mpe;").contains(job.ext + QLatin1Char(';'))) view.Release();
    }
    return job;
}

QList<TPropertyRow> ReadPropertyRows(const TPropertiesJob& job, const std::atomic<bool>* cancel) {
    return job.sound ? MusicRows(job.path, job.ext, cancel) : VideoRows(job.path, job.ext, job.frame);
}

void ShowPropertiesSheet(TMediaView& view, const TPropertiesJob& job, const QList<TPropertyRow>& rows) {
    TForm14 sheet(job.group, rows, &view);
    sheet.exec();
    if (sheet.PropertiesOk() && job.sound) {
        const QString error = WriteBackTags(job.path, job.ext, sheet.Rows());
        if (!error.isEmpty()) {
            const QPoint at = view.mapToGlobal(view.rect().center());
            vexlo::ui::BalloonMessage(at.x(), at.y(), error, true);
        }
    }
    if (view.MediaMode() == kMediaNone) view.Reload();
}

}  // namespace vexlo::media

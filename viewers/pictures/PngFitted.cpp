// A large PNG shown smaller is decoded row by row through libpng and shrunk as its rows come: the
// whole picture is never held (a 20000 x 20000 photograph would take 1.6 GB as 32-bit pixels).
#include "viewers/pictures/PictureCodecs.h"
#include "viewers/pictures/DecodeCancel.h"

#include <QIODevice>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexlo::ui {

namespace {

// What libpng reads from. After the last row the reader inflates all the data left to find the
// stream's end: a few megabytes after a small picture may inflate to gigabytes. So once the last
// row is being read, libpng gets only what that row may take (`budget`), and the read is over as
// soon as the row has come through the transformations (`rowReady`), whatever follows it.
struct Feed {
    QIODevice* device = nullptr;
    qint64 budget = -1;  // bytes libpng may still read; -1 before the last row
    bool rowReady = false;
    png_uint_32 rows = 0;
};

void ReadFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* feed = static_cast<Feed*>(png_get_io_ptr(png));
    if (feed->budget >= 0) {
        // The last row is in: whatever is read now is the data after the picture.
        if (feed->rowReady || qint64(length) > feed->budget) png_error(png, "data beyond the picture");
        feed->budget -= qint64(length);
    }
    if (feed->device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length)) png_error(png, "short read");
}

void RowReady(png_structp png, png_row_infop, png_bytep) { static_cast<Feed*>(png_get_user_transform_ptr(png))->rowReady = true; }

[[noreturn]] void Fail(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void Warn(png_structp, png_const_charp) {}

// Averages every box of source pixels that falls on one target pixel (alpha-weighted colours).
class Shrinker {
public:
    void Start(int srcW, int srcH, QSize target, bool alpha) {
        srcH_ = srcH;
        dstH_ = target.height();
        alpha_ = alpha;
        column_.resize(std::size_t(srcW));
        for (int x = 0; x < srcW; ++x) column_[std::size_t(x)] = int(std::int64_t(x) * target.width() / srcW);
        sum_.assign(std::size_t(target.width()) * 4, 0);
        count_.assign(std::size_t(target.width()), 0);
        out_ = QImage(target, QImage::Format_ARGB32_Premultiplied);
    }
    // One source row of 8-bit RGBA pixels.
    void Add(int y, const std::uint8_t* rgba) {
        const int row = int(std::int64_t(y) * dstH_ / srcH_);
        if (row != row_) Flush();
        row_ = row;
        for (std::size_t x = 0; x < column_.size(); ++x, rgba += 4) {
            std::uint64_t* s = &sum_[std::size_t(column_[x]) * 4];
            const std::uint64_t a = rgba[3];
            s[0] += rgba[0] * a;
            s[1] += rgba[1] * a;
            s[2] += rgba[2] * a;
            s[3] += a;
            ++count_[std::size_t(column_[x])];
        }
    }
    void Flush() {
        if (row_ < 0 || row_ >= out_.height()) return;
        auto* line = reinterpret_cast<QRgb*>(out_.scanLine(row_));
        for (std::size_t c = 0; c < count_.size(); ++c) {
            const std::uint64_t n = std::max<std::uint64_t>(1, count_[c]);
            const std::uint64_t* s = &sum_[c * 4];
            line[c] = qRgba(int(s[0] / (255 * n)), int(s[1] / (255 * n)), int(s[2] / (255 * n)), int(s[3] / n));
        }
        std::fill(sum_.begin(), sum_.end(), 0);
        std::fill(count_.begin(), count_.end(), 0);
        row_ = -1;
    }
    QImage Result() {
        Flush();
        return alpha_ ? out_ : out_.convertToFormat(QImage::Format_RGB32);
    }

private:
    int srcH_ = 1, dstH_ = 1, row_ = -1;
    bool alpha_ = false;
    std::vector<int> column_;
    std::vector<std::uint64_t> sum_;
    std::vector<std::uint32_t> count_;
    QImage out_;
};

// The libpng part. Nothing here owns memory or has a destructor: a libpng error jumps back to the
// setjmp below, past only libpng's own frames.
bool ReadRows(png_structp png, png_infop info, QSize target, Shrinker* shrinker, std::vector<std::uint8_t>* row, bool* interlaced,
              Feed* feed) {
    if (setjmp(png_jmpbuf(png))) {
        // The last row is whole (it came through the transformations and into `row`): what failed
        // was the look at the data after it.
        if (feed->budget < 0 || !feed->rowReady) return false;
        shrinker->Add(int(feed->rows - 1), row->data());
        return true;
    }
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    feed->rows = h;
    if (w == 0 || h == 0) return false;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        *interlaced = true;
        return false;
    }
    const int type = png_get_color_type(png, info);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_read_user_transform_fn(png, &RowReady);
    png_set_user_transform_info(png, feed, 0, 0);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return false;
    shrinker->Start(int(w), int(h), target, alpha);
    row->resize(std::size_t(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
        if (DecodeCancelled()) return false;
        if (y + 1 == h) {
            // The last row's compressed bytes: no more than its raw ones, with room for deflate's
            // block headers and codes longer than the bytes they stand for.
            feed->budget = qint64(w) * 8 + (16 << 10);
            feed->rowReady = false;
        }
        png_read_row(png, row->data(), nullptr);
        shrinker->Add(int(y), row->data());
    }
    return true;
}

}  // namespace

QImage DecodePngFitted(QIODevice* device, QSize target, bool* interlaced) {
    *interlaced = false;
    if (!device || target.isEmpty()) return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Warn);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    Feed feed;
    feed.device = device;
    png_set_read_fn(png, &feed, &ReadFromDevice);
    Shrinker shrinker;
    std::vector<std::uint8_t> row;
    const bool ok = ReadRows(png, info, target, &shrinker, &row, interlaced, &feed);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? shrinker.Result() : QImage();
}

namespace {

quint32 Be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

void PutBe32(QByteArray& out, quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// The bytes of the rows an IHDR's picture holds, each with its filter byte (all seven passes of
// an interlaced one); -1 when the header is no valid one.
qint64 PictureDataBytes(const uchar* ihdr) {
    const qint64 w = Be32(ihdr), h = Be32(ihdr + 4);
    const int depth = ihdr[8], type = ihdr[9], interlace = ihdr[12];
    int channels = 0;
    switch (type) {
    case 0: case 3: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return -1;
    }
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || !(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16))
        return -1;
    const qint64 bits = qint64(channels) * depth;
    const auto rows = [bits](qint64 width, qint64 height) { return width > 0 && height > 0 ? height * ((width * bits + 7) / 8 + 1) : 0; };
    if (interlace == 0) return rows(w, h);
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& p : kPass)
        total += rows(w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0, h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0);
    return total;
}

void PutChunk(QByteArray& out, const char* type, const char* data, qint64 size) {
    PutBe32(out, quint32(size));
    const qsizetype at = out.size();
    out.append(type, 4);
    out.append(data, qsizetype(size));
    PutBe32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + at), uInt(size + 4))));
}

// Reads a device in blocks of 64 KB and hands out the pieces asked for from them, so that a walk
// over many small chunks costs one read a block, not one (or two, with a seek) a chunk. A skip
// within the block moves in it; a longer one seeks.
class TBlockReader {
public:
    explicit TBlockReader(QIODevice* device) : device_(device), block_(1 << 16) {}

    // Reads exactly `n` bytes into `to` (false when the device has fewer).
    bool Read(void* to, qint64 n) {
        auto* out = static_cast<char*>(to);
        while (n > 0) {
            if (at_ == size_ && !Fill()) return false;
            const qint64 take = std::min(n, size_ - at_);
            std::memcpy(out, block_.data() + at_, size_t(take));
            at_ += take;
            out += take;
            n -= take;
        }
        return true;
    }
    // Up to `n` bytes (at least one unless at the end), straight from the block.
    qint64 ReadSome(const uchar** from, qint64 n) {
        if (at_ == size_ && !Fill()) return 0;
        const qint64 take = std::min(n, size_ - at_);
        *from = reinterpret_cast<const uchar*>(block_.data()) + at_;
        at_ += take;
        return take;
    }
    bool Skip(qint64 n) {
        if (n <= size_ - at_) {
            at_ += n;
            return true;
        }
        const qint64 to = device_->pos() + (n - (size_ - at_));
        at_ = size_ = 0;
        return device_->seek(to);
    }

private:
    bool Fill() {
        at_ = 0;
        size_ = std::max<qint64>(0, device_->read(block_.data(), qint64(block_.size())));
        return size_ > 0;
    }

    QIODevice* device_;
    std::vector<char> block_;
    qint64 at_ = 0, size_ = 0;
};

// Walks a PNG's chunks from the device's start and inflates its picture data, at most one byte
// past what the picture holds. With `keep`, the chunks before the data and the picture's data
// (no more) are kept for BoundedPng.
TPngData WalkPngData(QIODevice* device, QByteArray* head, QByteArray* kept) {
    if (!device->seek(0)) return TPngData::Unreadable;
    TBlockReader file(device);
    uchar sig[8];
    if (!file.Read(sig, 8) || std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) != 0) return TPngData::Unreadable;
    if (head) head->append(reinterpret_cast<const char*>(sig), 8);
    qint64 expected = -1, produced = 0;
    bool inData = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return TPngData::Unreadable;
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::vector<uchar> scratch(1 << 16);
    for (;;) {
        if (DecodeCancelled()) return TPngData::Cancelled;
        uchar chunk[8];
        if (!file.Read(chunk, 8)) return TPngData::Unreadable;
        const qint64 length = Be32(chunk);
        if (length > 0x7FFFFFFF) return TPngData::Unreadable;
        const bool idat = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (!idat && inData) return TPngData::Fits;  // the data ends within the picture: the reader says what is missing
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) return TPngData::Fits;
        if (!idat) {
            const bool ihdr = std::memcmp(chunk + 4, "IHDR", 4) == 0;
            // Chunks before the data are kept for the rewritten file; an ancillary one of more than
            // a few megabytes (no colour profile or palette is that large) is left out.
            const bool keepIt = head && (ihdr || !(chunk[4] & 0x20) || length <= (4 << 20));
            if (ihdr || keepIt) {
                if (ihdr && length != 13) return TPngData::Unreadable;
                QByteArray body(qsizetype(length + 4), Qt::Uninitialized);
                if (!file.Read(body.data(), length + 4)) return TPngData::Unreadable;
                if (ihdr) {
                    expected = PictureDataBytes(reinterpret_cast<const uchar*>(body.constData()));
                    if (expected <= 0) return TPngData::Unreadable;
                }
                if (keepIt) {
                    head->append(reinterpret_cast<const char*>(chunk), 8);
                    head->append(body);
                }
            } else if (!file.Skip(length + 4)) {
                return TPngData::Unreadable;
            }
            continue;
        }
        if (expected < 0) return TPngData::Unreadable;
        inData = true;
        qint64 left = length;
        while (left > 0) {
            if (DecodeCancelled()) return TPngData::Cancelled;
            const uchar* piece = nullptr;
            const qint64 n = file.ReadSome(&piece, left);
            if (n <= 0) return TPngData::Unreadable;
            left -= n;
            z.next_in = const_cast<uchar*>(piece);
            z.avail_in = uInt(n);
            while (z.avail_in > 0) {
                // Kept: room for the picture's data only. Checked: room for it and one byte more,
                // which tells that there is more.
                uchar* out = kept ? reinterpret_cast<uchar*>(kept->data()) + produced : scratch.data();
                const qint64 room = kept ? expected - produced : std::min<qint64>(qint64(scratch.size()), expected + 1 - produced);
                z.next_out = out;
                z.avail_out = uInt(room);
                const int r = inflate(&z, Z_NO_FLUSH);
                produced += qint64(z.next_out - out);
                if (kept ? produced >= expected : produced > expected) return TPngData::Beyond;
                if (r == Z_STREAM_END) return TPngData::Fits;
                if (r != Z_OK && r != Z_BUF_ERROR) return TPngData::Unreadable;
            }
        }
        if (!file.Skip(4)) return TPngData::Unreadable;  // its CRC
    }
}

}  // namespace

TPngData CheckPngData(QIODevice* device) {
    if (!device) return TPngData::Unreadable;
    return WalkPngData(device, nullptr, nullptr);
}

QByteArray BoundedPng(QIODevice* device) {
    if (!device || !device->seek(0)) return {};
    // The picture's size first, from the header chunk right after the signature.
    const QByteArray start = device->read(8 + 8 + 13);
    if (start.size() != 29 || start.mid(12, 4) != "IHDR") return {};
    const qint64 expected = PictureDataBytes(reinterpret_cast<const uchar*>(start.constData()) + 16);
    if (expected <= 0 || expected > (qint64(1) << 31) - (1 << 20)) return {};
    QByteArray head, picture;
    picture.resize(qsizetype(expected));
    if (WalkPngData(device, &head, &picture) != TPngData::Beyond) return {};
    // The data again as one zlib stream of stored blocks (no compression: it is read once).
    QByteArray z;
    z.reserve(qsizetype(expected + expected / 65535 * 5 + 16));
    z.append("\x78\x01", 2);
    for (qint64 at = 0; at < expected;) {
        const qint64 n = std::min<qint64>(65535, expected - at);
        const char block[5] = {char(at + n == expected ? 1 : 0), char(n & 0xFF), char(n >> 8), char(~n & 0xFF), char((~n >> 8) & 0xFF)};
        z.append(block, 5);
        z.append(picture.constData() + at, qsizetype(n));
        at += n;
    }
    PutBe32(z, quint32(adler32_z(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(picture.constData()), size_t(expected))));
    picture = QByteArray();
    QByteArray out = head;
    for (qsizetype at = 0; at < z.size(); at += 1 << 20) PutChunk(out, "IDAT", z.constData() + at, std::min<qsizetype>(1 << 20, z.size() - at));
    PutChunk(out, "IEND", "", 0);
    return out;
}

}  // namespace vexlo::ui

// What reading a hostile picture costs is bounded by the picture, not by its file: the bytes read
// (the process's read calls) and the pages touched (its page faults) are counted around each door
// of the loader. Before: a 1 x 1 PNG whose data inflates to 8 GiB was read to its end (8 MB) and
// inflated whole by the PNG reader; a JPEG with a gigabyte of stray bytes after its start marker
// had every page of them touched (read a byte at a time, twice); a JPEG 2000 file padded to a
// gigabyte was read whole for its size.
#include "PicturesTestSupport.h"
#include "MadePictures.h"

#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PictureCodecs.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

constexpr long long kGiB = 1LL << 30;

// What this process has read so far: bytes through read calls (`rchar`), or the read calls
// themselves (`syscr`).
long long ProcIo(const char* field) {
    std::ifstream io("/proc/self/io");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(io, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}
long long ReadBytes() { return ProcIo("rchar"); }
long long ReadCalls() { return ProcIo("syscr"); }

long long PageFaults() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_minflt + use.ru_majflt;
}

void Be32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
}

std::string Chunk(const char* type, const std::string& body) {
    std::string out;
    Be32(out, uint32_t(body.size()));
    const std::string tb = std::string(type, 4) + body;
    out += tb;
    Be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    return out;
}

// A PNG of w x h grey pixels of 0x80 (interlaced or not) whose data goes on with zeros until it
// has inflated to `inflated` bytes: a megabyte of zeros deflated once, repeated (each copy refers
// only to zeros before it).
std::string PngBomb(uint32_t w, uint32_t h, bool interlaced, long long inflated) {
    std::string ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00", 4) + char(interlaced ? 1 : 0);
    // The rows as the reader expects them (Adam7 passes of an interlaced one).
    std::string raw;
    const auto rows = [&](uint32_t pw, uint32_t ph) {
        for (uint32_t y = 0; pw && y < ph; ++y) raw += '\0' + std::string(pw, '\x80');
    };
    if (!interlaced) {
        rows(w, h);
    } else {
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass)
            rows(w > uint32_t(p[0]) ? (w - p[0] + p[2] - 1) / p[2] : 0, h > uint32_t(p[1]) ? (h - p[1] + p[3] - 1) / p[3] : 0);
    }
    z_stream z{};
    deflateInit(&z, 9);
    std::string out(1 << 22, '\0');
    const auto deflated = [&](const std::string& in) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        return out.substr(0, out.size() - z.avail_out);
    };
    const std::string zeros(1 << 20, '\0');
    std::string data = deflated(raw);
    data += deflated(zeros);
    const std::string unit = deflated(zeros);
    deflateEnd(&z);
    for (long long left = inflated - (1 << 20) * 2; left > 0; left -= 1 << 20) data += unit;
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += Chunk("IHDR", ihdr);
    for (size_t at = 0; at < data.size(); at += 1 << 20) png += Chunk("IDAT", data.substr(at, 1 << 20));
    return png + Chunk("IEND", "");
}

// A valid w x h grey PNG whose data comes after `empty` IDAT chunks of no bytes (12 bytes each).
std::string PngAfterEmptyChunks(uint32_t w, uint32_t h, long long empty) {
    std::string ihdr;
    Be32(ihdr, w);
    Be32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) raw += '\0' + std::string(w, '\x80');
    uLongf size = compressBound(uLong(raw.size()));
    std::string data(size, '\0');
    compress(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    data.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += Chunk("IHDR", ihdr);
    const std::string none = Chunk("IDAT", "");
    png.reserve(png.size() + size_t(empty) * none.size() + data.size() + 64);
    for (long long i = 0; i < empty; ++i) png += none;
    png += Chunk("IDAT", data);
    return png + Chunk("IEND", "");
}

// `bytes` with a hole of `gap` bytes (zeros, never written) after its first `keep` bytes.
void WriteWithHole(const std::filesystem::path& path, const std::string& bytes, size_t keep, long long gap) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), keep), ssize_t(keep));
    ASSERT_EQ(::lseek(fd, off_t(gap), SEEK_CUR), off_t(keep + gap));
    ASSERT_EQ(::write(fd, bytes.data() + keep, bytes.size() - keep), ssize_t(bytes.size() - keep));
    ::close(fd);
}

// `text` followed by `blanks` spaces, gzip-compressed: a megabyte of spaces deflated once and
// repeated, as a gzip stream with its true check and length.
std::string GzipPadded(const std::string& text, long long blanks) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(1 << 22, '\0');
    const auto deflated = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        return out.substr(0, out.size() - z.avail_out);
    };
    const std::string spaces(1 << 20, ' ');
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    gz += deflated(text, Z_SYNC_FLUSH);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
    const uLong spacesCrc = crc32(0, reinterpret_cast<const Bytef*>(spaces.data()), uInt(spaces.size()));
    const std::string unit = deflated(spaces, Z_SYNC_FLUSH);
    for (long long i = 0; i < blanks >> 20; ++i) {
        gz += unit;
        crc = crc32_combine(crc, spacesCrc, 1 << 20);
    }
    gz += deflated("", Z_FINISH);
    deflateEnd(&z);
    const unsigned long long length = text.size() + ((blanks >> 20) << 20);
    for (int i = 0; i < 4; ++i) gz += char((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) gz += char((length >> (8 * i)) & 0xFF);
    return gz;
}

std::string Svg(int w, int h) {
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#808080\"/></svg>\n";
}

// An icon file whose one picture is `picture` (a PNG, or a BMP without its file header).
std::string Ico(const std::string& picture, int w, int h) {
    const auto le16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    const auto le32 = [&](std::string& s, unsigned v) { le16(s, v & 0xFFFF), le16(s, v >> 16); };
    std::string ico;
    le16(ico, 0), le16(ico, 1), le16(ico, 1);
    ico += char(w >= 256 ? 0 : w), ico += char(h >= 256 ? 0 : h), ico += '\0', ico += '\0';
    le16(ico, 1), le16(ico, 32), le32(ico, unsigned(picture.size())), le32(ico, 22);
    return ico + picture;
}

}  // namespace

TEST_F(PicturesTest, AHostilePictureCostsWhatItsPictureHoldsNotWhatItsFileHolds) {
    VEXLO_REQUIRE_TOOL("opj_compress");
    TempDir dir;
    // The PNG bombs.
    WriteFile(dir / "one.png", PngBomb(1, 1, false, 8 * kGiB));
    WriteFile(dir / "rows.png", PngBomb(100, 100, false, 2 * kGiB));
    WriteFile(dir / "passes.png", PngBomb(33, 17, true, 2 * kGiB));
    // A 10 x 10 PNG whose data comes after 2,000,000 empty data chunks (24 MB).
    WriteFile(dir / "empty-idats.png", PngAfterEmptyChunks(10, 10, 2000000));
    // A JPEG with a gigabyte of stray bytes after its start marker.
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(QColor(40, 90, 160));
    WriteWithHole(dir / "stray.jpg", EncodeJpeg(photo, false, Scans::One), 2, kGiB);
    // JPEG 2000 by the peer encoder, as a file and as a bare code stream, padded to a gigabyte.
    ASSERT_TRUE(photo.save(Q(dir / "photo.ppm")));
    for (const char* name : {"padded.jp2", "padded.j2k"}) {
        const RunResult r = RunProgram({"opj_compress", "-i", (dir / "photo.ppm").string(), "-o", (dir / name).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(::truncate((dir / name).c_str(), kGiB), 0);
    }

    // Pictures for readers that bound nothing themselves: an SVG compressed with 256 MB of spaces
    // after it, under a PNG's name; a small one compressed and a plain one, which show; an icon
    // holding a 10000 x 10000 PNG (its reader would make all of it), and one holding a PNG whose
    // data inflates to a gigabyte.
    WriteFile(dir / "svgz.png", GzipPadded(Svg(64, 48), 256LL << 20));
    WriteFile(dir / "small.svgz", GzipPadded(Svg(64, 48), 1 << 20));
    WriteFile(dir / "plain.svg", Svg(64, 48));
    WriteFile(dir / "large.ico", Ico(PngBomb(10000, 10000, false, 200 << 20), 0, 0));
    WriteFile(dir / "bomb.ico", Ico(PngBomb(1, 1, false, kGiB), 1, 1));

    enum class Door { Size, Whole, Fitted };
    const struct {
        const char* file;
        Door door;
        QSize size;            // the picture's (or its header's) size
        long long maxRead;     // bytes read at most
        long long maxFaults;   // pages touched at most
        long long maxCalls = 4000;  // read calls at most
    } rows[] = {
        {"one.png", Door::Whole, {1, 1}, 2 << 20, 4000},
        {"one.png", Door::Fitted, {1, 1}, 2 << 20, 4000},
        {"rows.png", Door::Whole, {100, 100}, 2 << 20, 4000},
        {"rows.png", Door::Fitted, {50, 50}, 2 << 20, 4000},
        {"passes.png", Door::Whole, {33, 17}, 2 << 20, 4000},
        // Its chunks are walked in blocks, not a read (and a seek) each: what is read is the
        // file once for the check and once for the reader, in a few thousand calls.
        {"empty-idats.png", Door::Size, {10, 10}, 1 << 20, 4000},
        {"empty-idats.png", Door::Whole, {10, 10}, 3 * 24 << 20, 4000, 8000},
        {"empty-idats.png", Door::Fitted, {5, 5}, 3 * 24 << 20, 4000, 8000},
        {"stray.jpg", Door::Size, {64, 48}, 1 << 20, 4000},
        {"stray.jpg", Door::Whole, {64, 48}, 1 << 20, 4000},
        {"stray.jpg", Door::Fitted, {32, 24}, 1 << 20, 4000},
        {"padded.jp2", Door::Size, {64, 48}, 1 << 20, 4000},
        {"padded.j2k", Door::Size, {64, 48}, 1 << 20, 4000},
        {"padded.jp2", Door::Fitted, {32, 24}, 1 << 20, 4000},
        // The compressed SVG is inflated no further than an SVG may be: refused, its size unknown.
        {"svgz.png", Door::Size, {}, 1 << 20, 12000},
        {"svgz.png", Door::Whole, {0, 0}, 1 << 20, 12000},
        {"svgz.png", Door::Fitted, {0, 0}, 1 << 20, 12000},
        {"small.svgz", Door::Whole, {64, 48}, 2 << 20, 4000},
        {"small.svgz", Door::Fitted, {32, 24}, 2 << 20, 4000},
        {"plain.svg", Door::Whole, {64, 48}, 1 << 20, 4000},
        // An icon's PNG is read by the PNG reader and its bounds: row by row when shown smaller,
        // its data cut where its picture ends.
        {"large.ico", Door::Size, {10000, 10000}, 1 << 20, 4000},
        {"large.ico", Door::Fitted, {100, 100}, 4 << 20, 4000},
        {"bomb.ico", Door::Whole, {1, 1}, 4 << 20, 4000},
        {"bomb.ico", Door::Fitted, {1, 1}, 4 << 20, 4000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " door " + std::to_string(int(row.door)));
        const QString path = Q(dir / row.file);
        const long long read0 = ReadBytes(), calls0 = ReadCalls(), faults0 = PageFaults();
        QElapsedTimer took;
        took.start();
        QString error;
        QSize got;
        if (row.door == Door::Size) {
            got = ImageFileSize(path);
        } else {
            const QImage img = LoadImageFile(path, row.door == Door::Fitted ? row.size : QSize(), &error);
            got = img.size();
            // The picture itself is what its rows say.
            if (!img.isNull() && (std::string(row.file).find(".png") != std::string::npos || std::string(row.file).find(".ico") != std::string::npos))
                EXPECT_EQ(QColor(img.pixel(0, 0)).red(), 0x80);
        }
        const long long read = ReadBytes() - read0, calls = ReadCalls() - calls0, faults = PageFaults() - faults0;
        std::printf("[ measured ] %s door %d: %lld bytes read in %lld calls, %lld pages touched, %lld ms\n", row.file, int(row.door), read, calls,
                    faults, took.elapsed());
        EXPECT_EQ(got, row.size) << error.toStdString();
        EXPECT_LT(read, row.maxRead);
        EXPECT_LT(faults, row.maxFaults);
        EXPECT_LT(calls, row.maxCalls);
    }
}

// The PNG check says what a file's data inflates to against its picture, and the copy cut where
// the picture ends reads as the same picture as a whole file of the same rows.
TEST_F(PicturesTest, APngWhoseDataOutgrowsItsPictureIsReadFromACopyCutWhereThePictureEnds) {
    const struct {
        uint32_t w, h;
        bool interlaced;
        long long inflated;
        TPngData check;
    } rows[] = {
        {100, 100, false, 100 * 101, TPngData::Fits},  // exactly its rows
        {100, 100, false, 64LL << 20, TPngData::Beyond},
        {33, 17, true, 64LL << 20, TPngData::Beyond},
        {1, 1, false, 64LL << 20, TPngData::Beyond},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        QByteArray bytes = QByteArray::fromStdString(PngBomb(row.w, row.h, row.interlaced, row.inflated));
        if (row.check == TPngData::Fits) {
            // A whole file: the rows alone, ended.
            std::string ihdr;
            Be32(ihdr, row.w);
            Be32(ihdr, row.h);
            ihdr += std::string("\x08\x00\x00\x00\x00", 5);
            std::string raw;
            for (uint32_t y = 0; y < row.h; ++y) raw += '\0' + std::string(row.w, '\x80');
            uLongf size = compressBound(uLong(raw.size()));
            std::string z(size, '\0');
            compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
            bytes = QByteArray::fromStdString(std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", z.substr(0, size)) +
                                              Chunk("IEND", ""));
        }
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        EXPECT_EQ(CheckPngData(&device), row.check);
        if (row.check != TPngData::Beyond) continue;
        const QByteArray cut = BoundedPng(&device);
        ASSERT_FALSE(cut.isEmpty());
        QBuffer again(const_cast<QByteArray*>(&cut));
        again.open(QIODevice::ReadOnly);
        EXPECT_EQ(CheckPngData(&again), TPngData::Fits);
        // Qt's own reader of the cut copy is the oracle for the picture the loader shows.
        const QImage peer = QImage::fromData(cut, "png");
        ASSERT_EQ(peer.size(), QSize(int(row.w), int(row.h)));
        EXPECT_EQ(QColor(peer.pixel(int(row.w) - 1, int(row.h) - 1)).red(), 0x80);
        QString error;
        const QImage shown = LoadImageData(bytes, {}, &error);
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), peer.convertToFormat(QImage::Format_RGB32)) << error.toStdString();
    }
}

// A decode given up (the quick view moved on, the window closed) stops inside the check of a
// bomb's data rather than inflating it.
TEST_F(PicturesTest, TheCheckOfAPngsDataStopsWhenItsDecodeIsGivenUp) {
    QByteArray bytes = QByteArray::fromStdString(PngBomb(1, 1, false, 64LL << 20));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const std::atomic<bool> cancel{true};
    const TDecodeCancelScope scope(&cancel);
    EXPECT_EQ(CheckPngData(&device), TPngData::Cancelled);
    EXPECT_TRUE(LoadImageData(bytes).isNull());
}

namespace {

// A file that counts what reaches its system calls: the buffer fills (readData) and the seeks.
class TCountingFile : public QFile {
public:
    using QFile::QFile;
    bool seek(qint64 pos) override {
        ++seeks;
        return QFile::seek(pos);
    }
    long long seeks = 0, reads = 0;

protected:
    qint64 readData(char* data, qint64 max) override {
        ++reads;
        return QFile::readData(data, max);
    }
};

}  // namespace

// The walk over a PNG's chunks reads its file in blocks: a file cut into millions of empty data
// chunks costs a read a block, not a seek (and a refill) a chunk, and a decode given up stops
// within the walk. Before: 2,000,000 seeks for 2,000,000 empty chunks.
TEST_F(PicturesTest, TheWalkOverAPngsChunksCostsItsBlocksNotItsChunks) {
    TempDir dir;
    const long long empty = 2000000;
    WriteFile(dir / "empty-idats.png", PngAfterEmptyChunks(10, 10, empty));
    const long long size = 8 + 25 + empty * 12 + 100;
    const struct {
        bool cancelled;
        TPngData check;
    } rows[] = {{false, TPngData::Fits}, {true, TPngData::Cancelled}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cancelled ? "given up" : "whole");
        TCountingFile file(Q(dir / "empty-idats.png"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::atomic<bool> cancel{row.cancelled};
        const TDecodeCancelScope scope(&cancel);
        EXPECT_EQ(CheckPngData(&file), row.check);
        std::printf("[ measured ] %s: %lld seeks, %lld reads\n", row.cancelled ? "given up" : "whole", file.seeks, file.reads);
        EXPECT_LE(file.seeks + file.reads, 8 + 2 * (size >> 16));
    }
    // The loader shows the picture.
    EXPECT_EQ(LoadImageFile(Q(dir / "empty-idats.png")).size(), QSize(10, 10));
}

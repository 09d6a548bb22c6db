#include "viewers/pictures/ImageLoader.h"

#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/GifFrames.h"
#include "viewers/pictures/JpegCodec.h"
#include "viewers/pictures/PcxCodec.h"
#include "viewers/pictures/PictureCodecs.h"
#include "platform/FileInfo.h"
#include "platform/ListedFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

constexpr qint64 kHeadBytes = 256;
// A PNG read row by row costs time, not memory: up to a gigapixel (a few seconds).
constexpr qint64 kMaxRowPixels = 1000LL * 1000 * 1000;

enum class OwnFormat { None, Pcx, Dcx, Jp2, J2k };

OwnFormat OwnFormatOf(const QByteArray& head) {
    if (IsJp2Data(head)) return OwnFormat::Jp2;
    if (IsJ2kData(head)) return OwnFormat::J2k;
    if (IsDcxData(head)) return OwnFormat::Dcx;
    if (IsPcxData(head)) return OwnFormat::Pcx;
    return OwnFormat::None;
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

// The reasons a picture is not shown, as the person reads them.
const char* const kDamaged = "рисунок повреждён";
const char* const kUnknownFormat = "формат рисунка не распознан";
const char* const kEmpty = "рисунок пуст";

QString TooLarge(QSize size) {
    return size.isValid() ? QStringLiteral("рисунок слишком велик (%1 x %2 точек)").arg(size.width()).arg(size.height())
                          : QStringLiteral("рисунок слишком велик");
}

// Qt's readers refuse any picture above their allocation limit (128 MB: a 7000 x 5000 photograph
// as 32-bit pixels is 140 MB). The limit is raised to what the pixel cap allows, and no further.
void RaiseAllocationLimit() {
    static const bool raised = [] {
        const int wanted = int(kMaxDecodePixels * 4 / (1024 * 1024)) + 1;
        if (QImageReader::allocationLimit() < wanted) QImageReader::setAllocationLimit(wanted);
        return true;
    }();
    (void)raised;
}

QImage FitResult(QImage img, QSize fitInto) {
    if (img.isNull() || !fitInto.isValid() || fitInto.isEmpty()) return img;
    const QSize want = FitSize(img.size(), fitInto);
    if (want == img.size()) return img;
    // Smooth scaling averages colours: palette and one-bit pictures are widened first.
    if (img.format() == QImage::Format_Mono || img.format() == QImage::Format_MonoLSB || img.format() == QImage::Format_Indexed8)
        img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return img.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage DecodeOwn(OwnFormat kind, const QByteArray& data, QSize fitInto, QString* error) {
    QImage img;
    switch (kind) {
    case OwnFormat::Jp2:
    case OwnFormat::J2k: img = DecodeJp2(data, fitInto, kMaxDecodePixels); break;
    case OwnFormat::Dcx: img = DecodeDcx(data, kMaxDecodePixels); break;
    case OwnFormat::Pcx: img = DecodePcx(data, 0, kMaxDecodePixels); break;
    case OwnFormat::None: break;
    }
    if (img.isNull()) SetError(error, QString::fromUtf8(kDamaged));
    return FitResult(std::move(img), fitInto);
}

bool Fits(QSize fitInto) { return fitInto.isValid() && !fitInto.isEmpty(); }

QSize Transposed(QSize size, QImageIOHandler::Transformations t) {
    return t & QImageIOHandler::TransformationRotate90 ? size.transposed() : size;
}

// Where a file's data goes on from an offset (JpegSpans): past the hole of a sparse file, found by
// the system without reading it.
using DataFrom = std::function<qint64(qint64)>;

// The same for an open file. The descriptor's offset is put back when the finder goes.
class TDataFinder {
public:
    explicit TDataFinder(QFile& f) : fd_(f.handle()), pos_(fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1) {}
    ~TDataFinder() {
        if (pos_ >= 0) ::lseek(fd_, pos_, SEEK_SET);
    }
    TDataFinder(const TDataFinder&) = delete;
    TDataFinder& operator=(const TDataFinder&) = delete;
    DataFrom Find() const {
        if (fd_ < 0 || pos_ < 0) return {};
        return [fd = fd_](qint64 at) -> qint64 {
            const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
            if (data >= 0) return qint64(data);
            return errno == ENXIO ? std::numeric_limits<qint64>::max() : at;  // nothing but a hole left
        };
    }

private:
    int fd_;
    off_t pos_;
};

// A JPEG through libjpeg: decoded no larger than twice what is wanted, turned the way it was
// taken, fitted. False when libjpeg is not there (Qt's reader takes the file then).
bool ReadJpeg(const QByteArray& data, QSize fitInto, QString* error, QImage* out, const DataFrom& dataFrom) {
    TJpegPicture picture;
    QSize atLeast;
    const TJpegSpans spans = JpegSpans(data, dataFrom);
    if (DecodeCancelled()) {
        *out = QImage();
        return true;
    }
    if (Fits(fitInto)) {
        const TJpegResult header = ReadJpegHeader(data, picture, &spans);
        if (header == TJpegResult::Unavailable) return false;
        if (header == TJpegResult::Ok) {
            const QImageIOHandler::Transformations turn = OrientationTransform(picture.orientation);
            atLeast = Transposed(FitSize(Transposed(picture.stored, turn), fitInto * 2), turn);
        }
    }
    switch (DecodeJpeg(data, atLeast, kMaxDecodePixels, picture, &spans)) {
    case TJpegResult::Unavailable: return false;
    case TJpegResult::Ok:
        *out = FitResult(Transformed(std::move(picture.image), OrientationTransform(picture.orientation)), fitInto);
        return true;
    case TJpegResult::TooLarge:
        SetError(error, TooLarge(Transposed(picture.stored, OrientationTransform(picture.orientation))));
        break;
    case TJpegResult::Damaged: SetError(error, QString::fromUtf8(kDamaged)); break;
    }
    *out = QImage();
    return true;
}

// A GIF's first picture, composed on a canvas no larger than twice the wanted box (Qt's reader
// would make the whole logical screen the file claims, 400 MB for 10000 x 10000). False when
// giflib is not there (Qt's reader takes the file then).
bool ReadGif(const QByteArray& data, QSize fitInto, QString* error, QImage* out) {
    TGifFrames frames;
    if (!frames.Open(data, Fits(fitInto) ? fitInto * 2 : QSize(), Fits(fitInto) ? kMaxDecodePixels : 0)) return false;
    *out = QImage();
    const QSize screen = frames.ScreenSize();
    if (!Fits(fitInto) && qint64(screen.width()) * screen.height() > kMaxDecodePixels) {
        SetError(error, TooLarge(screen));
        return true;
    }
    QImage canvas;
    int delay = 0;
    switch (frames.Next(&canvas, &delay)) {
    case TGifFrames::Step::Frame: *out = FitResult(std::move(canvas), fitInto); break;
    case TGifFrames::Step::End: SetError(error, QString::fromUtf8(kEmpty)); break;
    case TGifFrames::Step::Damaged: SetError(error, QString::fromUtf8(kDamaged)); break;
    }
    return true;
}

// The pictures read from their bytes here rather than by Qt's readers: our own formats, JPEG, and
// a GIF that is not whole (Qt would show what it has of it as if it were all). True when `data` was
// one of them; the picture, or why there is none, is then set.
bool ReadOwn(const QByteArray& data, QSize fitInto, QString* error, QImage* out, const DataFrom& dataFrom = {}) {
    const QByteArray head = data.left(kHeadBytes);
    const OwnFormat own = OwnFormatOf(head);
    if (own != OwnFormat::None) {
        *out = DecodeOwn(own, data, fitInto, error);
        return true;
    }
    if (IsJpegData(head)) return ReadJpeg(data, fitInto, error, out, dataFrom);
    if (head.startsWith("GIF8")) {
        const TGifShape shape = GifShape(data);
        if (shape == TGifShape::Whole) return ReadGif(data, fitInto, error, out);
        SetError(error, QString::fromUtf8(shape == TGifShape::NoPicture ? kEmpty : kDamaged));
        *out = QImage();
        return true;
    }
    return false;
}

// The file's bytes: mapped when the system can, read otherwise. They live as long as `f` is open.
QByteArray FileBytes(QFile& f) {
    if (uchar* mapped = f.map(0, f.size())) return QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(f.size()));
    f.seek(0);
    return f.readAll();
}

// Qt's readers: scaled decoding where the handler has it, the pixel cap where it has not, the
// picture turned as its file says (a TIFF's orientation). A PNG shown smaller than it is goes
// through our own row-by-row reader (`rows`) instead.
QImage ReadWith(QImageReader& reader, QSize fitInto, QString* error, bool rows = true) {
    RaiseAllocationLimit();
    reader.setAutoTransform(true);
    const QImageIOHandler::Transformations turn = reader.transformation();
    const QSize full = reader.size();              // as stored
    const QSize shown = Transposed(full, turn);    // as shown
    const bool fit = Fits(fitInto);
    QIODevice* device = reader.device();
    if (rows && fit && full.isValid() && (shown.width() > fitInto.width() || shown.height() > fitInto.height()) &&
        qint64(full.width()) * full.height() <= kMaxRowPixels && reader.format() == "png" && device && device->seek(0)) {
        bool interlaced = false;
        QImage img = DecodePngFitted(device, Transposed(FitSize(shown, fitInto), turn), &interlaced);
        if (!img.isNull()) return Transformed(std::move(img), turn);
        if (!interlaced) {
            SetError(error, QString::fromUtf8(kDamaged));
            return {};
        }
        // Interlaced pictures need all their rows at once: Qt's reader, within the pixel cap.
        if (!device->seek(0)) return {};
        QImageReader whole(device, "png");
        return ReadWith(whole, fitInto, error, false);
    }
    // Only JPEG scales while decoding (fewer DCT coefficients); the other readers that accept a
    // scaled size decode whole and scale without averaging, which turns one-bit and palette
    // pictures black: those are scaled here instead.
    // An SVG is drawn at the size asked for.
    const bool scales = (reader.format() == "jpeg" || reader.format() == "svg") && reader.supportsOption(QImageIOHandler::ScaledSize);
    // The readers whose cost the bytes do not tell are held to the pixel cap before they read: a
    // picture whose size they cannot tell first is not read.
    const QByteArray format = reader.format();
    if (!full.isValid() && format != "png" && format != "bmp" && format != "pbm" && format != "pgm" && format != "ppm") {
        SetError(error, QString::fromUtf8(kDamaged));
        return {};
    }
    if (full.isValid()) {
        const qint64 pixels = qint64(full.width()) * full.height();
        if (pixels <= 0) {
            SetError(error, QString::fromUtf8(kEmpty));
            return {};
        }
        if (pixels > kMaxDecodePixels && !(fit && scales)) {
            SetError(error, TooLarge(shown));
            return {};
        }
        // No more pixels than the file's bytes can make, before Qt's reader allocates them: a BMP
        // at most 16,384 a byte (its run-length codes may skip 255 x 255 pixels in four bytes), a
        // portable map 8 (one bit each).
        // WBMP holds a bit a pixel too, an XBM at least two pixels a byte of its text (five
        // characters hold eight), an XPM a character a pixel at the least.
        const qint64 perByte = format == "bmp"                                                       ? 16384
                               : format == "pbm" || format == "pgm" || format == "ppm" || format == "wbmp" ? 8
                               : format == "xbm"                                                     ? 2
                               : format == "xpm"                                                     ? 1
                                                                                                     : 0;
        if (perByte > 0 && device && device->size() > 0 && pixels > device->size() * perByte) {
            SetError(error, QString::fromUtf8(kDamaged));
            return {};
        }
        // Decode at twice the box, so the last smooth step still has pixels to average. The
        // reader scales the picture as stored, before it turns it.
        if (fit && scales) {
            const QSize want = Transposed(FitSize(shown, fitInto * 2), turn);
            if (want.width() < full.width() || want.height() < full.height()) reader.setScaledSize(want);
        }
    }
    // A PNG's reader inflates the data after the picture's last row to its end: a file whose
    // data holds far more than its picture (a few megabytes inflating to gigabytes) is read from
    // a copy cut where the picture ends.
    if (reader.format() == "png" && device) {
        const qint64 at = device->pos();
        switch (CheckPngData(device)) {
        case TPngData::Cancelled: return {};
        case TPngData::Beyond: {
            QByteArray bounded = BoundedPng(device);
            if (bounded.isEmpty()) {
                SetError(error, QString::fromUtf8(DecodeCancelled() ? "" : kDamaged));
                return {};
            }
            QBuffer copy(&bounded);
            copy.open(QIODevice::ReadOnly);
            QImageReader cut(&copy, "png");
            return ReadWith(cut, fitInto, error, false);
        }
        case TPngData::Fits:
        case TPngData::Unreadable: break;
        }
        if (!device->seek(at)) {
            SetError(error, QString::fromUtf8(kDamaged));
            return {};
        }
    }
    QImage img = reader.read();
    if (img.isNull()) {
        // The allocation limit is the one refusal that is no damage.
        const bool tooLarge =
            full.isValid() && qint64(full.width()) * full.height() * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024;
        SetError(error, tooLarge ? TooLarge(shown) : QString::fromUtf8(kDamaged));
        return {};
    }
    return FitResult(std::move(img), fitInto);
}

// TGA files carry no signature, and other readers' loose checks may claim their bytes: a file
// named .tga whose content the TGA reader accepts is read as TGA. `name` is the one KnownName gives.
bool NamedWithoutSignature(const QString& name, QFile& f) {
    if (QFileInfo(name).suffix().compare(QLatin1String("tga"), Qt::CaseInsensitive) != 0) return false;
    return IsTgaHeader(f.peek(kHeadBytes));
}

// The name whose extension tells a picture without a signature: the name the file is listed by
// when the caller gives it, otherwise the path read. A path such as /proc/self/fd/N (the quick
// view reads the file it holds open by it) says nothing of the picture.
QString KnownName(const QString& path, const QString& name) { return name.isEmpty() ? path : name; }

// An SVG is given to its reader only whole within this many bytes (inflated, for a compressed
// one): the reader holds the whole text and its tree, and draws all of it.
constexpr qint64 kMaxSvgBytes = 16LL << 20;

bool StartsAsSvg(const QByteArray& text) {
    QByteArrayView at(text);
    if (at.startsWith("\xEF\xBB\xBF")) at = at.sliced(3);
    while (!at.isEmpty() && (at.front() == ' ' || at.front() == '\t' || at.front() == '\r' || at.front() == '\n')) at = at.sliced(1);
    return at.startsWith("<") && text.contains("<svg");
}

// Up to `limit` + 1 bytes of the gzip stream on `device` (from its start) inflated: more than
// `limit` says the stream holds more. Empty when it is damaged or the decode was given up.
QByteArray InflatedGzip(QIODevice* device, qint64 limit) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK || !device->seek(0)) return {};
    QByteArray out;
    QByteArray in;
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc != Z_STREAM_END && out.size() <= limit && !DecodeCancelled()) {
        if (z.avail_in == 0) {
            in = device->read(256 * 1024);
            if (in.isEmpty()) break;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = uInt(in.size());
        }
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
    }
    inflateEnd(&z);
    if (DecodeCancelled() || (rc != Z_STREAM_END && out.size() <= limit)) return {};
    return out;
}

quint32 Le32(const QByteArray& b, qint64 at) {
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint32 Be32(const QByteArray& b, qint64 at) {
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// A PNG held inside another file (an icon's picture) passes the checks a PNG file does: its
// picture within the pixel cap, and its data no more than its picture holds.
bool EmbeddedPngBounded(const QByteArray& png) {
    if (png.size() < 33) return false;
    const qint64 pixels = qint64(Be32(png, 16)) * Be32(png, 20);
    if (pixels <= 0 || pixels > kMaxDecodePixels) return false;
    QByteArray copy = png;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return CheckPngData(&buffer) == TPngData::Fits;
}

// What is given to Qt's readers. Each reader installed either has its cost bounded here before it
// reads, or is not given the file:
//  - PNG, BMP, the portable maps, WBMP, XPM, XBM: bounded in ReadWith (pixels against bytes, a PNG's
//    data against its picture, row by row when shown smaller); JPEG and GIF are read by our own
//    readers before this; TGA by ours when the name says TGA.
//  - SVG: a plain SVG within kMaxSvgBytes, a compressed one only once inflated within that bound,
//    read from the inflated copy.
//  - ICO and CUR: the picture shown (the first of the directory) checked where it lies: a PNG is
//    read from its copy by the PNG reader and its bounds, a BMP's size checked against its bytes.
//  - ICNS: every PNG it holds passes the PNG checks.
//  - TIFF, WebP, MNG and any other: their size read before the picture (refused when unknown) and
//    held to the pixel cap, and Qt's allocation limit under every read.
struct TQtSource {
    QByteArray format;    // the reader to read with; empty: no reader is given the file
    QByteArray fileFormat;  // what the file is (an icon's PNG is read as "png" from an "ico")
    QByteArray copy;      // read from this instead of the file when set
    QString refusal;      // why no reader is given it
};

QByteArray QtFormatOf(QIODevice* device, const QString& known) {
    device->seek(0);
    QByteArray format;
    {
        QImageReader reader(device);
        reader.setDecideFormatFromContent(true);
        format = reader.format();
    }
    if (format.isEmpty() && !known.isEmpty()) {
        // Formats without a signature: the name's extension says which reader to try.
        device->seek(0);
        const QByteArray suffix = QFileInfo(known).suffix().toLower().toLatin1();
        QImageReader bySuffix(device, suffix);
        bySuffix.setAutoDetectImageFormat(false);
        if (!suffix.isEmpty() && bySuffix.canRead()) format = suffix;
    }
    device->seek(0);
    return format;
}

TQtSource QtSourceFor(QIODevice* device, const QString& known) {
    TQtSource source;
    const QByteArray format = QtFormatOf(device, known);
    source.fileFormat = format;
    if (format.isEmpty()) {
        source.refusal = QString::fromUtf8(device->size() == 0 ? kEmpty : kUnknownFormat);
        return source;
    }
    const QByteArray head = device->peek(kHeadBytes);
    if (format == "svg" || format == "svgz") {
        source.fileFormat = "svg";
        if (head.startsWith("\x1f\x8b")) {
            source.copy = InflatedGzip(device, kMaxSvgBytes);
            device->seek(0);
            if (source.copy.size() > kMaxSvgBytes) {
                source.copy.clear();
                source.refusal = TooLarge({});
                return source;
            }
            if (source.copy.isEmpty() || !StartsAsSvg(source.copy.left(4096))) {
                source.copy.clear();
                source.refusal = QString::fromUtf8(DecodeCancelled() ? "" : kDamaged);
                return source;
            }
        } else if (device->size() > kMaxSvgBytes) {
            source.refusal = TooLarge({});
            return source;
        } else if (!StartsAsSvg(head)) {
            source.refusal = QString::fromUtf8(kUnknownFormat);
            return source;
        }
        source.format = "svg";
        return source;
    }
    if (format == "ico" || format == "cur") {
        // The directory's first picture is the one shown.
        const QByteArray dir = device->peek(6 + 16);
        const qint64 size = device->size();
        if (dir.size() < 22 || (dir[4] == 0 && dir[5] == 0)) {
            source.refusal = QString::fromUtf8(kDamaged);
            return source;
        }
        const qint64 bytes = Le32(dir, 6 + 8), at = Le32(dir, 6 + 12);
        if (bytes <= 0 || at < 22 || at + bytes > size || !device->seek(at)) {
            source.refusal = QString::fromUtf8(kDamaged);
            return source;
        }
        const QByteArray picture = device->read(bytes);
        device->seek(0);
        if (picture.startsWith(kPngSignature)) {
            source.format = "png";
            source.copy = picture;
            return source;
        }
        // A BMP without its file header: its rows and mask, at least a bit a pixel each.
        if (picture.size() < 16) {
            source.refusal = QString::fromUtf8(kDamaged);
            return source;
        }
        const qint64 width = qint32(Le32(picture, 4)), height = qint32(Le32(picture, 8)) / 2;
        const qint64 pixels = std::abs(width) * std::abs(height);
        if (pixels > kMaxDecodePixels || pixels > qint64(picture.size()) * 4) {
            source.refusal = pixels > kMaxDecodePixels ? TooLarge(QSize(int(std::abs(width)), int(std::abs(height)))) : QString::fromUtf8(kDamaged);
            return source;
        }
        source.format = format;
        return source;
    }
    if (format == "icns") {
        // Its elements: a type and a length (with its own eight bytes) each, after eight bytes.
        const qint64 size = device->size();
        qint64 at = 8;
        while (at + 8 <= size) {
            if (!device->seek(at)) break;
            const QByteArray element = device->read(8);
            if (element.size() < 8) break;
            const qint64 length = Be32(element, 4);
            if (length < 8 || at + length > size) break;
            if (device->peek(8) == QByteArray(kPngSignature, 8) && !EmbeddedPngBounded(device->read(length - 8))) {
                device->seek(0);
                source.refusal = QString::fromUtf8(kDamaged);
                return source;
            }
            at += length;
        }
        device->seek(0);
    }
    source.format = format;
    return source;
}

// A reader of `source`, from its copy (kept in `copy`) or from `device`.
void ReaderFor(const TQtSource& source, QIODevice* device, QBuffer& copy, QImageReader& reader) {
    if (!source.copy.isNull()) {
        copy.setData(source.copy);
        copy.open(QIODevice::ReadOnly);
        device = &copy;
    } else {
        device->seek(0);
    }
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    reader.setDevice(device);
    reader.setFormat(source.format);
}

}  // namespace

// Opens an image file for reading when it is a regular file (or a folder's link to one), as it is
// at the open: a FIFO, socket or device in its place is refused without being opened (a FIFO
// would hold the reader, the thumbnail loader among them, in open() for ever). `why`, when given,
// says what the file is otherwise.
bool OpenImage(QFile& f, QString* why = nullptr) {
    platform::ListedFile file(QFile::encodeName(f.fileName()).toStdString());
    if (file && f.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        file.Release();
        return true;
    }
    if (why) *why = file ? f.errorString() : QString::fromStdString(file.Why());
    return false;
}

QSize FitSize(QSize size, QSize box) {
    if (size.isEmpty() || box.isEmpty()) return size;
    if (size.width() <= box.width() && size.height() <= box.height()) return size;
    const double s = std::min(double(box.width()) / size.width(), double(box.height()) / size.height());
    return QSize(std::max(1, int(std::lround(size.width() * s))), std::max(1, int(std::lround(size.height() * s))));
}

QByteArray ImageFormatOf(const QString& path, const QString& name) {
    const QString known = KnownName(path, name);
    QFile f(path);
    if (!OpenImage(f)) return {};
    const QByteArray head = f.peek(kHeadBytes);
    switch (OwnFormatOf(head)) {
    case OwnFormat::Jp2: return "jp2";
    case OwnFormat::J2k: return "j2k";
    case OwnFormat::Dcx: return "dcx";
    case OwnFormat::Pcx: return "pcx";
    case OwnFormat::None: break;
    }
    if (NamedWithoutSignature(known, f)) return "tga";
    QByteArray format = QtFormatOf(&f, known);
    if (format == "svgz") format = "svg";
    if (format == "pbm" || format == "pgm" || format == "ppm") format = "ppm";
    return format;
}

QSize ImageFileSize(const QString& path, const QString& name) {
    const QString known = KnownName(path, name);
    QFile f(path);
    if (!OpenImage(f)) return {};
    const QByteArray head = f.peek(kHeadBytes);
    const OwnFormat own = OwnFormatOf(head);
    if (own == OwnFormat::Jp2 || own == OwnFormat::J2k) return Jp2HeaderSize(f);
    if (own == OwnFormat::Pcx || own == OwnFormat::Dcx) {
        QByteArray h = head;
        if (own == OwnFormat::Dcx) {
            const auto* p = reinterpret_cast<const uchar*>(head.constData());
            const qint64 at = qint64(p[4]) | qint64(p[5]) << 8 | qint64(p[6]) << 16 | qint64(p[7]) << 24;
            if (!f.seek(at)) return {};
            h = f.read(128);
            if (!IsPcxData(h)) return {};
        }
        const auto* p = reinterpret_cast<const uchar*>(h.constData());
        return QSize((p[8] | p[9] << 8) - (p[4] | p[5] << 8) + 1, (p[10] | p[11] << 8) - (p[6] | p[7] << 8) + 1);
    }
    if (IsJpegData(head)) {
        TJpegPicture picture;
        const QByteArray bytes = FileBytes(f);
        TJpegSpans spans;
        {
            const TDataFinder finder(f);
            spans = JpegSpans(bytes, finder.Find());
        }
        switch (ReadJpegHeader(bytes, picture, &spans)) {
        case TJpegResult::Ok: return Transposed(picture.stored, OrientationTransform(picture.orientation));
        case TJpegResult::Unavailable: f.seek(0); break;
        default: return {};
        }
    }
    if (NamedWithoutSignature(known, f)) {
        const auto* p = reinterpret_cast<const uchar*>(head.constData());
        return QSize(p[12] | p[13] << 8, p[14] | p[15] << 8);
    }
    const TQtSource source = QtSourceFor(&f, known);
    if (source.format.isEmpty()) return {};
    QBuffer copy;
    QImageReader reader;
    ReaderFor(source, &f, copy, reader);
    return Transposed(reader.size(), reader.transformation());
}

QImage LoadImageFile(const QString& path, QSize fitInto, QString* error, const QString& name) {
    const QString known = KnownName(path, name);
    try {
        QFile f(path);
        if (QString why; !OpenImage(f, &why)) {
            SetError(error, why);
            return {};
        }
        const QByteArray head = f.peek(kHeadBytes);
        if (OwnFormatOf(head) != OwnFormat::None || IsJpegData(head) || head.startsWith("GIF8")) {
            if (f.size() > (qint64(1) << 31)) {
                SetError(error, TooLarge({}));
                return {};
            }
            QImage img;
            bool own = false;
            {
                const TDataFinder finder(f);
                own = ReadOwn(FileBytes(f), fitInto, error, &img, finder.Find());
            }
            if (own) return img;
            f.seek(0);
        }
        if (NamedWithoutSignature(known, f)) {
            QImage tga = DecodeTga(f.readAll(), kMaxDecodePixels);
            if (tga.isNull()) SetError(error, QString::fromUtf8(kDamaged));
            return FitResult(std::move(tga), fitInto);
        }
        const TQtSource source = QtSourceFor(&f, known);
        if (source.format.isEmpty()) {
            SetError(error, source.refusal);
            return {};
        }
        QBuffer copy;
        QImageReader reader;
        ReaderFor(source, &f, copy, reader);
        return ReadWith(reader, fitInto, error);
    } catch (const std::bad_alloc&) {
        // A decoder that runs out of memory, or fails otherwise, gives an empty picture.
        SetError(error, TooLarge({}));
        return {};
    } catch (const std::exception&) {
        SetError(error, QString::fromUtf8(kDamaged));
        return {};
    }
}

QImage LoadImageData(const QByteArray& data, QSize fitInto, QString* error) {
    try {
        QImage img;
        if (ReadOwn(data, fitInto, error, &img)) return img;
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        const TQtSource source = QtSourceFor(&buffer, {});
        if (source.format.isEmpty()) {
            SetError(error, source.refusal);
            return {};
        }
        QBuffer copy;
        QImageReader reader;
        ReaderFor(source, &buffer, copy, reader);
        return ReadWith(reader, fitInto, error);
    } catch (const std::bad_alloc&) {
        SetError(error, TooLarge({}));
        return {};
    } catch (const std::exception&) {
        SetError(error, QString::fromUtf8(kDamaged));
        return {};
    }
}

QImageIOHandler::Transformations OrientationTransform(int orientation) {
    using T = QImageIOHandler;
    switch (orientation) {
    case 2: return T::TransformationMirror;
    case 3: return T::TransformationRotate180;
    case 4: return T::TransformationFlip;
    case 5: return T::TransformationFlipAndRotate90;   // turned over the main diagonal
    case 6: return T::TransformationRotate90;
    case 7: return T::TransformationMirrorAndRotate90;  // turned over the other diagonal
    case 8: return T::TransformationRotate270;
    default: return T::TransformationNone;
    }
}

QImage Transformed(QImage image, QImageIOHandler::Transformations turn) {
    if (image.isNull() || turn == QImageIOHandler::TransformationNone) return image;
    // Mirrored (left-right), flipped (top-bottom), then turned a quarter clockwise: the order the
    // transformation flags are defined in.
    const bool mirror = turn & QImageIOHandler::TransformationMirror, flip = turn & QImageIOHandler::TransformationFlip;
    if (mirror || flip) image = std::move(image).mirrored(mirror, flip);
    if (turn & QImageIOHandler::TransformationRotate90) image = image.transformed(QTransform().rotate(90));
    return image;
}

}  // namespace vexlo::ui

/*
 * Reads and writes JPEG 2000, GIF and TGA pictures in memory, and finds the size or shape of some
 * of them without decoding any pixels. JPEG 2000 work and GIF writing go through tables of library
 * functions filled on first use, so code must test the table's ok flag before it calls through
 * one. Decoding JPEG 2000 starts with Jp2Open, which ties the bytes, stream, codec and header
 * together; encoding writes through callbacks into a growing byte array. TGA and the GIF block
 * walk are done by hand on the raw bytes. Failures come back as a null image, an invalid size or
 * an empty array, with no exception thrown here.
 */
#include "viewers/pictures/PictureCodecs.h"

#include <QIODevice>

#include "platform/LibraryTable.h"

#include <QBuffer>
#include <QHash>

#include <gif_lib.h>
#include <openjpeg.h>

#include <cstdio>
#include <string>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vexlo::ui {

namespace {

// OpenJPEG and giflib are opened the first time a JPEG 2000 picture is read or written or a GIF
// file is written, not when the program starts.
#define VEXLO_OPJ_FUNCS(X) \
    X(create_compress) X(create_decompress) X(decode) X(destroy_codec) X(destroy_cstr_info) \
    X(encode) X(end_compress) X(end_decompress) X(get_cstr_info) X(image_create) X(image_destroy) \
    X(read_header) X(set_decoded_resolution_factor) X(set_default_decoder_parameters) \
    X(set_default_encoder_parameters) X(set_error_handler) X(set_info_handler) \
    X(set_warning_handler) X(setup_decoder) X(setup_encoder) X(start_compress) X(stream_create) \
    X(stream_destroy) X(stream_set_read_function) X(stream_set_seek_function) \
    X(stream_set_skip_function) X(stream_set_user_data) X(stream_set_user_data_length) \
    X(stream_set_write_function)

// One pointer for each name in the list above, typed by decltype from the library's own header. A
// function added to the list gets its field here and its symbol in Opj() with no other change.
struct OpjLib {
#define VEXLO_OPJ_FIELD(n) decltype(&::opj_##n) n = nullptr;
    VEXLO_OPJ_FUNCS(VEXLO_OPJ_FIELD)
#undef VEXLO_OPJ_FIELD
    bool ok = false;
};

const OpjLib& Opj() {
    // A function-local static is built once, even when several threads arrive together. A failed
    // load is therefore remembered and reported once, and later calls return the same table with
    // ok false.
    static const OpjLib lib = [] {
        OpjLib l;
        std::string error;
#define VEXLO_OPJ_SYMBOL(n) {"opj_" #n, reinterpret_cast<void**>(&l.n)},
        // The macro expands to pairs of symbol name and address of the matching field, so the
        // loader writes straight into l before it is returned.
        l.ok = platform::OpenLibraryTable("libopenjp2.so.7", {VEXLO_OPJ_FUNCS(VEXLO_OPJ_SYMBOL)}, &error);
#undef VEXLO_OPJ_SYMBOL
        if (!l.ok) std::fprintf(stderr, "vexlo: JPEG 2000 is not available: %s\n", error.c_str());
        return l;
    }();
    return lib;
}

#define VEXLO_GIF_FUNCS(X) \
    X(EGifCloseFile) X(EGifGCBToExtension) X(EGifOpen) X(EGifPutExtension) X(EGifPutImageDesc) \
    X(EGifPutLine) X(EGifPutScreenDesc) X(GifFreeMapObject) X(GifMakeMapObject)

// The same scheme as OpjLib; the names are listed in full here because they share no common
// prefix.
struct GifLib {
#define VEXLO_GIF_FIELD(n) decltype(&::n) n = nullptr;
    VEXLO_GIF_FUNCS(VEXLO_GIF_FIELD)
#undef VEXLO_GIF_FIELD
    bool ok = false;
};

const GifLib& Gif() {
    static const GifLib lib = [] {
        GifLib l;
        std::string error;
#define VEXLO_GIF_SYMBOL(n) {#n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libgif.so.7", {VEXLO_GIF_FUNCS(VEXLO_GIF_SYMBOL)}, &error);
#undef VEXLO_GIF_SYMBOL
        if (!l.ok) std::fprintf(stderr, "vexlo: GIF writing is not available: %s\n", error.c_str());
        return l;
    }();
    return lib;
}

// ---- OpenJPEG over memory

struct MemoryIn {
    // Borrowed, not copied: the caller's bytes must outlive every stream that reads through this.
    const uchar* data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T pos = 0;
};

OPJ_SIZE_T MemRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<MemoryIn*>(user);
    // OpenJPEG takes a count of -1 as the end of the stream; a zero would not say that. A request
    // that runs past the end gets just the bytes left: with 10 left and 64 asked for, 10 are
    // copied.
    if (m->pos >= m->size) return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T take = std::min(n, m->size - m->pos);
    std::memcpy(buffer, m->data + m->pos, take);
    m->pos += take;
    return take;
}
OPJ_OFF_T MemSkip(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemoryIn*>(user);
    // A negative n steps back, but not past the first byte, and the result is the distance really
    // moved: from position 3, a skip of -5 returns -3.
    if (n < 0) {
        const OPJ_SIZE_T back = std::min<OPJ_SIZE_T>(OPJ_SIZE_T(-n), m->pos);
        m->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const OPJ_SIZE_T fwd = std::min<OPJ_SIZE_T>(OPJ_SIZE_T(n), m->size - m->pos);
    m->pos += fwd;
    return OPJ_OFF_T(fwd);
}
OPJ_BOOL MemSeek(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemoryIn*>(user);
    // Seeking exactly to the end is allowed; the next read then reports the end of the stream.
    if (n < 0 || OPJ_SIZE_T(n) > m->size) return OPJ_FALSE;
    m->pos = OPJ_SIZE_T(n);
    return OPJ_TRUE;
}

// A growable file in memory. The position is kept apart from the size because the encoder goes
// back to fill in fields, such as box lengths, that it knows only later.
struct MemoryOut {
    QByteArray bytes;
    qint64 pos = 0;
};
OPJ_SIZE_T OutWrite(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* m = static_cast<MemoryOut*>(user);
    // Writes land at pos and overwrite what is there; the array grows only for the part beyond its
    // end. With 100 bytes held, 4 bytes written at 20 leave the size at 100.
    if (m->pos + qint64(n) > m->bytes.size()) m->bytes.resize(m->pos + qint64(n));
    std::memcpy(m->bytes.data() + m->pos, buffer, n);
    m->pos += qint64(n);
    return n;
}
OPJ_OFF_T OutSkip(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemoryOut*>(user);
    m->pos += n;
    if (m->pos < 0) m->pos = 0;
    // Bytes opened up by moving past the end have no set value until something is written over
    // them.
    if (m->pos > m->bytes.size()) m->bytes.resize(m->pos);
    return n;
}
OPJ_BOOL OutSeek(OPJ_OFF_T n, void* user) {
    auto* m = static_cast<MemoryOut*>(user);
    if (n < 0) return OPJ_FALSE;
    m->pos = n;
    if (m->pos > m->bytes.size()) m->bytes.resize(m->pos);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct CodecDeleter {
    // A unique_ptr calls its deleter only for a non-null pointer, and such a pointer can exist
    // only once the library has loaded, so ok needs no test here.
    void operator()(opj_codec_t* c) const { Opj().destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { Opj().stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { Opj().image_destroy(i); }
};

opj_stream_t* InStream(MemoryIn& in) {
    opj_stream_t* s = Opj().stream_create(1 << 16, OPJ_TRUE);
    // The null argument is the stream's free function: the stream does not own the MemoryIn, which
    // must stay at the same address while the stream lives.
    Opj().stream_set_user_data(s, &in, nullptr);
    // The reader needs the total length to know how many bytes are left, for example for a last
    // part that runs to the end of the data.
    Opj().stream_set_user_data_length(s, in.size);
    Opj().stream_set_read_function(s, MemRead);
    Opj().stream_set_skip_function(s, MemSkip);
    Opj().stream_set_seek_function(s, MemSeek);
    return s;
}

// Nothing is printed for damaged pictures; callers learn of a failure from the return values
// alone.
void Silence(opj_codec_t* c) {
    Opj().set_info_handler(c, Quiet, nullptr);
    Opj().set_warning_handler(c, Quiet, nullptr);
    Opj().set_error_handler(c, Quiet, nullptr);
}

int Scale8(int v, int prec, bool sgnd) {
    // Signed samples are moved up by half their range first, so 12-bit values from -2048 to 2047
    // become 0 to 4095. The shift by prec - 8 then drops the low 4 bits, and 4095 gives 255.
    if (sgnd) v += 1 << (prec - 1);
    if (prec > 8) v >>= prec - 8;
    else if (prec < 8) v = (v << (8 - prec)) | (prec > 0 ? v >> std::max(0, 2 * prec - 8) : 0);
    return std::clamp(v, 0, 255);
}

}  // namespace

bool IsJp2Data(const QByteArray& head) {
    // The signature box that opens a JP2 file: its length of 12, its type and four fixed check
    // bytes. It contains zeros, hence memcmp over a counted length instead of a string compare.
    static const char sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, char(0x87), 0x0A};
    return head.size() >= 12 && std::memcmp(head.constData(), sig, 12) == 0;
}

// A bare code stream has no boxes; it starts with the start marker FF4F directly followed by the
// size marker FF51.
bool IsJ2kData(const QByteArray& head) {
    return head.size() >= 4 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0x4F && uchar(head[2]) == 0xFF &&
           uchar(head[3]) == 0x51;
}

namespace {

// A code stream opened up to its header: the codec, the stream over the bytes and the header's
// picture description.
struct Jp2Open {
    // The stream points at this member, so a Jp2Open must not be moved once built. Members are
    // destroyed in reverse order: the image, then the stream, then the codec, and the bytes'
    // description last.
    MemoryIn in;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_image_t, ImageDeleter> image;

    explicit Jp2Open(const QByteArray& data) : in{reinterpret_cast<const uchar*>(data.constData()), OPJ_SIZE_T(data.size())} {
        const bool jp2 = IsJp2Data(data);
        // The signature is tested first, so data of another kind never causes the library to be
        // loaded. Each early return leaves image null, which is what Ok() reports.
        if ((!jp2 && !IsJ2kData(data)) || !Opj().ok) return;
        codec.reset(Opj().create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        Silence(codec.get());
        opj_dparameters_t params;
        Opj().set_default_decoder_parameters(&params);
        if (!Opj().setup_decoder(codec.get(), &params)) return;
        stream.reset(InStream(in));
        opj_image_t* raw = nullptr;
        if (Opj().read_header(stream.get(), codec.get(), &raw)) image.reset(raw);
    }
    bool Ok() const { return bool(image); }
};

}  // namespace

QSize Jp2ImageSize(const QByteArray& data) {
    Jp2Open j(data);
    if (!j.Ok()) return {};
    return QSize(int(j.image->x1 - j.image->x0), int(j.image->y1 - j.image->y0));
}

namespace {

// The caller must make sure that at + bytes lies within b. Each byte goes through uchar, since a
// plain char of 0x80 or more could be sign-extended and spoil the higher bits.
quint64 BigEndian(const QByteArray& b, int at, int bytes) {
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uchar(b[at + i]);
    return v;
}

// The SIZ segment right after a code stream's start marker, at the device's place.
QSize CodeStreamSize(QIODevice& device) {
    // Two markers (4 bytes), the segment length (2), the capabilities (2), then four 32-bit
    // numbers: the right and bottom edges and the left and top offsets. The numbers thus start at
    // byte 8.
    const QByteArray h = device.read(4 + 2 + 2 + 16);
    if (h.size() < 24 || !IsJ2kData(h)) return {};
    const quint64 x = BigEndian(h, 8, 4), y = BigEndian(h, 12, 4), x0 = BigEndian(h, 16, 4), y0 = BigEndian(h, 20, 4);
    // The picture is the area between offset and edge. Comparing before subtracting keeps the
    // unsigned difference from wrapping round, and the upper limit keeps it within an int.
    if (x <= x0 || y <= y0 || x - x0 > 0x7FFFFFFF || y - y0 > 0x7FFFFFFF) return {};
    return QSize(int(x - x0), int(y - y0));
}

}  // namespace

QSize Jp2HeaderSize(QIODevice& device) {
    if (!device.seek(0)) return {};
    // peek leaves the device at 0, where CodeStreamSize must start reading if this is a bare code
    // stream.
    const QByteArray head = device.peek(12);
    if (IsJ2kData(head)) return CodeStreamSize(device);
    if (!IsJp2Data(head)) return {};
    // Boxes: a 4-byte length (1: an 8-byte one follows the type; 0: to the file's end) and a type.
    // The header box holds the image header box; the code stream box, met first, its SIZ.
    qint64 at = 0, end = device.size();
    bool inHeader = false;
    // The count bounds the work on a file made of very many tiny boxes; at least 8 bytes must
    // remain for a box header.
    for (int boxes = 0; boxes < 4096 && at + 8 <= end; ++boxes) {
        if (!device.seek(at)) return {};
        const QByteArray box = device.read(16);
        if (box.size() < 8) return {};
        qint64 length = qint64(BigEndian(box, 0, 4)), body = 8;
        if (length == 1) {
            if (box.size() < 16) return {};
            // The minimum is taken while the value is still unsigned. A huge 64-bit length cast
            // first could turn negative.
            length = qint64(std::min<quint64>(BigEndian(box, 8, 8), quint64(end - at)));
            body = 16;
        } else if (length == 0) {
            length = end - at;
        }
        // A box cannot be shorter than its own header. This also makes every step go forward, as
        // at grows by at least 8.
        if (length < body) return {};
        const QByteArray type = box.mid(4, 4);
        if (type == "jp2h" && !inHeader) {
            inHeader = true;
            // Step into the header box instead of over it: the walk now ends where this box ends.
            // For one at 32 with length 45, at becomes 40 and end 77. If no image header turns up
            // inside, the result is an invalid size.
            end = std::min(end, at + length);
            at += body;
            continue;
        }
        if (type == "ihdr" && inHeader) {
            if (!device.seek(at + body)) return {};
            const QByteArray ihdr = device.read(8);
            if (ihdr.size() < 8) return {};
            // The image header stores the height before the width.
            const quint64 h = BigEndian(ihdr, 0, 4), w = BigEndian(ihdr, 4, 4);
            if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {};
            return QSize(int(w), int(h));
        }
        if (type == "jp2c" && !inHeader) {
            if (!device.seek(at + body)) return {};
            return CodeStreamSize(device);
        }
        at += length;
    }
    return {};
}

QImage DecodeJp2(const QByteArray& data, QSize fitInto, qint64 maxPixels) {
    Jp2Open j(data);
    if (!j.Ok()) return {};
    opj_codec_t* codecPtr = j.codec.get();
    auto& image = j.image;
    auto& stream = j.stream;
    // The edges are unsigned 32-bit values; widening them first keeps the differences exact and
    // lets the test below catch an edge that lies before its offset.
    const qint64 fullW = qint64(image->x1) - image->x0, fullH = qint64(image->y1) - image->y0;
    if (fullW <= 0 || fullH <= 0 || image->numcomps == 0) return {};
    // Drop whole resolution levels while the result stays at least as large as wanted.
    opj_codestream_info_v2_t* info = Opj().get_cstr_info(codecPtr);
    // The count of resolutions includes the full size, so the number of possible halvings is one
    // less. It is read from the first component of the default tile settings.
    const int levels = info ? int(info->m_default_tile_info.tccp_info ? info->m_default_tile_info.tccp_info[0].numresolutions : 1) - 1 : 0;
    if (info) Opj().destroy_cstr_info(&info);
    int reduce = 0;
    // With 4000 x 3000 wanted at 500 x 400, two halvings give 1000 x 750; a third would give a
    // height of 375, which is too small, so reduce stays 2. An empty or invalid size asks for the
    // full picture.
    if (fitInto.isValid() && !fitInto.isEmpty()) {
        while (reduce < levels && (fullW >> (reduce + 1)) >= fitInto.width() && (fullH >> (reduce + 1)) >= fitInto.height())
            ++reduce;
    }
    // If the library refuses the factor, the picture is decoded at full size, and the limit below
    // must then count with that size.
    if (reduce > 0 && !Opj().set_decoded_resolution_factor(codecPtr, OPJ_UINT32(reduce))) reduce = 0;
    // Each level rounds up: a width of 1001 halved once is 501. The limit applies to this reduced
    // size and is tested before any pixels are decoded; zero or less means no limit.
    const qint64 outW = (fullW + (1LL << reduce) - 1) >> reduce, outH = (fullH + (1LL << reduce) - 1) >> reduce;
    if (maxPixels > 0 && outW * outH > maxPixels) return {};
    if (!Opj().decode(codecPtr, stream.get(), image.get()) || !Opj().end_decompress(codecPtr, stream.get())) return {};
    const opj_image_comp_t* c = image->comps;
    // The real size is taken from the first component after decoding, since the header's picture
    // area does not include the reduction.
    const int w = int(c[0].w), h = int(c[0].h);
    if (w <= 0 || h <= 0 || !c[0].data) return {};
    const int n = int(image->numcomps);
    // Samples are read with one common index, so the three components must have equal sizes. If
    // the second or third is smaller, only the first is used and the picture comes out grey.
    const bool colour = n >= 3 && c[1].w == c[0].w && c[2].w == c[0].w && c[1].h == c[0].h && c[2].h == c[0].h && c[1].data && c[2].data;
    // Opacity is the fourth component of a colour picture, or the second of a picture with exactly
    // two. One of a different size is ignored.
    const bool alpha = (colour && n >= 4 && c[3].w == c[0].w && c[3].h == c[0].h && c[3].data) ||
                       (!colour && n == 2 && c[1].w == c[0].w && c[1].h == c[0].h && c[1].data);
    QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return {};
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const int r = Scale8(c[0].data[i], int(c[0].prec), c[0].sgnd);
            const int g = colour ? Scale8(c[1].data[i], int(c[1].prec), c[1].sgnd) : r;
            const int b = colour ? Scale8(c[2].data[i], int(c[2].prec), c[2].sgnd) : r;
            const opj_image_comp_t& ac = c[colour ? 3 : 1];
            const int a = alpha ? Scale8(ac.data[i], int(ac.prec), ac.sgnd) : 255;
            line[x] = qRgba(r, g, b, a);
        }
    }
    return out;
}

QByteArray EncodeJp2(const QImage& source, bool jp2, float rate) {
    if (source.isNull() || !Opj().ok) return {};
    const bool alpha = source.hasAlphaChannel();
    // A fixed 32-bit layout lets the loop below read each row as QRgb whatever the source format
    // was.
    const QImage img = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int w = img.width(), h = img.height(), n = alpha ? 4 : 3;
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(n));
    for (auto& p : parms) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(Opj().image_create(OPJ_UINT32(n), parms.data(), OPJ_CLRSPC_SRGB));
    if (!image) return {};
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    // Marks the fourth component as opacity, so that readers do not take it for a further colour.
    if (alpha) image->comps[3].alpha = 1;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            image->comps[0].data[i] = qRed(line[x]);
            image->comps[1].data[i] = qGreen(line[x]);
            image->comps[2].data[i] = qBlue(line[x]);
            if (alpha) image->comps[3].data[i] = qAlpha(line[x]);
        }
    }
    opj_cparameters_t params;
    Opj().set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    // The rate is a compression ratio: 20 asks for about a twentieth of the raw size and uses the
    // lossy wavelet. With 1 or less, both settings choose lossless coding.
    params.tcp_rates[0] = rate > 1 ? rate : 0;  // 0: lossless
    params.irreversible = rate > 1 ? 1 : 0;
    params.tcp_mct = 1;
    // Fewer levels for small pictures: every level halves the smallest side.
    int levels = 6;
    while (levels > 1 && ((w >> (levels - 1)) < 1 || (h >> (levels - 1)) < 1)) --levels;
    // The number includes the full size. A picture of 10 x 100 ends with 4, since 10 >> 3 is still
    // 1 while 10 >> 4 is 0.
    params.numresolution = levels;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(Opj().create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    Silence(codec.get());
    if (!Opj().setup_encoder(codec.get(), &params, image.get())) return {};
    // Declared before the stream, which keeps a pointer to it, so that on an early return the
    // stream is destroyed first.
    MemoryOut out;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(Opj().stream_create(1 << 16, OPJ_FALSE));
    Opj().stream_set_user_data(stream.get(), &out, nullptr);
    Opj().stream_set_write_function(stream.get(), OutWrite);
    Opj().stream_set_skip_function(stream.get(), OutSkip);
    Opj().stream_set_seek_function(stream.get(), OutSeek);
    if (!Opj().start_compress(codec.get(), image.get(), stream.get()) || !Opj().encode(codec.get(), stream.get()) ||
        !Opj().end_compress(codec.get(), stream.get()))
        return {};
    stream.reset();
    return out.bytes;
}

// Walks the blocks without unpacking any pixels. CutOff means the data ended inside a block or has
// no valid start, and count is then left untouched. A missing trailer alone is accepted, because
// the loop also ends at the last byte.
TGifShape GifShape(const QByteArray& data, int* count) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    if (n < 13 || !(data.startsWith("GIF87a") || data.startsWith("GIF89a"))) return TGifShape::CutOff;
    // The top bit says that a table follows and the low three bits give its size: a packed byte of
    // 0xF7 means 3 << 8 = 768 bytes, or 256 colours.
    const auto colourTable = [](uchar packed) { return packed & 0x80 ? qsizetype(3) << ((packed & 7) + 1) : 0; };
    qsizetype at = 13 + colourTable(p[10]);
    // Data sub-blocks up to their empty one; false when the file ends first.
    const auto subBlocks = [&] {
        while (at < n) {
            const int length = p[at++];
            if (length == 0) return true;
            // This may jump past the end; the loop then stops and the block counts as cut off.
            at += length;
        }
        return false;
    };
    int pictures = 0;
    while (at < n) {
        const uchar introducer = p[at++];
        if (introducer == 0x3B) break;   // the trailer
        if (introducer == 0x21) {        // an extension: its label, then its sub-blocks
            if (++at > n || !subBlocks()) return TGifShape::CutOff;
        } else if (introducer == 0x2C) {   // a picture: its descriptor, colours, code size, data
            if (at + 9 > n) return TGifShape::CutOff;
            // The packed byte is the last of the 9 descriptor bytes. After the picture's own table
            // comes one byte for the code size, then the sub-blocks.
            at += 9 + colourTable(p[at + 8]) + 1;
            if (at > n || !subBlocks()) return TGifShape::CutOff;
            ++pictures;
        } else {
            break;   // bytes after the last block, which readers pass over
        }
    }
    if (count) *count = pictures;
    return pictures > 0 ? TGifShape::Whole : TGifShape::NoPicture;
}

namespace {

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    // UserData is the QByteArray given to EGifOpen. Returning n tells the library that everything
    // was written.
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

}  // namespace

QByteArray EncodeGif(const QImage& source) {
    // GIF stores width and height in 16 bits each.
    if (source.isNull() || source.width() > 65535 || source.height() > 65535 || !Gif().ok) return {};
    const int w = source.width(), h = source.height();
    // Exact palette when the picture has few enough colours; otherwise Qt's reduction.
    QImage indexed;
    QHash<QRgb, int> colours;
    const QImage rgb = source.convertToFormat(QImage::Format_ARGB32);
    bool fits = true;
    int transparent = -1;
    for (int y = 0; y < h && fits; ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // GIF pixels are either opaque or clear, so an alpha below 128 becomes the single key
            // 0. Opaque colours always have alpha 255 here, so black (FF000000) cannot be mixed up
            // with it.
            const QRgb c = qAlpha(l[x]) < 128 ? 0u : (l[x] | 0xFF000000u);
            if (!colours.contains(c)) {
                // The 257th different colour ends the count, and the clear key takes one of the
                // 256 places. The break leaves this row and fits ends the outer loop.
                if (colours.size() == 256) {
                    fits = false;
                    break;
                }
                // The size before the insertion is the index the new colour is about to get.
                if (c == 0u) transparent = int(colours.size());
                colours.insert(c, int(colours.size()));
            }
        }
    }
    QList<QRgb> table;
    if (fits) {
        indexed = QImage(w, h, QImage::Format_Indexed8);
        table.resize(colours.size());
        for (auto it = colours.cbegin(); it != colours.cend(); ++it) table[it.value()] = it.key();
        for (int y = 0; y < h; ++y) {
            const auto* l = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            uchar* o = indexed.scanLine(y);
            // The key must be formed exactly as in the counting loop; any difference would make
            // the lookup miss and return index 0.
            for (int x = 0; x < w; ++x) o[x] = uchar(colours.value(qAlpha(l[x]) < 128 ? 0u : (l[x] | 0xFF000000u)));
        }
    } else {
        // Going through RGB32 drops the alpha, so a picture with too many colours is written
        // without transparency.
        indexed = source.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
        table = indexed.colorTable();
        // An index found during the broken-off count belongs to the abandoned table, not to this
        // one.
        transparent = -1;
    }
    if (indexed.isNull() || table.isEmpty()) return {};
    int bits = 1;
    while ((1 << bits) < table.size()) ++bits;
    // GIF colour tables have a power of two entries: 5 colours need 3 bits and a table of 8, with
    // the unused entries filled with black.
    const int mapSize = 1 << bits;
    QByteArray out;
    int err = 0;
    GifFileType* gif = Gif().EGifOpen(&out, GifWrite, &err);
    if (!gif) return {};
    ColorMapObject* map = Gif().GifMakeMapObject(mapSize, nullptr);
    for (int i = 0; i < mapSize; ++i) {
        const QRgb c = i < table.size() ? table[i] : 0u;
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    bool ok = Gif().EGifPutScreenDesc(gif, w, h, bits, 0, map) == GIF_OK;
    // The graphics control extension applies to the picture that follows it, so it must be written
    // before the image descriptor.
    if (ok && transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        const size_t len = Gif().EGifGCBToExtension(&gcb, ext);
        ok = Gif().EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
    }
    ok = ok && Gif().EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) ok = Gif().EGifPutLine(gif, indexed.scanLine(y), w) == GIF_OK;
    Gif().GifFreeMapObject(map);
    // Closing is needed after a failure too, because it releases gif. It also writes the end of
    // the file, so out is complete only afterwards and an error here makes the whole result
    // invalid.
    if (Gif().EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    return ok ? out : QByteArray();
}

// TGA has no signature at its start, so the kind is judged by whether the header fields fit
// together: a size that is not zero, a known picture type and a pixel depth that suits it.
bool IsTgaHeader(const QByteArray& head) {
    if (head.size() < 18) return false;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const int type = h[2], cmapType = h[1], bpp = h[16];
    const int w = h[12] | h[13] << 8, hgt = h[14] | h[15] << 8;
    if (w == 0 || hgt == 0 || cmapType > 1) return false;
    switch (type) {
    case 1:
    case 9: return cmapType == 1 && bpp == 8 && (h[7] == 15 || h[7] == 16 || h[7] == 24 || h[7] == 32);
    case 2:
    case 10: return bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
    case 3:
    case 11: return bpp == 8;
    default: return false;
    }
}

QImage DecodeTga(const QByteArray& data, qint64 maxPixels) {
    if (!IsTgaHeader(data)) return {};
    const auto* h = reinterpret_cast<const uchar*>(data.constData());
    const int type = h[2], bpp = h[16], desc = h[17];
    const int w = h[12] | h[13] << 8, hgt = h[14] | h[15] << 8;
    if (maxPixels > 0 && qint64(w) * hgt > maxPixels) return {};
    const int cmapFirst = h[3] | h[4] << 8, cmapLen = h[5] | h[6] << 8, cmapBits = h[7];
    // The first byte of the header is the length of a free text field that lies between the header
    // and the palette.
    qint64 pos = 18 + h[0];
    auto colour = [](const uchar* p, int bits) -> QRgb {
        switch (bits) {
        case 8: return qRgb(p[0], p[0], p[0]);
        case 15:
        case 16: {
            const int v = p[0] | p[1] << 8;
            // Five bits for each colour are stretched to the full range: 31 gives 255 and 16 gives
            // 131. The top bit of the 16 is ignored.
            return qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
        }
        case 24: return qRgb(p[2], p[1], p[0]);
        default: return qRgba(p[2], p[1], p[0], p[3]);
        }
    };
    QList<QRgb> palette;
    // Decided by the palette flag and not by the picture type: a true colour file may carry a
    // palette too, and pos must move past it to reach the pixels.
    if (h[1] == 1) {
        const int entry = (cmapBits + 7) / 8;
        if (pos + qint64(cmapLen) * entry > data.size()) return {};
        for (int i = 0; i < cmapLen; ++i) palette.append(colour(h + pos + i * entry, cmapBits));
        pos += qint64(cmapLen) * entry;
    }
    const int px = (bpp + 7) / 8;
    const bool rle = type >= 9;
    const bool paletted = type == 1 || type == 9;
    const bool alpha = bpp == 32;
    // No more pixels than the file can hold (a run packet makes at most 128 pixels of its
    // 1 + px bytes), checked before the picture is allocated.
    const qint64 left = data.size() - pos;
    // With 4-byte pixels and 10 bytes left, at most 2 run packets can start, so the limit is 256
    // pixels. An uncompressed file short of even one pixel is refused here, while a short
    // run-length file can still give a partial picture.
    if (left <= 0 || qint64(w) * hgt > (rle ? (left + px) / (1 + px) * 128 : left / px)) return {};
    QImage out(w, hgt, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return {};
    // Pixels that a run-length file ends too early to supply stay black.
    out.fill(Qt::black);
    const qint64 total = qint64(w) * hgt;
    const qint64 end = data.size();
    auto pixelAt = [&](const uchar* p) -> QRgb {
        if (paletted) {
            // The palette holds only entries from cmapFirst on: with cmapFirst 16, a stored 18
            // means palette[2]. An index outside the table is drawn black.
            const int i = p[0] - cmapFirst;
            return i >= 0 && i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        }
        return colour(p, bpp);
    };
    const bool topDown = desc & 0x20;
    auto put = [&](qint64 n, QRgb c) {
        const int y = int(n / w), x = int(n % w);
        reinterpret_cast<QRgb*>(out.scanLine(topDown ? y : hgt - 1 - y))[x] = c;
    };
    qint64 n = 0;
    while (n < total) {
        if (!rle) {
            if (pos + px > end) break;
            put(n++, pixelAt(h + pos));
            pos += px;
            continue;
        }
        if (pos >= end) break;
        const int head = h[pos++];
        // The low seven bits hold the count less one. 0x85 repeats the next pixel 6 times; 0x05 is
        // followed by 6 separate pixels.
        const int count = (head & 0x7F) + 1;
        if (head & 0x80) {
            if (pos + px > end) break;
            const QRgb c = pixelAt(h + pos);
            pos += px;
            // Pixels are counted through the whole picture, so a packet may run over the end of a
            // row; a last packet that is too long is cut at total.
            for (int i = 0; i < count && n < total; ++i) put(n++, c);
        } else {
            for (int i = 0; i < count && n < total; ++i) {
                if (pos + px > end) return out;
                put(n++, pixelAt(h + pos));
                pos += px;
            }
        }
    }
    return out;
}

QByteArray EncodeTga(const QImage& source) {
    if (source.isNull() || source.width() > 65535 || source.height() > 65535 || !Gif().ok) return {};
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    // The fields left at zero mean no text field, no palette and an origin of 0, 0.
    QByteArray out(18, '\0');
    out[2] = 2;  // uncompressed true colour
    // Sizes are stored low byte first: a width of 1000 is written as E8 03.
    out[12] = char(img.width() & 0xFF);
    out[13] = char(img.width() >> 8);
    out[14] = char(img.height() & 0xFF);
    out[15] = char(img.height() >> 8);
    out[16] = 32;
    out[17] = char(0x20 | 8);  // top-left origin, 8 alpha bits
    // Room for the header, 4 bytes a pixel and the 26-byte footer (8 + 17 + 1), so the appends
    // below need not move the data.
    out.reserve(18 + qsizetype(img.width()) * img.height() * 4 + 26);
    for (int y = 0; y < img.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The order is blue, green, red, alpha, the one DecodeTga reads back for 32 bits. Rows
            // go from top to bottom, as the origin bit above promises.
            out.append(char(qBlue(l[x])));
            out.append(char(qGreen(l[x])));
            out.append(char(qRed(l[x])));
            out.append(char(qAlpha(l[x])));
        }
    }
    // The footer of the newer revision, so readers can tell the file by its end.
    out.append(QByteArray(8, '\0'));
    out.append("TRUEVISION-XFILE.");
    // Appended on its own, because appending a C string stops before its closing zero and the
    // footer must include one.
    out.append('\0');
    return out;
}

}  // namespace vexlo::ui

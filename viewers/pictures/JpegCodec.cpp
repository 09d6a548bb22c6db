#include "viewers/pictures/JpegCodec.h"

#include "platform/LibraryTable.h"
#include "viewers/pictures/DecodeCancel.h"

#include <QColorSpace>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h wants the size types and FILE declared before it; jerror.h's codes depend on what
// jpeglib.h's configuration says the library has.
#include <jpeglib.h>
#include <jerror.h>

namespace vexlo::ui {

namespace {

#define VEXLO_JPEG_FUNCS(X) \
    X(jpeg_std_error) X(jpeg_CreateDecompress) X(jpeg_destroy_decompress) X(jpeg_save_markers) X(jpeg_read_header) \
    X(jpeg_calc_output_dimensions) X(jpeg_start_decompress) X(jpeg_read_scanlines) X(jpeg_resync_to_restart) \
    X(jpeg_read_icc_profile)

struct JpegLib {
#define VEXLO_JPEG_FIELD(n) decltype(&::n) n = nullptr;
    VEXLO_JPEG_FUNCS(VEXLO_JPEG_FIELD)
#undef VEXLO_JPEG_FIELD
    bool ok = false;
};

const JpegLib& Jpeg() {
    static const JpegLib lib = [] {
        JpegLib l;
        std::string error;
#define VEXLO_JPEG_SYMBOL(n) {#n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libjpeg.so.62", {VEXLO_JPEG_FUNCS(VEXLO_JPEG_SYMBOL)}, &error);
#undef VEXLO_JPEG_SYMBOL
        if (!l.ok) std::fprintf(stderr, "vexlo: JPEG pictures are read without libjpeg: %s\n", error.c_str());
        return l;
    }();
    return lib;
}

// A progressive picture keeps all its coefficients while it decodes (two bytes each): more than
// this is refused as too large.
constexpr long kMaxJpegMemory = 1L << 30;

// One decode. Everything libjpeg may jump out of lives here, on the heap, never in a frame that
// the jump skips.
struct Session {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf jump{};
    TJpegResult failure = TJpegResult::Damaged;
    bool created = false;
    bool readingPixels = false;   // between the start of the decompression and the last row
    bool endedEarly = false;      // the file ended while its pixels were read
    bool seen[MAX_COMPONENTS] = {};  // components a scan has carried (sequential pictures)
    // The pieces of the file the source gives, in turn (JpegSpans), and the next one.
    const QByteArray* data = nullptr;
    TJpegSpans spans;
    std::size_t nextSpan = 0;
    qint64 spanBytes = 0;  // the pieces' bytes together
    jpeg_progress_mgr progress{};
    QImage image;
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    // A picture shrunk as it is read: the row being read and the sums of the rows summed so far
    // (here, not on the decoding function's stack: a failure leaves it by longjmp).
    std::vector<uchar> wholeRow;
    std::vector<quint32> sums;
    ~Session() {
        if (created) Jpeg().jpeg_destroy_decompress(&cinfo);
    }
};

Session& SessionOf(j_common_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }

[[noreturn]] void Fail(j_common_ptr cinfo, TJpegResult result) {
    Session& s = SessionOf(cinfo);
    s.failure = result;
    std::longjmp(s.jump, 1);
}

void ErrorExit(j_common_ptr cinfo) {
    const int code = cinfo->err->msg_code;
    Fail(cinfo, code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE || code == JERR_IMAGE_TOO_BIG ? TJpegResult::TooLarge
                                                                                                         : TJpegResult::Damaged);
}

// Warnings that mean picture data is missing or unreadable: the library would paint the rest
// grey (or in garbage) and go on. Others (extra bytes before a marker, an unknown JFIF revision,
// an odd order of progressive scans) leave the picture whole.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    Session& s = SessionOf(cinfo);
    switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        Fail(cinfo, TJpegResult::Damaged);
    case JWRN_JPEG_EOF:
        // Huffman decoding says HIT_MARKER when it runs out of data inside a scan (an end of file
        // met while it only reads ahead, or a missing end marker, is harmless); arithmetic
        // decoding says nothing, so there the end of the file before the last row is the sign.
        // A file that ends between two scans is told by what its scans brought (Complete).
        if (s.readingPixels && s.cinfo.arith_code) Fail(cinfo, TJpegResult::Damaged);
        if (s.readingPixels) s.endedEarly = true;
        return;
    default: return;
    }
}

void OutputMessage(j_common_ptr) {}

// Called by libjpeg between the pieces of input it takes in: notes the components of the scan
// being read, and gives up a decode the caller no longer wants.
void Progress(j_common_ptr common) {
    Session& s = SessionOf(common);
    const jpeg_decompress_struct& c = s.cinfo;
    for (int i = 0; i < c.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (c.cur_comp_info[i] && c.cur_comp_info[i]->component_index >= 0 && c.cur_comp_info[i]->component_index < MAX_COMPONENTS)
            s.seen[c.cur_comp_info[i]->component_index] = true;
    if (DecodeCancelled()) Fail(common, TJpegResult::Damaged);
}

// After the last row of a picture whose file ended early: whether its scans still brought all of
// it. A progressive picture has every coefficient at full precision (a file cut between two scans
// leaves later bits out and would be shown blurred); a sequential one in several scans has had a
// scan for every component (one cut between them would be shown without a colour).
bool Complete(const Session& s) {
    const jpeg_decompress_struct& c = s.cinfo;
    if (!s.endedEarly) return true;
    if (c.progressive_mode) {
        if (!c.coef_bits) return false;
        for (int i = 0; i < c.num_components; ++i)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (c.coef_bits[i][k] != 0) return false;
        return true;
    }
    for (int i = 0; i < c.num_components && i < MAX_COMPONENTS; ++i)
        if (!s.seen[i]) return false;
    return true;
}

// The whole file is in memory: the source gives its pieces in turn and says where they end.
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    Session& s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    while (s.nextSpan < s.spans.size()) {
        const auto [at, length] = s.spans[s.nextSpan++];
        if (length <= 0) continue;
        cinfo->src->next_input_byte = reinterpret_cast<const JOCTET*>(s.data->constData()) + at;
        cinfo->src->bytes_in_buffer = size_t(length);
        return TRUE;
    }
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    cinfo->err->emit_message(reinterpret_cast<j_common_ptr>(cinfo), -1);
    cinfo->src->next_input_byte = kEnd;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

// Sets the session's error handling up; false when libjpeg is not there.
bool Begin(Session& s) {
    const JpegLib& lib = Jpeg();
    if (!lib.ok) return false;
    s.cinfo.err = lib.jpeg_std_error(&s.errors);
    s.errors.error_exit = ErrorExit;
    s.errors.emit_message = EmitMessage;
    s.errors.output_message = OutputMessage;
    s.cinfo.client_data = &s;
    return true;
}

// The steps below may jump back to the setjmp of ReadJpegHeader or DecodeJpeg (libjpeg's errors and
// the warnings that end a decode): they keep nothing with a destructor in their own frames.
void ReadHeaderSteps(Session& s, const QByteArray& data) {
    const JpegLib& lib = Jpeg();
    lib.jpeg_CreateDecompress(&s.cinfo, JPEG_LIB_VERSION, sizeof(s.cinfo));
    s.created = true;
    s.cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    s.source.init_source = InitSource;
    s.source.fill_input_buffer = FillInputBuffer;
    s.source.skip_input_data = SkipInputData;
    s.source.resync_to_restart = lib.jpeg_resync_to_restart;
    s.source.term_source = TermSource;
    s.source.next_input_byte = reinterpret_cast<const JOCTET*>(data.constData());
    s.source.bytes_in_buffer = 0;
    s.cinfo.src = &s.source;
    lib.jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
    lib.jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
    lib.jpeg_read_header(&s.cinfo, TRUE);
    // Huffman coding spends at least one bit on every block of every component: a header that
    // claims more blocks than the file has bits describes a picture the file cannot hold.
    if (!s.cinfo.arith_code) {
        double blocks = 0;
        for (int c = 0; c < s.cinfo.num_components; ++c)
            blocks += double(s.cinfo.comp_info[c].width_in_blocks) * double(s.cinfo.comp_info[c].height_in_blocks);
        if (blocks > double(s.spanBytes) * 8) Fail(reinterpret_cast<j_common_ptr>(&s.cinfo), TJpegResult::Damaged);
    }
}

void Header(Session& s, TJpegPicture& out) {
    out.stored = QSize(int(s.cinfo.image_width), int(s.cinfo.image_height));
    out.orientation = 1;
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        const int o = ExifOrientation(QByteArray::fromRawData(reinterpret_cast<const char*>(m->data), int(m->data_length)));
        if (o != 1) {
            out.orientation = o;
            break;
        }
    }
}

void DecodeSteps(Session& s, QSize atLeast, qint64 maxPixels) {
    const JpegLib& lib = Jpeg();
    jpeg_decompress_struct& c = s.cinfo;
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE: c.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: c.out_color_space = JCS_CMYK; break;
    default: c.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB; break;
    }
    // The smallest of 1/8, 1/4, 1/2 that still gives the size wanted (the whole picture otherwise).
    c.scale_num = 1;
    c.scale_denom = 1;
    if (atLeast.isValid() && !atLeast.isEmpty()) {
        for (unsigned denom : {8u, 4u, 2u}) {
            c.scale_denom = denom;
            lib.jpeg_calc_output_dimensions(&c);
            if (int(c.output_width) >= atLeast.width() && int(c.output_height) >= atLeast.height()) break;
            c.scale_denom = 1;
        }
    }
    lib.jpeg_calc_output_dimensions(&c);
    if (qint64(c.output_width) * c.output_height > maxPixels) Fail(reinterpret_cast<j_common_ptr>(&c), TJpegResult::TooLarge);
    // Beyond what 1/8 gives, the rows are shrunk as they come, by a whole factor that keeps the
    // picture at least as large as wanted: a file claiming 65,000 pixels a side is held at the size
    // shown, never at 8,125 (264 MB).
    int shrink = 1;
    if (atLeast.isValid() && !atLeast.isEmpty())
        shrink = std::max(1, std::min(int(c.output_width) / atLeast.width(), int(c.output_height) / atLeast.height()));
    const QImage::Format format = c.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    const int pixelBytes = format == QImage::Format_Grayscale8 ? 1 : 4;
    s.image = QImage(int(c.output_width) / shrink, int(c.output_height) / shrink, format);
    if (s.image.isNull()) Fail(reinterpret_cast<j_common_ptr>(&c), TJpegResult::TooLarge);
    s.bits = s.image.bits();
    s.bytesPerLine = s.image.bytesPerLine();
    // A shrunk picture's rows are read one at a time into a row of their own and summed.
    std::vector<uchar>& wholeRow = s.wholeRow;
    std::vector<quint32>& sums = s.sums;
    wholeRow.assign(shrink > 1 ? std::size_t(c.output_width) * std::size_t(pixelBytes) : 0, 0);
    sums.assign(shrink > 1 ? std::size_t(s.image.width()) * std::size_t(pixelBytes) : 0, 0);
    s.readingPixels = true;
    s.progress.progress_monitor = Progress;
    c.progress = &s.progress;
    // The first scan's components are in hand already (a sequential picture in one scan has them all).
    Progress(reinterpret_cast<j_common_ptr>(&c));
    lib.jpeg_start_decompress(&c);
    JSAMPARRAY cmyk = c.out_color_space == JCS_CMYK
                          ? c.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 4, 1)
                          : nullptr;
    while (c.output_scanline < c.output_height) {
        if (DecodeCancelled()) Fail(reinterpret_cast<j_common_ptr>(&c), TJpegResult::Damaged);
        const int y = int(c.output_scanline);
        uchar* line = shrink > 1 ? wholeRow.data() : s.bits + qsizetype(y) * s.bytesPerLine;
        JSAMPROW row = cmyk ? cmyk[0] : line;
        if (lib.jpeg_read_scanlines(&c, &row, 1) != 1) Fail(reinterpret_cast<j_common_ptr>(&c), TJpegResult::Damaged);
        if (cmyk) {
            // Adobe's inverted CMYK, as the writers of CMYK JPEGs store it.
            auto* out = reinterpret_cast<QRgb*>(line);
            const JSAMPLE* in = cmyk[0];
            for (JDIMENSION x = 0; x < c.output_width; ++x, in += 4) {
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
        if (shrink == 1 || y / shrink >= s.image.height()) continue;
        // Each byte of a pixel (grey, or blue, green, red and the opaque fourth) is averaged over
        // its shrink x shrink square.
        for (int x = 0; x < s.image.width() * shrink; ++x)
            for (int b = 0; b < pixelBytes; ++b) sums[std::size_t(x / shrink * pixelBytes + b)] += line[x * pixelBytes + b];
        if ((y + 1) % shrink != 0) continue;
        uchar* out = s.bits + qsizetype(y / shrink) * s.bytesPerLine;
        const quint32 area = quint32(shrink) * quint32(shrink);
        for (std::size_t i = 0; i < sums.size(); ++i) {
            out[i] = uchar(sums[i] / area);
            sums[i] = 0;
        }
    }
    s.readingPixels = false;
    if (!Complete(s)) Fail(reinterpret_cast<j_common_ptr>(&c), TJpegResult::Damaged);
}

void Finish(Session& s) {
    // The colour profile and the density travel with the picture (Save As keeps them).
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (Jpeg().jpeg_read_icc_profile(&s.cinfo, &icc, &iccLength) && icc) {
        s.image.setColorSpace(QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc), int(iccLength))));
        std::free(icc);
    }
    const double perMetre = s.cinfo.density_unit == 1 ? 1 / 0.0254 : s.cinfo.density_unit == 2 ? 100 : 0;
    if (perMetre > 0 && s.cinfo.X_density > 0 && s.cinfo.Y_density > 0) {
        s.image.setDotsPerMeterX(int(s.cinfo.X_density * perMetre + 0.5));
        s.image.setDotsPerMeterY(int(s.cinfo.Y_density * perMetre + 0.5));
    }
}

}  // namespace

bool IsJpegData(const QByteArray& head) {
    // The start marker; what follows is the next marker, or stray bytes before it.
    return head.size() >= 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8;
}

int ExifOrientation(const QByteArray& app1) {
    if (!app1.startsWith(QByteArray("Exif\0\0", 6))) return 1;
    const auto* t = reinterpret_cast<const uchar*>(app1.constData()) + 6;
    const qsizetype size = app1.size() - 6;
    if (size < 8) return 1;
    bool little;
    if (t[0] == 'I' && t[1] == 'I' && t[2] == 42 && t[3] == 0) little = true;
    else if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 42) little = false;
    else return 1;
    const auto u16 = [&](qsizetype at) { return little ? unsigned(t[at] | t[at + 1] << 8) : unsigned(t[at] << 8 | t[at + 1]); };
    const auto u32 = [&](qsizetype at) {
        return little ? quint32(t[at]) | quint32(t[at + 1]) << 8 | quint32(t[at + 2]) << 16 | quint32(t[at + 3]) << 24
                      : quint32(t[at]) << 24 | quint32(t[at + 1]) << 16 | quint32(t[at + 2]) << 8 | quint32(t[at + 3]);
    };
    const quint32 ifd = u32(4);
    if (ifd > quint32(size) || qsizetype(ifd) + 2 > size) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const qsizetype e = qsizetype(ifd) + 2 + 12 * qsizetype(i);
        if (e + 12 > size) break;
        if (u16(e) != 0x0112) continue;
        const unsigned type = u16(e + 2);   // SHORT, or LONG from a few writers
        const quint32 value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

namespace {

// Where the next 0xFF lies from `at` (the end when there is none), found a megabyte at a time.
qint64 NextMarkerByte(const QByteArray& data, qint64 at, const std::function<qint64(qint64)>& dataFrom) {
    const qint64 n = data.size();
    while (at < n) {
        if (DecodeCancelled()) return n;
        if (dataFrom) {
            const qint64 from = dataFrom(at);
            if (from < 0 || from >= n) return n;
            at = std::max(at, from);
        }
        const qint64 length = std::min<qint64>(n - at, 1 << 20);
        if (const void* ff = std::memchr(data.constData() + at, 0xFF, size_t(length)))
            return static_cast<const char*>(ff) - data.constData();
        at += length;
    }
    return n;
}

// The pieces of `data`, taken once for both the header and the decode.
void UseSpans(Session& s, const QByteArray& data, const TJpegSpans* given) {
    s.data = &data;
    s.spans = given ? *given : JpegSpans(data);
    s.nextSpan = 0;
    s.spanBytes = 0;
    for (const auto& span : s.spans) s.spanBytes += span.second;
}

}  // namespace

TJpegSpans JpegSpans(const QByteArray& data, const std::function<qint64(qint64)>& dataFrom) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const qint64 n = data.size();
    if (n < 2) return {{0, n}};
    TJpegSpans spans{{0, 2}};
    const auto add = [&spans](qint64 from, qint64 length) {
        if (spans.back().first + spans.back().second == from) spans.back().second += length;
        else spans.emplace_back(from, length);
    };
    // A header has a few dozen segments; a file of more has its scan counted with them.
    constexpr int kMaxSegments = 4096;
    qint64 at = 2;
    for (int segments = 0; at < n;) {
        if (p[at] != 0xFF) {
            at = NextMarkerByte(data, at, dataFrom);  // stray bytes
            continue;
        }
        qint64 code = at + 1;
        while (code < n && p[code] == 0xFF) ++code;  // fill bytes: the marker is the last 0xFF's
        if (code >= n) break;
        const qint64 marker = code - 1;
        const uchar c = p[code];
        if (c == 0x00) {  // an escaped 0xFF outside a scan is a stray byte too
            at = code + 1;
            continue;
        }
        if (c == 0xDA || ++segments > kMaxSegments) {  // the scan, and all after it
            add(marker, n - marker);
            return spans;
        }
        if (c == 0xD9 || c == 0x01 || (c >= 0xD0 && c <= 0xD8)) {  // markers without a segment
            add(marker, 2);
            at = code + 1;
            if (c == 0xD9) return spans;
            continue;
        }
        if (code + 2 >= n) {
            add(marker, n - marker);
            return spans;
        }
        const qint64 end = std::min(n, code + 1 + (qint64(p[code + 1]) << 8 | p[code + 2]));
        add(marker, end - marker);
        at = end;
    }
    return spans;
}

TJpegResult ReadJpegHeader(const QByteArray& data, TJpegPicture& out, const TJpegSpans* spans) {
    auto s = std::make_unique<Session>();
    if (!Begin(*s)) return TJpegResult::Unavailable;
    UseSpans(*s, data, spans);
    if (setjmp(s->jump)) return s->failure;
    ReadHeaderSteps(*s, data);
    Header(*s, out);
    return TJpegResult::Ok;
}

TJpegResult DecodeJpeg(const QByteArray& data, QSize atLeast, qint64 maxPixels, TJpegPicture& out, const TJpegSpans* spans) {
    auto s = std::make_unique<Session>();
    if (!Begin(*s)) return TJpegResult::Unavailable;
    UseSpans(*s, data, spans);
    if (setjmp(s->jump)) return s->failure;
    ReadHeaderSteps(*s, data);
    Header(*s, out);
    DecodeSteps(*s, atLeast, maxPixels);
    Finish(*s);
    out.image = std::move(s->image);
    return TJpegResult::Ok;
}

}  // namespace vexlo::ui

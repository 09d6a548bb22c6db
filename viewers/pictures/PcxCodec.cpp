/*
 * Reads and writes run-length coded PCX pictures, and DCX containers through their first page.
 * Decoding checks the header, expands the runs one scan line at a time into a buffer that holds
 * all planes of that line, unpacks the buffer into an image row, and sets the colour table last
 * for palette pictures. Encoding counts the colours to choose between a palette and three planes,
 * then sends each line through the run coder. The DCX functions only follow or add a page offset
 * and leave the picture to the PCX ones. No state is kept between calls, and failure is an empty
 * result.
 */
#include "viewers/pictures/PcxCodec.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexlo::ui {

namespace {

// Stored low byte first, so a DCX file starts with the bytes B1 68 DE 3A.
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kHeaderSize = 128;

uint16_t U16(const uchar* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uchar* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Overwrites two bytes the array already has, low byte first: 319 becomes 3F 01. Higher bits are
// dropped, so the caller has to keep the value within 16 bits.
void Put16(QByteArray& b, int at, int v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void Append32(QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

// The run-length coding of one scan line's bytes (all planes).
void EncodeLine(const uchar* line, int count, QByteArray& out) {
    int i = 0;
    while (i < count) {
        const uchar v = line[i];
        // The count has six bits, hence the limit of 63: seventy equal bytes become a run of 63
        // and a run of 7.
        int run = 1;
        while (i + run < count && line[i + run] == v && run < 63) ++run;
        // A byte with both top bits set would be read back as a run count, so even a single one is
        // written as a run: a lone C5 becomes C1 C5, while a lone 25 stays one byte and five of
        // them become C5 25.
        if (run > 1 || (v & 0xC0) == 0xC0) out.append(char(0xC0 | run));
        out.append(char(v));
        i += run;
    }
}

QByteArray Header(int w, int h, int bits, int planes, int bytesPerLine) {
    QByteArray hd(kHeaderSize, '\0');
    hd[0] = 0x0A;
    hd[1] = 5;
    hd[2] = 1;
    hd[3] = char(bits);
    // The far edges are inclusive and the near ones (offsets 4 and 6) stay zero: a width of 320 is
    // stored as 319, and the decoder gets 319 - 0 + 1 back.
    Put16(hd, 8, w - 1);
    Put16(hd, 10, h - 1);
    Put16(hd, 12, 72);
    Put16(hd, 14, 72);
    hd[65] = char(planes);
    Put16(hd, 66, bytesPerLine);
    Put16(hd, 68, 1);
    return hd;
}

}  // namespace

bool IsPcxData(const QByteArray& head) {
    // Has to come first, as the tests below read as far as byte 67.
    if (head.size() < kHeaderSize) return false;
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    if (p[0] != 0x0A || p[2] != 1) return false;
    if (p[1] != 0 && p[1] != 2 && p[1] != 3 && p[1] != 4 && p[1] != 5) return false;
    if (p[3] != 1 && p[3] != 2 && p[3] != 4 && p[3] != 8) return false;
    // Far edges that do not lie before the near ones give DecodePcx a width and height of at least
    // 1.
    return p[65] >= 1 && p[65] <= 4 && U16(p + 8) >= U16(p + 4) && U16(p + 10) >= U16(p + 6) && U16(p + 66) > 0;
}

bool IsDcxData(const QByteArray& head) {
    return head.size() >= 8 && U32(reinterpret_cast<const uchar*>(head.constData())) == kDcxMagic;
}

QImage DecodePcx(const QByteArray& data, qint64 offset, qint64 maxPixels) {
    if (offset < 0 || offset + kHeaderSize > data.size()) return {};
    const QByteArray head = data.mid(offset, kHeaderSize);
    if (!IsPcxData(head)) return {};
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const int bits = h[3], planes = h[65], bpl = U16(h + 66);
    const int w = U16(h + 8) - U16(h + 4) + 1, hgt = U16(h + 10) - U16(h + 6) + 1;
    // Every size the header gives is checked before anything is allocated: the layouts read here,
    // a line as long as the width needs (writers pad it to an even or a four-byte length, never
    // more), the pixel cap, and no more line bytes than the file's runs can make (a run byte and
    // its value make at most 63 bytes).
    const bool byteLayout = bits == 8 && (planes == 1 || planes >= 3);
    // A palette index has one byte per pixel, so bits times planes may not pass 8. Two planes of 8
    // bits are refused here too.
    if (!byteLayout && bits * planes > 8) return {};
    const qint64 needed = (qint64(w) * bits + 7) / 8;
    if (bpl < needed || bpl > (needed + 3) / 4 * 4) return {};
    if (maxPixels > 0 && qint64(w) * hgt > maxPixels) return {};
    const qint64 lineBytes = qint64(bpl) * planes;
    const qint64 end = data.size();
    qint64 pos = offset + kHeaderSize;
    // With 1000 bytes after the header the limit is 500 * 63 + 63 = 31563 line bytes.
    if (lineBytes * hgt > (end - pos) / 2 * 63 + 63) return {};
    QImage img(w, hgt, !byteLayout || planes == 1 ? QImage::Format_Indexed8 : planes == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull()) return {};
    const auto* src = reinterpret_cast<const uchar*>(data.constData());
    // The lines are decoded one at a time; a short stream leaves the rest of the picture black
    // rather than failing the whole picture.
    std::vector<uchar> line(static_cast<size_t>(lineBytes));
    int pending = 0;  // bytes of a run that go on into the next line
    uchar value = 0;
    for (int y = 0; y < hgt; ++y) {
        size_t o = 0;
        while (o < line.size()) {
            if (pending == 0) {
                if (pos >= end) break;
                value = src[pos++];
                pending = 1;
                // The low six bits are the count and the next byte is the value. A count of 0 uses
                // up both bytes and yields nothing.
                if ((value & 0xC0) == 0xC0) {
                    pending = value & 0x3F;
                    if (pos >= end) { pending = 0; break; }
                    value = src[pos++];
                }
                continue;
            }
            // A run longer than the rest of the line is split: with 10 left of a run and 4 bytes
            // free, 4 are written here and 6 open the next line.
            const size_t take = std::min(size_t(pending), line.size() - o);
            std::memset(line.data() + o, value, take);
            o += take;
            pending -= int(take);
        }
        // Clears what an ended stream left unfilled; the buffer would otherwise still show the
        // line before.
        std::memset(line.data() + o, 0, line.size() - o);
        const uchar* l = line.data();
        if (byteLayout && planes == 1) {
            // Copies the width and not `bpl`, which leaves out the padding at the end of the line.
            std::memcpy(img.scanLine(y), l, size_t(w));
        } else if (byteLayout) {
            auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = qRgba(l[x], l[bpl + x], l[2 * bpl + x], planes == 4 ? l[3 * bpl + x] : 255);
        } else {
            // Palette pictures of 1, 2 or 4 bits in one plane, or 1 bit in up to 4 planes.
            uchar* out = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                int v = 0;
                for (int p = 0; p < planes; ++p) {
                    const uchar* pl = l + p * bpl;
                    const int bitPos = x * bits;
                    // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, bitPos
                    // is 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
                    const int v1 = (pl[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
                    // Each plane adds its bits above those of the planes before it: with four
                    // 1-bit planes, ones in planes 0 and 2 give index 5.
                    v |= v1 << (p * bits);
                }
                out[x] = uchar(v);
            }
        }
    }
    if (byteLayout && planes == 1) {
        QList<QRgb> pal(256);
        const qint64 palAt = end - 769;
        // The palette is a 0C marker and 768 colour bytes at the very end. It counts only if it
        // lies behind the header and the decoded runs, with one byte of overlap allowed; otherwise
        // the indices are shown as greys.
        if (palAt >= pos - 1 && palAt >= offset + kHeaderSize && src[palAt] == 0x0C) {
            for (int i = 0; i < 256; ++i) pal[i] = qRgb(src[palAt + 1 + 3 * i], src[palAt + 2 + 3 * i], src[palAt + 3 + 3 * i]);
        } else {
            for (int i = 0; i < 256; ++i) pal[i] = qRgb(i, i, i);
        }
        img.setColorTable(pal);
    } else if (!byteLayout) {
        const int depth = bits * planes;
        QList<QRgb> pal(1 << depth);
        if (depth == 1) {
            pal[0] = qRgb(0, 0, 0);
            pal[1] = qRgb(255, 255, 255);
        } else {
            // The header has room for 16 colours of three bytes from offset 16, so the loop stops
            // there even when the table is larger.
            for (int i = 0; i < pal.size() && i < 16; ++i) pal[i] = qRgb(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
        }
        img.setColorTable(pal);
    }
    return img;
}

QImage DecodeDcx(const QByteArray& data, qint64 maxPixels) {
    if (!IsDcxData(data)) return {};
    const uint32_t first = U32(reinterpret_cast<const uchar*>(data.constData()) + 4);
    // The first table entry follows the 4-byte mark, so no page can start before byte 8; this also
    // refuses an empty table, whose entry is 0.
    if (first < 8 || first >= uint32_t(data.size())) return {};
    return DecodePcx(data, first, maxPixels);
}

QByteArray EncodePcx(const QImage& source) {
    if (source.isNull() || source.width() > 65535 || source.height() > 65535) return {};
    const int w = source.width(), h = source.height();
    // At most 256 colours: an 8-bit picture with its palette, which keeps it exact.
    QHash<QRgb, int> colours;
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    bool fits = true;
    for (int y = 0; y < h && fits; ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The top byte is set so that equal colours always give the same key; the lookup
            // further down has to build its key the same way.
            const QRgb c = l[x] | 0xFF000000u;
            if (!colours.contains(c)) {
                // The 257th distinct colour settles it, and `fits` ends the outer loop as well.
                // Indices are given in the order the colours are first met.
                if (colours.size() == 256) {
                    fits = false;
                    break;
                }
                colours.insert(c, int(colours.size()));
            }
        }
    }
    // Rounds up to an even length, 5 to 6, which stays within the padding DecodePcx accepts.
    const int bpl = (w + 1) & ~1;
    QByteArray out;
    if (fits) {
        out = Header(w, h, 8, 1, bpl);
        std::vector<uchar> line(size_t(bpl), 0);
        for (int y = 0; y < h; ++y) {
            const auto* l = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < w; ++x) line[size_t(x)] = uchar(colours.value(l[x] | 0xFF000000u));
            EncodeLine(line.data(), bpl, out);
        }
        out.append(char(0x0C));
        // Entries without a colour stay black, but all 768 bytes are written because the decoder
        // finds the marker by counting back from the end.
        QByteArray pal(768, '\0');
        for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
            pal[3 * it.value()] = char(qRed(it.key()));
            pal[3 * it.value() + 1] = char(qGreen(it.key()));
            pal[3 * it.value() + 2] = char(qBlue(it.key()));
        }
        out.append(pal);
    } else {
        out = Header(w, h, 8, 3, bpl);
        std::vector<uchar> line(size_t(bpl) * 3, 0);
        for (int y = 0; y < h; ++y) {
            const auto* l = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            // One line holds all reds, then all greens, then all blues, each `bpl` bytes long; the
            // padding bytes keep the zero they were created with.
            for (int x = 0; x < w; ++x) {
                line[size_t(x)] = uchar(qRed(l[x]));
                line[size_t(bpl + x)] = uchar(qGreen(l[x]));
                line[size_t(2 * bpl + x)] = uchar(qBlue(l[x]));
            }
            EncodeLine(line.data(), bpl * 3, out);
        }
    }
    return out;
}

QByteArray EncodeDcx(const QImage& image) {
    const QByteArray page = EncodePcx(image);
    if (page.isEmpty()) return {};
    QByteArray out;
    Append32(out, kDcxMagic);
    const uint32_t first = 4 + 4 * 1024;  // the page table has room for 1023 pages and the end mark
    Append32(out, first);
    // Fills the table with zeros up to byte 4100, where the page starts; the zero after the first
    // entry ends the page list.
    out.append(QByteArray(int(first) - out.size(), '\0'));
    out.append(page);
    return out;
}

}  // namespace vexlo::ui

// Pictures made by the tests themselves, through libjpeg and by hand, for the cases the peer tools
// do not make: arithmetic and progressive JPEGs, a JPEG with a scan per component, a GIF whose
// screen is far larger than its pictures.
#pragma once

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace vexlo::test {

// A JPEG made here through libjpeg: Huffman or arithmetic coding, sequential (one scan, or one
// scan per component) or progressive.
enum class Scans { One, PerComponent, Progressive };
inline std::string EncodeJpeg(const QImage& source, bool arithmetic, Scans scans) {
    const QImage img = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(img.width());
    c.image_height = JDIMENSION(img.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.arith_code = arithmetic ? TRUE : FALSE;
    if (scans == Scans::Progressive) jpeg_simple_progression(&c);
    static jpeg_scan_info perComponent[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (scans == Scans::PerComponent) {
        c.scan_info = perComponent;
        c.num_scans = 3;
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// An arithmetic-coded JPEG of 16 x 16 pixels whose frame header then claims 65,000 x 65,000.
inline std::string ClaimingArithmeticJpeg() {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(90, 120, 200));
    std::string jpeg = EncodeJpeg(img, true, Scans::One);
    const size_t sof = jpeg.find("\xFF\xC9");
    if (sof == std::string::npos) return {};
    jpeg[sof + 5] = jpeg[sof + 7] = char(65000 >> 8);
    jpeg[sof + 6] = jpeg[sof + 8] = char(65000 & 0xFF);
    return jpeg;
}

// A GIF made here: a square logical screen of `side` pixels and `count` pictures of one pixel,
// picture i of red i at the screen pixel that an 800 x 800 canvas shows at (4i, 4i), each shown
// for 5 hundredths and left in place.
inline std::string OnePixelFramesGif(int side, int count) {
    std::string g = "GIF89a";
    const auto le16 = [&](int v) { g += char(v & 0xFF); g += char((v >> 8) & 0xFF); };
    le16(side);
    le16(side);
    g += std::string("\x00\x00\x00", 3);  // no global colours
    for (int i = 0; i < count; ++i) {
        const int at = (8 * i + 1) * side / 1600;
        g += std::string("\x21\xF9\x04\x04\x05\x00\x00\x00", 8);  // left in place, 5/100 s
        g += '\x2C';
        le16(at);
        le16(at);
        le16(1);
        le16(1);
        g += '\x80';  // two local colours
        g += char(i);
        g += std::string(5, '\0');
        // LZW, codes of 3 bits: clear, colour 0, end.
        g += std::string("\x02\x02\x44\x01\x00", 5);
    }
    g += '\x3B';
    return g;
}

}  // namespace vexlo::test

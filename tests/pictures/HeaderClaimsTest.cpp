// Pictures whose headers claim more than their files hold, pictures that end early, and pictures
// whose canvas is far larger than what they draw: refused (or made small) before memory is taken,
// and never shown as if they were whole.
#include "PicturesTestSupport.h"
#include "MadePictures.h"

#include "viewers/pictures/GifFrames.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/JpegCodec.h"
#include "viewers/pictures/PcxCodec.h"
#include "viewers/pictures/ThumbnailTile.h"

#include <QElapsedTimer>

#include <cstdio>
#include <fstream>


using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// The most memory this process has held since the last call (kB).
long PeakKb() {
    std::ifstream status("/proc/self/status");
    long peak = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

QImage Plasma(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x * x + y) & 255, (y * 5 ^ x) & 255));
    return img;
}

// Where the scans of a JPEG start (each SOS marker), in the order they come.
std::vector<size_t> ScanStarts(const std::string& jpeg) {
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (uchar(jpeg[i]) != 0xFF) break;
        const uchar marker = uchar(jpeg[i + 1]);
        const size_t length = size_t(uchar(jpeg[i + 2])) << 8 | uchar(jpeg[i + 3]);
        if (marker == 0xDA) {
            at.push_back(i);
            // The entropy-coded data runs to the next marker that is not a stuffed byte or a restart.
            size_t j = i + 2 + length;
            while (j + 1 < jpeg.size() && !(uchar(jpeg[j]) == 0xFF && uchar(jpeg[j + 1]) != 0 && (uchar(jpeg[j + 1]) & 0xF8) != 0xD0)) ++j;
            i = j;
            continue;
        }
        if (marker == 0xD9) break;
        i += 2 + length;
    }
    return at;
}

// A PCX header: the picture's last column and row, bits, planes and bytes per line.
std::string PcxHeader(int lastX, int lastY, int bits, int planes, int bytesPerLine) {
    std::string h(128, '\0');
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = char(bits);
    h[8] = char(lastX & 0xFF), h[9] = char(lastX >> 8);
    h[10] = char(lastY & 0xFF), h[11] = char(lastY >> 8);
    h[65] = char(planes);
    h[66] = char(bytesPerLine & 0xFF), h[67] = char(bytesPerLine >> 8);
    h[68] = 1;
    return h;
}

}  // namespace

// A 144-byte PCX that claims one pixel a line in 4 planes of 65,535 bytes and 16,384 rows (2.6 GB
// of lines before), and its kin: each size the header gives is checked against the width, the
// pixel cap and what the file's runs can make before anything is allocated. Whole pictures of the
// same layouts still read.
TEST_F(PicturesTest, APcxHeaderThatClaimsMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"planes.pcx", PcxHeader(0, 16383, 1, 4, 65535) + std::string(16, '\xC1'), false},
        {"tall.pcx", PcxHeader(0, 65534, 8, 3, 2) + std::string(16, '\0'), false},
        {"wide-runs.pcx", PcxHeader(9999, 9999, 8, 1, 10000) + std::string(1000, '\xFF'), false},
        {"line-too-long.pcx", PcxHeader(7, 0, 8, 1, 64) + std::string(64, '\x01'), false},
        // The same layouts, whole: lines padded as writers pad them, runs that make every byte.
        {"ega.pcx", PcxHeader(15, 3, 1, 4, 2) + std::string(4 * 4 * 2, '\x55'), true},
        {"grey.pcx", PcxHeader(6, 2, 8, 1, 8) + std::string(3, '\xC8') + std::string(3, '\x40'), true},
        {"rgb.pcx", PcxHeader(1, 1, 8, 3, 4) + std::string(2 * 12, '\x11'), true},
    };
    PeakKb();
    const long before = PeakKb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(data / c.name, c.bytes);
        QString error;
        QElapsedTimer clock;
        clock.start();
        const QImage img = LoadImageFile(Q(data / c.name), {}, &error);
        EXPECT_EQ(!img.isNull(), c.loads) << error.toStdString();
        if (!c.loads) {
            EXPECT_EQ(error, QStringLiteral("рисунок повреждён"));
        }
        EXPECT_EQ(!MakeTileFromFile(Q(data / c.name)).isNull(), c.loads);
    }
    const long grownKb = PeakKb() - before;
    EXPECT_LT(grownKb, 64L * 1024) << "grew by " << grownKb << " kB";
    EXPECT_EQ(LoadImageFile(Q(data / "ega.pcx")).size(), QSize(16, 4));
}

// TGA has no signature and its header's sizes are all it has: a 50-byte file claiming 65,535 x 1,000
// pixels (uncompressed or run-length coded) cannot hold them.
TEST_F(PicturesTest, ATgaHeaderThatClaimsMoreThanTheFileHoldsIsRefused) {
    for (const int kind : {2, 10}) {
        SCOPED_TRACE(kind);
        std::string tga(18, '\0');
        tga[2] = char(kind);
        tga[12] = tga[13] = char(0xFF);
        tga[14] = char(1000 & 0xFF), tga[15] = char(1000 >> 8);
        tga[16] = 32;
        tga += std::string(32, '\x7F');
        WriteFile(data / "claims.tga", tga);
        QString error;
        EXPECT_TRUE(LoadImageFile(Q(data / "claims.tga"), {}, &error).isNull());
        EXPECT_EQ(error, QStringLiteral("рисунок повреждён"));
    }
}

// Pictures read by Qt's readers: a 58-byte BMP claiming 10,000 x 10,000 pixels (Qt would take
// 400 MB for them) and a portable map claiming as many in a few bytes cannot hold them. A BMP whose
// run-length codes fill a large picture from a small file still reads.
TEST_F(PicturesTest, AQtReadPictureThatClaimsMoreThanItsBytesIsRefused) {
    const auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    std::string bmp = "BM";
    le(bmp, 58, 4);
    le(bmp, 0, 4);
    le(bmp, 54, 4);
    le(bmp, 40, 4);
    le(bmp, 10000, 4);
    le(bmp, 10000, 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    le(bmp, 0, 4);
    le(bmp, 4, 4);
    bmp += std::string(16, '\0');
    bmp += std::string(4, '\0');
    WriteFile(data / "claims.bmp", bmp);
    WriteFile(data / "claims.ppm", "P6\n10000 10000\n255\n" + std::string(30, '\x40'));
    Magick({"-size", "1200x800", "xc:navy", "-type", "palette", "-compress", "RLE", "BMP3:" + (data / "runs.bmp").string()});
    ASSERT_LT(std::filesystem::file_size(data / "runs.bmp"), 1200u * 800u / 8);
    PeakKb();
    const long before = PeakKb();
    for (const char* name : {"claims.bmp", "claims.ppm"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_TRUE(LoadImageFile(Q(data / name), {}, &error).isNull());
        EXPECT_EQ(error, QStringLiteral("рисунок повреждён"));
        EXPECT_TRUE(MakeTileFromFile(Q(data / name)).isNull());
    }
    const long grownKb = PeakKb() - before;
    EXPECT_LT(grownKb, 64L * 1024) << "grew by " << grownKb << " kB";
    EXPECT_EQ(LoadImageFile(Q(data / "runs.bmp")).size(), QSize(1200, 800));
}

// JPEGs cut between two scans: a progressive one (before its second scan, or before any later
// one) would be shown blurred, one with a scan per component without a colour; an arithmetic one
// cut inside its data would be filled in. All are refused as damaged, in the view and the tile;
// whole ones, and one that lacks only its end marker, show.
TEST_F(PicturesTest, AJpegThatEndsBetweenOrInsideItsScansIsNotShownAsWhole) {
    const QImage source = Plasma(96, 64);
    struct Coding {
        const char* name;
        bool arithmetic;
        Scans scans;
    } codings[] = {{"progressive", false, Scans::Progressive},
                   {"per-component", false, Scans::PerComponent},
                   {"arithmetic", true, Scans::One},
                   {"arithmetic-progressive", true, Scans::Progressive}};
    for (const Coding& coding : codings) {
        SCOPED_TRACE(coding.name);
        const std::string whole = EncodeJpeg(source, coding.arithmetic, coding.scans);
        std::vector<std::pair<std::string, std::string>> cut;  // name, bytes
        const std::vector<size_t> scans = ScanStarts(whole);
        if (coding.scans == Scans::One) {
            ASSERT_EQ(scans.size(), 1u);
            for (const int percent : {50, 80, 95}) cut.push_back({"at " + std::to_string(percent) + "%", whole.substr(0, whole.size() * size_t(percent) / 100)});
        } else {
            ASSERT_GE(scans.size(), 3u);
            for (size_t i = 1; i < scans.size(); ++i) cut.push_back({"before scan " + std::to_string(i + 1), whole.substr(0, scans[i])});
            // Cut just before the tables that come before the second scan (a DHT, where there is one).
            const size_t dht = whole.rfind("\xFF\xC4", scans[1]);
            if (dht != std::string::npos && dht > scans[0]) cut.push_back({"before the second scan's tables", whole.substr(0, dht)});
        }
        for (const auto& [name, bytes] : cut) {
            SCOPED_TRACE(name);
            WriteFile(data / "cut.jpg", bytes);
            QString error;
            EXPECT_TRUE(LoadImageFile(Q(data / "cut.jpg"), {}, &error).isNull());
            EXPECT_EQ(error, QStringLiteral("рисунок повреждён"));
            EXPECT_TRUE(LoadImageFile(Q(data / "cut.jpg"), QSize(32, 32), &error).isNull());
            EXPECT_TRUE(MakeTileFromFile(Q(data / "cut.jpg")).isNull());
        }
        WriteFile(data / "whole.jpg", whole);
        EXPECT_EQ(LoadImageFile(Q(data / "whole.jpg")).size(), source.size());
        // Without its end marker a Huffman-coded picture is whole (an arithmetic decoder reads on to
        // the marker, and meets the end of the file instead).
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        if (coding.arithmetic) continue;
        WriteFile(data / "no-end-marker.jpg", whole.substr(0, whole.size() - 2));
        QString error;
        EXPECT_EQ(LoadImageFile(Q(data / "no-end-marker.jpg"), {}, &error).size(), source.size()) << error.toStdString();
    }
}

// A 6 KB GIF whose logical screen is 10,000 x 10,000 pixels and whose 200 pictures are one pixel
// each: composed on a canvas of the shown box, never on the screen it claims (400 MB a frame).
// A JPEG is decoded no larger than wanted: past libjpeg's 1/8 its rows are shrunk as they come, so
// 693 bytes claiming 65,000 x 65,000 pixels are held at the size shown (they took 8,125^2, 264 MB),
// and a shrunk picture keeps its colours where they were.
TEST_F(PicturesTest, AJpegIsDecodedNoLargerThanWanted) {
    const std::string claims = ClaimingArithmeticJpeg();
    ASSERT_FALSE(claims.empty());
    TJpegPicture huge;
    ASSERT_EQ(DecodeJpeg(QByteArray::fromStdString(claims), QSize(1280, 800), kMaxDecodePixels, huge), TJpegResult::Ok);
    EXPECT_GE(huge.image.width(), 1280);
    EXPECT_GE(huge.image.height(), 800);
    EXPECT_LE(huge.image.width(), 2 * 1280) << huge.image.width();

    QImage halves(2000, 1000, QImage::Format_RGB32);
    halves.fill(QColor(220, 30, 30));
    QPainter(&halves).fillRect(1000, 0, 1000, 1000, QColor(30, 30, 220));
    TJpegPicture shrunk;
    ASSERT_EQ(DecodeJpeg(QByteArray::fromStdString(EncodeJpeg(halves, false, Scans::One)), QSize(100, 50), kMaxDecodePixels, shrunk),
              TJpegResult::Ok);
    EXPECT_EQ(shrunk.image.size(), QSize(125, 62));   // 1/8, then halved row by row
    const QColor left = shrunk.image.pixelColor(20, 30), right = shrunk.image.pixelColor(100, 30);
    EXPECT_TRUE(left.red() > 180 && left.blue() < 80) << left.name().toStdString();
    EXPECT_TRUE(right.blue() > 180 && right.red() < 80) << right.name().toStdString();
}

TEST_F(PicturesTest, AGifOfAHugeScreenIsComposedOnACanvasOfTheShownSize) {
    const std::string gif = OnePixelFramesGif(10000, 200);
    WriteFile(data / "huge-screen.gif", gif);
    ASSERT_LT(gif.size(), 8u * 1024);
    PeakKb();
    const long before = PeakKb();
    TGifFrames animation;
    ASSERT_TRUE(animation.Open(QByteArray::fromStdString(gif), QSize(1280, 800), 0));
    EXPECT_EQ(animation.ScreenSize(), QSize(10000, 10000));
    EXPECT_EQ(animation.CanvasSize(), QSize(800, 800));
    QImage canvas;
    int delay = 0, pictures = 0;
    while (animation.Next(&canvas, &delay) == TGifFrames::Step::Frame) {
        ++pictures;
        ASSERT_EQ(canvas.size(), QSize(800, 800));
    }
    EXPECT_EQ(pictures, 200);
    EXPECT_EQ(delay, 100);  // 5 hundredths: shown as long as browsers show it
    // Nothing is disposed of: every picture's pixel stays where the canvas shows its place.
    for (const int i : {0, 1, 99, 199}) EXPECT_EQ(canvas.pixel(4 * i, 4 * i), qRgb(i, 0, 0)) << i;
    EXPECT_EQ(qAlpha(canvas.pixel(1, 0)), 0);
    // Again from the start, as an animation loops.
    ASSERT_TRUE(animation.Rewind());
    ASSERT_EQ(animation.Next(&canvas, &delay), TGifFrames::Step::Frame);
    EXPECT_EQ(qAlpha(canvas.pixel(4, 4)), 0);
    QString error;
    const QImage still = LoadImageFile(Q(data / "huge-screen.gif"), QSize(1280, 800), &error);
    EXPECT_EQ(still.size(), QSize(800, 800)) << error.toStdString();
    EXPECT_FALSE(MakeTileFromFile(Q(data / "huge-screen.gif")).isNull());
    const long grownKb = PeakKb() - before;
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory aside: its peak says nothing here
    EXPECT_LT(grownKb, 64L * 1024) << "grew by " << grownKb << " kB";
#endif
}

// The one picture loader: every format by its content, decoding at a wanted size, the pixel cap,
// and failures as empty pictures.
#include "PicturesTestSupport.h"

#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PcxCodec.h"
#include "viewers/pictures/ThumbnailTile.h"
#include "support/FifoWatch.h"

#include <QElapsedTimer>

#include <zlib.h>

#include <fstream>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

struct FormatCase {
    const char* file;
    std::vector<std::string> recipe;  // convert arguments before the output name
    QSize size;
    const char* format;               // what the content says
};

const std::vector<FormatCase> kFormats = {
    {"p.jpg", {"-size", "640x480", "plasma:fractal", "-seed", "1"}, {640, 480}, "jpeg"},
    {"p.png", {"-size", "300x200", "gradient:red-blue"}, {300, 200}, "png"},
    {"p.gif", {"-size", "100x400", "xc:green"}, {100, 400}, "gif"},
    {"p.bmp", {"-size", "200x100", "gradient:", "-type", "palette", "-colors", "16", "-compress", "RLE", "BMP3:"}, {200, 100}, "bmp"},
    {"p.tif", {"-size", "256x256", "gradient:yellow-black"}, {256, 256}, "tiff"},
    {"p.tga", {"-size", "120x80", "gradient:orange-white"}, {120, 80}, "tga"},
    {"p.ico", {"-size", "64x64", "xc:purple"}, {64, 64}, "ico"},
    {"p.pgm", {"-size", "160x120", "gradient:"}, {160, 120}, "ppm"},
    {"p.ppm", {"-size", "160x120", "gradient:red-green"}, {160, 120}, "ppm"},
    {"p.pcx", {"-size", "200x150", "gradient:white-red"}, {200, 150}, "pcx"},
    {"p.dcx", {"-size", "90x70", "gradient:white-blue"}, {90, 70}, "dcx"},
    {"p.jp2", {"-size", "320x240", "gradient:blue-white"}, {320, 240}, "jp2"},
    {"p.j2k", {"-size", "320x240", "gradient:blue-white"}, {320, 240}, "j2k"},
    {"tall.png", {"-size", "1x4000", "xc:red"}, {1, 4000}, "png"},
    {"wide.png", {"-size", "4000x1", "xc:blue"}, {4000, 1}, "png"},
};

// Makes the fixture; a recipe ending in "FORMAT:" prefixes the output name with it.
std::filesystem::path Make(const TempDir& dir, const FormatCase& c, const std::string& name = {}) {
    std::vector<std::string> args = c.recipe;
    std::string prefix;
    if (!args.empty() && args.back().back() == ':' && args.back().size() > 1 && args.back() != "gradient:") {
        prefix = args.back();
        args.pop_back();
    }
    const auto out = dir / (name.empty() ? c.file : name);
    args.push_back(prefix + out.string());
    Magick(args);
    return out;
}

// A 1-bit grey PNG of white rows, made here (the peer tools refuse pictures this large).
std::string HugeBilevelPng(uint32_t w, uint32_t h) {
    const std::string row = std::string(1, '\0') + std::string((w + 7) / 8, '\xff');
    // 1 bit, grey, deflate, no filter choice, no interlace
    return MadePng(w, h, std::string("\x01\x00\x00\x00\x00", 5), 9, [&](uint32_t) -> const std::string& { return row; });
}

// The most memory this process has held since the last call (kB).
long PeakKbSinceLast() {
    std::ifstream status("/proc/self/status");
    long peak = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

}  // namespace

TEST_F(PicturesTest, EveryFormatLoadsByContentAtFullAndWantedSize) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.file);
        const auto file = Make(data, c);
        // The content decides: the same bytes under a wrong name still load (TGA has no signature
        // and needs its own name).
        EXPECT_EQ(ImageFormatOf(Q(file)), QByteArray(c.format));
        EXPECT_EQ(ImageFileSize(Q(file)), c.size);
        QString error;
        const QImage full = LoadImageFile(Q(file), {}, &error);
        ASSERT_FALSE(full.isNull()) << error.toStdString();
        EXPECT_EQ(full.size(), c.size);
        const QImage small = LoadImageFile(Q(file), QSize(64, 64));
        ASSERT_FALSE(small.isNull());
        EXPECT_LE(small.width(), 64);
        EXPECT_LE(small.height(), 64);
        EXPECT_EQ(small.size(), FitSize(c.size, QSize(64, 64)));
        if (std::string(c.format) != "tga") {
            const auto renamed = data / (std::string("renamed-") + c.file + ".dat");
            std::filesystem::copy_file(file, renamed);
            EXPECT_EQ(LoadImageFile(Q(renamed)).size(), c.size);
        }
        const QImage tile = MakeTileFromFile(Q(file));
        EXPECT_EQ(tile.size(), QSize(128, 128));
    }
}

TEST_F(PicturesTest, OwnPcxReaderAgreesWithImageMagickPixels) {
    // 8-bit palette and 24-bit PCX pictures decode to the same pixels ImageMagick reads.
    for (const char* type : {"palette", "truecolor"}) {
        SCOPED_TRACE(type);
        const auto pcx = data / (std::string(type) + ".pcx");
        Magick({"-size", "37x23", "plasma:fractal", "-seed", "3", "-type", type, pcx.string()});
        const auto ppm = data / (std::string(type) + ".ppm");
        Magick({pcx.string(), ppm.string()});
        const QImage ours = LoadImageFile(Q(pcx)).convertToFormat(QImage::Format_RGB32);
        const QImage theirs = LoadImageFile(Q(ppm)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ours.size(), QSize(37, 23));
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(PicturesTest, DamagedAndUnknownFilesGiveEmptyPictures) {
    const FormatCase& jpg = kFormats[0];
    const auto good = Make(data, jpg);
    std::string bytes = ReadFile(good);
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"empty.png", ""},
        {"text.jpg", "just some text, not a picture"},
        {"cut.jpg", bytes.substr(0, 20)},
        {"pcx-header-only.pcx", std::string("\x0a\x05\x01\x08", 4) + std::string(124, '\0')},
        {"jp2-sig-only.jp2", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12)},
        {"dcx-bad-offset.dcx", std::string("\xb1\x68\xde\x3a\xff\xff\xff\x7f", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(data / c.name, c.content);
        EXPECT_TRUE(LoadImageFile(Q(data / c.name)).isNull());
        EXPECT_TRUE(MakeTileFromFile(Q(data / c.name)).isNull());
    }
    EXPECT_TRUE(LoadImageFile(Q(data / "missing.png")).isNull());
}

TEST_F(PicturesTest, HugeOneBitPngGivesAnEmptyOrScaledTileAtOnce) {
    // 40000 x 40000 pixels in about 100 KB: the header alone announces 1.6 gigapixels.
    const auto huge = data / "huge.png";
    WriteFile(huge, HugeBilevelPng(40000, 40000));
    ASSERT_LT(std::filesystem::file_size(huge), 2u * 1024 * 1024);
    EXPECT_EQ(ImageFileSize(Q(huge)), QSize(40000, 40000));
    const QImage tile = MakeTileFromFile(Q(huge));
    EXPECT_TRUE(tile.isNull() || tile.size() == QSize(128, 128));
}

TEST_F(PicturesTest, FitSizeKeepsTheAspectRatioAndNeverEnlarges) {
    EXPECT_EQ(FitSize({4000, 1}, {128, 128}), QSize(128, 1));
    EXPECT_EQ(FitSize({1, 4000}, {128, 128}), QSize(1, 128));
    EXPECT_EQ(FitSize({50, 20}, {128, 128}), QSize(50, 20));
    EXPECT_EQ(FitSize({1600, 1200}, {800, 800}), QSize(800, 600));
}

// Large photographs and pictures are shown smaller than they are: a 7000 x 5000 JPEG (above Qt's
// 128 MB limit as 32-bit pixels) and PNGs of 6000 and 9000 pixels square load at a wanted size,
// make their tiles, and the JPEG also loads whole.
TEST_F(PicturesTest, LargePicturesLoadAtTheWantedSizeAndMakeTiles) {
    QImage photo(7000, 5000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) line[x] = qRgb(x * 255 / 6999, x * 255 / 6999, x * 255 / 6999);
    }
    ASSERT_TRUE(photo.save(Q(data / "photo.jpg"), "JPG", 90));
    photo = QImage();
    WriteFile(data / "p6000.png", BigRgbPng(6000, 6000));
    WriteFile(data / "p9000.png", BigRgbPng(9000, 9000));
    for (const char* name : {"photo.jpg", "p6000.png", "p9000.png"}) {
        SCOPED_TRACE(name);
        const QString file = Q(data / name);
        QString error;
        const QImage shown = LoadImageFile(file, QSize(1280, 800), &error);
        ASSERT_FALSE(shown.isNull()) << error.toStdString();
        EXPECT_EQ(shown.size(), FitSize(ImageFileSize(file), QSize(1280, 800)));
        // The gradient survives the shrinking: dark on the left, light on the right.
        EXPECT_LT(qGray(shown.pixel(2, shown.height() / 2)), 30);
        EXPECT_GT(qGray(shown.pixel(shown.width() - 3, shown.height() / 2)), 225);
        EXPECT_EQ(MakeTileFromFile(file).size(), QSize(128, 128));
    }
    QString error;
    EXPECT_EQ(LoadImageFile(Q(data / "photo.jpg"), {}, &error).size(), QSize(7000, 5000)) << error.toStdString();
    // An interlaced PNG needs all its rows at once: Qt's reader, then the shrinking.
    Magick({"-size", "300x200", "gradient:black-white", "-interlace", "PNG", (data / "inter.png").string()});
    EXPECT_EQ(LoadImageFile(Q(data / "inter.png"), QSize(64, 64), &error).size(), QSize(64, 43)) << error.toStdString();
}

// A 20000 x 20000 PNG (1.6 GB as 32-bit pixels) shows at the size asked for while the process stays
// under 1 GB; whole it is refused as too large, and says so.
TEST_F(PicturesTest, A20000PixelSquarePngShowsSmallerWithinOneGigabyte) {
    WriteFile(data / "huge.png", BigRgbPng(20000, 20000));
    PeakKbSinceLast();
    QString error;
    const QImage shown = LoadImageFile(Q(data / "huge.png"), QSize(1280, 800), &error);
    const long peakKb = PeakKbSinceLast();
    ASSERT_FALSE(shown.isNull()) << error.toStdString();
    EXPECT_EQ(shown.size(), QSize(800, 800));
    EXPECT_LT(peakKb, 1024L * 1024) << "peak " << peakKb << " kB";
    EXPECT_EQ(MakeTileFromFile(Q(data / "huge.png")).size(), QSize(128, 128));
    EXPECT_TRUE(LoadImageFile(Q(data / "huge.png"), {}, &error).isNull());
    EXPECT_EQ(error, QStringLiteral("рисунок слишком велик (20000 x 20000 точек)"));
}

// Why a picture gives nothing, in the person's words.
TEST_F(PicturesTest, APictureThatDoesNotLoadSaysWhy) {
    QImage good(40, 30, QImage::Format_RGB32);
    good.fill(Qt::green);
    ASSERT_TRUE(good.save(Q(data / "good.png"), "PNG"));
    const std::string bytes = ReadFile(data / "good.png");
    WriteFile(data / "cut.png", bytes.substr(0, bytes.size() / 2));
    WriteFile(data / "text.jpg", "just some text, not a picture");
    WriteFile(data / "empty.png", "");
    // A named pipe is never opened (the thumbnail loader would wait for a writer for ever).
    FifoWatch pipe(data / "pipe.png");
    ASSERT_TRUE(pipe.Made());
    // A JPEG and a GIF cut short, a GIF with its header and colours but no picture.
    MakeCutPictures(data.path());
    WriteFile(data / "header.gif", ReadFile(data / "whole.gif").substr(0, 13) + ";");
    const struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"cut.png", QStringLiteral("рисунок повреждён")},
        {"text.jpg", QStringLiteral("формат рисунка не распознан")},
        {"empty.png", QStringLiteral("рисунок пуст")},
        {"pipe.png", QStringLiteral("это не обычный файл (именованный канал (FIFO))")},
        {"cut.jpg", QStringLiteral("рисунок повреждён")},
        {"cut.gif", QStringLiteral("рисунок повреждён")},
        {"header.gif", QStringLiteral("рисунок пуст")},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_TRUE(LoadImageFile(Q(data / c.name), {}, &error).isNull()) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
        EXPECT_TRUE(LoadImageFile(Q(data / c.name), QSize(16, 16), &error).isNull()) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    EXPECT_TRUE(ImageFileSize(Q(data / "pipe.png")).isEmpty());
    EXPECT_TRUE(ImageFormatOf(Q(data / "pipe.png")).isEmpty());
    EXPECT_EQ(pipe.Opens(), 0);
}

// A small JPEG whose frame header claims 65000 x 65000 pixels: more blocks than the file has bits,
// so it is refused before any of its pixels are made, whatever size it is wanted at.
TEST_F(PicturesTest, AJpegThatClaimsMoreThanItsFileHoldsIsRefusedAtOnce) {
    Magick({"-size", "64x64", "gradient:red-blue", (data / "small.jpg").string()});
    std::string claims = ReadFile(data / "small.jpg");
    const size_t sof = claims.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    claims[sof + 5] = claims[sof + 7] = char(65000 >> 8);
    claims[sof + 6] = claims[sof + 8] = char(65000 & 0xFF);
    WriteFile(data / "claims.jpg", claims);
    ASSERT_LT(claims.size(), 4000u);
    PeakKbSinceLast();
    const long before = PeakKbSinceLast();
    for (const QSize wanted : {QSize(1280, 800), QSize(256, 256), QSize()}) {
        QString error;
        EXPECT_TRUE(LoadImageFile(Q(data / "claims.jpg"), wanted, &error).isNull());
        EXPECT_EQ(error, QStringLiteral("рисунок повреждён"));
    }
    EXPECT_TRUE(MakeTileFromFile(Q(data / "claims.jpg")).isNull());
    const long grownKb = PeakKbSinceLast() - before;
    EXPECT_LT(grownKb, 64L * 1024) << "grew by " << grownKb << " kB";
}

// Shared pieces of the picture tests: fixtures made with ImageMagick, a window with the picture
// viewers installed.
#pragma once

#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "shell/ViewerLinks.h"
#include "shell/ViewerServices.h"
#include "viewers/pictures/PictureServices.h"

#include <QApplication>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::test {

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Runs ImageMagick's convert with the arguments; fails the test when it fails.
// Waits until the slide show's slide has been read and shown (every slide's file is read off the
// window's thread first).
inline bool SlideMade(const vexlo::ui::TSlideShow& show) {
    return QTest::qWaitFor([&show] { return !show.SlideComing(); }, 60000);
}

inline void Magick(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A PNG made here: its header's bit depth, colour type and the rest after the size (5 bytes), and
// its rows (each with its filter byte) deflated at `level`; the peer tools refuse pictures this large.
inline std::string MadePng(uint32_t w, uint32_t h, const std::string& format, int level,
                           const std::function<const std::string&(uint32_t)>& row) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& body) {
        be32(out, uint32_t(body.size()));
        std::string tb = std::string(type, 4) + body;
        out += tb;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    chunk(png, "IHDR", ihdr + format);
    z_stream z{};
    deflateInit(&z, level);
    std::string idat;
    std::vector<unsigned char> buf(1 << 16);
    for (uint32_t y = 0; y < h; ++y) {
        const std::string& r = row(y);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.data()));
        z.avail_in = uInt(r.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

// A large RGB PNG: every row a gradient from black on the left to white on the right (the rows
// after the first repeat it through the "up" filter, so it deflates at once).
inline std::string BigRgbPng(uint32_t w, uint32_t h) {
    std::string first(1 + std::size_t(w) * 3, '\0');
    for (uint32_t x = 0; x < w; ++x) first[1 + x * 3] = first[2 + x * 3] = first[3 + x * 3] = char(x * 255 / std::max(1u, w - 1));
    std::string next(first.size(), '\0');
    next[0] = 2;  // up: the row above again
    // 8 bits, RGB, deflate, filters, not interlaced
    return MadePng(w, h, std::string("\x08\x02\x00\x00\x00", 5), 1,
                   [&](uint32_t y) -> const std::string& { return y == 0 ? first : next; });
}

// A JPEG that says how it is to be turned: an EXIF APP1 segment with one Orientation tag (1 … 8)
// put right after its start marker, its TIFF structure in little- or big-endian order.
inline std::string WithExifOrientation(const std::string& jpeg, int orientation, bool littleEndian) {
    std::string tiff = littleEndian ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) tiff += char(littleEndian ? (v >> (8 * i)) & 0xFF : (v >> (8 * (bytes - 1 - i))) & 0xFF);
    };
    put(8, 4);                                  // the first directory, right after the header
    put(1, 2);                                  // one entry:
    put(0x0112, 2);                             //   Orientation
    put(3, 2);                                  //   SHORT
    put(1, 4);                                  //   one of them
    put(uint32_t(orientation), 2);              //   its value, in the first half of the field
    put(0, 2);
    put(0, 4);                                  // no next directory
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const size_t length = body.size() + 2;
    return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + body + jpeg.substr(2);
}

// Pictures cut short in `dir`: a JPEG (whole.jpg, and cut.jpg with 60 % of its bytes) and a GIF
// (whole.gif, and cut.gif with half of them); their readers would fill the rest in and say nothing.
inline void MakeCutPictures(const std::filesystem::path& dir) {
    Magick({"-size", "300x200", "gradient:red-blue", "-quality", "90", (dir / "whole.jpg").string()});
    const std::string jpeg = ReadFile(dir / "whole.jpg");
    WriteFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10));
    Magick({"-size", "80x60", "gradient:green-white", (dir / "whole.gif").string()});
    const std::string gif = ReadFile(dir / "whole.gif");
    WriteFile(dir / "cut.gif", gif.substr(0, gif.size() / 2));
}

class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        setenv("VEXLO_SAFE_LOG", (home / "safe.log").c_str(), 1);
        if (!HaveTool("convert")) GTEST_SKIP() << "needs convert (ImageMagick)";
    }
    void TearDown() override {
        form.reset();
        ui::RemovePictureViewers();
        unsetenv("VEXLO_HOME");
    }
    // A window with the picture viewers, its left panel at `folder`.
    ui::TForm1& OpenWindow(const std::filesystem::path& folder, const QString& first = {}) {
        form = std::make_unique<ui::TForm1>();
        ui::InstallPictureViewers(*form);
        ui::InstallMainMenu(*form);
        form->resize(1200, 720);
        form->show();
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
        if (first.isEmpty()) form->FormShow({QStringLiteral("vexlo"), Q(folder), Q(folder)});
        else form->FormShow({QStringLiteral("vexlo"), first, Q(folder)});
        return *form;
    }
    TempDir home;
    TempDir data;
    std::unique_ptr<ui::TForm1> form;
};

}  // namespace vexlo::test

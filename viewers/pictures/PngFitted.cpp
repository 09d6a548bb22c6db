// A large PNG shown smaller is decoded row by row through libpng and shrunk as its rows come: the
// whole picture is never held (a 20000 x 20000 photograph would take 1.6 GB as 32-bit pixels).
#include "viewers/pictures/PictureCodecs.h"
#include "viewers/pictures/DecodeCancel.h"

#include <QIODevice>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace vexlo::ui {

namespace {

void ReadFromDevice(png_structp png, png_bytep data, png_size_t length) {
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->read(reinterpret_cast<char*>(data), qint64(length)) != qint64(length)) png_error(png, "short read");
}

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
bool ReadRows(png_structp png, png_infop info, QSize target, Shrinker* shrinker, std::vector<std::uint8_t>* row, bool* interlaced) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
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
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return false;
    shrinker->Start(int(w), int(h), target, alpha);
    row->resize(std::size_t(w) * 4);
    for (png_uint_32 y = 0; y < h; ++y) {
        if (DecodeCancelled()) return false;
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
    png_set_read_fn(png, device, &ReadFromDevice);
    Shrinker shrinker;
    std::vector<std::uint8_t> row;
    const bool ok = ReadRows(png, info, target, &shrinker, &row, interlaced);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? shrinker.Result() : QImage();
}

}  // namespace vexlo::ui

/*
 * Renders the small pictures of the thumbnail grid and decides by extension which names get one.
 * MakeTileFromFile decodes a file and passes the picture to DrawThumbnailTile, which fits it on a
 * background inside a grey frame; when decoding gives nothing, the caller can have ReasonTile
 * write the error into a tile of the same size. No state is kept between calls and the work is
 * done on QImage, so TThumbnailView can run the decoding on its pool threads.
 */
#include "viewers/pictures/ThumbnailTile.h"

#include "viewers/pictures/ImageLoader.h"

#include <QPainter>

#include <cmath>

namespace vexlo::ui {

const QString kThumbnailExtensions = QStringLiteral(
    ".bmp;.jpe;.jpg;.jpeg;.jp2;.j2k;.jpc;.tif;.tiff;.jbig;.raw;.dicom;.fits;.pcd;.pcx;.dcx;.dib;.rle;.tga;.pbm;.pgm;"
    ".ppm;.png;.gif;");

// The appended ";" makes only whole extensions match: "A.JPG" is looked up as ".jpg;" and found,
// while "a.jp" gives ".jp;" and is not.
bool HasThumbnailExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return false;
    return kThumbnailExtensions.contains(name.mid(dot).toLower() + QLatin1Char(';'));
}

namespace {

int RoundEven(double v) { return int(std::nearbyint(v)); }

// The one-pixel grey frame along the four edges.
void DrawFrame(QPainter& p, int width, int height) {
    p.setPen(QColor(160, 160, 164));
    p.drawLine(0, 0, 0, height - 1);
    p.drawLine(0, height - 1, width - 1, height - 1);
    p.drawLine(width - 1, height - 1, width - 1, 0);
    p.drawLine(width - 1, 0, 0, 0);
}

}  // namespace

QImage DrawThumbnailTile(const QImage& original, bool smooth, bool framed, float scaleX, float scaleY, QColor background) {
    // Smooth scaling averages colours: palette and one-bit pictures are widened first.
    const bool narrow = original.format() == QImage::Format_Mono || original.format() == QImage::Format_MonoLSB ||
                        original.format() == QImage::Format_Indexed8;
    const QImage source = narrow ? original.convertToFormat(original.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32)
                                 : original;
    const int W = source.width(), H = source.height();
    if (source.isNull() || W <= 0 || H <= 0) return {};
    const int rw = RoundEven(double(W) * scaleX), rh = RoundEven(double(H) * scaleY);
    if (rw <= 0 || rh <= 0 || rw > 32767 || rh > 32767) return {};
    QImage result(rw, rh, QImage::Format_RGB32);
    if (result.isNull()) return {};
    if (framed) {
        result.fill(background);
        int x = 0, y = 0, w = 0, h = 0;
        // The longer side sets the scale: a 400x300 picture for a 128x128 tile gets w = 128, h =
        // 0.75 * 128 = 96 and y = 16.
        if (W > H) {
            w = RoundEven(double(W) * scaleX);
            h = RoundEven(double(H) / W * w);
            y = (w - h) / 2;
        } else {
            h = RoundEven(double(H) * scaleY);
            w = RoundEven(double(W) / H * h);
            x = (h - w) / 2;
        }
        // A very thin picture rounds to nothing (1000x1 gives h = 0), so one pixel is kept to
        // draw.
        w = std::max(1, w);
        h = std::max(1, h);
        QPainter p(&result);
        p.drawImage(QRect(x, y, w, h), source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Drawn last, or a picture reaching the edges would cover the frame.
        DrawFrame(p, rw, rh);
        return result;
    }
    if (source.hasAlphaChannel()) result = QImage(rw, rh, QImage::Format_ARGB32);
    if (result.isNull()) return {};
    result = source.scaled(rw, rh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

QImage MakeTileFromFile(const QString& path, QColor background, QString* error) {
    // Decoding at twice the tile keeps the last smooth step sharp at a fraction of the work.
    const QImage img = LoadImageFile(path, QSize(256, 256), error);
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) return {};
    // Separate scales per axis make the target 128x128 whatever the decoded size; the framed
    // branch restores the proportions.
    return DrawThumbnailTile(img, false, true, 128.0f / float(img.width()), 128.0f / float(img.height()), background);
}

QImage ReasonTile(const QString& reason, QColor background, QColor text) {
    const int side = 128;
    QImage tile(side, side, QImage::Format_RGB32);
    tile.fill(background);
    QPainter p(&tile);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRect(8, 8, side - 16, side - 16), Qt::AlignCenter | Qt::TextWordWrap, reason);
    DrawFrame(p, side, side);
    return tile;
}

}  // namespace vexlo::ui

// One way into every picture the program shows: the quick view, the thumbnail tiles, the slide
// show, the picture dialogs' preview and Save As all load through here.
//  - The format is told by the file's content (the name's extension is only a fall-back for
//    formats without a signature, such as TGA). The name is the one the file is listed by:
//    a caller that reads it through another path (a held descriptor's /proc/self/fd/N) gives it
//    as `name`.
//  - A picture is turned the way it was taken (a photo's EXIF orientation, a TIFF's), and its
//    size is given as shown.
//  - A picture that cannot be shown whole (cut off, damaged data, a GIF short of its blocks) gives
//    no picture, with the reason, rather than a part filled in grey.
//  - A wanted size decodes at (about) that size where the format allows it (JPEG's scaled
//    decoding, JPEG 2000's reduced resolutions) and scales the rest down afterwards.
//  - A PNG larger than the wanted size is read row by row and shrunk as it is read: its whole
//    picture is never held, whatever its size.
//  - Qt's allocation limit is raised to what kMaxDecodePixels needs, and a picture whose header
//    announces more pixels than that without a scaled decode gives an empty image at once
//    instead of eating memory.
//  - Every installed Qt reader is either bounded before it reads or not given the file: a
//    compressed SVG is inflated here within a bound and its reader given the copy, a plain one only
//    within that bound; an icon's PNG goes to the PNG reader and its bounds; the PNGs inside an
//    ICNS pass the PNG checks; the other readers must tell the picture's size before they read it.
//  - Nothing throws: a failure is an empty QImage, and *error says why in the person's words
//    ("рисунок повреждён", "формат рисунка не распознан", "рисунок слишком велик (W x H точек)").
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

namespace vexlo::ui {

// Pictures above this many pixels are decoded only by formats that can decode them smaller.
inline constexpr qint64 kMaxDecodePixels = 120LL * 1000 * 1000;

// What the content says the file is: "jpeg", "png", "gif", "bmp", "tiff", "pcx", "dcx", "jp2",
// "j2k", "ico", "ppm" (any portable map), "tga", "webp"...; empty when nothing recognises it.
QByteArray ImageFormatOf(const QString& path, const QString& name = {});

// The picture's size from its header, without decoding; invalid when unknown.
QSize ImageFileSize(const QString& path, const QString& name = {});

// Loads a picture. `fitInto` empty: the full picture. Otherwise the result fits inside that box
// with its aspect ratio kept (never enlarged). Empty image on any failure.
QImage LoadImageFile(const QString& path, QSize fitInto = {}, QString* error = nullptr, const QString& name = {});

// The same for a picture held in memory (format by content only).
QImage LoadImageData(const QByteArray& data, QSize fitInto = {}, QString* error = nullptr);

// The size that fits `size` into `box` with the aspect ratio kept (at least 1x1, never larger).
QSize FitSize(QSize size, QSize box);

// How a picture stored with an EXIF orientation (1 … 8) is turned to be shown as it was taken, and
// the turning itself. The file's bytes are never changed.
QImageIOHandler::Transformations OrientationTransform(int orientation);
QImage Transformed(QImage image, QImageIOHandler::Transformations turn);

}  // namespace vexlo::ui

// JPEG pictures through libjpeg-turbo (opened the first time a JPEG is read, not at start):
//  - decoded at a reduced scale (1/2, 1/4, 1/8) when a smaller picture is wanted;
//  - their EXIF orientation read, so that they can be turned the way they were taken;
//  - told apart when they cannot be shown whole: data cut off or unreadable (the library would
//    fill the rest in grey and go on), or a header that claims more picture than the file could
//    hold. Such a picture is refused at once, before its pixels are made.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <utility>
#include <vector>

namespace vexlo::ui {

// The file starts as a JPEG does: its start marker (FF D8), then the next marker (FF) or stray
// bytes before it, which the reader steps over (JpegSpans).
bool IsJpegData(const QByteArray& head);

// The orientation (1 … 8, as EXIF numbers it) an APP1 segment's body gives: "Exif\0\0" and a TIFF
// structure whose first directory holds the Orientation tag. 1 when it has none or cannot be read.
int ExifOrientation(const QByteArray& app1);

enum class TJpegResult { Ok, Damaged, TooLarge, Unavailable };

struct TJpegPicture {
    QImage image;          // as stored (not turned)
    QSize stored;          // the full size in the header
    int orientation = 1;   // how it is to be turned (ExifOrientation)
};

// The pieces of a JPEG its reader is given, as offsets and lengths in its bytes: the start marker,
// the marker segments up to the first scan and everything from the scan on, without the stray
// bytes a writer may leave before a marker (libjpeg would step over them one at a time). They are
// skipped in bulk; `dataFrom(at)`, when given, says where the file's data goes on from `at` (past a
// sparse file's hole), so that a hole is never read at all.
using TJpegSpans = std::vector<std::pair<qint64, qint64>>;
TJpegSpans JpegSpans(const QByteArray& data, const std::function<qint64(qint64)>& dataFrom = {});

// The headers only: `out.stored` and `out.orientation`. `spans` as JpegSpans gave them for `data`
// (found here when not given).
TJpegResult ReadJpegHeader(const QByteArray& data, TJpegPicture& out, const TJpegSpans* spans = nullptr);

// Decodes. A valid `atLeast` lets the decode shrink (by a power of two, and beyond 1/8 by a whole
// factor as the rows come) while it stays at least that large (in the stored orientation); a
// result of more than `maxPixels` pixels is TooLarge.
TJpegResult DecodeJpeg(const QByteArray& data, QSize atLeast, qint64 maxPixels, TJpegPicture& out, const TJpegSpans* spans = nullptr);

}  // namespace vexlo::ui

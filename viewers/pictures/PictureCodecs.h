// Encoders and decoders the image plugins do not provide: JPEG 2000 (OpenJPEG, JP2 box file or
// bare J2K code stream, with reduced-resolution decoding), GIF writing (giflib), uncompressed
// 32-bit TGA writing.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

namespace vexlo::ui {

bool IsJp2Data(const QByteArray& head);
bool IsJ2kData(const QByteArray& head);
// The size in the code stream's header, without decoding.
QSize Jp2ImageSize(const QByteArray& data);
// The same read from the file's header alone, whatever its size: a JP2's ihdr box (its boxes walked
// by their lengths, never read) or a code stream's SIZ segment. Invalid when there is none.
QSize Jp2HeaderSize(QIODevice& device);
// Decodes, dropping resolution levels so that the result is not much larger than `fitInto`
// (empty: full size). Empty image on failure.
QImage DecodeJp2(const QByteArray& data, QSize fitInto = {}, qint64 maxPixels = 0);
// Encodes as a JP2 file (`jp2` true) or a J2K code stream. `rate` 0 = lossless (reversible 5/3
// wavelet), otherwise the compression ratio (e.g. 20 = 1/20 of the raw size).
QByteArray EncodeJp2(const QImage& image, bool jp2, float rate = 0);

// A GIF of one frame: the picture's own palette when it has at most 256 colours (lossless), else
// a palette made by Qt's reduction with dithering.
QByteArray EncodeGif(const QImage& image);

// What a GIF file's blocks say, walked by their lengths without decoding: whole (the trailer, or
// its end right after a whole block, as some writers leave it), cut off inside a block, or without
// any picture.
// `pictures`, when given, gets the number of pictures met.
enum class TGifShape { Whole, CutOff, NoPicture };
TGifShape GifShape(const QByteArray& data, int* pictures = nullptr);

// TGA has no signature: a header whose fields are all plausible (kinds 1, 2, 3 and their
// run-length forms 9, 10, 11; 8, 15, 16, 24 or 32 bits) counts as one.
bool IsTgaHeader(const QByteArray& head);
// Decodes palette, true-colour and grey TGA pictures, plain or run-length coded.
QImage DecodeTga(const QByteArray& data, qint64 maxPixels = 0);

// Uncompressed true-colour TGA, 32 bits with alpha, origin at the top left.
QByteArray EncodeTga(const QImage& image);

// A PNG (read from the device's current place) decoded straight to `target`, row by row, each
// target pixel the average of its box of source pixels: the whole picture is never held. Empty on
// failure; an interlaced picture is not read this way (*interlaced is set).
QImage DecodePngFitted(QIODevice* device, QSize target, bool* interlaced);

// What a PNG's compressed picture data inflates to against what its picture holds (its rows, each
// with its filter byte, in every pass of an interlaced one): within it; beyond it (data after the
// picture, which a reader that checks the stream's end would inflate whole: a few megabytes may
// inflate to gigabytes); damaged or cut short (left to the reader to say); or given up
// (DecodeCancelled). The walk starts at the device's start and never inflates more than one
// byte past the picture.
enum class TPngData { Fits, Beyond, Unreadable, Cancelled };
TPngData CheckPngData(QIODevice* device);
// The same PNG with only the data its picture holds (inflated and stored again uncompressed, with
// the chunks that came before the data), for a file CheckPngData found Beyond; empty on failure.
QByteArray BoundedPng(QIODevice* device);

}  // namespace vexlo::ui

// ZSoft Paintbrush pictures: PCX (one picture) and DCX (a page table of up to 1023 PCX pictures).
// Read: 1, 2, 4 and 8 bits in one plane, 1 bit in 4 planes (16 colours), 8 bits in 3 or 4 planes.
// Write: 8 bits with a 256-colour palette when the picture has at most 256 colours, else 24 bits
// (3 planes); RLE as the format requires.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vexlo::ui {

bool IsPcxData(const QByteArray& head);
bool IsDcxData(const QByteArray& head);

// Decodes the PCX picture at `offset` of `data` (the whole file); empty on damage. Pictures above
// `maxPixels` are refused.
QImage DecodePcx(const QByteArray& data, qint64 offset = 0, qint64 maxPixels = 0);
// The first page of a DCX file.
QImage DecodeDcx(const QByteArray& data, qint64 maxPixels = 0);

QByteArray EncodePcx(const QImage& image);
// One page.
QByteArray EncodeDcx(const QImage& image);

}  // namespace vexlo::ui

// Drawing of thumbnail tiles and of scaled pictures.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace vexlo::ui {

// Framed: a round(W*sx) x round(H*sy) picture filled with `background`, the source fitted inside
// with its aspect ratio kept and centred, and a one-pixel grey frame. Smooth (not framed): the
// source stretched to round(W*sx) x round(H*sy). Rounding is to the nearest, ties to even.
// An empty source or a target of no pixels gives an empty image.
QImage DrawThumbnailTile(const QImage& source, bool smooth, bool framed, float scaleX, float scaleY,
                         QColor background = Qt::white);

// The 128x128 framed tile of a picture file, decoded at about the tile's size; empty when the file
// is no readable picture (*error then says why).
QImage MakeTileFromFile(const QString& path, QColor background = Qt::white, QString* error = nullptr);

// The 128x128 framed tile of a picture that cannot be shown: the reason, written in `text`.
QImage ReasonTile(const QString& reason, QColor background, QColor text);

// The picture extensions that get tiles (lower case, each followed by ";").
extern const QString kThumbnailExtensions;
bool HasThumbnailExtension(const QString& name);

}  // namespace vexlo::ui

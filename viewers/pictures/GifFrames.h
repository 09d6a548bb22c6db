// The pictures of a GIF composed one after another on a canvas, through giflib (opened on first
// use). The canvas is the file's logical screen scaled to fit a given box, never larger: a file
// that claims a 10000 x 10000 screen for pictures of one pixel costs a box's worth of memory, and
// each picture costs what its own rows take to decode. Disposal methods and transparency are kept.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>

namespace vexlo::ui {

class TGifFrames {
public:
    TGifFrames();
    ~TGifFrames();
    TGifFrames(const TGifFrames&) = delete;
    TGifFrames& operator=(const TGifFrames&) = delete;

    // Opens the GIF in `data` (kept). The canvas fits `box` (empty: the screen's own size); it
    // never holds more than `maxPixels`. False when giflib is missing or the header is unusable.
    bool Open(const QByteArray& data, QSize box, qint64 maxPixels);
    QSize ScreenSize() const;
    QSize CanvasSize() const;

    enum class Step { Frame, End, Damaged };
    // Composes the next picture: Frame (`canvas` holds the screen as it now looks, `delayMs` how
    // long it stays), End (no more pictures), Damaged (a picture's data cannot be decoded).
    Step Next(QImage* canvas, int* delayMs);
    // Back to the first picture, on a clear canvas.
    bool Rewind();
    // Pictures composed since the last Rewind.
    int Composed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace vexlo::ui

// The player display: an oscilloscope, a spectrum analyser, a time screen or an information
// screen, drawn one frame at a time from the audio engine's wave and FFT data into a 254 x 140
// back buffer on a skin picture. The skin, the colour palette and the glyph pictures are our own,
// drawn here; "main.bmp" and "palette.bmp" in the program folder replace the first two.
#pragma once

#include "viewers/media/AudioEngine.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <array>

namespace vexlo::media {

class TDisplayRender {
public:
    TDisplayRender();

    // Pictures: the back buffer every mode draws into, the skin and the colour palette.
    QImage DisplayBuffer;
    QImage DisplaySkin;
    QImage DisplayPalette;

    QImage DigitFont;
    QImage TextFont;
    QImage InfoPanel;
    int Mode = 0;
    std::array<int, 128> PeakLevel{};
    std::array<int, 128> BarLevel{};
    int ScopeStyle = 0;
    std::array<QColor, 6> Colours;
    int Volume = 0;
    int Balance = 0;
    bool RepeatOn = false;
    bool ShuffleOn = false;

    // Loads "main.bmp" and "palette.bmp" from a folder when they exist; our own pictures otherwise.
    void LoadSkin(const QString& folder);
    void LoadColours();
    // One frame. Modes -1 and 7 also copy the 127 x 70 display to `target` when given.
    void Draw(QImage* target, const TWaveData& wave, const TFftData& fft, std::int64_t timeMs, int mode);

    void DrawScope(const TWaveData& wave);
    void DrawSpectrum(const TFftData& fft);
    void DrawTime(std::int64_t ms);
    void DrawDigit(int n, int x, int y);
    void DrawText(const QString& text, int x, int y);
    static QPoint GlyphPos(QChar c);
    void DrawInfo();

    static QImage OwnSkin();
    static QImage OwnPalette();

private:
    void SkinBackground(bool stretched);
    void CopyToTarget(QImage* target);
};

}  // namespace vexlo::media

/*
 * Paints the player display with QPainter into DisplayBuffer, 254 x 140 pixels. Draw stores the
 * mode, lays down the skin and then adds the time with a scope or a spectrum, or the information
 * screen. The scope, spectrum and time methods read the stored mode, so they depend on Draw having
 * set it. Digits, text glyphs and panel parts are cut from small images made once in the
 * constructor, while skin and palette may be replaced by LoadSkin. Modes -1 and 7 also copy the
 * upper left 127 x 70 pixels to the target; modes 0 to 6 leave their picture in the buffer.
 */
#include "viewers/media/DisplayRender.h"

#include <QFileInfo>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vexlo::media {

namespace {

// A wave word holds the left sample in its low 16 bits and the right one in the high 16. The cast
// restores the sign: 0xFFFF becomes -1.
std::int16_t Left(std::uint32_t w) { return std::int16_t(w & 0xFFFF); }
std::int16_t Right(std::uint32_t w) { return std::int16_t(w >> 16); }

QFont PixelFont(int pixels) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(pixels);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setBold(true);
    return f;
}

// Digits 0-9 and the separator (glyph 12) in 16 x 14 cells, green on black.
QImage MakeDigitFont() {
    QImage img(16 * 13, 14, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setFont(PixelFont(13));
    p.setPen(QColor(80, 255, 120));
    for (int n = 0; n < 10; ++n) p.drawText(QRect(16 * n, 0, 16, 14), Qt::AlignCenter, QString::number(n));
    p.drawText(QRect(16 * 12, 0, 16, 14), Qt::AlignCenter, QStringLiteral(":"));
    return img;
}

// 5 x 6 text glyphs at the places GlyphPos names: a 3 x 5 pixel font, one column and one row of
// space around each letter. Each glyph is five rows of three bits.
struct Glyph {
    char c;
    const char* rows;
};
// A new glyph needs a place of its own in GlyphPos too; without one it would be painted into the
// blank cell that unknown characters share.
constexpr Glyph kGlyphs[] = {
    {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "011100100100011"}, {'D', "110101101101110"},
    {'E', "111100110100111"}, {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
    {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"}, {'L', "100100100100111"},
    {'M', "101111111101101"}, {'N', "110101101101101"}, {'O', "010101101101010"}, {'P', "110101110100100"},
    {'Q', "010101101110011"}, {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
    {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"}, {'X', "101101010101101"},
    {'Y', "101101010010010"}, {'Z', "111001010100111"}, {'0', "111101101101111"}, {'1', "010110010010111"},
    {'2', "110001010100111"}, {'3', "110001010001110"}, {'4', "101101111001001"}, {'5', "111100110001110"},
    {'6', "011100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"}, {'9', "111101111001110"},
    {':', "000010000010000"}, {'(', "001010010010001"}, {')', "100010010010100"}, {'-', "000000111000000"},
    {'\'', "010010000000000"}, {'!', "010010010000010"}, {'_', "000000000000111"}, {'+', "000010111010000"},
    {'\\', "100100010001001"}, {'/', "001001010100100"}, {'%', "101001010100101"}, {'.', "000000000000010"},
    {'*', "000101010101000"}, {'"', "101101000000000"}, {'@', "010101111100011"},
};

QImage MakeTextFont() {
    QImage img(150, 18, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QColor ink(200, 230, 255);
    for (const Glyph& g : kGlyphs) {
        const QPoint at = TDisplayRender::GlyphPos(QChar(g.c));
        // Bit i goes to column i % 3 and row i / 3, so bit 7 is the middle pixel of the letter.
        // The extra 1 in x leaves the cell's left column empty.
        for (int i = 0; i < 15; ++i)
            if (g.rows[i] == '1') img.setPixelColor(at.x() + 1 + i % 3, at.y() + i / 3, ink);
    }
    return img;
}

// The information screen's background (127 x 70), the knob (0,72)-(5,80) and the lamp (6,71)-(15,80).
QImage MakeInfoPanel() {
    QImage img(128, 81, QImage::Format_RGB32);
    img.fill(QColor(10, 20, 30));
    QPainter p(&img);
    p.setPen(QColor(60, 90, 120));
    p.drawRect(0, 0, 126, 69);
    p.drawLine(3, 15, 124, 15);
    p.drawLine(3, 35, 124, 35);
    // The two boxes lie where DrawInfo puts the repeat and shuffle lamps, so the coordinates must
    // change together.
    p.drawRect(15, 49, 9, 9);
    p.drawRect(75, 49, 9, 9);
    p.fillRect(0, 72, 5, 8, QColor(220, 220, 90));
    p.fillRect(6, 71, 9, 9, QColor(90, 255, 120));
    return img;
}

}  // namespace

QImage TDisplayRender::OwnSkin() {
    // 400 x 200: a dark blue face with a lighter frame; the display area (15,27)-(142,97) is dark.
    QImage img(400, 200, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 200);
    g.setColorAt(0, QColor(30, 40, 70));
    g.setColorAt(1, QColor(8, 10, 22));
    p.fillRect(img.rect(), g);
    p.setPen(QColor(90, 110, 160));
    p.drawRect(0, 0, 399, 199);
    return img;
}

QImage TDisplayRender::OwnPalette() {
    // Column x = 0 … 4, y = 0 … 79: colours in (0,0) … (0,5), the mirrored-scope colour at (0,10),
    // and the spectrum bar ramp, red at the top (y 10) to green at the bottom (y 79).
    QImage img(5, 80, QImage::Format_RGB32);
    for (int y = 0; y < 80; ++y) {
        // Rows up to 10 stay at 0 (red) and row 79 reaches 1 (green); row 45 gives about 0.51, a
        // hue near 0.17, which is yellow.
        const double t = std::clamp((y - 10) / 69.0, 0.0, 1.0);
        const QColor c = QColor::fromHsvF(0.33 * t, 1.0, 1.0);
        for (int x = 0; x < 5; ++x) img.setPixelColor(x, y, c);
    }
    const QColor fixed[6] = {QColor(80, 255, 120), QColor(255, 200, 60), QColor(120, 160, 255),
                             QColor(255, 255, 255), QColor(200, 80, 200), QColor(255, 90, 90)};
    // Set after the ramp, which has just filled these pixels. Bars are at most 70 high and so
    // start at row 10, which keeps these six colours out of them.
    for (int i = 0; i < 6; ++i) img.setPixelColor(0, i, fixed[i]);
    img.setPixelColor(0, 10, QColor(70, 200, 255));
    return img;
}

TDisplayRender::TDisplayRender()
    : DisplayBuffer(254, 140, QImage::Format_RGB32),
      DigitFont(MakeDigitFont()),
      TextFont(MakeTextFont()),
      InfoPanel(MakeInfoPanel()) {
    DisplayBuffer.fill(Qt::black);
    DisplaySkin = OwnSkin();
    DisplayPalette = OwnPalette();
    // Reads DisplayPalette, so it comes after the palette is set.
    LoadColours();
}

// The file names are appended as they are, so `folder` must end with a separator. A missing file
// keeps the image in use, while one that exists but can't be read leaves a null image; with a null
// palette the colours become black.
void TDisplayRender::LoadSkin(const QString& folder) {
    const QString skin = folder + QStringLiteral("main.bmp");
    const QString palette = folder + QStringLiteral("palette.bmp");
    if (QFileInfo::exists(skin)) DisplaySkin.load(skin);
    if (QFileInfo::exists(palette)) DisplayPalette.load(palette);
    DisplaySkin = DisplaySkin.convertToFormat(QImage::Format_RGB32);
    DisplayPalette = DisplayPalette.convertToFormat(QImage::Format_RGB32);
    LoadColours();
}

void TDisplayRender::LoadColours() {
    for (int i = 0; i < 6; ++i)
        Colours[i] = DisplayPalette.valid(0, i) ? DisplayPalette.pixelColor(0, i) : QColor(Qt::black);
}

void TDisplayRender::SkinBackground(bool stretched) {
    QPainter p(&DisplayBuffer);
    if (stretched) {
        p.fillRect(DisplayBuffer.rect(), Qt::black);
        // The buffer clips the 400 x 200 target to 254 x 140, so only about the first 80 x 49
        // pixels of the skin are seen.
        p.drawImage(QRect(0, 0, 400, 200), DisplaySkin, QRect(0, 0, 127, 70));
    } else {
        p.drawImage(QRect(0, 0, 127, 70), DisplaySkin, QRect(15, 27, 127, 70));
    }
}

void TDisplayRender::CopyToTarget(QImage* target) {
    if (!target || target->isNull()) return;
    QPainter p(target);
    p.drawImage(QPoint(0, 0), DisplayBuffer, QRect(0, 0, 127, 70));
}

void TDisplayRender::Draw(QImage* target, const TWaveData& wave, const TFftData& fft, std::int64_t timeMs, int mode) {
    // Set before any drawing, since DrawTime takes its height from it and the scope and spectrum
    // their style. An unknown mode paints nothing and the buffer keeps its last picture.
    Mode = mode;
    if (mode == -1) {
        SkinBackground(false);
        DrawInfo();
        CopyToTarget(target);
    } else if (mode >= 0 && mode <= 3) {
        SkinBackground(true);
        DrawTime(timeMs);
        DrawScope(wave);
    } else if (mode >= 4 && mode <= 6) {
        SkinBackground(true);
        DrawTime(timeMs);
        DrawSpectrum(fft);
    } else if (mode == 7) {
        SkinBackground(false);
        DrawTime(timeMs);
        CopyToTarget(target);
    }
}

void TDisplayRender::DrawTime(std::int64_t ms) {
    const std::int64_t m = ms / 60000;
    const std::int64_t s = ms / 1000 - 60 * m;
    // Hundredths of a second: 83456 ms gives m = 1, s = 23 and h = 45, shown as 01:23:45. The
    // minutes start again at 00 after 99.
    const std::int64_t h = (ms - 60000 * m - 1000 * s) / 10;
    // Modes 1 to 4 put the time at 15, the others at 29.
    const int y = (Mode > 0 && Mode < 5) ? 15 : 29;
    DrawDigit(int((m / 10) % 10), 3, y);
    DrawDigit(int(m % 10), 21, y);
    // The next digit starts 8 pixels further on, inside the separator's 16-pixel cell. The clear
    // background of the digit image lets the two overlap without wiping each other out.
    DrawDigit(12, 39, y);
    DrawDigit(int(s / 10), 47, y);
    DrawDigit(int(s % 10), 65, y);
    DrawDigit(12, 83, y);
    DrawDigit(int(h / 10), 91, y);
    DrawDigit(int(h % 10), 109, y);
}

void TDisplayRender::DrawDigit(int n, int x, int y) {
    QPainter p(&DisplayBuffer);
    p.drawImage(QRect(x, y, 16, 14), DigitFont, QRect(16 * n, 0, 16, 14));
}

// Gives a glyph's upper left corner in the text image: C is at (10,0), 7 at (35,6). MakeTextFont
// paints by this map and DrawText reads by it, so both stay in step. Characters without a place,
// the space among them, get the empty cell at (142,0).
QPoint TDisplayRender::GlyphPos(QChar ch) {
    const QChar c = ch.toUpper();
    const ushort u = c.unicode();
    if (u >= 'A' && u <= 'Z') return {5 * (u - 'A'), 0};
    if (u >= '0' && u <= '9') return {5 * (u - '0'), 6};
    switch (u) {
    case ':': return {60, 6};
    case '(': return {65, 6};
    case ')': return {70, 6};
    case '-': return {75, 6};
    case '\'': return {80, 6};
    case '!': return {85, 6};
    case '_': return {90, 6};
    case '+': return {95, 6};
    case '\\': return {100, 6};
    case '/': return {105, 6};
    case '%': return {130, 6};
    case '.': return {135, 6};
    case '*': return {20, 12};
    case '"': return {131, 0};
    case '@': return {135, 0};
    default: return {142, 0};
    }
}

void TDisplayRender::DrawText(const QString& text, int x, int y) {
    QPainter p(&DisplayBuffer);
    const QString up = text.toUpper();
    // Counts the upper-case text, which can be longer than the original: a German sharp s becomes
    // SS.
    for (int i = 0; i < up.size(); ++i) {
        const QPoint g = GlyphPos(up[i]);
        p.drawImage(QRect(x + 5 * i, y, 5, 6), TextFont, QRect(g.x(), g.y(), 5, 6));
    }
}

void TDisplayRender::DrawScope(const TWaveData& wave) {
    QPainter p(&DisplayBuffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    auto word = [&](int k) { return wave[std::size_t(std::clamp(k, 0, 2048))]; };
    // Scales a sample to pixels and cuts towards zero: with a range of 50, 16000 gives 25 and
    // -16000 gives -25.
    auto scaled = [](int v, double range) { return int(std::trunc(v / 32000.0 * range)); };
    if (Mode == 0) {
        for (int trace = 0; trace < 2; ++trace) {
            const int base = trace == 0 ? 23 : 45;
            p.setPen(Colours[trace]);
            QPoint pen(0, base);
            // Takes every second word, up to word 800. Columns past 253 fall outside the buffer
            // and are clipped.
            for (int x = 0; x <= 400; ++x) {
                const std::uint32_t w = word(2 * x);
                const int y = scaled(trace == 0 ? Left(w) : Right(w), 50) + base;
                // Style 0 joins the samples with lines, 1 draws a stroke from the base line to
                // each sample, and other values set single dots.
                if (ScopeStyle == 0) {
                    p.drawLine(pen, QPoint(x, y));
                    pen = QPoint(x, y);
                } else if (ScopeStyle == 1) {
                    p.drawLine(QPoint(x, base), QPoint(x, y));
                } else {
                    p.drawPoint(x, y);
                }
            }
        }
    } else if (Mode == 1) {
        for (int x = 0; x <= 400; ++x) {
            const std::uint32_t w = word(2 * x);
            // The centres lie 10 pixels apart, so silence still shows a band from 40 to 50.
            const int y1 = scaled(Left(w), 50) + 40, y2 = scaled(Right(w), 50) + 50;
            p.setPen(Colours[0]);
            p.drawLine(QPoint(x, y1 + 1), QPoint(x, y2));
            p.setPen(Colours[5]);
            p.drawPoint(x, y1);
            p.drawPoint(x, y2);
        }
    } else if (Mode == 2) {
        const QColor mirror = DisplayPalette.valid(0, 10) ? DisplayPalette.pixelColor(0, 10) : QColor(Qt::black);
        for (int x = 0; x <= 400; ++x) {
            const std::uint32_t w = word(2 * x);
            // The samples are added as int, so two loud ones don't overflow: 30000 and 30000
            // average 30000, giving a = 46 and a stroke from 4 to 96.
            const int a = scaled((Left(w) + Right(w)) / 2, 50);
            p.setPen(mirror);
            p.drawLine(QPoint(x, 50 - a), QPoint(x, 50 + a));
            p.setPen(Colours[5]);
            p.drawPoint(x, 50 - a);
        }
    } else if (Mode == 3) {
        for (int ring = 0; ring < 2; ++ring) {
            const int cx = ring == 0 ? 42 : 70;
            const int last = ring == 0 ? 254 : 400;
            p.setPen(Colours[ring]);
            auto radius = [&](int k) {
                const std::uint32_t w = word(k);
                // A full-scale sample moves the radius by 12 at most, so it stays between 13 and
                // 37.
                return int(std::trunc((ring == 0 ? Left(w) : Right(w)) / 65535.0 * 25)) + 25;
            };
            const QPoint start(cx, 40 + radius(0));
            QPoint pen = start;
            // 256 steps make one turn, starting straight down. The first ring stops just short of
            // it and the second runs on for about one and a half turns; the line after the loop
            // closes each.
            for (int i = 1; i <= last; ++i) {
                const double angle = i / 256.0 * 6.28;
                const int r = radius(2 * i);
                const QPoint to(int(std::trunc(std::sin(angle) * r)) + cx, int(std::trunc(std::cos(angle) * r)) + 40);
                p.drawLine(pen, to);
                pen = to;
            }
            p.drawLine(pen, start);
        }
    }
}

void TDisplayRender::DrawSpectrum(const TFftData& fft) {
    QPainter p(&DisplayBuffer);
    p.setPen(Colours[3]);
    const int H = 140;
    for (int b = 0; b < 128; ++b) {
        // A value of 0.1 gives 50 pixels. The cap of 70 matches the height of the palette's ramp,
        // since a taller bar would reach into the fixed colours above it.
        const int v = std::min(int(std::trunc(fft[std::size_t(b + 5)] * 500)), 70);
        // Both levels jump up at once but fall by steps, the peak by 1 and the bar by 3 a call:
        // ten silent calls after 50 leave the peak at 40 and the bar at 20. How fast they fall
        // thus depends on how often Draw is called.
        PeakLevel[b] = v >= PeakLevel[b] ? v : PeakLevel[b] - 1;
        BarLevel[b] = v >= BarLevel[b] ? v : BarLevel[b] - 3;
        if (Mode == 4) {
            p.drawLine(6 * b + 1, H - PeakLevel[b] - 3, 6 * b + 6, H - PeakLevel[b] - 3);
            // A falling bar can step below zero, from 1 to -2, and is then left out. The source
            // rows are counted from the ramp's bottom, so a bar of 30 takes rows 50 to 79 and red
            // appears only in tall ones.
            if (BarLevel[b] > 0)
                p.drawImage(QRect(6 * b + 1, H - 3 - BarLevel[b], 5, BarLevel[b]), DisplayPalette,
                            QRect(0, 80 - BarLevel[b], 5, BarLevel[b]));
        } else {
            // Mode 5 sets the bars side by side, mode 6 two pixels apart across the buffer's
            // width.
            const int x = Mode == 5 ? b : 2 * b;
            if (BarLevel[b] > 0)
                p.drawImage(QRect(x, H - 3 - BarLevel[b], 1, BarLevel[b]), DisplayPalette, QRect(0, 80 - BarLevel[b], 1, BarLevel[b]));
            p.drawPoint(x, H - PeakLevel[b] - 3);
        }
    }
}

void TDisplayRender::DrawInfo() {
    {
        // This painter must end before DrawText opens its own, as an image takes only one active
        // painter at a time. The second painter below is opened after the last text for the same
        // reason.
        QPainter p(&DisplayBuffer);
        p.drawImage(QRect(0, 0, 127, 70), InfoPanel, QRect(0, 0, 127, 70));
    }
    DrawText(QStringLiteral("Volume"), 3, 2);
    DrawText(QStringLiteral("Balance"), 3, 22);
    DrawText(QString::number(Volume) + QLatin1Char('%'), 102, 2);
    DrawText(QStringLiteral("Repeat"), 30, 51);
    DrawText(QStringLiteral("Shuffle"), 88, 51);
    if (Balance != 0)
        DrawText(QString::number(Balance) + QLatin1Char('%'), 102, 22);
    else
        DrawText(QStringLiteral("Center"), 94, 22);
    // Maps -100 to 100 onto 0 to 100: -50 gives 25, 0 gives 50 and 100 gives 100.
    const int pos = Balance < 0 ? (Balance + 100) / 2 : Balance / 2 + 50;
    QPainter p(&DisplayBuffer);
    // The knob ends just left of this point: volume 40 gives 50, so it covers columns 45 to 49.
    const int v = int(std::trunc(Volume * 125 / 100.0));
    p.drawImage(QRect(v - 5, 11, 5, 8), InfoPanel, QRect(0, 72, 5, 8));
    const int q = int(std::trunc(pos * 125 / 100.0));
    p.drawImage(QRect(q - 6, 31, 6, 8), InfoPanel, QRect(0, 72, 5, 8));
    if (RepeatOn) p.drawImage(QRect(15, 49, 9, 9), InfoPanel, QRect(6, 71, 9, 9));
    if (ShuffleOn) p.drawImage(QRect(75, 49, 9, 9), InfoPanel, QRect(6, 71, 9, 9));
}

}  // namespace vexlo::media

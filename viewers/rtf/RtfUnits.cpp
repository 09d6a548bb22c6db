#include "viewers/rtf/RtfUnits.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTextFormat>

#include <cmath>

namespace vexlo::ui {

namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr double kPointsPerInch = 72.0;

}  // namespace

// The primary screen's logical resolution (96 when the application asks for 96 or there is no
// screen), rounded as Qt rounds it for the documents' layout.
double DocumentDpi() {
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? double(qRound(screen->logicalDotsPerInchY())) : 96.0;
}

double RtfTwipsToPixels(double twips) { return twips * DocumentDpi() / kTwipsPerInch; }

int RtfPixelsToTwips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerInch / DocumentDpi())); }

double PointsToPixels(double points) { return points * DocumentDpi() / kPointsPerInch; }

double PixelsToPoints(double pixels) { return pixels * kPointsPerInch / DocumentDpi(); }

void SetParagraphIndents(QTextBlockFormat& format, double left, double firstLine) {
    const double shift = format.leftMargin() + format.textIndent() - (left + firstLine);
    QList<QTextOption::Tab> tabs = format.tabPositions();
    for (QTextOption::Tab& t : tabs) t.position += shift;
    if (!tabs.isEmpty()) format.setTabPositions(tabs);
    format.setLeftMargin(left);
    format.setTextIndent(firstLine);
}

}  // namespace vexlo::ui

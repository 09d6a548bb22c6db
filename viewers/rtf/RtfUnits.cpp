#include "viewers/rtf/RtfUnits.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace vexlo::ui {

namespace {

constexpr double kTwipsPerInch = 1440.0;

// The resolution a QTextDocument without a paint device of its own measures in: the primary
// screen's logical one (96 when the application asks for 96 or there is no screen).
double DocumentDpi() {
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? double(qRound(screen->logicalDotsPerInchY())) : 96.0;
}

}  // namespace

double RtfTwipsToPixels(double twips) { return twips * DocumentDpi() / kTwipsPerInch; }

int RtfPixelsToTwips(double pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerInch / DocumentDpi())); }

}  // namespace vexlo::ui

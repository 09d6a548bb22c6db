/*
 * Fits a saved window rectangle into the available area of one screen: it picks the screen, cuts
 * the size, then moves the corner.
 */
#include "kit/ScreenPlace.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vexlo::ui {

QRect ClampToScreen(const QRect& saved) {
    // The screen under the window's centre, else the one it overlaps most, else the primary one.
    const QScreen* screen = QGuiApplication::screenAt(saved.center());
    if (!screen) {
        int best = 0;
        for (const QScreen* s : QGuiApplication::screens()) {
            const QRect both = s->availableGeometry().intersected(saved);
            // A screen that does not meet the rectangle gives area 0 and so is not picked.
            if (both.width() * both.height() > best) best = both.width() * both.height(), screen = s;
        }
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return saved;
    const QRect avail = screen->availableGeometry();
    const int width = std::min(saved.width(), avail.width());
    const int height = std::min(saved.height(), avail.height());
    // The size is cut first so that the upper bound cannot fall below the lower one. In an area
    // 1920 wide starting at 0, a window 800 wide saved at 1500 moves to 1120.
    const int left = std::clamp(saved.left(), avail.left(), avail.left() + avail.width() - width);
    const int top = std::clamp(saved.top(), avail.top(), avail.top() + avail.height() - height);
    return QRect(left, top, width, height);
}

}  // namespace vexlo::ui

#include "viewers/TextRuler.h"

#include <QMouseEvent>
#include <QPainter>

namespace vexlo::ui {

TTextRuler::TTextRuler(QWidget* parent) : QWidget(parent) {
    setFixedHeight(22);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(10);
    setFont(f);
}

// Pixels to points: the ruler works in screen pixels of 3/4 point.
int TTextRuler::FirstIndent() const { return static_cast<int>((FirstInd + RulerDragOffset - 10) / (4.0 / 3.0)); }
int TTextRuler::LeftIndent() const {
    return static_cast<int>((LeftInd + RulerDragOffset - 10) / (4.0 / 3.0)) - FirstIndent();
}
int TTextRuler::RightIndent() const {
    const int left = width() - RightInd - kMarkerWidth;
    return static_cast<int>((width() - left + RulerDragOffset - 2) / (4.0 / 3.0)) - 20;
}

void TTextRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(10, height() - 6, width() - 10, height() - 6);
    for (int x = 10, i = 0; x < width() - 10; x += 10, ++i)
        p.drawLine(x, height() - (i % 5 == 0 ? 12 : 9), x, height() - 6);
    auto marker = [&](int left, bool up) {
        QPolygon tri;
        const int y = up ? height() - 6 : 2;
        tri << QPoint(left, up ? y + 5 : y) << QPoint(left + kMarkerWidth, up ? y + 5 : y)
            << QPoint(left + kMarkerWidth / 2, up ? y : y + 5);
        p.setBrush(palette().color(QPalette::ButtonText));
        p.drawPolygon(tri);
    };
    p.setPen(palette().color(QPalette::ButtonText));
    marker(FirstInd, false);
    marker(LeftInd, true);
    marker(width() - RightInd - kMarkerWidth, true);
}

void TTextRuler::mousePressEvent(QMouseEvent* e) {
    const int x = int(e->position().x()), y = int(e->position().y());
    const int rightLeft = width() - RightInd - kMarkerWidth;
    if (x >= FirstInd && x <= FirstInd + kMarkerWidth && y < height() / 2) dragging_ = 0;
    else if (x >= LeftInd && x <= LeftInd + kMarkerWidth) dragging_ = 1;
    else if (x >= rightLeft && x <= rightLeft + kMarkerWidth) dragging_ = 2;
    else return;
    RulerDragOffset = kMarkerWidth / 2;
    RulerDragging = true;
    mouseMoveEvent(e);
}

void TTextRuler::mouseMoveEvent(QMouseEvent* e) {
    if (!RulerDragging) return;
    const int left = std::clamp(int(e->position().x()) - RulerDragOffset, 0, std::max(0, width() - kMarkerWidth));
    if (dragging_ == 0) FirstInd = left;
    else if (dragging_ == 1) LeftInd = left;
    else if (dragging_ == 2) RightInd = width() - left - kMarkerWidth;
    update();
}

void TTextRuler::mouseReleaseEvent(QMouseEvent*) {
    if (!RulerDragging) return;
    RulerDragging = false;
    dragging_ = -1;
    emit IndentsChanged();
}

}  // namespace vexlo::ui

/*
 * Draws a ruler over the text and lets the mouse drag its three indent markers. FirstInd and
 * LeftInd hold the widget x of a marker's left corner, while RightInd is a distance inward from
 * the text's right edge. A press picks a marker, moves update its field and repaint, and the
 * release emits IndentsChanged, after which the indents can be read in whole points.
 */
#include "viewers/TextRuler.h"

#include "viewers/rtf/RtfUnits.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vexlo::ui {

namespace {

// Whole points in a length of the ruler's pixels (the document's pixels: the text is drawn 1:1).
int Points(int pixels) { return static_cast<int>(PixelsToPoints(pixels)); }

}  // namespace

TTextRuler::TTextRuler(QWidget* parent) : QWidget(parent) {
    setFixedHeight(26);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(10);
    setFont(f);
}

// The two left markers shift with the text's left edge so their indents stay the same; RightInd is
// relative to the right edge and needs no shift.
void TTextRuler::SetTextEdges(int left, int right) {
    FirstInd += left - textLeft_;
    LeftInd += left - textLeft_;
    textLeft_ = left;
    textRight_ = right;
    update();
}

int TTextRuler::FirstIndent() const { return Points(FirstInd + RulerDragOffset - textLeft_); }
// Relative to the first-line indent, not the text edge: markers at 10 and 30 points give 20, and a
// left marker before the first one gives a negative value.
int TTextRuler::LeftIndent() const { return Points(LeftInd + RulerDragOffset - textLeft_) - FirstIndent(); }
int TTextRuler::RightIndent() const { return Points(RightInd); }

void TTextRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const int left = textLeft_, right = TextRight(), base = height() - 6;
    // The text's width as a strip of page, the marks on it.
    p.fillRect(QRect(QPoint(left, 1), QPoint(right, base)), palette().base());
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(left, base, right, base);
    // Centimetres in quarters, or inches in eighths; a longer mark at the half, the number at the whole.
    const bool metric = QLocale().measurementSystem() == QLocale::MetricSystem;
    const double unit = metric ? DocumentDpi() / 2.54 : DocumentDpi();
    const int parts = metric ? 4 : 8;
    p.setPen(palette().color(QPalette::WindowText));
    for (int i = 1;; ++i) {
        // Computed from i each time, so rounding errors don't add up along the ruler.
        const int x = left + qRound(i * unit / parts);
        if (x > right) break;
        if (i % parts == 0) {
            p.drawText(QRect(x - 15, 0, 30, base), Qt::AlignHCenter | Qt::AlignBottom, QString::number(i / parts));
            continue;
        }
        const int tall = i % (parts / 2) == 0 ? 5 : 2;
        p.drawLine(x, base - tall, x, base - 1);
    }
    auto marker = [&](int at, bool up) {
        QPolygon tri;
        const int y = up ? height() - 6 : 2;
        tri << QPoint(at, up ? y + 5 : y) << QPoint(at + kMarkerWidth, up ? y + 5 : y) << QPoint(at + kMarkerWidth / 2, up ? y : y + 5);
        p.setBrush(palette().color(QPalette::ButtonText));
        p.drawPolygon(tri);
    };
    p.setPen(palette().color(QPalette::ButtonText));
    marker(FirstInd, false);
    marker(LeftInd, true);
    marker(right - RightInd - kMarkerWidth / 2, true);
}

void TTextRuler::mousePressEvent(QMouseEvent* e) {
    const int x = int(e->position().x()), y = int(e->position().y());
    const int rightLeft = TextRight() - RightInd - kMarkerWidth / 2;
    // The first-line marker answers only in the upper half, so when it and the left marker
    // coincide, the lower half still picks the left one.
    if (x >= FirstInd && x <= FirstInd + kMarkerWidth && y < height() / 2) dragging_ = 0;
    else if (x >= LeftInd && x <= LeftInd + kMarkerWidth) dragging_ = 1;
    else if (x >= rightLeft && x <= rightLeft + kMarkerWidth) dragging_ = 2;
    else return;
    // Must be set before the call below, which returns at once unless a drag is on; the call
    // centres the marker on the mouse already at the press.
    RulerDragOffset = kMarkerWidth / 2;
    RulerDragging = true;
    mouseMoveEvent(e);
}

// The max keeps the clamp's bounds in order when the right edge lies before the left.
void TTextRuler::mouseMoveEvent(QMouseEvent* e) {
    if (!RulerDragging) return;
    // The marker's middle follows the mouse, over the text's width.
    const int middle = std::clamp(int(e->position().x()), textLeft_, std::max(textLeft_, TextRight()));
    if (dragging_ == 0) FirstInd = middle - RulerDragOffset;
    else if (dragging_ == 1) LeftInd = middle - RulerDragOffset;
    else if (dragging_ == 2) RightInd = TextRight() - middle;
    update();
}

// Sent once per drag, even for a click without movement, with the drag state already cleared.
void TTextRuler::mouseReleaseEvent(QMouseEvent*) {
    if (!RulerDragging) return;
    RulerDragging = false;
    dragging_ = -1;
    emit IndentsChanged();
}

}  // namespace vexlo::ui

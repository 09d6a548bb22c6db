/*
 * Places, shapes and paints a speech bubble beside a screen rectangle. ActivateHint stores the
 * text, takes the window's place from BubbleRect, cuts it to Shape and shows it; paintEvent then
 * draws it. Mask and painting both use Outline, so the border follows the cut edge. Title and Icon
 * are read while painting, so set them before ActivateHint.
 */
#include "kit/CoolHint.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace vexlo::ui {

namespace {

constexpr int kPointerTop = 10;  // the tip's height above the body (y = 30)
constexpr int kBody = 30;
constexpr int kRadius = 10;

// The body with rounded corners and the pointer triangle (30,10)-(50,30) on its top edge.
QPainterPath Outline(const QSize& size) {
    QPainterPath body;
    body.addRoundedRect(QRectF(0, kBody, size.width(), size.height() - kBody), kRadius, kRadius);
    QPainterPath pointer;
    // The base lies at y = 31, one pixel inside the body, so the shapes overlap and united()
    // leaves no line between them.
    pointer.addPolygon(QPolygonF({QPointF(30, kBody + 1), QPointF(30, kPointerTop), QPointF(50, kBody + 1)}));
    return body.united(pointer);
}

}  // namespace

TCoolHintWindow::TCoolHintWindow(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("TutorialHint"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

QRect TCoolHintWindow::BubbleRect(const QRect& r) {
    // The rectangle's edges: left and top move out by 25 and 15, right by 4, bottom by 19.
    const int left = r.left() - 25, top = r.top() - 15;
    // QRect::right() would be one less than left plus width. A 50x20 rectangle at (100,200) gives
    // edges 75, 185, 154 and 239: a 79x54 window.
    const int right = r.left() + r.width() + 4, bottom = r.top() + r.height() + 19;
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QRegion TCoolHintWindow::Shape(const QSize& size) { return QRegion(Outline(size).toFillPolygon().toPolygon()); }

void TCoolHintWindow::ActivateHint(const QRect& rect, const QString& text) {
    HintText = text;
    const QRect at = BubbleRect(rect);
    setGeometry(at);
    setMask(Shape(at.size()));
    show();
    raise();
    // If the bubble is already shown at the same place, the calls above need not repaint it, yet
    // the text may be new.
    update();
}

void TCoolHintWindow::paintEvent(QPaintEvent*) {
    if (!isVisible()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    const QPainterPath outline = Outline(size());
    p.fillPath(outline, palette().color(QPalette::ToolTipBase));
    p.setPen(QPen(palette().color(QPalette::ToolTipText), 1));
    p.drawPath(outline);
    p.setPen(palette().color(QPalette::ToolTipText));
    QFont heading = font();
    heading.setBold(true);
    heading.setPointSize(12);
    p.setFont(heading);
    p.drawText(QRect(30, 40, w - 30, h - 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, Title);
    QFont body = font();
    body.setBold(false);
    body.setPointSize(9);
    p.setFont(body);
    // Ends 6 pixels short of the right and bottom edges: 8 + (w - 14) = w - 6.
    p.drawText(QRect(8, 70, w - 14, h - 76), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, HintText);
    if (!Icon.isNull()) Icon.paint(&p, QRect(4, 36, 24, 24));
}

}  // namespace vexlo::ui

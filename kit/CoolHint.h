// The speech-bubble window of the guided tour: a bold heading, a wrapped text and an icon on the
// info colour, with a pointer at its upper left. Its shape is a window mask (the corners and the
// strip beside the pointer are not part of the window), so what lies under it shows through.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

namespace vexlo::ui {

class TCoolHintWindow : public QWidget {
public:
    explicit TCoolHintWindow(QWidget* owner = nullptr);

    QIcon Icon;
    QString Title;
    QString HintText;

    // Shows the bubble for `rect` (screen coordinates): 25 pixels further left, 15 higher, 19
    // lower and 4 wider, the pointer's tip 5 pixels right and 10 below the rectangle's top left.
    // Never takes the focus.
    void ActivateHint(const QRect& rect, const QString& text);
    // The window's screen rectangle for `rect`, as ActivateHint places it.
    static QRect BubbleRect(const QRect& rect);
    // The window's shape for a size: the body below y = 30, the pointer triangle above it, the
    // corners rounded off.
    static QRegion Shape(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vexlo::ui

// The ruler above the editor's text: marks in centimetres (inches where the locale measures in
// inches) counted from the text's left edge, and three markers (first-line, left and right indent)
// dragged with the mouse; their positions become the current paragraph's indents.
#pragma once

#include <QWidget>

namespace vexlo::ui {

class TTextRuler : public QWidget {
    Q_OBJECT
public:
    explicit TTextRuler(QWidget* parent = nullptr);

    static constexpr int kMarkerWidth = 10;

    // Marker places in the ruler's pixels: the left edges of the first-line and the left marker,
    // and how far the right marker's middle stands left of the text's right edge. A marker's
    // middle stands at the indent it sets: the left ones start 24 pixels into the text.
    int RulerDragOffset = kMarkerWidth / 2;
    int FirstInd = kStartLeft + 24 - RulerDragOffset;
    int LeftInd = kStartLeft + 24 - RulerDragOffset;
    int RightInd = 0;
    bool RulerDragging = false;

    // Where the text's left edge (indent 0, where the marks count from) and its right edge (where
    // lines end) stand on the ruler. The left markers keep their place over the text.
    void SetTextEdges(int left, int right);

    // The indents the markers stand for, in whole points: first line, left (relative to the first
    // line), right.
    int FirstIndent() const;
    int LeftIndent() const;
    int RightIndent() const;

signals:
    // A marker was dropped: apply the indents to the current paragraph.
    void IndentsChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    QSize sizeHint() const override { return {400, 26}; }

private:
    static constexpr int kStartLeft = 10;  // the text's left edge until the editor says where it is
    int TextRight() const { return textRight_ >= 0 ? textRight_ : width() - kStartLeft; }
    int textLeft_ = kStartLeft;
    int textRight_ = -1;  // -1: kStartLeft from the ruler's right end
    int dragging_ = -1;   // 0 first, 1 left, 2 right
};

}  // namespace vexlo::ui

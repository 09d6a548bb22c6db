// The ruler above the editor's text: three markers (first-line, left and right indent) dragged
// with the mouse; their positions become the current paragraph's indents.
#pragma once

#include <QWidget>

namespace vexlo::ui {

class TTextRuler : public QWidget {
    Q_OBJECT
public:
    explicit TTextRuler(QWidget* parent = nullptr);

    // Marker left edges in pixels.
    int FirstInd = 34;
    int LeftInd = 34;
    int RightInd = 0;       // distance of the right marker's left edge from the right end
    int RulerDragOffset = 0;
    bool RulerDragging = false;
    static constexpr int kMarkerWidth = 10;

    // The indents (points) the markers stand for: first line, left (relative to the first line), right.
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
    QSize sizeHint() const override { return {400, 22}; }

private:
    int dragging_ = -1;   // 0 first, 1 left, 2 right
};

}  // namespace vexlo::ui

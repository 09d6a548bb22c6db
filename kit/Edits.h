// The edit control of the input balloon: it lights up while the mouse is over it.
#pragma once

#include <QColor>
#include <QLineEdit>

#include <functional>

namespace vexlo::ui {

class TEdit2 : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit2(QWidget* parent = nullptr);
    QColor Color() const;
    void SetColor(const QColor& color);

    QColor SavedColor;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

    // Pale cyan: red 221, green 255, blue 255.
    static QColor HoverColor() { return QColor(221, 255, 255); }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

}  // namespace vexlo::ui

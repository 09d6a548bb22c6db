/*
 * Swaps the edit's Base palette colour on mouse enter and puts it back on leave, then runs the
 * optional callbacks.
 */
#include "kit/Edits.h"

#include <QEnterEvent>
#include <QPalette>

namespace vexlo::ui {

TEdit2::TEdit2(QWidget* parent) : QLineEdit(parent) {}

QColor TEdit2::Color() const { return palette().color(QPalette::Base); }

void TEdit2::SetColor(const QColor& color) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, color);
    setPalette(pal);
}

void TEdit2::enterEvent(QEnterEvent* e) {
    QLineEdit::enterEvent(e);
    // Must come before SetColor, or leaveEvent would restore the hover colour.
    SavedColor = Color();
    SetColor(HoverColor());
    if (OnMouseEnter) OnMouseEnter();
}

void TEdit2::leaveEvent(QEvent* e) {
    QLineEdit::leaveEvent(e);
    SetColor(SavedColor);
    if (OnMouseLeave) OnMouseLeave();
}

}  // namespace vexlo::ui

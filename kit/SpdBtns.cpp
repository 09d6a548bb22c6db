/*
 * A flat push button that paints itself and can also stay pressed as one of a group. Mouse events
 * change down_ (latched), inside_ (hover) and state_ (the current look), and paintEvent() turns
 * these into the picture. A press starts a drag, moves during it preview the result, and a release
 * inside settles the state and then calls Click(); the caption's mnemonic reaches Click() through
 * event(). Buttons with one parent and the same nonzero group index notify each other, so pressing
 * one raises the others.
 */
#include "kit/SpdBtns.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QShortcutEvent>
#include <QThread>

namespace vexlo::ui {

TSpeedButtons::TSpeedButtons(QWidget* parent) : QWidget(parent) {
    resize(23, 22);
    color_ = palette().color(QPalette::Button);
    captionColor_ = palette().color(QPalette::ButtonText);
    // Moves must arrive with no button held too: mouseMoveEvent() reports them and picks up a
    // missed hover.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    state_ = isEnabled() ? ButtonState::Up : ButtonState::Disabled;
}

void TSpeedButtons::SetAllowAllUp(bool value) {
    if (allowAllUp_ == value) return;
    allowAllUp_ = value;
    BroadcastPressed();
}

void TSpeedButtons::SetGroupIndex(int value) {
    if (groupIndex_ == value) return;
    groupIndex_ = value;
    BroadcastPressed();
}

void TSpeedButtons::SetDown(bool value) {
    down_ = value;
    state_ = ButtonState::Down;
    if (value) BroadcastPressed();
    update();
}

void TSpeedButtons::SetMargin(int value) {
    if (value < -1) return;
    margin_ = value;
    update();
}

void TSpeedButtons::SetTransparent(bool value) {
    transparent_ = value;
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
}

void TSpeedButtons::SetCaption(const QString& caption) {
    caption_ = caption;
    // The "&" letter of the caption clicks the button, as a dialog character would.
    static const char* kShortcutId = "vexloShortcutId";
    const QVariant old = property(kShortcutId);
    // The old grab goes first, or the former letter would still click the button. Changing "&Ok"
    // to "Ok" releases Alt+O, and storing an invalid QVariant below removes the remembered id.
    if (old.isValid()) releaseShortcut(old.toInt());
    const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
    if (!mnemonic.isEmpty()) setProperty(kShortcutId, grabShortcut(mnemonic, Qt::WindowShortcut));
    else setProperty(kShortcutId, QVariant());
    update();
}

void TSpeedButtons::BroadcastPressed() {
    // Group 0 means ungrouped. Otherwise only direct children of the same parent are told, so
    // equal group numbers under different parents do not affect each other.
    if (groupIndex_ == 0 || !parentWidget()) return;
    for (QObject* o : parentWidget()->children())
        if (auto* b = qobject_cast<TSpeedButtons*>(o); b && b != this) b->ButtonPressed(groupIndex_, this);
}

// Runs in each sibling. With B latched in group 1, pressing A there raises B; a sender that is not
// down raises nobody and only passes on its flag. The flag is assigned directly, since the setter
// would start another broadcast.
void TSpeedButtons::ButtonPressed(int group, TSpeedButtons* sender) {
    if (group != groupIndex_) return;
    if (sender->down_ && down_) {
        down_ = false;
        state_ = ButtonState::Up;
        update();
    }
    allowAllUp_ = sender->allowAllUp_;
}

void TSpeedButtons::Click() {
    emit clicked();
    // Blocks the thread for 50 ms after directly connected handlers have run.
    QThread::msleep(50);
    if (Tagins) {
        // Set before close(), so a close handler already finds 10 here.
        Tag = 10;
        if (QWidget* w = window(); w && w != this) w->close();
    }
}

bool TSpeedButtons::PointInside(const QPoint& pt) const {
    return pt.x() >= 0 && pt.x() < width() && pt.y() >= 0 && pt.y() <= height();
}

void TSpeedButtons::MouseEnter() {
    // While a widget holds the mouse grab, passing over this button must not light it up.
    if (!inside_ && isEnabled() && !QWidget::mouseGrabber()) {
        inside_ = true;
        update();
    }
}

void TSpeedButtons::MouseLeave() {
    // During a drag the highlight stays; mouseReleaseEvent() settles it.
    if (inside_ && isEnabled() && !dragging_) {
        inside_ = false;
        update();
    }
}

void TSpeedButtons::Retrack() {
    if (!isEnabled()) return;
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != this) MouseLeave();
    else MouseEnter();
}

void TSpeedButtons::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    MouseEnter();
}

void TSpeedButtons::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    MouseLeave();
}

void TSpeedButtons::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !isEnabled()) return;
    if (!down_) {
        state_ = ButtonState::Down;
        update();
    }
    // Marks the press as begun here; a release without it is ignored.
    dragging_ = true;
}

void TSpeedButtons::mouseMoveEvent(QMouseEvent* e) {
    emit mouseMoved(e);
    if (dragging_) {
        // The look previews what a release would do: an unlatched button shows Up outside and Down
        // once the pointer returns, while a latched one shows Exclusive in both places.
        ButtonState s = down_ ? ButtonState::Exclusive : ButtonState::Up;
        if (PointInside(e->position().toPoint())) s = down_ ? ButtonState::Exclusive : ButtonState::Down;
        if (s != state_) {
            state_ = s;
            update();
        }
    } else if (!inside_) {
        // Makes up for an enter event that was turned down because the mouse was grabbed then.
        MouseEnter();
    }
}

void TSpeedButtons::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ || e->button() != Qt::LeftButton) return;
    dragging_ = false;
    const bool in = PointInside(e->position().toPoint());
    if (groupIndex_ == 0) {
        state_ = ButtonState::Up;
        inside_ = false;
        if (in) update();
    } else if (in) {
        SetDown(!down_);
        if (down_) update();
    } else {
        state_ = down_ ? ButtonState::Exclusive : ButtonState::Up;
        update();
    }
    // Click() comes after the state is settled, so handlers reading Down() get the new value.
    if (in) Click();
    if (!in) update();
    // isEnabled() is asked after Click(), so a button disabled by its own handler is not left
    // highlighted.
    inside_ = in && isEnabled();
    update();
}

void TSpeedButtons::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base handler passes the event to mousePressEvent(), so the second press of a double
    // click starts a drag and its release clicks again.
    QWidget::mouseDoubleClickEvent(e);
    if (down_) emit doubleClicked();
}

void TSpeedButtons::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            inside_ = false;
        } else if (rect().contains(mapFromGlobal(QCursor::pos())) && underMouse()) {
            // A pointer already resting on the button sends no new enter event when the button is
            // enabled, so the hover is worked out here.
            inside_ = true;
        }
        update();
    } else if (e->type() == QEvent::FontChange) {
        update();
    }
    QWidget::changeEvent(e);
}

bool TSpeedButtons::event(QEvent* e) {
    if (e->type() == QEvent::Shortcut) {
        if (isEnabled() && isVisible()) Click();
        // The key is consumed even when the button is disabled or hidden and nothing is clicked.
        return true;
    }
    return QWidget::event(e);
}

void TSpeedButtons::paintEvent(QPaintEvent*) {
    // state_ follows the enabled flag only here, so State() catches up at the next paint.
    // Disabling also drops a drag in progress; enabling restores the latched look for a grouped
    // button that is down.
    if (!isEnabled()) {
        state_ = ButtonState::Disabled;
        dragging_ = false;
    } else if (state_ == ButtonState::Disabled) {
        state_ = down_ && groupIndex_ != 0 ? ButtonState::Exclusive : ButtonState::Up;
    }
    QPainter p(this);
    p.setFont(font());
    QRect r(0, 0, width(), height());
    // Only the top-left corner moves: a 23 by 22 button fills 21 by 20 pixels from (2, 2), which
    // shifts the content and looks pressed.
    if (state_ == ButtonState::Down) r.setTopLeft(QPoint(2, 2));
    const bool highlight = state_ == ButtonState::Down || state_ == ButtonState::Exclusive ||
                           (inside_ && state_ != ButtonState::Disabled);
    if (highlight) p.fillRect(r, HighlightColor());
    else if (!transparent_) p.fillRect(r, color_);
    r.adjust(1, 1, -1, -1);
    if (state_ == ButtonState::Exclusive && !inside_)
        p.fillRect(r, QBrush(palette().color(QPalette::Light), Qt::Dense4Pattern));
    r.setLeft(r.left() + 2);
    r.setTop(r.top() + 1);
    const QFontMetrics fm(font());
    if (images_ && imgIndex_ >= 0) {
        if (drawTxt_) {
            // Next to a caption the image shows only under the mouse. Its place is measured
            // without '&', which marks the mnemonic and takes no width.
            if (inside_)
                images_->Draw(p, r.left() + 1 + fm.horizontalAdvance(QString(caption_).remove(QLatin1Char('&'))),
                              r.top(), imgIndex_);
        } else {
            images_->Draw(p, r.left(), r.top(), imgIndex_);
        }
    }
    if (drawTxt_) {
        p.setPen(isEnabled() ? captionColor_ : palette().color(QPalette::Disabled, QPalette::ButtonText));
        const int align = (images_ ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter | Qt::TextShowMnemonic |
                          Qt::TextSingleLine;
        p.drawText(r, align, caption_);
    }
    if (inside_ || default_) {
        QRect f(0, 0, width(), height());
        if (state_ == ButtonState::Down) f.adjust(2, 2, -1, -1);
        p.setPen(palette().color(QPalette::Highlight));
        // The frame lies one pixel inside the edge: at 23 by 22 it runs from x 1 to 21 and y 1 to
        // 20, and when pressed from x 3 to 20 and y 3 to 19.
        const int l = f.left() + 1, t = f.top() + 1, rr = f.left() + f.width() - 1, b = f.top() + f.height() - 1;
        p.drawLine(l, t, rr - 1, t);
        p.drawLine(rr - 1, t, rr - 1, b - 1);
        p.drawLine(rr - 1, b - 1, l, b - 1);
        p.drawLine(l, b - 1, l, t);
    }
}

}  // namespace vexlo::ui

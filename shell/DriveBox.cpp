#include "shell/DriveBox.h"
#include "kit/Language.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>

namespace vexlo::ui {

class DriveBoxDelegate : public QStyledItemDelegate {
public:
    explicit DriveBoxDelegate(TDriveBox* box) : QStyledItemDelegate(box), box_(box) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!box_->isEnabled() || !index.isValid()) return;
        const int row = index.row();
        QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        p->setPen(selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text));
        p->setFont(box_->font());
        r.setLeft(box_->RowImageLeft(row));
        if (box_->images_) {
            box_->images_->Draw(*p, r.left(), r.top(), box_->Image.value(row).toInt());
            r.setLeft(r.left() + box_->images_->Width() + 2);
        }
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), box_->itemHeight_);
    }

private:
    TDriveBox* box_;
};

TDriveBox::TDriveBox(QWidget* parent) : QComboBox(parent) {
    resize(145, 25);
    setFocusPolicy(Qt::NoFocus);
    setEditable(false);
    KeepText(this);  // folder names and volume labels; its fixed captions come translated
    setItemDelegate(new DriveBoxDelegate(this));
    setMaxVisibleItems(dropDownCount_);
    view()->viewport()->setMouseTracking(true);
    view()->viewport()->installEventFilter(this);
    // The keys move through the open list as the pointer does: the row they land on waits for
    // its sub-folders too.
    connect(this, &QComboBox::highlighted, this, [this](int index) {
        if (dropped_ && index >= 0) emit listRowReached(index);
    });
}

void TDriveBox::SetImages(const TImageList* images) {
    images_ = images;
    update();
}

void TDriveBox::AddItemEx(const QString& caption, int imageIndex, int level, QObject* obj) {
    addItem(caption, QVariant::fromValue(obj));
    Image.append(QString::number(imageIndex));
    Pos.append(QString::number(level));
}

void TDriveBox::InsertItemEx(int index, const QString& caption, int imageIndex, int level, QObject* obj) {
    insertItem(index, caption, QVariant::fromValue(obj));
    Image.insert(qBound(0, index, int(Image.size())), QString::number(imageIndex));
    Pos.insert(qBound(0, index, int(Pos.size())), QString::number(level));
}

void TDriveBox::SetItemHeight(int height) {
    if (height <= 0) return;
    itemHeight_ = height;
    // Rows are laid out again with the new height; rows and the current row survive.
    view()->doItemsLayout();
    update();
}

int TDriveBox::RowImageLeft(int index) const {
    const int level = Pos.value(index).toInt();
    const int step = images_ ? images_->Width() : itemHeight_;
    return level * step + 2;
}

void TDriveBox::SetDroppedDown(bool value) {
    if (value) showPopup();
    else hidePopup();
    update();
}

void TDriveBox::showPopup() {
    emit dropDown();
    dropped_ = true;
    QComboBox::showPopup();
    // The open list is always DropDownCount rows high, and it opens under the box: a style that
    // puts the current row over the box would push a list whose current row lies far down over
    // the window's title and menus. Above the box only where the screen has no room below it.
    if (QWidget* popup = view()->window(); popup && popup != window()) {
        popup->setFixedHeight(itemHeight_ * qMax(dropDownCount_, 1) + 2);
        popup->setFixedWidth(qMax(width(), popup->width()));
        popup->move(PopupPosition(popup->size()));
    }
}

QPoint TDriveBox::PopupPosition(const QSize& list) const {
    const QPoint below = mapToGlobal(QPoint(0, height()));
    QScreen* s = screen();
    if (!s) return below;
    const QRect room = s->availableGeometry();
    QPoint at = below;
    if (at.y() + list.height() > room.bottom() + 1) {
        const int above = mapToGlobal(QPoint(0, 0)).y() - list.height();
        at.setY(above >= room.top() ? above : qMax(room.top(), room.bottom() + 1 - list.height()));
    }
    if (at.x() + list.width() > room.right() + 1) at.setX(qMax(room.left(), room.right() + 1 - list.width()));
    return at;
}

void TDriveBox::hidePopup() {
    QComboBox::hidePopup();
    if (dropped_) {
        dropped_ = false;
        emit closeUp();
    }
}

bool TDriveBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->viewport() && event->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->buttons() == Qt::NoButton && me->modifiers() == Qt::NoModifier) {
            const QPoint pt = me->position().toPoint();
            emit listMouseMove(pt.x(), pt.y());
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TDriveBox::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        // Enter closes the list and makes the choice.
        hidePopup();
        event->accept();
        if (currentIndex() >= 0) emit activated(currentIndex());
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        hidePopup();
        event->accept();
        emit cancelled();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TDriveBox::paintEvent(QPaintEvent*) {
    if (!isEnabled()) return;
    QPainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);
    QRect r = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    r.setLeft(r.left() + 2);
    if (images_) {
        images_->Draw(p, r.left(), r.top() + (r.height() - images_->Height()) / 2, captionImg_);
        r.setLeft(r.left() + images_->Width() + 2);
    }
    p.setPen(palette().color(QPalette::Text));
    // A caption wider than the box gives up its middle: the end names where the panel is.
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(caption_, Qt::ElideMiddle, std::max(r.width(), 0)));
}

}  // namespace vexlo::ui

#include "shell/PanelBrief.h"

#include "shell/Marking.h"
#include "shell/ShellTransfer.h"
#include "shell/VexloM.h"

#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QCursor>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QToolTip>

#include <algorithm>

namespace vexlo::ui {

void PaintGridLines(QPainter* p, const QRect& cell) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(kGridLineColor, 1));
    p->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
    p->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    p->restore();
}

namespace {

// The brief view's list: the report's own model, selection and delegate, laid out in columns that
// fill the panel's height. It never takes the keyboard focus: the report keeps it (so every key
// and command of the panel stays as it is) and the list only takes over the moving keys, which
// go across the columns here.
class TBriefList : public QListView {
public:
    explicit TBriefList(TPanelView* view) : QListView(view->viewport()), view_(view), reportViewport_(view->viewport()) {
        setObjectName(view->Panel() == 1 ? QStringLiteral("BriefList1") : QStringLiteral("BriefList2"));
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        setMovement(QListView::Static);
        setUniformItemSizes(true);
        setLayoutMode(QListView::SinglePass);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setTextElideMode(Qt::ElideRight);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setModel(view->model());
        setSelectionModel(view->selectionModel());
        setItemDelegate(view->itemDelegate());
        setIconSize(view->iconSize());
        setMouseTracking(true);
        // Qt takes a destroyed filter off by itself; this one is never removed by hand, since the
        // list goes while the view is being destroyed, when it is no scroll area any more.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& at) {
            if (at.isValid() && isVisible()) scrollTo(at);
        });
        connect(model(), &QAbstractItemModel::modelReset, this, [this] { FitCells(); });
        if (auto* rows = qobject_cast<TPanelModel*>(model()))
            connect(rows, &TPanelModel::rowsReplaced, this, [this] { FitCells(); });
        connect(model(), &QAbstractItemModel::layoutChanged, this, [this] { FitCells(); });
        connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { FitCells(); });
        connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { FitCells(); });
        // The widest name's icon arrived: its cell is measured again (only that one).
        connect(model(), &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    if (widest_ < from.row() || widest_ > to.row()) return;
                    if (roles.isEmpty() || roles.contains(Qt::DecorationRole)) FitWidest();
                });
        setGeometry(view->viewport()->rect());
        FitCells();
    }
    // Every column is as wide as the widest name needs with its mark box and its icon (never wider
    // than the panel), so the names stand whole in their columns; the rows are as high as the
    // report's.
    void FitCells() {
        const int rows = model()->rowCount();
        const QFontMetrics fm(font());
        int widestWidth = 0;
        widest_ = -1;
        for (int r = 0; r < rows; ++r) {
            const int w = fm.horizontalAdvance(model()->index(r, 0).data().toString());
            if (w > widestWidth) widestWidth = w, widest_ = r;
        }
        FitWidest();
    }
    // The width the widest name's cell needs. Its icon comes later (the icon worker): until then
    // the icon's room is counted in, so the column does not grow under the person's eyes.
    void FitWidest() {
        int width = 80;
        if (widest_ >= 0 && widest_ < model()->rowCount()) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            const QModelIndex at = model()->index(widest_, 0);
            int need = itemDelegate()->sizeHint(option, at).width();
            if (!at.data(Qt::DecorationRole).isValid()) need += iconSize().width() + 6;
            width = std::max(width, need + 8);
        }
        // The columns share the panel's width out evenly, so the last one shown ends at the
        // panel's edge instead of being cut there; a name wider than its column ends in "…".
        const int panel = std::max(80, viewport()->width() - 2);
        width = std::min(width, panel);
        width = panel / std::max(1, panel / width);
        if (gridSize() != QSize(width, kPanelRowHeight)) setGridSize(QSize(width, kPanelRowHeight));
    }

protected:
    // As the report's view does (TPanelView::dataChanged): many rows changed, the list is repainted.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override {
        if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() >= kManyRowsChanged) {
            viewport()->update();
            return;
        }
        QListView::dataChanged(topLeft, bottomRight, roles);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == reportViewport_ && event->type() == QEvent::Resize) {
            setGeometry(reportViewport_->rect());
            FitCells();
            return false;
        }
        // An editor put over a row of the report (the in-place rename) goes over the same row here.
        if (watched == reportViewport_ && event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child != this && child->isWidgetType()) child->installEventFilter(this);
            return false;
        }
        if (watched != view_ && watched != reportViewport_ && event->type() == QEvent::Show) {
            auto* editor = qobject_cast<QWidget*>(watched);
            const QModelIndex at = currentIndex();
            if (editor && isVisible() && at.isValid()) {
                scrollTo(at);
                const QRect cell = visualRect(at);
                editor->setGeometry(QRect(viewport()->mapTo(reportViewport_, cell.topLeft()), cell.size()));
                editor->raise();
            }
            return false;
        }
        if (watched != view_ || !isVisible() || event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        if ((ke->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        switch (ke->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End: {
            // Left and right go to the neighbouring column; the shared cursor moves the report's.
            const QModelIndex to = moveCursor(CursorAction(KeyAction(ke->key())), Qt::NoModifier);
            if (to.isValid())
                selectionModel()->setCurrentIndex(to, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
        default: return false;
        }
    }
    // A click puts the cursor on the name; with Ctrl or Shift it marks the name or takes its mark
    // away, and a drag from a name drags the selection out, as in the report.
    void mousePressEvent(QMouseEvent* e) override {
        pressed_ = false;
        view_->setFocus(Qt::MouseFocusReason);
        const QModelIndex at = indexAt(e->position().toPoint());
        if (!at.isValid()) return;
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (e->button() != Qt::LeftButton) return;
        TForm1* form = Form();
        if (form && (e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
            ToggleMark(*form, view_->Panel());
            return;
        }
        pressed_ = true;
        pressPos_ = e->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!pressed_ || !(e->buttons() & Qt::LeftButton) ||
            (e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) {
            e->ignore();
            return;
        }
        pressed_ = false;
        if (TForm1* form = Form()) StartPanelDrag(*form, view_->Panel());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        pressed_ = false;
        e->ignore();
    }
    bool viewportEvent(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
        // A name cut short in its column shows whole in a tip, as in the report; others get none.
        auto* he = static_cast<QHelpEvent*>(event);
        const QModelIndex at = indexAt(he->pos());
        const QString name = at.isValid() ? at.data().toString() : QString();
        if (!name.isEmpty() && viewport()->fontMetrics().horizontalAdvance(name) > visualRect(at).width() - 40)
            QToolTip::showText(he->globalPos(), name, viewport());
        else
            QToolTip::hideText();
        return true;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The report opens the row (its own double-click handling acts on the cursor's row).
        const QModelIndex at = indexAt(e->position().toPoint());
        if (!at.isValid()) return;
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QMouseEvent forward(QEvent::MouseButtonDblClick, QPointF(1, 1), reportViewport_->mapToGlobal(QPointF(1, 1)),
                            e->button(), e->buttons(), e->modifiers());
        QApplication::sendEvent(reportViewport_, &forward);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        const QModelIndex at = indexAt(e->pos());
        if (!at.isValid()) return;
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The rows' menu is asked for at the report's row (scrolled into its view below the list).
        view_->scrollTo(view_->model()->index(at.row(), 0));
        emit view_->customContextMenuRequested(view_->visualRect(view_->model()->index(at.row(), 0)).center());
        // The menu opens at the pointer, where the name was clicked.
        if (QWidget* menu = QApplication::activePopupWidget()) menu->move(e->globalPos());
    }

private:
    TForm1* Form() const { return qobject_cast<TForm1*>(view_->window()); }
    static int KeyAction(int key) {
        switch (key) {
        case Qt::Key_Left: return MoveLeft;
        case Qt::Key_Right: return MoveRight;
        case Qt::Key_Up: return MoveUp;
        case Qt::Key_Down: return MoveDown;
        case Qt::Key_PageUp: return MovePageUp;
        case Qt::Key_PageDown: return MovePageDown;
        case Qt::Key_Home: return MoveHome;
        default: return MoveEnd;
        }
    }
    TPanelView* view_;
    // The report's viewport, which the list lies on, kept: the filter still hears the view while
    // the view is being destroyed, when it can no longer be asked for its viewport.
    QWidget* reportViewport_;
    int widest_ = -1;  // the row of the widest name
    bool pressed_ = false;
    QPoint pressPos_;
};

}  // namespace

void TPanelView::SetBrief(bool on) {
    if (on && !brief_) brief_ = new TBriefList(this);
    if (!brief_) return;
    setHeaderHidden(on);
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    brief_->setGeometry(viewport()->rect());
    brief_->setVisible(on);
    if (on) {
        static_cast<TBriefList*>(brief_)->FitCells();
        if (currentIndex().isValid()) brief_->scrollTo(currentIndex());
    }
}

bool TPanelView::Brief() const { return brief_ && !brief_->isHidden(); }

void TPanelView::SetGridLines(bool on) {
    gridLines_ = on;
    viewport()->update();
    if (brief_) brief_->viewport()->update();
}

void TPanelView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    // Scrolling the report moves its viewport's children: the list stays where it covers it.
    if (brief_) brief_->move(0, 0);
}

int SplitPermille(int left, int width) {
    if (width <= 0) return 0;
    const long long num = (long long)std::max(left, 0) * 1000;
    long long q = num / width;
    const long long twice = (num % width) * 2;
    if (twice > width || (twice == width && (q & 1))) ++q;
    return int(q);
}

QString SplitText(int permille) {
    return QStringLiteral("%1,%2%").arg(permille / 10).arg(permille % 10);
}

namespace {

// Ends the drag: the release on the splitter's handle.
class TSplitRelease : public QObject {
public:
    explicit TSplitRelease(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            form_.LayoutPanels();
            if (auto* hint = form_.findChild<QLabel*>(QStringLiteral("SplitHint"), Qt::FindDirectChildrenOnly)) hint->hide();
        }
        return false;
    }

private:
    TForm1& form_;
};

}  // namespace

void InstallSplitHint(TForm1& form) {
    QSplitter* splitter = form.Splitter1;
    if (!splitter || splitter->count() < 2) return;
    QObject::connect(splitter, &QSplitter::splitterMoved, &form, [&form](int pos, int index) {
        if (index != 1 || form.width() <= 0) return;
        ListSplitPermille = std::max(1, SplitPermille(pos, form.width()));
        // The hint window: made on the first drag, kept until the window goes.
        auto* hint = form.findChild<QLabel*>(QStringLiteral("SplitHint"), Qt::FindDirectChildrenOnly);
        if (!hint) {
            hint = new QLabel(&form, Qt::ToolTip);
            hint->setObjectName(QStringLiteral("SplitHint"));
            hint->setForegroundRole(QPalette::ToolTipText);
            hint->setBackgroundRole(QPalette::ToolTipBase);
            hint->setAutoFillBackground(true);
            hint->setFrameShape(QFrame::Box);
            hint->setAlignment(Qt::AlignCenter);
        }
        const QString text = SplitText(ListSplitPermille);
        hint->setText(text);
        const QFontMetrics fm(hint->font());
        const QPoint at = QCursor::pos();
        hint->setGeometry(at.x(), at.y(), fm.horizontalAdvance(text) + 15, fm.height());
        hint->show();
        hint->raise();
    });
    auto* release = new TSplitRelease(form);
    splitter->handle(1)->installEventFilter(release);
    form.OwnHelper(release);
}

}  // namespace vexlo::ui

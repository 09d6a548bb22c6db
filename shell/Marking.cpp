#include "shell/Marking.h"

#include "kit/Language.h"

#include <QHash>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include "operations/VexloFunction.h"
#include "kit/CoolHintMemo.h"
#include "shell/MatchMask.h"
#include "shell/PanelRows.h"
#include "shell/VexloM.h"
#include "shell/ViewerServices.h"

namespace vexlo::ui {

QString LastViewedPath;

namespace {

int g_stepMs = 50;

// One running mark animation: frames on a timer, nothing more. The row's mark itself changes when
// the key is pressed, before the animation starts, so whatever comes next (a command, a re-read)
// sees it however long the frames take. A re-read of the panel (model reset) ends every animation
// of it. TLVAnim shows an unmark (frames 5 to 2), TLVAnim2 a mark (frames 2 to 5).
class TLVAnim : public QObject {
public:
    TLVAnim(TPanelModel* model, int row) : TLVAnim(model, row, false) {}
    // Deleted with its model (a window closed mid-animation) it leaves the table too: a later model
    // at the same address must not find it.
    ~TLVAnim() override { Unlist(); }

    int Frame() const { return frames_[step_]; }

    // The animation running on a row, or nullptr.
    static TLVAnim* Of(const TPanelModel* model, int row) { return Running().value({model, row}, nullptr); }
    static void Cancel(TPanelModel* model, int row) {
        if (TLVAnim* a = Of(model, row)) a->Finish(true);
    }

protected:
    TLVAnim(TPanelModel* model, int row, bool mark)
        : QObject(model), model_(model), row_(row) {
        frames_ = mark ? QList<int>{2, 3, 4, 5} : QList<int>{5, 4, 3, 2};
        Running().insert(Key(), this);
        connect(model, &QAbstractItemModel::modelReset, this, [this] { Finish(false); });
        connect(model, &TPanelModel::rowsReplaced, this, [this] { Finish(false); });
        connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
        timer_.start(g_stepMs);
        Touch();
    }

private:
    static QHash<QPair<const void*, int>, TLVAnim*>& Running() {
        static QHash<QPair<const void*, int>, TLVAnim*> running;
        return running;
    }
    QPair<const void*, int> Key() const { return {model_, row_}; }
    void Unlist() {
        const auto it = Running().find(Key());
        if (it != Running().end() && it.value() == this) Running().erase(it);
    }
    void Touch() {
        const QModelIndex i = model_->index(row_, 0);
        emit model_->dataChanged(i, i);
    }
    void Step() {
        if (step_ + 1 < frames_.size()) {
            ++step_;
            Touch();
            return;
        }
        Finish(true);
    }
    // Ends the frames; `repaint` redraws the row without them (not after a re-read: the row is gone).
    void Finish(bool repaint) {
        if (finished_) return;
        finished_ = true;
        timer_.stop();
        Unlist();
        if (repaint && row_ < model_->rowCount()) Touch();
        disconnect(model_, nullptr, this, nullptr);
        deleteLater();
    }

    TPanelModel* model_;
    int row_;
    QList<int> frames_;
    int step_ = 0;
    bool finished_ = false;
    QTimer timer_;
};

class TLVAnim2 : public TLVAnim {
public:
    TLVAnim2(TPanelModel* model, int row) : TLVAnim(model, row, true) {}
};

bool IsParentRow(const TPanelEntry& e) {
    return e.kind == TEntryKind::Parent || (e.nameBytes.size() == 2 && e.nameBytes == "..");
}

// A status cell: a text wider than the cell gives up its middle for "…" and shows whole as a tip.
class TStatusCell : public QLabel {
public:
    using QLabel::QLabel;
    QString Shown() const { return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(contentsRect().width(), 0)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), Shown());
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) setToolTip(Shown() == text() ? QString() : text());
        return QLabel::event(e);
    }
};

QLabel* Cell(QStatusBar* bar, int cell, const int* widths) {
    if (!bar) return nullptr;
    const QString name = QStringLiteral("cell%1").arg(cell);
    QLabel* label = bar->findChild<QLabel*>(name);
    if (!label) {
        for (int i = 0; i < 4; ++i) {
            if (bar->findChild<QLabel*>(QStringLiteral("cell%1").arg(i))) continue;
            auto* l = new TStatusCell(bar);
            l->setObjectName(QStringLiteral("cell%1").arg(i));
            // The cells keep their proportions without forcing a minimum width on the window.
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            bar->addWidget(l, widths[i]);
        }
        label = bar->findChild<QLabel*>(name);
    }
    return label;
}

const int kBar1Widths[4] = {200, 150, 120, 100};
const int kBar2Widths[4] = {180, 150, 180, 150};

QPoint MaskPromptPoint(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    const QPoint topLeft = view->mapToGlobal(QPoint(0, 0));
    return QPoint(topLeft.x() + view->width() / 2 - 150, form.geometry().top() + view->height() / 2);
}

}  // namespace

void SetMarkAnimationStepMs(int ms) { g_stepMs = ms; }

void ArmMainWindowTimer(TForm1& form, int ms, std::function<void()> callback) {
    auto* timer = form.findChild<QTimer*>(QStringLiteral("MainWindowOneShot"), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(&form);
        timer->setObjectName(QStringLiteral("MainWindowOneShot"));
        timer->setSingleShot(true);
    }
    timer->stop();
    QObject::disconnect(timer, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(timer, &QTimer::timeout, &form, std::move(callback));
    timer->start(ms);
}

int MarkAnimationFrame(const TPanelView* view, int row) {
    const TLVAnim* a = TLVAnim::Of(view->Model(), row);
    return a ? a->Frame() : 0;
}

bool CountsAsMarked(const TPanelView* view, int row) { return view->Model()->Row(row).marked; }

namespace {

void MaskMarking(TForm1& form, int panel, bool mark) {
    const QPoint at = MaskPromptPoint(form, panel);
    QString mask = MarkMask;
    const QString prompt = mark ? QStringLiteral("Введите маску, которая будет использоваться при выборе файлов:")
                                : QStringLiteral("Введите маску, которая будет использоваться при снятии выбора файлов:");
    if (!InputText(at.x(), at.y(), prompt, mask)) return;
    MarkMask = mask;
    TPanelView* view = form.ListOf(panel);
    TPanelModel* model = view->Model();
    const bool folders = form.VibPapki && form.VibPapki->isChecked();
    int64_t count = 0, size = 0;
    std::vector<int> hits;
    // Names and masks of printable ASCII (nearly all) are matched on their bytes: making a text
    // of each of a million names held the window most of a second.
    const QByteArray asciiMask = mask.toUtf8();
    const bool asciiOnly = IsPrintableAscii(std::string_view(asciiMask.constData(), size_t(asciiMask.size())));
    for (int r = 0; r < model->rowCount(); ++r) {
        const TPanelEntry& e = model->Row(r);
        if (IsParentRow(e) || CountsAsMarked(view, r) == mark) continue;
        const std::string_view bytes(e.nameBytes.constData(), size_t(e.nameBytes.size()));
        // The whole text is one mask: a ";" in it is an ordinary character. A name without "." is
        // matched as ending in "." ("*." marks it) and, failing that, as it is: the name typed
        // whole, "f3", "f?" or "*3", marks f3.
        const std::string_view ascii(asciiMask.constData(), size_t(asciiMask.size()));
        const bool hit = asciiOnly && !e.pathName && IsPrintableAscii(bytes)
                             ? MatchMaskAscii(bytes, ascii, true) || MatchMaskAscii(bytes, ascii, false)
                             : MatchMask(e.Name(), mask, true) || MatchMask(e.Name(), mask, false);
        if (hit || (folders && e.IsFolderRow())) {
            TLVAnim::Cancel(model, r);
            hits.push_back(r);
            ++count;
            size += MarkedSizeOf(view, r);
        }
    }
    model->SetMarkedRows(hits, mark);
    form.Panel(panel).markedCount += mark ? count : -count;
    form.Panel(panel).markedSize += mark ? size : -size;
    UpdateMarkStatusBar(form);
}

}  // namespace

int64_t MarkedSizeOf(const TPanelView* view, int row) {
    const TPanelEntry& e = view->Model()->Row(row);
    return e.IsFolderRow() ? 0 : e.size;
}

QString StatusCell(const TForm1& form, int bar, int cell) {
    QStatusBar* b = bar == 1 ? form.StatusBar1 : form.StatusBar2;
    if (!b) return {};
    const QLabel* l = b->findChild<QLabel*>(QStringLiteral("cell%1").arg(cell));
    return l ? l->text() : QString();
}

QString StatusCellShown(const TForm1& form, int bar, int cell) {
    QStatusBar* b = bar == 1 ? form.StatusBar1 : form.StatusBar2;
    const auto* l = b ? dynamic_cast<const TStatusCell*>(b->findChild<QLabel*>(QStringLiteral("cell%1").arg(cell))) : nullptr;
    return l ? l->Shown() : QString();
}

void UpdateMarkStatusBar(TForm1& form) {
    for (int p = 1; p <= 2; ++p)
        if (form.Panel(p).markedSize < 0) form.Panel(p).markedSize = 0;
    const auto set = [&](int cell, const QString& text) {
        if (QLabel* l = Cell(form.StatusBar2, cell, kBar2Widths)) l->setText(text);
    };
    set(0, LangText(QStringLiteral("Выбрано файлов: ") + QString::number(form.Panel(1).markedCount)));
    set(1, LangText(FormatSizeUnits(form.Panel(1).markedSize)));
    set(2, LangText(QStringLiteral("Выбрано файлов: ") + QString::number(form.Panel(2).markedCount)));
    set(3, LangText(FormatSizeUnits(form.Panel(2).markedSize)));
}

void ShowRowStatus(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid()) return;
    const TPanelEntry& e = view->Model()->Row(cur.row());
    const auto set = [&](int cell, const QString& text) {
        if (QLabel* l = Cell(form.StatusBar1, cell, kBar1Widths)) l->setText(text);
    };
    set(0, e.Name());
    // A FIFO, socket or device is named as what it is, as in its row.
    set(1, e.IsFolderRow() ? LangText(QStringLiteral("Каталог")) : e.special ? SizeColumnText(e) : LangText(FormatSizeUnits(e.size)));
    set(2, DateColumnText(e));
    set(3, AttributeLetters(e.attributes));

    const QString viewed = PanelPath(panel) + PathText(e.nameBytes);
    // Rows of one name (an archive or a server holding it twice) are told apart by which of them
    // they are: moving from one to the other shows the other.
    const QString key = e.occurrence > 0 ? viewed + QStringLiteral("\n%1").arg(e.occurrence) : viewed;
    if (key == LastViewedPath) return;
    LastViewedPath = key;
    const bool on = form.WindowServices().QuickViewEnabled(panel);
    if (!on) return;
    QPointer<TPanelView> guard = view;
    ArmMainWindowTimer(form, 250, [&form, panel, guard, viewed] {
        // Only the row the cursor came to rest on is shown.
        if (!guard) return;
        const QModelIndex now = guard->currentIndex();
        if (!now.isValid() || PanelPath(panel) + PathText(guard->Model()->Row(now.row()).nameBytes) != viewed) return;
        form.WindowServices().ShowQuickView(form, panel, viewed, now.row());
    });
}

void ToggleMark(TForm1& form, int panel, bool moveDown) {
    TPanelView* view = form.ListOf(panel);
    TPanelModel* model = view->Model();
    const int rows = model->rowCount();
    if (rows == 0) return;
    QModelIndex cur = view->currentIndex();
    if (!cur.isValid()) cur = model->index(0, 0);
    const int row = cur.row();
    const int next = moveDown && row + 1 < rows ? row + 1 : row;
    const TPanelEntry& e = model->Row(row);
    TPanelState& st = form.Panel(panel);
    if (!IsParentRow(e) && MarkAnimationFrame(view, row) == 0) {
        // The mark and the counters change now; the animation only shows it.
        if (e.marked) {
            st.markedCount -= 1;
            st.markedSize -= MarkedSizeOf(view, row);
            model->SetMarked(row, false);
            new TLVAnim(model, row);
        } else {
            st.markedCount += 1;
            st.markedSize += MarkedSizeOf(view, row);
            model->SetMarked(row, true);
            new TLVAnim2(model, row);
        }
    }
    view->setCurrentIndex(model->index(next, 0));
    view->scrollTo(model->index(next, 0));
    UpdateMarkStatusBar(form);
}

void SetRowMark(TForm1& form, int panel, int row, bool marked) {
    TPanelView* view = form.ListOf(panel);
    TPanelModel* model = view->Model();
    if (row < 0 || row >= model->rowCount()) return;
    TLVAnim::Cancel(model, row);
    const TPanelEntry& e = model->Row(row);
    if (IsParentRow(e) || e.marked == marked) return;
    TPanelState& st = form.Panel(panel);
    st.markedCount += marked ? 1 : -1;
    st.markedSize += marked ? MarkedSizeOf(view, row) : -MarkedSizeOf(view, row);
    model->SetMarked(row, marked);
    UpdateMarkStatusBar(form);
}

void MarkByMask(TForm1& form, int panel) { MaskMarking(form, panel, true); }
void UnmarkByMask(TForm1& form, int panel) { MaskMarking(form, panel, false); }

void InvertMarks(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    TPanelModel* model = view->Model();
    int64_t count = 0, size = 0;
    std::vector<int> on, off;
    for (int r = 0; r < model->rowCount(); ++r) {
        const TPanelEntry& e = model->Row(r);
        if (IsParentRow(e)) continue;
        const bool wasMarked = CountsAsMarked(view, r);
        TLVAnim::Cancel(model, r);
        if (wasMarked) {
            off.push_back(r);
        } else {
            on.push_back(r);
            ++count;
            size += MarkedSizeOf(view, r);
        }
    }
    model->SetMarkedRows(off, false);
    model->SetMarkedRows(on, true);
    form.Panel(panel).markedCount = count;
    form.Panel(panel).markedSize = size;
    UpdateMarkStatusBar(form);
}

void InstallMarking(TForm1& form) {
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                         [&form, panel](const QModelIndex& current, const QModelIndex&) {
                             // Rows the other panel moves to as it is read again (the quick view
                             // or the tree giving it back) are not what the bar is about.
                             if (current.isValid() && form.ListOf(panel)->IsActivePanel()) ShowRowStatus(form, panel);
                         });
    }
    UpdateMarkStatusBar(form);
}

}  // namespace vexlo::ui

/*
 * Moves files between the panels, the clipboard and other programs. Whatever the route, a panel's
 * selected rows are first turned into paths on the disk, with temporary copies standing in for
 * rows that have none. Filters on the panels' viewports and on the window start drags and take
 * drops, and a drop is copied and queued, then carried out by DropOnPanel. That function sends
 * marked panel rows through the panels' copy command and plain file lists through DropFiles.
 * InstallShellTransfer has to run first, because the commands and drops find the panels' host
 * through an object it leaves on the window.
 */
#include "shell/ShellTransfer.h"

#include "kit/CoolHintMemo.h"
#include "kit/MenuChoice.h"
#include "operations/FileCommands.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction.h"
#include "operations/transfer/FileMimeData.h"
#include "operations/transfer/ShellTransfer.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <sys/stat.h>

namespace vexlo::ui {

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone. An empty path
// never exists.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Leaves the root "/" whole: "/data/a//" becomes "/data/a", but a single slash is not taken off.
std::string WithoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// What the panel's rows stand for on the disk, item by item.
std::vector<std::string> LocalFilesOfItems(TForm1& form, int panel, const std::vector<PanelItem>& items) {
    std::vector<std::string> files;
    TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    LocationSource* source = st.sources.For(at);
    for (const PanelItem& item : items) {
        std::string local;
        // Three ways to a path: a disk folder joins its own path and the name, a source outside
        // archives is asked for one, and archive rows leave this empty so that the next step makes
        // a copy. The copy is also tried when the path found here does not exist.
        if (at.IsFileSystem()) local = (locations::WithSlash(at.Path()) + item.nameBytes).toStdString();
        else if (source && !at.IsArchive()) local = source->LocalPath(at, item.nameBytes).toStdString();
        if (local.empty() || !Exists(local)) local = PathBytes(LocalCopyOfItem(st.path, PathText(item.nameBytes), item.occurrence));
        // A copy that could not be made offers nothing: the receiver would only fail on it.
        if (Exists(local)) files.push_back(WithoutSlash(local));
    }
    return files;
}

// Makes `panel` the active side and the opposite panel's path the passive one. DropOnPanel
// replaces the passive path afterwards, so its own assignment has to follow this call.
void SetFocusTo(TForm1& form, int panel) {
    PanelFocus().ActiveList = form.ListOf(panel);
    PanelFocus().ActivePanel = panel;
    PanelFocus().ActivePath = form.Panel(panel).path;
    PanelFocus().ArcDir = form.Panel(panel).arcDir;
    PanelFocus().PassivePath = form.Panel(panel == 1 ? 2 : 1).path;
}

// Mouse and drag events of one panel's viewport.
class PanelDragDrop : public QObject {
public:
    // The viewport owns the filter, so the filter dies with it unless RemoveShellTransferFilters
    // deletes it earlier.
    PanelDragDrop(TForm1& form, int panel) : QObject(form.ListOf(panel)->viewport()), form_(form), panel_(panel) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        TPanelView* view = form_.ListOf(panel_);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            // Cleared before the checks, so a press with another button, on empty space or with
            // Ctrl or Shift can't leave an earlier press armed for dragging.
            pressed_ = false;
            if (me->button() != Qt::LeftButton) return false;
            const QModelIndex index = view->indexAt(me->position().toPoint());
            if (!index.isValid()) return false;
            if (me->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
                // Ctrl or Shift with a click marks the row or takes its mark away, as Insert does.
                view->setFocus(Qt::MouseFocusReason);
                view->setCurrentIndex(view->Model()->index(index.row(), 0));
                ToggleMark(form_, panel_);
                // Taking the event keeps the view from applying its own Ctrl or Shift selection on
                // top of the mark.
                return true;
            }
            pressed_ = true;
            pressPos_ = me->position().toPoint();
            return false;
        }
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            return false;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (!pressed_ || !(me->buttons() & Qt::LeftButton)) return false;
            // A small movement is still a click. With a drag distance of 10, going from (50,50) to
            // (54,53) gives 4 + 3 = 7 and starts nothing.
            if ((me->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return false;
            // Disarmed before the drag, which runs its own event loop and may swallow the button's
            // release. Otherwise the next move could start a second drag.
            pressed_ = false;
            StartPanelDrag(form_, panel_);
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* de = static_cast<QDragMoveEvent*>(event);
            // The panel mark is tested as well as the files, since archive rows may travel with no
            // local files at all.
            if (DraggedPanelOf(de->mimeData()) || !LocalFilesOf(de->mimeData()).empty()) {
                de->setDropAction(Qt::CopyAction);
                de->accept();
            } else {
                de->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* de = static_cast<QDropEvent*>(event);
            de->setDropAction(Qt::CopyAction);
            de->accept();
            // The drag's own loop is still running: the copy starts once it has ended.
            auto* copy = new QMimeData;
            // The event's data belongs to the drag and may be gone when the queued call runs, so
            // every format is copied now. The queued call deletes the copy.
            for (const QString& f : de->mimeData()->formats()) copy->setData(f, de->mimeData()->data(f));
            const QPoint pos = de->position().toPoint();
            TForm1* form = &form_;
            const int panel = panel_;
            QMetaObject::invokeMethod(
                view,
                [form, panel, pos, copy] {
                    DropOnPanel(*form, panel, pos, copy);
                    delete copy;
                },
                Qt::QueuedConnection);
            return true;
        }
        default:
            return false;
        }
    }

private:
    TForm1& form_;
    int panel_;
    bool pressed_ = false;
    QPoint pressPos_;
};

// Drops on the window outside the panels' rows: the panel on that side takes them.
class WindowDrops : public QObject {
public:
    explicit WindowDrops(TForm1& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* de = static_cast<QDragMoveEvent*>(event);
            if (DraggedPanelOf(de->mimeData()) || !LocalFilesOf(de->mimeData()).empty()) {
                de->setDropAction(Qt::CopyAction);
                de->accept();
            }
            return true;
        }
        if (event->type() != QEvent::Drop) return false;
        auto* de = static_cast<QDropEvent*>(event);
        de->setDropAction(Qt::CopyAction);
        de->accept();
        const QPoint p = de->position().toPoint();
        const QWidget* left = form_.ListView1;
        // The left list's right edge in window coordinates divides the sides. A list starting at x
        // = 4 and 600 wide gives 604: a drop at 603 goes to panel 1, one at 604 to panel 2.
        const int rightEdge = left->mapTo(&form_, QPoint(left->width(), 0)).x();
        const int panel = p.x() < rightEdge ? 1 : 2;
        auto* copy = new QMimeData;
        for (const QString& f : de->mimeData()->formats()) copy->setData(f, de->mimeData()->data(f));
        TForm1* form = &form_;
        QMetaObject::invokeMethod(
            &form_,
            [form, panel, copy] {
                // The negative position tells DropOnPanel that no row was hit, so the target is
                // the panel's current folder.
                DropOnPanel(*form, panel, QPoint(-1, -1), copy);
                delete copy;
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    TForm1& form_;
};

}  // namespace

// During a drag started here, the number of the panel opposite the source; 0 at other times.
int DragOverPanel = 0;

namespace {

// The panels' host the transfers act through, kept on the window by InstallShellTransfer, with the
// drag-and-drop filters, which hold the window.
class TransferHost : public QObject {
public:
    TransferHost(TForm1& form, IPanelHost& host) : QObject(&form), host_(host) {
        setObjectName(QStringLiteral("ShellTransferHost"));
    }
    IPanelHost& Host() const { return host_; }
    void AddFilter(QObject* filter) { filters_.emplace_back(filter); }
    void DeleteFilters() {
        // The QPointers turn null when a viewport or the window has already destroyed its filter,
        // so nothing is deleted twice.
        for (const QPointer<QObject>& f : filters_) delete f.data();
        filters_.clear();
    }

private:
    IPanelHost& host_;
    std::vector<QPointer<QObject>> filters_;
};

TransferHost* HolderOf(TForm1& form) {
    // The holder is found by its object name, which must stay the same as the one set in its
    // constructor.
    return form.findChild<TransferHost*>(QStringLiteral("ShellTransferHost"), Qt::FindDirectChildrenOnly);
}

IPanelHost& HostOf(TForm1& form) {
    TransferHost* holder = HolderOf(form);
    // InstallShellTransfer must have run for this window before anything asks for the host.
    Q_ASSERT(holder);
    return holder->Host();
}

}  // namespace

std::vector<std::string> PanelLocalFiles(TForm1& form, int panel) {
    return LocalFilesOfItems(form, panel, HostOf(form).Selection(panel));
}

void CopyFMenuClick(TForm1& form, bool copy) {
    if (ActivePanel == apTree) return;
    const int panel = ActiveList ? static_cast<TPanelView*>(ActiveList)->Panel() : 1;
    // A list of its own each time: a nested command never shares it.
    const std::vector<std::string> files = PanelLocalFiles(form, panel);
    if (files.empty()) {
        const QPoint at = form.BalloonPoint(panel);
        BalloonMessage(at.x(), at.y(), QStringLiteral("Нет файлов, которые можно поместить в буфер обмена."), true);
        return;
    }
    // The second argument is true for a cut and false for a copy.
    PutFilesOnClipboard(files, !copy);
}

void StartPanelDrag(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    SetFocusTo(form, panel);
    QMimeData* data = PanelDragData(form, panel);
    // Null means there is nothing to offer, and it must be caught before the drag is announced in
    // DragOverPanel.
    if (!data) return;
    DragOverPanel = panel == 2 ? 1 : 2;
    auto* drag = new QDrag(view);
    // The drag owns the data from here on, so it is not deleted in this function.
    drag->setMimeData(data);
    const QModelIndex cur = view->currentIndex();
    const QIcon icon = cur.isValid() ? view->Model()->data(view->Model()->index(cur.row(), 0), Qt::DecorationRole).value<QIcon>()
                                     : QIcon();
    if (!icon.isNull()) drag->setPixmap(icon.pixmap(32, 32));
    // Blocks until the drop or a cancel, which is why DragOverPanel can be set before it and reset
    // right after.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    DragOverPanel = 0;
    // A receiver that moved the files: the panel shows it at once.
    if (result != Qt::IgnoreAction) form.RefreshPanel(view);
}

// The caller owns the result. Null means no row gave a local file and the panel is not showing an
// archive.
QMimeData* PanelDragData(TForm1& form, int panel) {
    const std::vector<std::string> files = PanelLocalFiles(form, panel);
    QMimeData* data = MakeFilesMimeData(files, false);
    MarkPanelRows(data, panel);
    // Rows of an archive whose copies failed still travel to the other panel through the copy
    // command; other programs get nothing then.
    if (files.empty() && !form.Panel(panel).Where().IsArchive()) {
        delete data;
        return nullptr;
    }
    return data;
}

void DropOnPanel(TForm1& form, int panel, const QPoint& pos, const QMimeData* data) {
    IPanelHost& host = HostOf(form);
    TPanelView* view = form.ListOf(panel);
    const Location here = form.Panel(panel).Where();
    const QModelIndex index = pos.x() >= 0 ? view->indexAt(pos) : QModelIndex();
    const TPanelEntry* row = index.isValid() ? &view->Model()->Row(index.row()) : nullptr;
    // Only a folder row of a disk location becomes the target itself. A drop on a file, or on a
    // folder inside an archive, goes to the panel's current location.
    const bool ontoFolder = row && row->kind == TEntryKind::Folder && here.IsFileSystem();
    QString target = form.Panel(panel).path;
    if (ontoFolder) target = here.Child(row->nameBytes).ToString();
    const QPoint balloon = form.BalloonPoint(panel);
    auto refuseIntoItself = [&] {
        BalloonMessage(balloon.x(), balloon.y(), QStringLiteral("Каталог нельзя скопировать внутрь самого себя."), true);
    };

    const int from = DraggedPanelOf(data);
    if (from) {
        if (ontoFolder && from == panel) {
            // Dropping "a" and "b" on the row "b" of the same panel is refused as a whole, and "a"
            // is not copied either.
            for (const PanelItem& item : host.Selection(from))
                if (item.nameBytes == row->nameBytes) {
                    refuseIntoItself();
                    return;
                }
        }
        // Onto the free space of the panel the rows came from: source and target are one folder.
        if (from == panel && !ontoFolder) return;
        // Into an archive the copy command packs; FTP and the system folders take no drops.
        if (host.KindOf(target) != LocationKind::Archive && !AcceptsFiles(host, target, panel)) return;
        // The copy command gets just the host, so source and target are passed through the shared
        // focus record. It is saved here and put back after the command, leaving the user's active
        // panel as it was.
        const TPanelFocus saved = PanelFocus();
        SetFocusTo(form, from);
        PanelFocus().PassivePath = target;
        CopysClick(host);
        TPanelFocus& now = PanelFocus();
        now.PassivePath = saved.PassivePath;
        now.ActivePath = saved.ActivePath;
        now.ArcDir = saved.ArcDir;
        now.ActivePanel = saved.ActivePanel;
        // A null saved list is not restored; the list set for the copy then stays active.
        if (saved.ActiveList) now.ActiveList = saved.ActiveList;
        return;
    }
    const std::vector<std::string> files = LocalFilesOf(data);
    if (files.empty()) return;
    if (!AcceptsFiles(host, target, panel)) return;
    const std::string into = WithoutSlash(PathBytes(target));
    for (const std::string& f : files) {
        // The added slash keeps the match to whole names. With "/data/a" dropped, the target
        // "/data/a/b" matches its first 8 characters and is refused, while "/data/ab" passes. One
        // match refuses the whole drop.
        if (into == f || into.compare(0, f.size() + 1, f + "/") == 0) {
            refuseIntoItself();
            return;
        }
    }
    DropFiles(host, files, target, panel);
}

QAction* AddWindowCommand(TForm1& form, const char* name, const char* caption, const QKeySequence& key,
                          std::function<void(TForm1&)> run) {
    auto* a = new QAction(QString::fromUtf8(caption), &form);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    kit::OnChosen(a, &form, [run = std::move(run), &form] { run(form); });
    // A shortcut works only for an action that belongs to a widget, so the action is added to the
    // window even if no menu shows it.
    form.addAction(a);
    return a;
}

std::vector<QAction*> InstallShellTransfer(TForm1& form, IPanelHost& host) {
    // The window owns the holder, but the host is kept by reference and must outlive every command
    // and drop that uses it.
    auto* holder = new TransferHost(form, host);
    std::vector<QAction*> actions{
        AddWindowCommand(form, "CopyFMenu", "Копировать &файлы", QKeySequence(Qt::ALT | Qt::Key_C),
                         [](TForm1& f) { CopyFMenuClick(f, true); }),
        AddWindowCommand(form, "CutFMenu", "В&ырезать файлы", QKeySequence(Qt::ALT | Qt::Key_X),
                         [](TForm1& f) { CopyFMenuClick(f, false); }),
        AddWindowCommand(form, "PasteMenu", "&Вставить файлы", QKeySequence(Qt::ALT | Qt::Key_V),
                         [](TForm1& f) { PasteMenuClick(HostOf(f)); }),
    };
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        // The viewport, not the list around it, receives mouse and drop events, so both the drop
        // flag and the filter go there.
        view->viewport()->setAcceptDrops(true);
        auto* filter = new PanelDragDrop(form, panel);
        view->viewport()->installEventFilter(filter);
        holder->AddFilter(filter);
    }
    form.setAcceptDrops(true);
    auto* drops = new WindowDrops(form);
    form.installEventFilter(drops);
    holder->AddFilter(drops);
    return actions;
}

void RemoveShellTransferFilters(TForm1& form) {
    // Does nothing when no holder exists, and a second call finds an empty list. The commands and
    // the host stay usable; just dragging and dropping stop.
    if (TransferHost* holder = HolderOf(form)) holder->DeleteFilters();
}

}  // namespace vexlo::ui

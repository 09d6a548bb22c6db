#include "operations/FileCommands.h"

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloFunction_Split.h"
#include "operations/VexloProgress.h"
#include "kit/CoolHintMemo.h"
#include "shell/FolderMonitor.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace vexlo::ui {

std::function<QString()> TreeSelectedFolder;

namespace {

// The main window as the progress windows' host.
class FormHost : public ProgressHost {
public:
    explicit FormHost(TForm1& form) : form_(form) {}
    QWidget* MainWindow() override { return &form_; }
    bool SystemCopyEnabled() override { return form_.SysCopyMenu && form_.SysCopyMenu->isChecked(); }
    void SetFolderMonitors(bool on) override {
        // Switched off while an operation runs; the panel reads at its end switch them on again.
        if (on) return;
        for (int p = 1; p <= 2; ++p)
            if (Panels[size_t(p)].monitor) Panels[size_t(p)].monitor->SetActive(false);
    }
    void RefreshPanelsAfterOperation() override {
        RefreshBusy = false;
        // The passive panel first, keeping its focused row; the active one last.
        if (ActivePanel == apLeft) {
            ActiveList = form_.ListView2;
            form_.RefreshPanelKeepFocus(form_.ListView2);
            ActiveList = form_.ListView1;
            form_.RefreshPanel(form_.ListView1);
        } else {
            ActiveList = form_.ListView1;
            form_.RefreshPanelKeepFocus(form_.ListView1);
            ActiveList = form_.ListView2;
            form_.RefreshPanel(form_.ListView2);
        }
    }
    void PlayEventSound(const QString& event) override { PlayFormSound(form_, event, false); }
    QString ActivePath() override { return vexlo::ui::ActivePath; }
    QString PassivePath() override { return vexlo::ui::PassivePath; }
    QString InnerDirForOperation() override {
        return IsFileSystemPath(LeftPath) ? RightArcDir : LeftArcDir;
    }

private:
    TForm1& form_;
};

// Owns the host for as long as the main window lives.
class HostHolder : public QObject {
public:
    HostHolder(TForm1& form) : QObject(&form), host_(form) {
        SetProgressHost(&host_);
        form2_ = new TForm2(&form);
        form2_->hide();
        Form2 = form2_;
    }
    ~HostHolder() override {
        if (Form2 == form2_) Form2 = nullptr;
        if (CurrentProgressHost() == &host_) SetProgressHost(nullptr);
    }

private:
    FormHost host_;
    TForm2* form2_ = nullptr;
};

bool TreeFocused() { return ActivePanel == apTree; }

bool OtherKind(const QString& location) {
    return IsArchivePath(location) || IsFtpPath(location) || IsSystemFoldersPath(location);
}

}  // namespace

std::vector<std::string> PanelSelection::CollectSelection() {
    std::vector<std::string> out;
    if (!view_) return out;
    const TPanelModel* m = view_->Model();
    auto usable = [](const TPanelEntry& e) { return e.kind != TEntryKind::Parent && e.name != QStringLiteral(".."); };
    for (const TPanelEntry& e : m->Rows())
        if (e.marked && usable(e)) out.push_back(e.nameBytes.toStdString());
    if (!out.empty()) return out;
    const QModelIndex cur = view_->currentIndex();
    if (cur.isValid() && cur.row() < m->rowCount() && usable(m->Row(cur.row())))
        out.push_back(m->Row(cur.row()).nameBytes.toStdString());
    return out;
}

std::string PanelSelection::FocusedName() {
    if (!view_) return {};
    const QModelIndex cur = view_->currentIndex();
    if (!cur.isValid() || cur.row() >= view_->Model()->rowCount()) return {};
    const TPanelEntry& e = view_->Model()->Row(cur.row());
    return e.kind == TEntryKind::Parent ? std::string() : e.nameBytes.toStdString();
}

void CopysClick(TForm1& form) {
    if (TreeFocused()) return;
    ProgressSlot slot;
    if (!slot.ok()) return;
    // Archives, FTP, CD/DVD writing and the shell namespace have their own ways; they join here
    // with their parts.
    if (OtherKind(ActivePath) || OtherKind(PassivePath)) return;
    PanelSelection selection(ActiveList);
    CopySelection(slot.window(), &selection);
    (void)form;
}

void CopyingMenuClick(TForm1& form) {
    if (InfoBalloonShown()) CloseBalloon();
    if (IsArchivePath(ActivePath) || TreeFocused()) return;
    if (OtherKind(ActivePath) || OtherKind(PassivePath)) return;
    ProgressSlot slot;
    if (!slot.ok()) return;
    PanelSelection selection(ActiveList);
    DuplicateSelection(slot.window(), &selection);
    (void)form;
}

void MovesClick(TForm1& form) {
    if (TreeFocused()) return;
    if (!(IsFileSystemPath(LeftPath) && IsFileSystemPath(RightPath))) {
        // To or from an archive, FTP, the shell namespace or a disc: a copy, the source stays.
        CopysClick(form);
        return;
    }
    ProgressSlot slot;
    if (!slot.ok()) return;
    PanelSelection selection(ActiveList);
    MoveSelection(slot.window(), &selection);
}

void DeletesClick(TForm1& form) {
    TPanelView* list = ActiveList;
    QString above;
    if (list) {
        const QModelIndex cur = list->currentIndex();
        if (cur.isValid() && cur.row() > 0) above = list->Model()->Row(cur.row() - 1).name;
    }
    {
        ProgressSlot slot;
        if (!slot.ok()) return;
        TForm2& w = slot.window();
        if (TreeFocused()) {
            if (!TreeSelectedFolder) return;
            // The tree's folder goes at once: no question, and the window is not closed.
            w.setWindowTitle(QStringLiteral("Удаление каталога:"));
            w.Animate1->SetClip(TAnimate::DeleteFile);
            w.show();
            DeleteItem(w, PathBytes(TreeSelectedFolder()));
            return;
        }
        if (OtherKind(ActivePath)) return;
        PanelSelection selection(list);
        DeleteSelection(w, &selection);
    }
    if (list) form.FocusItemByCaption(above, list);
}

void NewDirClick(TForm1& form) {
    if (IsArchivePath(ActivePath) || !ActiveList) return;
    QString name = QStringLiteral("Новый каталог");
    TPanelView* panel = ActiveList;
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    const QPoint panelLeft = panel->mapTo(&form, QPoint(0, 0));
    const int x = origin.x() + panelLeft.x() - 150 + panel->width() / 2;
    const int y = origin.y() + panel->height() / 2;
    if (!InputText(x, y, QStringLiteral("Введите имя нового каталога:"), name)) return;
    // FTP and the shell namespace make their folders in their own parts.
    if (!OtherKind(ActivePath) && !name.isEmpty() && !name.contains('/') && name != QStringLiteral(".") &&
        name != QStringLiteral(".."))
        IO().MakeDir(JoinPath(PathBytes(ActivePath), PathBytes(name)), 0777);  // a failure is silent
    form.RefreshPanelKeepFocus(panel);
}

void ExitProgClick(TForm1& form) { form.close(); }

bool RenameInPlace(TForm1& form, TPanelView* view, const QByteArray& oldName, const QString& newName) {
    if (newName.isEmpty() || newName == DisplayName(oldName)) return true;
    RefreshBusy = true;
    const std::string folder = PathBytes(PanelPath(view->Panel()));
    int error = 0;
    const std::string to = PathBytes(newName);
    if (OtherKind(PanelPath(view->Panel()))) {
        error = ENOTSUP;  // renamed by their own parts
    } else if (newName.contains('/') || newName == QStringLiteral(".") || newName == QStringLiteral("..")) {
        error = EINVAL;
    } else if (HeldFiles::IsPathHeld(JoinPath(folder, oldName.toStdString()))) {
        error = kErrHeld;
    } else if (IO().Rename(JoinPath(folder, oldName.toStdString()), JoinPath(folder, to), RENAME_NOREPLACE) != 0) {
        error = errno;
    }
    RefreshBusy = false;
    if (error != 0) {
        const QPoint at = form.BalloonPoint(view->Panel());
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось переименовать файл или каталог."), true);
        return false;
    }
    form.RefreshPanelKeepFocus(view);
    form.FocusItemByCaption(newName, view);
    return true;
}

namespace {

// The in-place editor over a row's name: Enter renames, Esc (or leaving it) keeps the old name.
class RowNameEditor : public QLineEdit {
public:
    RowNameEditor(TForm1& form, TPanelView* view, const TPanelEntry& entry, const QRect& rect)
        : QLineEdit(view->viewport()), form_(form), view_(view), oldName_(entry.nameBytes) {
        setText(entry.name);
        setGeometry(rect);
        selectAll();
        show();
        setFocus(Qt::OtherFocusReason);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            Finish(true);
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            Finish(false);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        Finish(false);
    }

private:
    void Finish(bool accept) {
        if (done_) return;
        done_ = true;
        const QString name = text();
        QPointer<TPanelView> view = view_;
        hide();
        deleteLater();
        if (accept && view) RenameInPlace(form_, view, oldName_, name);
        if (view) view->setFocus(Qt::OtherFocusReason);
    }

    TForm1& form_;
    TPanelView* view_;
    QByteArray oldName_;
    bool done_ = false;
};

}  // namespace

void NewNameClick(TForm1& form) {
    TPanelView* view = ActiveList;
    if (!view || IsArchivePath(ActivePath) || TreeFocused()) return;
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount()) return;
    const TPanelEntry& entry = view->Model()->Row(cur.row());
    if (entry.kind == TEntryKind::Parent || entry.name == QStringLiteral("..")) return;  // ".." is not editable
    new RowNameEditor(form, view, entry, view->visualRect(view->Model()->index(cur.row(), 0)));
}

void SplitJoinClick(TForm1& form) {
    // Only between two file-system folders.
    if (TreeFocused() || !IsFileSystemPath(LeftPath) || !IsFileSystemPath(RightPath)) return;
    ProgressSlot slot;
    if (!slot.ok()) return;
    PanelSelection selection(ActiveList);
    SplitOrJoin(slot.window(), &selection);
    (void)form;
}

std::vector<QAction*> InstallFileCommands(TForm1& form) {
    new HostHolder(form);
    struct Command {
        const char* name;
        const char* caption;
        QList<QKeySequence> keys;
        void (*run)(TForm1&);
    };
    const Command commands[] = {
        {"Copys", "&Копирование", {QKeySequence(Qt::Key_F5)}, CopysClick},
        {"CopyingMenu", "Копия", {QKeySequence(Qt::SHIFT | Qt::Key_F5)}, CopyingMenuClick},
        {"Moves", "&Перемещение", {QKeySequence(Qt::Key_F6)}, MovesClick},
        {"NewDir", "&Создать каталог", {QKeySequence(Qt::Key_F7)}, NewDirClick},
        {"Deletes", "&Удалить", {QKeySequence(Qt::Key_F8), QKeySequence(Qt::Key_Delete)}, DeletesClick},
        {"SplitJoin", "Разрезать/слить файл(ы)", {QKeySequence(Qt::Key_F9)}, SplitJoinClick},
        {"ExitProg", "&Выход", {QKeySequence(Qt::Key_F10)}, ExitProgClick},
        {"NewName", "&Переименование", {QKeySequence(Qt::Key_F11)}, NewNameClick},
    };
    std::vector<QAction*> actions;
    for (const Command& c : commands) {
        auto* a = new QAction(QString::fromUtf8(c.caption), &form);
        a->setObjectName(QString::fromLatin1(c.name));
        a->setShortcuts(c.keys);
        a->setShortcutContext(Qt::WindowShortcut);
        auto run = c.run;
        QObject::connect(a, &QAction::triggered, &form, [&form, run] { run(form); });
        form.addAction(a);
        actions.push_back(a);
    }
    return actions;
}

}  // namespace vexlo::ui

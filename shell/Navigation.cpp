#include "shell/Navigation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QProcess>
#include <QToolTip>

#include "operations/VexloFunction.h"
#include "kit/CoolHintMemo.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shell/Marking.h"
#include "shell/PanelListing.h"
#include "shell/PanelRows.h"
#include "shell/ShellFolders.h"
#include "shell/VexloM.h"

namespace vexlo::ui {

TNavigationHooks NavigationHooks;

namespace {

QString Slash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

QString LastComponent(QString path) {
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString FocusedCaption(TPanelView* view) {
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid()) return {};
    return view->Model()->Row(cur.row()).name;
}

void OpenFile(const QString& fullPath, const QString& folder) {
    if (NavigationHooks.openFile) NavigationHooks.openFile(fullPath, folder);
    else RunFile(fullPath, folder);
}

void RunCommandLine(const QString& text, const QString& folder) {
    if (NavigationHooks.runCommandLine) {
        NavigationHooks.runCommandLine(text, folder);
        return;
    }
    // The user's own command: through the user's shell, in the panel's folder.
    platform::ChildProcess child = platform::RunUserCommandLine(text.toStdString(), folder.toStdString());
    child.Detach();
}

}  // namespace

bool IsArchiveName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return false;
    QString ext = name.mid(dot);
    for (QChar& c : ext)
        if (c.unicode() < 128) c = c.toLower();
    return ArchiveExtensions.contains(ext + QLatin1Char(';'));
}

void ChangeDir(TForm1& form, int panel, const QString& name) {
    QString& path = PanelPath(panel);
    QString& arcDir = PanelArcDir(panel);
    QStringList& history = Panels[size_t(panel)].history;
    TPanelView* view = form.ListOf(panel);
    QString focusName;
    if (name == QLatin1String("..")) {
        if (!TempPanelFolder.isEmpty() && path == TempPanelFolder && !history.isEmpty()) {
            path = history.takeLast();
        } else if (IsArchivePath(path) && (arcDir.isEmpty() || arcDir == QLatin1String("/")) && history.size() > 2) {
            focusName = LastComponent(ArchiveOfPath(path));
            arcDir = history.takeLast();
            path = history.takeLast();
        } else if (path.startsWith(QStringLiteral("//")) && !history.isEmpty() && history.last() == path) {
            history.removeLast();
            path = history.isEmpty() ? QStringLiteral("//") : history.takeLast();
        } else if (IsSystemFoldersPath(path)) {
            SystemFolder(panel).GoUp();
            focusName = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
            const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
            if (cut > 0) path = path.left(cut);
        } else if (IsFileSystemPath(path)) {
            focusName = LastComponent(path);
            const QString parent = ParentFolder(path);
            path = parent.isEmpty() ? path : Slash(parent);
        } else if ((IsArchivePath(path) || IsFtpPath(path)) && (arcDir.isEmpty() || arcDir == QLatin1String("/"))) {
            focusName = LastComponent(ArchiveOfPath(path));
            path = ParentFolder(ArchiveOfPath(path));
        } else {
            focusName = LastComponent(arcDir);
            const QString parent = ParentFolder(arcDir);
            arcDir = parent.isEmpty() ? QStringLiteral("/") : Slash(parent);
        }
    } else if (IsSystemFoldersPath(path)) {
        const int index = SystemFolderIndex(name, panel);
        TSF& sf = SystemFolder(panel);
        if (index < 0) return;
        const TShellFolder item = sf.Folders[size_t(index)];
        if (item.IsFileSystem) {
            path = Slash(item.PathName);
        } else {
            sf.OpenFolderItem(index);
            QString level = item.PathName;
            level.replace(QLatin1Char('\\'), QLatin1Char('/'));
            path = SystemFoldersRoot() + QLatin1Char('\\') + level;
        }
    } else if (path == kFoundFilesPath) {
        path = Slash(name);
    } else if (IsFileSystemPath(path)) {
        path = Slash(path) + name + QLatin1Char('/');
    } else {
        arcDir = Slash(arcDir.isEmpty() ? QStringLiteral("/") : arcDir) + name + QLatin1Char('/');
    }
    form.RefreshPanel(view);
    if (!focusName.isEmpty()) form.FocusItemByCaption(focusName, view);
}

void OpenMenuClick(TForm1& form) {
    const int panel = ActivePanel == apRight ? 2 : 1;
    TPanelView* view = form.ListOf(panel);
    const QString location = PanelPath(panel);
    const QString caption = FocusedCaption(view);
    const QModelIndex cur = view->currentIndex();
    const bool folderRow = cur.isValid() && view->Model()->Row(cur.row()).IsFolderRow();
    if (IsFtpPath(location)) {
        if (folderRow) ChangeDir(form, panel, caption);
        return;
    }
    const QString typed = form.Edit1 ? form.Edit1->text() : QString();
    if (!typed.trimmed().isEmpty()) {
        QString folder = IsFileSystemPath(location) && !location.startsWith(QStringLiteral("//")) ? location
                                                                                                 : QString::fromStdString(platform::HomeFolder());
        CommandHistory.prepend(typed);
        RunCommandLine(typed, folder);
        form.Edit1->clear();
        return;
    }
    if (!cur.isValid() || RefreshBusy) return;
    if (folderRow) {
        ChangeDir(form, panel, caption);
        return;
    }
    if (IsArchiveName(caption) && NavigationHooks.enterArchive) {
        NavigationHooks.enterArchive(form, panel, caption);
        return;
    }
    if (IsSystemFoldersPath(location)) {
        const int index = SystemFolderIndex(caption, panel);
        if (index >= 0) {
            const TShellFolder& item = SystemFolder(panel).Folders[size_t(index)];
            if (item.IsFileSystem) OpenFile(item.PathName, QFileInfo(item.PathName).absolutePath());
        }
        return;
    }
    if (location == kFoundFilesPath) {
        OpenFile(caption, ParentFolder(caption));
        return;
    }
    if (IsFileSystemPath(location)) OpenFile(Slash(location) + caption, location);
}

void LevelUpClick(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    const auto& rows = view->Model()->Rows();
    if (rows.empty() || rows.front().name != QLatin1String("..")) return;
    ChangeDir(form, panel, QStringLiteral(".."));
}

void CorenDirMenuClick(TForm1& form, int panel) {
    QString& path = PanelPath(panel);
    if (path.size() <= 1) {
        form.RefreshPanel(form.ListOf(panel));
        return;
    }
    if (path.startsWith(QStringLiteral("//"))) {
        // The root of a network location is its share.
        const QStringList parts = path.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        path = parts.size() >= 2 ? QStringLiteral("//") + parts[0] + QLatin1Char('/') + parts[1] + QLatin1Char('/')
                                 : QStringLiteral("//");
    } else if (IsFileSystemPath(path)) {
        path = QString::fromStdString(platform::DriveOf(path.toStdString()));
    } else if (IsArchivePath(path) || IsFtpPath(path)) {
        PanelArcDir(panel) = QStringLiteral("/");
    } else if (IsSystemFoldersPath(path)) {
        path = SystemFoldersRoot();
    }
    form.RefreshPanel(form.ListOf(panel));
}

void OpenAsClick(TForm1& form) {
    const int panel = ActivePanel == apRight ? 2 : 1;
    TPanelView* view = form.ListOf(panel);
    const QModelIndex cur = view->currentIndex();
    const QString location = PanelPath(panel);
    if (!cur.isValid() || view->Model()->Row(cur.row()).IsFolderRow() || !IsFileSystemPath(location) ||
        location.startsWith(QStringLiteral("//")))
        return;
    const QString file = Slash(location) + view->Model()->Row(cur.row()).name;
    const QPoint at = form.BalloonPoint(panel);
    QString program;
    if (!InputText(at.x(), at.y(), QStringLiteral("Открыть с помощью программы:"), program)) return;
    // The typed words name the program and its options; the file is one more argument, whatever
    // characters its name holds.
    QStringList argv = QProcess::splitCommand(program);
    if (argv.isEmpty()) return;
    argv << file;
    if (NavigationHooks.startProgram) {
        NavigationHooks.startProgram(argv, location);
        return;
    }
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(a.toStdString());
    platform::StartDetached(args, location.toStdString());
}

void ImEditClick(TForm1& form) {
    TPanelView* view = form.ListOf(ActivePanel == apRight ? 2 : 1);
    const QString caption = FocusedCaption(view);
    if (caption.isEmpty() || !form.Edit1) return;
    form.Edit1->setText(form.Edit1->text() + caption + QLatin1Char(' '));
}

void ClosePanelClick(TForm1& form) {
    if (!form.Edit1) return;
    form.Edit1->setFocus();
    form.Edit1->setCursorPosition(int(form.Edit1->text().size()));
}

namespace {

class PanelKeys : public QObject {
public:
    PanelKeys(TForm1& form, int panel) : QObject(form.ListOf(panel)), form_(form), panel_(panel) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            ActivePanel = panel_;
            OpenMenuClick(form_);
            return true;
        }
        if (event->type() == QEvent::ToolTip) {
            // A name wider than its column (less 40 pixels) shows whole in a tip; others get none.
            auto* he = static_cast<QHelpEvent*>(event);
            TPanelView* view = form_.ListOf(panel_);
            const QModelIndex index = view->indexAt(he->pos());
            if (!index.isValid()) return false;
            const QString name = view->Model()->Row(index.row()).name;
            if (view->fontMetrics().horizontalAdvance(name) > view->columnWidth(0) - 40)
                QToolTip::showText(he->globalPos(), name, view->viewport());
            else
                QToolTip::hideText();
            return true;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        const bool keypad = ke->modifiers() & Qt::KeypadModifier;
        ActivePanel = panel_;
        switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::ControlModifier) ImEditClick(form_);
            else if (mods == Qt::ShiftModifier) OpenAsClick(form_);
            else if (mods == Qt::NoModifier) OpenMenuClick(form_);
            else return false;
            return true;
        case Qt::Key_Backspace:
            if (mods == Qt::AltModifier) CorenDirMenuClick(form_, panel_);
            else if (mods == Qt::NoModifier) LevelUpClick(form_, panel_);
            else return false;
            return true;
        case Qt::Key_Plus:
            if (!keypad) return false;
            MarkByMask(form_, panel_);
            return true;
        case Qt::Key_Minus:
            if (!keypad) return false;
            UnmarkByMask(form_, panel_);
            return true;
        case Qt::Key_Asterisk:
            if (!keypad) return false;
            InvertMarks(form_, panel_);
            return true;
        case Qt::Key_Insert:
        case Qt::Key_Space:
            if (mods != Qt::NoModifier) return false;
            ToggleMark(form_, panel_);
            return true;
        default:
            return false;
        }
        (void)watched;
    }

private:
    TForm1& form_;
    int panel_;
};

}  // namespace

void InstallPanelKeys(TForm1& form) {
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        auto* keys = new PanelKeys(form, panel);
        view->installEventFilter(keys);
        view->viewport()->installEventFilter(keys);
        // The drive box above the panel lists the places and drives each time it opens.
        TDriveBox* box = panel == 1 ? form.DriveBox1 : form.DriveBox2;
        QObject::connect(box, &TDriveBox::dropDown, box, [box, panel] { FillDriveList(box, PanelPath(panel)); });
    }
}

}  // namespace vexlo::ui

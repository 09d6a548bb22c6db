/*
 * Carries files into a folder from the clipboard or a drop, and puts files on the clipboard. Paste
 * and drop run the same sequence: a non-empty list, a target that is a file system folder, a free
 * progress slot, then the shared copy routine. That routine filters the names, claims the paths,
 * plans the work and copies item by item until done or cancelled. The cut mark is written when
 * files are put on the clipboard but is not consulted on paste.
 */
#include "operations/transfer/ShellTransfer.h"

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"
#include "operations/transfer/FileMimeData.h"
#include "kit/CoolHintMemo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

namespace vexlo::ui {

namespace {

// Without a main window the point is (0, 0), so a message still has a position.
QPoint WindowCentre(IPanelHost& host) {
    QWidget* w = host.MainWindow();
    if (!w) return {};
    return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

bool PutFilesOnClipboard(const std::vector<std::string>& files, bool cut) {
    if (files.empty()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    // The clipboard takes ownership of the mime data, so it must not be deleted or reused here.
    clipboard->setMimeData(MakeFilesMimeData(files, cut));
    return true;
}

std::vector<std::string> FilesOnClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? LocalFilesOf(clipboard->mimeData()) : std::vector<std::string>();
}

void CopyFilesInto(Operation& op, const std::vector<std::string>& files, const std::string& targetFolder) {
    op.Ui().Begin(QStringLiteral("Вставка файлов или каталогов:"), OperationClip::CopyOneFile);
    // Declared right after Begin so that the early return below, like the normal end, closes the
    // operation.
    EndOnExit closer(op);
    std::vector<std::string> sources, targets;
    for (const std::string& file : files) {
        const std::string name = BaseName(file);
        // "." and ".." would name the target folder itself or its parent when joined to it, so
        // such entries are passed over.
        if (name.empty() || name == "." || name == "..") continue;
        sources.push_back(file);
        targets.push_back(JoinPath(targetFolder, name));
    }
    // Sources and targets are index-aligned, and the paths are claimed before planning, so a
    // refusal leaves the disk untouched.
    if (!TakePlaces(op, sources, targets)) return;
    std::vector<PlannedItem> plan = PlanCopy(op, sources);
    for (size_t i = 0; i < sources.size(); ++i) {
        if (op.Cancelled) break;
        const std::string& file = sources[i];
        const std::string name = BaseName(file);
        op.ShowFromTo(file, JoinPath(targetFolder, name));
        // The plan was made from the filtered sources, so plan[i] belongs to sources[i]. Indexing
        // by the original files would go out of step after the first skipped name.
        CopyItem(op, file, {}, targetFolder, name, &plan[i]);
    }
}

bool AcceptsFiles(IPanelHost& host, const QString& location, int panel) {
    // The empty location is ruled out first, so KindOf is asked only about a real one.
    if (!location.isEmpty() && host.KindOf(location) == LocationKind::FileSystem) return true;
    // Panel 0 means no particular panel; the message then appears at the window's centre.
    const QPoint at = panel ? host.BalloonPoint(panel) : WindowCentre(host);
    BalloonMessage(at.x(), at.y(),
                   QStringLiteral("Файлы можно вставить только в каталог на диске: в архив, на FTP, в сетевое "
                                  "окружение и в системные папки они не вставляются."),
                   true);
    return false;
}

void PasteMenuClick(IPanelHost& host) {
    const std::vector<std::string> files = FilesOnClipboard();
    if (files.empty()) {
        const QPoint at = WindowCentre(host);
        BalloonMessage(at.x(), at.y(), QStringLiteral("В буфере обмена нет файлов."), true);
        return;
    }
    const int panel = host.ActivePanel();
    const QString target = host.ActivePath();
    if (!AcceptsFiles(host, target, panel)) return;
    ProgressSlot slot;
    // operation() is used only once the slot reports ok, and the slot stays alive in this scope
    // until the copy has finished.
    if (!slot.ok()) return;
    CopyFilesInto(slot.operation(), files, PathBytes(target));
}

void DropFiles(IPanelHost& host, const std::vector<std::string>& files, const QString& targetFolder, int panel) {
    // Tested before the target, so an empty drop onto an archive or FTP panel raises no message.
    if (files.empty()) return;
    if (!AcceptsFiles(host, targetFolder, panel)) return;
    ProgressSlot slot;
    if (!slot.ok()) return;
    CopyFilesInto(slot.operation(), files, PathBytes(targetFolder));
}

}  // namespace vexlo::ui

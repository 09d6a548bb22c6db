/*
 * Copies, moves and deletes the files behind the rows of a system folder panel. Each command first
 * resolves the selected rows to existing local paths. Copying hands them to the shared paste
 * routine, while moving and deleting look for the Trash record of each path and work on the pairs
 * found. A record is removed only after its file has gone, so an interrupted or partial operation
 * leaves the file still listed in the Trash.
 */
#include "operations/transfer/SystemFolderTransfer.h"

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Move.h"
#include "operations/transfer/ShellTransfer.h"
#include "kit/CoolHintMemo.h"
#include "platform/Words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::ui {

namespace {

std::vector<std::string> LocalFiles(IPanelHost& host, int panel) {
    std::vector<std::string> files;
    for (const PanelItem& item : host.Selection(panel)) {
        const std::string local = host.LocalFileOf(panel, item.nameBytes).toStdString();
        // lstat examines the entry itself, so a symbolic link with a missing target still counts
        // as a file. Rows with no local path, or whose path no longer exists, are dropped
        // silently.
        struct stat st;
        if (!local.empty() && ::lstat(local.c_str(), &st) == 0) files.push_back(local);
    }
    return files;
}

// "<trash>/files/<name>" -> "<trash>/info/<name>.trashinfo"; empty for anything else.
std::string TrashInfoOf(const std::string& path) {
    // "/home/u/.local/share/Trash/files/a.txt" splits into the folder ending in "/files" and
    // "a.txt"; the trash is "/home/u/.local/share/Trash", its last part "Trash" passes, and the
    // record is "/home/u/.local/share/Trash/info/a.txt.trashinfo".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < 6) return {};
    const std::string folder = path.substr(0, slash);
    // The suffix must be the direct parent, so "Trash/files/dir/x" is refused: only the top entry
    // "dir" has a record of its own. The length test keeps the subtraction from wrapping below
    // zero.
    if (folder.size() < 6 || folder.compare(folder.size() - 6, 6, "/files") != 0) return {};
    const std::string trash = folder.substr(0, folder.size() - 6);
    const std::string base = trash.substr(trash.rfind('/') + 1);
    // Folders such as ".Trash-1000", which hold the trash of other drives, are accepted beside the
    // home one.
    if (base != "Trash" && base.rfind(".Trash-", 0) != 0 && base.rfind(".Trash", 0) != 0) return {};
    const std::string info = trash + "/info/" + path.substr(slash + 1) + ".trashinfo";
    struct stat st;
    // Without an existing record the path does not count as trashed, even when its folders look
    // right.
    return ::lstat(info.c_str(), &st) == 0 ? info : std::string();
}

}  // namespace

void SystemFolderPaste(IPanelHost& host, Operation& op) {
    const int panel = host.ActivePanel();
    // The rows come from the active panel and the files go to the passive panel's folder.
    const QString target = host.PassivePath();
    // Into the system folders: refused with the message; out of them: into a folder only.
    if (!AcceptsFiles(host, target, panel) || host.KindOf(host.ActivePath()) != LocationKind::SystemFolders) return;
    const std::vector<std::string> files = LocalFiles(host, panel);
    if (files.empty()) {
        const QPoint at = host.BalloonPoint(panel);
        BalloonMessage(at.x(), at.y(), QStringLiteral("За этими строками нет файлов, которые можно скопировать."), true);
        return;
    }
    CopyFilesInto(op, files, PathBytes(target));
}

void SystemFolderMove(IPanelHost& host, Operation& op) {
    const int panel = host.ActivePanel();
    const QString target = host.PassivePath();
    if (!AcceptsFiles(host, target, panel)) return;
    const std::vector<std::string> files = LocalFiles(host, panel);
    const QPoint at = host.BalloonPoint(panel);
    if (files.empty()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("За этими строками нет файлов, которые можно переместить."), true);
        return;
    }
    // Once at least one file has a record, only the recorded ones are moved; the rest of the
    // selection stays where it is.
    std::vector<std::pair<std::string, std::string>> trashed;  // file, its record
    for (const std::string& f : files) {
        const std::string info = TrashInfoOf(f);
        if (!info.empty()) trashed.emplace_back(f, info);
    }
    if (trashed.empty()) {
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Из системных папок перемещаются только файлы Корзины: эти файлы будут "
                                      "скопированы, а сами останутся на месте."),
                       false);
        // CopyFilesInto claims the paths and opens the progress itself, so this branch must leave
        // before the function does either.
        CopyFilesInto(op, files, PathBytes(target));
        return;
    }
    const std::string folder = PathBytes(target);
    std::vector<std::string> changes;
    for (const auto& entry : trashed) {
        // A move changes both ends, so the old and the new path are both claimed. For "a.txt" the
        // list gets its path in the Trash and then its path in the target folder.
        changes.push_back(entry.first);
        changes.push_back(JoinPath(folder, BaseName(entry.first)));
    }
    if (!TakePlaces(op, {}, changes)) return;
    op.Ui().Begin(QStringLiteral("Перемещение файлов или каталогов:"), OperationClip::CopyFiles);
    EndOnExit closer(op);
    op.Ui().SetItemRange(static_cast<int>(trashed.size()));
    for (size_t i = 0; i < trashed.size() && !op.Cancelled; ++i) {
        const auto& [file, info] = trashed[i];
        const std::string to = JoinPath(folder, BaseName(file));
        op.ShowFromTo(file, to);
        MoveItem(op, file, to);
        // The record goes only once its file has left the Trash whole (a merge that kept
        // something back leaves both).
        struct stat st;
        // Only ENOENT proves that the file has gone. Any other lstat failure, such as a denied
        // folder, keeps the record, as does a file that is still there after a skipped or failed
        // move.
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) ::unlink(info.c_str());
        op.Ui().SetItemPosition(static_cast<int>(i + 1));
    }
}

void SystemFolderDelete(IPanelHost& host, Operation& op) {
    const int panel = host.ActivePanel();
    std::vector<std::pair<std::string, std::string>> trashed;  // file, its record
    for (const std::string& f : LocalFiles(host, panel)) {
        const std::string info = TrashInfoOf(f);
        if (!info.empty()) trashed.emplace_back(f, info);
    }
    const QPoint at = host.BalloonPoint(panel);
    if (trashed.empty()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("В системных папках удаляются только файлы Корзины."), true);
        return;
    }
    std::vector<std::string> files;
    for (const auto& entry : trashed) files.push_back(entry.first);
    // The places are claimed before the question, so nobody is asked to confirm a deletion that
    // cannot start.
    if (!TakePlaces(op, {}, files)) return;
    // Russian nouns change with the number: 1 takes "объект", 2 takes "объекта", 5 takes
    // "объектов", and 21 goes like 1.
    const platform::CountForm form = platform::RussianCountForm(trashed.size());
    const QString question = form == platform::CountForm::One   ? QStringLiteral("Удалить из Корзины навсегда %1 объект?")
                             : form == platform::CountForm::Few ? QStringLiteral("Удалить из Корзины навсегда %1 объекта?")
                                                                : QStringLiteral("Удалить из Корзины навсегда %1 объектов?");
    // "No" is the default answer, and declining returns before the progress is opened or anything
    // is deleted.
    if (!AskYesNoDefaultNo(at.x(), at.y(), question.arg(trashed.size()))) return;
    op.Ui().Begin(QStringLiteral("Удаление файлов или каталогов:"), OperationClip::DeleteFile);
    EndOnExit closer(op);
    for (const auto& [file, info] : trashed) {
        // Cancelling stops between items; pairs already handled stay deleted and the remaining
        // ones keep both file and record.
        if (op.Cancelled) break;
        // The record goes only with its file, so the Trash never lists a file it lost.
        if (DeleteItem(op, file).ok()) ::unlink(info.c_str());
    }
}

}  // namespace vexlo::ui

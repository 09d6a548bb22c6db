#include "operations/transfer/SystemFolderTransfer.h"

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Move.h"
#include "operations/transfer/ShellTransfer.h"
#include "kit/CoolHintMemo.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

std::vector<std::string> LocalFiles(IPanelHost& host, int panel) {
    std::vector<std::string> files;
    for (const PanelItem& item : host.Selection(panel)) {
        const std::string local = host.LocalFileOf(panel, item.nameBytes).toStdString();
        struct stat st;
        if (!local.empty() && ::lstat(local.c_str(), &st) == 0) files.push_back(local);
    }
    return files;
}

// "<trash>/files/<name>" -> "<trash>/info/<name>.trashinfo"; empty for anything else.
std::string TrashInfoOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < 6) return {};
    const std::string folder = path.substr(0, slash);
    if (folder.size() < 6 || folder.compare(folder.size() - 6, 6, "/files") != 0) return {};
    const std::string trash = folder.substr(0, folder.size() - 6);
    const std::string base = trash.substr(trash.rfind('/') + 1);
    if (base != "Trash" && base.rfind(".Trash-", 0) != 0 && base.rfind(".Trash", 0) != 0) return {};
    const std::string info = trash + "/info/" + path.substr(slash + 1) + ".trashinfo";
    struct stat st;
    return ::lstat(info.c_str(), &st) == 0 ? info : std::string();
}

}  // namespace

void SystemFolderPaste(IPanelHost& host, Operation& op) {
    const int panel = host.ActivePanel();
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
    if (!TakePlaces(op, {}, files)) return;
    if (!AskYesNoDefaultNo(at.x(), at.y(), QStringLiteral("Удалить из Корзины навсегда %1 объект(ов)?").arg(trashed.size()))) return;
    op.Ui().Begin(QStringLiteral("Удаление файлов или каталогов:"), OperationClip::DeleteFile);
    EndOnExit closer(op);
    for (const auto& [file, info] : trashed) {
        if (op.Cancelled) break;
        // The record goes only with its file, so the Trash never lists a file it lost.
        if (DeleteItem(op, file).ok()) ::unlink(info.c_str());
    }
}

}  // namespace vexlo::ui

#include "operations/VexloFunction_Move.h"

#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/OperationTexts.h"
#include "operations/PanelHost.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vexlo::ui {

namespace {

// "Не удалось переместить ..., продолжить перемещение?": No cancels the operation.
void MoveFailed(Operation& op, const std::string& path, int error) {
    op.Failed = true;
    const QString text = QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!op.Ask(text)) op.Cancelled = true;
}

void DeleteFailed(Operation& op, const std::string& path, int error) {
    op.Failed = true;
    if (IPanelHost* host = CurrentPanelHost(); host && host->ClosingDown()) return;
    const QString text = QStringLiteral("Не удалось удалить Файл %1 (%2), продолжить удаление?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!op.Ask(text)) op.Cancelled = true;
}

bool RemovedOrGone(int status) { return status == 0 || errno == ENOENT; }

// unlink or rmdir of a listed entry, by name in its open folder where there is one.
int UnlinkEntry(FolderHandles& handles, const std::string& path, int flags = 0) {
    size_t name = 0;
    const int dirFd = handles.FolderOf(path, name);
    if (dirFd == AT_FDCWD) return flags & AT_REMOVEDIR ? IO().RemoveDir(path) : IO().Unlink(path);
    return IO().RemoveAt(dirFd, path.c_str() + name, flags, path);
}

// Removes a folder whose contents were moved or deleted. One that still holds something (an entry
// skipped or failed, already told) stays without a word; for the top folder that fails `result`.
// False for any other reason (busy, no permission, read-only): `result` then holds it and the
// caller says so.
bool RemoveEmptiedFolder(const std::string& path, OperationResult& result, bool top = false,
                         FolderHandles* handles = nullptr) {
    if (RemovedOrGone(handles ? UnlinkEntry(*handles, path, AT_REMOVEDIR) : IO().RemoveDir(path))) return true;
    const int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) {
        if (top && result) result = OperationResult::Fail(error);
        return true;
    }
    result = OperationResult::Fail(error);
    return false;
}

// rename without replacing an existing target; file systems without RENAME_NOREPLACE get a checked
// plain rename.
OperationResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (IO().Rename(from, to, RENAME_NOREPLACE) == 0) return OperationResult::Ok();
    if (errno != EINVAL && errno != ENOSYS) return OperationResult::Fail(errno);
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return OperationResult::Fail(EEXIST);
    return IO().Rename(from, to, 0) == 0 ? OperationResult::Ok() : OperationResult::Fail(errno);
}

OperationResult RenameReplacing(const std::string& from, const std::string& to) {
    return IO().Rename(from, to, 0) == 0 ? OperationResult::Ok() : OperationResult::Fail(errno);
}

// Across file systems: the file is copied under a hidden name beside the target, checked, renamed
// into place and only then is the source deleted. A failure leaves source and target as they were.
// Failed without an error number when the person declined a retry (the copy routine already asked);
// Cancelled after Esc.
OperationResult MoveFileAcross(Operation& op, const std::string& src, const std::string& dst, const struct stat& st,
                               bool replace) {
    if (!S_ISREG(st.st_mode)) {
        struct stat existing;
        if (!replace && ::lstat(dst.c_str(), &existing) == 0) return OperationResult::Fail(EEXIST);
        if (const OperationResult made = CopyLinkOrSpecial(src, dst, st); !made) return made;
        return IO().Unlink(src) == 0 ? OperationResult::Ok() : OperationResult::Fail(errno);
    }
    const std::string temp = TemporarySibling(dst);
    TCopyFile copier;
    copier.ShowTargetAs(temp, dst);
    OperationResult result = OperationResult::Again();
    while (result == OperationStatus::Retry) {
        result = op.SystemCopyOption ? copier.SystemCopy(op, src, temp)
                                     : copier.BufferedCopy(op, src, temp, st.st_size, 0, false, false);
    }
    struct stat copied, now;
    if (result == OperationStatus::Failed || !copier.Completed()) {
        result = op.Cancelled ? OperationResult::Cancel() : OperationResult::Fail();
    } else if (::lstat(temp.c_str(), &copied) != 0 || ::lstat(src.c_str(), &now) != 0) {
        result = OperationResult::Fail(errno);
    } else if (copied.st_size != now.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
        result = OperationResult::Fail(kErrVerify);  // short copy, or the source changed while it was copied
    } else if (HeldFiles::IsPathHeld(dst)) {
        result = OperationResult::Fail(kErrHeld);
    } else {
        result = replace ? RenameReplacing(temp, dst) : RenameNoReplace(temp, dst);
    }
    if (!result) {
        IO().Unlink(temp);
        return result;
    }
    if (IO().Unlink(src) != 0) return OperationResult::Fail(errno);
    return OperationResult::Ok();
}

// Moves one non-folder entry. True when moved or skipped by the person's answer.
OperationResult MoveLeaf(Operation& op, const std::string& src, const std::string& dst, const struct stat& st) {
    struct stat dstSt;
    const bool exists = ::lstat(dst.c_str(), &dstSt) == 0;
    if (exists && IdentityOf(dstSt) == IdentityOf(st)) {
        MoveFailed(op, src, kErrSameFile);
        return OperationResult::Fail(kErrSameFile);
    }
    if (exists && S_ISDIR(dstSt.st_mode)) {
        // A file never replaces a folder: no overwrite question, the real reason.
        MoveFailed(op, src, EISDIR);
        return OperationResult::Fail(EISDIR);
    }
    if (exists && !ConfirmOverwrite(op, dst, src)) return OperationResult::Skip();
    if (HeldFiles::IsHeld(IdentityOf(st)) || (exists && HeldFiles::IsHeld(IdentityOf(dstSt)))) {
        MoveFailed(op, src, kErrHeld);
        return OperationResult::Fail(kErrHeld);
    }
    // An existing target is replaced by the rename itself, never deleted first.
    OperationResult result = exists ? RenameReplacing(src, dst) : RenameNoReplace(src, dst);
    if (result.error == EXDEV) result = MoveFileAcross(op, src, dst, st, exists);
    if (result) return result;
    if (result.error == 0 || result == OperationStatus::Cancelled) {
        op.Failed = true;  // already asked, or cancelled
        return result;
    }
    MoveFailed(op, src, result.error);
    return result;
}

}  // namespace

OperationResult MoveTree(Operation& op, const std::string& source, const std::string& target) {
    struct stat rootSt;
    if (::lstat(source.c_str(), &rootSt) != 0) {
        const int error = errno;
        MoveFailed(op, source, error);
        return OperationResult::Fail(error);
    }
    OperationResult result;
    // A folder that cannot be read or created: "повторить?", then whether to go on without it.
    const auto goOn = [&op](int) {
        if (!op.Ask(QStringLiteral("Продолжить перемещение?"))) op.Cancelled = true;
    };
    if (!MakeTargetFolder(op, target, goOn)) {
        op.Failed = true;
        return op.Cancelled ? OperationResult::Cancel() : OperationResult::Fail();
    }
    op.TreeList.clear();
    op.SetStatus(QStringLiteral("Просмотр..."));
    TreeOptions options;
    options.crossMounts = false;
    options.unreadable = [&](const std::string& folder, int error) {
        if (RetryFolder(op, FolderProblem::Read, folder, error, goOn)) return true;
        if (result) result = OperationResult::Fail(error);
        return false;
    };
    const uint64_t total = ListTree(source, op.TreeList, &op, options);
    op.SetStatus(QStringLiteral("Перемещение..."));
    op.ProcessEventsNow();
    op.Ui().SetItemRange(static_cast<int>(std::min<size_t>(op.TreeList.size(), INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    std::string skipped;  // a folder whose target could not be made: its contents stay in the source
    for (size_t j = 0; j < op.TreeList.size(); ++j) {
        if (op.Cancelled) {
            op.Failed = true;
            return OperationResult::Cancel();  // the source folders stay
        }
        const TreeEntry& e = op.TreeList[j];
        if (!skipped.empty() && e.path.compare(0, skipped.size(), skipped) == 0) continue;
        skipped.clear();
        done += e.size;
        const std::string t = target + e.path.substr(source.size());
        if (e.isDir) {
            if (!MakeTargetFolder(op, t, goOn)) {
                skipped = e.path + "/";
                if (result) result = OperationResult::Fail();
            }
        } else {
            const OperationResult r = MoveLeaf(op, e.path, t, e.st);
            if (!r && result) result = r;
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            op.SetStatus(SpeedLine(QStringLiteral("Перемещено"), done, total, static_cast<double>(last)));
            op.Ui().SetItemPosition(static_cast<int>(j + 1));
        }
        op.ProcessEvents();
    }
    // The emptied source folders go, deepest first; the target folders take their attributes.
    for (size_t j = op.TreeList.size(); j-- > 0;) {
        const TreeEntry& e = op.TreeList[j];
        if (!e.isDir) continue;
        CopyAttributes(target + e.path.substr(source.size()), e.st, true);
        if (!op.Cancelled && !RemoveEmptiedFolder(e.path, result)) MoveFailed(op, e.path, result.error);
    }
    CopyAttributes(target, rootSt, true);
    if (!op.Cancelled && !RemoveEmptiedFolder(source, result, true)) MoveFailed(op, source, result.error);
    if (!result) op.Failed = true;
    return result;
}

OperationResult MoveItem(Operation& op, const std::string& source, const std::string& target) {
    op.SetStatus(QStringLiteral("Перемещение..."));
    op.ProcessEventsNow();
    if (op.Cancelled) return OperationResult::Cancel();
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) {
        const int error = errno;
        MoveFailed(op, source, error);
        return OperationResult::Fail(error);
    }
    if (!S_ISDIR(st.st_mode)) return MoveLeaf(op, source, target, st);

    if (IsSameOrInside(target, source) || IsSameOrInside(DirName(target), source)) {
        MoveFailed(op, source, kErrIntoItself);
        return OperationResult::Fail(kErrIntoItself);
    }
    struct stat dstSt;
    const bool exists = ::lstat(target.c_str(), &dstSt) == 0;
    if (exists && !S_ISDIR(dstSt.st_mode)) {
        // A folder never replaces a file.
        MoveFailed(op, source, EEXIST);
        return OperationResult::Fail(EEXIST);
    }
    if (!exists) {
        const OperationResult renamed = RenameNoReplace(source, target);
        if (renamed) return renamed;
        if (renamed.error != EXDEV && renamed.error != EEXIST && renamed.error != ENOTEMPTY) {
            MoveFailed(op, source, renamed.error);
            return renamed;
        }
    }
    // Another file system, or a folder of that name exists: merge entry by entry.
    return MoveTree(op, source, target);
}

void MoveSelection(Operation& op, SelectionSource* panel) {
    op.Ui().Begin(QStringLiteral("Перемещение файлов или каталогов:"), OperationClip::CopyFiles);
    EndOnExit closer(op);
    if (!panel) {
        if (op.CommandLine.size() < 2) {
            op.Failed = true;
            return;
        }
        const std::string target = CommandLineTarget(op.CommandLine[0], op.CommandLine[1]);
        op.ShowFromTo(op.CommandLine[0], target);
        MoveItem(op, op.CommandLine[0], target);
        return;
    }
    auto strip = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    if (strip(op.SourceDir) == strip(op.TargetDir)) return;
    op.ItemList = panel->CollectSelection();
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        if (op.Cancelled) break;
        const std::string path = JoinPath(op.SourceDir, op.ItemList[i]);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
            const std::string target = JoinPath(op.TargetDir, BaseName(op.ItemList[i]));
            op.ShowFromTo(path, target);
            MoveItem(op, path, target);
        }
        op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
        op.Ui().SetItemPosition(static_cast<int>(i + 1));
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Our own folder without write or search permission: its contents could not go otherwise.
void MakeFolderWritable(const std::string& path, const struct stat& st) {
    if ((st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid())
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

}  // namespace

OperationResult DeleteTree(Operation& op, const std::string& folder) {
    struct stat rootSt;
    if (::lstat(folder.c_str(), &rootSt) != 0) return OperationResult::Fail(errno);
    MakeFolderWritable(folder, rootSt);
    op.TreeList.clear();
    op.SetStatus(QStringLiteral("Просмотр..."));
    OperationResult result;
    TreeOptions options;
    options.crossMounts = false;
    options.makeAccessible = true;
    options.unreadable = [&](const std::string& path, int error) {
        const auto goOn = [&op](int) {
            if (IPanelHost* host = CurrentPanelHost(); host && host->ClosingDown()) return;
            if (!op.Ask(QStringLiteral("Продолжить удаление?"))) op.Cancelled = true;
        };
        if (RetryFolder(op, FolderProblem::Read, path, error, goOn)) return true;
        if (result) result = OperationResult::Fail(error);
        return false;
    };
    const uint64_t total = ListTree(folder, op.TreeList, &op, options);
    op.SetStatus(QStringLiteral("Удаление..."));
    op.ProcessEventsNow();
    for (const TreeEntry& e : op.TreeList)
        if (e.isDir) MakeFolderWritable(e.path, e.st);

    const size_t count = op.TreeList.size();
    op.Ui().SetItemRange(static_cast<int>(std::min<size_t>(count, INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    // Entries are removed by name relative to their open folder (the listing backward keeps every
    // folder's subtree together, so each folder is opened once).
    FolderHandles handles(folder);
    for (size_t j = count; j-- > 0;) {
        if (op.Cancelled) {
            op.Failed = true;
            return OperationResult::Cancel();
        }
        const TreeEntry& e = op.TreeList[j];
        done += e.size;
        if (e.isDir) {
            // A folder that keeps something skipped stays, silently; any other reason is told.
            if (!RemoveEmptiedFolder(e.path, result, false, &handles)) DeleteFailed(op, e.path, result.error);
        } else if (HeldFiles::IsHeld(IdentityOf(e.st))) {
            DeleteFailed(op, e.path, kErrHeld);
            if (result) result = OperationResult::Fail(kErrHeld);
        } else if (!RemovedOrGone(UnlinkEntry(handles, e.path))) {
            const int error = errno;
            DeleteFailed(op, e.path, error);
            if (result) result = OperationResult::Fail(error);
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            op.SetStatus(SpeedLine(QStringLiteral("Удалено"), done, total, static_cast<double>(last)));
            op.Ui().SetItemPosition(static_cast<int>(count - j));
        }
        op.ProcessEvents();
    }
    if (!op.Cancelled && !RemoveEmptiedFolder(folder, result, true)) DeleteFailed(op, folder, result.error);
    if (!result) op.Failed = true;
    return result;
}

OperationResult DeleteItem(Operation& op, const std::string& path) {
    if (op.Cancelled) return OperationResult::Cancel();
    op.SetStatus(QStringLiteral("Удаление..."));
    op.ProcessEventsNow();
    if (op.Cancelled) return OperationResult::Cancel();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        ReportNoAccess(op, path, error);
        return OperationResult::Fail(error);
    }
    if (S_ISDIR(st.st_mode)) return DeleteTree(op, path);
    if (HeldFiles::IsHeld(IdentityOf(st))) {
        DeleteFailed(op, path, kErrHeld);
        return OperationResult::Fail(kErrHeld);
    }
    if (IO().Unlink(path) != 0) {
        const int error = errno;
        DeleteFailed(op, path, error);
        return OperationResult::Fail(error);
    }
    return OperationResult::Ok();
}

void DeleteSelection(Operation& op, SelectionSource* panel) {
    op.Ui().Begin(QStringLiteral("Удаление файлов или каталогов:"), OperationClip::DeleteFile);
    op.ProcessEventsNow();
    EndOnExit closer(op);
    if (!panel) {
        op.ItemList.clear();
        if (!op.CommandLine.empty()) op.ItemList.push_back(op.CommandLine[0]);
        op.SourceDir.clear();
    } else {
        op.ItemList = panel->CollectSelection();
    }
    if (op.ItemList.empty()) {
        if (!panel) op.Failed = true;
        return;
    }
    const QString what = op.ItemList.size() == 1 ? DisplayPath(JoinPath(op.SourceDir, op.ItemList[0]))
                                                : QString::number(op.ItemList.size());
    if (!op.Ask(QStringLiteral("Удалить %1 выделенных вами обьектов?").arg(what))) {
        op.Failed = true;  // declined: nothing was deleted
        return;
    }
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        if (op.Cancelled) break;
        const std::string path = JoinPath(op.SourceDir, op.ItemList[i]);
        op.ShowFromTo(DisplayPath(path), QStringLiteral("-"));
        DeleteItem(op, path);
        op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
        op.Ui().SetItemPosition(static_cast<int>(i + 1));
    }
}

}  // namespace vexlo::ui

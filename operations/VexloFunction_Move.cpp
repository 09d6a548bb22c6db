#include "operations/VexloFunction_Move.h"

#include "kit/Language.h"
#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/ListedItems.h"
#include "platform/FileTree.h"
#include "platform/MovedSources.h"
#include "operations/OperationTexts.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <climits>

namespace vexlo::ui {

namespace {

// How often a long run of items shows the item it is at and the count.
constexpr qint64 kProgressShownEveryMs = 100;

// "Не удалось переместить ..., продолжить перемещение?": No cancels the operation.
void AskAfterFailure(Operation& op, const std::string& path, int error) {
    op.Failed = true;
    // An unpacking names the place in the target (the work folder is its own business).
    const QString text =
        op.Unpacking() ? QStringLiteral("Не удалось записать файл или каталог %1 (%2), продолжить распаковку?")
                             .arg(DisplayPath(op.ShownPath(path)), ErrorMessage(error))
                       : QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!op.Ask(text)) op.Cancelled = true;
}

// The same for an item that stays whole: `path`, or `stays` where the question names another
// place (the target's folder that is gone).
void MoveFailed(Operation& op, const std::string& path, int error, const std::string& stays = {}) {
    op.NoteNotMoved(stays.empty() ? path : stays);
    AskAfterFailure(op, path, error);
}

QString GoOnQuestion(const Operation& op) {
    return op.Unpacking() ? QStringLiteral("Продолжить распаковку?") : QStringLiteral("Продолжить перемещение?");
}

QString MovingStatus(const Operation& op) {
    return op.Unpacking() ? QStringLiteral("Распаковка...") : QStringLiteral("Перемещение...");
}

void DeleteFailed(Operation& op, const std::string& path, int error) {
    op.Failed = true;
    if (IPanelHost* host = CurrentPanelHost(); host && host->ClosingDown()) return;
    const QString text = QStringLiteral("Не удалось удалить файл %1 (%2), продолжить удаление?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!op.Ask(text)) op.Cancelled = true;
}

bool RemovedOrGone(int status) { return status == 0 || errno == ENOENT; }

// Counts an item and what lies below it as the delete will meet it: links are not followed and
// other file systems are not entered.
void NoteUnread(DeleteCounts& c, const std::string& path, int error) {
    if (c.unread++ == 0) {
        c.unreadPath = path;
        c.unreadError = error;
    }
}

void CountForDelete(const ListedItem& item, DeleteCounts& c) {
    if (!item.Ok()) {
        if (item.error != ENOENT) NoteUnread(c, item.path, item.error);
        return;
    }
    const struct stat& st = item.st;
    if (!S_ISDIR(st.st_mode)) {
        ++c.files;
        if (S_ISREG(st.st_mode)) c.bytes += uint64_t(st.st_size);
        return;
    }
    ++c.folders;
    if (c.more) return;
    std::vector<TreeEntry> below;
    TreeOptions options;
    options.crossMounts = false;
    options.maxEntries = kCountedEntries - c.below + 1;
    // A folder that cannot be read is never counted as empty: the question names it instead.
    options.unreadable = [&c](const std::string& folder, int error) {
        NoteUnread(c, folder, error);
        return false;
    };
    // What is counted is the folder taken, reached through its own folder: never where its path
    // may lead by now.
    const int fd = OpenListedFolder(item);
    if (fd < 0) {
        NoteUnread(c, item.path, errno);
        return;
    }
    ListTree(item.path, below, nullptr, options, fd);
    c.below += below.size();
    c.more = c.below > kCountedEntries;
    for (const TreeEntry& e : below) {
        ++(e.isDir ? c.folders : c.files);
        c.bytes += e.size;
    }
}

// What a failed move is about: the source, unless it is still there and the way to the target
// failed (its folder gone, or a file where a folder of the path should be).
// Whether the folder holding `entry` takes no new entry from this user (no write or search
// permission there).
bool FolderRefusesEntries(const FileAt& entry) {
    if (entry.dir != AT_FDCWD) return ::faccessat(entry.dir, ".", W_OK | X_OK, AT_EACCESS) != 0;
    const std::string parent = DirName(entry.Path());
    return ::faccessat(AT_FDCWD, parent.empty() ? "." : parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

std::string MoveFailurePath(const FileAt& src, const FileAt& dst, int error) {
    struct stat st;
    if ((error == ENOENT || error == ENOTDIR) && ::fstatat(src.dir, src.name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return dst.Path();
    // A rename needs both folders: the target's folder that refuses a new entry (no write or
    // search permission, no room for it) is the one named, not the source.
    if ((error == EACCES || error == EPERM) && FolderRefusesEntries(dst) && !FolderRefusesEntries(src))
        return dst.Path();
    if (error == ENOSPC || error == EDQUOT || error == EMLINK) return dst.Path();
    return src.Path();
}

int RenameFile(const FileAt& from, const FileAt& to, unsigned flags) {
    return IO().RenameAt(from.dir, from.name, to.dir, to.name, flags, from.Path(), to.Path());
}

int RemoveEntry(const FileAt& entry, int flags = 0) { return IO().RemoveAt(entry.dir, entry.name, flags, entry.Path()); }

// The end of a move across file systems: the source `src` removed only while it is still the file
// `read` (platform::RemoveMovedSource), through the operations' own removal. 0, or why it stays.
int RemoveMovedSource(const FileAt& src, const struct stat& read) {
    const std::string shown = src.Path();
    return platform::RemoveMovedSource(src.dir, src.name, platform::FileState::Of(read), {},
                                       [&shown](int dirFd, const char* name) { return IO().RemoveAt(dirFd, name, 0, shown); });
}

// Removes a folder whose contents were moved or deleted. One that still holds something (an entry
// skipped or failed, already told) stays without a word; for the top folder that fails `result`.
// False for any other reason (busy, no permission, read-only): `result` then holds it and the
// caller says so.
bool RemoveEmptiedFolder(const FileAt& path, OperationResult& result, bool top = false) {
    if (RemovedOrGone(RemoveEntry(path, AT_REMOVEDIR))) return true;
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
OperationResult RenameNoReplace(const FileAt& from, const FileAt& to) {
    if (RenameFile(from, to, RENAME_NOREPLACE) == 0) return OperationResult::Ok();
    if (errno != EINVAL && errno != ENOSYS) return OperationResult::Fail(errno);
    struct stat st;
    if (::fstatat(to.dir, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return OperationResult::Fail(EEXIST);
    return RenameFile(from, to, 0) == 0 ? OperationResult::Ok() : OperationResult::Fail(errno);
}

OperationResult RenameReplacing(const FileAt& from, const FileAt& to) {
    return RenameFile(from, to, 0) == 0 ? OperationResult::Ok() : OperationResult::Fail(errno);
}

// Across file systems: the file is copied into a work file beside the target (unnamed where the
// file system allows), checked, given the target's name and only then is the source deleted. A
// failure leaves source and target as they were. Failed without an error number when the person
// declined a retry (the copy routine already asked); Cancelled after Esc. `copied` turns true when
// the copy stands under the target's name and only the source's removal failed.
OperationResult MoveFileAcross(Operation& op, const FileAt& src, const FileAt& dst, const struct stat& st,
                               bool replace, bool& copied) {
    if (!S_ISREG(st.st_mode)) {
        struct stat existing;
        if (!replace && ::fstatat(dst.dir, dst.name, &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return OperationResult::Fail(EEXIST);
        if (const OperationResult made = CopyLinkOrSpecial(src, dst, st); !made) return made;
        if (const int error = RemoveMovedSource(src, st)) {
            copied = true;
            return OperationResult::Fail(error);
        }
        return OperationResult::Ok();
    }
    // What killed moves and copies left in the target's folder goes first.
    op.WorkFiles.Sweep(dst.dir, DirName(dst.Path()));
    TCopyFile copier;
    OperationResult result = OperationResult::Again();
    while (result == OperationStatus::Retry) result = copier.CopyToWorkFile(op, src, dst, st.st_size, &st);
    struct stat now;
    if (result.error == kErrReplaced) {
        // Another file (a link, a FIFO, a folder...) in the listed one's place: not moved, named.
    } else if (result == OperationStatus::Failed || !copier.Completed()) {
        result = op.Cancelled ? OperationResult::Cancel() : OperationResult::Fail();
    } else if (::fstatat(src.dir, src.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        result = OperationResult::Fail(errno);
    } else if (copier.CopiedSize() != now.st_size || copier.SourceChanged() ||
               now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
        result = OperationResult::Fail(kErrVerify);  // short copy, or the source changed while it was copied
    } else if (HeldFiles::IsPathHeld(dst)) {
        result = OperationResult::Fail(kErrHeld);
    } else if (const int error = copier.PlaceWorkFile(dst, replace)) {
        result = OperationResult::Fail(error);
    }
    if (!result) return result;  // the copier drops its work file
    // Zeros stand in the copy where the source could not be read: the source, the only place
    // those bytes may still be read from, stays.
    if (copier.UnreadableBytes() > 0) return OperationResult::Fail(EIO);
    // The source goes only while it is still the file copied (as it stood once the copy was read):
    // one written, cut or replaced since is kept and said.
    if (const int error = RemoveMovedSource(src, now)) {
        copied = true;
        return OperationResult::Fail(error);
    }
    return OperationResult::Ok();
}

// Moves one non-folder entry. True when moved or skipped by the person's answer.
OperationResult MoveLeaf(Operation& op, const FileAt& src, const FileAt& dst, const struct stat& st) {
    struct stat dstSt;
    const bool exists = ::fstatat(dst.dir, dst.name, &dstSt, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && IdentityOf(dstSt) == IdentityOf(st)) {
        MoveFailed(op, src.Path(), kErrSameFile);
        return OperationResult::Fail(kErrSameFile);
    }
    if (exists && S_ISDIR(dstSt.st_mode)) {
        // A file never replaces a folder: no overwrite question, the real reason.
        MoveFailed(op, src.Path(), EISDIR);
        return OperationResult::Fail(EISDIR);
    }
    if (exists && !ConfirmOverwrite(op, dst, src)) return OperationResult::Skip();
    if (HeldFiles::IsHeld(IdentityOf(st)) || (exists && HeldFiles::IsHeld(IdentityOf(dstSt)))) {
        MoveFailed(op, src.Path(), kErrHeld);
        return OperationResult::Fail(kErrHeld);
    }
    // Right before the rename (a question may have waited long): still the file listed, or it
    // stays where it is, named.
    struct stat now;
    const bool gone = ::fstatat(src.dir, src.name, &now, AT_SYMLINK_NOFOLLOW) != 0;
    if (gone || !SameListedFile(st, now)) {
        const int error = gone ? errno : kErrReplaced;
        MoveFailed(op, src.Path(), error);
        return OperationResult::Fail(error);
    }
    // An existing target is replaced by the rename itself, never deleted first.
    OperationResult result = exists ? RenameReplacing(src, dst) : RenameNoReplace(src, dst);
    bool copied = false;
    if (result.error == EXDEV) result = MoveFileAcross(op, src, dst, st, exists, copied);
    if (result) return result;
    op.Failed = true;
    if (copied) {
        // The whole copy stands in the target (it may have replaced a file there, so it is not
        // taken back); the source could not be removed: both places are said, never "stayed".
        op.CopiedNotRemoved.emplace_back(src.Path(), dst.Path());
        const QString text =
            QStringLiteral("Файл %1 скопирован в %2, но удалить его на прежнем месте не удалось (%3), продолжить перемещение?")
                .arg(DisplayPath(src.Path()), DisplayPath(dst.Path()), ErrorMessage(result.error));
        if (!op.Ask(text)) op.Cancelled = true;
        return result;
    }
    if (result == OperationStatus::Cancelled) return result;
    if (result.error == 0) {
        // The copy asked about its failure and was not tried again: the file stays, and the
        // person may stop the whole move here (a full disk would otherwise ask for every file).
        op.NoteNotMoved(src.Path());
        if (!op.Ask(GoOnQuestion(op))) op.Cancelled = true;
        return result;
    }
    MoveFailed(op, MoveFailurePath(src, dst, result.error), result.error, src.Path());
    return result;
}

}  // namespace

namespace {

// Moves the listed folder `item` entry by entry (another file system, or a folder of its name in
// the target). Its walk starts from the folder taken, opened inside its own folder and compared.
OperationResult MoveListedTree(Operation& op, const ListedItem& item, const std::string& target) {
    const std::string& source = item.path;
    const struct stat& rootSt = item.st;
    const int listTop = OpenListedFolder(item);
    if (listTop < 0) {
        const int error = errno;
        MoveFailed(op, source, error);
        return OperationResult::Fail(error);
    }
    const int walkTop = ::fcntl(listTop, F_DUPFD_CLOEXEC, 0);
    OperationResult result;
    // A folder that cannot be read or created: "повторить?", then whether to go on without it.
    const auto goOn = [&op](int) {
        if (!op.Ask(GoOnQuestion(op))) op.Cancelled = true;
    };
    bool rootMade = false;
    if (!MakeTargetFolder(op, target, goOn, &rootMade, false, !op.CommandLine.empty())) {
        ::close(listTop);
        if (walkTop >= 0) ::close(walkTop);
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
        if (!op.Cancelled) op.NoteUnreadFolder(folder, error, Operation::LeftOut::Moved);
        return false;
    };
    const uint64_t total = ListTree(source, op.TreeList, &op, options, listTop);
    op.SetStatus(MovingStatus(op));
    op.ProcessEventsNow();
    const std::vector<TreeEntry>& list = op.TreeList;
    op.Ui().SetItemRange(static_cast<int>(std::min<size_t>(list.size(), INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    // Both trees are reached by name inside their open folders, whatever their depth.
    TreeFolders from(list, source, walkTop);
    TreeFolders to(list, target, -1, false);
    // Folders whose target could not be made, or that could not be opened: their contents stay.
    std::vector<char> passed(list.size(), 0);
    // Folders whose target this move made (only they take the source folder's attributes).
    std::vector<char> made(list.size(), 0);
    // Stopped after some of its entries went: the folder stands in both places, which the end says.
    bool movedAny = false;
    const auto notePart = [&] {
        if (movedAny && !op.Unpacking() && op.PartlyMoved.first.empty()) op.PartlyMoved = {source, target};
    };
    for (size_t j = 0; j < list.size(); ++j) {
        if (op.Cancelled) {
            op.Failed = true;
            notePart();
            return OperationResult::Cancel();  // the source folders stay
        }
        const TreeEntry& e = list[j];
        if (e.parent != kTreeTop && passed[e.parent]) {
            passed[j] = e.isDir;
            continue;
        }
        done += e.size;
        const int sdir = from.FolderOf(j);
        const int tdir = sdir < 0 ? -1 : to.FolderOf(j);
        if (sdir < 0 || tdir < 0) {
            const int error = errno;
            MoveFailed(op, sdir < 0 ? from.Path() : to.Path(), error, TreePath(source, list, j));
            if (result) result = OperationResult::Fail(error);
            if (e.parent != kTreeTop) passed[e.parent] = 1;
            passed[j] = e.isDir;
            continue;
        }
        const std::string sourcePath = from.EntryPath(j);
        const std::string targetPath = to.EntryPath(j);
        if (e.isDir) {
            bool madeNow = false;
            if (MakeTargetFolder(op, FileAt(tdir, targetPath), goOn, &madeNow)) {
                made[j] = madeNow;
            } else {
                passed[j] = 1;
                if (result) result = OperationResult::Fail();
            }
        } else {
            const OperationResult r = MoveLeaf(op, FileAt(sdir, sourcePath), FileAt(tdir, targetPath), e.st);
            if (!r && result) result = r;
            if (r) movedAny = true;
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            op.SetStatus(SpeedLine(QStringLiteral("Перемещено"), done, total, static_cast<double>(last)));
            op.Ui().SetItemPosition(static_cast<int>(j + 1));
        }
        op.ProcessEvents();
    }
    if (op.Cancelled) notePart();
    // The emptied source folders go, deepest first; the target folders this move made take their
    // attributes (one that already stood keeps its own mode, owner and times).
    for (size_t j = list.size(); j-- > 0;) {
        const TreeEntry& e = list[j];
        if (!e.isDir) continue;
        if (const int tdir = made[j] ? to.FolderOf(j) : -1; tdir >= 0) {
            const std::string targetPath = to.EntryPath(j);
            CopyAttributes(FileAt(tdir, targetPath), e.st, true);
        }
        if (op.Cancelled) continue;
        const int sdir = from.FolderOf(j);
        if (sdir < 0) continue;  // told above, or gone
        const std::string sourcePath = from.EntryPath(j);
        if (!RemoveEmptiedFolder(FileAt(sdir, sourcePath), result)) MoveFailed(op, sourcePath, result.error);
    }
    if (rootMade) CopyAttributes(target, rootSt, true);
    // The emptied top folder goes only while its name still holds the folder taken, looked at
    // afresh (the walk may have ended sooner than the folder's next look was due). When its files
    // went already, the folder alone stays: the end says the folder moved in part, not that
    // nothing of it moved.
    if (!op.Cancelled) {
        const auto topStays = [&](int error) {
            notePart();
            if (movedAny && op.PartlyMoved.first == source) AskAfterFailure(op, source, error);
            else MoveFailed(op, source, error);
        };
        if (const int error = CheckListedItemNow(item); error != 0 && error != ENOENT) {
            topStays(error);
            if (result) result = OperationResult::Fail(error);
        } else if (error == 0 && !RemoveEmptiedFolder(item.At(), result, true)) {
            topStays(result.error);
        }
    }
    // Some of it moved and some stayed (a folder that could not be read, a file that could not be
    // moved, the top folder itself): the end says both, never only what stayed.
    if (!result) notePart();
    if (!result) op.Failed = true;
    return result;
}

}  // namespace

OperationResult MoveTree(Operation& op, const std::string& source, const std::string& target) {
    const ListedItem item = TakeListedItem(source);
    if (!item.Ok()) {
        MoveFailed(op, source, item.error);
        return OperationResult::Fail(item.error);
    }
    return MoveListedTree(op, item, target);
}

OperationResult MoveListedItem(Operation& op, const ListedItem& item, const std::string& target) {
    op.SetStatus(MovingStatus(op));
    op.ProcessEventsNow();
    if (op.Cancelled) return OperationResult::Cancel();
    const std::string& source = item.path;
    // What moves is the item taken, found inside its own folder: another file or a link in its
    // place, or a folder above it swapped for a link, stays where it is, named.
    if (const int error = CheckListedItem(item)) {
        MoveFailed(op, source, error);
        return OperationResult::Fail(error);
    }
    const struct stat& st = item.st;
    if (!S_ISDIR(st.st_mode)) return MoveLeaf(op, item.At(), target, st);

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
        const OperationResult renamed = RenameNoReplace(item.At(), FileAt(target));
        if (renamed) return renamed;
        if (renamed.error != EXDEV && renamed.error != EEXIST && renamed.error != ENOTEMPTY) {
            MoveFailed(op, MoveFailurePath(item.At(), FileAt(target), renamed.error), renamed.error, source);
            return renamed;
        }
    }
    // Another file system, or a folder of that name exists: merge entry by entry.
    return MoveListedTree(op, item, target);
}

namespace {

OperationResult MoveTakenItem(Operation& op, const ListedItem& item, const std::string& target) {
    if (op.Cancelled) return OperationResult::Cancel();
    if (!item.Ok()) {
        op.SetStatus(MovingStatus(op));
        MoveFailed(op, item.path, item.error);
        return OperationResult::Fail(item.error);
    }
    return MoveListedItem(op, item, target);
}

}  // namespace

OperationResult MoveItem(Operation& op, const std::string& source, const std::string& target) {
    if (op.Cancelled) return OperationResult::Cancel();
    return MoveTakenItem(op, TakeListedItem(source), target);
}

void MoveSelection(Operation& op, SelectionSource* panel) {
    if (panel && SameLocation(op.SourceDir, op.TargetDir)) {
        op.Failed = true;
        op.Ui().ShowError(QStringLiteral("Перемещать некуда: обе панели показывают каталог %1.").arg(DisplayPath(op.SourceDir)));
        return;
    }
    op.Ui().Begin(QStringLiteral("Перемещение файлов или каталогов:"), OperationClip::CopyFiles);
    EndOnExit closer(op);
    if (!panel) {
        if (op.CommandLine.size() < 2) {
            op.Failed = true;
            return;
        }
        // Taken before anything else looks at it (see CopySelection).
        const ListedItem item = TakeListedItem(op.CommandLine[0]);
        const std::string target = CommandLineTarget(item, op.CommandLine[1]);
        op.ShowFromTo(op.CommandLine[0], target);
        MoveTakenItem(op, item, target);
        return;
    }
    SelectionItems items(op, *panel);
    // The places of many items are resolved off the window's thread, as a delete's are.
    std::vector<std::string> changes, places;
    std::vector<ListedItem> listed;
    const FreedOnExit freed(changes, places, listed);
    if (!RunOffWindowThread(op, [&](const std::atomic<bool>&) {
            items.Make();
            // Counted by items: each has its source and its target in the list.
            ScanCount count(op, op.ItemList.size());
            bool target = false;
            changes.reserve(2 * op.ItemList.size());
            for (const std::string& item : op.ItemList) {
                changes.push_back(JoinPath(op.SourceDir, item));
                changes.push_back(JoinPath(op.TargetDir, BaseName(item)));
            }
            places = BusyPlaces::Resolve(changes, [&count, &target] {
                if ((target = !target) == false) count.Step();
            });
        }))
        return;
    if (!TakeResolvedPlaces(op, {}, changes, std::move(places))) return;
    // Every item is taken at once (off the window's thread), inside its folder held open from here
    // on: an item still waiting while an earlier one moves is moved as it was taken, or left alone
    // and named.
    if (!RunOffWindowThread(op, [&](const std::atomic<bool>&) { listed = TakeListedItems(op.SourceDir, op.ItemList); }))
        return;
    // The item being moved and the bar are shown a few times a second, not for every item (the
    // shown paths' layout cost more than moving an empty file).
    QElapsedTimer shown;
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        if (op.Cancelled) break;
        const bool show = !shown.isValid() || shown.elapsed() >= kProgressShownEveryMs || i + 1 == op.ItemList.size();
        if (show) shown.start();
        const std::string& path = listed[i].path;
        if (listed[i].Ok()) {
            const std::string target = JoinPath(op.TargetDir, BaseName(op.ItemList[i]));
            if (show) {
                op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
                op.ShowFromTo(path, target);
            }
            MoveListedItem(op, listed[i], target);
        }
        if (show) {
            op.Ui().SetItemRange(static_cast<int>(op.ItemList.size()));
            op.Ui().SetItemPosition(static_cast<int>(i + 1));
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Our own folder without write or search permission: its contents could not go otherwise.
// Only the folder that was taken: a link or another folder in its place now is left alone.
void MakeFolderWritable(const ListedItem& item) {
    const struct stat& st = item.st;
    if ((st.st_mode & S_IRWXU) == S_IRWXU || st.st_uid != ::geteuid()) return;
    const FileAt at = item.At();
    (void)platform::SetModeAt(at.dir, at.name, (st.st_mode & 07777) | S_IRWXU, &st);
}

// Deletes the listed folder `item` and everything below it. Its walk starts from the folder
// taken (opened inside its own folder and compared), and its own name goes last only while it
// still names that folder.
OperationResult DeleteListedTree(Operation& op, const ListedItem& item) {
    const std::string& folder = item.path;
    MakeFolderWritable(item);
    const int top = OpenListedFolder(item);
    if (top < 0) {
        const int error = errno;
        DeleteFailed(op, folder, error);
        return OperationResult::Fail(error);
    }
    const int walkTop = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    op.TreeList.clear();
    op.SetStatus(QStringLiteral("Просмотр..."));
    OperationResult result;
    TreeOptions options;
    options.crossMounts = false;
    // Our own folders that could not be read, written or searched are opened up as they are listed.
    options.makeAccessible = true;
    options.unreadable = [&](const std::string& path, int error) {
        const auto goOn = [&op](int) {
            if (IPanelHost* host = CurrentPanelHost(); host && host->ClosingDown()) return;
            if (!op.Ask(QStringLiteral("Продолжить удаление?"))) op.Cancelled = true;
        };
        if (RetryFolder(op, FolderProblem::Read, path, error, goOn)) return true;
        if (result) result = OperationResult::Fail(error);
        if (!op.Cancelled) op.NoteUnreadFolder(path, error, Operation::LeftOut::Deleted);
        return false;
    };
    const uint64_t total = ListTree(folder, op.TreeList, &op, options, top);
    op.SetStatus(QStringLiteral("Удаление..."));
    op.ProcessEventsNow();

    const std::vector<TreeEntry>& list = op.TreeList;
    const size_t count = list.size();
    op.Ui().SetItemRange(static_cast<int>(std::min<size_t>(count, INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    // Entries are removed by name inside their open folder (the listing backward keeps every
    // folder's subtree together, so each folder is opened once), whatever the tree's depth.
    TreeFolders handles(list, folder, walkTop);
    for (size_t j = count; j-- > 0;) {
        if (op.Cancelled) {
            op.Failed = true;
            return OperationResult::Cancel();
        }
        const TreeEntry& e = list[j];
        done += e.size;
        const int dir = handles.FolderOf(j);
        if (dir < 0) {
            // Its folder vanished or was replaced since the listing.
            const int error = errno;
            if (error != ENOENT) {
                DeleteFailed(op, TreePath(folder, list, j), error);
                if (result) result = OperationResult::Fail(error);
            }
        } else {
            const std::string path = handles.EntryPath(j);
            const FileAt entry(dir, path);
            if (e.isDir) {
                // A folder that keeps something skipped stays, silently; any other reason is told.
                if (!RemoveEmptiedFolder(entry, result)) DeleteFailed(op, path, result.error);
            } else if (HeldFiles::IsHeld(IdentityOf(e.st))) {
                DeleteFailed(op, path, kErrHeld);
                if (result) result = OperationResult::Fail(kErrHeld);
            } else if (!RemovedOrGone(RemoveEntry(entry))) {
                const int error = errno;
                DeleteFailed(op, path, error);
                if (result) result = OperationResult::Fail(error);
            }
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            op.SetStatus(SpeedLine(QStringLiteral("Удалено"), done, total, static_cast<double>(last)));
            op.Ui().SetItemPosition(static_cast<int>(count - j));
        }
        op.ProcessEvents();
    }
    if (!op.Cancelled) {
        if (const int error = CheckListedItem(item); error != 0 && error != ENOENT) {
            DeleteFailed(op, folder, error);
            if (result) result = OperationResult::Fail(error);
        } else if (error == 0 && !RemoveEmptiedFolder(item.At(), result, true)) {
            DeleteFailed(op, folder, result.error);
        }
    }
    if (!result) op.Failed = true;
    return result;
}

}  // namespace

OperationResult DeleteTree(Operation& op, const std::string& folder) {
    const ListedItem item = TakeListedItem(folder);
    if (!item.Ok()) return OperationResult::Fail(item.error);
    return DeleteListedTree(op, item);
}

OperationResult DeleteListedItem(Operation& op, const ListedItem& item) {
    if (op.Cancelled) return OperationResult::Cancel();
    op.SetStatus(QStringLiteral("Удаление..."));
    // The window's events at most every few milliseconds: once per item, a hundred thousand
    // marked files took a minute here, for a system call each.
    op.ProcessEvents();
    if (op.Cancelled) return OperationResult::Cancel();
    const std::string& path = item.path;
    // What goes is the item taken, found inside its own folder: another file or a link in its
    // place (or a folder above it swapped for a link) is left alone and named.
    if (const int error = CheckListedItem(item)) {
        ReportNoAccess(op, path, error);
        return OperationResult::Fail(error);
    }
    if (S_ISDIR(item.st.st_mode)) return DeleteListedTree(op, item);
    if (HeldFiles::IsHeld(IdentityOf(item.st))) {
        DeleteFailed(op, path, kErrHeld);
        return OperationResult::Fail(kErrHeld);
    }
    if (RemoveEntry(item.At()) != 0) {
        const int error = errno;
        DeleteFailed(op, path, error);
        return OperationResult::Fail(error);
    }
    return OperationResult::Ok();
}

OperationResult DeleteItem(Operation& op, const std::string& path) {
    if (op.Cancelled) return OperationResult::Cancel();
    return DeleteListedItem(op, TakeListedItem(path));
}

DeleteCounts CountForDeleteQuestion(const std::vector<ListedItem>& items, const std::atomic<bool>* stop,
                                    const std::function<void()>& step) {
    DeleteCounts c;
    for (const ListedItem& item : items) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        CountForDelete(item, c);
        if (step) step();
    }
    return c;
}

DeleteCounts CountForDeleteQuestion(const std::string& folder, const std::vector<std::string>& items,
                                    const std::atomic<bool>* stop) {
    return CountForDeleteQuestion(TakeListedItems(folder, items), stop);
}

QString DeleteQuestion(const std::string& folder, const std::vector<std::string>& items, const DeleteCounts* counted) {
    const bool one = items.size() == 1;
    QString text = DeleteWhatText(one ? DisplayPath(items[0]) : QString(), items.size());
    DeleteCounts c = counted ? *counted : CountForDeleteQuestion(folder, items);
    const auto figures = [&c](const QString& line) {
        return line.arg(FormatNumber(double(c.files)), FormatNumber(double(c.folders)), LangText(FormatSizeUnits(int64_t(c.bytes))));
    };
    const QString more = FormatNumber(double(kCountedEntries));
    if (!one) {
        text += u'\n' + (c.more ? QStringLiteral("Всего больше %1 файлов и каталогов.").arg(more)
                                : figures(c.unread ? QStringLiteral("Прочитано файлов: %1, каталогов: %2, размер: %3.")
                                                   : QStringLiteral("Всего файлов: %1, каталогов: %2, размер: %3.")));
    } else if (c.folders > 0) {  // the one item is a folder: what it holds
        --c.folders;
        if (c.more) text += u'\n' + QStringLiteral("В каталоге больше %1 файлов и каталогов.").arg(more);
        else if (c.unread && c.files + c.folders == 0) {}  // nothing could be read: never "empty"
        else if (c.unread) text += u'\n' + figures(QStringLiteral("Прочитано в каталоге файлов: %1, каталогов: %2, размер: %3."));
        else text += u'\n' + (c.files + c.folders == 0 ? QStringLiteral("Каталог пуст.")
                                                          : figures(QStringLiteral("В каталоге файлов: %1, каталогов: %2, размер: %3.")));
    }
    // What could not be read is named with its reason: what it holds is unknown and goes too.
    if (c.unread == 1)
        text += u'\n' + QStringLiteral("Не удалось прочитать каталог %1: %2.")
                            .arg(DisplayPath(c.unreadPath), ErrorMessage(c.unreadError));
    else if (c.unread > 1)
        text += u'\n' + QStringLiteral("Не удалось прочитать каталогов: %1, среди них %2: %3.")
                            .arg(FormatNumber(double(c.unread)), DisplayPath(c.unreadPath),
                                 ErrorMessage(c.unreadError));
    return text + u'\n' + QStringLiteral("Удаление безвозвратное: файлы не попадут в корзину.");
}

void DeleteSelection(Operation& op, SelectionSource* panel) {
    // The window appears once the question is answered: never empty behind it (a long count shows
    // it meanwhile, the question hides it again).
    const QString title = QStringLiteral("Удаление файлов или каталогов:");
    op.Ui().Prepare(title, OperationClip::DeleteFile);
    EndOnExit closer(op);
    // The rows are taken as they were when the key was pressed: keys typed after it (a cursor
    // move) are handled only after the question.
    std::optional<SelectionItems> items;
    if (!panel) {
        op.ItemList.clear();
        if (!op.CommandLine.empty()) op.ItemList.push_back(op.CommandLine[0]);
        op.SourceDir.clear();
    } else {
        items.emplace(op, *panel);
    }
    if (items ? items->Empty() : op.ItemList.empty()) {
        if (!panel) op.Failed = true;
        return;
    }
    // Many items take a while to examine (1,000,000 marked files: seconds): their places are
    // resolved and what they hold is counted off the window's thread, under "Просмотр...", so the
    // window answers meanwhile and Esc stops the command before anything is asked or deleted.
    op.SetStatus(QStringLiteral("Просмотр..."));
    if (panel) {
        std::vector<std::string> changes, places;
        const FreedOnExit freed(changes, places);
        if (!RunOffWindowThread(op, [&](const std::atomic<bool>&) {
                items->Make();
                ScanCount count(op, op.ItemList.size());
                changes.reserve(op.ItemList.size());
                for (const std::string& item : op.ItemList) changes.push_back(JoinPath(op.SourceDir, item));
                places = BusyPlaces::Resolve(changes, [&count] { count.Step(); });
            }))
            return;
        if (!TakeResolvedPlaces(op, {}, changes, std::move(places))) return;
    }
    // The items are taken here, before the question: what is deleted after it is what was
    // counted, inside the folder that was open then.
    DeleteCounts counts;
    std::vector<ListedItem> listed;
    const FreedOnExit freed(listed);
    const bool counted = RunOffWindowThread(op, [&](const std::atomic<bool>& stop) {
        ScanCount count(op, op.ItemList.size());
        listed = TakeListedItems(op.SourceDir, op.ItemList);
        counts = CountForDeleteQuestion(listed, &stop, [&count] { count.Step(); });
    });
    if (!counted) return;
    if (!op.Ask(DeleteQuestion(op.SourceDir, op.ItemList, &counts))) {
        op.Failed = true;  // declined: nothing was deleted
        return;
    }
    op.Ui().Begin(title, OperationClip::DeleteFile);
    op.ProcessEventsNow();
    // The window shows the item and the count a few times a second, not for every item.
    QElapsedTimer shown;
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        if (op.Cancelled) break;
        const std::string& path = listed[i].path;
        const bool show = !shown.isValid() || shown.elapsed() >= kProgressShownEveryMs || i + 1 == op.ItemList.size();
        if (show) {
            shown.start();
            op.ShowFromTo(DisplayPath(path), QStringLiteral("-"));
        }
        DeleteListedItem(op, listed[i]);
        if (show) {
            // A folder's delete sets the bar over its own entries: the items' range comes back.
            op.Ui().SetItemRange(static_cast<int>(std::min<size_t>(op.ItemList.size(), INT_MAX)));
            op.Ui().SetItemPosition(static_cast<int>(std::min<size_t>(i + 1, INT_MAX)));
        }
    }
}

}  // namespace vexlo::ui

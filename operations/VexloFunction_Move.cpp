#include "operations/VexloFunction_Move.h"

#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/OperationTexts.h"
#include "kit/CoolHintMemo.h"
#include "shell/VexloM.h"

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
void MoveFailed(TForm2& w, const std::string& path, int error) {
    w.Failed = true;
    const QString text = QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!w.Ask(text)) w.Cancelled = true;
}

void DeleteFailed(TForm2& w, const std::string& path, int error) {
    w.Failed = true;
    if (ClosingDown) return;
    const QString text = QStringLiteral("Не удалось удалить Файл %1 (%2), продолжить удаление?")
                             .arg(DisplayPath(path), ErrorMessage(error));
    if (!w.Ask(text)) w.Cancelled = true;
}

// rename without replacing an existing target; file systems without RENAME_NOREPLACE get a checked
// plain rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (IO().Rename(from, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return IO().Rename(from, to, 0) == 0 ? 0 : errno;
}

// Across file systems: the file is copied under a hidden name beside the target, checked, renamed
// into place and only then is the source deleted. A failure leaves source and target as they were.
// 0 or an error number; -1 when the person declined a retry (the copy routine already asked).
int MoveFileAcross(TForm2& w, const std::string& src, const std::string& dst, const struct stat& st, bool replace) {
    if (!S_ISREG(st.st_mode)) {
        struct stat existing;
        if (!replace && ::lstat(dst.c_str(), &existing) == 0) return EEXIST;
        const int error = CopyLinkOrSpecial(src, dst, st);
        if (error) return error;
        return IO().Unlink(src) == 0 ? 0 : errno;
    }
    const std::string temp = TemporarySibling(dst);
    TCopyFile copier;
    int result = 2;
    while (result == 2) {
        result = w.SystemCopyOption ? copier.SystemCopy(w, src, temp)
                                    : copier.BufferedCopy(w, src, temp, st.st_size, 0, false, false);
    }
    struct stat copied, now;
    int error = 0;
    if (result == 0 || !copier.Completed()) {
        error = w.Cancelled ? ECANCELED : -1;
    } else if (::lstat(temp.c_str(), &copied) != 0 || ::lstat(src.c_str(), &now) != 0) {
        error = errno;
    } else if (copied.st_size != now.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
        error = kErrVerify;  // short copy, or the source changed while it was copied
    } else if (HeldFiles::IsPathHeld(dst)) {
        error = kErrHeld;
    } else if (replace) {
        if (IO().Rename(temp, dst, 0) != 0) error = errno;
    } else {
        error = RenameNoReplace(temp, dst);
    }
    if (error != 0) {
        IO().Unlink(temp);
        return error;
    }
    if (IO().Unlink(src) != 0) return errno;
    return 0;
}

// Moves one non-folder entry. True when moved or skipped by the person's answer.
bool MoveLeaf(TForm2& w, const std::string& src, const std::string& dst, const struct stat& st) {
    struct stat dstSt;
    const bool exists = ::lstat(dst.c_str(), &dstSt) == 0;
    if (exists && IdentityOf(dstSt) == IdentityOf(st)) {
        MoveFailed(w, src, kErrSameFile);
        return false;
    }
    if (exists && !ConfirmOverwrite(w, dst, src)) return true;
    if (HeldFiles::IsHeld(IdentityOf(st)) || (exists && HeldFiles::IsHeld(IdentityOf(dstSt)))) {
        MoveFailed(w, src, kErrHeld);
        return false;
    }
    // An existing target is replaced by the rename itself, never deleted first.
    int error = exists ? (IO().Rename(src, dst, 0) == 0 ? 0 : errno) : RenameNoReplace(src, dst);
    if (error == EXDEV) error = MoveFileAcross(w, src, dst, st, exists);
    if (error == 0) return true;
    if (error == -1 || error == ECANCELED) {
        w.Failed = true;
        return false;
    }
    MoveFailed(w, src, error);
    return false;
}

}  // namespace

bool MoveTree(TForm2& w, const std::string& source, const std::string& target) {
    struct stat rootSt;
    if (::lstat(source.c_str(), &rootSt) != 0) {
        MoveFailed(w, source, errno);
        return false;
    }
    if (!TargetExists(target)) IO().MakeDir(target, 0700);
    w.TreeList.clear();
    w.SetStatus(QStringLiteral("Просмотр..."));
    TreeOptions options;
    options.crossMounts = false;
    const uint64_t total = ListTree(source, w.TreeList, &w, options);
    w.SetStatus(QStringLiteral("Перемещение..."));
    w.ProcessEventsNow();
    w.ProgBar1->setMaximum(static_cast<int>(std::min<size_t>(w.TreeList.size(), INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    bool ok = true;
    for (size_t j = 0; j < w.TreeList.size(); ++j) {
        if (w.Cancelled) {
            w.Failed = true;
            return false;  // the source folders stay
        }
        const TreeEntry& e = w.TreeList[j];
        done += e.size;
        const std::string t = target + e.path.substr(source.size());
        if (e.isDir) {
            if (!TargetExists(t)) IO().MakeDir(t, 0700);
        } else {
            ok &= MoveLeaf(w, e.path, t, e.st);
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            w.SetStatus(SpeedLine(QStringLiteral("Перемещено"), done, total, static_cast<double>(last)));
            w.ProgBar1->setValue(static_cast<int>(j + 1));
        }
        w.ProcessEvents();
    }
    // The emptied source folders go, deepest first; the target folders take their attributes.
    for (size_t j = w.TreeList.size(); j-- > 0;) {
        const TreeEntry& e = w.TreeList[j];
        if (!e.isDir) continue;
        CopyAttributes(target + e.path.substr(source.size()), e.st, true);
        IO().RemoveDir(e.path);
    }
    CopyAttributes(target, rootSt, true);
    if (IO().RemoveDir(source) != 0 && errno != ENOENT) ok = false;
    if (!ok) w.Failed = true;
    return ok;
}

bool MoveItem(TForm2& w, const std::string& source, const std::string& target) {
    w.SetStatus(QStringLiteral("Перемещение..."));
    w.ProcessEventsNow();
    if (w.Cancelled) return false;
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) {
        MoveFailed(w, source, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return MoveLeaf(w, source, target, st);

    if (IsSameOrInside(target, source) || IsSameOrInside(DirName(target), source)) {
        MoveFailed(w, source, kErrIntoItself);
        return false;
    }
    struct stat dstSt;
    const bool exists = ::lstat(target.c_str(), &dstSt) == 0;
    if (exists && !S_ISDIR(dstSt.st_mode)) {
        // A folder never replaces a file.
        MoveFailed(w, source, EEXIST);
        return false;
    }
    if (!exists) {
        const int error = RenameNoReplace(source, target);
        if (error == 0) return true;
        if (error != EXDEV && error != EEXIST && error != ENOTEMPTY) {
            MoveFailed(w, source, error);
            return false;
        }
    }
    // Another file system, or a folder of that name exists: merge entry by entry.
    return MoveTree(w, source, target);
}

void MoveSelection(TForm2& w, SelectionSource* panel) {
    w.Animate1->SetClip(TAnimate::CopyFiles);
    w.setWindowTitle(QStringLiteral("Перемещение файлов или каталогов:"));
    w.show();
    CloseOnExit closer(w);
    if (!panel) {
        if (w.CommandLine.size() < 2) {
            w.Failed = true;
            return;
        }
        w.ShowFromTo(w.CommandLine[0], w.CommandLine[1]);
        MoveItem(w, w.CommandLine[0], w.CommandLine[1]);
        return;
    }
    auto strip = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    if (strip(w.SourceDir) == strip(w.TargetDir)) return;
    w.ItemList = panel->CollectSelection();
    for (size_t i = 0; i < w.ItemList.size(); ++i) {
        if (w.Cancelled) break;
        const std::string path = JoinPath(w.SourceDir, w.ItemList[i]);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
            const std::string target = JoinPath(w.TargetDir, BaseName(w.ItemList[i]));
            w.ShowFromTo(path, target);
            MoveItem(w, path, target);
        }
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        w.ProgBar1->setValue(static_cast<int>(i + 1));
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

bool DeleteTree(TForm2& w, const std::string& folder) {
    struct stat rootSt;
    if (::lstat(folder.c_str(), &rootSt) != 0) return false;
    MakeFolderWritable(folder, rootSt);
    w.TreeList.clear();
    w.SetStatus(QStringLiteral("Просмотр..."));
    TreeOptions options;
    options.crossMounts = false;
    options.makeAccessible = true;
    const uint64_t total = ListTree(folder, w.TreeList, &w, options);
    w.SetStatus(QStringLiteral("Удаление..."));
    w.ProcessEventsNow();
    for (const TreeEntry& e : w.TreeList)
        if (e.isDir) MakeFolderWritable(e.path, e.st);

    const size_t count = w.TreeList.size();
    w.ProgBar1->setMaximum(static_cast<int>(std::min<size_t>(count, INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    bool ok = true;
    for (size_t j = count; j-- > 0;) {
        if (w.Cancelled) {
            w.Failed = true;
            return false;
        }
        const TreeEntry& e = w.TreeList[j];
        done += e.size;
        if (e.isDir) {
            IO().RemoveDir(e.path);  // a folder that keeps something stays, silently
        } else if (HeldFiles::IsHeld(IdentityOf(e.st))) {
            DeleteFailed(w, e.path, kErrHeld);
            ok = false;
        } else if (IO().Unlink(e.path) != 0 && errno != ENOENT) {
            DeleteFailed(w, e.path, errno);
            ok = false;
        }
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            w.SetStatus(SpeedLine(QStringLiteral("Удалено"), done, total, static_cast<double>(last)));
            w.ProgBar1->setValue(static_cast<int>(count - j));
        }
        w.ProcessEvents();
    }
    if (IO().RemoveDir(folder) != 0 && errno != ENOENT) ok = false;
    if (!ok) w.Failed = true;
    return ok;
}

bool DeleteItem(TForm2& w, const std::string& path) {
    if (w.Cancelled) return false;
    w.SetStatus(QStringLiteral("Удаление..."));
    w.ProcessEventsNow();
    if (w.Cancelled) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        ReportNoAccess(w, path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) return DeleteTree(w, path);
    if (HeldFiles::IsHeld(IdentityOf(st))) {
        DeleteFailed(w, path, kErrHeld);
        return false;
    }
    if (IO().Unlink(path) != 0) {
        DeleteFailed(w, path, errno);
        return false;
    }
    return true;
}

void DeleteSelection(TForm2& w, SelectionSource* panel) {
    w.Animate1->SetClip(TAnimate::DeleteFile);
    w.show();
    w.ProcessEventsNow();
    w.setWindowTitle(QStringLiteral("Удаление файлов или каталогов:"));
    CloseOnExit closer(w);
    if (!panel) {
        w.ItemList.clear();
        if (!w.CommandLine.empty()) w.ItemList.push_back(w.CommandLine[0]);
        w.SourceDir.clear();
    } else {
        w.ItemList = panel->CollectSelection();
    }
    if (w.ItemList.empty()) {
        if (!panel) w.Failed = true;
        return;
    }
    const QString what = w.ItemList.size() == 1 ? DisplayPath(JoinPath(w.SourceDir, w.ItemList[0]))
                                                : QString::number(w.ItemList.size());
    if (!w.Ask(QStringLiteral("Удалить %1 выделенных вами обьектов?").arg(what))) {
        w.Failed = true;  // declined: nothing was deleted
        return;
    }
    for (size_t i = 0; i < w.ItemList.size(); ++i) {
        if (w.Cancelled) break;
        const std::string path = JoinPath(w.SourceDir, w.ItemList[i]);
        w.ShowFromTo(DisplayPath(path), QStringLiteral("-"));
        DeleteItem(w, path);
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        w.ProgBar1->setValue(static_cast<int>(i + 1));
    }
}

}  // namespace vexlo::ui

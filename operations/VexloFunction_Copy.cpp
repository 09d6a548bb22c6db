#include "operations/VexloFunction_Copy.h"

#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/OperationTexts.h"
#include "kit/CoolHintMemo.h"

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>

namespace vexlo::ui {

namespace {

constexpr off_t kNoData = LLONG_MAX;
// copy_file_range works in chunks of this size so that events are processed in between.
constexpr size_t kSystemChunk = 64u << 20;
constexpr int64_t kSecondBarSize = 10485760;

QString ReadFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести чтение файла %1 (%2), повторить в защищённом режиме?")
        .arg(DisplayPath(path), ErrorMessage(error));
}

QString WriteFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить в защищённом режиме?")
        .arg(DisplayPath(path), ErrorMessage(error));
}

QString SystemFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось скопировать файл %1 (%2), повторить копирование?")
        .arg(DisplayPath(path), ErrorMessage(error));
}

}  // namespace

void ReportNoAccess(TForm2& w, const std::string& path, int error) {
    const QPoint c = w.Center();
    BalloonMessage(c.x(), c.y(),
                   QStringLiteral("Нет доступа к файлу или каталогу %1 (%2).").arg(DisplayPath(path), ErrorMessage(error)),
                   true);
    w.Failed = true;
}

namespace {

// Writes the whole block, retrying short writes; a write that writes nothing is asked about.
bool WriteAll(TForm2& w, int fd, const char* data, size_t n, off_t offset, const std::string& path) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = IO().Write(fd, data + done, n - done, offset + static_cast<off_t>(done));
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        const int error = r < 0 ? errno : ENOSPC;
        if (!w.Ask(WriteFailText(path, error))) return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && IdentityOf(sa) == IdentityOf(sb);
}

void SetTimes(int fd, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

uid_t EffectiveUser() {
    static const uid_t uid = ::geteuid();
    return uid;
}

// The source's permissions (and, for root, its owner) on the open target; calls only what differs.
void GiveAttributes(int fd, const struct stat& target, const struct stat& source) {
    if (EffectiveUser() == 0 && (target.st_uid != source.st_uid || target.st_gid != source.st_gid))
        (void)::fchown(fd, source.st_uid, source.st_gid);
    if ((target.st_mode & 07777) != (source.st_mode & 07777)) ::fchmod(fd, source.st_mode & 07777);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

int TCopyFile::OpenTarget(TForm2& window, const std::string& path, const struct stat& source, bool truncate,
                          int& fd, struct stat& st, std::string& failedPath, int& error) {
    (void)window;
    failedPath = path;
    FileSystemIO& io = IO();
    // O_NOFOLLOW: an existing symlink at the target is never written through. O_NONBLOCK keeps a
    // FIFO at the target from blocking the interface.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if (preopened_ >= 0) {
        fd = preopened_;
        preopened_ = -1;
    } else {
        fd = io.Open(path, flags, 0666);
    }
    if (fd < 0 && errno == EACCES) {
        // A read-only target of ours: clear that attribute, as the overwrite was confirmed.
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0)
            fd = io.Open(path, flags, 0666);
    }
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (IdentityOf(st) == IdentityOf(source)) {
        error = kErrSameFile;
    } else if (HeldFiles::IsHeld(IdentityOf(st))) {
        error = kErrHeld;
    } else if (truncate && st.st_size != 0 && io.Truncate(fd, 0) != 0) {
        error = errno;
    } else {
        // O_NONBLOCK stays: it changes nothing for a regular file.
        if (truncate) st.st_size = 0;
        return 0;
    }
    io.Close(fd);
    fd = -1;
    return -1;
}

int TCopyFile::BufferedCopy(TForm2& w, const std::string& src, const std::string& dst, int64_t size,
                            int64_t pieceSize, bool append, bool resume) {
    (void)size;  // the real size decides; the caller's figure is only what it believed
    completed_ = false;
    written_ = 0;
    FileSystemIO& io = IO();

    const int in = io.Open(src, O_RDONLY | O_NOCTTY, 0);
    if (in < 0) {
        const int error = errno;
        DropPreopened(pieceSize > 0 ? dst + " 1" : dst);
        return w.Ask(ReadFailText(src, error)) ? 2 : 0;
    }
    struct stat sst;
    ::fstat(in, &sst);
    HoldGuard holdSource(IdentityOf(sst));
    const int64_t realSize = sst.st_size;
    const int64_t normalBlock = realSize > kBlockSize ? kBlockSize : std::max<int64_t>(realSize, 1);
    int64_t block = normalBlock;

    int piece = 1;
    std::string target = pieceSize > 0 ? dst + " 1" : dst;
    int out = -1;
    std::string failedPath;
    int error = 0;
    struct stat tst;
    if (OpenTarget(w, target, sst, !(append || resume), out, tst, failedPath, error) != 0) {
        io.Close(in);
        return w.Ask(WriteFailText(failedPath, error)) ? 2 : 0;
    }
    HoldGuard holdTarget(IdentityOf(tst));
    if (pieceSize > 0 && pieceSize < block) pieceSize = block;

    const off_t old = append || resume ? tst.st_size : 0;
    off_t srcOff = resume ? old : 0;
    off_t dstOff = append ? old : 0;

    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(normalBlock, kBlockSize)));
    if (realSize > kBlockSize) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool protectedMode = false;
    int singles = 0;
    int result = 1;
    bool exhausted = false;
    // Holes are skipped (a sparse source stays sparse and fast) unless cutting into pieces.
    bool holes = pieceSize <= 0 && realSize > kBlockSize;
    off_t dataEnd = -1;
    bool skippedHole = false;
    QString shownName;

    while (!w.Cancelled) {
        if (holes && !protectedMode && srcOff >= dataEnd) {
            const off_t data = ::lseek(in, srcOff, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    // Only a hole remains up to the end.
                    if (realSize > srcOff) {
                        written_ += realSize - srcOff;
                        dstOff += realSize - srcOff;
                        srcOff = realSize;
                        skippedHole = true;
                    }
                    dataEnd = kNoData;
                } else {
                    holes = false;
                }
            } else {
                if (data > srcOff) {
                    written_ += data - srcOff;
                    dstOff += data - srcOff;
                    srcOff = data;
                    skippedHole = true;
                }
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                dataEnd = hole < 0 ? kNoData : hole;
            }
        }
        const ssize_t n = io.Read(in, buffer.data(), static_cast<size_t>(block), srcOff);
        if (n == 0) {
            exhausted = true;
            break;
        }
        if (block == 1) {
            if (singles > 1024) {
                singles = 0;
                block = normalBlock;
            } else {
                ++singles;
            }
        }
        if (n < 0) {
            const int readError = errno;
            if (!protectedMode) {
                if (!w.Ask(ReadFailText(src, readError))) {
                    result = 0;
                    break;
                }
                protectedMode = true;
                block = 1;
                continue;
            }
            // A failing block is read again byte by byte: only a byte that itself cannot be read
            // becomes a zero, never its readable neighbours.
            if (block > 1) {
                block = 1;
                continue;
            }
            // Unreadable byte: a zero in its place, but never beyond the file's real end.
            if (srcOff >= realSize) {
                exhausted = true;
                break;
            }
            const char zero = 0;
            if (!WriteAll(w, out, &zero, 1, dstOff, target)) {
                result = 0;
                break;
            }
            ++written_;
            ++srcOff;
            ++dstOff;
            block = 1;
            w.ProcessEvents();
            continue;
        }
        if (!WriteAll(w, out, buffer.data(), static_cast<size_t>(n), dstOff, target)) {
            result = 0;
            break;
        }
        srcOff += n;
        dstOff += n;
        written_ += static_cast<uint64_t>(n);

        if (pieceSize > 0) {
            const int64_t boundary = pieceSize * piece;
            if (static_cast<int64_t>(written_) >= boundary) {
                ++piece;
                GiveAttributes(out, tst, sst);
                if (io.Close(out) != 0) {
                    out = -1;
                    error = errno;
                    result = w.Ask(WriteFailText(target, error)) ? 2 : 0;
                    break;
                }
                out = -1;
                block = normalBlock;
                target = dst + " " + std::to_string(piece);
                if (OpenTarget(w, target, sst, true, out, tst, failedPath, error) != 0) {
                    result = w.Ask(WriteFailText(failedPath, error)) ? 2 : 0;
                    break;
                }
                holdTarget.Set(IdentityOf(tst));
                dstOff = 0;
            } else if (block > boundary - static_cast<int64_t>(written_)) {
                block = boundary - static_cast<int64_t>(written_);
            }
        }

        w.ProcessEvents();
        if (realSize > kSecondBarSize) {
            const int64_t percent = static_cast<int64_t>(written_) * 100 / realSize;
            if (w.ProgBar2->isHidden() && percent > 7) {
                w.ProgBar2->setValue(0);
                w.ProgBar2->show();
                shownName = DisplayPath(BaseName(src)).left(23);
                w.SetStatus(shownName);
            }
            if (!w.ProgBar2->isHidden()) {
                const int rounded = static_cast<int>((written_ * 100.0) / realSize + 0.5);
                if (rounded % 5 == 0 && w.ProgBar2->value() != std::min(rounded, 100)) {
                    w.ProgBar2->setValue(std::min(rounded, 100));
                }
            }
        }
        // The copy is of the file as it was opened: at its size it is complete (no extra read).
        if (srcOff >= realSize && !protectedMode) {
            exhausted = true;
            break;
        }
    }

    if (result == 1 && exhausted && out >= 0) {
        // A trailing hole: the target gets the source's length.
        if (skippedHole && pieceSize <= 0) {
            struct stat now;
            if (::fstat(out, &now) == 0 && now.st_size < dstOff && io.Truncate(out, dstOff) != 0) {
                error = errno;
                result = w.Ask(WriteFailText(target, error)) ? 2 : 0;
            }
        }
        if (result == 1) {
            SetTimes(out, sst);
            completed_ = true;
        }
    }
    // A cancelled or failed copy keeps the partial target without the source's dates.
    w.ProgBar2->hide();
    if (out >= 0) {
        GiveAttributes(out, tst, sst);
        if (io.Close(out) != 0 && result == 1) {
            error = errno;
            completed_ = false;
            result = w.Ask(WriteFailText(target, error)) ? 2 : 0;
        }
    }
    io.Close(in);
    return result;
}

int TCopyFile::SystemCopy(TForm2& w, const std::string& src, const std::string& dst) {
    completed_ = false;
    written_ = 0;
    QThread::yieldCurrentThread();
    FileSystemIO& io = IO();
    const int in = io.Open(src, O_RDONLY | O_NOCTTY, 0);
    if (in < 0) {
        const int error = errno;
        DropPreopened(dst);
        return w.Ask(SystemFailText(src, error)) ? 2 : 0;
    }
    struct stat sst;
    ::fstat(in, &sst);
    HoldGuard holdSource(IdentityOf(sst));
    int out = -1;
    std::string failedPath;
    int error = 0;
    struct stat tst;
    if (OpenTarget(w, dst, sst, true, out, tst, failedPath, error) != 0) {
        io.Close(in);
        return w.Ask(SystemFailText(src, error)) ? 2 : 0;
    }
    HoldGuard holdTarget(IdentityOf(tst));
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    off_t off = 0;
    off_t dataEnd = -1;
    off_t finalSize = 0;
    bool fallback = false;
    bool ok = true;
    bool exhausted = false;
    std::vector<char> buffer;
    while (!w.Cancelled) {
        if (off >= dataEnd) {
            const off_t data = ::lseek(in, off, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    finalSize = std::max<off_t>(off, sst.st_size);
                    exhausted = true;
                    break;
                }
                dataEnd = kNoData;
            } else {
                off = data;
                const off_t hole = ::lseek(in, data, SEEK_HOLE);
                dataEnd = hole < 0 ? kNoData : hole;
            }
        }
        const size_t chunk = static_cast<size_t>(std::min<off_t>(dataEnd - off, kSystemChunk));
        ssize_t r;
        if (!fallback) {
            off_t inOff = off, outOff = off;
            r = io.CopyRange(in, &inOff, out, &outOff, chunk);
            if (r < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                fallback = true;  // no in-kernel copy between these two files: copy through memory
                continue;
            }
        } else {
            buffer.resize(kBlockSize);
            r = io.Read(in, buffer.data(), std::min<size_t>(chunk, buffer.size()), off);
            if (r > 0) {
                size_t done = 0;
                while (done < static_cast<size_t>(r)) {
                    const ssize_t wr = io.Write(out, buffer.data() + done, r - done, off + done);
                    if (wr <= 0) {
                        errno = wr < 0 ? errno : ENOSPC;
                        r = -1;
                        break;
                    }
                    done += static_cast<size_t>(wr);
                }
            }
        }
        if (r < 0) {
            error = errno;
            ok = false;
            break;
        }
        if (r == 0) {  // the source ended early
            finalSize = off;
            exhausted = true;
            break;
        }
        off += r;
        written_ += static_cast<uint64_t>(r);
        w.ProcessEvents();
    }

    int result = 1;
    if (ok && exhausted) {
        struct stat now;
        if (::fstat(out, &now) == 0 && now.st_size < finalSize && io.Truncate(out, finalSize) != 0) {
            error = errno;
            ok = false;
        } else {
            SetTimes(out, sst);
            completed_ = true;
        }
    }
    GiveAttributes(out, tst, sst);
    if (io.Close(out) != 0 && ok) {
        error = errno;
        ok = false;
        completed_ = false;
    }
    io.Close(in);
    if (!ok) result = w.Ask(SystemFailText(src, error)) ? 2 : 0;
    return result;
}

TCopyFile::~TCopyFile() {
    if (preopened_ >= 0) IO().Close(preopened_);
}

void TCopyFile::DropPreopened(const std::string& path) {
    if (preopened_ < 0) return;
    IO().Close(preopened_);
    preopened_ = -1;
    IO().Unlink(path);
}

CopyOutcome TCopyFile::CopyOneFile(TForm2& w, const std::string& src, const std::string& dst, int64_t size,
                                   int64_t pieceSize, bool append, bool resume) {
    completed_ = false;
    if (append || resume) {
        BufferedCopy(w, src, dst, size, pieceSize, append, resume);
        if (completed_) return CopyOutcome::Done;
        w.Failed = true;
        return w.Cancelled ? CopyOutcome::Cancelled : CopyOutcome::Failed;
    }
    // A target that does not exist yet is created here at once (one system call both tests and
    // creates it); an existing one is asked about. A file onto itself is refused by the copy
    // routines: asking to overwrite it would be absurd.
    w.AppendMode = false;
    if (pieceSize <= 0) preopened_ = IO().Open(dst, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (preopened_ < 0 && TargetExists(dst) && !SameFile(src, pieceSize > 0 ? dst + " 1" : dst) &&
        !ConfirmOverwrite(w, dst, src))
        return CopyOutcome::Skipped;
    append = resume = w.AppendMode;
    const bool system = w.SystemCopyOption && pieceSize <= 0 && !w.AppendMode;
    int result = 2;
    while (result == 2) {
        result = system ? SystemCopy(w, src, dst) : BufferedCopy(w, src, dst, size, pieceSize, append, resume);
    }
    if (result == 0) {
        w.Failed = true;
        if (!w.Ask(QStringLiteral("Продолжить копирование?"))) w.Cancelled = true;
        return CopyOutcome::Failed;
    }
    if (completed_) return CopyOutcome::Done;
    w.Failed = true;
    return CopyOutcome::Cancelled;
}

// ---------------------------------------------------------------------------------------------

bool TargetExists(const std::string& target) {
    struct stat st;
    return ::lstat(target.c_str(), &st) == 0;
}

bool ConfirmOverwrite(TForm2& w, const std::string& target, const std::string& source) {
    w.AppendMode = false;
    if (!TargetExists(target)) return true;
    if (w.YesToAll) return true;
    if (w.NoToAll) return false;
    const QString text =
        QStringLiteral("Файл %1 уже существует.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6")
            .arg(DisplayPath(target), SizeTextOf(target), DateTextOf(target), DisplayPath(source),
                 SizeTextOf(source), DateTextOf(source));
    const QPoint c = w.Center();
    switch (AskOverwriteAppend(c.x(), c.y(), text)) {
    case 5: w.AppendMode = true; return true;
    case 4: w.NoToAll = true; return false;
    case 2: w.YesToAll = true; return true;
    case 1: return true;
    default: return false;
    }
}

void CopyAttributes(const std::string& dst, const struct stat& st, bool withTimes) {
    if (::geteuid() == 0) (void)::lchown(dst.c_str(), st.st_uid, st.st_gid);
    if (!S_ISLNK(st.st_mode)) ::chmod(dst.c_str(), st.st_mode & 07777);
    if (withTimes) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

std::string TemporarySibling(const std::string& path) {
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".vexlo-%08llx", static_cast<unsigned long long>(random() & 0xffffffffu));
    return JoinPath(DirName(path), "." + BaseName(path) + suffix);
}

int CopyLinkOrSpecial(const std::string& src, const std::string& dst, const struct stat& st) {
    const std::string temp = TemporarySibling(dst);
    if (S_ISLNK(st.st_mode)) {
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(src.c_str(), text.data(), text.size());
        if (n < 0) return errno;
        text.resize(static_cast<size_t>(n));
        if (IO().MakeSymlink(text, temp) != 0) return errno;
    } else if (::mknod(temp.c_str(), st.st_mode, st.st_rdev) != 0) {
        return errno;
    }
    CopyAttributes(temp, st, true);
    if (HeldFiles::IsPathHeld(dst)) {
        IO().Unlink(temp);
        return kErrHeld;
    }
    if (IO().Rename(temp, dst, 0) != 0) {
        const int error = errno;
        IO().Unlink(temp);
        return error;
    }
    return 0;
}

namespace {

// A symlink or special file inside a copy: recreated, never followed or opened.
bool CopyLeaf(TForm2& w, const std::string& path, const std::string& target, const struct stat& st) {
    if (!ConfirmOverwrite(w, target, path)) return true;
    for (;;) {
        const int error = CopyLinkOrSpecial(path, target, st);
        if (error == 0) return true;
        if (!w.Ask(SystemFailText(path, error))) break;
    }
    w.Failed = true;
    if (!w.Ask(QStringLiteral("Продолжить копирование?"))) w.Cancelled = true;
    return false;
}

bool OutcomeOk(CopyOutcome o) { return o == CopyOutcome::Done || o == CopyOutcome::Skipped; }

}  // namespace

bool CopyTree(TCopyFile& copier, TForm2& w, const std::string& sourceFolder, const std::string& item,
              const std::string& targetFolder, const std::string& targetName) {
    const std::string src = JoinPath(sourceFolder, item);
    const std::string dst = JoinPath(targetFolder, targetName);
    struct stat rootSt;
    if (::lstat(src.c_str(), &rootSt) != 0) {
        ReportNoAccess(w, src, errno);
        return false;
    }
    std::vector<std::string> madeFolders;
    if (!TargetExists(dst) && IO().MakeDir(dst, 0700) == 0) madeFolders.push_back(dst);

    w.SetStatus(QStringLiteral("Просмотр..."));
    std::vector<TreeEntry> list;
    const uint64_t total = ListTree(src, list, &w);
    w.SetStatus(QStringLiteral("Копирование..."));
    QThread::yieldCurrentThread();

    w.ProgBar1->setMaximum(static_cast<int>(std::min<size_t>(list.size(), INT_MAX)));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    bool ok = true;
    std::vector<size_t> folders;
    for (size_t j = 0; j < list.size(); ++j) {
        if (w.Cancelled) {
            ok = false;
            break;
        }
        const TreeEntry& e = list[j];
        const std::string target = dst + e.path.substr(src.size());
        if (e.isDir) {
            if (!TargetExists(target)) IO().MakeDir(target, 0700);
            folders.push_back(j);
        } else if (S_ISREG(e.st.st_mode)) {
            ok &= OutcomeOk(copier.CopyOneFile(w, e.path, target, static_cast<int64_t>(e.size), 0, false, false));
        } else {
            ok &= CopyLeaf(w, e.path, target, e.st);
        }
        done += e.size;
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            w.SetStatus(SpeedLine(QStringLiteral("Скопировано"), done, total, static_cast<double>(last)));
            w.ProgBar1->setValue(static_cast<int>(j + 1));
        }
        w.ProcessEvents();
    }
    // Folders get their permissions (and, after a complete copy, their dates) once their contents are in.
    const bool withTimes = !w.Cancelled;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const TreeEntry& e = list[*it];
        CopyAttributes(dst + e.path.substr(src.size()), e.st, withTimes);
    }
    CopyAttributes(dst, rootSt, withTimes);
    if (!ok) w.Failed = true;
    return ok;
}

bool CopyItem(TForm2& w, const std::string& sourceFolder, const std::string& item, const std::string& targetFolder,
              const std::string& targetName) {
    if (w.Cancelled) return false;
    w.SetStatus(QStringLiteral("Копирование..."));
    w.ProcessEventsNow();
    if (w.Cancelled) return false;  // Esc while the events were taken
    const std::string path = JoinPath(sourceFolder, item);
    const std::string target = JoinPath(targetFolder, targetName);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        ReportNoAccess(w, path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (IsSameOrInside(target, path) || IsSameOrInside(DirName(target), path)) {
            ReportNoAccess(w, path, kErrIntoItself);
            return false;
        }
        TCopyFile copier;
        return CopyTree(copier, w, sourceFolder, item, targetFolder, targetName);
    }
    if (!S_ISREG(st.st_mode)) return CopyLeaf(w, path, target, st);
    TCopyFile copier;
    return OutcomeOk(copier.CopyOneFile(w, path, target, st.st_size, 0, false, false));
}

namespace {

std::string WithoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool SameLocation(const std::string& a, const std::string& b) {
    return WithoutSlash(a) == WithoutSlash(b) || SameFile(a, b);
}

}  // namespace

void CopySelection(TForm2& w, SelectionSource* panel) {
    w.Animate1->SetClip(TAnimate::CopyOneFile);
    w.setWindowTitle(QStringLiteral("Копирование файлов или каталогов:"));
    w.show();
    CloseOnExit closer(w);
    if (!panel) {
        if (w.CommandLine.size() < 2) {
            w.Failed = true;
            return;
        }
        w.ShowFromTo(w.CommandLine[0], w.CommandLine[1]);
        CopyItem(w, w.CommandLine[0], {}, w.CommandLine[1], {});
        return;
    }
    if (SameLocation(w.SourceDir, w.TargetDir)) return;
    w.ItemList = panel->CollectSelection();
    for (size_t i = 0; i < w.ItemList.size(); ++i) {
        if (w.Cancelled) break;
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        const std::string& item = w.ItemList[i];
        const std::string name = BaseName(item);
        w.ShowFromTo(JoinPath(w.SourceDir, item), JoinPath(w.TargetDir, name));
        CopyItem(w, w.SourceDir, item, w.TargetDir, name);
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        w.ProgBar1->setValue(static_cast<int>(i + 1));
    }
}

std::string MakeCopyName(TForm2& w, const std::string& name) {
    const std::string base = BaseName(name);
    const std::string first = JoinPath(w.TargetDir, name);
    struct stat st;
    const bool isFile = ::lstat(first.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    std::string candidate = name;
    std::string stem = base, ext;
    const size_t dot = base.rfind('.');
    if (isFile && dot != std::string::npos) {
        stem = base.substr(0, dot);
        ext = base.substr(dot);
    }
    // Any existing entry of the candidate's name, file or folder, is passed over: a duplicate never
    // overwrites anything.
    for (int n = 1; TargetExists(JoinPath(w.TargetDir, candidate)); ++n)
        candidate = stem + " " + std::to_string(n) + ext;
    return candidate;
}

void DuplicateSelection(TForm2& w, SelectionSource* panel) {
    w.Animate1->SetClip(TAnimate::CopyOneFile);
    w.setWindowTitle(QStringLiteral("Копия файлов или каталогов:"));
    w.show();
    CloseOnExit closer(w);
    if (!panel) return;
    w.ItemList = panel->CollectSelection();
    for (size_t i = 0; i < w.ItemList.size(); ++i) {
        const std::string& item = w.ItemList[i];
        const std::string name = MakeCopyName(w, BaseName(item));
        w.ShowFromTo(JoinPath(w.SourceDir, item), JoinPath(w.TargetDir, name));
        if (w.Cancelled) break;
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        CopyItem(w, w.SourceDir, item, w.TargetDir, name);
        w.ProgBar1->setMaximum(static_cast<int>(w.ItemList.size()));
        w.ProgBar1->setValue(static_cast<int>(i + 1));
    }
}

}  // namespace vexlo::ui

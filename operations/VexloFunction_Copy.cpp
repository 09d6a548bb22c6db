#include "operations/VexloFunction_Copy.h"

#include "kit/CoolHintMemo.h"

#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/OperationTexts.h"
#include "operations/PanelHost.h"
#include "platform/FileInfo.h"
#include "platform/FileTree.h"
#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace vexlo::ui {

namespace {

constexpr off_t kNoData = LLONG_MAX;
// copy_file_range works in chunks of this size so that events are processed in between.
constexpr size_t kSystemChunk = 64u << 20;
constexpr int64_t kSecondBarSize = 10485760;
// How often a run of many items shows the one it is at.
constexpr qint64 kItemShownEveryMs = 100;

enum class KernelWay { Range, Send, None };

// The kernel cannot move data between these two files this way: try the next way.
bool NoKernelWay(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ETXTBSY ||
           error == EBADF || error == ESPIPE;
}

// A retry "в защищённом режиме" (reading on past unreadable blocks) is offered only where a block
// of the source could not be read (ProtectedReadText); a file that cannot be opened or written,
// for its rights or anything else, is offered a plain retry: no mode of reading changes that.

// A refusal no retry changes: the source itself in the target's place (also through a hard link),
// a folder where the file would go.
bool Unmendable(int error) { return error == kErrSameFile || error == EISDIR; }

QString ReadFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести чтение файла %1 (%2), повторить?").arg(DisplayPath(path), ErrorMessage(error));
}

// A block that cannot be read: Yes reads on byte by byte (protected mode), whatever the reason.
QString ProtectedReadText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести чтение файла %1 (%2), повторить в защищённом режиме?")
        .arg(DisplayPath(path), ErrorMessage(error));
}

QString WriteFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести запись в файл %1 (%2), повторить?").arg(DisplayPath(path), ErrorMessage(error));
}

QString WriteRefusedText(const std::string& path, int error) {
    return QStringLiteral("Не удалось произвести запись в файл %1 (%2).").arg(DisplayPath(path), ErrorMessage(error));
}

QString SystemFailText(const std::string& path, int error) {
    return QStringLiteral("Не удалось скопировать файл %1 (%2), повторить копирование?")
        .arg(DisplayPath(path), ErrorMessage(error));
}

}  // namespace

void ReportNoAccess(Operation& op, const std::string& path, int error) {
    // Something else put in the listed one's place is no access error: it is named as left out,
    // with what happened.
    const bool replaced = error == kErrReplaced || error == kErrChanged;
    op.Ui().ShowError((replaced ? QStringLiteral("Файл или каталог %1 пропущен (%2).")
                                : QStringLiteral("Нет доступа к файлу или каталогу %1 (%2)."))
                          .arg(DisplayPath(path), ErrorMessage(error)));
    op.Failed = true;
}

namespace {

// Writes the whole block, retrying short writes; a write that writes nothing is asked about.
// The person's answer to a failure question: try again, or fail with that error.
OperationResult AskRetry(Operation& op, const QString& question, int error) {
    return op.Ask(question) ? OperationResult::Again(error) : OperationResult::Fail(error);
}

// 0 once all is written, else the failure the person chose not to try again (the end names the
// file left behind with it).
int WriteAll(Operation& op, int fd, const char* data, size_t n, off_t offset, const std::string& path) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = IO().Write(fd, data + done, n - done, offset + static_cast<off_t>(done));
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        // Nothing written and no reason given: taken as a full disk.
        const int error = r < 0 && errno != 0 ? errno : ENOSPC;
        if (!op.Ask(WriteFailText(path, error))) return error;
    }
    return 0;
}

bool SameFile(const FileAt& a, const FileAt& b) {
    struct stat sa, sb;
    return ::fstatat(a.dir, a.name, &sa, 0) == 0 && ::fstatat(b.dir, b.name, &sb, 0) == 0 &&
           IdentityOf(sa) == IdentityOf(sb);
}

// The open file still has the size it had when it was opened.
bool SizeStill(int fd, off_t size) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size == size;
}

// The open file is still as it was opened (the rule every reader shares, see ListedFile.h).
bool Unchanged(int fd, const struct stat& opened) { return platform::StillAsOpened(fd, opened); }

// Fewer blocks than its size needs: the file has holes (or its file system packs it). Where the
// file system cannot say where the data lies (no SEEK_DATA), such a file is read and its blocks of
// zeros are left as holes in the copy; any other is copied as it is.
bool LooksSparse(const struct stat& st) { return st.st_size > 0 && st.st_blocks < st.st_size / 512; }

bool AllZero(const char* data, size_t n) { return n > 0 && data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0; }

// The pieces of a block read at `offset` that hold anything but zeros, each run of them given to
// write(data, size, offset) once; a page of zeros (4 KB, as the file's offsets fall) is left out,
// a hole in a fresh target. False as soon as a write fails.
template <class Write>
bool WriteNonZero(const char* data, size_t n, off_t offset, Write&& write) {
    constexpr size_t kPage = 4096;
    size_t runStart = 0, at = 0;
    bool inRun = false;
    while (at < n) {
        const size_t pageEnd = std::min(n, static_cast<size_t>((offset + at) / kPage + 1) * kPage - static_cast<size_t>(offset));
        const bool zero = AllZero(data + at, pageEnd - at);
        if (!zero && !inRun) {
            runStart = at;
            inRun = true;
        } else if (zero && inRun) {
            if (!write(data + runStart, at - runStart, offset + static_cast<off_t>(runStart))) return false;
            inRun = false;
        }
        at = pageEnd;
    }
    return !inRun || write(data + runStart, n - runStart, offset + static_cast<off_t>(runStart));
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

TCopyFile::~TCopyFile() { DropWorkFile(); }

int TCopyFile::OpenSource(const FileAt& src, struct stat& st, bool keepNonBlock) {
    // One open of the listed name, and every check on that very descriptor (one fstat): the file
    // read is the file looked at. O_NOFOLLOW: a link put in the file's place is never read
    // through. O_NONBLOCK: a FIFO put there opens at once instead of waiting for a writer, and is
    // never read; O_NOCTTY: a terminal never becomes the program's. Anything but a regular file
    // (the listed one, when a move says which) is closed unread and named as replaced. The flag is
    // cleared once the file is known to be a regular one (unless the caller keeps it).
    const int fd =
        IO().OpenAt(src.dir, src.name, O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, src.Path());
    if (fd < 0) {
        const int error = errno;
        // ELOOP: a link is there now; ENXIO: a socket (or a device without its driver).
        if ((error == ELOOP || error == ENXIO || error == ENODEV) &&
            ::fstatat(src.dir, src.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            replaced_ = st;
            errno = kErrReplaced;
            return -1;
        }
        errno = error;
        return -1;
    }
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) || (expected_ && (IdentityOf(st) != IdentityOf(*expected_)))) {
        replaced_ = st;
        error = kErrReplaced;
    } else if (!(kernelSource_ = platform::OnKernelFileSystem(fd, st)) && !keepNonBlock &&
               ::fcntl(fd, F_SETFL, 0) != 0) {
        // A file of the kernel's own (/proc, /sys) stays non-blocking: some of them wait in a read
        // for what has not happened yet (/proc/kmsg), and there EAGAIN is the end of what it holds.
        error = errno;
    }
    if (error == 0) return fd;
    IO().Close(fd);
    errno = error;
    return -1;
}

OperationResult TCopyFile::OpenTarget(const FileAt& path, const struct stat& source, bool truncate, int& fd,
                                      struct stat& st, std::string& failedPath) {
    failedPath = path.Path();
    unnamed_ = false;
    FileSystemIO& io = IO();
    if (fresh_) {
        // A work file of our own that nothing else knows, made here: an empty regular file that is
        // neither the source nor held. Where the file system can, it has no name at all until it
        // is complete (O_TMPFILE, given its name by PlaceWorkFile); otherwise it is the hidden name,
        // created new (O_EXCL) and recorded at once in the journal of work files, so that what a
        // killed copy leaves is removed later (platform/WorkFiles). Its owner and mode are looked
        // at once it is complete (st_ino 0 until then).
        fresh_ = false;
        unnamed_ = false;
        st = {};
        const mode_t mode = source.st_mode & 0777;
        fd = -1;
        if (unnamedWanted_ && !noUnnamed_) {
            const std::string folder = path.dir == AT_FDCWD ? DirName(path.Path()) : std::string(".");
            fd = io.OpenAt(path.dir, folder.c_str(), O_WRONLY | O_TMPFILE | O_NOCTTY, mode, path.Path());
            unnamed_ = fd >= 0;
            if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) noUnnamed_ = true;
        }
        if (fd < 0) {
            fd = io.OpenAt(path.dir, path.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                           mode | S_IRUSR | S_IWUSR, path.Path());
            if (fd < 0) return OperationResult::Fail(errno);
            hiddenMade_ = true;
            struct stat made;
            hiddenIno_ = 0;
            if (::fstat(fd, &made) == 0) {
                hiddenDev_ = made.st_dev;
                hiddenIno_ = made.st_ino;
            }
            platform::RecordWorkFile(path.dir, path.name, fd);
        }
        return OperationResult::Ok();
    }
    // O_NOFOLLOW: an existing symlink at the target is never written through. O_NONBLOCK keeps a
    // FIFO at the target from blocking the interface.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    fd = io.OpenAt(path.dir, path.name, flags, 0666, path.Path());
    if (fd < 0 && errno == EACCES) {
        // A read-only target of ours: clear that attribute, as the overwrite was confirmed.
        struct stat st;
        if (::fstatat(path.dir, path.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && platform::SetModeAt(path.dir, path.name, (st.st_mode & 07777) | S_IWUSR, &st) == 0)
            fd = io.OpenAt(path.dir, path.name, flags, 0666, path.Path());
    }
    if (fd < 0) return OperationResult::Fail(errno);
    int error = 0;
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
        return OperationResult::Ok();
    }
    io.Close(fd);
    fd = -1;
    return OperationResult::Fail(error);
}

OperationResult TCopyFile::BufferedCopy(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                        int64_t pieceSize, bool append, bool resume) {
    (void)size;  // the real size decides; the caller's figure is only what it believed
    completed_ = false;
    sourceChanged_ = false;
    written_ = 0;
    unreadable_ = 0;
    FileSystemIO& io = IO();

    struct stat sst;
    const int in = OpenSource(src, sst);
    if (in < 0) {
        const int error = errno;
        fresh_ = false;
        if (error == kErrReplaced) return OperationResult::Fail(error);  // the caller copies what is there
        return AskRetry(op, ReadFailText(src.Path(), error), error);
    }
    HoldGuard holdSource(IdentityOf(sst));
    const int64_t realSize = sst.st_size;
    sourceSize_ = realSize;
    // A file whose size reads 0 may still hold data (/proc and many /sys files: the size is no
    // count of their bytes): it is read to its end, in whole blocks.
    const bool toEnd = realSize == 0;
    const bool work = fresh_;
    const int64_t normalBlock = realSize > kBlockSize || toEnd ? kBlockSize : std::max<int64_t>(realSize, 1);
    int64_t block = normalBlock;

    int piece = 1;
    std::string target = pieceSize > 0 ? dst.Path() + " 1" : dst.Path();
    int out = -1;
    std::string failedPath;
    int error = 0;
    struct stat tst;
    if (const OperationResult opened = OpenTarget(FileAt(dst.dir, target), sst, !(append || resume), out, tst, failedPath);
        !opened) {
        io.Close(in);
        return AskRetry(op, WriteFailText(Shown(failedPath), opened.error), opened.error);
    }
    HoldGuard holdTarget;
    if (tst.st_ino != 0) holdTarget.Set(IdentityOf(tst));  // a fresh hidden file is nobody else's
    openedTarget_ = target;
    // No piece is shorter than one block. A file that is read in one block (at most 32 KB) is one
    // piece holding it all: the next piece is never started for it, whatever the piece size.
    if (pieceSize > 0 && realSize <= kBlockSize) pieceSize = std::numeric_limits<int64_t>::max();
    if (pieceSize > 0 && pieceSize < block) pieceSize = block;

    const off_t old = append || resume ? tst.st_size : 0;
    off_t srcOff = resume ? old : 0;
    off_t dstOff = append ? old : 0;

    // The buffer is taken only when a block goes through memory (the kernel moves the rest).
    std::vector<char> buffer;
    const auto take = [&] {
        if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min<int64_t>(normalBlock, kBlockSize)));
    };
    if (realSize > kBlockSize) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool protectedMode = false;
    int singles = 0;
    OperationResult result;
    bool exhausted = false;
    // Holes are skipped (a sparse source stays sparse and fast) unless cutting into pieces: the
    // data extents are walked (SEEK_DATA, SEEK_HOLE) and only they are copied, each block ending
    // where its extent does, so that no byte of a hole is written. Without SEEK_DATA a source that
    // looks sparse goes through the buffer and its blocks of zeros are skipped instead (zeroScan).
    bool holes = pieceSize <= 0 && realSize > kBlockSize;
    bool zeroScan = false;
    off_t dataEnd = -1;
    bool skippedHole = false;
    QString shownName;
    // How whole blocks move: copy_file_range between files of one file system, sendfile between
    // any two, or through the buffer (pread/pwrite) where neither works.
    KernelWay kernel = S_ISREG(sst.st_mode) && realSize > 0 ? KernelWay::Range : KernelWay::None;

    while (!op.Cancelled) {
        // Also in protected mode: a hole holds no block that could fail to be read.
        if (holes && srcOff >= dataEnd) {
            const off_t data = io.Seek(in, srcOff, SEEK_DATA);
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
                    // The copy is of the file as it was opened: nothing more to read.
                    if (!toEnd && srcOff >= realSize && !protectedMode) {
                        op.FileBytes(written_);
                        exhausted = true;
                        break;
                    }
                } else {
                    holes = false;
                    zeroScan = !kernelSource_ && LooksSparse(sst);
                }
            } else {
                if (data > srcOff) {
                    written_ += data - srcOff;
                    dstOff += data - srcOff;
                    srcOff = data;
                    skippedHole = true;
                }
                const off_t hole = io.Seek(in, data, SEEK_HOLE);
                dataEnd = hole < 0 ? kNoData : hole;
            }
        }
        // A block never reaches past its data extent into the hole after it.
        int64_t want = block;
        if (holes && dataEnd != kNoData && dataEnd > srcOff)
            want = std::min<int64_t>(block, dataEnd - srcOff);
        // A whole block is moved inside the kernel when the two files allow it (one system call,
        // no copy through our buffer); the block size, events and cancel stay those of the read
        // and write below. Protected mode, single bytes and any failure go through the buffer,
        // which tells a failing read from a failing write.
        ssize_t n = -1;
        bool moved = false;
        if (kernel != KernelWay::None && !protectedMode && !zeroScan && block > 1) {
            off_t inOff = srcOff, outOff = dstOff;
            const ssize_t r = kernel == KernelWay::Range
                                  ? io.CopyRange(in, &inOff, out, &outOff, static_cast<size_t>(want))
                                  : io.SendRange(in, &inOff, out, &outOff, static_cast<size_t>(want));
            if (r > 0) {
                n = r;
                moved = true;
            } else if (r < 0 && NoKernelWay(errno)) {
                kernel = kernel == KernelWay::Range ? KernelWay::Send : KernelWay::None;
                continue;
            }
        }
        if (!moved) {
            take();
            n = io.Read(in, buffer.data(), static_cast<size_t>(want), srcOff);
            if (n < 0 && kernelSource_ && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
        }
        if (n > 0 && KernelFileTooLong(srcOff + n)) {
            result = AskRetry(op, ReadFailText(src.Path(), EFBIG), EFBIG);
            break;
        }
        if (n == 0) {
            // The file ends here. Before the size it had when it was opened and still has, its
            // size is no count of its bytes (/sys): the copy is of what it holds, and that is what
            // the copy is checked against. One that shrank meanwhile fails the check.
            if (toEnd || (srcOff < realSize && SizeStill(in, realSize))) sourceSize_ = srcOff;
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
                if (!op.Ask(ProtectedReadText(src.Path(), readError))) {
                    result = OperationResult::Fail(readError);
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
            if (const int failed = WriteAll(op, out, &zero, 1, dstOff, Shown(target))) {
                result = OperationResult::Fail(failed);
                break;
            }
            ++written_;
            ++unreadable_;
            ++srcOff;
            ++dstOff;
            block = 1;
            op.ProcessEvents();
            continue;
        }
        if (zeroScan && !moved) {
            // Its pages of zeros stay holes; the target gets its length at the end.
            skippedHole = true;
            const off_t shift = dstOff - srcOff;
            int failed = 0;
            if (!WriteNonZero(buffer.data(), static_cast<size_t>(n), srcOff, [&](const char* p, size_t len, off_t at) {
                    return (failed = WriteAll(op, out, p, len, at + shift, Shown(target))) == 0;
                })) {
                result = OperationResult::Fail(failed);
                break;
            }
        } else if (const int failed = moved ? 0 : WriteAll(op, out, buffer.data(), static_cast<size_t>(n), dstOff, Shown(target))) {
            result = OperationResult::Fail(failed);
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
                    result = AskRetry(op, WriteFailText(Shown(target), error), error);
                    break;
                }
                out = -1;
                block = normalBlock;
                target = dst.Path() + " " + std::to_string(piece);
                if (const OperationResult opened = OpenTarget(FileAt(dst.dir, target), sst, true, out, tst, failedPath);
                    !opened) {
                    result = AskRetry(op, WriteFailText(Shown(failedPath), opened.error), opened.error);
                    break;
                }
                holdTarget.Set(IdentityOf(tst));
                openedTarget_ = target;
                dstOff = 0;
            } else if (block > boundary - static_cast<int64_t>(written_)) {
                block = boundary - static_cast<int64_t>(written_);
            }
        }

        op.ProcessEvents();
        op.FileBytes(written_);
        if (realSize > kSecondBarSize) {
            const int64_t percent = static_cast<int64_t>(written_) * 100 / realSize;
            OperationUi& ui = op.Ui();
            if (ui.FilePercent() < 0 && percent > 7) {
                ui.SetFilePercent(0);
                shownName = DisplayPath(BaseName(src.Path())).left(23);
                op.SetStatus(shownName);
            }
            if (ui.FilePercent() >= 0) {
                const int rounded = static_cast<int>((written_ * 100.0) / realSize + 0.5);
                if (rounded % 5 == 0 && ui.FilePercent() != std::min(rounded, 100)) ui.SetFilePercent(std::min(rounded, 100));
            }
        }
        // The copy is of the file as it was opened: at its size it is complete (no extra read).
        if (!toEnd && srcOff >= realSize && !protectedMode) {
            exhausted = true;
            break;
        }
    }

    if (result == OperationStatus::Done && exhausted && out >= 0) {
        // The target's real length, checked by the caller; a trailing hole gives it the source's.
        struct stat now;
        if (::fstat(out, &now) != 0) {
            error = errno;
            result = AskRetry(op, WriteFailText(Shown(target), error), error);
        } else if (skippedHole && pieceSize <= 0 && now.st_size < dstOff) {
            if (io.Truncate(out, dstOff) != 0) {
                error = errno;
                result = AskRetry(op, WriteFailText(Shown(target), error), error);
            }
            now.st_size = dstOff;
        }
        copiedSize_ = now.st_size;
        // Written meanwhile (in place too, the size unchanged): the copy may hold old and new
        // blocks; the caller checks it as one of another size.
        sourceChanged_ = !Unchanged(in, sst);
        if (tst.st_ino == 0) tst = now;  // a fresh file: its real owner and mode
        if (result == OperationStatus::Done) {
            // Zeros in place of what could not be read: the copy is not the source's and does not
            // take its dates (a later comparison by size and date finds it different); the end of
            // the operation names it.
            if (unreadable_ == 0) SetTimes(out, sst);
            else op.NoteUnreadable(src.Path(), Shown(target), unreadable_);
            completed_ = true;
        }
    }
    // A cancelled or failed copy keeps the partial target without the source's dates.
    if (op.Ui().FilePercent() >= 0) op.Ui().SetFilePercent(-1);
    if (out >= 0) {
        if (tst.st_ino != 0) GiveAttributes(out, tst, sst);  // (a fresh file that failed goes)
        if (work && completed_) {
            keptOut_ = out;  // a work file: given its name by the caller, then closed
        } else if (io.Close(out) != 0 && result == OperationStatus::Done) {
            error = errno;
            completed_ = false;
            result = AskRetry(op, WriteFailText(Shown(target), error), error);
        }
    }
    io.Close(in);
    return result;
}

OperationResult TCopyFile::SystemCopy(Operation& op, const FileAt& src, const FileAt& dst) {
    completed_ = false;
    sourceChanged_ = false;
    written_ = 0;
    QThread::yieldCurrentThread();
    FileSystemIO& io = IO();
    struct stat sst;
    const int in = OpenSource(src, sst);
    if (in < 0) {
        const int error = errno;
        fresh_ = false;
        if (error == kErrReplaced) return OperationResult::Fail(error);  // the caller copies what is there
        return AskRetry(op, SystemFailText(src.Path(), error), error);
    }
    HoldGuard holdSource(IdentityOf(sst));
    sourceSize_ = sst.st_size;
    const bool work = fresh_;
    int out = -1;
    std::string failedPath;
    int error = 0;
    struct stat tst;
    if (const OperationResult opened = OpenTarget(dst, sst, true, out, tst, failedPath); !opened) {
        io.Close(in);
        return AskRetry(op, SystemFailText(src.Path(), opened.error), opened.error);
    }
    HoldGuard holdTarget;
    if (tst.st_ino != 0) holdTarget.Set(IdentityOf(tst));  // a fresh hidden file is nobody else's
    openedTarget_ = dst.Path();
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

    off_t off = 0;
    // A file whose size reads 0 is read to its end: no data extents to look for.
    const bool toEnd = sst.st_size == 0;
    off_t dataEnd = toEnd ? kNoData : -1;
    off_t finalSize = 0;
    KernelWay way = KernelWay::Range;
    bool ok = true;
    bool exhausted = false;
    // Only the data extents are copied (see BufferedCopy); without SEEK_DATA a source that looks
    // sparse is read through memory and its blocks of zeros stay holes.
    bool zeroScan = false;
    std::vector<char> buffer;
    while (!op.Cancelled) {
        if (off >= dataEnd) {
            const off_t data = io.Seek(in, off, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    finalSize = std::max<off_t>(off, sst.st_size);
                    exhausted = true;
                    break;
                }
                dataEnd = kNoData;
                if (!kernelSource_ && LooksSparse(sst)) {
                    zeroScan = true;
                    way = KernelWay::None;
                }
            } else {
                off = data;
                const off_t hole = io.Seek(in, data, SEEK_HOLE);
                dataEnd = hole < 0 ? kNoData : hole;
            }
        }
        const size_t chunk = static_cast<size_t>(std::min<off_t>(dataEnd - off, kSystemChunk));
        ssize_t r;
        if (way != KernelWay::None) {
            off_t inOff = off, outOff = off;
            r = way == KernelWay::Range ? io.CopyRange(in, &inOff, out, &outOff, chunk)
                                        : io.SendRange(in, &inOff, out, &outOff, chunk);
            if (r < 0 && NoKernelWay(errno)) {
                // No copy_file_range between these two files (another file system): sendfile, and
                // where that cannot either, through memory.
                way = way == KernelWay::Range ? KernelWay::Send : KernelWay::None;
                continue;
            }
        } else {
            buffer.resize(kBlockSize);
            r = io.Read(in, buffer.data(), std::min<size_t>(chunk, buffer.size()), off);
            if (r < 0 && kernelSource_ && (errno == EAGAIN || errno == EWOULDBLOCK)) r = 0;
            if (r > 0 && KernelFileTooLong(off + r)) {
                errno = EFBIG;
                r = -1;
            }
            const auto writeAll = [&](const char* p, size_t len, off_t at) {
                size_t done = 0;
                while (done < len) {
                    const ssize_t wr = io.Write(out, p + done, len - done, at + static_cast<off_t>(done));
                    if (wr <= 0) {
                        if (wr == 0) errno = ENOSPC;
                        return false;
                    }
                    done += static_cast<size_t>(wr);
                }
                return true;
            };
            if (r > 0 && !(zeroScan ? WriteNonZero(buffer.data(), static_cast<size_t>(r), off, writeAll)
                                    : writeAll(buffer.data(), static_cast<size_t>(r), off)))
                r = -1;
        }
        if (r > 0 && KernelFileTooLong(off + r)) {
            errno = EFBIG;
            r = -1;
        }
        if (r < 0) {
            error = errno;
            ok = false;
            break;
        }
        if (r == 0) {  // the source ended (early with its size unchanged: what it holds is the measure)
            finalSize = off;
            if (toEnd || (off < sst.st_size && SizeStill(in, sst.st_size))) sourceSize_ = off;
            exhausted = true;
            break;
        }
        off += r;
        written_ += static_cast<uint64_t>(r);
        op.ProcessEvents();
        op.FileBytes(written_);
    }

    OperationResult result;
    if (ok && exhausted) {
        struct stat now;
        if (::fstat(out, &now) != 0 || (now.st_size < finalSize && io.Truncate(out, finalSize) != 0)) {
            error = errno;
            ok = false;
        } else {
            copiedSize_ = std::max<off_t>(now.st_size, finalSize);
            sourceChanged_ = !Unchanged(in, sst);  // written meanwhile: checked by the caller
            if (tst.st_ino == 0) tst = now;  // a fresh file: its real owner and mode
            SetTimes(out, sst);
            completed_ = true;
        }
    }
    if (tst.st_ino != 0) GiveAttributes(out, tst, sst);
    if (work && completed_) {
        keptOut_ = out;  // a work file: given its name by the caller, then closed
    } else if (io.Close(out) != 0 && ok) {
        error = errno;
        ok = false;
        completed_ = false;
    }
    io.Close(in);
    if (!ok) result = AskRetry(op, SystemFailText(src.Path(), error), error);
    return result;
}

void TCopyFile::NoteIncomplete(Operation& op) {
    if (!completed_ && !openedTarget_.empty()) op.NoteIncomplete(openedTarget_);
}

void TCopyFile::ShowTargetAs(const std::string& working, const std::string& shown) {
    workTarget_ = working;
    shownTarget_ = shown;
}

const std::string& TCopyFile::Shown(const std::string& path) const {
    return !workTarget_.empty() && path == workTarget_ ? shownTarget_ : path;
}

namespace {

// `path` is the target of a copy under a new name (see Operation::FreshTarget).
bool IsFreshTarget(const Operation& op, const std::string& path) {
    return op.NextFreshName && !op.FreshTarget.empty() && path == op.FreshTarget;
}

// The copy's new name `path` was found taken: true, with the next free name in `path`, when it
// is the fresh target of the operation (anything else is asked about as before).
bool PassOverTaken(Operation& op, std::string& path) {
    if (!IsFreshTarget(op, path)) return false;
    path = op.NextFreshName();
    return !path.empty();
}

// Why nothing may be written to dst, checked again right before it is replaced: a folder in its
// place, the source itself (also through a link) or a file a running operation holds. 0: none.
int ReplaceRefusal(const FileAt& src, const FileAt& dst) {
    struct stat st;
    if (::fstatat(dst.dir, dst.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (SameFile(src, dst)) return kErrSameFile;
    if (HeldFiles::IsHeld(IdentityOf(st))) return kErrHeld;
    return 0;
}

int RenameFile(const FileAt& from, const FileAt& to, unsigned flags) {
    return IO().RenameAt(from.dir, from.name, to.dir, to.name, flags, from.Path(), to.Path());
}

void RemoveFile(const FileAt& file) { IO().RemoveAt(file.dir, file.name, 0, file.Path()); }

// Renames the finished copy to its final name: over the old target (replace), or only onto a free
// name (EEXIST otherwise). 0 or the error number.
int PlaceCopy(const FileAt& temp, const FileAt& dst, bool replace) {
    if (replace) return RenameFile(temp, dst, 0) == 0 ? 0 : errno;
    if (RenameFile(temp, dst, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a second name made by a link (which never
    // replaces), then the work name removed; where links cannot be made either, a checked plain
    // rename.
    if (::linkat(temp.dir, temp.name, dst.dir, dst.name, 0) == 0) {
        RemoveFile(temp);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st;
    if (::fstatat(dst.dir, dst.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return RenameFile(temp, dst, 0) == 0 ? 0 : errno;
}

}  // namespace

OperationResult TCopyFile::CopyToWorkFile(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                          const struct stat* expected) {
    DropWorkFile();
    workDir_ = dst.dir;
    workTemp_ = TemporarySibling(dst.Path());
    ShowTargetAs(workTemp_, dst.Path());
    const FileAt tempAt(dst.dir, workTemp_);
    fresh_ = unnamedWanted_ = true;
    expected_ = expected;
    const OperationResult result =
        op.SystemCopyOption ? SystemCopy(op, src, tempAt) : BufferedCopy(op, src, tempAt, size, 0, false, false);
    fresh_ = unnamedWanted_ = false;
    expected_ = nullptr;
    return result;
}

int TCopyFile::PlaceWorkFile(const FileAt& dst, bool replace) {
    if (keptOut_ < 0) return EBADF;
    // An unnamed file takes a free name directly; to replace a file it gets the hidden name first,
    // recorded in the journal of work files before it has it (a process killed right then leaves a
    // file that a later writer here removes), and that name is renamed over the target.
    if (unnamed_ && !replace) {
        if (IO().LinkFileAt(keptOut_, dst.dir, dst.name, dst.Path()) != 0) return errno;
    } else {
        if (workTemp_.empty()) workTemp_ = TemporarySibling(dst.Path());
        const FileAt hidden(dst.dir, workTemp_);
        if (unnamed_ && !hiddenMade_) {
            platform::RecordWorkFile(hidden.dir, hidden.name, keptOut_);
            if (IO().LinkFileAt(keptOut_, hidden.dir, hidden.name, hidden.Path()) != 0) {
                const int error = errno;
                platform::ForgetWorkFile(hidden.dir, hidden.name);
                return error;
            }
            hiddenMade_ = true;
            struct stat made;
            hiddenIno_ = 0;
            if (::fstat(keptOut_, &made) == 0) {
                hiddenDev_ = made.st_dev;
                hiddenIno_ = made.st_ino;
            }
        }
        if (const int error = PlaceCopy(hidden, dst, replace)) return error;
        platform::ForgetWorkFile(hidden.dir, hidden.name);
    }
    hiddenMade_ = false;
    // Closed (and so unlocked) only now that it has its name. A file that cannot be closed may
    // not hold what was written: a new target goes again.
    const int fd = keptOut_;
    keptOut_ = -1;
    if (IO().Close(fd) == 0) return 0;
    const int error = errno;
    if (!replace) RemoveFile(dst);
    return error;
}

void TCopyFile::DropWorkFile() {
    const FileAt hidden(workDir_, workTemp_);
    // The hidden name is removed only while it still leads to the file written here (its device
    // and inode taken when it got the name), whether or not that file is still open.
    bool ours = false;
    if (hiddenMade_ && hiddenIno_ != 0) {
        struct stat now;
        ours = ::fstatat(hidden.dir, hidden.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
               now.st_dev == hiddenDev_ && now.st_ino == hiddenIno_;
    }
    if (keptOut_ >= 0) IO().Close(keptOut_);
    keptOut_ = -1;
    hiddenIno_ = 0;
    if (hiddenMade_) {
        if (ours) RemoveFile(hidden);
        platform::ForgetWorkFile(hidden.dir, hidden.name);
    }
    hiddenMade_ = false;
}

OperationResult TCopyFile::CopyOneFile(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                       int64_t pieceSize, bool append, bool resume, bool targetAbsent,
                                       const struct stat* listed) {
    completed_ = false;
    openedTarget_.clear();
    ShowTargetAs({}, {});
    // A folder this operation writes into loses what killed writers left there (one it made holds
    // nothing of theirs).
    if (!targetAbsent) op.WorkFiles.Sweep(dst.dir, DirName(dst.Path()));
    if (append || resume) {
        const OperationResult r = BufferedCopy(op, src, dst, size, pieceSize, append, resume);
        if (completed_) return OperationResult::Ok();
        if (r.error == kErrReplaced) ReportNoAccess(op, src.Path(), kErrReplaced);
        op.Failed = true;
        NoteIncomplete(op);
        return op.Cancelled ? OperationResult::Cancel() : OperationResult::Fail(r.error);
    }
    // An existing target is asked about. A file onto itself is refused by the copy: asking to
    // overwrite it would be absurd. A folder in the target's place is never offered for
    // overwriting: the copy then fails with the real reason (EISDIR).
    op.AppendMode = false;
    struct stat existing;
    // A copy's new name taken since it was chosen is passed over when the copy is placed.
    const bool exists = !(targetAbsent && pieceSize <= 0) && !IsFreshTarget(op, dst.Path()) &&
                        ::fstatat(dst.dir, dst.name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISDIR(existing.st_mode)) {
        const std::string firstPiece = pieceSize > 0 ? dst.Path() + " 1" : std::string();
        if (!SameFile(src, pieceSize > 0 ? FileAt(dst.dir, firstPiece) : dst) && !ConfirmOverwrite(op, dst, src))
            return OperationResult::Skip();
    }
    append = resume = op.AppendMode;
    if (pieceSize > 0 || append) {
        // Pieces and "&Дописать" write where they stand: an appended target keeps its old bytes.
        OperationResult result = OperationResult::Again();
        while (result == OperationStatus::Retry) {
            result = BufferedCopy(op, src, dst, size, pieceSize, append, resume);
        }
        if (result.error == kErrReplaced) {
            // Pieces and appending are of a regular file only: what is there now is named.
            ReportNoAccess(op, src.Path(), kErrReplaced);
            return result;
        }
        if (result == OperationStatus::Failed) {
            op.Failed = true;
            NoteIncomplete(op);
            if (!op.Ask(QStringLiteral("Продолжить копирование?"))) op.Cancelled = true;
            return result;
        }
        if (completed_) return OperationResult::Ok();
        op.Failed = true;
        NoteIncomplete(op);
        return OperationResult::Cancel();
    }
    return CopyReplacing(op, src, dst, size, exists, listed);
}

bool TCopyFile::CopySmall(const FileAt& src, const FileAt& dst, const struct stat& listed) {
    if (noUnnamed_ || noSmallWay_ || dst.dir == AT_FDCWD) return false;
    FileSystemIO& io = IO();
    // What is opened must be the listed file; anything else (another file or no regular file in
    // its place) goes the whole way, which says what it is. Mode, owner and dates are the opened
    // file's, never the listing's: it may have changed since (made private, say). O_NONBLOCK
    // stays: it changes nothing for a regular file, and only copy_file_range reads this one (one
    // system call per file saved).
    struct stat st;
    const int in = OpenSource(src, st, true);
    if (in < 0) return false;
    if (IdentityOf(st) != IdentityOf(listed) || st.st_size > kBlockSize) {
        io.Close(in);
        return false;
    }
    const int out = io.OpenAt(dst.dir, ".", O_WRONLY | O_TMPFILE | O_NOCTTY, st.st_mode & 0777, dst.Path());
    if (out < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) noUnnamed_ = true;
        io.Close(in);
        return false;
    }
    // One byte more than its size is asked for: getting exactly that size shows that the file
    // ends there now. Nothing else reads or writes the unnamed file, so what the call answers is
    // what it holds.
    const int64_t size = st.st_size;
    off_t inOff = 0, outOff = 0;
    const ssize_t n = io.CopyRange(in, &inOff, out, &outOff, static_cast<size_t>(size) + 1);
    // Files the kernel cannot copy between (other file systems) go the whole way from now on.
    if (n < 0 && NoKernelWay(errno)) noSmallWay_ = true;
    // A file written during the call (in place: the same size) goes the whole way, which checks
    // and asks.
    bool ok = n == size && Unchanged(in, st);
    if (ok) {
        // The new file's bits and group follow from its folder; only a default ACL there (which
        // decides them instead of the umask) calls for looking at the file itself.
        const NewFileDefaults& made = DefaultsIn(dst);
        struct stat now {};
        if (made.mask >= 0) {
            now.st_mode = S_IFREG | (st.st_mode & 0777 & static_cast<mode_t>(made.mask));
            now.st_uid = EffectiveUser();
            now.st_gid = made.gid;
        } else {
            ok = ::fstat(out, &now) == 0;
        }
        if (ok) {
            SetTimes(out, st);
            GiveAttributes(out, now, st);
        }
    }
    io.Close(in);
    if (!ok) {
        io.Close(out);
        return false;
    }
    workDir_ = dst.dir;
    workTemp_.clear();
    keptOut_ = out;
    unnamed_ = true;
    completed_ = true;
    written_ = static_cast<uint64_t>(size);
    sourceSize_ = copiedSize_ = size;
    sourceChanged_ = false;
    return true;
}

const TCopyFile::NewFileDefaults& TCopyFile::DefaultsIn(const FileAt& dst) {
    std::string_view folder(dst.Path());
    folder = folder.substr(0, folder.size() - std::strlen(dst.name));
    if (folder == defaultsFolder_) return defaults_;
    defaultsFolder_.assign(folder);
    defaults_ = {};
    if (umask_ < 0) umask_ = static_cast<int>(platform::ProcessUmask());
    struct stat st;
    // Without a default ACL a new file's bits are what was asked less the umask; its group is the
    // folder's where the folder passes it on (set-group-ID), else this process's.
    if (::fgetxattr(dst.dir, "system.posix_acl_default", nullptr, 0) < 0 &&
        (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) && ::fstat(dst.dir, &st) == 0) {
        defaults_.mask = 0777 & ~umask_;
        defaults_.gid = (st.st_mode & S_ISGID) ? st.st_gid : ::getegid();
    }
    return defaults_;
}

OperationResult TCopyFile::CopyAsItIsNow(Operation& op, const FileAt& src, const FileAt& dst) {
    // A link, FIFO, device, socket or folder put in the listed file's place is not what the person
    // chose to copy: it is named as left out, never opened, followed or made anew at the target
    // (no device node is ever made there for it).
    (void)dst;
    ReportNoAccess(op, src.Path(), kErrReplaced);
    return OperationResult::Fail(kErrReplaced);
}

OperationResult TCopyFile::CopyReplacing(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                         bool existed, const struct stat* listed) {
    // The copy is written into a work file (unnamed where the file system allows, else a hidden
    // name beside the target), checked, and only then given the target's name: the target's name
    // shows either the old file whole or the new one whole. Esc, a full disk or any failure drops
    // the work file and leaves the old target (or no file at all) as it was.
    const bool system = op.SystemCopyOption;
    const auto askRetry = [&](int error) {
        if (Unmendable(error)) {
            op.Ui().ShowError(WriteRefusedText(dst.Path(), error));
            return OperationResult::Fail(error);
        }
        return AskRetry(op, system ? SystemFailText(src.Path(), error) : WriteFailText(dst.Path(), error), error);
    };
    // A small file listed just before goes in one call (see CopySmall) when its name is free.
    bool small = !system && !existed && listed && S_ISREG(listed->st_mode) && listed->st_size <= kBlockSize;
    OperationResult result = OperationResult::Again();
    while (result == OperationStatus::Retry) {
        completed_ = false;
        DropWorkFile();  // what a failed attempt left
        // A name that was free is taken only by a link or rename that refuses to replace (below);
        // one that was there is checked now and again right before it is replaced.
        if (const int refusal = existed ? ReplaceRefusal(src, dst) : 0) {
            result = askRetry(refusal);
            continue;
        }
        // What is read is the listed file (when there is a listing): another file put in its place
        // is named, whichever way the copy goes.
        result = small && CopySmall(src, dst, *listed) ? OperationResult::Ok() : CopyToWorkFile(op, src, dst, size, listed);
        small = false;
        if (result.error == kErrReplaced) {
            DropWorkFile();
            ShowTargetAs({}, {});
            return CopyAsItIsNow(op, src, dst);
        }
        if (result != OperationStatus::Done || !completed_) continue;
        int error = 0;
        if (copiedSize_ != sourceSize_ || sourceChanged_) {
            error = kErrVerify;  // the source grew, shrank or was written while it was copied
        } else if (const int refusal = existed ? ReplaceRefusal(src, dst) : 0) {
            error = refusal;
        } else if ((error = PlaceWorkFile(dst, existed)) == EEXIST && !existed && IsFreshTarget(op, dst.Path())) {
            // A new name taken while the copy ran (another copy's, say): the next free one.
            std::string fresh = dst.Path();
            while (error == EEXIST && PassOverTaken(op, fresh)) error = PlaceWorkFile(FileAt(dst.dir, fresh), false);
        } else if (error == EEXIST && !existed) {
            // A file of that name appeared while the copy ran: asked about like any existing one.
            existed = true;
            if (!ConfirmOverwrite(op, dst, src)) {
                DropWorkFile();
                completed_ = false;
                ShowTargetAs({}, {});
                return OperationResult::Skip();
            }
            error = PlaceWorkFile(dst, true);
        }
        if (error != 0) {
            completed_ = false;
            result = askRetry(error);
        }
    }
    DropWorkFile();
    ShowTargetAs({}, {});
    if (result == OperationStatus::Failed) {
        op.Failed = true;
        // Gone on without it: the end names it (a stop is said by the end as a stop).
        if (!op.Ask(QStringLiteral("Продолжить копирование?"))) op.Cancelled = true;
        else op.NoteNotCopied(src.Path(), result.error);
        return result;
    }
    if (completed_) return OperationResult::Ok();
    op.Failed = true;
    return OperationResult::Cancel();
}

// ---------------------------------------------------------------------------------------------

bool TargetExists(const FileAt& target) {
    struct stat st;
    return ::fstatat(target.dir, target.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ConfirmOverwrite(Operation& op, const FileAt& target, const FileAt& source, bool offerAppend) {
    op.AppendMode = false;
    struct stat t;
    if (::fstatat(target.dir, target.name, &t, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (op.YesToAll) return true;
    if (op.NoToAll) return false;
    struct stat s;
    const bool haveSource = ::fstatat(source.dir, source.name, &s, AT_SYMLINK_NOFOLLOW) == 0;
    const QString none = QStringLiteral("0");
    // A file without write permission (for everyone, or for this user) is replaced only when the
    // person knows that it is read-only: the question says so.
    const bool readOnly = S_ISREG(t.st_mode) && ((t.st_mode & 0222) == 0 ||
                                                  (::faccessat(target.dir, target.name, W_OK, AT_EACCESS) != 0 && errno == EACCES));
    const QString text =
        (readOnly ? QStringLiteral("Файл %1 уже существует и доступен только для чтения.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6")
                  : QStringLiteral("Файл %1 уже существует.\nЗаменить: \n  Размер: %2 байт\n  Дата: %3\nНовым: %4\n  Размер: %5 байт\n  Дата: %6"))
            .arg(DisplayPath(target.Path()), SizeTextOf(t), DateTextOf(t), DisplayPath(op.ShownSource(source.Path())),
                 haveSource ? SizeTextOf(s) : none, haveSource ? DateTextOf(s) : none);
    switch (offerAppend ? op.Ui().AskOverwriteAppend(text) : op.Ui().AskYesAllNoAll(text)) {
    case 5: op.AppendMode = true; return true;
    case 4: op.NoToAll = true; return false;
    case 2: op.YesToAll = true; return true;
    case 1: return true;
    default: return false;
    }
}

void CopyAttributes(const FileAt& dst, const struct stat& st, bool withTimes) {
    if (EffectiveUser() == 0) (void)::fchownat(dst.dir, dst.name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    // Never through a link that took the made name's place meanwhile.
    if (!S_ISLNK(st.st_mode)) (void)platform::SetModeAt(dst.dir, dst.name, st.st_mode & 07777);
    if (withTimes) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(dst.dir, dst.name, times, AT_SYMLINK_NOFOLLOW);
    }
}

std::string TemporarySibling(const std::string& path) {
    return JoinPath(DirName(path), platform::WorkFileName(BaseName(path)));
}

OperationResult CopyLinkOrSpecial(const FileAt& src, const FileAt& dst, const struct stat& st, Operation* fresh) {
    const std::string temp = TemporarySibling(dst.Path());
    const FileAt tempAt(dst.dir, temp);
    if (S_ISLNK(st.st_mode)) {
        std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlinkat(src.dir, src.name, text.data(), text.size());
        if (n < 0) return OperationResult::Fail(errno);
        text.resize(static_cast<size_t>(n));
        if (IO().MakeSymlinkAt(text, tempAt.dir, tempAt.name, temp) != 0) return OperationResult::Fail(errno);
    } else if (::mknodat(tempAt.dir, tempAt.name, st.st_mode, st.st_rdev) != 0) {
        return OperationResult::Fail(errno);
    }
    CopyAttributes(tempAt, st, true);
    if (fresh && IsFreshTarget(*fresh, dst.Path())) {
        // Only ever onto a free name: one taken meanwhile is passed over for the next.
        std::string name = dst.Path();
        int error = PlaceCopy(tempAt, FileAt(dst.dir, name), false);
        while (error == EEXIST && PassOverTaken(*fresh, name)) error = PlaceCopy(tempAt, FileAt(dst.dir, name), false);
        if (error == 0) return OperationResult::Ok();
        RemoveFile(tempAt);
        return OperationResult::Fail(error);
    }
    if (HeldFiles::IsPathHeld(dst)) {
        RemoveFile(tempAt);
        return OperationResult::Fail(kErrHeld);
    }
    if (RenameFile(tempAt, dst, 0) != 0) {
        const int error = errno;
        RemoveFile(tempAt);
        return OperationResult::Fail(error);
    }
    return OperationResult::Ok();
}

namespace {

// A symlink or special file inside a copy: recreated, never followed or opened.
OperationResult CopyLeaf(Operation& op, const FileAt& path, const FileAt& target, const struct stat& st) {
    if (!IsFreshTarget(op, target.Path()) && !ConfirmOverwrite(op, target, path)) return OperationResult::Skip();
    OperationResult made;
    for (;;) {
        made = CopyLinkOrSpecial(path, target, st, &op);
        if (made) return made;
        if (!op.Ask(SystemFailText(path.Path(), made.error))) break;
    }
    op.Failed = true;
    if (!op.Ask(QStringLiteral("Продолжить копирование?"))) op.Cancelled = true;
    else op.NoteNotCopied(path.Path(), made.error);
    return made;
}

void AskGoOnCopying(Operation& op) {
    if (!op.Ask(QStringLiteral("Продолжить копирование?"))) op.Cancelled = true;
}

// A copy's folder under a new name: made by this copy, never one that stands there (a name taken
// meanwhile is passed over for the next free one). `path` ends as the folder made.
bool MakeFreshFolder(Operation& op, std::string& path, const std::function<void(int error)>& goOn, bool* made) {
    for (;;) {
        if (IO().MakeDirAt(AT_FDCWD, path.c_str(), 0700, path) == 0) {
            *made = true;
            return true;
        }
        const int error = errno;
        if (error == EEXIST && PassOverTaken(op, path)) continue;
        if (!RetryFolder(op, FolderProblem::Create, path, error, goOn)) return false;
    }
}

// Copies the listed tree `src` (its lstat rootSt, its listing, `total` bytes) to the folder dst.
// `result` comes in as what the listing made of it (a folder that could not be read fails it).
OperationResult CopyListedTree(TCopyFile& copier, Operation& op, const ListedItem& item,
                               const std::vector<TreeEntry>& list, uint64_t total, OperationResult result,
                               const std::string& wanted) {
    std::string dst = wanted;
    const std::string& src = item.path;
    const struct stat& rootSt = item.st;
    // The tree read is the folder listed, reached inside its own folder: never where its path
    // leads by now. One no longer there as listed is named, and nothing is made for it.
    const int sourceFd = OpenListedFolder(item);
    if (sourceFd < 0) {
        const int error = errno;
        ReportNoAccess(op, src, error);
        return OperationResult::Fail(error);
    }
    TreeFolders from(list, src, sourceFd);
    // A folder that cannot be read or created: "повторить?", then whether to go on without it.
    const auto goOn = [&op](int) { AskGoOnCopying(op); };
    bool rootMade = false;
    const bool linkAllowed = !op.CommandLine.empty();
    if (IsFreshTarget(op, dst) ? !MakeFreshFolder(op, dst, goOn, &rootMade)
                               : !MakeTargetFolder(op, dst, goOn, &rootMade, false, linkAllowed)) {
        op.Failed = true;
        return op.Cancelled ? OperationResult::Cancel() : OperationResult::Fail();
    }
    // The folder just found or made is the one written into: a link put in its place since is
    // not followed (ELOOP), and its sub-folders are opened the same way (TreeFolders).
    const int rootFd = IO().OpenFolderAt(AT_FDCWD, dst.c_str(), dst, linkAllowed);
    if (rootFd < 0) {
        const int error = errno;
        ReportNoAccess(op, dst, error);
        op.Failed = true;
        return OperationResult::Fail(error);
    }
    op.AddBytes(1);
    op.SetStatus(QStringLiteral("Копирование..."));
    QThread::yieldCurrentThread();

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    uint64_t done = 0;
    // Both trees are reached by name inside their open folders, whatever their depth.
    TreeFolders to(list, dst, rootFd, false);
    std::vector<size_t> folders;
    // Per folder line: its target was made by this copy (nothing can be in its way there, so its
    // files are not looked for first; one that appears meanwhile still gets the question, as the
    // new file's name is taken only by a rename that never replaces); or it is passed over (its
    // target could not be made or a folder could not be opened).
    enum : char { kExisting = 0, kMade = 1, kPassed = 2 };
    std::vector<char> state(list.size(), kExisting);
    const auto stateOf = [&](size_t folder) { return folder == kTreeTop ? char(rootMade ? kMade : kExisting) : state[folder]; };
    for (size_t j = 0; j < list.size(); ++j) {
        if (op.Cancelled) {
            result = OperationResult::Cancel();
            break;
        }
        const TreeEntry& e = list[j];
        const char parentState = stateOf(e.parent);
        if (parentState == kPassed) {
            if (e.isDir) state[j] = kPassed;
            op.AddBytes(e.size + 1);
            continue;
        }
        const int sdir = from.FolderOf(j);
        const int tdir = sdir < 0 ? -1 : to.FolderOf(j);
        if (sdir < 0 || tdir < 0) {
            // A folder that vanished or was replaced since it was listed: its contents go unread.
            const int error = errno;
            ReportNoAccess(op, sdir < 0 ? from.Path() : to.Path(), error);
            if (result) result = OperationResult::Fail(error);
            if (e.parent != kTreeTop) state[e.parent] = kPassed;
            if (e.isDir) state[j] = kPassed;
            op.AddBytes(e.size + 1);
            continue;
        }
        const std::string sourcePath = from.EntryPath(j);
        const std::string targetPath = to.EntryPath(j);
        const FileAt source(sdir, sourcePath), target(tdir, targetPath);
        if (e.isDir) {
            bool made = false;
            if (MakeTargetFolder(op, target, goOn, &made, parentState == kMade)) {
                folders.push_back(j);
                if (made) state[j] = kMade;
            } else {
                state[j] = kPassed;
                if (result) result = OperationResult::Fail();
            }
        } else if (S_ISREG(e.st.st_mode)) {
            const OperationResult r = copier.CopyOneFile(op, source, target, static_cast<int64_t>(e.size), 0, false,
                                                         false, parentState == kMade, &e.st);
            if (!r && result) result = r;
        } else {
            const OperationResult r = CopyLeaf(op, source, target, e.st);
            if (!r && result) result = r;
        }
        done += e.size;
        op.AddBytes(e.size + 1);
        if (clock.elapsed() - last > 2000) {
            last = clock.elapsed();
            op.SetStatus(SpeedLine(QStringLiteral("Скопировано"), done, total, static_cast<double>(last)));
        }
        op.ProcessEvents();
    }
    // The folders this copy made get their permissions (and, after a complete copy, their dates)
    // once their contents are in. A folder that already stood keeps its own mode, owner and times:
    // a merge into it is no reason to open it to others or hand it to the source's owner.
    const bool withTimes = !op.Cancelled;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (state[*it] != kMade) continue;
        const int tdir = to.FolderOf(*it);
        if (tdir < 0) continue;
        const std::string targetPath = to.EntryPath(*it);
        CopyAttributes(FileAt(tdir, targetPath), list[*it].st, withTimes);
    }
    if (rootMade) CopyAttributes(dst, rootSt, withTimes);
    if (!result) op.Failed = true;
    return result;
}

}  // namespace

namespace {

// The item itself, taken inside its folder (see ListedItems.h): nothing of the interface, so it
// may run off the window's thread. `previous` lends its open folder when it is the same.
void ExamineItem(const std::string& path, PlannedItem& item, const PlannedItem* previous = nullptr) {
    item = PlannedItem{};
    item.examined = true;
    item.listed = TakeListedItem(path, previous && previous->examined ? &previous->listed : nullptr);
    item.st = item.listed.st;
    if ((item.error = item.listed.error) != 0) return;
    item.units = static_cast<uint64_t>(S_ISREG(item.st.st_mode) ? item.st.st_size : 0) + 1;
}

// A folder's listing (its unreadable parts are asked about).
void ListPlannedFolder(Operation& op, const std::string& path, PlannedItem& item) {
    TreeOptions options;
    const auto goOn = [&op](int) { AskGoOnCopying(op); };
    options.unreadable = [&](const std::string& folder, int error) {
        if (RetryFolder(op, FolderProblem::Read, folder, error, goOn)) return true;
        if (item.listing) item.listing = OperationResult::Fail(error);
        // Going on: the folder is made in the target all the same, so the end names what it lacks.
        if (!op.Cancelled) op.NoteUnreadFolder(folder, error, Operation::LeftOut::Copied);
        return false;
    };
    const int fd = OpenListedFolder(item.listed);
    if (fd < 0) {
        item.error = errno;
        return;
    }
    item.total = ListTree(path, item.tree, &op, options, fd);
    item.units += item.total + item.tree.size();
}

}  // namespace

void PlanCopyItem(Operation& op, const std::string& path, PlannedItem& item) {
    ExamineItem(path, item);
    if (item.error == 0 && S_ISDIR(item.st.st_mode)) ListPlannedFolder(op, path, item);
}

std::vector<PlannedItem> PlanCopy(Operation& op, const std::vector<std::string>& paths) {
    op.SetStatus(QStringLiteral("Просмотр..."));
    // Every item is examined off the window's thread (50,000 marked files take a while, and the
    // window answers meanwhile; Esc stops it), and the plan itself is made there: a million
    // planned items take the window's thread nothing. The folders among them are then listed
    // here, where the listing takes events itself and a folder that cannot be read is asked about.
    std::vector<PlannedItem> plan;
    std::vector<size_t> folders;
    uint64_t units = 0;
    const auto examine = [&](const std::atomic<bool>* stop, ScanCount* count) {
        plan.resize(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            if (stop && stop->load(std::memory_order_relaxed)) break;
            ExamineItem(paths[i], plan[i], i > 0 ? &plan[i - 1] : nullptr);
            if (plan[i].error == 0 && S_ISDIR(plan[i].st.st_mode)) folders.push_back(i);
            else units += plan[i].units;
            if (count) count->Step();
        }
    };
    if (paths.size() > 1) {
        RunOffWindowThread(op, [&](const std::atomic<bool>& stop) {
            ScanCount count(op, paths.size());
            examine(&stop, &count);
        });
    } else {
        examine(nullptr, nullptr);
    }
    for (const size_t i : folders) {
        if (op.Cancelled) break;
        ListPlannedFolder(op, paths[i], plan[i]);
        units += plan[i].units;
    }
    op.BeginBytes(units);
    return plan;
}

OperationResult CopyTree(TCopyFile& copier, Operation& op, const std::string& sourceFolder, const std::string& item,
                         const std::string& targetFolder, const std::string& targetName) {
    const std::string src = JoinPath(sourceFolder, item);
    PlannedItem planned;
    op.SetStatus(QStringLiteral("Просмотр..."));
    PlanCopyItem(op, src, planned);
    if (planned.error != 0) {
        ReportNoAccess(op, src, planned.error);
        return OperationResult::Fail(planned.error);
    }
    op.SetStatus(QStringLiteral("Копирование..."));
    return CopyListedTree(copier, op, planned.listed, planned.tree, planned.total, planned.listing,
                          JoinPath(targetFolder, targetName));
}

OperationResult CopyItem(Operation& op, const std::string& sourceFolder, const std::string& item,
                         const std::string& targetFolder, const std::string& targetName, PlannedItem* planned) {
    if (op.Cancelled) return OperationResult::Cancel();
    op.SetStatus(QStringLiteral("Копирование..."));
    // At once before the first item (keys typed with the command reach it there), then at most
    // every few milliseconds: once per item, the window's events cost more than copying an empty
    // file.
    if (op.ItemsCopied == 0 && op.NotCopied.empty()) op.ProcessEventsNow();
    else op.ProcessEvents();
    if (op.Cancelled) return OperationResult::Cancel();  // Esc while the events were taken
    const std::string target = JoinPath(targetFolder, targetName);
    PlannedItem own;
    if (!planned || !planned->examined) {
        op.SetStatus(QStringLiteral("Просмотр..."));
        PlanCopyItem(op, JoinPath(sourceFolder, item), own);
        planned = &own;
    }
    const std::string& path = planned->listed.path;
    if (planned->error != 0) {
        ReportNoAccess(op, path, planned->error);
        op.AddBytes(planned->units);
        return OperationResult::Fail(planned->error);
    }
    const struct stat st = planned->st;
    // What is copied is the item taken, found inside its own folder: another file or a link in
    // its place, or a folder above it swapped for a link, leaves it out, named.
    if (const int error = CheckListedItem(planned->listed)) {
        ReportNoAccess(op, path, error);
        op.AddBytes(planned->units);
        return OperationResult::Fail(error);
    }
    if (S_ISDIR(st.st_mode)) {
        if (IsSameOrInside(target, path) || IsSameOrInside(DirName(target), path)) {
            ReportNoAccess(op, path, kErrIntoItself);
            op.AddBytes(planned->units);
            return OperationResult::Fail(kErrIntoItself);
        }
        TCopyFile copier;
        OperationResult r = CopyListedTree(copier, op, planned->listed, planned->tree, planned->total,
                                           planned->listing, target);
        std::vector<TreeEntry>().swap(planned->tree);  // done with it
        return r;
    }
    const FileAt source = planned->listed.At();
    OperationResult r;
    if (!S_ISREG(st.st_mode)) {
        r = CopyLeaf(op, source, target, st);
    } else {
        TCopyFile copier;
        r = copier.CopyOneFile(op, source, target, st.st_size, 0, false, false, false, &st);
    }
    op.AddBytes(static_cast<uint64_t>(S_ISREG(st.st_mode) ? st.st_size : 0) + 1);
    return r;
}

namespace {

std::string WithoutSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

bool SameLocation(const std::string& a, const std::string& b) {
    return WithoutSlash(a) == WithoutSlash(b) || SameFile(a, b);
}

bool RetryFolder(Operation& op, FolderProblem problem, const std::string& path, int error,
                 const std::function<void(int error)>& goOn) {
    const QString text = problem == FolderProblem::Read
                             ? QStringLiteral("Не удалось прочитать каталог %1 (%2), повторить?")
                             : QStringLiteral("Не удалось создать каталог %1 (%2), повторить?");
    if (IPanelHost* host = CurrentPanelHost(); !(host && host->ClosingDown())) {
        if (op.Ask(text.arg(DisplayPath(path), ErrorMessage(error)))) return true;
    }
    op.Failed = true;
    goOn(error);
    return false;
}

bool MakeTargetFolder(Operation& op, const FileAt& path, const std::function<void(int error)>& goOn, bool* made,
                      bool parentMade, bool linkAllowed) {
    for (;;) {
        struct stat st;
        int error;
        // In a folder this operation made, nothing is in the way: made at once.
        if (parentMade && IO().MakeDirAt(path.dir, path.name, 0700, path.Path()) == 0) {
            if (made) *made = true;
            return true;
        }
        parentMade = false;
        if (::fstatat(path.dir, path.name, &st, linkAllowed ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) return true;
            error = ENOTDIR;  // a file (or a link) of that name: nothing goes into it
        } else if (IO().MakeDirAt(path.dir, path.name, 0700, path.Path()) == 0) {
            if (made) *made = true;
            return true;
        } else {
            error = errno;
        }
        if (!RetryFolder(op, FolderProblem::Create, path.Path(), error, goOn)) return false;
    }
}

std::string CommandLineTarget(const ListedItem& source, const std::string& target) {
    struct stat dst;
    if (!source.Ok() || S_ISDIR(source.st.st_mode)) return target;
    if (::stat(target.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) return target;
    return JoinPath(target, BaseName(source.path));
}

SelectionItems::SelectionItems(Operation& op, SelectionSource& panel) : op_(op) {
    names_ = panel.MarkedNames();
    if (names_ && !names_->empty()) return;
    names_ = nullptr;
    op.ItemList = panel.CollectSelection();
}

void SelectionItems::Make() {
    if (!names_) return;
    op_.ItemList.reserve(names_->size());
    for (const QByteArray& name : *names_) op_.ItemList.emplace_back(name.constData(), size_t(name.size()));
    names_ = nullptr;
}

void CopySelection(Operation& op, SelectionSource* panel) {
    // Both panels on one folder: said before any window appears (a copy onto itself copies nothing).
    if (panel && SameLocation(op.SourceDir, op.TargetDir)) {
        op.Failed = true;
        op.Ui().ShowError(QStringLiteral("Копировать некуда: обе панели показывают каталог %1. Копию рядом с "
                                         "оригиналом делает Shift+F5.")
                              .arg(DisplayPath(op.SourceDir)));
        return;
    }
    // Keys typed while the copy examines its items wait for it (a question it asks takes them
    // first); once it copies they act where they were typed, as during any copy. Held before the
    // window shows: nothing that takes events comes before the hold.
    std::optional<KeysHeldWhileRunning> keys;
    if (panel) keys.emplace();
    op.Ui().Begin(QStringLiteral("Копирование файлов или каталогов:"), OperationClip::CopyOneFile);
    EndOnExit closer(op);
    if (!panel) {
        if (op.CommandLine.size() < 2) {
            op.Failed = true;
            return;
        }
        // The source is taken (its folder held, itself looked at inside it) before anything else
        // looks at it: what decides the target is the item that is copied.
        std::vector<PlannedItem> plan = PlanCopy(op, {op.CommandLine[0]});
        const std::string target = CommandLineTarget(plan[0].listed, op.CommandLine[1]);
        op.ShowFromTo(op.CommandLine[0], target);
        CopyItem(op, op.CommandLine[0], {}, target, {}, &plan[0]);
        return;
    }
    SelectionItems items(op, *panel);
    // The items' paths are made and their places resolved off the window's thread too (see PlanCopy).
    op.SetStatus(QStringLiteral("Просмотр..."));
    std::vector<std::string> paths, targets;
    std::vector<std::string> readPlaces, changePlaces;
    std::vector<PlannedItem> plan;
    const FreedOnExit freed(paths, targets, readPlaces, changePlaces, plan);
    if (!RunOffWindowThread(op, [&](const std::atomic<bool>&) {
            items.Make();
            ScanCount count(op, op.ItemList.size());
            paths.reserve(op.ItemList.size());
            targets.reserve(op.ItemList.size());
            for (const std::string& item : op.ItemList) {
                paths.push_back(JoinPath(op.SourceDir, item));
                targets.push_back(JoinPath(op.TargetDir, BaseName(item)));
            }
            readPlaces = BusyPlaces::Resolve(paths, [&count] { count.Step(); });
            changePlaces = BusyPlaces::Resolve(targets);
        }))
        return;
    if (!TakeResolvedPlaces(op, std::move(readPlaces), targets, std::move(changePlaces))) return;
    plan = PlanCopy(op, paths);
    keys.reset();
    // The item being copied is shown a few times a second, not for every item.
    QElapsedTimer shown;
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        if (op.Cancelled) {
            // The rest was never reached: handed over whole (moved, not copied one by one), in
            // the items' order, as those the panel keeps marked.
            op.ItemsNotTried += op.ItemList.size() - i;
            op.NotCopied.insert(op.NotCopied.end(), std::make_move_iterator(op.ItemList.begin() + ptrdiff_t(i)),
                                std::make_move_iterator(op.ItemList.end()));
            break;
        }
        const std::string& item = op.ItemList[i];
        const std::string name = BaseName(item);
        if (!shown.isValid() || shown.elapsed() >= kItemShownEveryMs) {
            shown.start();
            op.ShowFromTo(paths[i], JoinPath(op.TargetDir, name));
        }
        const std::string target = JoinPath(op.TargetDir, name);
        struct stat st;
        const bool targetWas = ::lstat(target.c_str(), &st) == 0;
        const uint64_t doneBefore = op.BytesDone();
        if (CopyItem(op, op.SourceDir, item, op.TargetDir, name, &plan[i]) == OperationStatus::Done) {
            ++op.ItemsCopied;
            continue;
        }
        op.NotCopied.push_back(item);
        // Stopped inside a folder: the folder this copy made, or one it copied entries into,
        // stands in the target holding part of the source's files.
        const bool folder = plan[i].examined ? S_ISDIR(plan[i].st.st_mode)
                                             : ::lstat(paths[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (op.Cancelled && op.PartlyCopied.empty() && folder && ::lstat(target.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && (!targetWas || op.BytesDone() > doneBefore))
            op.PartlyCopied = target;
    }
}

std::string MakeCopyName(Operation& op, const std::string& name) {
    const std::string base = BaseName(name);
    const std::string first = JoinPath(op.TargetDir, name);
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
    // Nor is a name another running command is about to give its own copy.
    const auto taken = [&op](const std::string& path) {
        return TargetExists(path) || BusyPlaces::IsPlaceOfOther(&op, path);
    };
    for (int n = 1; taken(JoinPath(op.TargetDir, candidate)); ++n)
        candidate = stem + " " + std::to_string(n) + ext;
    return candidate;
}

void DuplicateSelection(Operation& op, SelectionSource* panel) {
    op.Ui().Begin(QStringLiteral("Копия файлов или каталогов:"), OperationClip::CopyOneFile);
    EndOnExit closer(op);
    if (!panel) return;
    op.ItemList = panel->CollectSelection();
    std::vector<std::string> paths;
    std::vector<PlannedItem> plan;
    const FreedOnExit freed(paths, plan);
    for (const std::string& item : op.ItemList) paths.push_back(JoinPath(op.SourceDir, item));
    // Free names only: nothing is written over, so only the sources are held at the start.
    if (!TakePlaces(op, paths, {})) return;
    plan = PlanCopy(op, paths);
    // The name is chosen free and held against this program's other commands; the copy takes it
    // only by a call that never replaces (a link, a rename that refuses, a folder made), and a name
    // taken meanwhile all the same gives way to the next free one there (Operation::FreshTarget).
    std::string base;
    op.NextFreshName = [&op, &base] {
        op.FreshTarget = JoinPath(op.TargetDir, MakeCopyName(op, base));
        op.Occupy(op.FreshTarget);
        return op.FreshTarget;
    };
    struct Done {
        Operation& op;
        ~Done() {
            op.NextFreshName = nullptr;
            op.FreshTarget.clear();
        }
    } done{op};
    for (size_t i = 0; i < op.ItemList.size(); ++i) {
        const std::string& item = op.ItemList[i];
        base = BaseName(item);
        const std::string target = op.NextFreshName();
        op.ShowFromTo(paths[i], target);
        if (op.Cancelled) break;
        CopyItem(op, op.SourceDir, item, op.TargetDir, BaseName(target), &plan[i]);
    }
}

}  // namespace vexlo::ui

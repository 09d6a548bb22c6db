// Shared pieces of the file-operation tests: a panel stand-in and an I/O layer that fails on cue.
#pragma once

#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vexlo::test {

// Reproducible bytes for file contents.
inline std::string RandomBytes(size_t n, unsigned seed = 7) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

class FakePanel : public ui::SelectionSource {
public:
    explicit FakePanel(std::vector<std::string> items, std::string focused = {})
        : items_(std::move(items)), focused_(std::move(focused)) {}
    std::vector<std::string> CollectSelection() override { return items_; }
    std::string FocusedName() override { return focused_.empty() && !items_.empty() ? items_[0] : focused_; }

private:
    std::vector<std::string> items_;
    std::string focused_;
};

// Forces short writes, write errors after a number of bytes, read errors at offsets and EXDEV on
// renames of chosen sources.
class FaultyIO : public ui::FileSystemIO {
public:
    size_t maxWrite = SIZE_MAX;          // every write writes at most this much
    int64_t failAfter = -1;              // writes fail once this many bytes went through
    int failErrno = 0;
    int64_t readFailFrom = -1, readFailTo = -1;   // reads touching [from, to) fail with EIO
    std::string exdevPrefix;             // renames from paths starting with this fail with EXDEV
    std::string unreadableDir;           // opendir of this folder fails with EACCES ...
    int unreadableTimes = INT32_MAX;     // ... this many times
    // Below this folder nothing can be created or renamed into (EROFS, a read-only file system),
    // once the path itself resolves: a missing parent still gives the kernel's ENOENT.
    std::string readOnlyPrefix;
    std::string removeDirFails;          // rmdir of this folder fails with removeDirErrno
    int removeDirErrno = EBUSY;
    std::string removeFails;             // unlink of this file fails with removeErrno
    int removeErrno = EPERM;
    std::function<void()> onWrite;
    // Called before every open of a file (not of a folder) with its path and flags: a test changes
    // the file there, between the listing and the copy's open.
    std::function<void(const std::string& path, int flags)> onOpen;
    // Called before every open of a folder with its path: a test changes the folder there.
    std::function<void(const std::string& path)> onOpenFolder;
    // Reads from this offset on find nothing more now (EAGAIN, as a non-blocking kernel file says).
    int64_t againFrom = -1;
    // The file status flags of the descriptor of every read (or of a kernel move's source).
    std::vector<int> readFlags;
    int64_t written = 0;

    ssize_t Write(int fd, const void* buf, size_t n, off_t offset) override {
        if (!BeforeWrite(n)) return -1;
        const ssize_t r = ui::FileSystemIO::Write(fd, buf, n, offset);
        if (r > 0) written += r;
        return r;
    }
    // The kernel's ways of moving a block fail and count like a read followed by a write.
    int64_t kernelCalls = 0;             // CopyRange and SendRange calls
    bool noKernelRange = false;          // CopyRange says EXDEV (another file system)
    bool noKernelSend = false;           // SendRange says EINVAL (no sendfile between them)
    ssize_t CopyRange(int in, off_t* inOff, int out, off_t* outOff, size_t n) override {
        if (noKernelRange) {
            errno = EXDEV;
            return -1;
        }
        return Kernel(in, inOff, out, outOff, n, false);
    }
    ssize_t SendRange(int in, off_t* inOff, int out, off_t* outOff, size_t n) override {
        if (noKernelSend) {
            errno = EINVAL;
            return -1;
        }
        return Kernel(in, inOff, out, outOff, n, true);
    }
    // lseek refuses SEEK_DATA and SEEK_HOLE (EINVAL), as on a file system that cannot say where
    // a file's data lies.
    bool noSeekData = false;
    off_t Seek(int fd, off_t offset, int whence) override {
        if (noSeekData && (whence == SEEK_DATA || whence == SEEK_HOLE)) {
            errno = EINVAL;
            return -1;
        }
        return ui::FileSystemIO::Seek(fd, offset, whence);
    }
    ssize_t Read(int fd, void* buf, size_t n, off_t offset) override {
        readFlags.push_back(::fcntl(fd, F_GETFL));
        if (againFrom >= 0 && offset >= againFrom) {
            errno = EAGAIN;
            return -1;
        }
        if (readFailFrom >= 0 && offset < readFailTo && offset + static_cast<off_t>(n) > readFailFrom) {
            errno = EIO;
            return -1;
        }
        return ui::FileSystemIO::Read(fd, buf, n, offset);
    }
    int RenameAt(int fromDir, const char* fromName, int toDir, const char* toName, unsigned flags,
                 const std::string& from, const std::string& to) override {
        if (!exdevPrefix.empty() && from.rfind(exdevPrefix, 0) == 0) {
            errno = EXDEV;
            return -1;
        }
        if (ReadOnly(to)) return -1;
        return ui::FileSystemIO::RenameAt(fromDir, fromName, toDir, toName, flags, from, to);
    }
    int LinkFileAt(int fd, int toDir, const char* toName, const std::string& to) override {
        if (ReadOnly(to)) return -1;
        return ui::FileSystemIO::LinkFileAt(fd, toDir, toName, to);
    }
    int MakeDirAt(int dirFd, const char* name, mode_t mode, const std::string& path) override {
        if (ReadOnly(path)) return -1;
        return ui::FileSystemIO::MakeDirAt(dirFd, name, mode, path);
    }
    int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const std::string& path) override {
        if (onOpen) onOpen(path, flags);
        if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) && ReadOnly(path)) return -1;
        return ui::FileSystemIO::OpenAt(dirFd, name, flags, mode, path);
    }
    int RemoveAt(int dirFd, const char* name, int flags, const std::string& path) override {
        if ((flags & AT_REMOVEDIR) && path == removeDirFails) {
            errno = removeDirErrno;
            return -1;
        }
        if (!(flags & AT_REMOVEDIR) && path == removeFails) {
            errno = removeErrno;
            return -1;
        }
        if (dirFd != AT_FDCWD) ++removedAt;
        return ui::FileSystemIO::RemoveAt(dirFd, name, flags, path);
    }
    int64_t removedAt = 0;               // entries removed by name in their open folder
    int OpenFolderAt(int dirFd, const char* name, const std::string& path, bool follow) override {
        if (onOpenFolder) onOpenFolder(path);
        if (path == unreadableDir && unreadableTimes > 0) {
            --unreadableTimes;
            errno = EACCES;
            return -1;
        }
        return ui::FileSystemIO::OpenFolderAt(dirFd, name, path, follow);
    }

private:
    ssize_t Kernel(int in, off_t* inOff, int out, off_t* outOff, size_t n, bool send) {
        ++kernelCalls;
        if (readFailFrom >= 0 && *inOff < readFailTo && *inOff + static_cast<off_t>(n) > readFailFrom) {
            errno = EIO;
            return -1;
        }
        if (!BeforeWrite(n)) return -1;
        const ssize_t r = send ? ui::FileSystemIO::SendRange(in, inOff, out, outOff, n)
                               : ui::FileSystemIO::CopyRange(in, inOff, out, outOff, n);
        if (r > 0) written += r;
        return r;
    }
    // Every write (or kernel move) first: the cue, the short-write limit and the failure point.
    bool BeforeWrite(size_t& n) {
        if (onWrite) onWrite();
        n = std::min(n, maxWrite);
        if (failAfter < 0) return true;
        if (written >= failAfter) {
            errno = failErrno;
            return false;
        }
        n = std::min<size_t>(n, static_cast<size_t>(failAfter - written));
        return true;
    }
    bool ReadOnly(const std::string& path) {
        if (readOnlyPrefix.empty() || path.rfind(readOnlyPrefix + "/", 0) != 0) return false;
        struct stat st;
        if (::stat(ui::DirName(path).c_str(), &st) != 0) return false;  // the real call says ENOENT
        errno = EROFS;
        return true;
    }
};

}  // namespace vexlo::test

#include "support/IoFaults.h"

#include <dlfcn.h>
#include <stdio.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

ReadFn RealRead() {
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return real;
}

WriteFn RealWrite() {
    static const WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    return real;
}

PreadFn RealPread() {
    static const PreadFn real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    return real;
}

struct ReadFault {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t from = 0, to = 0;
    int error = 0;
};

struct WriteFault {
    std::string folder;  // with a trailing "/"
    uint64_t left = 0;
    int error = 0;
};

// Armed flags are read on every call; the faults themselves only under the lock.
std::atomic<bool> g_readArmed{false}, g_writeArmed{false};
std::mutex g_lock;
ReadFault g_read;
WriteFault g_write;

void ArmReads(const char* file, uint64_t from, uint64_t to, int error) {
    struct stat sb {};
    if (::stat(file, &sb) != 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_read = {sb.st_dev, sb.st_ino, from, to, error};
    g_readArmed = true;
}

void ArmWrites(const std::string& folder, uint64_t allowed, int error) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_write = {folder.empty() || folder.back() != '/' ? folder + '/' : folder, allowed, error};
    g_writeArmed = true;
}

// The preloaded library takes its faults from the environment ("PATH:N:M", "PATH:N"; the path
// may hold ':' itself, the numbers come last).
__attribute__((constructor)) void ArmFromEnvironment() {
    if (const char* given = std::getenv("VEXLO_FAIL_READ")) {
        const std::string s = given;
        const size_t b = s.rfind(':'), a = b == std::string::npos || b == 0 ? std::string::npos : s.rfind(':', b - 1);
        if (a != std::string::npos)
            ArmReads(s.substr(0, a).c_str(), std::strtoull(s.c_str() + a + 1, nullptr, 10),
                     std::strtoull(s.c_str() + b + 1, nullptr, 10), EIO);
    }
    if (const char* given = std::getenv("VEXLO_FAIL_WRITE")) {
        const std::string s = given;
        const size_t a = s.rfind(':');
        if (a != std::string::npos) ArmWrites(s.substr(0, a), std::strtoull(s.c_str() + a + 1, nullptr, 10), ENOSPC);
    }
}

}  // namespace

// How many bytes of a read of `count` at `at` of fd may go through (count: all of them), or -1
// with errno set: the read starts inside the bad range.
ssize_t ReadAllowed(int fd, off_t at, size_t count) {
    if (!g_readArmed.load(std::memory_order_acquire)) return ssize_t(count);
    ReadFault f;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        f = g_read;
    }
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || sb.st_dev != f.device || sb.st_ino != f.inode) return ssize_t(count);
    if (at < 0 || uint64_t(at) + count <= f.from || uint64_t(at) >= f.to) return ssize_t(count);
    // The good bytes before the bad block come first, as a disk gives them.
    if (uint64_t(at) < f.from) return ssize_t(f.from - uint64_t(at));
    errno = f.error;
    return -1;
}

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    if (!g_readArmed.load(std::memory_order_acquire)) return RealRead()(fd, buf, count);
    const ssize_t allowed = ReadAllowed(fd, ::lseek(fd, 0, SEEK_CUR), count);
    return allowed < 0 ? -1 : RealRead()(fd, buf, size_t(allowed));
}

// Reads at an offset (the archive engine's) meet the same bad block.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    if (!g_readArmed.load(std::memory_order_acquire)) return RealPread()(fd, buf, count, offset);
    const ssize_t allowed = ReadAllowed(fd, offset, count);
    return allowed < 0 ? -1 : RealPread()(fd, buf, size_t(allowed), offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }
extern "C" ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset, size_t) {
    return pread(fd, buf, count, offset);
}
extern "C" ssize_t __pread64_chk(int fd, void* buf, size_t count, off_t offset, size_t) {
    return pread(fd, buf, count, offset);
}

// The kernel's copy between files (the archive writers copy kept entries so) reads the bad block
// too.
extern "C" ssize_t copy_file_range(int inFd, loff_t* inOff, int outFd, loff_t* outOff, size_t count, unsigned flags) {
    using CopyFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);
    static const CopyFn real = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "copy_file_range"));
    if (g_readArmed.load(std::memory_order_acquire)) {
        const ssize_t allowed = ReadAllowed(inFd, inOff ? off_t(*inOff) : ::lseek(inFd, 0, SEEK_CUR), count);
        if (allowed < 0) return -1;
        count = size_t(allowed);
    }
    return real(inFd, inOff, outFd, outOff, count, flags);
}

// Listings of one folder (getdents64, as the tree walks call it; readdir() inside the C library is
// not reached) fail as a damaged folder does.
namespace {
struct ListFault {
    dev_t device = 0;
    ino_t inode = 0;
    int error = 0;
};
std::atomic<bool> g_listArmed{false};
ListFault g_list;

void ArmListing(const char* folder, int error) {
    struct stat sb {};
    if (::stat(folder, &sb) != 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_list = {sb.st_dev, sb.st_ino, error};
    g_listArmed = true;
}

__attribute__((constructor)) void ArmListingFromEnvironment() {
    if (const char* given = std::getenv("VEXLO_FAIL_LIST")) ArmListing(given, EIO);
}
}  // namespace

extern "C" ssize_t getdents64(int fd, void* buf, size_t count) {
    using ListFn = ssize_t (*)(int, void*, size_t);
    static const ListFn real = reinterpret_cast<ListFn>(dlsym(RTLD_NEXT, "getdents64"));
    if (g_listArmed.load(std::memory_order_acquire)) {
        ListFault f;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            f = g_list;
        }
        struct stat sb {};
        if (::fstat(fd, &sb) == 0 && sb.st_dev == f.device && sb.st_ino == f.inode) {
            errno = f.error;
            return -1;
        }
    }
    return real(fd, buf, count);
}

// Code built with _FORTIFY_SOURCE reaches read() through this.
extern "C" ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    if (!g_writeArmed.load(std::memory_order_acquire)) return RealWrite()(fd, buf, count);
    char name[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    struct stat sb {};
    if (n <= 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return RealWrite()(fd, buf, count);
    const std::string path(name, size_t(n));
    std::unique_lock<std::mutex> hold(g_lock);
    const std::string& folder = g_write.folder;
    if (path.compare(0, folder.size(), folder) != 0 || path.find('/', folder.size()) != std::string::npos) {
        hold.unlock();
        return RealWrite()(fd, buf, count);
    }
    if (g_write.left == 0) {
        errno = g_write.error;
        return -1;
    }
    const size_t now = size_t(std::min<uint64_t>(count, g_write.left));
    const ssize_t written = RealWrite()(fd, buf, now);
    if (written > 0) g_write.left -= uint64_t(written);
    return written;
}

// A file swapped at the moment a program opens it: the first open of FILE (by any name that
// resolves to that path, also relative to an open folder) first exchanges it with WITH, then opens.
// One swap, then the watch ends.
namespace {

using OpenAtFn = int (*)(int, const char*, int, ...);

// The watch lives in a function's static, made on first use: an open can come before this
// file's own globals are constructed, and a constructor function can run before them too.
struct SwapWatch {
    std::mutex lock;
    bool armed = false;
    std::string path, with;
    SwapWatch() {
        // VEXLO_SWAP_AT_OPEN=FILE:WITH (FILE may hold ':' itself; WITH comes last and holds none).
        if (const char* given = std::getenv("VEXLO_SWAP_AT_OPEN")) {
            const std::string s = given;
            const size_t a = s.rfind(':');
            if (a != std::string::npos && a > 0) {
                path = s.substr(0, a);
                with = s.substr(a + 1);
                armed = true;
            }
        }
    }
};
std::atomic<bool> g_swapDone{false};

SwapWatch& Watch() {
    static SwapWatch watch;
    return watch;
}

OpenAtFn RealOpenAt() {
    static const OpenAtFn real = reinterpret_cast<OpenAtFn>(dlsym(RTLD_NEXT, "openat"));
    return real;
}

void ArmSwap(const std::string& path, const std::string& with) {
    SwapWatch& w = Watch();
    std::lock_guard<std::mutex> hold(w.lock);
    w.path = path;
    w.with = with;
    w.armed = true;
    g_swapDone = false;
}

// The full path an openat names: `name` itself when absolute, else under the folder dirFd.
std::string NamedPath(int dirFd, const char* name) {
    if (name[0] == '/' || dirFd == AT_FDCWD) return name;
    char folder[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
    if (n <= 0) return name;
    return std::string(folder, size_t(n)) + "/" + name;
}

void SwapIfWatched(int dirFd, const char* name) {
    if (g_swapDone.load(std::memory_order_acquire) || name == nullptr) return;
    SwapWatch& w = Watch();
    std::lock_guard<std::mutex> hold(w.lock);
    if (!w.armed) {
        g_swapDone = true;  // nothing to watch: every later open passes straight through
        return;
    }
    if (NamedPath(dirFd, name) != w.path) return;
    w.armed = false;
    g_swapDone = true;
    // Exchanged, so that any kind of file takes any other's place (a folder a file's); the file
    // that was there is left under the other name.
    ::renameat2(AT_FDCWD, w.with.c_str(), AT_FDCWD, w.path.c_str(), RENAME_EXCHANGE);
}

int ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" int openat(int dirFd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = ModeArgument(flags, args);
    va_end(args);
    SwapIfWatched(dirFd, name);
    return RealOpenAt()(dirFd, name, flags, mode);
}
extern "C" int openat64(int dirFd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = ModeArgument(flags, args);
    va_end(args);
    SwapIfWatched(dirFd, name);
    return RealOpenAt()(dirFd, name, flags, mode);
}
extern "C" int open(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = ModeArgument(flags, args);
    va_end(args);
    SwapIfWatched(AT_FDCWD, name);
    return RealOpenAt()(AT_FDCWD, name, flags, mode);
}
extern "C" int open64(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int mode = ModeArgument(flags, args);
    va_end(args);
    SwapIfWatched(AT_FDCWD, name);
    return RealOpenAt()(AT_FDCWD, name, flags, mode);
}

// Code built with _FORTIFY_SOURCE reaches these when it passes no mode.
extern "C" int __openat_2(int dirFd, const char* name, int flags) {
    SwapIfWatched(dirFd, name);
    return RealOpenAt()(dirFd, name, flags, 0);
}
extern "C" int __open_2(const char* name, int flags) {
    SwapIfWatched(AT_FDCWD, name);
    return RealOpenAt()(AT_FDCWD, name, flags, 0);
}

namespace vexlo::test {

void SwapAtOpen(const std::filesystem::path& file, const std::filesystem::path& with) {
    ArmSwap(file.string(), with.string());
}

void FailReads(const std::filesystem::path& file, uint64_t from, uint64_t to, int error) {
    ArmReads(file.c_str(), from, to, error);
}

void FailWrites(const std::filesystem::path& folder, uint64_t allowed, int error) {
    // As the kernel names open files: the real path.
    ArmWrites(std::filesystem::canonical(folder).string(), allowed, error);
}

void FailListing(const std::filesystem::path& folder, int error) { ArmListing(folder.c_str(), error); }

void ClearIoFaults() {
    g_listArmed = false;
    g_readArmed = false;
    g_writeArmed = false;
    g_swapDone = true;
}

#ifdef VEXLO_IO_FAULTS_LIBRARY
std::filesystem::path IoFaultsLibrary() { return VEXLO_IO_FAULTS_LIBRARY; }
#endif

}  // namespace vexlo::test

#include "support/IoFaults.h"

#include <dlfcn.h>
#include <stdio.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

void ChangeAtRead(int fd);   // below: a change made to a file at the first read of another (or itself)

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    ChangeAtRead(fd);
    if (!g_readArmed.load(std::memory_order_acquire)) return RealRead()(fd, buf, count);
    const ssize_t allowed = ReadAllowed(fd, ::lseek(fd, 0, SEEK_CUR), count);
    return allowed < 0 ? -1 : RealRead()(fd, buf, size_t(allowed));
}

// Reads at an offset (the archive engine's) meet the same bad block.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    ChangeAtRead(fd);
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
    ChangeAtRead(inFd);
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

// Looking at the entries of one folder (fstatat relative to it) fails, as for a user who may read
// the folder's names but not search it (mode 0744 of another user's).
namespace {
std::atomic<bool> g_lookArmed{false};
ListFault g_look;

void ArmLookups(const char* folder, int error) {
    struct stat sb {};
    if (::stat(folder, &sb) != 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_look = {sb.st_dev, sb.st_ino, error};
    g_lookArmed = true;
}

__attribute__((constructor)) void ArmLookupsFromEnvironment() {
    if (const char* given = std::getenv("VEXLO_FAIL_LOOKUP")) ArmLookups(given, EACCES);
}

bool LookupFails(int dirFd, const char* name, int flags) {
    if (!g_lookArmed.load(std::memory_order_acquire) || dirFd < 0 || !name || !*name || (flags & AT_EMPTY_PATH)) return false;
    ListFault f;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        f = g_look;
    }
    struct stat sb {};
    if (::fstat(dirFd, &sb) != 0 || sb.st_dev != f.device || sb.st_ino != f.inode) return false;
    errno = f.error;
    return true;
}
}  // namespace

extern "C" int fstatat(int dirFd, const char* name, struct stat* st, int flags) __THROW {
    using StatFn = int (*)(int, const char*, struct stat*, int);
    static const StatFn real = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "fstatat"));
    if (LookupFails(dirFd, name, flags)) return -1;
    return real(dirFd, name, st, flags);
}

extern "C" int fstatat64(int dirFd, const char* name, struct stat64* st, int flags) __THROW { return fstatat(dirFd, name, reinterpret_cast<struct stat*>(st), flags); }

// Code built with _FORTIFY_SOURCE reaches read() through this.
extern "C" ssize_t __read_chk(int fd, void* buf, size_t count, size_t) { return read(fd, buf, count); }

// How many of `count` bytes a write into fd may put (count: all), or -1 with errno set: the
// folder's room is used up.
ssize_t WriteAllowed(int fd, size_t count) {
    char name[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
    struct stat sb {};
    if (n <= 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return ssize_t(count);
    const std::string path(name, size_t(n));
    std::lock_guard<std::mutex> hold(g_lock);
    const std::string& folder = g_write.folder;
    if (path.compare(0, folder.size(), folder) != 0 || path.find('/', folder.size()) != std::string::npos)
        return ssize_t(count);
    if (g_write.left == 0) {
        errno = g_write.error;
        return -1;
    }
    const size_t now = size_t(std::min<uint64_t>(count, g_write.left));
    g_write.left -= now;
    return ssize_t(now);
}

// Writes at an offset (the archive engine's work files) meet the same full disk.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
    static const PwriteFn real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
    if (!g_writeArmed.load(std::memory_order_acquire)) return real(fd, buf, count, offset);
    const ssize_t allowed = WriteAllowed(fd, count);
    return allowed < 0 ? -1 : real(fd, buf, size_t(allowed), offset);
}
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) { return pwrite(fd, buf, count, offset); }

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
    std::string when;  // the open that sets the swap off when it is not of `path` itself
    SwapWatch() {
        if (const char* given = std::getenv("VEXLO_SWAP_WHEN_OPENED")) when = given;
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
    if (NamedPath(dirFd, name) != (w.when.empty() ? w.path : w.when)) return;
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


// Another program's change of a file at a chosen moment: at the first read of a file (the file
// itself: while it is read; one read before it: between its listing and its opening), or just after
// a file is put in its final place (a rename or link onto that name), or a kill there.
namespace {

struct ChangeWatch {
    std::mutex lock;
    bool armed = false;
    bool atRead = false;           // else at the placing of `final`
    dev_t device = 0;              // the file whose first read sets it off
    ino_t inode = 0;
    std::string final;             // the name whose placing sets it off (its folder's real path)
    std::string target;            // the file changed
    std::string how;               // grow, shrink, replace
    std::string killAt;            // a name whose placing kills the program first
};
std::atomic<bool> g_changeArmed{false}, g_killArmed{false};

ChangeWatch& Change() {
    static ChangeWatch watch;
    return watch;
}

// The path with its folder's real path (as the kernel names open folders).
std::string RealName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    char real[PATH_MAX];
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!::realpath(folder.c_str(), real)) return path;
    return std::string(real) + path.substr(slash);
}

void ApplyChange(const std::string& target, const std::string& how) {
    struct stat sb {};
    if (::stat(target.c_str(), &sb) != 0) return;
    if (how == "grow") {
        const int fd = RealOpenAt()(AT_FDCWD, target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        if (fd < 0) return;
        const std::string more(4096, 'G');
        (void)RealWrite()(fd, more.data(), more.size());
        ::close(fd);
    } else if (how == "rewrite") {
        // Written again in place, larger, other bytes (as "> file" does).
        const int fd = RealOpenAt()(AT_FDCWD, target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
        if (fd < 0) return;
        const std::string bytes(size_t(sb.st_size) * 2 + 1, 'W');
        (void)RealWrite()(fd, bytes.data(), bytes.size());
        ::close(fd);
    } else if (how == "shrink") {
        (void)::truncate(target.c_str(), sb.st_size / 2);
    } else if (how == "replace") {
        // Another file of the same size put in its place by a rename, as editors save.
        const std::string aside = target + ".replacing";
        const int fd = RealOpenAt()(AT_FDCWD, aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::string bytes(size_t(sb.st_size), 'R');
        (void)RealWrite()(fd, bytes.data(), bytes.size());
        ::close(fd);
        (void)::syscall(SYS_renameat2, AT_FDCWD, aside.c_str(), AT_FDCWD, target.c_str(), 0);
    }
}

void ArmChange(bool atRead, const std::string& at, const std::string& target, const std::string& how) {
    ChangeWatch& w = Change();
    std::lock_guard<std::mutex> hold(w.lock);
    w.atRead = atRead;
    w.target = target;
    w.how = how;
    if (atRead) {
        struct stat sb {};
        if (::stat(at.c_str(), &sb) != 0) return;
        w.device = sb.st_dev;
        w.inode = sb.st_ino;
    } else {
        w.final = RealName(at);
    }
    w.armed = true;
    g_changeArmed = true;
}

void ArmKill(const std::string& final) {
    ChangeWatch& w = Change();
    std::lock_guard<std::mutex> hold(w.lock);
    w.killAt = RealName(final);
    g_killArmed = true;
}

// VEXLO_CHANGE_FILE=FILE, VEXLO_CHANGE_HOW=grow|shrink|replace, VEXLO_CHANGE_AT=read:FILE or
// place:NAME; VEXLO_KILL_AT_PLACE=NAME.
__attribute__((constructor)) void ArmChangeFromEnvironment() {
    const char* file = std::getenv("VEXLO_CHANGE_FILE");
    const char* how = std::getenv("VEXLO_CHANGE_HOW");
    const char* at = std::getenv("VEXLO_CHANGE_AT");
    if (file && how && at) {
        const std::string a = at;
        if (a.rfind("read:", 0) == 0) ArmChange(true, a.substr(5), file, how);
        else if (a.rfind("place:", 0) == 0) ArmChange(false, a.substr(6), file, how);
    }
    if (const char* kill = std::getenv("VEXLO_KILL_AT_PLACE")) ArmKill(kill);
}

// A rename or link onto `destination` (a path, or a name in dirFd) is about to be made: a kill
// armed for that name comes first.
std::string Placing(int dirFd, const char* name) {
    if (!g_killArmed.load(std::memory_order_acquire) && !g_changeArmed.load(std::memory_order_acquire)) return {};
    const std::string dest = RealName(NamedPath(dirFd, name));
    if (g_killArmed.load(std::memory_order_acquire)) {
        ChangeWatch& w = Change();
        bool kill = false;
        {
            std::lock_guard<std::mutex> hold(w.lock);
            kill = dest == w.killAt;
        }
        if (kill) ::kill(::getpid(), SIGKILL);
    }
    return dest;
}

// Makes the armed change once, when `due` (called under the watch's lock) says its moment has come.
template <class Due>
void ChangeWhen(Due due) {
    ChangeWatch& w = Change();
    std::string target, how;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (!w.armed || !due(w)) return;
        w.armed = false;
        g_changeArmed = false;
        target = w.target;
        how = w.how;
    }
    const int saved = errno;
    ApplyChange(target, how);
    errno = saved;
}

// The rename or link onto `dest` succeeded: a change armed for that placing is made now.
void Placed(const std::string& dest, int result) {
    if (result != 0 || dest.empty() || !g_changeArmed.load(std::memory_order_acquire)) return;
    ChangeWhen([&dest](const ChangeWatch& w) { return !w.atRead && dest == w.final; });
}

}  // namespace

void ChangeAtRead(int fd) {
    if (!g_changeArmed.load(std::memory_order_acquire)) return;
    ChangeWhen([fd](const ChangeWatch& w) {
        struct stat sb {};
        return w.atRead && ::fstat(fd, &sb) == 0 && sb.st_dev == w.device && sb.st_ino == w.inode;
    });
}

extern "C" int rename(const char* from, const char* to) {
    const std::string dest = Placing(AT_FDCWD, to);
    const int r = int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
    Placed(dest, r);
    return r;
}
extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    const std::string dest = Placing(toDir, to);
    const int r = int(::syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
    Placed(dest, r);
    return r;
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    const std::string dest = Placing(toDir, to);
    const int r = int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
    Placed(dest, r);
    return r;
}
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    const std::string dest = Placing(toDir, to);
    const int r = int(::syscall(SYS_linkat, fromDir, from, toDir, to, flags));
    Placed(dest, r);
    return r;
}

namespace vexlo::test {

void ChangeAtFirstRead(const std::filesystem::path& trigger, const std::filesystem::path& file, const std::string& how) {
    ArmChange(true, trigger.string(), file.string(), how);
}
void ChangeAfterPlacing(const std::filesystem::path& final, const std::filesystem::path& file, const std::string& how) {
    ArmChange(false, final.string(), file.string(), how);
}

}  // namespace vexlo::test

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
void FailLookups(const std::filesystem::path& folder, int error) { ArmLookups(folder.c_str(), error); }

void ClearIoFaults() {
    g_changeArmed = false;
    g_killArmed = false;
    g_listArmed = false;
    g_lookArmed = false;
    g_readArmed = false;
    g_writeArmed = false;
    g_swapDone = true;
}

#ifdef VEXLO_IO_FAULTS_LIBRARY
std::filesystem::path IoFaultsLibrary() { return VEXLO_IO_FAULTS_LIBRARY; }
#endif

}  // namespace vexlo::test

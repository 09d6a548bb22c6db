#include "support/IoFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace vexlo::test {

void FailReads(const std::filesystem::path& file, uint64_t from, uint64_t to, int error) {
    ArmReads(file.c_str(), from, to, error);
}

void FailWrites(const std::filesystem::path& folder, uint64_t allowed, int error) {
    // As the kernel names open files: the real path.
    ArmWrites(std::filesystem::canonical(folder).string(), allowed, error);
}

void ClearIoFaults() {
    g_readArmed = false;
    g_writeArmed = false;
}

#ifdef VEXLO_IO_FAULTS_LIBRARY
std::filesystem::path IoFaultsLibrary() { return VEXLO_IO_FAULTS_LIBRARY; }
#endif

}  // namespace vexlo::test

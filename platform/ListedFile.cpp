#include "platform/ListedFile.h"

#include "platform/SystemErrors.h"

#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vexlo::platform {

namespace {

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens for reading what the O_PATH descriptor `at` holds (a regular file or a folder, as fstat
// said): through the descriptor itself, so nothing that took the name meanwhile is opened. A file
// the kernel makes up as it is read stays non-blocking.
int ReopenForReading(int at, const struct stat& seen, int dirFd, const char* name, bool noFollow) {
    const bool folder = S_ISDIR(seen.st_mode);
    const int wait = !folder && OnKernelFileSystem(at, seen) ? O_NONBLOCK : 0;
    int fd = folder ? ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : ::open(DescriptorPath(at).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | wait);
    if (fd < 0 && !folder && errno == ENOENT) {
        // No /proc: the name once more, never waiting (O_NONBLOCK) whatever stands there now;
        // the identity check below refuses anything but the file looked at.
        fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
        if (fd >= 0 && ::fcntl(fd, F_SETFL, wait) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

}  // namespace

bool KernelFileSystemType(unsigned long type) {
    switch (type) {
        case 0x9fa0:       // proc
        case 0x62656572:   // sysfs
        case 0x64626720:   // debugfs
        case 0x74726163:   // tracefs
        case 0x73636673:   // securityfs
        case 0x62656570:   // configfs
        case 0x27e0eb:     // cgroup
        case 0x63677270:   // cgroup2
            return true;
        default:
            return false;
    }
}

bool OnKernelFileSystem(int fd, const struct stat& st) {
    // These file systems have no device of their own (major 0): a disk's files are never asked.
    if (major(st.st_dev) != 0) return false;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && KernelFileSystemType(static_cast<unsigned long>(fs.f_type));
}

ListedFile::ListedFile(ListedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), st_(other.st_), error_(other.error_), special_(other.special_) {}

ListedFile& ListedFile::operator=(ListedFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        st_ = other.st_;
        error_ = other.error_;
        special_ = other.special_;
    }
    return *this;
}

void ListedFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int ListedFile::Release() { return std::exchange(fd_, -1); }

bool ListedFile::Open(int dirFd, const char* name, ListedOpen how) {
    Close();
    st_ = {};
    error_ = 0;
    special_ = SpecialFile::None;
    SpecialFile special = SpecialFile::None;
    fd_ = OpenListedFile(dirFd, name, how, &st_, &special);
    if (fd_ >= 0) return true;
    special_ = special;
    error_ = special_ == SpecialFile::None ? errno : 0;
    return false;
}

std::string ListedFile::Why() const {
    if (special_ != SpecialFile::None) return NotRegularFileText(special_);
    return error_ != 0 ? SystemErrorText(error_) : std::string();
}

std::string ListedFile::ProcPath() const { return fd_ >= 0 ? DescriptorPath(fd_) : std::string(); }

int OpenListedFile(int dirFd, const char* name, ListedOpen how, struct stat* st, SpecialFile* special) {
    struct stat own {};
    struct stat& seen = st ? *st : own;
    seen = {};
    if (special) *special = SpecialFile::None;
    if (name == nullptr || *name == '\0') {
        errno = ENOENT;
        return -1;
    }
    // O_PATH opens nothing: no driver is called, no pipe waited on; with O_NOFOLLOW it holds the
    // link itself.
    const int at = ::openat(dirFd, name, O_PATH | O_CLOEXEC | (how.noFollow ? O_NOFOLLOW : 0));
    if (at < 0) return -1;
    int error = 0;
    int fd = -1;
    if (::fstat(at, &seen) != 0) {
        error = errno;
    } else if (S_ISLNK(seen.st_mode)) {
        error = ELOOP;
    } else if (S_ISDIR(seen.st_mode) && !how.folders) {
        error = EISDIR;
    } else if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
        if (special) *special = SpecialFileOf(seen.st_mode);
        error = ENXIO;
    } else {
        fd = ReopenForReading(at, seen, dirFd, name, how.noFollow);
        struct stat opened {};
        if (fd < 0) {
            error = errno;
        } else if (::fstat(fd, &opened) != 0) {
            error = errno;
        } else if (!SameFile(opened, seen)) {
            // Only the fallback without /proc opens by name: something else stands there now.
            if (special) *special = SpecialFileOf(opened.st_mode);
            error = S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode) ? ESTALE : ENXIO;
            seen = opened;
        } else {
            seen = opened;
        }
        if (error != 0 && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::close(at);
    errno = error;
    return error == 0 ? fd : -1;
}

bool StillAsOpened(int fd, const struct stat& opened) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
           now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec && now.st_ctim.tv_sec == opened.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

}  // namespace vexlo::platform

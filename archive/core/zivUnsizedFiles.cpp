#include "archive/core/zivUnsizedFiles.h"

#include "archive/core/zivTempStreams.h"
#include "platform/ListedFile.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexlo::archive {

namespace {

// Whether a device holds such a file system, asked once per device (files of one folder share it).
bool OnKernelFileSystem(int fd, dev_t dev) {
    static std::mutex lock;
    static std::unordered_map<dev_t, bool> known;
    {
        std::lock_guard<std::mutex> g(lock);
        if (auto it = known.find(dev); it != known.end()) return it->second;
    }
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const bool kernel = vexlo::platform::KernelFileSystemType(static_cast<unsigned long>(fs.f_type));
    std::lock_guard<std::mutex> g(lock);
    known.emplace(dev, kernel);
    return kernel;
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw EReadError(vexlo::platform::SystemErrorText(w < 0 ? errno : ENOSPC));
        p += w;
        n -= size_t(w);
    }
}

}  // namespace

bool SizeIsNoMeasure(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    return st.st_size == 0 || OnKernelFileSystem(fd, st.st_dev);
}

int SnapshotUnsizedFile(int fd, struct stat& st) {
    if (!SizeIsNoMeasure(fd, st)) return fd;
    // Read from the start, as the kernel's files are meant to be read: in one pass, in order.
    std::vector<uint8_t> buf(64 << 10);
    uint64_t total = 0;
    int copy = -1;
    struct Guard {
        int& fd;
        ~Guard() {
            if (fd >= 0) ::close(fd);
        }
    } guard{copy};
    if (::lseek(fd, 0, SEEK_SET) != 0 && errno != ESPIPE) throw EReadError(vexlo::platform::SystemErrorText(errno));
    // Never waited on: some of the kernel's files wait in a read for what has not happened yet.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // A kernel's file that has nothing more now (/proc/kmsg, read without waiting): its end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
        if (n == 0) break;
        if (copy < 0) {
            // An ordinary empty file ends at its first read and is packed as it is.
            copy = ::memfd_create("vexlo-pack", MFD_CLOEXEC);
            if (copy < 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
        }
        total += uint64_t(n);
        if (total > kUnsizedFileLimit)
            throw EReadError("the file has no size of its own and holds more than " +
                             std::to_string(kUnsizedFileLimit >> 20) + " MiB");
        WriteAll(copy, buf.data(), size_t(n));
    }
    if (copy < 0 && st.st_size == 0) {
        // Nothing there: the original stands for itself (its size 0 is the truth).
        ::lseek(fd, 0, SEEK_SET);
        return fd;
    }
    if (copy < 0) {
        // A kernel's file that claims a size and holds nothing: an empty copy says so.
        copy = ::memfd_create("vexlo-pack", MFD_CLOEXEC);
        if (copy < 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    }
    // The copy carries the original's permissions and times, which the writers take from it.
    ::fchmod(copy, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy, times);
    ::lseek(copy, 0, SEEK_SET);
    st.st_size = off_t(total);
    const int answer = copy;
    copy = -1;
    return answer;
}

}  // namespace vexlo::archive

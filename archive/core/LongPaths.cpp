#include "archive/core/LongPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vexlo::archive {

int OpenLongPath(const std::string& path, int flags, mode_t mode) {
    if (path.size() < PATH_MAX) {
        int fd;
        do {
            fd = ::open(path.c_str(), flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    // Pieces of whole components, each shorter than PATH_MAX, walked with openat.
    int dir = AT_FDCWD;
    size_t at = 0;
    if (path[0] == '/') {
        dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return -1;
        at = 1;
    }
    auto drop = [&dir] {
        if (dir != AT_FDCWD) {
            const int e = errno;
            ::close(dir);
            errno = e;
        }
    };
    while (path.size() - at >= PATH_MAX) {
        // The last "/" that keeps the piece within the limit.
        size_t cut = path.rfind('/', at + PATH_MAX - 2);
        if (cut == std::string::npos || cut < at) {
            drop();
            errno = ENAMETOOLONG;   // one component longer than any file system takes
            return -1;
        }
        if (cut == at) {   // doubled "/"
            ++at;
            continue;
        }
        const std::string piece = path.substr(at, cut - at);
        const int next = ::openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            drop();
            return -1;
        }
        drop();
        dir = next;
        at = cut + 1;
    }
    int fd;
    do {
        fd = ::openat(dir, path.c_str() + at, flags, mode);
    } while (fd < 0 && errno == EINTR);
    drop();
    return fd;
}

}  // namespace vexlo::archive

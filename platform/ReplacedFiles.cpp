#include "platform/ReplacedFiles.h"

#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::platform {

int TakeReplacedMode(int fd, int dirFd, const char* name, mode_t fresh) {
    struct stat old;
    mode_t mode = fresh & 0777 & ~ProcessUmask();
    if (::fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int TakeReplacedMode(int fd, const std::string& target, mode_t fresh) {
    return TakeReplacedMode(fd, AT_FDCWD, target.c_str(), fresh);
}

}  // namespace vexlo::platform

#include "platform/ReplacedFiles.h"

#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::platform {

int GiveReplacedOwnerAndMode(int fd, const struct stat& old) {
    struct stat own;
    if (::fstat(fd, &own) != 0) return errno;
    // Another owner's file is given back to its owner where this process may (root); else the
    // group where it may, and the new file stays this user's.
    if ((own.st_uid != old.st_uid || own.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        own.st_gid != old.st_gid)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

int KeepReplacedMode(int fd, int dirFd, const char* name, bool* replacing) {
    struct stat old;
    const bool found = ::fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (replacing) *replacing = found;
    return found ? GiveReplacedOwnerAndMode(fd, old) : 0;
}

int TakeReplacedMode(int fd, int dirFd, const char* name, mode_t fresh) {
    bool replacing = false;
    if (const int err = KeepReplacedMode(fd, dirFd, name, &replacing); err || replacing) return err;
    return ::fchmod(fd, fresh & 0777 & ~ProcessUmask()) == 0 ? 0 : errno;
}

int TakeReplacedMode(int fd, const std::string& target, mode_t fresh) {
    return TakeReplacedMode(fd, AT_FDCWD, target.c_str(), fresh);
}

}  // namespace vexlo::platform

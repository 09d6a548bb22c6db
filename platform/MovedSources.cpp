#include "platform/MovedSources.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/WorkFiles.h"

namespace vexlo::platform {

namespace {

bool SameSince(const struct stat& st, const FileState& file) {
    // The rename that took the name aside changed the change time of what it moved: the other
    // facts say whether it is the file read, its change time was compared before the rename.
    return st.st_dev == file.Dev && st.st_ino == file.Ino && static_cast<int64_t>(st.st_size) == file.Size &&
           st.st_mtim.tv_sec == file.MTime.tv_sec && st.st_mtim.tv_nsec == file.MTime.tv_nsec;
}

// What stands at `name` (lstat `st`) is the file read: itself, or the very link it was found
// through still leading to it. `moved`: the name was just renamed, so the change time of what it
// names directly is not compared.
bool IsTheSource(int dirFd, const char* name, const struct stat& st, const FileState& file, const FileState& link,
                 bool moved) {
    if (link.Known) {
        if (!S_ISLNK(st.st_mode) || !(moved ? SameSince(st, link) : link.Is(st))) return false;
        struct stat target {};
        return ::fstatat(dirFd, name, &target, 0) == 0 && S_ISREG(target.st_mode) && file.Is(target);
    }
    if (S_ISDIR(st.st_mode)) return false;
    return moved ? SameSince(st, file) : file.Is(st);
}

int RenameAside(int dirFd, const char* from, const char* to) {
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: the fresh random name is looked at first.
    struct stat st {};
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
}

}  // namespace

const char* MovedSourceChangedText() { return "the file changed after it was read: it is kept"; }

int RemoveMovedSource(int dirFd, const std::string& name, const FileState& file, const FileState& link,
                      const UnlinkAtFn& unlinkAt) {
    if (!file.Known || name.empty()) return kSourceChanged;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!IsTheSource(dirFd, name.c_str(), st, file, link, false)) return kSourceChanged;
    // Taken aside under a hidden name of the same folder: what another program puts at the name
    // from now on is its own file, never removed here.
    const size_t slash = name.rfind('/');
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string aside = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + WorkFileName(leaf);
    if (const int error = RenameAside(dirFd, name.c_str(), aside.c_str())) return error;
    if (::fstatat(dirFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsTheSource(dirFd, aside.c_str(), st, file, link, true)) {
        if ((unlinkAt ? unlinkAt(dirFd, aside.c_str()) : ::unlinkat(dirFd, aside.c_str(), 0)) == 0) return 0;
        const int error = errno;
        RenameAside(dirFd, aside.c_str(), name.c_str());
        return error;
    }
    // Another file was put at the name between the look and the rename: it goes back. Should yet
    // another file have taken the name meanwhile, it stays under the hidden name (nothing is lost).
    RenameAside(dirFd, aside.c_str(), name.c_str());
    return kSourceChanged;
}

}  // namespace vexlo::platform

#include "platform/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vexlo::platform {

namespace {

void Fail(RemoveTreeResult* r, const std::string& path, int err) {
    if (!r) return;
    if (r->failed++ == 0) {
        r->firstError = err;
        r->firstFailedPath = path;
    }
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Removes one entry of an open folder; `isFolder` from d_type or fstatat when unknown.
bool RemoveEntry(int dirFd, const std::string& name, const std::string& path, RemoveTreeResult* r,
                 const RemoveTreeCallback& cb, int depth);

bool EmptyFolder(int dirFd, const std::string& path, RemoveTreeResult* r, const RemoveTreeCallback& cb,
                 int depth) {
    int listFd = dup(dirFd);
    if (listFd < 0) {
        Fail(r, path, errno);
        return false;
    }
    DIR* d = fdopendir(listFd);
    if (!d) {
        Fail(r, path, errno);
        close(listFd);
        return false;
    }
    rewinddir(d);  // the duplicate shares the descriptor's offset
    // Read the names first: removing while reading may skip entries on some file systems.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(std::move(n), e->d_type);
    }
    closedir(d);
    bool ok = true;
    for (auto& [n, type] : names) {
        if (r && r->stopped) return false;
        ok &= RemoveEntry(dirFd, n, Join(path, n), r, cb, depth);
    }
    return ok;
}

bool RemoveEntry(int dirFd, const std::string& name, const std::string& path, RemoveTreeResult* r,
                 const RemoveTreeCallback& cb, int depth) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        Fail(r, path, errno);
        return false;
    }
    bool isFolder = S_ISDIR(st.st_mode);
    if (cb && !cb(path, isFolder)) {
        if (r) r->stopped = true;
        return false;
    }
    if (!isFolder) {
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            Fail(r, path, errno);
            return false;
        }
        if (r) ++r->removed;
        return true;
    }
    if (depth > 4096) {  // deeper than any real tree: refuse rather than exhaust the stack
        Fail(r, path, ELOOP);
        return false;
    }
    int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        // A folder we may not read may still be empty and removable.
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) {
            if (r) ++r->removed;
            return true;
        }
        Fail(r, path, errno);
        return false;
    }
    struct stat subSt {};
    // The entry must still be the folder we looked at: a swap between fstatat and openat is refused.
    if (fstat(sub, &subSt) != 0 || subSt.st_dev != st.st_dev || subSt.st_ino != st.st_ino) {
        close(sub);
        Fail(r, path, EBUSY);
        return false;
    }
    bool ok = EmptyFolder(sub, path, r, cb, depth + 1);
    close(sub);
    if (r && r->stopped) return false;
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        if (ok) Fail(r, path, errno);
        return false;
    }
    if (r) ++r->removed;
    return ok;
}

}  // namespace

int OpenFolderNoFollow(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFolderAtNoFollow(int dirFd, const std::string& name) {
    return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// The file `name` names now, taken without following and checked against what was listed; -1
// with errno (ELOOP, ESTALE) otherwise.
int TakeListed(int dirFd, const std::string& name, const struct stat* listed) {
    const int fd = openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) error = errno;
    else if (S_ISLNK(st.st_mode)) error = ELOOP;
    else if (listed && (st.st_dev != listed->st_dev || st.st_ino != listed->st_ino ||
                        (st.st_mode & S_IFMT) != (listed->st_mode & S_IFMT)))
        error = ESTALE;
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

// The kernel's own name of an open descriptor: it names that very file, whatever path led to it.
std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

int SetModeAt(int dirFd, const std::string& name, mode_t mode, const struct stat* listed) {
    const int fd = TakeListed(dirFd, name, listed);
    if (fd < 0) return errno;
    int result = 0;
#ifdef SYS_fchmodat2
    // The descriptor itself where the kernel takes it (6.6 and later).
    if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) {
        close(fd);
        return 0;
    }
    result = errno;
    if (result != ENOSYS && result != EINVAL) {
        close(fd);
        return result;
    }
#endif
    // The descriptor's /proc name leads to the file opened, never through the folder again.
    result = fchmodat(AT_FDCWD, DescriptorName(fd).c_str(), mode, 0) == 0 ? 0 : errno;
    close(fd);
    return result;
}

int SetTimesAt(int dirFd, const std::string& name, const struct timespec times[2], const struct stat* listed) {
    const int fd = TakeListed(dirFd, name, listed);
    if (fd < 0) return errno;
    int result = utimensat(fd, "", times, AT_EMPTY_PATH) == 0 ? 0 : errno;
    if (result == EINVAL || result == ENOENT)
        result = utimensat(AT_FDCWD, DescriptorName(fd).c_str(), times, 0) == 0 ? 0 : errno;
    close(fd);
    return result;
}

bool RemoveTreeAt(int dirFd, const std::string& name, const std::string& displayPath, RemoveTreeResult* result,
                  const RemoveTreeCallback& beforeEach) {
    return RemoveEntry(dirFd, name, displayPath, result, beforeEach, 0);
}

bool EmptyFolderAt(int dirFd, const std::string& displayPath, RemoveTreeResult* result,
                   const RemoveTreeCallback& beforeEach) {
    return EmptyFolder(dirFd, displayPath, result, beforeEach, 0);
}

bool RemoveTree(const std::string& path, RemoveTreeResult* result, const RemoveTreeCallback& beforeEach) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") {
        Fail(result, path, EPERM);
        return false;
    }
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name == "." || name == "..") {
        Fail(result, path, EINVAL);
        return false;
    }
    // Symlinks among the parent's components are the user's own choice of path; only the tree
    // itself is walked without following links.
    int dirFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno == ENOENT) return true;
        Fail(result, path, errno);
        return false;
    }
    bool ok = RemoveEntry(dirFd, name, p, result, beforeEach, 0);
    close(dirFd);
    return ok;
}

}  // namespace vexlo::platform

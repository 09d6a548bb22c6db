// Removing trees without ever following a symlink: every step goes through a descriptor of the
// folder being emptied (openat with O_NOFOLLOW, unlinkat), so a link planted anywhere in the tree,
// or swapped in while the removal runs, is removed as a link and its target stays untouched.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>

#include <cstdint>
#include <functional>
#include <string>

namespace vexlo::platform {

struct RemoveTreeResult {
    uint64_t removed = 0;         // entries removed (files, links, folders)
    uint64_t failed = 0;          // entries that could not be removed
    int firstError = 0;           // errno of the first failure
    std::string firstFailedPath;
    bool stopped = false;         // the callback asked to stop
};

// Called before each entry is removed with its full path and whether it is a folder; answering
// false stops the removal (what is gone stays gone).
using RemoveTreeCallback = std::function<bool(const std::string& path, bool isFolder)>;

// Removes `path`: a folder with everything in it, or a single file or symlink. Goes on past entries
// it cannot remove and reports them. True when everything is gone.
bool RemoveTree(const std::string& path, RemoveTreeResult* result = nullptr,
                const RemoveTreeCallback& beforeEach = {});
// The same for `name` inside an open folder.
bool RemoveTreeAt(int dirFd, const std::string& name, const std::string& displayPath,
                  RemoveTreeResult* result = nullptr, const RemoveTreeCallback& beforeEach = {});
// Removes what is inside an open folder, leaving the folder itself.
bool EmptyFolderAt(int dirFd, const std::string& displayPath, RemoveTreeResult* result = nullptr,
                   const RemoveTreeCallback& beforeEach = {});

// Opens a folder for *at calls, refusing a symlink in the last component. -1 with errno on failure.
int OpenFolderNoFollow(const std::string& path);
int OpenFolderAtNoFollow(int dirFd, const std::string& name);

// Permissions and times of `name` inside an open folder, never through a link. The name is taken
// without following (O_PATH | O_NOFOLLOW), what it names is looked at on that very descriptor, and
// only that file is changed: a link standing there now is refused, not followed. With `listed`,
// the file must still be the one listed (same device, inode and kind). 0, or why not: ELOOP for a
// link, ESTALE for another file in the listed one's place, otherwise the system's error.
int SetModeAt(int dirFd, const std::string& name, mode_t mode, const struct stat* listed = nullptr);
// `times` as utimensat takes them: access, then modification; UTIME_OMIT keeps a field untouched
// to the nanosecond.
int SetTimesAt(int dirFd, const std::string& name, const struct timespec times[2],
               const struct stat* listed = nullptr);

// Calls `each(name)` for every entry of the open folder `dfd` but "." and "..", reading the records
// from the kernel directly (getdents64), so that a read that fails is told from the folder's end,
// as readdir cannot. `buffer` (8-byte aligned) takes the records of one read. 0, or the error of the
// read that failed (the names read before it were given).
template <class Each>
int ForEachNameIn(int dfd, char* buffer, size_t size, Each&& each) {
    for (;;) {
        const ssize_t n = ::getdents64(dfd, buffer, size);
        if (n == 0) return 0;
        if (n < 0) return errno;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            each(name);
        }
    }
}

}  // namespace vexlo::platform

/*
 * Pins the items of an operation to open descriptors of their folders and later tells whether each
 * is still the one taken. Taking an item records its lstat, or the error that stopped it, in the
 * item itself; the checks and the open give that error back before they touch the disk. A check
 * looks the name up inside the held folder, asks whether the folder's path still leads there, then
 * compares the two lstats. Neighbouring items share one folder object, and with it the remembered
 * answer about its path.
 */
#include "operations/ListedItems.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::ui {

namespace {

// "/a//" becomes "/a" and "//" becomes "/"; an empty string stays empty, which TakeListedItem
// turns into ENOENT.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder part of a path as the kernel resolves it ("." for a bare name).
std::string FolderPart(const std::string& path) { return DirName(path); }

}  // namespace

// Owns fd from here on. The identity is read from the descriptor, not from the path, so a path
// redirected since the open is noticed at the first look.
ListedFolder::ListedFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

ListedFolder::~ListedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool ListedFolder::StillAtItsPath(bool now) const {
    constexpr int64_t kLookedAtEveryMs = 100;
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    const int64_t nowMs = int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    // Looked at 5000 ms, a call at 5099 repeats that answer and one at 5100 looks again. The
    // starting -1 forces the first look.
    if (!now && lookedAtMs_ >= 0 && nowMs - lookedAtMs_ < kLookedAtEveryMs) return there_;
    lookedAtMs_ = nowMs;
    struct stat st;
    // stat follows links: a path that reaches this folder through a link still counts. A failed
    // stat counts as no longer there.
    there_ = ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    return there_;
}

bool SameListedFile(const struct stat& listed, const struct stat& now) {
    if (listed.st_dev != now.st_dev || listed.st_ino != now.st_ino) return false;
    if ((listed.st_mode & S_IFMT) != (now.st_mode & S_IFMT)) return false;
    // A folder's size and time change whenever entries come and go in it, so they prove nothing
    // about its being the same one.
    if (S_ISREG(listed.st_mode))
        return listed.st_size == now.st_size && listed.st_mtim.tv_sec == now.st_mtim.tv_sec &&
               listed.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
    return true;
}

ListedItem TakeListedItem(const std::string& given, const ListedItem* previous) {
    ListedItem item;
    item.path = WithoutTrailingSlash(given);
    if (item.path.empty()) {
        item.error = ENOENT;
        return item;
    }
    const FileAt at(AT_FDCWD, item.path);
    if (item.path == "/" || BaseName(item.path) == "." || BaseName(item.path) == "..") {
        // The root, or a name that is its folder's own alias: nothing above it to hold.
        if (::fstatat(AT_FDCWD, item.path.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) item.error = errno;
        return item;
    }
    const std::string folder = FolderPart(item.path);
    // Folders are compared as text, and only with the item just before: /a/x, /a/y, /b/z, /a/w
    // open /a, /b and then /a again.
    if (previous && previous->folder && previous->folder->Path() == folder) {
        item.folder = previous->folder;
    } else {
        // The folder as its path leads now (it may be reached through links, as the panel shows
        // it); from here on it is this folder, whatever its names come to lead to.
        const int fd = IO().OpenFolderAt(AT_FDCWD, folder.c_str(), folder, true);
        if (fd < 0) {
            item.error = errno;
            return item;
        }
        item.folder = std::make_shared<ListedFolder>(fd, folder);
    }
    const FileAt self = item.At();
    if (::fstatat(self.dir, self.name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) item.error = errno;
    return item;
}

std::vector<ListedItem> TakeListedItems(const std::string& folder, const std::vector<std::string>& items) {
    std::vector<ListedItem> taken;
    taken.reserve(items.size());
    for (const std::string& name : items)
        taken.push_back(TakeListedItem(JoinPath(folder, name), taken.empty() ? nullptr : &taken.back()));
    return taken;
}

namespace {

int CheckListed(const ListedItem& item, struct stat* now, bool afresh) {
    if (item.error != 0) return item.error;
    struct stat own;
    struct stat& st = now ? *now : own;
    const FileAt at = item.At();
    // With `now` given, the lstat is written straight into it, so the caller has it even when the
    // answer below is that the item changed.
    if (::fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (item.folder && !item.folder->StillAtItsPath(afresh)) return kErrChanged;
    if (SameListedFile(item.st, st)) return 0;
    return S_ISDIR(item.st.st_mode) ? kErrChanged : kErrReplaced;
}

}  // namespace

int CheckListedItem(const ListedItem& item, struct stat* now) { return CheckListed(item, now, false); }

int CheckListedItemNow(const ListedItem& item) { return CheckListed(item, nullptr, true); }

int OpenListedFolder(const ListedItem& item) {
    if (item.error != 0) {
        errno = item.error;
        return -1;
    }
    const FileAt at = item.At();
    const int fd = IO().OpenFolderAt(at.dir, at.name, item.path, false);
    if (fd < 0) {
        // A link or a file where the folder was: not the folder listed.
        if (errno == ELOOP || errno == ENOTDIR) errno = kErrChanged;
        return -1;
    }
    // The open proves only that some folder stands under that name; device and inode prove that it
    // is the one taken.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != item.st.st_dev || st.st_ino != item.st.st_ino) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = kErrChanged;
        return -1;
    }
    return fd;
}

}  // namespace vexlo::ui

#include "platform/WorkFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vexlo::platform {

namespace {

constexpr std::string_view kCopySuffix = ".vexlo-";   // ".NAME.vexlo-XXXXXXXX"
constexpr std::string_view kPartPrefix = ".vexlo-";   // ".vexlo-XXXXXXXXXXXX.part"
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kEditorPrefix = ".scrivlet-";

std::string Hex(size_t digits) {
    // Names need only be unlikely to be taken (every creation is exclusive): a generator of this
    // thread, seeded once, spares a system call per name.
    thread_local std::mt19937_64 random{[] {
        uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed))
            seed = uint64_t(::getpid()) << 32 ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return seed;
    }()};
    static const char kDigits[] = "0123456789abcdef";
    std::string s(digits, '0');
    uint64_t bits = 0;
    for (size_t i = 0; i < digits; ++i, bits >>= 4) {
        if (i % 16 == 0) bits = random();
        s[i] = kDigits[bits & 15];
    }
    return s;
}

bool AllLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AllAlnum(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Removes `name` from the folder when it is a stale work file (see RemoveStaleWorkFiles).
bool RemoveIfStale(int dirFd, const char* name, uid_t self) {
    struct stat st;
    // Looked at before it is opened: opening a device or a pipe of that name could act on it.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self)
        return false;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened, now;
    // A live writer holds the lock for as long as the name exists; the name must still lead to the
    // file that was locked (it may have been renamed into place, and another made, meanwhile).
    if (::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
        removed = ::unlinkat(dirFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

std::string WorkFileName(std::string_view target) {
    const std::string suffix = std::string(kCopySuffix) + Hex(8);
    const size_t room = 255 - 1 - suffix.size();
    if (target.size() > room) target = target.substr(0, room);
    std::string name;
    name.reserve(1 + target.size() + suffix.size());
    name += '.';
    name += target;
    name += suffix;
    return name;
}

std::string PartFileName() { return std::string(kPartPrefix) + Hex(12) + std::string(kPartSuffix); }

bool IsWorkFileName(std::string_view name) {
    // ".vexlo-XXXXXXXXXXXX.part"
    if (name.size() == kPartPrefix.size() + 12 + kPartSuffix.size() && name.substr(0, kPartPrefix.size()) == kPartPrefix &&
        name.substr(name.size() - kPartSuffix.size()) == kPartSuffix &&
        AllLowerHex(name.substr(kPartPrefix.size(), 12)))
        return true;
    // ".scrivlet-XXXXXX"
    if (name.size() == kEditorPrefix.size() + 6 && name.substr(0, kEditorPrefix.size()) == kEditorPrefix &&
        AllAlnum(name.substr(kEditorPrefix.size())))
        return true;
    // ".NAME.vexlo-XXXXXXXX" with a name of at least one byte
    const size_t tail = kCopySuffix.size() + 8;
    return name.size() >= 2 + tail && name[0] == '.' &&
           name.substr(name.size() - tail, kCopySuffix.size()) == kCopySuffix && AllLowerHex(name.substr(name.size() - 8));
}

bool UnnamedWorkFiles() {
    static const bool unnamed = [] {
        const char* forced = std::getenv("VEXLO_NAMED_WORK_FILES");
        return !(forced && *forced);
    }();
    return unnamed;
}

bool HoldWorkFile(int fd, bool named) {
    // Where the file system has no locks at all, a sweep cannot take one either and leaves the
    // file alone: it is held as well as it can be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    if (!named) return true;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

int RemoveStaleWorkFiles(int dirFd) {
    // A descriptor of its own: reading the folder moves the offset of the descriptor read.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return 0;
    }
    const uid_t self = ::geteuid();
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' || (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)) continue;
        if (IsWorkFileName(e->d_name) && RemoveIfStale(dirFd, e->d_name, self)) ++removed;
    }
    ::closedir(d);
    return removed;
}

int RemoveStaleWorkFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int removed = RemoveStaleWorkFiles(fd);
    ::close(fd);
    return removed;
}

void WorkFileSweeper::Sweep(int dirFd, const std::string& folder) {
    if (folder == last_) return;
    last_ = folder;
    if (!swept_.insert(folder).second) return;
    if (dirFd == AT_FDCWD) RemoveStaleWorkFiles(folder);
    else RemoveStaleWorkFiles(dirFd);
}

}  // namespace vexlo::platform

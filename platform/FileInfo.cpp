/*
 * Reads what the system knows about a file and turns it into the program's own terms: a FileStat,
 * a kind of special file, a DOS attribute word. StatAt does the stat work for StatPath, and
 * FileAttributes builds on that: it finds the mount, reads stored DOS bits where the file system
 * keeps them, gathers the process's groups and hands it all to AttributesFromStat. That last step
 * makes no system call, so its result depends on its arguments alone. ReadWholeFile also serves
 * ProcessUmask, which falls back on a value taken at program start.
 */
#include "platform/FileInfo.h"

#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vexlo::platform {

bool FileStat::IsFolder() const { return S_ISDIR(mode); }
bool FileStat::IsSymlink() const { return S_ISLNK(mode); }
bool FileStat::IsRegular() const { return S_ISREG(mode); }

SpecialFile SpecialFileOf(uint32_t mode) {
    if (S_ISFIFO(mode)) return SpecialFile::Fifo;
    if (S_ISSOCK(mode)) return SpecialFile::Socket;
    if (S_ISCHR(mode)) return SpecialFile::CharDevice;
    if (S_ISBLK(mode)) return SpecialFile::BlockDevice;
    return SpecialFile::None;
}

// Follows links, so a link to a pipe reports Fifo. None can also mean that the path could not be
// examined.
SpecialFile SpecialFileAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? SpecialFileOf(st.st_mode) : SpecialFile::None;
}

bool IsDownloadedFile(const std::string& path) {
    // With size 0 the call returns the length of the value without copying it, so even an empty
    // attribute (length 0) counts; a missing one gives -1.
    return ::getxattr(path.c_str(), "user.xdg.origin.url", nullptr, 0) >= 0;
}

std::string SpecialFileName(SpecialFile kind) {
    const bool en = MessagesEnglish();
    switch (kind) {
    case SpecialFile::Fifo: return en ? "named pipe (FIFO)" : "именованный канал (FIFO)";
    case SpecialFile::Socket: return en ? "socket" : "сокет";
    case SpecialFile::CharDevice: return en ? "character device" : "символьное устройство";
    case SpecialFile::BlockDevice: return en ? "block device" : "блочное устройство";
    case SpecialFile::None: break;
    }
    return {};
}

// A socket gives "not a regular file (socket)"; for None the brackets are left out.
std::string NotRegularFileText(SpecialFile kind) {
    const std::string what = SpecialFileName(kind);
    std::string text = MessagesEnglish() ? "not a regular file" : "это не обычный файл";
    return what.empty() ? text : text + " (" + what + ")";
}

namespace {
FileTime Ts(const struct statx_timestamp& t) { return FileTime{t.tv_sec, t.tv_nsec}; }
}  // namespace

bool StatAt(int dirFd, const std::string& name, FileStat& out, bool followSymlink) {
    struct statx sx {};
    int flags = AT_STATX_SYNC_AS_STAT | (followSymlink ? 0 : AT_SYMLINK_NOFOLLOW);
    // An empty name asks about dirFd itself, which lets a caller examine a descriptor it already
    // holds.
    if (name.empty()) flags |= AT_EMPTY_PATH;
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(dirFd, name.c_str(), flags, mask, &sx) != 0) return false;
    // Reached only after success, so a failed call leaves the caller's data alone. The reset
    // clears a birth time left from an earlier use of the same object.
    out = FileStat{};
    out.size = sx.stx_size;
    out.mode = sx.stx_mode;
    out.uid = sx.stx_uid;
    out.gid = sx.stx_gid;
    out.nlink = sx.stx_nlink;
    out.inode = sx.stx_ino;
    out.devMajor = sx.stx_dev_major;
    out.devMinor = sx.stx_dev_minor;
    out.mtime = Ts(sx.stx_mtime);
    out.atime = Ts(sx.stx_atime);
    out.ctime = Ts(sx.stx_ctime);
    // Not every file system records a birth time; the returned mask tells whether the field was
    // filled.
    if (sx.stx_mask & STATX_BTIME) {
        out.btime = Ts(sx.stx_btime);
        out.hasBirthTime = true;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Cleared only once the file is open, so a failed open leaves the text as it was.
    out.clear();
    char buf[65536];
    for (;;) {
        // Reads to the end instead of asking for the size first, because files under /proc report
        // a size of 0.
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal can interrupt a read before any data arrives; the read is then repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

namespace {
// Where the kernel does not show the mask (before Linux 4.7), the mask as the program started,
// read during static initialisation while no other thread exists: it is never changed later.
const mode_t g_startUmask = [] {
    // The mask can only be read by setting it, so a value is put in and the old one restored at
    // once.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}();
}  // namespace

mode_t ProcessUmask() {
    std::string status;
    if (ReadWholeFile("/proc/self/status", status)) {
        // The leading line break ties the match to the start of a line. It is part of the 7
        // characters skipped below, after which "0022" is read as octal, giving 18.
        const size_t at = status.find("\nUmask:");
        if (at != std::string::npos) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(status.c_str() + at + 7, &end, 8);
            // An end pointer that has not moved means no digits were found, and the start value is
            // used instead.
            if (end != status.c_str() + at + 7) return mode_t(v & 0777);
        }
    }
    return g_startUmask;
}

bool StatPath(const std::string& path, FileStat& out, bool followSymlink) {
    return StatAt(AT_FDCWD, path, out, followSymlink);
}

bool KeepsDosAttributes(std::string_view t) {
    return t == "vfat" || t == "msdos" || t == "exfat" || t == "ntfs" || t == "ntfs3" || t == "fuseblk";
}

uint32_t AttributesFromStat(std::string_view name, const FileStat& st, bool readOnlyMount, uid_t uid,
                            gid_t gid, bool inGroup, uint32_t dosBits) {
    uint32_t a = 0;
    if (st.IsFolder()) a |= faDirectory;
    bool canWrite;
    // The first class that fits decides alone, as in the kernel: an owner of a file with mode 0464
    // gets read-only although the group may write. A read-only mount comes first because it binds
    // root too.
    if (readOnlyMount) canWrite = false;
    else if (uid == 0) canWrite = true;
    else if (st.uid == uid) canWrite = st.mode & S_IWUSR;
    else if (st.gid == gid || inGroup) canWrite = st.mode & S_IWGRP;
    else canWrite = st.mode & S_IWOTH;
    if (!canWrite) a |= faReadOnly;
    if (!name.empty() && name.front() == '.') a |= faHidden;
    // Stored bits can only add to the result: a clear read-only bit does not lift the one derived
    // from the mode.
    a |= dosBits & (faReadOnly | faHidden | faSysFile | faArchive);
    return a;
}

// Gives 0 both when no attribute is set and when they cannot be read, so callers cannot tell the
// two apart.
uint32_t ReadDosAttributes(int fd, std::string_view fsType) {
    if (fd < 0) return 0;
    if (fsType == "vfat" || fsType == "msdos") {
        uint32_t attr = 0;
        if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attr) == 0) return attr & 0x27;
        return 0;
    }
    if (fsType == "ntfs3" || fsType == "ntfs") {
        uint32_t attr = 0;
        // The value must fill the word exactly; an error or a shorter value counts as no
        // attributes.
        if (fgetxattr(fd, "system.dos_attrib", &attr, sizeof attr) == sizeof attr) return attr & 0x27;
        return 0;
    }
    if (fsType == "fuseblk") {
        // ntfs-3g keeps the attribute word in a little-endian extended attribute.
        uint32_t attr = 0;
        if (fgetxattr(fd, "system.ntfs_attrib", &attr, sizeof attr) == sizeof attr) return attr & 0x27;
    }
    return 0;
}

uint32_t FileAttributes(const std::string& path, std::string_view fsType) {
    FileStat st;
    // 0 is also the result for a plain writable file, so it does not prove that the path is
    // missing.
    if (!StatPath(path, st, true)) return 0;
    std::string type(fsType);
    bool readOnlyMount = false;
    auto mounts = ReadMountTable();
    if (const MountEntry* m = MountOf(path, mounts)) {
        // A type named by the caller wins over the mount table, which still decides whether the
        // mount is read-only.
        if (type.empty()) type = m->fsType;
        readOnlyMount = m->readOnly;
    }
    uint32_t dos = 0;
    if (KeepsDosAttributes(type)) {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe, and
        // O_NOCTTY keeps a terminal from becoming the controlling one. A failed open passes -1 on,
        // which reads as no attributes.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        dos = ReadDosAttributes(fd, type);
        if (fd >= 0) close(fd);
    }
    bool inGroup = false;
    int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(n));
        // The first call only counts the groups. If this one fails, n becomes -1 and the loop does
        // not run.
        n = getgroups(n, groups.data());
        for (int i = 0; i < n; ++i) inGroup |= groups[size_t(i)] == st.gid;
    }
    return AttributesFromStat(BaseName(path), st, readOnlyMount, geteuid(), getegid(), inGroup, dos);
}

}  // namespace vexlo::platform

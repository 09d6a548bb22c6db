#include "platform/FolderReader.h"

#include "platform/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vexlo::platform {

AttributeContext::AttributeContext(const std::string& folder) {
    auto mounts = ReadMountTable();
    if (const MountEntry* m = MountOf(folder, mounts)) {
        fsType_ = m->fsType;
        readOnly_ = m->readOnly;
    }
    dos_ = KeepsDosAttributes(fsType_);
    uid_ = geteuid();
    gid_ = getegid();
    int n = getgroups(0, nullptr);
    if (n > 0) {
        groups_.resize(static_cast<size_t>(n));
        n = getgroups(n, groups_.data());
        groups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
}

uint32_t AttributeContext::Of(int dirFd, const std::string& name, const FileStat& st) const {
    bool inGroup = std::find(groups_.begin(), groups_.end(), gid_t(st.gid)) != groups_.end();
    uint32_t dos = 0;
    if (dos_ && !st.IsSymlink()) {
        int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        dos = ReadDosAttributes(fd, fsType_);
        if (fd >= 0) close(fd);
    }
    return AttributesFromStat(name, st, readOnly_, uid_, gid_, inGroup, dos);
}

size_t FolderEntryCountHint(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // ext4 and most disk file systems give a folder's size in bytes of its entry records (about 16
    // bytes for a short name); a small folder says 4096 whatever it holds.
    if (st.st_size <= 4096) return 0;
    return size_t(std::min<off_t>(st.st_size / 16, off_t(1) << 24));
}

int ReadFolder(const std::string& folder, const std::function<bool(FolderEntry&&)>& onEntry) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        int err = errno;
        close(fd);
        return err;
    }
    AttributeContext attrs(folder);
    int result = 0;
    for (;;) {
        errno = 0;
        dirent* e = readdir(d);
        if (!e) {
            result = errno;  // 0 at the end, an error when reading failed part-way
            break;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        FolderEntry entry;
        entry.name = n;
        if (!StatAt(fd, entry.name, entry.stat, false)) continue;  // gone meanwhile
        entry.isSymlink = entry.stat.IsSymlink();
        FileStat shown = entry.stat;
        if (entry.isSymlink) {
            FileStat target;
            if (StatAt(fd, entry.name, target, true)) shown = target;
        }
        entry.isFolder = shown.IsFolder();
        entry.size = entry.isFolder ? 0 : (entry.isSymlink && !shown.IsSymlink() ? shown.size : entry.stat.size);
        entry.mtime = shown.mtime;
        entry.attributes = attrs.Of(fd, entry.name, shown);
        if (entry.isFolder) entry.attributes |= faDirectory;
        if (!onEntry(std::move(entry))) break;
    }
    closedir(d);
    return result;
}

int ReadFolder(const std::string& folder, std::vector<FolderEntry>& out) {
    return ReadFolder(folder, [&](FolderEntry&& e) {
        out.push_back(std::move(e));
        return true;
    });
}

}  // namespace vexlo::platform

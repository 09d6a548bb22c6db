/*
 * Turns the kernel's mount table into a list of drives, and finds the drive, mount and volume
 * facts for a path. The table's text becomes MountEntry records in ParseMountInfo; BuildDriveList
 * then drops hidden and system mounts and gives each remaining one a kind. Questions about devices
 * go through the callbacks of DeviceFacts, and BuildDriveList skips a question whose callback is
 * unset. Nothing is cached: Drives and VolumeInfoOf read the table afresh on each call.
 */
#include "platform/Mounts.h"

#include "platform/FileInfo.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace vexlo::platform {

namespace {

// The pieces are views into `line`, so its text must outlive them. Runs of spaces give no empty
// pieces.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Takes decimal digits alone, no sign or space; `out` is written only on success.
bool ParseUnsigned(std::string_view s, unsigned& out) {
    if (s.empty()) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    out = v;
    return true;
}

// Compares whole items of the comma list, so "ro" is not found in "rw,errors=remount-ro".
bool HasOption(std::string_view options, std::string_view opt) {
    size_t i = 0;
    while (i <= options.size()) {
        size_t comma = options.find(',', i);
        if (comma == std::string_view::npos) comma = options.size();
        if (options.substr(i, comma - i) == opt) return true;
        i = comma + 1;
    }
    return false;
}

// substr stops at the end of `s`, so an `s` shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A path equal to `folder` or below it ("/run" holds "/run/user", not "/runner").
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
    // Without this case "/home" would fail below: the character after the one-character prefix is
    // 'h', not a slash.
    if (folder == "/") return true;
    return StartsWith(path, folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

const char* const kNetworkTypes[] = {"cifs", "smb3", "smbfs", "nfs", "nfs4", "fuse.sshfs", "davfs",
                                     "fuse.davfs", "fuse.gvfsd-fuse", "gvfs", "9p", "afs", "ceph",
                                     "fuse.rclone", "fuse.s3fs"};

bool IsNetworkType(std::string_view t) {
    for (const char* n : kNetworkTypes)
        if (t == n) return true;
    return false;
}

}  // namespace

// The mount table writes a space inside a field as a backslash and three octal digits: \040 gives
// 0*64 + 4*8 + 0 = 32. A backslash without three octal digits after it is copied as it stands.
std::string DecodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto oct = [](char c) { return c >= '0' && c <= '7'; };
            if (oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
                out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                   (field[i + 3] - '0')));
                // Together with the loop's own step this passes the backslash and its three
                // digits.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Names under /dev/disk carry hexadecimal escapes, unlike the octal ones of the mount table: \x20
// gives 2*16 + 0 = 32, a space. An incomplete escape is copied unchanged.
std::string DecodeUdevName(std::string_view name) {
    std::string out;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
            hex(name[i + 3]) >= 0) {
            out.push_back(char(hex(name[i + 2]) * 16 + hex(name[i + 3])));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// A line that does not have the expected shape is skipped, and the remaining lines still count.
// The entries keep the table's order, on which MountOf and BuildDriveList rely to tell which mount
// hides another.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Split before decoding: an escaped space in a folder's name would otherwise break the
        // field in two.
        auto f = SplitSpaces(line);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // Six fixed fields come before the dash, and at least the type and the source after it.
        // The number of optional fields varies, so what follows is reached from the dash, not by a
        // fixed index.
        if (f.size() < 7 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
        MountEntry m;
        unsigned id = 0, parent = 0;
        if (!ParseUnsigned(f[0], id) || !ParseUnsigned(f[1], parent)) continue;
        m.mountId = int(id);
        m.parentId = int(parent);
        size_t colon = f[2].find(':');
        if (colon == std::string_view::npos || !ParseUnsigned(f[2].substr(0, colon), m.devMajor) ||
            !ParseUnsigned(f[2].substr(colon + 1), m.devMinor))
            continue;
        m.root = DecodeMountField(f[3]);
        m.mountPoint = DecodeMountField(f[4]);
        m.options = DecodeMountField(f[5]);
        m.fsType = DecodeMountField(dash[1]);
        m.source = DecodeMountField(dash[2]);
        m.superOptions = dash + 3 < f.end() ? DecodeMountField(dash[3]) : std::string();
        // Only the options of this mount are looked at here; the superblock's options are stored
        // but do not set the flag.
        m.readOnly = HasOption(m.options, "ro");
        // Entries that get past this have an absolute mount point, as the prefix tests on paths
        // expect.
        if (m.mountPoint.empty() || m.mountPoint[0] != '/') continue;
        out.push_back(std::move(m));
    }
    return out;
}

// An unreadable table gives an empty list, the same as a table without entries.
std::vector<MountEntry> ReadMountTable(const std::string& file) {
    std::string text;
    if (!ReadWholeFile(file, text)) return {};
    return ParseMountInfo(text);
}

// The order of the tests matters: the root and network mounts are accepted before any folder is
// ruled out. A tmpfs on /tmp is a drive, one on /run/user/1000 is not.
bool IsDriveMount(const MountEntry& m) {
    const std::string& t = m.fsType;
    if (m.mountPoint == "/") return true;
    if (IsNetworkType(t)) return true;
    if (t == "tmpfs" || t == "ramfs") {
        for (const char* sys : {"/run", "/dev", "/sys", "/proc"})
            if (IsAtOrBelow(m.mountPoint, sys)) return false;
        return true;
    }
    // "/run" is not among the folders below, so a stick mounted under /run/media remains a drive.
    if (StartsWith(m.source, "/dev/")) {
        // Block devices mounted for the system's own plumbing are no drives either.
        for (const char* sys : {"/proc", "/sys", "/dev", "/boot/efi", "/snap"})
            if (IsAtOrBelow(m.mountPoint, sys)) return false;
        return true;
    }
    // Images, loop and ZFS/btrfs sub-volumes without a /dev source.
    if (t == "zfs" || t == "btrfs" || t == "xfs" || t == "ext4" || t == "fuseblk" || t == "iso9660" ||
        t == "udf")
        return !IsAtOrBelow(m.mountPoint, "/proc") && !IsAtOrBelow(m.mountPoint, "/sys");
    return false;
}

// The limit is 4 MiB, 4194304 bytes: a floppy of 1474560 bytes falls under it. A size of 0 or the
// -1 of an unknown size does not count as small.
bool IsFloppyClass(const std::string& source, int64_t deviceSize) {
    if (StartsWith(source, "/dev/fd")) return true;
    return StartsWith(source, "/dev/") && deviceSize > 0 && deviceSize <= 4 * 1024 * 1024;
}

// Keeps the network, disc and RAM kinds of ClassifyMount but decides between removable and fixed
// by floppy class alone. An 8 GB stick that ClassifyMount calls Removable is therefore Fixed here.
DriveKind EngineDriveKind(const MountEntry& m, const DeviceFacts& facts) {
    DriveKind kind = ClassifyMount(m, facts);
    if (kind != DriveKind::Removable && kind != DriveKind::Fixed) return kind;
    int64_t size = facts.sizeBytes && StartsWith(m.source, "/dev/") ? facts.sizeBytes(m.devMajor, m.devMinor) : -1;
    return IsFloppyClass(m.source, size) ? DriveKind::Removable : DriveKind::Fixed;
}

// The first match wins: an ISO image mounted from a loop device is CdDvd by its file system type,
// before its device is looked at.
DriveKind ClassifyMount(const MountEntry& m, const DeviceFacts& facts) {
    const std::string& t = m.fsType;
    if (IsNetworkType(t)) return DriveKind::Network;
    if (t == "iso9660" || t == "udf" || StartsWith(m.source, "/dev/sr") || StartsWith(m.source, "/dev/scd"))
        return DriveKind::CdDvd;
    if (t == "tmpfs" || t == "ramfs") return DriveKind::Ram;
    bool removable = false;
    if (StartsWith(m.source, "/dev/fd")) removable = true;
    // Major 0 marks a file system without a block device of its own, which has no entry under
    // /sys/dev/block to ask.
    if (!removable && StartsWith(m.source, "/dev/") && facts.removable && m.devMajor != 0)
        removable = facts.removable(m.devMajor, m.devMinor);
    // The mount folder can only add to the device's answer: a disk that says it is fixed still
    // counts as removable under /media.
    if (!removable && m.mountPoint != "/" &&
        (IsAtOrBelow(m.mountPoint, "/media") || IsAtOrBelow(m.mountPoint, "/run/media")))
        removable = true;
    return removable ? DriveKind::Removable : DriveKind::Fixed;
}

std::vector<Drive> BuildDriveList(const std::vector<MountEntry>& mounts, const std::string& homeFolder,
                                  const DeviceFacts& facts) {
    // The last mount on a mount point hides the earlier ones.
    std::map<std::string, const MountEntry*> byPoint;
    // The map points into `mounts`, which must stay alive and unchanged until the list is built.
    for (const MountEntry& m : mounts) byPoint[m.mountPoint] = &m;

    auto makeDrive = [&](const MountEntry& m) {
        Drive d;
        d.root = IncludeTrailingSlash(m.mountPoint);
        d.fsType = m.fsType;
        d.source = m.source;
        d.kind = ClassifyMount(m, facts);
        d.readOnly = m.readOnly;
        d.devMajor = m.devMajor;
        d.devMinor = m.devMinor;
        // Labels and sizes are asked for only where the source is a device path; otherwise the
        // label stays empty and the size is -1.
        if (facts.label && StartsWith(m.source, "/dev/")) d.label = facts.label(m.source);
        int64_t size = facts.sizeBytes && StartsWith(m.source, "/dev/") ? facts.sizeBytes(m.devMajor, m.devMinor) : -1;
        d.floppyClass = IsFloppyClass(m.source, size);
        return d;
    };

    std::vector<Drive> out;
    Drive root;
    // The root drive goes in first, even when the table has no entry for it, because DriveOf takes
    // the front of the list as its fallback.
    if (auto it = byPoint.find("/"); it != byPoint.end()) {
        root = makeDrive(*it->second);
    } else {
        root.root = "/";
        root.kind = DriveKind::Fixed;
    }
    out.push_back(root);

    std::string home = IncludeTrailingSlash(homeFolder);
    if (!home.empty() && home != "/") {
        Drive h;
        // The home pseudo-drive takes the facts of the mount that holds it.
        std::vector<MountEntry> all;
        // Taken from the map rather than from `mounts`, so that hidden mounts are already gone.
        for (auto& [p, m] : byPoint) all.push_back(*m);
        if (const MountEntry* m = MountOf(home, all)) h = makeDrive(*m);
        // Set after makeDrive, which filled in the root and label of the mount that holds the home
        // folder.
        h.root = home;
        h.home = true;
        h.label.clear();
        out.push_back(h);
    }

    std::vector<Drive> rest;
    for (auto& [point, m] : byPoint) {
        if (point == "/" || !IsDriveMount(*m)) continue;
        // A home folder with a mount of its own is already listed as the home drive.
        if (IncludeTrailingSlash(point) == home) continue;
        // Asked last, so mounts already ruled out are not looked up on disk.
        if (facts.isFolder && !facts.isFolder(point)) continue;
        rest.push_back(makeDrive(*m));
    }
    // The map's order is not enough, since roots end in a slash: "/a" sorts before "/a-b", but
    // "/a/" sorts after "/a-b/".
    std::sort(rest.begin(), rest.end(), [](const Drive& a, const Drive& b) { return a.root < b.root; });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

DeviceFacts SystemDeviceFacts() {
    DeviceFacts f;
    f.removable = [](unsigned major, unsigned minor) {
        std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        std::string text;
        // A partition has no "removable" file of its own: ask the whole disk one folder up.
        for (const std::string& file : {base + "/removable", base + "/../removable"}) {
            // The first file that can be read decides, whether it says 1 or 0; the parent folder
            // is tried only when the device has no such file.
            if (ReadWholeFile(file, text)) return !text.empty() && text[0] == '1';
        }
        return false;
    };
    f.sizeBytes = [](unsigned major, unsigned minor) -> int64_t {
        std::string text;
        if (!ReadWholeFile("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) + "/size", text))
            return -1;
        try {
            // The kernel gives this size in units of 512 bytes whatever the device's own block
            // size: 2880 becomes 1474560 bytes.
            return std::stoll(text) * 512;
        } catch (...) {
            // stoll throws on text without a number; the size then counts as unknown.
            return -1;
        }
    };
    f.label = [](const std::string& source) -> std::string {
        DIR* d = opendir("/dev/disk/by-label");
        if (!d) return {};
        struct stat target {};
        std::string result;
        // Devices are matched by number, not by name, so a source that is itself a symbolic link
        // still finds its label. stat follows the links on both sides.
        if (stat(source.c_str(), &target) == 0 && S_ISBLK(target.st_mode)) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                struct stat st {};
                std::string link = std::string("/dev/disk/by-label/") + e->d_name;
                if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == target.st_rdev) {
                    result = DecodeUdevName(e->d_name);
                    break;
                }
            }
        }
        closedir(d);
        return result;
    };
    f.isFolder = [](const std::string& point) {
        struct stat st {};
        return stat(point.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    return f;
}

std::vector<Drive> Drives() {
    return BuildDriveList(ReadMountTable(), HomeFolder(), SystemDeviceFacts());
}

// The longest matching root wins, so a path in the home folder belongs to the home drive rather
// than to "/". The result points into `drives` and lives no longer than that vector; it is null
// for a relative path that matches no root.
const Drive* DriveOf(std::string_view location, const std::vector<Drive>& drives) {
    const Drive* best = nullptr;
    for (const Drive& d : drives) {
        std::string_view root = d.root;  // ends with "/"
        // Lets "/media/usb" match the root "/media/usb/"; "/" itself is not shortened.
        std::string_view bare = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
        bool match = StartsWith(location, root) || location == bare;
        if (match && (!best || d.root.size() > best->root.size())) best = &d;
    }
    // Any other absolute path lies on the root file system.
    if (!best && !drives.empty() && !location.empty() && location.front() == '/') best = &drives.front();
    return best;
}

// Returns a copy of the root, as the drive list ends with this call.
std::string DriveOf(std::string_view location) {
    auto drives = Drives();
    const Drive* d = DriveOf(location, drives);
    return d ? d->root : std::string("/");
}

// Picks the deepest mount point at or above the path by comparing text; symbolic links are not
// resolved. The result points into `mounts`, and is null when nothing matches.
const MountEntry* MountOf(std::string_view path, const std::vector<MountEntry>& mounts) {
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        // Later entries on the same point win: they hide the earlier ones.
        if (IsAtOrBelow(path, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

}  // namespace vexlo::platform

namespace vexlo::platform {

namespace {

// The FAT volume id of a device from /dev/disk/by-uuid ("1234-ABCD"); 0 when none.
uint32_t FatVolumeId(const std::string& source) {
    struct stat target {};
    if (stat(source.c_str(), &target) != 0 || !S_ISBLK(target.st_mode)) return 0;
    DIR* d = opendir("/dev/disk/by-uuid");
    if (!d) return 0;
    uint32_t id = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Keeps only names of the short FAT form; the longer UUIDs of other file systems are
        // passed over.
        if (name.size() != 9 || name[4] != '-') continue;
        struct stat st {};
        if (stat(("/dev/disk/by-uuid/" + name).c_str(), &st) == 0 && st.st_rdev == target.st_rdev) {
            // With the dash taken out, "1234-ABCD" is read as the hexadecimal number 0x1234ABCD.
            id = uint32_t(std::stoul(name.substr(0, 4) + name.substr(5), nullptr, 16));
            break;
        }
    }
    closedir(d);
    return id;
}

}  // namespace

// On failure `valid` is not set to true and errno tells why: ENOENT when no drive or mount holds
// the path, else the error of statvfs.
VolumeInfo VolumeInfoOf(const std::string& path) {
    VolumeInfo v;
    auto mounts = ReadMountTable();
    DeviceFacts facts = SystemDeviceFacts();
    // Only the drive roots are wanted from the list: no label look-ups for every other drive.
    DeviceFacts rootFacts;
    rootFacts.isFolder = facts.isFolder;
    auto drives = BuildDriveList(mounts, HomeFolder(), rootFacts);
    // The drive and the mount can differ: for a home folder on the root file system the drive is
    // the home folder, while the mount is "/".
    const Drive* drive = DriveOf(path, drives);
    const MountEntry* mount = MountOf(path, mounts);
    if (!drive || !mount) {
        errno = ENOENT;
        return v;
    }
    struct statvfs sv {};
    if (statvfs(path.c_str(), &sv) != 0) return v;
    v.valid = true;
    v.root = drive->root;
    v.mountPoint = IncludeTrailingSlash(mount->mountPoint);
    v.kind = ClassifyMount(*mount, facts);
    v.engineKind = EngineDriveKind(*mount, facts);
    if (StartsWith(mount->source, "/dev/")) v.label = facts.label(mount->source);
    v.fileSystemName = mount->fsType;
    v.maxComponentLength = uint32_t(sv.f_namemax);
    v.mountFlags = uint32_t(sv.f_flag);
    // f_bavail counts the blocks open to ordinary users, so space reserved for root is not
    // reported as free. Both counts are in units of f_frsize.
    v.freeBytes = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    v.totalBytes = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
    // Either source is enough: the mount's own "ro" option or the flag statvfs reports.
    v.readOnly = mount->readOnly || (sv.f_flag & ST_RDONLY);
    v.serialNumber = (mount->fsType == "vfat" || mount->fsType == "msdos" || mount->fsType == "exfat")
                         ? FatVolumeId(mount->source)
                         : 0;
    // Other file systems, and FAT volumes whose id was not found, get a number folded from the
    // file system id: 0x0000000100000003 gives 3 ^ 1 = 2.
    if (v.serialNumber == 0) {
        uint64_t fsid = sv.f_fsid;
        v.serialNumber = uint32_t(fsid ^ (fsid >> 32));
    }
    return v;
}

}  // namespace vexlo::platform

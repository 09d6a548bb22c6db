// Drives on Linux: the mount points of /proc/self/mountinfo that hold files a user browses, plus the
// home folder as a pseudo-drive. "/" is always the first drive and the home folder the second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::platform {

// One line of /proc/self/mountinfo, octal escapes (\040 and the like) decoded.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    std::string root;          // the folder of the file system that is mounted here ("/" normally)
    std::string mountPoint;    // no trailing "/" except for "/" itself
    std::string options;       // per-mount options ("rw,relatime")
    std::string fsType;        // "ext4", "fuse.sshfs", ...
    std::string source;        // "/dev/sda1", "//server/share", "tmpfs", ...
    std::string superOptions;
    bool readOnly = false;     // "ro" among the per-mount options
};

// Parses the text of a mountinfo file; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// Reads /proc/self/mountinfo (or the given file).
std::vector<MountEntry> ReadMountTable(const std::string& file = "/proc/self/mountinfo");

// Drive kinds, numbered as the drive-type codes the program has always compared against.
enum class DriveKind : int {
    Unknown = 0,
    Removable = 2,
    Fixed = 3,
    Network = 4,
    CdDvd = 5,
    Ram = 6,
};

struct Drive {
    std::string root;          // mount point with a trailing "/"
    std::string fsType;
    std::string source;
    std::string label;         // from /dev/disk/by-label when readable, else empty
    DriveKind kind = DriveKind::Unknown;
    bool home = false;         // the home folder's pseudo-drive
    bool readOnly = false;
    bool floppyClass = false;  // a device of at most 4 MiB or /dev/fd*: spanning and disk prompts
    unsigned devMajor = 0;
    unsigned devMinor = 0;
};

// Facts about block devices the classification needs; the real one reads sysfs and /dev/disk.
struct DeviceFacts {
    std::function<bool(unsigned major, unsigned minor)> removable;         // sysfs removable=1
    std::function<int64_t(unsigned major, unsigned minor)> sizeBytes;      // -1 when unknown
    std::function<std::string(const std::string& source)> label;
    std::function<bool(const std::string& mountPoint)> isFolder;           // bind mounts of files are no drives
};
DeviceFacts SystemDeviceFacts();

// False for pseudo file systems (proc, sysfs, cgroup, devpts, tmpfs under /run, /dev, /sys, ...).
bool IsDriveMount(const MountEntry& m);
// The kind of a mount that is a drive.
DriveKind ClassifyMount(const MountEntry& m, const DeviceFacts& facts);
// The archive engine's removable media: /dev/fd* or a device of at most 4 MiB.
bool IsFloppyClass(const std::string& source, int64_t deviceSize);

// The drive list from a mount table: "/" first, the home folder second, then the other drives
// sorted by mount point. A mount point mounted over twice counts once (the last mount wins).
std::vector<Drive> BuildDriveList(const std::vector<MountEntry>& mounts, const std::string& homeFolder,
                                  const DeviceFacts& facts);
// The drives of this system now.
std::vector<Drive> Drives();

// The drive holding a location: the longest drive root that is a prefix of it at a "/" boundary;
// "/" when none matches. The home pseudo-drive takes part, so a location in the home folder belongs
// to the home drive.
const Drive* DriveOf(std::string_view location, const std::vector<Drive>& drives);
// Convenience over Drives(): the drive root ("/" when unknown).
std::string DriveOf(std::string_view location);

// The mount holding a path, ignoring the home pseudo-drive (for the file-system type, the tree
// cache of each mount point, read-only mounts).
const MountEntry* MountOf(std::string_view path, const std::vector<MountEntry>& mounts);

// What the archive engine and the drive captions need to know about the volume holding a path.
struct VolumeInfo {
    bool valid = false;            // false when the path is on no readable volume
    std::string root;              // the drive (DriveOf) with a trailing "/"
    std::string mountPoint;        // the mount itself (never the home pseudo-drive)
    DriveKind kind = DriveKind::Unknown;
    // The kind as the archive engine sees it: Removable only for floppy-class media, so spanning
    // and disk prompts never apply to USB sticks.
    DriveKind engineKind = DriveKind::Unknown;
    std::string label;
    uint32_t serialNumber = 0;     // FAT volume id when known, else folded from the file-system id
    std::string fileSystemName;    // "ext4", "vfat", ...
    uint32_t maxComponentLength = 0;
    int64_t freeBytes = -1;        // available to this user; -1 when unknown
    int64_t totalBytes = -1;
    bool readOnly = false;
};
VolumeInfo VolumeInfoOf(const std::string& path);

// Decodes the "\ooo" octal escapes of mountinfo fields.
std::string DecodeMountField(std::string_view field);
// Decodes the "\xHH" escapes of udev names (/dev/disk/by-label).
std::string DecodeUdevName(std::string_view name);

}  // namespace vexlo::platform

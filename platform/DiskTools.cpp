/*
 * Turns a device path into a ready argument list, finds the mounts or swap areas that stand in the
 * way, and runs the list. An unacceptable input yields an empty list, which RunDiskTool answers
 * with -1, so a refusal reaches the caller the same way as a failed start. SystemVolumeUse and
 * MountsOfDisk judge the mount table handed to them; neither the builders nor RunDiskTool call
 * them, so the caller has to ask first. Function-local statics hold the answers set by tests,
 * which stay in force until set again.
 */
#include "platform/DiskTools.h"

#include "platform/Floppy.h"
#include "platform/Power.h"
#include "platform/Process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexlo::platform {

namespace {

std::optional<bool>& RootOverride() {
    static std::optional<bool> root;
    return root;
}

// A path the tools can never take for an option.
DiskToolRunner& SafeResult() {
    static DiskToolRunner result;
    return result;
}

// The device number of a block device; 0 when the path is none.
dev_t BlockDevice(const std::string& path) {
    // Callers compare the result only after testing it against 0, since two paths that are no
    // devices would otherwise count as the same device.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
}

std::function<int64_t(const std::string&)>& SizeOverride() {
    static std::function<int64_t(const std::string&)> size;
    return size;
}

// The last part of a path ("/dev/sdb1" -> "sdb1").
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/dev/sdb1" passes, while "sdb1" (no slash) and "-/x" (leading dash) do not. A NUL byte is
// refused because it would end the argument early once it is passed as a C string.
bool UsablePath(const std::string& path) {
    return !path.empty() && path[0] != '-' && path.find('/') != std::string::npos && path.find('\0') == std::string::npos;
}

}  // namespace

bool RunningAsRoot() {
    // The optional is tested, not its content: a stored false is an answer too.
    if (RootOverride()) return *RootOverride();
    return geteuid() == 0;
}

void SetRunningAsRootForTests(std::optional<bool> root) { RootOverride() = root; }

std::vector<std::string> CheckVolumeCommand(const std::string& device) {
    if (!UsablePath(device)) return {};
    // -f: even a volume marked clean; -y: repair what is found (the checker's own options).
    return {"fsck", "-f", "-y", device};
}

std::vector<std::string> FormatVolumeCommand(const std::string& device, const std::string& fsType) {
    // "ext4" passes, while "Ext4" or "ext4 -F" gives an empty list. mkfs picks its helper program
    // by this name, so no slash or dot may get in.
    if (!UsablePath(device) || fsType.empty() || fsType[0] == '-' ||
        fsType.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        return {};
    return {"mkfs", "-t", fsType, device};
}

std::vector<std::string> CopyDiskCommand(const std::string& device, const std::string& target) {
    if (!UsablePath(device) || !UsablePath(target) || device == target) return {};
    // Each operand is one argument, so a path with spaces stays whole. conv=fsync makes dd flush
    // the output before it exits, so the exit code covers that step too.
    return {"dd", "if=" + device, "of=" + target, "bs=1M", "conv=fsync"};
}

std::vector<std::string> UnmountVolumeCommand(const std::string& device) {
    if (!UsablePath(device)) return {};
    return {"umount", device};
}

std::string SystemVolumeUse(const std::string& device, const std::vector<MountEntry>& mounts, const std::string& swapsFile) {
    const dev_t rdev = BlockDevice(device);
    auto same = [&](const std::string& source) {
        if (source == device) return true;
        return rdev != 0 && BlockDevice(source) == rdev;
    };
    // The order of this list decides the answer: a device mounted at both "/home" and "/" is
    // reported as "/".
    for (const char* folder : {"/", "/boot", "/usr", "/var", "/home"}) {
        for (const MountEntry& m : mounts) {
            if (m.mountPoint != folder) continue;
            // The mount's own device number also catches a source whose name leads to no block
            // device.
            if (same(m.source) || (rdev != 0 && makedev(m.devMajor, m.devMinor) == rdev)) return folder;
        }
    }
    std::ifstream swaps(swapsFile);
    std::string line;
    std::getline(swaps, line);  // the heading
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name;
        // The kernel writes the name with spaces escaped, so it is decoded before it is compared.
        if (fields >> name && same(DecodeMountField(name))) return "swap";
    }
    return {};
}

std::vector<MountEntry> MountsOfDisk(const std::string& device, const std::vector<MountEntry>& mounts,
                                     const std::string& sysBlock) {
    const dev_t rdev = BlockDevice(device);
    // The names of the disk's partitions, as the kernel lists them under the disk ("sdb1", ...).
    std::vector<std::string> partitions;
    char resolved[PATH_MAX];
    // The kernel's list knows only the plain name, so a link such as "/dev/disk/by-id/..." is
    // resolved first; a path that cannot be resolved is used as given.
    const std::string disk = BaseName(::realpath(device.c_str(), resolved) ? std::string(resolved) : device);
    if (DIR* d = ::opendir((sysBlock + "/" + disk).c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            // Only a partition's folder holds a file named "partition", which leaves out
            // neighbours such as "queue". The dot test matters when the device is itself a
            // partition: "." would then match.
            if (name[0] != '.' && ::stat((sysBlock + "/" + disk + "/" + name + "/partition").c_str(), &st) == 0)
                partitions.push_back(name);
        }
        ::closedir(d);
    }
    std::vector<MountEntry> found;
    for (const MountEntry& m : mounts) {
        bool same = m.source == device || (rdev != 0 && (BlockDevice(m.source) == rdev || makedev(m.devMajor, m.devMinor) == rdev));
        // Only names are compared here, so the source must lie under "/dev/"; a network source
        // that happens to end in "/sdb1" is not taken for the partition.
        if (!same && m.source.rfind("/dev/", 0) == 0) {
            const std::string name = BaseName(::realpath(m.source.c_str(), resolved) ? std::string(resolved) : m.source);
            for (const std::string& p : partitions) same = same || p == name;
        }
        if (same) found.push_back(m);
    }
    return found;
}

int64_t DiskSize(const std::string& device) {
    if (SizeOverride()) {
        const int64_t size = SizeOverride()(device);
        if (size >= 0) return size;
    }
    return DeviceSize(device);
}

void SetDiskSizeForTests(std::function<int64_t(const std::string&)> size) { SizeOverride() = std::move(size); }

int64_t RoomForFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a.img" gives ".", "/a.img" gives "/", and "/mnt/x/a.img" gives "/mnt/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return -1;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is its unit: 1000 blocks of
    // 4096 bytes are 4096000 bytes.
    int64_t room = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) room += st.st_size;
    return room;
}

void SetSafeDiskToolResultForTests(DiskToolRunner result) { SafeResult() = std::move(result); }

int RunDiskTool(const std::vector<std::string>& argv, const DiskToolRunner& run) {
    if (argv.empty()) return -1;
    if (SafeMode()) {
        // A list that cannot be recorded counts as not started. The runner passed in is not used
        // in safe mode.
        if (!RecordSafeAction("DiskTool", argv)) return -1;
        return SafeResult() ? SafeResult()(argv) : 0;
    }
    return run ? run(argv) : RunAndWait(argv);
}

}  // namespace vexlo::platform

// Whole-disk tools of the drive editor: copying a disk, checking a volume, formatting a volume,
// and unmounting a volume first. Each runs an outside program with an argument list (never a
// shell); the callers check the conditions (root, an unmounted volume) and ask first. With
// VEXLO_SAFE=1 the argument list is recorded instead (platform/Power.h) as
//   DiskTool<TAB>argv[0]<TAB>argv[1]...
// and the tool counts as having succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mounts.h"

namespace vexlo::platform {

// True when this process runs as root (effective user 0). Tests may pretend either way.
bool RunningAsRoot();
void SetRunningAsRootForTests(std::optional<bool> root);

// The argument lists. `device` is a block device path ("/dev/sdb1"); a text that starts with "-"
// or holds no "/" gives an empty list (nothing runs).
std::vector<std::string> CheckVolumeCommand(const std::string& device);          // fsck -f -y DEVICE
std::vector<std::string> FormatVolumeCommand(const std::string& device, const std::string& fsType);  // mkfs -t TYPE DEVICE
std::vector<std::string> CopyDiskCommand(const std::string& device, const std::string& target);     // dd if= of= bs=1M conv=fsync
std::vector<std::string> UnmountVolumeCommand(const std::string& device);       // umount DEVICE

// Why a volume must never be checked or formatted from the editor: the system's own folder it
// holds ("/", "/boot", "/usr", "/var", "/home"), or "swap" when it is swap space in use; empty when
// it may be. A volume is matched by its path and, when it is a block device, by its device number,
// so another name of the same device ("/dev/disk/by-uuid/...") is caught too. `swapsFile` is the
// kernel's list of swap areas in use.
std::string SystemVolumeUse(const std::string& device, const std::vector<MountEntry>& mounts,
                            const std::string& swapsFile = "/proc/swaps");

// The mounts of a volume, or of any partition of a whole disk ("/dev/sdb" covers "/dev/sdb1"),
// matched by path and device number as SystemVolumeUse matches; `sysBlock` is the kernel's list of
// block devices with their partitions.
std::vector<MountEntry> MountsOfDisk(const std::string& device, const std::vector<MountEntry>& mounts,
                                     const std::string& sysBlock = "/sys/class/block");

// The size of a disk (or of a file standing in for one) in bytes; -1 when it cannot be read.
int64_t DiskSize(const std::string& device);
// Tests: sizes to answer instead of the devices' own (a negative answer: ask the device).
void SetDiskSizeForTests(std::function<int64_t(const std::string&)> size);
// The bytes a file written at `path` may take: what the volume of its folder has free for files,
// plus the file's own size when it exists and would be replaced. -1 when the folder cannot be read.
int64_t RoomForFile(const std::string& path);

// Runs an argument list and gives its exit code (-1: not started); the interface passes one that
// keeps its windows answering while it waits.
using DiskToolRunner = std::function<int(const std::vector<std::string>&)>;
// Runs (or in safe mode records) the list: the exit code; -1 for an empty list.
int RunDiskTool(const std::vector<std::string>& argv, const DiskToolRunner& run = {});
// Tests: in safe mode a recorded list answers this runner's exit code instead of 0 (empty: 0).
void SetSafeDiskToolResultForTests(DiskToolRunner result);

}  // namespace vexlo::platform

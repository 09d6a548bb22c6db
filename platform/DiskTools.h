// Whole-disk tools of the drive editor: copying a disk, checking a volume, formatting a volume,
// and unmounting a volume first. Each runs an outside program with an argument list (never a
// shell); the callers check the conditions (root, an unmounted volume) and ask first. With
// VEXLO_SAFE=1 the argument list is recorded instead (platform/Power.h) as
//   DiskTool<TAB>argv[0]<TAB>argv[1]...
// and the tool counts as having succeeded.
#pragma once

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

// Runs an argument list and gives its exit code (-1: not started); the interface passes one that
// keeps its windows answering while it waits.
using DiskToolRunner = std::function<int(const std::vector<std::string>&)>;
// Runs (or in safe mode records) the list: the exit code; -1 for an empty list.
int RunDiskTool(const std::vector<std::string>& argv, const DiskToolRunner& run = {});
// Tests: in safe mode a recorded list answers this runner's exit code instead of 0 (empty: 0).
void SetSafeDiskToolResultForTests(DiskToolRunner result);

}  // namespace vexlo::platform

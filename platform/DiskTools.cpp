#include "platform/DiskTools.h"

#include "platform/Power.h"
#include "platform/Process.h"

#include <unistd.h>

namespace vexlo::platform {

namespace {

std::optional<bool>& RootOverride() {
    static std::optional<bool> root;
    return root;
}

// A path the tools can never take for an option.
bool UsablePath(const std::string& path) {
    return !path.empty() && path[0] != '-' && path.find('/') != std::string::npos && path.find('\0') == std::string::npos;
}

}  // namespace

bool RunningAsRoot() {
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
    if (!UsablePath(device) || fsType.empty() || fsType[0] == '-' ||
        fsType.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        return {};
    return {"mkfs", "-t", fsType, device};
}

std::vector<std::string> CopyDiskCommand(const std::string& device, const std::string& target) {
    if (!UsablePath(device) || !UsablePath(target) || device == target) return {};
    return {"dd", "if=" + device, "of=" + target, "bs=1M", "conv=fsync"};
}

std::vector<std::string> UnmountVolumeCommand(const std::string& device) {
    if (!UsablePath(device)) return {};
    return {"umount", device};
}

int RunDiskTool(const std::vector<std::string>& argv, const DiskToolRunner& run) {
    if (argv.empty()) return -1;
    if (SafeMode()) return RecordSafeAction("DiskTool", argv) ? 0 : -1;
    return run ? run(argv) : RunAndWait(argv);
}

}  // namespace vexlo::platform

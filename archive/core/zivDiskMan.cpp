/*
 * Finds out which drive holds a path and fills the public fields with its label, serial number,
 * kind, free space and write protection. CheckDisk is the entry point: it stores the callbacks and
 * asks the media layer first, leaving removable media to CheckMedia; other paths go through the
 * mount table and ReadVolumeInfo. The volume read last is kept in volume_, where the kind and
 * space queries look first. The free functions open files, load libraries and read file sizes and
 * times.
 */
#include "archive/core/zivDiskMan.h"

#include "archive/core/zivConsts.h"
#include "archive/core/zivGbls.h"
#include "platform/RemovableMedia.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vexlo::archive {

// Indexed by the dk codes, so the order must follow that enum: dkCdRom is 5 and gives "CD-ROM".
const char* const DriveKindNames[7] = {"Unknown", "None", "Removable", "Fixed", "Network", "CD-ROM", "RAM"};

// The engine's kind codes are the platform's drive kinds.
static_assert(dkRemovable == uint8_t(platform::DriveKind::Removable) && dkFixed == uint8_t(platform::DriveKind::Fixed) &&
              dkNetwork == uint8_t(platform::DriveKind::Network) && dkCdRom == uint8_t(platform::DriveKind::CdDvd) &&
              dkRam == uint8_t(platform::DriveKind::Ram) && dkUnknown == uint8_t(platform::DriveKind::Unknown));

bool TDiskManager::DiskInDrive(const std::string& root) {
    struct statvfs sv;
    return !root.empty() && statvfs(root.c_str(), &sv) == 0;
}

// dkNoRoot is the answer for a path that is not an existing directory; dkUnknown can also mean
// that the directory exists but its volume could not be read.
uint8_t TDiskManager::GetDriveKind(const std::string& path) {
    if (path.empty() || !DirExists(path)) return dkNoRoot;
    if (!HaveVolume(path)) return dkUnknown;
    return uint8_t(volume_.engineKind);
}

void TDiskManager::GetDiskSpace(const std::string& path) {
    // -1 marks the sizes as unknown, so a failed read does not leave the figures of an earlier
    // drive.
    FreeSpace = TotalSpace = -1;
    if (!HaveVolume(path)) return;
    FreeSpace = volume_.freeBytes;
    TotalSpace = volume_.totalBytes;
}

bool TDiskManager::HaveVolume(const std::string& root) {
    return (volume_.valid && volume_.mountPoint == AppendDirTail(root)) || ReadVolumeInfo(root);
}

bool TDiskManager::ReadVolumeInfo(const std::string& root) {
    if (root.empty()) return false;
    // Cleared so that the check below sees only an error set during VolumeInfoOf. If that fails
    // without setting errno, EIO stands in and AskRetry still has a message to show.
    errno = 0;
    volume_ = platform::VolumeInfoOf(root);
    if (!volume_.valid) {
        lastErrno_ = errno ? errno : EIO;
        return false;
    }
    // The engine reads labels and serials only to tell the disks of a spanned set apart.
    if (volume_.engineKind != platform::DriveKind::Removable) {
        volume_.label.clear();
        volume_.serialNumber = 0;
    }
    return true;
}

bool TDiskManager::AskRetry(const std::string& root) {
    return AskRetryProc ? AskRetryProc(FormatDiskError(root, lastErrno_)) : false;
}

// Returns true once the fields describe the drive of fileName; after false they may still hold
// values of an earlier drive. The four callbacks are replaced on each call, while AskRetryProc has
// to be set beforehand.
bool TDiskManager::CheckDisk(const std::string& fileName, TRaiseErrorProc raiseErrorProc, TDoErrorProc doErrorProc,
                             TOnDiskError onDiskWriteProtectErr, TOnDiskError onDiskInDrvErr) {
    RaiseErrorProc = std::move(raiseErrorProc);
    DoErrorProc = std::move(doErrorProc);
    OnDiskWriteProtectErr = std::move(onDiskWriteProtectErr);
    OnDiskInDrvErr = std::move(onDiskInDrvErr);
    auto report = [&](int code) {
        if (DoErrorProc) DoErrorProc(DriveRoot, "0", "0", code);
    };
    try {
        std::string path = (!fileName.empty() && fileName[0] == '/') ? fileName : CurrentDirectory();
        // Floppy-class drives (and stand-in disks) are described by the media layer.
        platform::MediaFacts media = platform::Media().Probe(path);
        if (media.removable) return CheckMedia(path, media);
        const auto mounts = platform::ReadMountTable();
        const platform::MountEntry* mount = platform::MountOf(path, mounts);
        // Without a mount table the root file system stands for every path.
        DriveRoot = mount ? AppendDirTail(mount->mountPoint) : std::string("/");
        volume_ = {};
        const bool network =
            mount && platform::ClassifyMount(*mount, platform::DeviceFacts{}) == platform::DriveKind::Network;
        if (!network) {
            while (!DiskInDrive(DriveRoot)) {
                if (!OnDiskInDrvErr) {
                    report(E_NOTACCESSIBLE);
                    return false;
                }
                // Preset to true, so a handler that leaves it alone ends the loop with
                // E_USERCANCEL; it must set false to have the drive tested again.
                bool abort = true;
                OnDiskInDrvErr(this, abort);
                if (abort) {
                    report(E_USERCANCEL);
                    return false;
                }
            }
        }
        while (!ReadVolumeInfo(DriveRoot)) {
            if (!AskRetry(DriveRoot)) {
                report(E_NOTACCESSIBLE);
                return false;
            }
        }
        VolumeLabel = volume_.label;
        // Must follow the label: "PKBACK# 002" gives 2. ReadVolumeInfo clears the label of volumes
        // that are not removable, so those give 0.
        DiskNumber = uint16_t(ParseBackupLabel(VolumeLabel));
        SerialNumber = volume_.serialNumber;
        char hex[16];
        snprintf(hex, sizeof hex, "%08X", SerialNumber);
        SerialText = hex;
        MaxComponentLength = volume_.maxComponentLength;
        FileSystemName = volume_.fileSystemName;
        DriveKind = GetDriveKind(DriveRoot);
        if (DriveKind == dkNoRoot) {
            report(E_NOTACCESSIBLE);
            return false;
        }
        GetDiskSpace(DriveRoot);
        DriveKindName = DriveKindNames[DriveKind];
        FileSystemFlags = volume_.mountFlags;
        ReadOnly = volume_.readOnly;
        return true;
    } catch (...) {
        // Also catches what the callbacks throw, so the caller sees only false.
        return false;
    }
}

bool TDiskManager::CheckMedia(const std::string& path, platform::MediaFacts media) {
    DriveRoot = media.root;
    while (!media.present) {
        if (!OnDiskInDrvErr) {
            if (DoErrorProc) DoErrorProc(DriveRoot, "0", "0", E_NOTACCESSIBLE);
            return false;
        }
        bool abort = true;
        OnDiskInDrvErr(this, abort);
        if (abort) {
            if (DoErrorProc) DoErrorProc(DriveRoot, "0", "0", E_USERCANCEL);
            return false;
        }
        // Probed again after each prompt, so the label, serial number and sizes below belong to
        // the disk that ended the wait.
        media = platform::Media().Probe(path);
    }
    volume_ = {};
    VolumeLabel = media.label;
    DiskNumber = uint16_t(ParseBackupLabel(VolumeLabel));
    SerialNumber = media.serial;
    char hex[16];
    snprintf(hex, sizeof hex, "%08X", SerialNumber);
    SerialText = hex;
    MaxComponentLength = 255;
    FileSystemName = media.fileSystem;
    DriveKind = dkRemovable;
    DriveKindName = DriveKindNames[DriveKind];
    FreeSpace = media.freeBytes;
    TotalSpace = media.totalBytes;
    FileSystemFlags = media.readOnly ? 1u : 0u;
    ReadOnly = media.readOnly;
    return true;
}

std::string FormatDiskError(const std::string& root, int err) {
    return AppendDirTail(root) + ErrorText(E_NOTACCESSIBLE) + "\r\n\r\n" + std::system_category().message(err);
}

int ParseBackupLabel(const std::string& volumeLabel) {
    static const std::string key = "PKBACK# ";
    // The last key in the label counts. "PKBACK# 003" leaves "003" and gives 3.
    size_t p = volumeLabel.rfind(key);
    if (p == std::string::npos) return 0;
    std::string rest = volumeLabel.substr(p + key.size());
    // IsAllDigits accepts an empty string, so emptiness is tested separately. At most nine digits
    // keep stoi within int, as 999999999 is below 2147483647.
    if (rest.empty() || !IsAllDigits(rest) || rest.size() > 9) return 0;
    return std::stoi(rest);
}

bool IsAllDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int OpenFileHandle(const TDoErrorProc& doError, const std::string& fileName, int flags) {
    // 0666 matters only when the flags create a file, and the umask then reduces it. O_CLOEXEC
    // closes the descriptor on exec; otherwise closing it is up to the caller.
    int fd = open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && doError) doError(fileName, "", "0", E_OPEN);
    return fd;
}

int OpenFileReadWrite(const TDoErrorProc& doError, const std::string& fileName) {
    return OpenFileHandle(doError, fileName, O_RDWR);
}

// RTLD_NOW resolves all functions at once, so an unresolved symbol shows up here as nullptr and
// not at a later call.
void* LoadLibraryQuiet(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

uint32_t FileSize32(int handle) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) return 0;
    return uint32_t(st.st_size);
}

uint32_t GetFileDosTime(int handle, int which) {
    if (handle < 0) return 0xFFFFFFFFu;
    struct statx sx;
    // With an empty path and AT_EMPTY_PATH, statx examines the open handle itself.
    if (statx(handle, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME | STATX_CTIME, &sx) != 0)
        return 0xFFFFFFFFu;
    int64_t t;
    switch (which) {
    // stx_mask tells whether the file system supplied a birth time; without that bit the field
    // cannot be relied on, so the change time is used.
    case 0: t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec; break;
    case 1: t = sx.stx_mtime.tv_sec; break;
    case 2: t = sx.stx_atime.tv_sec; break;
    default: return 0xFFFFFFFFu;
    }
    return UnixToDosTime(t);
}

}  // namespace vexlo::archive

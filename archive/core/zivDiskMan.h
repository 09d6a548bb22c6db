// Disk manager: what the engine needs to know about the drive that holds an archive before it
// touches it. On Linux a "drive" is a mount point; the platform layer reads the mount table and
// the volume. The kind that matters to the engine, 2 "removable", is given only to floppy-class
// media, so ZIP spanning and disk prompts never apply to USB sticks.
#pragma once

#include "platform/Mounts.h"
#include "platform/RemovableMedia.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vexlo::archive {

class TObject {
public:
    virtual ~TObject() = default;
};

using TOnDiskError = std::function<void(TObject* sender, bool& abort)>;
using TDoErrorProc = std::function<void(const std::string& fileName, const std::string& extendedMsg,
                                        const std::string& volumeId, int code)>;
using TRaiseErrorProc = TDoErrorProc;   // reports, then throws E_RAISE unless cancelled
// A Retry/Cancel question about a drive; True means Retry. Unset: Cancel.
using TAskRetryProc = std::function<bool(const std::string& text)>;

class TDiskCommon : public TObject {
public:
    TRaiseErrorProc RaiseErrorProc;
    TDoErrorProc DoErrorProc;
    TOnDiskError OnDiskWriteProtectErr;
    TOnDiskError OnDiskInDrvErr;
    TAskRetryProc AskRetryProc;
};

enum : uint8_t {
    dkUnknown = 0, dkNoRoot = 1, dkRemovable = 2, dkFixed = 3, dkNetwork = 4, dkCdRom = 5, dkRam = 6,
};
extern const char* const DriveKindNames[7];

class TDiskManager : public TDiskCommon {
public:
    bool CheckDisk(const std::string& fileName, TRaiseErrorProc raiseErrorProc, TDoErrorProc doErrorProc,
                   TOnDiskError onDiskWriteProtectErr, TOnDiskError onDiskInDrvErr);
    bool DiskInDrive(const std::string& root);
    uint8_t GetDriveKind(const std::string& path);
    void GetDiskSpace(const std::string& path);
    bool ReadVolumeInfo(const std::string& root);
    bool AskRetry(const std::string& root);

    std::string DriveRoot;
    uint8_t DriveKind = 0;
    std::string DriveKindName;
    std::string VolumeLabel;
    uint16_t DiskNumber = 0;
    uint32_t SerialNumber = 0;
    std::string SerialText;
    std::string FileSystemName;
    uint32_t FileSystemFlags = 0;
    uint32_t MaxComponentLength = 0;
    int64_t FreeSpace = 0;
    int64_t TotalSpace = 0;
    bool ReadOnly = false;   // write-protected disk (media layer)

private:
    // Filled by ReadVolumeInfo, copied by CheckDisk.
    platform::VolumeInfo volume_;
    // The volume read last when it is the one of `root`, else ReadVolumeInfo(root).
    bool HaveVolume(const std::string& root);
    // CheckDisk on a floppy-class drive: the media layer's facts, waiting for a disk.
    bool CheckMedia(const std::string& path, platform::MediaFacts media);
    int lastErrno_ = 0;
};

std::string FormatDiskError(const std::string& root, int err);
int ParseBackupLabel(const std::string& volumeLabel);
bool IsAllDigits(const std::string& s);
// Opens an existing file for reading and writing; reports 25235 through doError on failure.
int OpenFileReadWrite(const TDoErrorProc& doError, const std::string& fileName);
uint32_t FileSize32(int handle);
// Opens a file with open(2) flags; reports 25235 through doError on failure and answers -1.
int OpenFileHandle(const TDoErrorProc& doError, const std::string& fileName, int flags);
// Loads a shared library (dlopen, RTLD_NOW); nullptr when it cannot be loaded. The engine links
// its libraries directly; this serves optional outside modules.
void* LoadLibraryQuiet(const std::string& name);
// 0 creation (birth time where the file system keeps one, else the change time), 1 last write,
// 2 last access; local DOS date-time, 0xFFFFFFFF when unknown.
uint32_t GetFileDosTime(int handle, int which);

}  // namespace vexlo::archive

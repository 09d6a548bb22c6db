#include "archive/core/zivDiskMan.h"

#include "archive/core/zivConsts.h"
#include "archive/core/zivGbls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vexlo::archive {

const char* const DriveKindNames[7] = {"Unknown", "None", "Removable", "Fixed", "Network", "CD-ROM", "RAM"};

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as octal.
std::string Unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && isdigit((unsigned char)s[i + 1])) {
            r += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// The block device behind a device node: its sysfs folder ("/sys/class/block/sda1").
std::string SysfsBlock(const std::string& dev) {
    struct stat st;
    if (dev.empty() || dev[0] != '/' || stat(dev.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    char buf[64];
    snprintf(buf, sizeof buf, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    return buf;
}

bool IsNetworkFs(const std::string& t) {
    return t == "cifs" || t == "smb3" || t == "smbfs" || t == "nfs" || t == "nfs4" || t == "fuse.sshfs" ||
           t == "davfs" || t == "fuse.gvfsd-fuse" || t == "9p";
}

// Label and serial of a block device from the udev links in /dev/disk.
void LabelOf(const std::string& dev, std::string& label, uint32_t& serial) {
    label.clear();
    serial = 0;
    char real[4096];
    if (!realpath(dev.c_str(), real)) return;
    auto scan = [&](const char* folder, auto&& take) {
        DIR* d = opendir(folder);
        if (!d) return;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string link = std::string(folder) + "/" + e->d_name;
            char target[4096];
            if (realpath(link.c_str(), target) && strcmp(target, real) == 0) take(Unescape(e->d_name));
        }
        closedir(d);
    };
    scan("/dev/disk/by-label", [&](const std::string& n) {
        // udev encodes unsafe characters as \xNN.
        std::string r;
        for (size_t i = 0; i < n.size(); ++i) {
            if (n[i] == '\\' && i + 3 < n.size() && n[i + 1] == 'x') {
                r += char(std::stoi(n.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                r += n[i];
            }
        }
        label = r;
    });
    scan("/dev/disk/by-uuid", [&](const std::string& n) {
        // FAT serials look like "1234-ABCD"; others keep their first 8 hex digits.
        std::string hex;
        for (char c : n)
            if (isxdigit((unsigned char)c)) hex += c;
        if (hex.size() >= 8) serial = uint32_t(std::stoul(hex.substr(0, 8), nullptr, 16));
    });
}

}  // namespace

bool FindMount(const std::string& path, TMountInfo& mount) {
    std::ifstream f("/proc/self/mountinfo");
    if (!f) return false;
    std::string line, best;
    bool found = false;
    std::string p = AppendDirTail(path);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string id, parent, devno, root, mp, opts, field;
        in >> id >> parent >> devno >> root >> mp >> opts;
        while (in >> field && field != "-") {}
        std::string fstype, source;
        in >> fstype >> source;
        mp = AppendDirTail(Unescape(mp));
        if (p.compare(0, mp.size(), mp) == 0 && mp.size() >= best.size()) {
            best = mp;
            mount.MountPoint = mp;
            mount.Source = Unescape(source);
            mount.FsType = fstype;
            found = true;
        }
    }
    return found;
}

uint8_t MountKind(const TMountInfo& m) {
    const std::string& t = m.FsType;
    if (IsNetworkFs(t)) return dkNetwork;
    if (t == "iso9660" || t == "udf" || m.Source.compare(0, 7, "/dev/sr") == 0) return dkCdRom;
    if (t == "tmpfs" || t == "ramfs") return dkRam;
    if (m.Source.compare(0, 7, "/dev/fd") == 0) return dkRemovable;
    std::string sys = SysfsBlock(m.Source);
    if (!sys.empty()) {
        // Floppy-class media only: a device of at most 4 MiB (sysfs sizes are 512-byte sectors).
        std::string sectors = ReadSmallFile(sys + "/size");
        if (!sectors.empty()) {
            unsigned long long n = strtoull(sectors.c_str(), nullptr, 10);
            if (n > 0 && n * 512ull <= 4ull * 1024 * 1024) return dkRemovable;
        }
        return dkFixed;
    }
    if (m.Source.compare(0, 5, "/dev/") == 0) return dkFixed;
    // overlay, fuse file systems and the like: treat as fixed storage.
    return dkFixed;
}

bool TDiskManager::DiskInDrive(const std::string& root) {
    struct statvfs sv;
    return !root.empty() && statvfs(root.c_str(), &sv) == 0;
}

uint8_t TDiskManager::GetDriveKind(const std::string& path) {
    if (path.empty() || !DirExists(path)) return dkNoRoot;
    return MountKind(mount_);
}

void TDiskManager::GetDiskSpace(const std::string& path) {
    struct statvfs sv;
    if (statvfs(path.c_str(), &sv) != 0) {
        FreeSpace = TotalSpace = -1;
        return;
    }
    FreeSpace = int64_t(sv.f_bavail) * int64_t(sv.f_frsize);
    TotalSpace = int64_t(sv.f_blocks) * int64_t(sv.f_frsize);
}

bool TDiskManager::ReadVolumeInfo(const std::string& root) {
    if (root.empty()) return false;
    struct statvfs sv;
    if (statvfs(root.c_str(), &sv) != 0) {
        lastErrno_ = errno;
        return false;
    }
    // Labels and serials matter to the engine only on floppy-class disks (spanned sets); looking
    // them up walks /dev/disk, so other drives skip it.
    label_.clear();
    serial_ = 0;
    if (MountKind(mount_) == dkRemovable) LabelOf(mount_.Source, label_, serial_);
    fsName_ = mount_.FsType;
    maxComponent_ = uint32_t(sv.f_namemax);
    fsFlags_ = uint32_t(sv.f_flag);
    return true;
}

bool TDiskManager::AskRetry(const std::string& root) {
    return AskRetryProc ? AskRetryProc(FormatDiskError(root, lastErrno_)) : false;
}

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
        if (!FindMount(path, mount_)) {
            // Without mountinfo the root file system stands for every path.
            mount_ = TMountInfo{"/", "", ""};
        }
        DriveRoot = mount_.MountPoint;
        if (DriveRoot.empty()) return false;
        const bool network = IsNetworkFs(mount_.FsType);
        if (!network) {
            while (!DiskInDrive(DriveRoot)) {
                if (!OnDiskInDrvErr) {
                    report(E_NOTACCESSIBLE);
                    return false;
                }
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
        VolumeLabel = label_;
        DiskNumber = uint16_t(ParseBackupLabel(VolumeLabel));
        SerialNumber = serial_;
        char hex[16];
        snprintf(hex, sizeof hex, "%08X", SerialNumber);
        SerialText = hex;
        MaxComponentLength = maxComponent_;
        FileSystemName = fsName_;
        DriveKind = GetDriveKind(DriveRoot);
        if (DriveKind == dkNoRoot) {
            report(E_NOTACCESSIBLE);
            return false;
        }
        GetDiskSpace(DriveRoot);
        DriveKindName = DriveKindNames[DriveKind];
        FileSystemFlags = fsFlags_;
        return true;
    } catch (...) {
        return false;
    }
}

std::string FormatDiskError(const std::string& root, int err) {
    return AppendDirTail(root) + ErrorText(E_NOTACCESSIBLE) + "\r\n\r\n" + std::system_category().message(err);
}

int ParseBackupLabel(const std::string& volumeLabel) {
    static const std::string key = "PKBACK# ";
    size_t p = volumeLabel.rfind(key);
    if (p == std::string::npos) return 0;
    std::string rest = volumeLabel.substr(p + key.size());
    if (rest.empty() || !IsAllDigits(rest) || rest.size() > 9) return 0;
    return std::stoi(rest);
}

bool IsAllDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int OpenFileHandle(const TDoErrorProc& doError, const std::string& fileName, int flags) {
    int fd = open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && doError) doError(fileName, "", "0", E_OPEN);
    return fd;
}

int OpenFileReadWrite(const TDoErrorProc& doError, const std::string& fileName) {
    return OpenFileHandle(doError, fileName, O_RDWR);
}

void* LoadLibraryQuiet(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

uint32_t FileSize32(int handle) {
    struct stat st;
    if (handle < 0 || fstat(handle, &st) != 0) return 0;
    return uint32_t(st.st_size);
}

uint32_t GetFileDosTime(int handle, int which) {
    if (handle < 0) return 0xFFFFFFFFu;
    struct statx sx;
    if (statx(handle, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME | STATX_CTIME, &sx) != 0)
        return 0xFFFFFFFFu;
    int64_t t;
    switch (which) {
    case 0: t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec; break;
    case 1: t = sx.stx_mtime.tv_sec; break;
    case 2: t = sx.stx_atime.tv_sec; break;
    default: return 0xFFFFFFFFu;
    }
    return UnixToDosTime(t);
}

}  // namespace vexlo::archive

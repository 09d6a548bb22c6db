#include "archive/formats/zip/zivZip_Span.h"

#include "archive/formats/zip/zivZip.h"
#include "archive/formats/zip/zivZip_Records.h"
#include "platform/RemovableMedia.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexlo::archive {

using namespace zipw;

namespace {

std::string RealFolder(const std::string& folder) {
    char* r = ::realpath(folder.c_str(), nullptr);
    if (!r) return folder;
    std::string s = r;
    free(r);
    return s;
}

}  // namespace

TDiskSpanObj::TDiskSpanObj(TZipBase& writer, THeaderList& list, TDiskManager& drive, int source, uint64_t sourceSize)
    : writer_(writer), list_(list), drive_(drive), source_(source), sourceSize_(sourceSize) {
    DoErrorProc = [this](const std::string& f, const std::string& x, const std::string& v, int c) {
        writer_.DoError(f, x, v, c);
    };
    OnDiskInDrvErr = writer.OnDiskInDrvErr;
    OnDiskWriteProtectErr = writer.OnDiskWriteProtectErr;
}

TDiskSpanObj::~TDiskSpanObj() {
    if (volume_ >= 0) ::close(volume_);
}

bool TDiskSpanObj::Cancelled() { return writer_.GetCancel(); }

// The archive on the disk in the drive: the archive's own folder, or the folder the person named
// for this disk.
std::string TDiskSpanObj::VolumePath() const {
    const std::string name = GetFileName(writer_.ArchiveFile());
    const std::string folder = writer_.DiskFolder.empty() ? GetFileDir(writer_.ArchiveFile()) : writer_.DiskFolder;
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

bool TDiskSpanObj::Check(const std::string& path) {
    return drive_.CheckDisk(path, nullptr, DoErrorProc, OnDiskWriteProtectErr, OnDiskInDrvErr);
}

// What tells two disks apart: the serial number of a removable disk, the folder of any other.
std::string TDiskSpanObj::DiskIdentity() const {
    if (drive_.DriveKind == dkRemovable) return "serial:" + drive_.SerialText;
    return "folder:" + RealFolder(GetFileDir(VolumePath()));
}

// A disk of this set that was written before (also one before the last): its identity, or the
// archive file on it being one of the volumes written.
bool TDiskSpanObj::WrittenAlready(const std::string& identity, const std::string& path) const {
    // A removable disk whose serial cannot be read has no identity of its own.
    const bool known = identity != "serial:" && identity != "serial:00000000";
    if (known && std::find(writtenIdentities_.begin(), writtenIdentities_.end(), identity) != writtenIdentities_.end())
        return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return std::find(writtenFiles_.begin(), writtenFiles_.end(),
                     std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino))) != writtenFiles_.end();
}

bool TDiskSpanObj::FirstDisk() {
    diskNumber_ = 1;
    thisDisk_ = 0;
    reserve_ = std::max<int64_t>(0, writer_.LeaveSpaceOnFirstDisk) + kReserve;
    return AskForDisk();
}

bool TDiskSpanObj::NextDisk() {
    if (!CloseVolume()) return false;
    lastIdentity_ = volumeIdentity_;
    writtenIdentities_.push_back(volumeIdentity_);
    ++diskNumber_;
    ++thisDisk_;
    reserve_ = kReserve;
    return AskForDisk();
}

bool TDiskSpanObj::CloseVolume() {
    if (volume_ < 0) return true;
    const bool ok = ::fsync(volume_) == 0 || errno == EINVAL || errno == EROFS;
    const bool closed = ::close(volume_) == 0;
    volume_ = -1;
    if (!ok || !closed) {
        writer_.DoError(volumePath_, vexlo::platform::SystemErrorText(errno), volumePath_, E_WRITE);
        return false;
    }
    return true;
}

bool TDiskSpanObj::AskForDisk() {
    const std::string number = std::to_string(diskNumber_);
    if (!writer_.OnInsertDisk) {
        writer_.DoError("", "OnInsertDisk", number, E_REQUIREDEVENT);
        return false;
    }
    for (;;) {
        if (Cancelled()) return false;
        // Every disk is asked for, also when an existing archive is added to: whatever is in the
        // drive is never written over unasked.
        bool cancel = true;
        {
            TimerPause pause(writer_.Timer);
            writer_.OnInsertDisk(&writer_, number, cancel);
        }
        if (cancel || Cancelled()) return false;
        const std::string path = VolumePath();
        if (!Check(path)) continue;
        if (drive_.ReadOnly) {
            bool abort = true;
            if (OnDiskWriteProtectErr) OnDiskWriteProtectErr(&writer_, abort);
            else writer_.DoError(path, "write-protected disk", number, E_WRITE);
            if (abort && OnDiskWriteProtectErr) return false;
            continue;
        }
        // A disk of this set (the one just written, or any before it) is refused before the
        // question about its archive file: that file is a volume of the set being written.
        if (WrittenAlready(DiskIdentity(), path)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                writer_.DoError(path, "", number, E_CREATE);
                continue;
            }
            if (!writer_.OnDiskSpanFileExists) {
                writer_.DoError(path, "OnFileExists", number, E_REQUIREDEVENT);
                continue;
            }
            TOverwriteMode mode = omSkip;
            {
                TimerPause pause(writer_.Timer);
                writer_.OnDiskSpanFileExists(&writer_, path, UnixToDateTime(st.st_mtime), mode);
            }
            if (mode != omOverwrite) {
                writer_.SetCancel(true);
                return false;
            }
            if (::unlink(path.c_str()) != 0) {
                writer_.DoError(path, vexlo::platform::SystemErrorText(errno), number, E_DELETE);
                continue;
            }
        }
        if (!Check(path)) continue;
        const std::string identity = DiskIdentity();
        if (WrittenAlready(identity, path)) continue;   // a disk of this set
        if (drive_.FreeSpace >= 0 && drive_.FreeSpace < reserve_ && !MakeRoom()) continue;
        volume_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (volume_ < 0) {
            writer_.DoError(path, vexlo::platform::SystemErrorText(errno), number, E_CREATE);
            continue;
        }
        volumePath_ = path;
        writer_.VolumeName = path;
        struct stat made {};
        if (::fstat(volume_, &made) == 0) writtenFiles_.emplace_back(uint64_t(made.st_dev), uint64_t(made.st_ino));
        WriteLabel();
        Check(path);
        free_ = drive_.FreeSpace < 0 ? INT64_MAX / 4 : drive_.FreeSpace;
        if (diskNumber_ == 1) free_ -= std::max<int64_t>(0, writer_.LeaveSpaceOnFirstDisk);
        volSize_ = 0;
        volumeIdentity_ = identity;
        return true;
    }
}

bool TDiskSpanObj::MakeRoom() {
    const std::string path = VolumePath();
    if (!writer_.OnClearDisk) {
        if (Check(path) && drive_.FreeSpace >= reserve_) return true;
        writer_.DoError("", "OnClearDisk", std::to_string(diskNumber_), E_REQUIREDEVENT);
        return false;
    }
    for (;;) {
        bool cancel = true;
        {
            TimerPause pause(writer_.Timer);
            writer_.OnClearDisk(&writer_, drive_.DriveRoot, cancel, reserve_, drive_.FreeSpace);
        }
        if (cancel) return false;
        if (Check(path) && drive_.FreeSpace >= reserve_) return true;
    }
}

void TDiskSpanObj::WriteLabel() {
    if (drive_.DriveKind != dkRemovable) return;   // a folder the person named has no label of ours
    char label[32];
    snprintf(label, sizeof label, "PKBACK# %03d", diskNumber_);
    if (drive_.VolumeLabel == label) return;
    if (!platform::Media().SetLabel(drive_.DriveRoot, label))
        writer_.DoError(drive_.DriveRoot, vexlo::platform::SystemErrorText(errno), label, 25154);
}

bool TDiskSpanObj::WriteToDisks(const uint8_t* data, uint64_t count) {
    while (count > 0) {
        if (Cancelled()) return false;
        if (free_ <= 0 && !NextDisk()) return false;
        uint64_t chunk = std::min<uint64_t>(count, uint64_t(free_));
        while (chunk > 0) {
            const ssize_t w = ::write(volume_, data, std::min<uint64_t>(chunk, 1u << 20));
            if (w <= 0) {
                const int err = w < 0 ? errno : ENOSPC;
                writer_.DoError(volumePath_, err == ENOSPC ? "" : vexlo::platform::SystemErrorText(err), volumePath_,
                                err == ENOSPC ? E_DISKFULL : E_WRITE);
                return false;
            }
            data += w;
            chunk -= uint64_t(w);
            count -= uint64_t(w);
            free_ -= w;
            volSize_ += uint64_t(w);
        }
        writer_.ProcessMessages();
    }
    return true;
}

bool TDiskSpanObj::CopyToDisks(uint64_t offset, uint64_t count) {
    buf_.resize(1u << 16);
    while (count > 0) {
        const size_t want = size_t(std::min<uint64_t>(count, buf_.size()));
        const ssize_t got = ::pread(source_, buf_.data(), want, off_t(offset));
        if (got <= 0) {
            writer_.DoError(writer_.ArchiveFile(), got < 0 ? vexlo::platform::SystemErrorText(errno) : "unexpected end", "", E_READ);
            return false;
        }
        if (!WriteToDisks(buf_.data(), uint64_t(got))) return false;
        offset += uint64_t(got);
        count -= uint64_t(got);
    }
    return true;
}

// A cancelled or failed set leaves no volume behind on the disk in the drive: the one being
// written, or the one just finished when the person gave up at the prompt for the next disk.
void TDiskSpanObj::Abandon() {
    if (volume_ >= 0) {
        ::close(volume_);
        volume_ = -1;
        ::unlink(volumePath_.c_str());
        return;
    }
    if (volumePath_.empty()) return;
    struct stat st {};
    if (::lstat(volumePath_.c_str(), &st) != 0) return;
    if (!Check(volumePath_)) return;
    const std::string identity = drive_.DriveKind == dkRemovable ? "serial:" + drive_.SerialText
                                                                  : "folder:" + RealFolder(GetFileDir(volumePath_));
    if (identity == lastIdentity_ || identity == volumeIdentity_) ::unlink(volumePath_.c_str());
}

bool TDiskSpanObj::WriteSpannedArchive() {
    writer_.DoProgress(0, 0);
    auto fail = [this] {
        Abandon();
        return false;
    };
    if (!FirstDisk()) return fail();

    // The entries in list order; each record runs to the next entry's header (data descriptors
    // included) or to the end of the entries.
    std::vector<size_t> kept;
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < list_.size(); ++i) {
        const TCompressFileInfo& info = list_[i].Info;
        if (info.Action == kActDrop || info.Central.empty()) continue;
        kept.push_back(i);
        starts.push_back(uint64_t(info.Offset));
    }
    std::sort(starts.begin(), starts.end());

    if (!kept.empty() && int64_t(sourceSize_) + kReserve > free_) {
        uint8_t sig[4];
        Set32(sig, kSpanSig);
        if (!WriteToDisks(sig, 4)) return fail();
    }
    std::vector<std::vector<uint8_t>> centrals;
    centrals.reserve(kept.size());
    int done = 0;
    for (size_t i : kept) {
        if (Cancelled()) return fail();
        TCompressFileInfo& info = list_[i].Info;
        if (info.Central.size() < 46 || Get32(info.Central.data()) != kCentralSig) return fail();
        uint8_t lh[30];
        const uint64_t at = uint64_t(info.Offset);
        if (::pread(source_, lh, 30, off_t(at)) != 30 || Get32(lh) != kLocalSig) return fail();
        const uint64_t nameLen = Get16(lh + 26);
        // A local header and its name never straddle two disks.
        if (free_ < int64_t(30 + nameLen) && !NextDisk()) return fail();
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        const uint64_t end = next == starts.end() ? sourceSize_ : *next;
        if (end < at + 30 + nameLen) return fail();
        std::vector<uint8_t> central = PatchCentralOffset(info.Central, volSize_);
        Set16(&central[34], thisDisk_);
        centrals.push_back(std::move(central));
        if (!CopyToDisks(at, end - at)) return fail();
        ++done;
        writer_.DoProgress(100, uint8_t(done * 100 / int(kept.size())));
    }

    // The central directory, then the end records, whole on the last disk. A directory that
    // does not fit in the room left starts on a fresh disk, so that the last disk alone lists
    // the set; one larger than that goes on over further disks.
    uint64_t dirTotal = 0;
    for (const auto& c : centrals) dirTotal += c.size();
    const size_t commentLen = std::min<size_t>(writer_.ArchiveComment.size(), 0xFFFF);
    if (!kept.empty() && free_ < int64_t(dirTotal + 22 + 76 + commentLen) && !NextDisk()) return fail();
    const uint32_t dirDisk = thisDisk_;
    const uint64_t dirOffset = volSize_;
    uint64_t dirSize = 0;
    std::vector<uint16_t> recordDisk;
    for (const auto& c : centrals) {
        recordDisk.push_back(free_ > 0 ? thisDisk_ : uint16_t(thisDisk_ + 1));
        if (!WriteToDisks(c.data(), c.size())) return fail();
        dirSize += c.size();
    }
    const uint64_t count = centrals.size();
    const bool zip64 = count >= 0xFFFF || dirSize >= kMax32 || dirOffset >= kMax32;
    const size_t tailLen = 22 + commentLen + (zip64 ? 76 : 0);
    if (free_ < int64_t(tailLen) && !NextDisk()) return fail();
    uint64_t onThisDisk = 0;
    for (uint16_t d : recordDisk)
        if (d == thisDisk_) ++onThisDisk;
    std::vector<uint8_t> tail;
    if (zip64) {
        const uint64_t z64Pos = volSize_;
        Put32(tail, kZip64EndSig);
        Put64(tail, 44);
        Put16(tail, 0x032D);
        Put16(tail, 45);
        Put32(tail, thisDisk_);
        Put32(tail, dirDisk);
        Put64(tail, onThisDisk);
        Put64(tail, count);
        Put64(tail, dirSize);
        Put64(tail, dirOffset);
        Put32(tail, kZip64LocatorSig);
        Put32(tail, thisDisk_);
        Put64(tail, z64Pos);
        Put32(tail, uint32_t(thisDisk_) + 1);
    }
    Put32(tail, kEndSig);
    Put16(tail, thisDisk_);
    Put16(tail, uint16_t(std::min<uint32_t>(dirDisk, 0xFFFF)));
    Put16(tail, uint16_t(std::min<uint64_t>(onThisDisk, 0xFFFF)));
    Put16(tail, uint16_t(std::min<uint64_t>(count, 0xFFFF)));
    Put32(tail, uint32_t(std::min<uint64_t>(dirSize, kMax32)));
    Put32(tail, uint32_t(std::min<uint64_t>(dirOffset, kMax32)));
    Put16(tail, uint16_t(commentLen));
    tail.insert(tail.end(), writer_.ArchiveComment.begin(), writer_.ArchiveComment.begin() + long(commentLen));
    if (!WriteToDisks(tail.data(), tail.size())) return fail();
    if (!CloseVolume()) return fail();
    writer_.DoProgress(100, 100);
    return true;
}

}  // namespace vexlo::archive

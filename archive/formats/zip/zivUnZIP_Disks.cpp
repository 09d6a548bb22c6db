// Spanned ZIP sets (atZipDS): every disk holds a file of the archive's name; the last disk holds
// the central directory. The reader asks for each disk it needs through the disk events
// (OnGetZipLastDisk, OnGetZipFirstDisk, OnGetZipNextDisk) and checks that the disk in the drive
// is the one wanted before it reads from it.
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivUnZIP_Disks.h"

#include <sys/stat.h>

#include <algorithm>

namespace vexlo::archive {

bool TDiskSetStream::Need(uint32_t disk) {
    if (failed_ || disk > last_) return false;
    if (disk == current_ && stream_) return true;
    stream_.reset();
    current_ = UINT32_MAX;
    std::unique_ptr<TStream32> s = open_(disk);
    if (!s) {
        failed_ = true;
        return false;
    }
    sizes_[disk] = s->GetSize();
    stream_ = std::move(s);
    current_ = disk;
    return true;
}

int64_t TDiskSetStream::Read(void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && !failed_) {
        uint32_t disk = uint32_t(pos_ >> kShift);
        int64_t off = pos_ & ((int64_t(1) << kShift) - 1);
        // Positions past the end of a disk lie on the next one.
        for (;;) {
            if (disk > last_) return done;
            auto it = sizes_.find(disk);
            if (it == sizes_.end()) {
                if (!Need(disk)) return done;
                continue;
            }
            if (off < it->second || disk == last_) break;
            off -= it->second;
            ++disk;
        }
        if (!Need(disk)) return done;
        const int64_t size = sizes_[disk];
        if (off >= size) {
            pos_ = At(disk, off);
            return done;   // past the end of the last disk
        }
        if (stream_->Seek(off, soFromBeginning) != off) return done;
        const int64_t got = stream_->Read(out + done, std::min(count - done, size - off));
        if (got <= 0) return done;
        done += got;
        off += got;
        pos_ = off >= size && disk < last_ ? At(disk + 1, 0) : At(disk, off);
    }
    return done;
}

int64_t TDiskSetStream::Seek(int64_t offset, int origin) {
    const int64_t base = origin == soFromCurrent ? pos_ : origin == soFromEnd ? GetSize() : 0;
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
}

// ---------------------------------------------------------------------------------------------

std::string TUnZip::DiskPath() const {
    const std::string folder = DiskFolder.empty() ? GetFileDir(archiveFile_) : DiskFolder;
    return (folder.back() == '/' ? folder : folder + "/") + GetFileName(archiveFile_);
}

// Whether the disk in the drive is disk `disk` (from 0) of the set: by the number its label
// carries when it has one; else the first disk starts with a header, the last one is the file
// the set was opened with, and no disk is taken for one that was already seen under another number.
bool TUnZip::DiskMatches(uint32_t disk, const std::string& path) {
    if (!DiskManager->CheckDisk(path, nullptr, nullptr, OnDiskWriteProtectErr, OnDiskInDrvErr)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const DiskSeen seen{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtime)};
    for (const auto& [number, s] : disksSeen_)
        if (s == seen) return number == disk;
    if (DiskManager->DriveKind == dkRemovable && DiskManager->DiskNumber != 0)
        return DiskManager->DiskNumber == disk + 1;
    if (disksSeen_.count(disk)) return false;   // that disk looked different before
    if (disk == 0) {
        TFileStream32 f(path, fmOpenRead | fmShareDenyWrite);
        uint8_t sig[4];
        if (f.Handle < 0 || !ReadAt(&f, 0, sig, 4)) return false;
        const uint32_t v = GetLE32(sig);
        return v == SIG_SPAN || v == SIG_LOCAL;
    }
    return true;
}

std::unique_ptr<TStream32> TUnZip::OpenDisk(uint32_t disk, uint32_t lastDisk) {
    const TOnGetZipFirstDisk* plain = disk == lastDisk ? &OnGetZipLastDisk : disk == 0 ? &OnGetZipFirstDisk : nullptr;
    const char* eventName = disk == lastDisk ? "OnGetZipLastDisk" : disk == 0 ? "OnGetZipFirstDisk" : "OnGetZipNextDisk";
    for (;;) {
        if (GetCancel()) return nullptr;
        const std::string path = DiskPath();
        if (DiskMatches(disk, path)) {
            auto f = std::make_unique<TFileStream32>(path, fmOpenRead | fmShareDenyWrite);
            if (f->Handle < 0) {
                DoError("", "", path, E_OPEN);
                return nullptr;
            }
            struct stat st {};
            ::stat(path.c_str(), &st);
            disksSeen_[disk] = DiskSeen{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                                        int64_t(st.st_mtime)};
            VolumeName = path;
            return f;
        }
        if ((plain && !*plain) || (!plain && !OnGetZipNextDisk)) {
            DoError("", eventName, VolumeName, E_REQUIREDEVENT);
            Cancel = true;
            return nullptr;
        }
        // A handler that does nothing leaves Cancel set: the read ends, silently.
        bool cancel = true;
        {
            TimerPause pause(Timer);
            if (plain) (*plain)(this, cancel);
            else OnGetZipNextDisk(this, std::to_string(disk + 1), cancel);
        }
        if (cancel) {
            Cancel = true;
            if (CancelRef) *CancelRef = true;
            return nullptr;
        }
    }
}

bool TUnZip::OpenDiskSet() {
    DiskFolder.clear();
    // The set is opened from its last disk (the one with the end record): another disk in the
    // drive has the last one asked for, and recognition runs again on what is inserted.
    while (!(ZipFlags & zfEnding)) {
        if (!OnGetZipLastDisk) {
            DoError("", "OnGetZipLastDisk", VolumeName, E_REQUIREDEVENT);
            Cancel = true;
            return false;
        }
        bool cancel = true;
        {
            TimerPause pause(Timer);
            OnGetZipLastDisk(this, cancel);
        }
        if (cancel || GetCancel()) {
            Cancel = true;
            return false;
        }
        const std::string name = DiskPath();
        ZipFlags = 0;
        SetArchiveFile(name);
        if (archiveFile_.empty()) archiveFile_ = name;   // nothing there yet: ask again
        arcType_ = atZipDS;
    }
    const bool z64 = (ZipFlags & zfEnding64) != 0;
    const uint32_t lastDisk = z64 ? Zip64EndRecord.ThisDisk : EndRecord.ThisDisk;
    if (lastDisk > 999) {
        DoError(archiveFile_, "", archiveFile_, E_INVALIDARC);
        return false;
    }
    disksSeen_.clear();
    // The disk the set was opened with is the last one (it holds the end record).
    struct stat st {};
    if (::stat(archiveFile_.c_str(), &st) == 0)
        disksSeen_[lastDisk] = DiskSeen{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                                        int64_t(st.st_mtime)};
    joined_ = std::make_unique<TDiskSetStream>(lastDisk, [this, lastDisk](uint32_t d) { return OpenDisk(d, lastDisk); });
    return true;
}

}  // namespace vexlo::archive

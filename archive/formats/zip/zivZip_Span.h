// TDiskSpanObj: copies a finished temporary ZIP archive (entries only) onto as many disks as it
// takes, asking for every disk, labelling each "PKBACK# NNN" and writing the central directory
// and end record on the last one. The result reads as a spanned set on the disks, and as a split
// set once the volumes are copied to name.z01, name.z02, ..., name.zip.
#pragma once

#include "archive/core/zivCompBase.h"
#include "archive/core/zivDiskMan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::archive {

class TZipBase;

class TDiskSpanObj : public TDiskCommon {
public:
    // source: the temporary archive (a readable descriptor) holding the entries at the offsets of
    // the header list; sourceSize: where its entries end.
    TDiskSpanObj(TZipBase& writer, THeaderList& list, TDiskManager& drive, int source, uint64_t sourceSize);
    ~TDiskSpanObj() override;

    bool WriteSpannedArchive();
    int Disks() const { return diskNumber_; }

    static constexpr int64_t kReserve = 10000;
    // The span signature that opens the first disk of a set of several disks.
    static constexpr uint32_t kSpanSig = 0x08074B50;

private:
    bool FirstDisk();
    bool NextDisk();
    bool AskForDisk();
    bool WriteToDisks(const uint8_t* data, uint64_t count);
    bool CopyToDisks(uint64_t offset, uint64_t count);
    bool MakeRoom();
    void WriteLabel();
    bool CloseVolume();
    bool Check(const std::string& path);
    std::string VolumePath() const;
    std::string DiskIdentity() const;
    bool WrittenAlready(const std::string& identity, const std::string& path) const;
    void Abandon();
    bool Cancelled();

    TZipBase& writer_;
    THeaderList& list_;
    TDiskManager& drive_;
    int source_;
    uint64_t sourceSize_;
    int volume_ = -1;              // the archive file on the current disk
    std::string volumePath_;
    int diskNumber_ = 0;           // from 1
    uint16_t thisDisk_ = 0;        // from 0, as the records count
    int64_t reserve_ = kReserve;
    int64_t free_ = 0;             // room left on the current disk
    uint64_t volSize_ = 0;         // bytes in the current volume file
    std::string lastIdentity_;     // the disk written last
    std::string volumeIdentity_;   // the disk now being written
    // Every disk of this set written so far, and its volume file (device and inode): a disk of the
    // set offered again is refused before anything on it could be replaced.
    std::vector<std::string> writtenIdentities_;
    std::vector<std::pair<uint64_t, uint64_t>> writtenFiles_;
    std::vector<uint8_t> buf_;
};

}  // namespace vexlo::archive

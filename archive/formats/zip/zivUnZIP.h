// TUnZip: the ZIP reader (plain, self-extracting, split into numbered parts). Two passes: the scan
// collects every selected entry from the central directory (or, without one, from the chain of
// local headers); the extraction pass re-reads each local header and decodes the data by method:
// stored, deflate (zlib), Deflate64 (the engine's inflater), bzip2; traditional and AES (AE-1,
// AE-2) encryption. TUnJar is the same reader for JAR archives.
#pragma once

#include "archive/core/zivBase_Reader.h"

#include <deque>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

namespace vexlo::archive {

class TUnZip : public TUnBase {
public:
    TUnZip();
    ~TUnZip() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;
    bool CheckPassword(uint8_t* header) override;
    int WriteBlock(TStream32*& stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count, bool final) override;
    void AesDecipher(uint8_t* buffer, int count) override;

    virtual bool ExtractFile(TStream32*& inStream, TStream32*& outStream, int index, uint32_t attributes);
    virtual TEncryptionMethod GetEntryEncryption(uint16_t flags);

    std::unique_ptr<class TSeedKeys> SeedDataKeysObj, SeedHeaderKeysObj;
    TLocalHeader LocalHeader;   // the local header of the entry being read
    TLocalHeader* ZipLocalHeader() override { return &LocalHeader; }

    // One selected entry as the scan found it.
    struct TEntryLocation {
        uint32_t Attributes = 0;
        uint32_t Disk = 0;
        int64_t Offset = 0;
        bool HasCentral = false;
        TCentralHeader Central;
        std::string Name;          // decoded, "/" between folders
        uint64_t Packed = 0, Unpacked = 0;
        uint32_t Crc = 0;
        int64_t DataStart = 0;     // where the data begins (0: not known in the scan, split sets)
        int64_t DataEnd = 0;       // where it ends (without a data descriptor)
    };

protected:
    int ScanCentralDirectory(TStream32* in);
    int ScanLocalHeaders(TStream32* in);
    void ExtractEntries(TStream32*& in, TStream32*& out);
    int64_t FindFirstLocalHeader(TStream32* in);
    bool RefuseOverlaps();
    // The first pair of overlapping entries on what is known of the set's layout; false: none.
    bool FindOverlap(const TEntryLocation*& first, const TEntryLocation*& second) const;
    size_t disksMapped_ = 0;   // spanned sets: disks with a known size at the last overlap check
    void DecodeEntry(TStream32* in, TStream32*& out);
    // The bytes of the current entry's data, deciphered, at most PackedLeft of them.
    size_t ReadEntryData(TStream32* in, uint8_t* buf, size_t cap);
    void DecipherEntry(uint8_t* buf, int count);
    bool WriteOut(TStream32*& out, const uint8_t* buf, size_t n);
    bool OpenVolumeSet();
    // Spanned sets: the disks read through the disk prompts (zivUnZIP_Disks.cpp).
    bool OpenDiskSet();
    std::unique_ptr<TStream32> OpenDisk(uint32_t disk, uint32_t lastDisk);
    bool DiskMatches(uint32_t disk, const std::string& path);
    std::string DiskPath() const;
    struct DiskSeen {
        uint64_t dev = 0, ino = 0;
        int64_t size = 0, mtime = 0;
        bool operator==(const DiskSeen&) const = default;
    };
    std::map<uint32_t, DiskSeen> disksSeen_;

    std::vector<TEntryLocation> entries_;
    const TEntryLocation* current_ = nullptr;
    int64_t entryDataStart_ = 0;
    int64_t entryPackedTotal_ = 0;
    uint64_t written_ = 0;
    bool firstLocalSearched_ = false;
    int64_t firstLocalShift_ = 0;
    std::unique_ptr<TStream32> joined_;    // split sets: the parts read as one stream
    std::vector<int64_t> partStart_;

    // Entries decoded on worker threads (zivUnZIP_Parallel.cpp).
    bool StartWorkers();
    void StopWorkers();
    bool DecodeLater(TStream32*& out) const;
    void SubmitEntry(TStream32* in, TStream32*& out, uint32_t attributes, uint32_t expectedCrc);
    // Reports finished entries in order; `all`: waits for every one, else only for room.
    void DrainEntries(bool all);
    void ReportEntry(struct TInflateJob& job);
    // True when `name`, or a folder on its path, is a file a worker is still writing.
    bool NamePending(const std::string& name) const;
    std::unique_ptr<class TInflatePool> pool_;
    std::deque<std::unique_ptr<struct TInflateJob>> pending_;
    std::unordered_set<std::string> pendingNames_;
    int64_t pendingBytes_ = 0;
    // Entries of pending_ not yet handed to the workers (the newest ones), handed over together.
    void SubmitGroup();
    std::vector<struct TInflateJob*> group_;
    int64_t groupBytes_ = 0;
};

class TUnJar : public TUnZip {
public:
    TUnJar();
};

}  // namespace vexlo::archive

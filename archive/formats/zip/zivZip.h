// The ZIP writer: TZipBase creates and updates ZIP archives on the writer base; TZip is TZipBase
// with its own constructor.
//
// Written archives use standard Zip64 for sizes and offsets of 4 GiB or more and for 65,535 entries
// or more, the real "version needed", internal attributes 0, Unix permissions in the external
// attributes, UTF-8 names with flag bit 11 (or CP866 with the OEM option), and WinZip AES (AE-2)
// whose extra field names the method actually written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/codecs/ParallelDeflate.h"
#include "archive/core/zivCompBase.h"
#include "archive/formats/zip/zivZip_Ahead.h"

namespace vexlo::archive {

class TEntryCipher;

// Asked while a disk of a spanned set has too little room: the person frees space (Cancel False)
// or gives up on that disk (Cancel stays True).
using TOnClearDisk = std::function<void(TObject* sender, const std::string& driveRoot, bool& cancel,
                                        int64_t neededBytes, int64_t freeBytes)>;

class TZipBase : public TCompBase {
public:
    TZipBase();
    bool TakesPassword() const override { return true; }

    // The archive comment of the old archive is kept; a writer may set a new one before Compress.
    std::vector<uint8_t> ArchiveComment;
    bool ReplaceArchiveComment = false;

    // Directory edit: comments of the entries and of the archive, written without touching any
    // entry's data. OpenOldArchive answers the number of entries (-1: not a ZIP archive we can
    // rewrite); ReadArchiveDir(true) writes the changes through a temporary file and a rename.
    int OpenOldArchive();
    bool GetEntryComment(int index, std::string& comment) const;
    void SetEntryComment(int index, const std::string& comment);
    void SetArchiveComment(const std::string& comment);
    bool IsArchiveChanged() const { return dirChanged_; }
    bool ReadArchiveDir(bool save);

    struct EncodedName {
        std::string Bytes;
        bool Utf8Flag = false;
        bool DosHost = false;
    };
    EncodedName EncodeName(const std::string& utf8Name) const;

    // EncryptHeaders is refused (25244, nothing written): enciphered headers would hide the names
    // only behind the engine's fixed header keys, which every copy of the program knows.
    int Compress() override;

    // Spanning: the archive is spread over removable disks (TDiskSpanObj), each asked for through
    // OnInsertDisk. Taken when SpanDisks is set (the create dialog's choice) or when the archive's
    // folder lies on a floppy-class drive; never for other targets on its own.
    bool SpanDisks = false;
    int64_t LeaveSpaceOnFirstDisk = 0;
    TOnClearDisk OnClearDisk;
    TOnFileExists OnDiskSpanFileExists;   // the archive's name already exists on a disk
    bool Spanning() const { return spanning_; }

    // Threads that deflate entries (0: DefaultPackThreads(), 1: everything on the caller's thread).
    // Only deflate work leaves the caller's thread: reading the files, the encryption, every write
    // and every event stay on it.
    unsigned PackThreads = 0;
    int DisksWritten = 0;                 // disks of the last spanned set

protected:
    std::string TemporaryTarget(const std::string& target) override;
    bool PlaceArchive(TTempFileStream& out) override;
    int GetHeadSize() override { return 46; }
    bool ReadOldArchive(TArchiveInput& old, THeaderList& list) override;
    uint64_t StubSize() const override { return stub_; }
    void CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    void CopyEntryRun(TArchiveInput& old, TTempFileStream& out, size_t first, size_t last, THeaderList& list) override;
    void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) override;
    void WriteArchiveEnd(TTempFileStream& out) override;
    bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) override;
    void ResetHeader(THeaderList& list) override {}

    // Length of an old entry's whole local record: header, name, extra, data and data descriptor.
    uint64_t GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) override {
        return LocalRecordSize(old, info, nullptr);
    }
    uint64_t LocalRecordSize(TArchiveInput& old, const TCompressFileInfo& info, uint16_t* localFlags);
    std::string DecodeName(const std::string& raw, uint16_t flags, uint8_t host) const;

private:
    bool WriteFolderEntry(TTempFileStream& out, THeaderItem& item);
    bool PumpSparse(int source, uint64_t size, TTempFileStream& out, uint32_t& crc, uint64_t& read);
    uint64_t stub_ = 0;
    uint64_t cdStart_ = 0;      // where the old central directory starts (absolute)
    bool dirChanged_ = false;
    std::vector<uint8_t> readBuf_;
    // Reads of the old archive's local headers: through a read-ahead window while runs of kept
    // entries are measured, else straight from the file.
    bool ReadOld(TArchiveInput& old, uint64_t at, void* data, size_t size);
    std::vector<uint8_t> window_;
    uint64_t windowAt_ = 0;
    bool windowOn_ = false;
    bool spanning_ = false;
    std::string spanTempDir_;   // private folder of the temporary archive while spanning
    // Deflate workers of one Compress call, started by the first entry that uses them.
    DeflateWorkers* Workers();
    unsigned packThreads_ = 0;
    std::unique_ptr<DeflateWorkers> workers_;
    std::unique_ptr<TDeflateAhead> ahead_;   // uses workers_: released first
    size_t aheadNext_ = 0;                   // next header-list index the read-ahead looks at
    void PlanAhead(const THeaderList& list, size_t index, int level);
};

class TZip : public TZipBase {
public:
    TZip();
};

// Central record of a kept entry with its local-header offset changed (Zip64 where needed).
std::vector<uint8_t> PatchCentralOffset(const std::vector<uint8_t>& record, uint64_t newOffset);

}  // namespace vexlo::archive

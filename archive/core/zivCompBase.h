// The archive writer base: the one packing pass that the writers share behind Compress. It reads
// the old archive's directory into a header list, collects the disk files, decides for every file
// and old entry what happens to it, writes the new archive into a temporary file beside the old
// one and puts it in place only when everything succeeded.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivStoredNames.h"
#include "archive/core/zivTempStreams.h"

namespace vexlo::archive {

enum TSwitch { swAdd, swRefresh, swMove, swDelete, swRead };
enum TRelativeDir { byItem, byList };
enum TDeflateType { dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX };
enum TCompressMethod {
    cmStore, cmDeflate, cmFuse, cmFrozen5, cmFrozen6, cmFrozen7, cmMsZip, cmLzx, cmQuantum,
    cmUUEncode, cmXXEncode, cmBase64, cmTar, cmTarGz, cmTarBz, cmBz2
};
// The kinds a writer can produce (the reader side knows more).
enum TWriteEncryption { weNone, weZip_V2, weAes2_128, weAes2_192, weAes2_256 };
enum TDateAttribute { daFileDate, daSysDate, daMaxFileDate };

// Error codes the writer reports (texts: WriterErrorText).
namespace werr {
constexpr int ErrorCreatingDir = 25150;
constexpr int WriteError = 25136;
constexpr int DiskFull = 25160;
constexpr int DeletingFiles = 25180;
constexpr int OpeningFile = 25235;
constexpr int ReadingFile = 25236;
constexpr int UnsupportedType = 25244;
constexpr int InvalidFileName = 25245;
constexpr int NothingToDo = 25269;
constexpr int EventNotAssigned = 25276;
constexpr int PropertyNotAssigned = 25277;
constexpr int UnsupportedMethod = 25326;
constexpr int UserCanceled = 25443;
constexpr int NothingToDoArchive = 26859;
constexpr int InvalidDirectory = 25158;
constexpr int PasswordTooLong = 25331;
constexpr int MoveCheckFailed = 25181;
}  // namespace werr
const char* WriterErrorText(int code);

// What the per-entry pass does with an entry.
enum : uint8_t { kActPack = 0, kActCopy = 1, kActDrop = 2, kActCopyRenamed = 3 };

// Sizes, date and attributes exchanged between the pass and the format.
struct TPackInfo {
    int64_t UnpackedSize = 0;
    int64_t PackedSize = 0;
    uint32_t Date = 0;   // DOS date-time, local
    uint32_t Attr = 0;
};

// One record of the writer's header list. The ZIP fields are those the ZIP writer needs to copy a
// kept entry and to write the central directory.
struct TCompressFileInfo {
    uint8_t Action = kActPack;
    int64_t Offset = 0;                   // where the entry's local header starts in the new archive
    TWriteEncryption EncryptionMethod = weNone;
    TPackInfo Info;
    uint32_t Crc = 0;
    mode_t Mode = 0;                      // disk files: permission and type bits
    int64_t MTime = 0;                    // disk files: Unix seconds
    std::string FullName;                 // disk files: full path
    size_t BaseLen = 0;                   // length of BaseDir when the file was found
    int ReplacesIndex = -1;               // old entry this file stands in for
    // Entries of the old archive:
    bool Old = false;
    int64_t OldOffset = -1;               // local header in the old archive (absolute)
    std::vector<uint8_t> OldCentral;      // the old central record (46 + name + extra + comment)
    std::string RawName;                  // name bytes as stored
    // The finished central record of a packed entry.
    std::vector<uint8_t> Central;
};

struct THeaderItem {
    std::string Name;                     // stored name (UTF-8, "/" separators)
    TCompressFileInfo Info;
};
using THeaderList = std::vector<THeaderItem>;

class TCompressClass {
public:
    TCompressClass();
    virtual ~TCompressClass();
    TCompressClass(const TCompressClass&) = delete;
    TCompressClass& operator=(const TCompressClass&) = delete;

    // ---- properties
    void SetArchiveFile(const std::string& value);
    const std::string& ArchiveFile() const { return archiveFile_; }
    void SetDefaultExt(const std::string& value);
    const std::string& DefaultExt() const { return defaultExt_; }
    void SetBaseDir(const std::string& value);
    const std::string& BaseDir() const { return baseDir_; }

    TSwitch Switch = swAdd;
    std::vector<std::string> FileSpec;
    std::vector<std::string> ExcludeSpec;
    bool RecurseDirs = true;
    bool IncludeHiddenDirs = false;
    TzivFileAttributes Attributes = kDefaultScanAttributes;
    TzivFileAttributes AttributesEx = 0;
    TStoredDirNames StoredDirNames = sdRelative;
    std::string DefaultDir;
    TRelativeDir RelativeDir = byItem;
    bool StoreEmptySubDirs = false;
    std::vector<std::string> StoreFilesOfType;   // lower-case extensions with their dot
    TCompressMethod CompressMethod = cmStore;
    TDeflateType DeflateType = dtDeflateN;
    int DeflateLevel = -2;                       // -2: by DeflateType; else 0..9 or -1 (zlib's default)
    TWriteEncryption EncryptionMethod = weNone;
    std::string Password;
    TDateAttribute DateAttribute = daFileDate;
    bool VerifyBeforeDelete = false;
    bool TranslateOemChar = false;               // write CP866 names where they fit
    bool MoveToTrash = false;                    // swMove deletes through the trash callback
    int64_t TestFailAfterBytes = -1;             // I/O seam: the temporary archive fails past this size

    // ---- events
    std::function<void(TCompressClass&)> OnActivate, OnDeactivate;
    std::function<void(TCompressClass&, const std::string& fileName, int count, bool& extract)> OnBegin;
    std::function<void(TCompressClass&, const std::string& fileName, std::string& newName)> OnRenameFile;
    std::function<void(TCompressClass&, const std::string& fileName, bool crcPass)> OnEnd;
    std::function<void(TCompressClass&, const std::string& fileName, const std::string& extMsg,
                       const std::string& volume, int code)> OnError;
    std::function<void(TCompressClass&, int byFile, int byArchive)> OnProgress;
    std::function<void(TCompressClass&, const std::string& fileName, const std::string& newFileName,
                       std::time_t date, std::time_t newDate, int64_t size, int64_t newSize,
                       uint32_t attr, uint32_t newAttr, bool& replace)> OnReplaceFile;
    std::function<void(TCompressClass&, const std::string& fileName, std::string& newName, bool& rename)>
        OnRenameDupeFile;
    std::function<void(TCompressClass&, const std::string& fileName, int count, int maxCount)> OnDeleteFile;
    std::function<void(TCompressClass&, const std::string& dir, bool create)> OnCreateDirectory;
    std::function<void(TCompressClass&, const std::string& archive, bool& writeToFile)> OnNonWriteableArchive;
    std::function<void(TCompressClass&, const std::string& name, int count, int64_t size)> OnFileScanStatus;
    std::function<void(TCompressClass&, const std::string& dir)> OnRecurseDir;
    std::function<void(TCompressClass&, const std::string& archive, const std::string& temp, bool& cancel)>
        OnTmpFileMoveBegin;
    std::function<void(TCompressClass&)> OnTmpFileMoveEnd;
    std::function<void(TCompressClass&, double seconds)> OnElapsedTime;
    // Deleting a moved file through the desktop's trash (supplied by the shell); answers success.
    std::function<bool(const std::string& path)> MoveFileToTrash;

    // ---- the operation
    virtual int Compress();
    void SetCancel(bool value);
    bool GetCancel() const { return cancel_; }

    // ---- state readable by handlers
    std::string FileName;          // stored name of the current entry
    int ProcessedCount = 0;
    int PackedCount = 0;
    int DeletedCount = 0;
    bool ArchiveWritten = false;
    bool ArchiveIsNew = false;
    uint32_t MaxFileDate = 0;
    const THeaderList& HeaderList() const { return headers_; }

protected:
    // ---- format contract
    virtual int GetHeadSize() = 0;
    // Reads the old archive's directory; false when it is not an archive of this format.
    virtual bool ReadOldArchive(TArchiveInput& old, THeaderList& list) = 0;
    // Bytes in front of the first entry that the new archive keeps (a self-extractor's program).
    virtual uint64_t StubSize() const { return 0; }
    virtual bool CompressFile(TTempFileStream& out, int index, THeaderList& list, bool& done);
    virtual void CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) = 0;
    virtual void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) = 0;
    virtual bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) = 0;
    virtual void WriteArchiveEnd(TTempFileStream& out) = 0;
    virtual bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) = 0;
    virtual void EndEntry(bool passed);
    virtual void ResetHeader(THeaderList& list) {}
    // Names of the old archive an entry mask selects (swDelete).
    bool SelectedForDelete(const std::string& storedName) const;

    // ---- shared steps
    void DoError(const std::string& fileName, const std::string& extMsg, int code);
    bool DoProgress(int64_t fileDone, int64_t fileTotal);
    bool PrepareCompress();
    void CompressArchive();
    void ScanFiles(TArchiveInput* old, TTempFileStream& out);
    bool FoundFile(const std::string& dir, const TFindData& data);
    void AddFile(const std::string& folder, const TFindData& data);
    bool DoReplaceFile(int index, const TPackInfo& info, uint32_t oldAttr, const std::string& fullName,
                       uint32_t date, int64_t size, uint32_t attr);
    bool RenameDupe(int index);
    void UpdateEntries(TArchiveInput* old, TTempFileStream& out);
    void MoveDeletion();
    void SetFileName(const std::string& fullName);
    uint32_t EntryFileDate(uint32_t fileDate) const;
    int EffectiveLevel() const;
    int Bzip2BlockSize() const;
    bool InStoreFilesOfType(const std::string& name) const;

    std::string archiveFile_, defaultExt_, ownDefaultExt_, baseDir_, specRootDir_;
    std::set<int> supportedMethods_;
    THeaderList headers_;
    std::vector<std::string> deleteList_;
    bool cancel_ = false;
    bool foundAny_ = false;
    int64_t totalBytes_ = 0, bytesDone_ = 0;
    int lastByFile_ = -1, lastByArchive_ = -1;
    int headSize_ = 0;
    std::string tempName_;
    bool failed_ = false;            // an exception ended the pass
    std::set<std::string> deleteSeen_;
    std::unordered_map<std::string, int> nameIndex_;   // stored name -> header list index
    void IndexNames();
};

// TCompBase publishes the shared properties; it adds no behaviour.
class TCompBase : public TCompressClass {
public:
    void SetCompressMethod(TCompressMethod m);
    uint8_t DeflateFlags(uint16_t flags) const;
};

// DOS date-time (local) of Unix seconds, and back.
uint32_t UnixToDosDateTime(std::time_t t);
std::time_t DosDateTimeToUnix(uint32_t dos);

}  // namespace vexlo::archive

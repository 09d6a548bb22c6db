// TZipCommon: the common base of every archive component (lister, readers, writers). It holds
// the state of the current archive and entry, the options, the events, error reporting,
// cancelling and progress, recognition of the archive kind, the ZIP extra-field parser, the
// volume naming routines and the block callbacks of the data path.
//
// All running state (CRC registers, cipher keys, counters) belongs to the component, so two
// operations can run nested on one thread. Nothing here touches an interface: questions and
// "process pending events" go through the callbacks the caller installs.
#pragma once

#include "archive/core/AllocationWatch.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivDiskMan.h"
#include "archive/core/zivFileScan_Masks.h"
#include "archive/core/zivGbls.h"
#include "archive/core/zivHeaders.h"
#include "archive/core/zivStreams.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexlo::archive {

class TZipCommon;

// The engine's exception, raised after a code was reported (RaiseError). Its message is the
// code's text.
class E_RAISE : public Exception {
public:
    E_RAISE(int code, const std::string& text) : Exception(text), Code(code) {}
    int Code;
};

// ---------------------------------------------------------------------------------------------
// Event types. Sender comes first; reference parameters are the ones a handler may change.

using TNotifyEvent = std::function<void(TObject* sender)>;
using TOnActivate = TNotifyEvent;
using TOnBegin = std::function<void(TObject* sender, const std::string& fileName, int count, bool& extract)>;
using TOnEnd = std::function<void(TObject* sender, const std::string& fileName, bool crcPass)>;
using TOnError = std::function<void(TObject* sender, const std::string& fileName,
                                    const std::string& extendedMsg, const std::string& volumeId, int eCode)>;
// An entry handled safely but not as stored: renamed (a name that climbs out of the extraction
// folder, an absolute or drive path, a name cut at a NUL byte) or skipped (devices, FIFOs, kinds of
// entry the reader does not support). Entry: the stored name; message: what was done and why.
using TOnWarning = std::function<void(TObject* sender, const std::string& entry, const std::string& message)>;
using TOnProgress = std::function<void(TObject* sender, uint8_t byFile, uint8_t byArchive)>;
using TOnElapsedTime = std::function<void(TObject* sender, float elapsedTime)>;
using TOnExcludeFile = std::function<void(TObject* sender, const std::string& fileName)>;
using TOnRenameFile = std::function<void(TObject* sender, const std::string& fileName, std::string& newFileName)>;
using TOnLimitedUser = std::function<void(TObject* sender, const std::string& protectedDir,
                                          std::string& userDir, bool& cancel)>;
using TOnNextVolume = std::function<void(TObject* sender, std::string& volumeName, int volumeId,
                                         bool fExists, bool& cancel)>;
using TOnGetPassword = std::function<void(TObject* sender, const std::string& fileName, std::string& password,
                                          TSeedKeyRecord& headerKeys, TSeedKeyRecord& dataKeys, bool& tryAgain)>;
using TOnRead = std::function<void(TObject* sender, int64_t offset, int filenum)>;
using TOnCorruptZipHeader = std::function<void(TObject* sender, uint8_t headFlag, bool& cancel)>;
using TOnGetZipFirstDisk = std::function<void(TObject* sender, bool& cancel)>;
using TOnGetZipNextDisk = std::function<void(TObject* sender, const std::string& volumeName, bool& cancel)>;
using TOnGetZipLastDisk = TOnGetZipFirstDisk;
using TOnInsertDisk = std::function<void(TObject* sender, const std::string& volumeName, bool& cancel)>;
using TOnDeleteFile = std::function<void(TObject* sender, const std::string& fileName, int count, int maxCount)>;
using TOnFileExists = std::function<void(TObject* sender, const std::string& fileName, TDateTime fileDate,
                                         TOverwriteMode& overwriteMode)>;
using TOnNestedTarFile = std::function<void(TObject* sender, const std::string& fileName, bool& doUnTar)>;
using TTmpFileMoveBegin = std::function<void(TObject* sender, const std::string& archive,
                                             const std::string& tempFileName, bool& cancel)>;

// ---------------------------------------------------------------------------------------------

// Elapsed time of an operation, with the time spent in the user's answers left out.
class TZipTimer {
public:
    void Start();
    void Stop();
    void Pause();
    void Resume();
    bool Running() const { return start_ != 0; }
    float Elapsed = 0;

private:
    static uint64_t Now();
    uint64_t start_ = 0, pause_ = 0;
};

// Pauses a timer for the lifetime of the object (error reports, questions).
class TimerPause {
public:
    explicit TimerPause(TZipTimer& t) : t_(t) { t_.Pause(); }
    ~TimerPause() { t_.Resume(); }

private:
    TZipTimer& t_;
};

// Header lists: fixed-size records plus optional extra bytes per item.
class THeaderObj {
public:
    virtual ~THeaderObj() = default;
    bool AddItem(const void* record);
    const uint8_t* GetHeader(int i) const { return records_[size_t(i)].data(); }
    uint8_t* GetHeader(int i) { return records_[size_t(i)].data(); }
    const std::vector<uint8_t>& GetExtra(int i) const { return extras_[size_t(i)]; }
    void ClearList();
    void Done() { ClearList(); }
    int Count() const { return int(records_.size()); }
    int RecordSize = 0;

protected:
    std::vector<std::vector<uint8_t>> records_;
    std::vector<std::vector<uint8_t>> extras_;
};

class TUnBaseHeaderObj : public THeaderObj {
public:
    void Init() { RecordSize = 24; ClearList(); }
    bool AddItem(const void* record, const void* extra, size_t extraLen);
};

// The AES extra field of the current entry as the engine keeps it.
struct TEncryptionExtra {
    uint16_t HeaderId = 0;
    uint16_t DataSize = 0;
    uint16_t VendorVersion = 0;
    char VendorId[2] = {0, 0};
    uint8_t Strength = 0;
    uint16_t Method = 0;
    uint8_t AesWork[8] = {};
};

struct TStrongEncryptionExtra {
    uint16_t HeaderId = 0;
    uint16_t DataSize = 0;
    uint8_t Data[8] = {};
};

// Zip64 / size-extension values of the current entry. The high parts hold bits 32 and up (the
// old size-extension field carried only bits 32-47).
struct TZip64Extra {
    uint16_t HeaderId = 0;
    uint16_t DataSize = 0;
    uint32_t PackedHigh = 0;
    uint32_t UnpackedHigh = 0;
    uint32_t OffsetHigh = 0;
    uint32_t DiskStart = 0;
};

struct TEntryInfo {
    uint16_t Flags = 0;   // bit 0: encrypted
    uint32_t Method = 0;
    int64_t PackedSize = 0;
    int64_t UnpackedSize = 0;
    uint8_t Extra[32] = {};
};

using TReadProc = std::function<int(TStream32* stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count)>;
using TWriteProc = std::function<int(TStream32*& stream, uint8_t* buffer, bool flag, uint8_t crcMode,
                                     int count, bool final)>;
using TProgressProc = std::function<void(uint8_t byFile, uint8_t byArchive)>;

class TZipCommon : public TObject {
public:
    TZipCommon();
    ~TZipCommon() override;
    TZipCommon(const TZipCommon&) = delete;
    TZipCommon& operator=(const TZipCommon&) = delete;

    // --- virtual operations, in the order of the original slots --------------------------------
    virtual bool GetCancel();
    virtual int WriteEncryptedBlock(TStream32*& stream, uint8_t* buffer, bool encrypt, uint8_t crcMode,
                                    int count, bool final);
    virtual TDateTime ConvertDate(uint32_t dosDateTime);
    virtual int WriteBlock(TStream32*& stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count,
                           bool final);
    virtual std::string GetVolumeName(const std::string& name, int n);
    virtual bool OpenNextVolume(std::unique_ptr<TStream32>& stream, int& counter, int last);
    virtual int ReadBlock(TStream32* stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count);
    virtual void ReadUnknownExtra(bool isZip64, uint16_t dataSize, int64_t fieldPos);
    virtual void ParseExtraFields(TStream32* stream, uint16_t extraLen, uint8_t headerKind, bool callHook);
    // The ZIP local header a component is reading (kind 0 of ParseExtraFields takes its sizes
    // there); the formats that read local headers keep it in their own classes.
    virtual TLocalHeader* ZipLocalHeader() { return nullptr; }
    virtual void SetArchiveFile(const std::string& value);
    virtual void SetArcType(TArcType value);
    virtual void SetEncryptionMethod(TEncryptionMethod value);
    virtual void SetFileName(const std::string& name);
    virtual bool DoBegin(std::string& name, int count, void* entries);
    virtual TArcType DetectArcType(TStream32* stream);
    virtual void DoError(const std::string& fileName, const std::string& extendedMsg,
                         const std::string& volumeId, int eCode);
    virtual void SetCancel(bool value);
    // Reports an entry renamed or skipped for safety through OnWarning (not an error: the rest of
    // the archive goes on as usual).
    void Warn(const std::string& entry, const std::string& message);
    virtual void MoveTempToArchive(TStream32* tempStream, const std::string& archiveName,
                                   const std::string& tempName, bool useMove);
    virtual void DoTmpFileMoveBegin(TObject* sender, const std::string& archive,
                                    const std::string& tempFileName, bool& cancel);
    virtual void DoTmpFileMoveEnd(TObject* sender);
    virtual void DoTmpFileProgress(TStream32* stream);
    // Deciphering of a block read or written, by archive kind (traditional keys, ARJ garble);
    // readers with AES entries override AesDecipher.
    virtual void DecipherBlock(bool decrypt, uint8_t* buffer, int count);
    virtual void AesDecipher(uint8_t* buffer, int count);

    // --- reporting (zivBase.cpp) --------------------------------------------------------------
    // Reports, then throws E_RAISE with the code's text unless the operation is cancelled.
    void RaiseError(const std::string& fileName, const std::string& extendedMsg,
                    const std::string& volumeId, int eCode);
    void RaiseWriteError();
    // A read of the archive through `stream` failed since the last report (its ReadErrors):
    // reports E_READ, naming the archive, the entry (when given), the offset and the system's
    // reason, and answers true. False when no read failed since (at most the file's end was met).
    bool ReportReadError(TStream32* stream, const std::string& entry);
    // The read error SetArchiveFile met while recognising the file ("offset N: REASON"; the kind
    // is atFileOpenErr when it stayed unknown), else empty.
    const std::string& ReadFailure() const { return readFailure_; }
    // Allocation failures of the running operation (AllocationWatch.h): every run (extraction and
    // test, listing, packing) counts them while it runs and calls this at its end, which says
    // E_OUTOFMEMORY about `name` when any allocation failed since the last call, and answers true
    // then: the run is no success, whichever catch the failure passed on its way.
    bool ReportAllocationFailures(const std::string& name);
    // The counter a run watches (TAllocationScope) while it runs.
    std::atomic<unsigned>& AllocationFailures() { return allocationFailures_; }

    // --- properties with setters --------------------------------------------------------------
    const std::string& ArchiveFile() const { return archiveFile_; }
    TArcType ArcType() const { return arcType_; }
    void SetPassword(const std::string& value);
    const std::string& Password() const { return password_; }
    TEncryptionMethod EncryptionMethod() const { return encryptionMethod_; }
    void SetFileSpec(const std::vector<std::string>& v) { FileSpec = v; }
    void SetExcludeSpec(const std::vector<std::string>& v) { ExcludeSpec = v; }
    std::string GetTempDir();
    void SetTempDir(const std::string& value);
    int ZipCmntBufSize() const { return zipCmntBufSize_; }
    void SetZipCmntBufSize(int value);

    // --- progress -----------------------------------------------------------------------------
    void UpdateProgress(int64_t fileDone, int64_t fileTotal, int64_t overallTotal);
    void DoProgress(uint8_t byFile, uint8_t byArchive);
    // Lets the caller's interface process its pending events, at most every ~30 ms.
    void ProcessMessages();

    // --- data path (zivBase_DataPath.cpp) ------------------------------------------------------
    int WriteToOutput(TStream32* stream, uint8_t* buffer, uint8_t crcMode, int count, bool updateCrc);
    void UpdateCRC(uint8_t mode, const uint8_t* buffer, int count);
    bool IsNormalMode() const { return OperationMode == 0; }
    int64_t CopyStored(TStream32* inStream, TStream32*& outStream, uint8_t crcMode, const TEntryInfo& info);
    // After an entry: in operation mode 0 frees the output stream (the caller owned it) and
    // answers True; other modes keep it and answer False.
    bool ReleaseOutput(TStream32*& stream);

    // --- entry services shared by readers, lister and writers ----------------------------------
    void GetCompressMethodName(uint16_t method, uint16_t level, std::string& name);
    uint32_t GetEntryFileDate(uint32_t entryDate);
    // Selection by mask lists (zivBase_Select.cpp). Names use "/" between folders.
    bool MatchesFileSpec(const std::string& name, const std::vector<std::string>& specs, bool recurseDirs,
                         const std::vector<std::string>& excludes);
    bool MatchesMaskList(const std::string& name, const std::vector<std::string>& masks,
                         const std::vector<std::string>* excludes);
    // The compiled form of a mask, kept for the component's life (a listing matches one mask
    // against many names).
    bool MatchMask(const std::string& name, const std::string& mask);
    // Opens a file for reading and stores its size; -1 on failure.
    bool OpenArchiveRead(int& handle, const std::string& fileName);

    // --- volumes (zivBase_Volumes.cpp) ---------------------------------------------------------
    bool DoNextVolume(std::string& volumeName, int n);
    // OnNextVolume answered with a refusal. A volume that is not there ends the pass with 25192
    // "File not found" naming it (the volume is missing: nobody cancelled anything, and the reports
    // that follow keep their own codes); a refusal of a volume that is there is a cancel (25443).
    void VolumeRefused(const std::string& volumeName);
    // A volume of the set was reported missing (25192): the run ends there, and from here on it
    // reports nothing that blames the data (corrupt input, CRC, damaged or overlapping records,
    // a broken chain: what the volume held was never read) nor that volume again. Cleared when a
    // listing or extraction starts.
    void NoteMissingVolume(const std::string& volumeName);
    const std::string& MissingVolume() const { return missingVolume_; }
    void ClearMissingVolume() { missingVolume_.clear(); }
    bool OpenNextNumberedVolume(std::unique_ptr<TStream32>& stream, std::string& volumeName);
    // A set opened at a later volume is read from its start: the archive file becomes the set's
    // first volume (the last part of a split ZIP). False after a report (25192 naming the first
    // volume) when that file is not there.
    bool StartAtFirstVolume();
    bool OpenSplitVolume(std::unique_ptr<TStream32>& stream, int n, int last);

    // --- recognition helpers (zivBase_Detect.cpp) ----------------------------------------------
    TArcType SignatureKind(int mode, const uint8_t* sig, TStream32* stream);
    TArcType ScanSfxStub(TStream32* stream);
    int64_t FindZipDirectory(TStream32* stream, int64_t start, int64_t end);
    TArcType GetSpanKind();
    TArcType IsTarHeader(TStream32* stream);
    TArcType TextArchiveKind(TStream32* stream);
    int64_t ScanForSignatures(TStream32* stream, TArcType& kind, int64_t startPos);
    // The archive-comment stream recognition fills; set by the lister and the ZIP writer.
    TMainCommentStream* CommentStream = nullptr;

    // --- state of the archive -----------------------------------------------------------------
    bool EncryptHeaders = false;
    TOnDiskError OnDiskInDrvErr, OnDiskWriteProtectErr;
    int64_t HeaderShift = 0;
    uint32_t ArchiveDate = 0;
    int64_t ArchiveSize = 0;
    int64_t ArchiveOffset = -1;
    int VolumeNumber = 0;
    TCentralHeader CentralHeader;
    TEndRecord EndRecord;
    TAltEndRecord AltEndRecord;
    TZip64EndRecord Zip64EndRecord;
    TZip64Locator Zip64Locator;
    uint8_t ZipFlags = 0;

    // --- options ------------------------------------------------------------------------------
    bool AsciiTranslation = false;
    TzivFileAttributes Attributes = 0x01C3;
    TzivFileAttributes AttributesEx = 0;
    bool CheckPermissions = true;
    bool ConfirmOverwrites = false;
    TCompressMethod CompressMethod = cmDeflate;
    TCompressMethods SupportedMethods = 0;
    TDateAttribute DateAttribute = daFileDate;
    TDeflateType DeflateType = dtDeflateN;
    TDeleteOptions DeleteOptions = doAllowUndo;
    std::vector<std::string> ExcludeSpec;
    std::string ExtractDir;
    std::vector<std::string> FileSpec;
    bool IncludeHiddenDirs = false;
    TSeedKeyRecord SeedDataKeys = kInitialDataKeys;
    TSeedKeyRecord SeedHeaderKeys = kInitialHeaderKeys;
    TSeedKeyRecord DataKeys = kInitialDataKeys;       // working keys of the traditional cipher
    TSeedKeyRecord HeaderKeys = kInitialHeaderKeys;   // working keys of header enciphering
    int PasswordAttempts = 3;
    bool RecurseDirs = true;
    bool ShowEmptyDirs = false;
    TStoredDirNames StoredDirNames = sdRelative;
    bool UseStoredDirs = true;
    TEncryptionExtra EncryptionExtra;
    TStrongEncryptionExtra StrongEncryptionExtra;
    std::unique_ptr<TDiskManager> DiskManager;
    bool Cancel = false;
    TOverwriteMode OverwriteMode = omOverwrite;
    uint16_t PasswordPos = 1;
    TStreamType StreamType = stFile;
    std::vector<std::string> StoreFilesOfType;
    bool TranslateOemChar = false;
    int64_t PackedLeft = 0;
    TZip64Extra Zip64Extra;
    int ProcessedCount = 0;
    std::string DefaultDir;
    char VolumeLetter = 0;
    std::vector<std::string> Passwords;

    // --- events -------------------------------------------------------------------------------
    TOnActivate OnActivate;
    TNotifyEvent OnDeactivate;
    TOnBegin OnBegin;
    TOnEnd OnEnd;
    TOnError OnError;
    TOnWarning OnWarning;
    TOnProgress OnProgress;
    TOnElapsedTime OnElapsedTime;
    TOnExcludeFile OnExcludeFile;
    TOnRenameFile OnRenameFile;
    TOnLimitedUser OnLimitedUser;
    TOnNextVolume OnNextVolume;
    TOnGetPassword OnGetPassword;
    TOnRead OnRead;
    TNotifyEvent OnReadBegin, OnReadEnd;
    TOnCorruptZipHeader OnCorruptZipHeader;
    TOnGetZipFirstDisk OnGetZipFirstDisk;
    TOnGetZipNextDisk OnGetZipNextDisk;
    TOnGetZipLastDisk OnGetZipLastDisk;
    TOnInsertDisk OnInsertDisk;
    TOnDeleteFile OnDeleteFile;
    TOnFileExists OnFileExists;   // writers (GZIP, TAR); readers ask through OnExtractFileExists
    TOnNestedTarFile OnNestedTarFile;
    TOnProgress OnTmpFileProgress;
    TTmpFileMoveBegin OnTmpFileMoveBegin;
    TNotifyEvent OnTmpFileMoveEnd;
    // Supplied by the caller's interface (DESIGN.md section 7).
    std::function<void()> OnProcessEvents;      // process pending interface events
    TAskRetryProc OnAskRetry;                    // a Retry/Cancel question about a drive
    TTrashProc OnMoveToTrash;                    // deletes "with undo" (DeleteOptions doAllowUndo)

    // --- the running operation and the current entry -------------------------------------------
    TWriteProc WriteEncryptedProc;
    TWriteProc WriteProc;
    TReadProc ReadProc;
    TProgressProc ProgressProc;
    std::string FileName;        // readers: output path; writers and the lister: stored name
    std::string StoredName;      // the entry's name as read (decoded, "/" between folders)
    std::string RawName;         // the name bytes as stored
    std::string EntryName;       // readers: the entry's name for events in nested passes
    uint16_t FileAttr = 0;
    uint16_t InternalAttr = 0;
    uint32_t EntryCRC = 0;
    bool EntryEncrypted = false;
    bool PasswordFailed = false;
    uint16_t EntryMethod = 0;
    std::string MethodName;
    uint8_t EntryRatio = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint32_t EntryDosDate = 0;
    int64_t ReadPos = 0;
    uint32_t MaxFileDate = 0;
    int64_t EndPos = 0;
    int64_t TotalBytes = 0;
    int64_t PackedSize = 0, UnpackedSize = 0;
    std::string VolumeName;
    // Spanned sets: the folder that holds the disk now asked for, when the person named one in
    // a disk prompt; empty: the archive's own folder (the drive).
    std::string DiskFolder;
    TDateTime FileDateTime = 0;
    TEntryInfo EntryInfo;
    bool* CancelRef = nullptr;

protected:
    // Which entries of FileSpec selected a name in the running extraction (one flag per entry,
    // and a last one set once any name was matched against FileSpec; empty: not counted). A plain
    // name that selected nothing is reported when the run ends.
    std::vector<char> fileSpecHits_;

private:
    std::string missingVolume_;
    std::atomic<unsigned> allocationFailures_{0};

public:
    uint8_t ByFile = 0, ByArchive = 0;
    int64_t BytesLeft = 0;
    uint8_t OperationMode = 0;
    void* CurrentEntry = nullptr;    // writers: the record of the entry being packed
    TZipTimer Timer;
    int FileCount = 0;
    int64_t ArchiveBytesLeft = 0;    // packed bytes of the archive not yet read (bzip2 streams)
    int64_t TotalPackedSize = 0, TotalUnpackedSize = 0;
    // Running CRCs of the current entry (owned by the component, never global).
    uint16_t Crc16Val = 0;
    uint32_t Crc32Val = CrcMask;
    // Free for the caller (the program marks readers 1 and writers 2).
    int Tag = 0;

protected:
    // Set when writing the current entry's output failed and was reported (25160, 25136): its end
    // then reports no CRC failure of its own.
    bool outputFailed_ = false;
    std::string archiveFile_;
    std::string readFailure_;   // SetArchiveFile: the read error that kept the kind unknown
    bool readFailureSaid_ = false;   // reported through OnError (none was set when it happened)
    TArcType arcType_ = atNA;
    std::string password_;
    TEncryptionMethod encryptionMethod_ = emNone;
    std::string tempDir_;
    int zipCmntBufSize_ = 32767;
    uint8_t leadingZeros_ = 0;   // zero bytes skipped before a header during recognition
    std::chrono::steady_clock::time_point lastEvents_{};
    std::unordered_map<std::string, std::unique_ptr<TInternalMask>> maskCache_;
};

// Mask-list selection shared by readers and writers: an entry without "/" is a mask for the name
// part; one with "/" also tests the folder (Recurse: the folder contains the entry's folder).
bool MatchesSpecList(TZipCommon& owner, const std::vector<std::string>& list, bool recurse, const std::string& folder,
                     const std::string& namePart, const std::string& fullName, int attr);

// True when recognition found no ZIP structure (ZipFlags 0 or only the program flag).
inline bool NoZipStructure(const TZipCommon& c) { return c.ZipFlags == 0 || c.ZipFlags == zfProgram; }

// Reads exactly n bytes at pos; False when fewer are there. Never throws.
bool ReadAt(TStream32* stream, int64_t pos, void* buffer, int64_t n);

// Volume naming of split ZIP parts.
std::string MakeSplitVolumeName(int n, const std::string& archiveName);
// The name of part `number` of a multi-part text-encoded file (UUE parts). nvChangeExt: the digits
// end the extension ("file.uue": 5 -> "file.uu5", 12 -> "file.u12", 123 -> "file.123"; no
// extension: digits appended). nvChangeFilename: the digits replace the end of the base name
// ("part.uue", 7 -> "par7.uue"), or with longFilenames follow it whole ("part7.uue"). A negative
// number gives the name unchanged.
std::string MakeNumberedFileName(const std::string& fileName, int number, TNextVolumeName mode, bool longFilenames);
std::string NextSplitVolumeName(const std::string& archiveName, int& counter, int last);
void ParseVolumeName(const std::string& archiveName, TArcType kind, char& letter, int& number);

}  // namespace vexlo::archive

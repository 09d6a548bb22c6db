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

#include "archive/core/zivBase.h"
#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivStoredNames.h"
#include "archive/core/zivTempStreams.h"

namespace vexlo::archive {

// Codes of the writer beyond the framework's named ones.
constexpr int E_PASSWORD_TOO_LONG = 25327;   // "Unsupported password encryption": AES takes 128 bytes at most

// Event types of the writers (sender first; reference parameters are answers).
using TOnReplaceFile = std::function<void(TObject* sender, const std::string& fileName, const std::string& newFileName,
                                          TDateTime date, TDateTime newDate, int64_t fileSize, int64_t newFileSize,
                                          int attr, int newAttr, bool& replace)>;
using TOnRenameDupeFile = std::function<void(TObject* sender, const std::string& fileName, std::string& newFileName,
                                             bool& rename)>;
using TOnNonWriteableArchive = std::function<void(TObject* sender, const std::string& archiveFile, bool& writeToFile)>;
using TOnCreateDirectory = std::function<void(TObject* sender, const std::string& directory, bool createDirectory)>;
using TOnScanFileEvent = std::function<void(TObject* sender, const std::string& fileName, int filesCount,
                                            int64_t filesSize)>;
using TOnRecurseDir = std::function<void(TObject* sender, const std::string& directory)>;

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
    TEncryptionMethod EncryptionMethod = emNone;
    TPackInfo Info;
    uint32_t Crc = 0;
    mode_t Mode = 0;                      // disk files: permission and type bits
    int64_t MTime = 0;                    // disk files: Unix seconds
    std::string FullName;                 // disk files: full path
    size_t BaseLen = 0;                   // length of BaseDir when the file was found
    int ReplacesIndex = -1;               // old entry this file stands in for
    // Disk files: the file as found, then as opened for packing (what a move may remove), and the
    // symlink it was found through (when it was).
    TFileIdentity Source;
    TFileIdentity SourceLink;
    TFolderId SourceFolder;               // the folder the scan found it in
    // Entries of the old archive:
    bool Old = false;
    int64_t OldOffset = -1;               // local header in the old archive (absolute)
    std::vector<uint8_t> OldCentral;      // the old central record (46 + name + extra + comment)
    std::string RawName;                  // name bytes as stored
    // The finished central record of a packed entry.
    std::vector<uint8_t> Central;
    // The format's own header bytes of the entry (GetHeadSize of them), for formats whose entries
    // carry their whole description in one per-entry header (TAR, LHA, ARJ, ...).
    std::vector<uint8_t> Header;
};

struct THeaderItem {
    std::string Name;                     // stored name (UTF-8, "/" separators)
    TCompressFileInfo Info;
};
using THeaderList = std::vector<THeaderItem>;

// Why a FIFO, socket or device found among the files to pack is left out (the engine's words).
const char* SpecialFileNotPacked(mode_t mode);

// Removes the source of a move into an archive (platform::RemoveMovedSource: only while what stands
// at its name is still `file` as packed, or that very `link` to it). 0, or the reason it was kept
// in `why` (an errno value or platform::kSourceChanged).
// `folder`, when known: the folder the file was found in; the file is removed inside that very
// folder only (one that its path no longer leads to is left alone, and so is the file).
int RemovePackedSource(const std::string& path, const TFileIdentity& file, const TFileIdentity& link, std::string& why,
                       const TFolderId& folder = {});

// The open source `fd` is still as `before` told of it (size, modification and change times to
// the nanosecond): read while nobody wrote to it. Otherwise its entry may hold part of the old
// bytes and part of the new.
bool UnchangedSince(int fd, const struct stat& before);

// Reads up to `size` bytes of a file being packed from `offset`, fewer only at its end (a file
// that shrank while it was packed); a read error raises EReadError.
size_t ReadSomeAt(int fd, uint64_t offset, uint8_t* buf, size_t size);

// The reason given when the name of an archive being updated no longer leads to the file that was
// read (a link or another file put in its place meanwhile): nothing is written.
std::string ArchiveReplacedText();
// The reason a writer of a kind without encryption gives for packing nothing while a password is set.
std::string PasswordRefusedText();
// True while `name` leads to the very file open as `fd` (device and inode).
bool NameLeadsTo(const std::string& name, int fd);

class TCompressClass : public TZipCommon {
public:
    TCompressClass();
    ~TCompressClass() override;

    // ---- properties
    void SetArchiveFile(const std::string& value) override;   // no recognition: the kind is the writer's
    void SetFileName(const std::string& fullName) override;  // FileName := the stored name of a full path
    void SetDefaultExt(const std::string& value);
    const std::string& DefaultExt() const { return defaultExt_; }
    void SetBaseDir(const std::string& value);
    const std::string& BaseDir() const { return baseDir_; }

    TSwitch Switch = swAdd;
    TRelativeDir RelativeDir = byItem;
    bool StoreEmptySubDirs = false;
    // Folders named to be packed (full paths): with StoreEmptySubDirs each is an entry of its own,
    // empty or not, ahead of what it holds (the folders of FileSpec's "DIR/*.*" are only searched).
    std::vector<std::string> FolderEntries;
    // FileSpec holds full paths taken as they are, never masks: each file path packs that file
    // alone, each folder path ("DIR/") what the folder holds, its sub-folders with RecurseDirs.
    bool NamesAsGiven = false;
    // With NamesAsGiven: how each FileSpec entry stood when it was chosen (TzivFileScan::Listed).
    std::vector<TListedItem> ListedItems;
    bool VerifyBeforeDelete = false;
    int DeflateLevel = -2;          // -2: by DeflateType; else 0..9 or -1 (zlib's default)
    int64_t TestFailAfterBytes = -1; // I/O seam: the temporary archive fails past this size, as a full disk
    // Folder inside the archive that new entries go to ("docs/img/"; empty: the archive's root). The
    // panels add files into the folder an archive panel shows.
    std::string StoredPrefix;
    // When set, decides exactly which stored names a delete pass removes (the masks of FileSpec are
    // not consulted): names holding wildcard characters, or a name that also exists in another
    // folder, are never caught by accident.
    std::function<bool(const std::string& storedName)> DeleteSelector;

    // ---- events of the writers
    TOnReplaceFile OnReplaceFile;
    TOnRenameDupeFile OnRenameDupeFile;
    TOnCreateDirectory OnCreateDirectory;
    TOnNonWriteableArchive OnNonWriteableArchive;
    TOnScanFileEvent OnFileScanStatus;
    TOnRecurseDir OnRecurseDir;
    // A move's sources that went into the archive now in place, each as it was read: removed at the
    // end of Compress (platform::RemoveMovedSource), or, with DeferSourceRemoval, kept here for
    // the caller to remove once what holds the archive is in place (a tar compressed whole).
    struct TMovedSource {
        std::string Path;
        TFileIdentity File, Link;
        TFolderId Folder;
    };
    bool DeferSourceRemoval = false;
    const std::vector<TMovedSource>& MovedSources() const { return movedSources_; }
    // Removes the sources of MovedSources, each only while it is still the file packed; one that is
    // not, or cannot be removed, is kept and reported (E_DELETE). Answers how many went.
    int RemoveMovedSources();

    // ---- the operation
    virtual int Compress();
    // True when the kind can protect what it packs with a password. A writer of a kind that
    // cannot packs nothing while a password is set: the person asked for protection.
    virtual bool TakesPassword() const { return false; }
    // Whether the kind records the permission bits of what it packs (CAB and BH do not: their
    // entries come back with the unpacking user's default).
    virtual bool KeepsModes() const { return true; }
    // Of a kind that keeps no modes: the files and named folders packed that an unpack gives back
    // more open than they are (a new file's default: a private file readable by others), for the
    // summary to name.
    std::vector<std::string> ModesNotKept;

    // Every error reported counts (errorsReported_): a pass over an existing archive that reported
    // one leaves the archive as it was.
    void DoError(const std::string& fileName, const std::string& extendedMsg, const std::string& volumeId,
                 int eCode) override {
        ++errorsReported_;
        TZipCommon::DoError(fileName, extendedMsg, volumeId, eCode);
    }

    // ---- state readable by handlers
    int PackedCount = 0;
    int DeletedCount = 0;
    bool ArchiveWritten = false;
    bool ArchiveIsNew = false;
    bool FoundAny = false;
    const THeaderList& HeaderList() const { return headers_; }

protected:
    // ---- format contract
    virtual int GetHeadSize() = 0;
    // Reads the old archive's directory; false when it is not an archive of this format. The base
    // version walks the per-entry headers through the header readers.
    virtual bool ReadOldArchive(TArchiveInput& old, THeaderList& list);
    // Bytes in front of the first entry that the new archive keeps (a self-extractor's program).
    virtual uint64_t StubSize() const { return 0; }
    virtual bool CompressFile(TTempFileStream& out, int index, THeaderList& list, bool& done);
    // The base version copies GetPackedSize bytes from the entry's OldOffset and records its new offset.
    virtual void CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list);
    // Copies the neighbouring kept entries first..last (all kActCopy). The base version copies them
    // one by one; a format may move runs of entries that lie back to back in one range.
    virtual void CopyEntryRun(TArchiveInput& old, TTempFileStream& out, size_t first, size_t last, THeaderList& list) {
        for (size_t i = first; i <= last && !GetCancel(); ++i) CopyEntryBytes(old, out, static_cast<int>(i), list);
    }
    virtual void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) = 0;
    virtual bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) = 0;
    virtual void WriteArchiveEnd(TTempFileStream& out) = 0;
    virtual bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) = 0;
    virtual void EndEntry(bool passed);
    // A file packed by CompressData that the pass then found changed since it was opened: a format
    // that keeps its entries outside `out` (which the pass cuts back) drops the entry of `index`.
    virtual void ForgetPackedEntry(int index) {}
    // Where the temporary archive is made: beside this path (default: the archive itself).
    virtual std::string TemporaryTarget(const std::string& target) { return target; }
    // Puts the finished temporary archive in place (default: the rename over the archive). Raises
    // EWriteError on failure; false when it was not placed (reported, or cancelled).
    virtual bool PlaceArchive(TTempFileStream& out) {
        out.Commit();
        return true;
    }
    virtual void ResetHeader(THeaderList& list) {}

    // ---- per-entry header hooks. Every writer whose entries are one header followed by their data
    // fills these in; the base versions do nothing, so a format takes only what it needs. The
    // default ReadOldArchive and CopyEntryBytes below are built on them.
    // The format's current (working) header bytes, GetHeadSize of them; null when it keeps none.
    virtual uint8_t* GetHeadPtr() { return nullptr; }
    // Size of the per-entry header as the format writes it (0: no fixed size).
    virtual int GetLocalHeadSize() { return 0; }
    // Fills the working header of a new entry with its defaults.
    virtual void InitHeader() {}
    // Completes the working header after the data: sizes, CRC (Crc32Val), method, flags.
    virtual void CompleteHeader(int64_t unpackedSize, int64_t packedSize) {}
    // Stores the finished working header into entry Index of the list (attr: its attributes).
    virtual void RestoreHeader(int index, uint32_t attr, THeaderList& list);
    // Writes sizes, date and attributes into a header copy of the list.
    virtual void FileInfoToHeader(std::vector<uint8_t>& header, const TPackInfo& info) {}
    // Fills Info from an entry's header bytes and record.
    virtual void HeaderToFileInfo(const std::vector<uint8_t>& header, const TCompressFileInfo& record, TPackInfo& info) {
        info = record.Info;
    }
    // Bytes an old entry occupies from its OldOffset (its headers and its data); raises EReadError
    // when the entry cannot be measured inside the old archive.
    virtual uint64_t GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) { return 0; }
    // Writes the format's extra data after the entry name; answers the bytes written.
    virtual int WriteExtraData(TTempFileStream& out, const THeaderItem& item, bool central) { return 0; }
    // The header readers: the walk over an old archive's per-entry headers. ReadFirstHeader starts at
    // ArchiveOffset (or 0), ReadNextHeader at NextHeaderPos (0: the walk has ended); ReadHeaderAt
    // reads and checks the header at HeaderPos, fills Item (name, OldOffset, Info, Header) and sets
    // NextHeaderPos (0 at the normal end). A damaged header raises EReadError.
    virtual bool ReadFirstHeader(TArchiveInput& old, THeaderItem& item);
    virtual bool ReadNextHeader(TArchiveInput& old, THeaderItem& item);
    virtual bool ReadHeaderAt(TArchiveInput& old, THeaderItem& item) { return false; }
    int64_t HeaderPos = 0;
    int64_t NextHeaderPos = 0;
    // For header readers that read the old archive through a stream of their own: a read of it
    // that failed raises EReadError with the place and the system's reason, and the update is
    // reported as failing on that read (never as an archive of another kind, never as its end).
    void CheckOldArchiveReads(TStream32* stream);
    std::string oldReadFailure_;
    // A reader of the old archive of the writer's own said the failed read itself.
    bool oldReadFailureSaid_ = false;
    // Entries of the old archive that FileSpec selects and ExcludeSpec lets through (swDelete).
    bool SelectedForDelete(const std::string& storedName);

    int errorsReported_ = 0;

    // A password set for a kind without encryption: said, and true (the run packs nothing).
    bool RefusesPassword();

    // ---- shared steps
    void Report(const std::string& fileName, const std::string& extMsg, int code) {
        DoError(fileName, extMsg, VolumeName, code);
    }
    bool PackProgress(int64_t fileDone, int64_t fileTotal);
    bool Cancelled() { return GetCancel(); }
    bool PrepareCompress();
    void CompressArchive();
    void ScanFiles(TArchiveInput* old, TTempFileStream& out);
    // A FIFO, socket or device the scan found (OnSpecialFile): named through OnWarning with the
    // reason, unless ExcludeSpec leaves it out anyway.
    void SpecialFileFound(const std::string& dir, const TFindData& data);
    bool FoundFile(const std::string& dir, const TFindData& data);
    // The folders of FolderEntries as entries (FoundFile takes them whether empty or not), each
    // right ahead of the first thing found inside it, as readers that give a folder its mode
    // when they leave it expect (the folder's files are written first, also into a 0500 one);
    // those with nothing found inside at the end of the scan.
    void StartFolderEntries();
    void AddFolderEntriesAbove(const std::string& dir);
    void AddFolderEntry(const std::string& dir);
    void FinishFolderEntries();
    void NoteModeNotKept(const std::string& path, mode_t mode, bool readOnly);
    bool namedFolder_ = false;
    std::set<std::string> pendingFolders_;   // named folders without their entry yet ("/a/b", no '/' behind)
    std::string lastFolderSeen_;             // the scan's folder last looked up in pendingFolders_
    void AddFile(const std::string& folder, const TFindData& data, std::string fullName);
    bool DoReplaceFile(int index, const TPackInfo& info, uint32_t oldAttr, const std::string& fullName,
                       uint32_t date, int64_t size, uint32_t attr);
    bool RenameDupe(int index);
    void UpdateEntries(TArchiveInput* old, TTempFileStream& out);
    void MoveDeletion();
    void ReadArchive();   // swRead: OnRead once per entry, nothing written
    int EffectiveLevel() const;
    int Bzip2BlockSize() const;
    bool InStoreFilesOfType(const std::string& name) const;
    bool Supports(TCompressMethod m) const { return SupportedMethods & (1u << m); }

    std::string defaultExt_, ownDefaultExt_, baseDir_, specRootDir_;
    THeaderList headers_;
    std::vector<std::string> deleteList_;
    std::vector<TMovedSource> movedSources_;
    int64_t totalBytes_ = 0, bytesDone_ = 0;
    int lastByFile_ = -1, lastByArchive_ = -1;
    int headSize_ = 0;
    std::string tempName_;
    bool failed_ = false;            // an exception or a write error ended the pass
    std::set<std::string> deleteSeen_;
    std::unordered_map<std::string, int> nameIndex_;   // stored name -> header list index
    void IndexNames();
    // Opens a file to pack (read-only, through platform/ListedFile). Files of one folder come one
    // after another, so the folder of the last one is held open and the next is opened relative
    // to it: the path is not walked again for every file. Only the file the listing saw is opened
    // (`listed`: device and inode when known; a link is followed only when the file was found
    // through one, `listedLink`): anything else in its place (a link, a FIFO, a device, a folder,
    // another file) gives -1 with the reason in `replaced`. Other failures leave `replaced` null
    // and are those of opening the whole path. `st`: the opened file's fstat.
    // `folder`, when known: the folder the scan found the file in; the folder its path leads to
    // now must be that one.
    int OpenSource(const std::string& path, const TFileIdentity& listed, bool listedLink, const TFolderId& folder,
                   const char*& replaced, struct stat& st);
    void CloseSourceFolder();
    int sourceFolderFd_ = -1;
    std::string sourceFolder_;
    TFolderId sourceFolderId_;
    int64_t dosDateOf_ = 0;            // AddFile: the last file time and its local DOS date
    uint32_t dosDate_ = 0;
    bool dosDateKnown_ = false;
};

// TCompBase publishes the shared properties; it adds no behaviour.
class TCompBase : public TCompressClass {
public:
    void SetCompressMethod(TCompressMethod m);
    uint8_t DeflateFlags(uint16_t flags) const;
};


}  // namespace vexlo::archive

// TDecompressClass / TUnBase: the base of every archive reader. It owns the extraction driver
// (Extract: open, reset, events, the reader's own loop, close) and the per-entry services every
// reader calls in the same order: selection, the pre-entry decision with overwrite questions, the
// password search, the output file, the CRC verdict with OnEnd, and date and attributes.
//
// Output always goes through ExtractPath (safe names, descriptor-relative creation, temporary
// name renamed over the target only when the entry passed its check).
#pragma once

#include "archive/core/ExtractPath.h"
#include "archive/crypto/zivAES.h"
#include "archive/core/zivBase.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace vexlo::archive {

// A target exists: the handler may name another file (NewFileName; empty = the same name) and
// choose omOverwrite or omSkip.
using TUnBase_OnFileExists = std::function<void(TObject* sender, const std::string& fileName,
                                                std::string& newFileName, TOverwriteMode& overwriteMode)>;
// No usable password for an encrypted entry: Cancel stops the whole operation.
using TOnBadPassword = std::function<void(TObject* sender, const std::string& fileName, bool& cancel)>;

// Why an output file could not be made, named or written (an errno value) in the language of the
// system's messages; a name too long says that the name or one of its parts is too long for the
// file system, not only that "the file name" is.
std::string OutputErrorText(int err);

class TDecompressClass : public TZipCommon {
public:
    TDecompressClass();
    ~TDecompressClass() override;

    // Extracts the archive; answers the number of entries taken for output.
    int Extract();
    // The same with output discarded (operation mode 6), for nested passes and tests.
    int ExtractNested();

    // --- virtual operations of the readers ----------------------------------------------------
    virtual void ExtractArchive(TStream32*& inStream, TStream32*& outStream);
    virtual bool CheckPassword(uint8_t* header);
    virtual bool EndEntry(int crcKind, uint32_t storedCrc);

    // --- per-entry services, in the order a reader calls them ---------------------------------
    bool CanExtractEntry(bool isDirectory);
    // Takes back the entry CanExtractEntry let through when its output was thrown away to be
    // tried again: the retry is not a second entry of the same name.
    void WithdrawEntry() {
        outputsThisRun_.erase(FileName);
        --ProcessedCount;
    }
    bool GetPassword(TStream32* inStream);
    bool CreateOutputFile(TStream32*& stream, const std::string& fileName, const std::string& entryName);
    // Date (DOS date-time, or EntryUnixTime when set) and attributes (ZIP external attributes;
    // the Unix mode in the high 16 bits when EntryHost is 3) of the finished output; closes the file.
    void RestoreFileInfo(TStream32*& outStream, const std::string& fileName, uint32_t date, uint32_t attr);
    void EntryDoneProgress(const TEntryInfo& info);
    void SkipEntryProgress(const TEntryInfo& info) { EntryDoneProgress(info); }
    // For readers that write one file entry at a time: decides the entry (CanExtractEntry) and
    // opens its output. False when nothing is to be written: the entry's progress is counted as
    // skipped and a failed open is reported (and, with stopOnOpenFailure, ends the run).
    bool BeginFileOutput(TStream32*& out, bool stopOnOpenFailure = false);

    // The folders of `rel` below `base`, through the run's folder cache. 0 or an errno value.
    int MakeOutputDirs(const std::string& base, const std::string& rel) { return SafeMakeDirs(dirCache_, base, rel); }
    // The permission bits stored for the current folder entry (FileName): the folder gets them
    // once the run's output is complete, when this run made it.
    void NoteFolderMode(uint32_t mode);

    void SetFileName(const std::string& name) override;
    void SetExtractDir(const std::string& value);
    // Marks the current entry as failed whatever its CRC (short data, decoder error, AES code).
    void FailEntry() { entryFailed_ = true; }
    // The archive could not be read inside the current entry's data (at `at` of `in`): reports
    // E_READ naming the archive, the entry, the offset and the system's reason (or that the
    // archive ends there), and fails the entry without claiming that its data is wrong.
    void ReportEntryReadError(TStream32* in, int64_t at);
    // The same for readers with I/O of their own, which reported the read error themselves.
    void NoteEntryReadFailed() {
        FailEntry();
        readFailed_ = true;
    }
    // True when an earlier entry of the running extraction took the output `fileName` (an archive
    // may hold a name twice), as against a file that was there before the run.
    bool TakenByThisRun(const std::string& fileName) const { return outputsThisRun_.count(fileName) != 0; }
    // Why the last CreateOutputFile failed, for its report ("" when the system gave no reason).
    std::string OutputFailure() const { return outputErrno_ ? OutputErrorText(outputErrno_) : std::string(); }

    // --- properties (besides those of TZipCommon) ---------------------------------------------
    bool CreateStoredDirs = false;
    // One folder of the archive taken out into the extraction folder: only the entries stored
    // below it ("docs/", as the safe names give it) are extracted, named without it ("docs/a.txt"
    // becomes ExtractDir + "a.txt"). The folder's own entry and every entry outside it are passed
    // over (no OnBegin, no folder, no folder mode). Empty: every entry, named whole.
    std::string StoredFolder;
    bool RestoreFileAttr = true;
    bool NoPassword = false;
    // Threads a reader may decode entries on (the ZIP reader: stored and deflated entries of a
    // normal extraction; the tar reader writes small files on this many less one, 3 for 0): 0 one
    // per core (at most 8), 1 only the caller's. Files and events are the same either way.
    int DecodeThreads = 0;
    int EntryHost = -1;          // ZIP "version made by" host of the current entry, -1 unknown
    // The current entry's time in Unix seconds when its format stores one (0: none); with the
    // entry's own date chosen (daFileDate), RestoreFileInfo sets it instead of the DOS date-time,
    // which holds only even seconds.
    int64_t EntryUnixTime = 0;
    // The readers' overwrite question. Named apart from TZipCommon::OnFileExists (the writers'
    // question, which carries the file's date and cannot rename) so that neither hides the other.
    TUnBase_OnFileExists OnExtractFileExists;
    TOnBadPassword OnBadPassword;

    std::unique_ptr<TStream32> ArchiveStream;
    // The AES state of the running entry (the ZIP reader sets it per entry).
    std::unique_ptr<TzivAES> CurrentAES;

protected:
    bool OpenArchive();
    int RunExtract(TStream32*& inStream, TStream32*& outStream);
    void CloseArchive();
    void ResetRun();
    // Gives the folders this run made the modes noted for them (reported when that fails).
    void ApplyFolderModes();
    // Ends the pending output of an entry: renamed over the target when `keep`, else removed.
    bool FinishOutput(bool keep);

    // Reports the plain names of FileSpec (no wildcard) that selected no entry of a run that went
    // through the whole archive: a named entry that is not there is an error, not nothing to do.
    void ReportUnmatchedNames();

    std::unique_ptr<TSafeOutputFile> outFile_;
    TDirCache dirCache_;   // the folders this run reached, opened once each
    // The outputs this run has taken: a later entry of the same name in the archive is never
    // written over one of them unnoticed.
    std::unordered_set<std::string> outputsThisRun_;
    bool entryFailed_ = false;
    bool readFailed_ = false;   // the entry's data could not be read (reported as such)
    int outputErrno_ = 0;   // why the last output file could not be made
    std::string lastWarnedName_;   // the last stored name reported as renamed
    bool outsideStoredFolder_ = false;   // the current entry lies outside StoredFolder
    TDosTimeCache dosTimes_;   // entries' dates to Unix time, for this run
};

class TUnBase : public TDecompressClass {};

// Shared routines of the reader unit.
uint32_t TarHeaderChecksum(const uint8_t* block);
bool IsTarHeaderBlock(const uint8_t* block);
std::string ShiftChars(bool down, const std::string& text, uint8_t shift);
uint32_t AttributesToFileAttr(TzivFileAttributes set);

}  // namespace vexlo::archive

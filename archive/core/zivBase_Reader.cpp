/*
 * Runs an extraction around the format-specific ExtractArchive step: it opens the source, prepares
 * the target folder, names outputs, consults the caller's event handlers and judges the finished
 * data. Extract and ExtractNested open the stream, pass it to RunExtract and close it again. The
 * entry steps build on one another: SetFileName, then CanExtractEntry and CreateOutputFile (joined
 * in BeginFileOutput), RestoreFileInfo once the data is written, and EndEntry to check the CRC and
 * commit or discard. One output at a time lives in outFile_, and flags such as entryFailed_ and
 * readFailed_ carry trouble from decoding to EndEntry. ProcessedCount rises when a file entry is
 * accepted, before its data is checked.
 */
#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"

#include "archive/crypto/zivCrypt.h"
#include "platform/SystemErrors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vexlo::archive {

// With CheckPermissions on, RunExtract probes the target folder for write access before it touches
// the first entry.
TDecompressClass::TDecompressClass() { CheckPermissions = true; }

TDecompressClass::~TDecompressClass() = default;

// Returns ProcessedCount from the run, or 0 when the archive could not be opened, so 0 alone does
// not tell an empty result from a failure; the cause goes out through DoError.
int TDecompressClass::Extract() {
    OperationMode = 0;
    if (!OpenArchive()) return 0;
    TStream32* in = ArchiveStream.get();
    TStream32* out = nullptr;
    const int r = RunExtract(in, out);
    CloseArchive();
    return r;
}

int TDecompressClass::ExtractNested() {
    // In mode 6 CreateOutputFile succeeds without creating a file, so the out stream stays null,
    // and the event handlers get EntryName instead of an output path.
    OperationMode = 6;
    if (!OpenArchive()) return 0;
    TStream32* in = ArchiveStream.get();
    TStream32* out = nullptr;
    const int r = RunExtract(in, out);
    CloseArchive();
    OperationMode = 0;
    return r;
}

// The base version extracts nothing; RunExtract calls it with both streams by reference, so a
// reader may replace them during the run.
void TDecompressClass::ExtractArchive(TStream32*&, TStream32*&) {}

// The base version refuses whatever it is given, so outside the AES branch GetPassword cannot
// succeed on it.
bool TDecompressClass::CheckPassword(uint8_t*) { return false; }

bool TDecompressClass::OpenArchive() {
    if (archiveFile_.empty()) {
        DoError("", "", "", E_FILENOTFOUND);
        return false;
    }
    if (IsNonRegularFile(archiveFile_)) {
        DoError(archiveFile_, NotRegularFileReason(archiveFile_), archiveFile_, E_OPEN);
        return false;
    }
    if (!StartAtFirstVolume()) return false;
    // A read error met while the kind was recognised, before anyone listened: said now, first.
    if (!readFailure_.empty() && !readFailureSaid_) {
        readFailureSaid_ = true;
        DoError(archiveFile_, readFailure_, archiveFile_, E_READ);
    }
    // For these kinds no stream is opened here: ArchiveStream and ArchiveSize are left as they
    // are, and the run starts without a stream from this method.
    switch (arcType_) {
    case atAce: case atAceExe: case atCab: case atCabExe: case atRar: case atRarExe: return true;
    default: break;
    }
    auto s = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
    if (s->Handle < 0) {
        DoError(archiveFile_, "", archiveFile_, E_OPEN);
        return false;
    }
    ArchiveSize = s->GetSize();
    ArchiveStream = std::move(s);
    return true;
}

// Output that EndEntry has not committed is discarded here, before the folder cache and the source
// stream are let go.
void TDecompressClass::CloseArchive() {
    FinishOutput(false);
    dirCache_.Reset();
    ArchiveStream.reset();
}

void TDecompressClass::ResetRun() {
    Cancel = false;
    // The caller's flag is cleared as well, otherwise a cancel left from an earlier run would stop
    // this one at once. The comparison skips the case where CancelRef points at our own Cancel.
    if (CancelRef && CancelRef != &Cancel) *CancelRef = false;
    ProcessedCount = 0;
    BytesLeft = 0;
    MaxFileDate = 0;
    PackedSize = UnpackedSize = 0;
    TotalPackedSize = TotalUnpackedSize = TotalBytes = 0;
    VolumeNumber = -1;
    EntryEncrypted = false;
    PasswordFailed = false;
    NoPassword = false;
    entryFailed_ = false;
    readFailed_ = false;
    outputFailed_ = false;
    lastWarnedName_.clear();
    dosTimes_.Reset();
    outputsThisRun_.clear();
    // One slot per FileSpec name plus a last one that says matching took place at all. With two
    // names there are three slots, and slot 2 is the marker ReportUnmatchedNames looks at.
    fileSpecHits_.assign(FileSpec.size() + 1, 0);
    VolumeName = archiveFile_;
    ClearMissingVolume();
}

void TDecompressClass::ReportUnmatchedNames() {
    // Only a reader that matched the archive's names against FileSpec can tell (the one-entry
    // kinds take their one entry whatever it is named).
    if (GetCancel() || !MissingVolume().empty() || fileSpecHits_.size() != FileSpec.size() + 1 || !fileSpecHits_.back())
        return;
    for (size_t i = 0; i < FileSpec.size(); ++i) {
        const std::string& name = FileSpec[i];
        // Patterns are passed over because one that matches nothing is no error; only literally
        // given names are reported.
        if (fileSpecHits_[i] || name.empty() || name.find_first_of("*?[") != std::string::npos) continue;
        DoError(name, "no such entry in the archive", archiveFile_, E_FILENOTFOUND);
    }
}

int TDecompressClass::RunExtract(TStream32*& inStream, TStream32*& outStream) {
    // archiveFile_ may move to another volume during the run; the saved path is put back at the
    // end so the object can be used again.
    const std::string remembered = archiveFile_;
    AllocationFailures() = 0;
    TAllocationScope allocationWatch(&AllocationFailures());
    try {
        ResetRun();
        if (OnActivate) OnActivate(this);
        if (OnElapsedTime) Timer.Start();
        FileName.clear();
        EndPos = ArchiveSize;
        // Text translation is kept for the two gzip kinds only; a setting left on by the caller is
        // switched off for the others.
        if (arcType_ != atGZip && arcType_ != atMsGZ) AsciiTranslation = false;
        if (ExtractDir.empty()) ExtractDir = CurrentDirectory();
        ExtractDir = AppendDirTail(ExtractDir);
        bool allowed = true;
        if (OperationMode == 0 && CheckPermissions) {
            std::string dir = ExtractDir;
            // The result is not checked here: if the folder could not be made, the write test
            // below fails and the loop deals with it.
            if (!DirExists(dir)) ForceDirectory(RemoveDirTail(dir));
            // Loops until a writable folder is found, the user cancels, or there is no handler to
            // ask. An answer naming a folder that does not exist is reported and leaves dir
            // unchanged, so the same folder is tested and asked about again.
            while (!IsDirWritable(dir)) {
                // Why the system refused the folder, for the report when nobody names another one.
                const int refused = errno;
                if (!OnLimitedUser) {
                    DoError(dir, "OnLimitedUser/Permissions", archiveFile_, E_REQUIREDEVENT);
                    allowed = false;
                    break;
                }
                std::string userDir;
                {
                    // The time the user spends answering must not count as extraction time.
                    TimerPause pause(Timer);
                    OnLimitedUser(this, dir, userDir, Cancel);
                }
                if (GetCancel()) {
                    DoError(dir, refused ? OutputErrorText(refused) : std::string(), archiveFile_, E_ACCESS);
                    allowed = false;
                    break;
                }
                userDir = AppendDirTail(userDir);
                if (DirExists(userDir)) dir = userDir;
                else DoError(dir, "", archiveFile_, E_INVALIDDIR);
            }
            ExtractDir = dir;
        }
        if (allowed) {
            ExtractArchive(inStream, outStream);
            ReportUnmatchedNames();
        }
    } catch (const std::bad_alloc&) {
        // The watch may have counted this failure already; it is added only when the counter is
        // still zero, so one failure is not counted twice.
        if (AllocationFailures() == 0) CountAllocationFailure();
    } catch (...) {
        // Reported where it was raised.
    }
    // A read error that a reader took for the end of its archive (or of an entry) is still one.
    if (!ReportReadError(inStream, "")) ReportReadError(ArchiveStream.get(), "");
    fileSpecHits_.clear();
    // Order matters from here: leftover output is discarded first, then folder modes are applied,
    // and only then is the cache that collected those modes reset.
    FinishOutput(false);
    ApplyFolderModes();
    dirCache_.Reset();
    // Memory that was not there, wherever it was caught, is said and fails the run.
    ReportAllocationFailures(archiveFile_);
    if (OnElapsedTime) {
        Timer.Stop();
        OnElapsedTime(this, Timer.Elapsed);
    }
    if (OnDeactivate) OnDeactivate(this);
    archiveFile_ = remembered;
    return ProcessedCount;
}

// Records a folder's mode for later instead of setting it now: a folder stored as 0555 would
// otherwise refuse the files that still have to go into it. The mask keeps permission bits only,
// so 041755 becomes 0755.
void TDecompressClass::NoteFolderMode(uint32_t mode) {
    if (!IsNormalMode() || !RestoreFileAttr || FileName.empty() || outsideStoredFolder_) return;
    std::string base, rel;
    SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
    dirCache_.NoteFolderMode(base, rel, mode_t(mode & 0777));
}

void TDecompressClass::ApplyFolderModes() {
    std::vector<std::pair<std::string, int>> failed;
    dirCache_.ApplyFolderModes(&failed);
    for (const auto& [path, err] : failed)
        DoError(path, OutputErrorText(err), archiveFile_, E_ACCESS);
}

// An empty value means the archive's own folder, or nothing if no archive is set. If the value
// names an existing file, the previous ExtractDir stays; if the folder cannot be created, the
// error is reported but the new value is kept.
void TDecompressClass::SetExtractDir(const std::string& value) {
    if (value.empty()) {
        ExtractDir = archiveFile_.empty() ? std::string() : GetFilePath(archiveFile_);
        return;
    }
    if (FileExistsAttr(value)) {
        DoError(value, "", archiveFile_, E_MKDIR);
        return;
    }
    ExtractDir = AppendDirTail(value);
    if (!DirExists(ExtractDir) && !ForceDirectory(RemoveDirTail(ExtractDir))) {
        // errno is saved before any further call can overwrite it; zero gives an empty reason.
        const int err = errno;
        DoError(ExtractDir, err ? OutputErrorText(err) : std::string(), archiveFile_, E_MKDIR);
    }
}

// Turns a stored entry name into the output path below ExtractDir. An empty FileName means there
// is nothing to create, and a trailing slash marks a folder. The entry's host must be known
// beforehand, as it decides whether a backslash separates folders.
void TDecompressClass::SetFileName(const std::string& name) {
    outsideStoredFolder_ = false;
    if (name.empty()) {
        FileName.clear();
        return;
    }
    if (ExtractDir.empty()) {
        SetExtractDir("");
        if (ExtractDir.empty()) ExtractDir = AppendDirTail(CurrentDirectory());
    }
    bool isDir = false;
    const bool backslash = HostUsesBackslash(EntryHost);
    std::string rel = SafeRelativePath(name, backslash, &isDir);
    // Without stored folders "docs/a.txt" becomes "a.txt", and folder entries drop out altogether
    // below.
    if (!UseStoredDirs && !isDir) rel = GetFileName(rel);
    if (rel.empty() || (!UseStoredDirs && isDir)) {
        FileName.clear();
        return;
    }
    // Said once per entry, when it is extracted under its cleaned name (a name kept as it is, the
    // usual case, has nothing to say).
    std::string_view kept(name);
    // SafeRelativePath returns folders without the final slash, so it is taken off here too;
    // otherwise an ordinary "docs/" would look like a changed name and cause a warning.
    if (isDir && kept.size() > 1 && kept.back() == '/') kept.remove_suffix(1);
    if (OperationMode == 0 && kept != rel && name != lastWarnedName_) {
        if (const char* why = UnsafeNameReason(name, backslash)) {
            lastWarnedName_ = name;
            Warn(name, "extracted as \"" + rel + (isDir ? "/" : "") + "\": the stored name has " + why);
        }
    }
    // Below the folder taken out: named without it. Anything else keeps its whole name (readers
    // take an empty name for a bad one) and is passed over by CanExtractEntry.
    if (OperationMode == 0 && !StoredFolder.empty()) {
        // The added slash keeps the match on whole folder names: with StoredFolder "docs",
        // "docs/a.txt" becomes "a.txt" while "docs2/a.txt" counts as outside. The folder's own
        // entry is not longer than the prefix and counts as outside too.
        const std::string folder = StoredFolder.back() == '/' ? StoredFolder : StoredFolder + '/';
        if (rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0) rel.erase(0, folder.size());
        else outsideStoredFolder_ = true;
    }
    FileName.assign(ExtractDir);
    if (!FileName.empty() && FileName.back() != '/') FileName += '/';
    FileName += rel;
    if (isDir) FileName += '/';
}

// Decides whether an entry is extracted, and may change FileName on the way through the handlers.
// Accepted files are counted in ProcessedCount, so a caller that fails afterwards has to take the
// count back; folders are announced but not counted.
bool TDecompressClass::CanExtractEntry(bool isDirectory) {
    if (OperationMode == 0 && outsideStoredFolder_) return false;
    const std::string& eventName = OperationMode == 0 ? FileName : EntryName;
    if (isDirectory) {
        bool extract = true;
        if (OnBegin) {
            TimerPause pause(Timer);
            OnBegin(this, eventName, ProcessedCount + 1, extract);
        }
        return true;
    }
    TimerPause pause(Timer);
    bool extract = true;
    if (OnBegin) {
        if (OperationMode == 0) {
            if (OnRenameFile) {
                std::string newName = FileName;
                OnRenameFile(this, FileName, newName);
                if (!newName.empty()) {
                    ForceDirectory(GetFileDir(newName));
                    FileName = newName;
                }
            }
            OnBegin(this, FileName, ProcessedCount + 1, extract);
        } else {
            OnBegin(this, EntryName, ProcessedCount + 1, extract);
        }
    }
    if (GetCancel() || !extract) return false;
    // Outside mode 0 no file is written, so the overwrite rules do not apply.
    if (OperationMode != 0) {
        ++ProcessedCount;
        return true;
    }
    if (!ConfirmOverwrites) {
        if (OverwriteMode == omSkip || FileName.empty()) return false;
        // A later entry of a name this run has extracted already (an archive may hold a name
        // twice) follows the overwrite choice, and says so; with ConfirmOverwrites it is asked
        // about below like any existing target.
        if (outputsThisRun_.count(FileName)) {
            const std::string rel = FileName.compare(0, ExtractDir.size(), ExtractDir) == 0 ? FileName.substr(ExtractDir.size()) : FileName;
            Warn(rel, "replaces the entry of the same name extracted before it");
        }
        outputsThisRun_.insert(FileName);
        ++ProcessedCount;
        return true;
    }
    // Set afresh for the entry, so that a "skip" answered for one file does not carry over to the
    // next.
    OverwriteMode = omOverwrite;
    auto exists = [](const std::string& p) {
        struct stat st;
        // lstat does not follow links, so a symlink whose target is gone still counts as existing.
        // Folders do not count.
        return lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    // An earlier entry of this run may still be on its way to the name (decoded on another thread).
    if (exists(FileName) || outputsThisRun_.count(FileName)) {
        if (!OnExtractFileExists) {
            DoError(FileName, "OnFileExists", VolumeName, E_REQUIREDEVENT);
            OverwriteMode = omSkip;
        } else {
            for (;;) {
                std::string newName;
                OnExtractFileExists(this, FileName, newName, OverwriteMode);
                if (GetCancel()) break;
                // An empty answer keeps the name, and a bare one stays in the same folder: for
                // "/out/a.txt" the answer "b.txt" gives "/out/b.txt".
                if (newName.empty()) newName = FileName;
                if (newName.find('/') == std::string::npos) newName = GetFilePath(FileName) + newName;
                // A different name is itself a wish to extract, so it overrides a skip.
                if (newName != FileName && OverwriteMode == omSkip) OverwriteMode = omOverwrite;
                ForceDirectory(GetFileDir(newName));
                if (CompareNames(newName, FileName) == 0) break;
                FileName = newName;
                // A new name that is taken as well goes round again, and the handler is asked
                // about that one.
                if (OverwriteMode == omSkip || !exists(FileName)) break;
            }
        }
    }
    const bool ok = !GetCancel() && OverwriteMode == omOverwrite && !FileName.empty();
    if (ok) {
        outputsThisRun_.insert(FileName);
        ++ProcessedCount;
    }
    return ok;
}

// Tries the current password, then the Passwords list, then the handler up to PasswordAttempts
// times. Runs after CanExtractEntry has counted the entry, which is why running out of passwords
// lowers ProcessedCount again.
bool TDecompressClass::GetPassword(TStream32* inStream) {
    TimerPause pause(Timer);
    const bool aes = EncryptionExtra.HeaderId == xidAes;
    if (EncryptionExtra.HeaderId == xidStrongEncryption) return false;
    if (aes && !(EncryptionExtra.VendorId[0] == 'A' && EncryptionExtra.VendorId[1] == 'E')) return false;
    uint8_t header[24] = {};
    if (!aes) {
        // Read once, before the first try, because this moves the stream on by 12 bytes; the
        // candidates are then checked against the same buffer. The data fills its second half and
        // the first 12 bytes stay zero.
        if (ReadProc(inStream, header + 12, false, 0, 12) != 12) {
            --ProcessedCount;
            return false;
        }
    }
    auto test = [&](const std::string& pw) -> bool {
        if (pw.empty()) return false;
        // Stored before the check, so after a success password_ is the working password and the
        // next entry tries it first.
        password_ = pw;
        if (aes) {
            int headerBytes = 0;
            if (!CurrentAES) CurrentAES = std::make_unique<TzivAES>(inStream, nullptr);
            // The AES object is kept between entries, so it has to be pointed at the stream in use
            // now.
            CurrentAES->InStream = inStream;
            return CurrentAES->DecryptInit(pw, headerBytes, EncryptionExtra.Strength);
        }
        return CheckPassword(header);
    };
    bool passed = test(password_);
    for (size_t i = 0; !passed && i < Passwords.size(); ++i) passed = test(Passwords[i]);
    if (!passed) {
        if (OnGetPassword) {
            bool tryAgain = true;
            for (int attempt = 0; attempt < PasswordAttempts && !passed && !GetCancel(); ++attempt) {
                std::string pw = password_;
                OnGetPassword(this, FileName, pw, SeedHeaderKeys, SeedDataKeys, tryAgain);
                if (!tryAgain) {
                    DoError(FileName, ErrorText(E_USERCANCEL), VolumeName, E_INVALIDPASSWORD);
                    break;
                }
                passed = test(pw);
                if (passed) {
                    // Put in front so that later entries reach it before the older candidates.
                    Passwords.insert(Passwords.begin(), pw);
                } else {
                    if (!aes) Crc32Val = CrcMask;
                    DoError(FileName, "", VolumeName, E_INVALIDPASSWORD);
                    // Cleared so that the handler is not offered the rejected password again as
                    // its starting value.
                    password_.clear();
                }
            }
        } else {
            DoError(FileName, "OnGetPassword", VolumeName, E_REQUIREDEVENT);
        }
    }
    if (!passed) --ProcessedCount;
    return passed;
}

// Returns true when the caller should go on to decode. Even then out may be null, since
// CreateOutputFile can succeed without a file. On false the entry's share of the progress has been
// booked as skipped.
bool TDecompressClass::BeginFileOutput(TStream32*& out, bool stopOnOpenFailure) {
    if (!CanExtractEntry(false)) {
        SkipEntryProgress(EntryInfo);
        return false;
    }
    out = nullptr;
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, OutputFailure(), VolumeName, E_OPEN);
            // CanExtractEntry had already counted the entry.
            --ProcessedCount;
            if (stopOnOpenFailure) SetCancel(true);
        }
        SkipEntryProgress(EntryInfo);
        return false;
    }
    return true;
}

// True with a null stream means there is nothing to write to: the password failed, or the run is
// in mode 6. The stream handed out still belongs to outFile_, so callers must not delete it.
bool TDecompressClass::CreateOutputFile(TStream32*& stream, const std::string& fileName, const std::string&) {
    stream = nullptr;
    if (EntryEncrypted && PasswordFailed) return true;
    if (fileName.empty()) return false;
    outputFailed_ = false;
    if (OperationMode == 6) return true;
    // An earlier output that was never committed is dropped before outFile_ is replaced.
    FinishOutput(false);
    std::string base, rel;
    SplitOutputPath(ExtractDir, fileName, base, rel);
    outputErrno_ = 0;
    outFile_ = TSafeOutputFile::Create(dirCache_, base, rel, outputErrno_);
    if (!outFile_) return false;
    stream = outFile_.get();
    return true;
}

// Sets times and mode while the file is still open, then closes it. The file is not final yet:
// EndEntry commits or discards it, so this call has to come first.
void TDecompressClass::RestoreFileInfo(TStream32*& outStream, const std::string& fileName, uint32_t date, uint32_t attr) {
    if (OperationMode != 0) {
        FileName = EntryName;
        return;
    }
    if (outFile_ && outStream == outFile_.get()) {
        // The Unix time is preferred when file dates are wanted and the entry has one above zero;
        // otherwise the DOS date is converted.
        outFile_->SetTimes(DateAttribute == daFileDate && EntryUnixTime > 0 ? EntryUnixTime
                                                                            : dosTimes_.ToUnix(GetEntryFileDate(date)));
        // An attribute value of exactly 0x20 holds neither a Unix mode nor the read-only bit, so
        // there is nothing to apply.
        if (RestoreFileAttr && attr != 0x20) {
            struct stat st;
            // For host 3 the upper half holds the Unix mode: 0x81A40000 gives 0100644, a regular
            // file, and 0644 is applied.
            const uint32_t unixMode = attr >> 16;
            if (EntryHost == 3 && unixMode != 0) {
                // Permission bits only; a symlink entry stays an ordinary file with default bits.
                if ((unixMode & S_IFMT) == S_IFREG || (unixMode & S_IFMT) == 0) outFile_->SetMode(mode_t(unixMode & 0777));
            } else if ((attr & 0x01) && fstat(outFile_->Handle, &st) == 0) {
                // Read-only removes the write bits from the mode the file has now, so 0644 becomes
                // 0444.
                outFile_->SetMode(st.st_mode & 0555);
            }
        }
        if (!outFile_->CloseFile()) DoError(fileName, "", VolumeName, E_CLOSE);
    }
    // Only the caller's pointer is cleared; outFile_ still owns the file for EndEntry.
    outStream = nullptr;
}

// Having no output counts as success, so entries decoded without a file pass. False means that a
// commit failed.
bool TDecompressClass::FinishOutput(bool keep) {
    if (!outFile_) return true;
    bool ok = true;
    if (keep) ok = outFile_->Commit();
    else outFile_->Discard();
    outFile_.reset();
    return ok;
}

// Gives the entry's final verdict. The CRC is judged first, the file is committed only on a good
// verdict, and OnEnd then hears the result including a failed commit. The failure flags are copied
// and cleared on the way, so they do not leak into the next entry.
bool TDecompressClass::EndEntry(int crcKind, uint32_t storedCrc) {
    bool verdict = false;
    if (!GetCancel() && !entryFailed_) {
        if (crcKind == 16) verdict = Crc16Val == uint16_t(storedCrc);
        else verdict = Crc32Val == storedCrc || Crc32Val == (storedCrc ^ CrcMask);
    }
    entryFailed_ = false;
    const std::string& name = OperationMode == 0 ? FileName : EntryName;
    // An entry whose archive could not be read is reported as that, not as wrong data.
    if (!verdict && !readFailed_ && ReportReadError(ArchiveStream.get(), EntryName))
        readFailed_ = true;
    const bool reported = outputFailed_ || readFailed_;
    outputFailed_ = false;
    readFailed_ = false;
    bool unnamed = false;
    if (!FinishOutput(verdict) && verdict) {
        // Complete and checked, but the file could not be given its name (one the file system
        // cannot hold, a folder of that name): the cause is the report, not the data.
        const int err = errno;
        verdict = false;
        unnamed = true;
        DoError(name, OutputErrorText(err), VolumeName, E_CREATE);
    }
    if (OnEnd) OnEnd(this, name, verdict);
    // An entry whose output could not be written was reported as such; its data was not wrong.
    if (!verdict && !reported && !unnamed) DoError(name, "", VolumeName, E_CRC);
    return verdict;
}

void TDecompressClass::ReportEntryReadError(TStream32* in, int64_t at) {
    FailEntry();
    // Tells EndEntry that the cause has been reported, so no CRC error follows for the same entry.
    readFailed_ = true;
    // The entry by its name in the archive (never by the output's).
    if (ReportReadError(in, EntryName)) return;
    // Reached when the stream has no error of its own to report, which leaves data that ended too
    // early. The text reads like "entry a.txt, offset 512: the archive ends inside the entry's
    // data".
    DoError(archiveFile_,
            (EntryName.empty() ? std::string() : "entry " + EntryName + ", ") + "offset " + std::to_string(at) +
                ": the archive ends inside the entry's data",
            archiveFile_, E_READ);
}

void TDecompressClass::EntryDoneProgress(const TEntryInfo& info) {
    BytesLeft -= info.UnpackedSize;
    UpdateProgress(info.UnpackedSize, info.UnpackedSize, TotalUnpackedSize);
}

// ENAMETOOLONG gets its own wording because the limit may concern a single part of the path or the
// whole, and errno does not tell which.
std::string OutputErrorText(int err) {
    if (err == ENAMETOOLONG)
        return platform::MessagesEnglish() ? "the name or one of its parts is too long for the file system"
                                           : "имя или одна из его частей слишком длинны для файловой системы";
    return platform::SystemErrorText(err);
}

// The block must have 512 readable bytes. The checksum field itself, bytes 148 to 155, counts as
// eight spaces because its content cannot be part of its own sum; a block of zeros therefore gives
// 8 * 32 = 256.
uint32_t TarHeaderChecksum(const uint8_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : block[i];
    return sum;
}

bool IsTarHeaderBlock(const uint8_t* block) { return HeadIs(atTar, block, 512); }

// Shifts bytes modulo 256, so 0x01 moved down by 3 becomes 0xFE and the opposite direction with
// the same shift restores it. Text beyond 255 bytes is cut off.
std::string ShiftChars(bool down, const std::string& text, uint8_t shift) {
    std::string s = text.substr(0, 255);
    for (char& c : s) c = char(uint8_t(down ? uint8_t(c) - shift : uint8_t(c) + shift));
    return s;
}

uint32_t AttributesToFileAttr(TzivFileAttributes set) {
    // Indexed by the bit position in the set: positions 1 and 3 give 0x01 | 0x04 = 0x05. Position
    // 0 adds nothing, and bits above 8 are ignored.
    static const uint32_t bits[] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x800, 0x4000};
    uint32_t r = 0;
    for (int i = 0; i < 9; ++i)
        if (set & (1u << i)) r |= bits[i];
    return r;
}

}  // namespace vexlo::archive

/*
 * Keeps the books around an archive operation: timing, record lists, error and cancel reports,
 * choice of the archive file, progress, and putting a finished temporary file in the archive's
 * place. SetArchiveFile recognises the kind of archive, and GetCompressMethodName later goes by
 * that kind. UpdateProgress turns BytesLeft into percentages and passes them through ProgressProc
 * to DoProgress, which also lets pending events run. DoError filters a report by the cancel flag,
 * the count of failed allocations and the missing volume, while RaiseError heeds the cancel flag
 * alone and then throws. Error, warning and begin handlers run with Timer paused, so that waiting
 * for an answer is not counted as work.
 */
#include "archive/core/zivBase.h"

#include "platform/FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace vexlo::archive {

// ---------------------------------------------------------------------------------------------
// TZipTimer

uint64_t TZipTimer::Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
    // Zero in start_ and pause_ means "not running" and "not paused", so a clock reading of 0 is
    // given as 1.
    return ms ? ms : 1;
}

void TZipTimer::Start() {
    Elapsed = 0;
    pause_ = 0;
    start_ = Now();
}

void TZipTimer::Stop() {
    // Without a running timer Elapsed keeps its last value, so a second Stop does no harm to the
    // first one's result.
    if (!start_) return;
    Elapsed = float(double(Now() - start_) / 1000.0);
    start_ = 0;
}

void TZipTimer::Pause() {
    if (start_) pause_ = Now();
}

void TZipTimer::Resume() {
    if (start_ && pause_) {
        // Moves the start forward by the length of the pause. Started at 1000 ms, paused at 4000
        // and resumed at 9000, start_ becomes 6000; a Stop at 10000 then gives 4 seconds, the 3
        // before the pause and the 1 after it.
        start_ = Now() + start_ - pause_;
        pause_ = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Header lists

bool THeaderObj::AddItem(const void* record) {
    // Copies RecordSize bytes from the record, so RecordSize must be set before the first item and
    // the caller's buffer must hold at least that many.
    const uint8_t* p = static_cast<const uint8_t*>(record);
    records_.emplace_back(p, p + RecordSize);
    // An empty extra goes in with each record: both lists must stay equally long, because
    // GetHeader(i) and GetExtra(i) use the same index.
    extras_.emplace_back();
    return true;
}

void THeaderObj::ClearList() {
    records_.clear();
    extras_.clear();
}

bool TUnBaseHeaderObj::AddItem(const void* record, const void* extra, size_t extraLen) {
    // The base adds the record together with an empty extra, which is then filled in place. Adding
    // another extra here would shift the extras of all later items.
    THeaderObj::AddItem(record);
    if (extra && extraLen > 0) {
        const uint8_t* e = static_cast<const uint8_t*>(extra);
        extras_.back().assign(e, e + extraLen);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TZipCommon

TZipCommon::TZipCommon() : DiskManager(std::make_unique<TDiskManager>()) {
    // The callbacks call virtual methods through this, so a derived class's override is reached
    // even though they are set in the base constructor. The captured pointer stays right because
    // the component cannot be copied.
    WriteEncryptedProc = [this](TStream32*& s, uint8_t* b, bool e, uint8_t m, int c, bool f) {
        return WriteEncryptedBlock(s, b, e, m, c, f);
    };
    WriteProc = [this](TStream32*& s, uint8_t* b, bool d, uint8_t m, int c, bool f) {
        return WriteBlock(s, b, d, m, c, f);
    };
    ReadProc = [this](TStream32* s, uint8_t* b, bool d, uint8_t m, int c) { return ReadBlock(s, b, d, m, c); };
    ProgressProc = [this](uint8_t f, uint8_t a) { DoProgress(f, a); };
    encryptionMethod_ = emNone;
    // The component watches its own flag until CancelRef is pointed at another one, after which
    // GetCancel answers to both.
    CancelRef = &Cancel;
}

TZipCommon::~TZipCommon() = default;

namespace {

// The reports that say an entry's data is wrong (its check, its coding, its headers, its end).
bool IsDataFault(int code) {
    return code == E_CRC || code == E_CORRUPT || code == E_BADHEADER || code == E_UNEXPECTED_EOF;
}

}  // namespace

bool TZipCommon::GetCancel() { return Cancel || (CancelRef && *CancelRef); }

void TZipCommon::SetCancel(bool value) {
    // Reported once, when the flag becomes set: an OnError handler that cancels must not recurse.
    const bool was = Cancel;
    Cancel = value;
    // An outside flag follows both setting and clearing; were it left set, GetCancel would go on
    // answering true after a SetCancel(false).
    if (CancelRef && CancelRef != &Cancel) *CancelRef = value;
    if (value && !was) DoError(FileName, "", VolumeName, E_USERCANCEL);
}

void TZipCommon::Warn(const std::string& entry, const std::string& message) {
    if (!OnWarning) return;
    TimerPause pause(Timer);
    OnWarning(this, entry, message);
}

void TZipCommon::DoError(const std::string& fileName, const std::string& extendedMsg,
                         const std::string& volumeId, int eCode) {
    TimerPause pause(Timer);
    // Once cancelled, a report becomes E_USERCANCEL unless it is about access or the registry.
    // This comes before the filters below, so a data fault met after a cancel is still reported,
    // as the cancel.
    if (eCode != E_ACCESS && eCode != E_REGISTRY && GetCancel()) eCode = E_USERCANCEL;
    // Data that could not be finished for want of memory is not said to be wrong: the run that
    // ran out of memory says that at its end, and only that.
    if (allocationFailures_.load(std::memory_order_relaxed) > 0 && IsDataFault(eCode)) return;
    // With a volume missing, codes that would only be consequences of it are dropped. Others, such
    // as a write error or the cancel code, still reach the handler.
    if (!missingVolume_.empty()) {
        switch (eCode) {
        case E_FILENOTFOUND: case E_CORRUPT: case E_CRC: case E_BADHEADER: case E_BADOFFSET: case E_UNEXPECTED_EOF:
        case E_READ: case E_OUTOFSEQUENCE: case 25135 /* broken multi-volume chain */: return;
        default: break;
        }
    }
    if (OnError) OnError(this, fileName, extendedMsg.substr(0, 255), volumeId.substr(0, 255), eCode);
}

void TZipCommon::RaiseError(const std::string& fileName, const std::string& extendedMsg,
                            const std::string& volumeId, int eCode) {
    TimerPause pause(Timer);
    // The filters of DoError for memory and missing volumes do not apply here, so the handler
    // hears of the fault before the exception leaves.
    if (GetCancel()) eCode = E_USERCANCEL;
    if (OnError) OnError(this, fileName, extendedMsg.substr(0, 255), volumeId.substr(0, 255), eCode);
    // The flag is asked again because the handler may have cancelled meanwhile. In that case
    // nothing is thrown and the call returns, so callers must be ready to carry on after it.
    if (!GetCancel()) throw E_RAISE(eCode, ErrorText(eCode));
}

void TZipCommon::RaiseWriteError() { RaiseError(FileName, "", "0", E_WRITE); }

bool TZipCommon::ReportAllocationFailures(const std::string& name) {
    // Takes the count and clears it in one atomic step: a failure counted by another thread at
    // this moment is kept for the next call instead of being lost.
    const unsigned n = allocationFailures_.exchange(0);
    if (n == 0) return false;
    DoError(name,
            (n == 1 ? std::string("an allocation failed") : std::to_string(n) + " allocations failed") +
                ": what this run made is incomplete",
            VolumeName, E_OUTOFMEMORY);
    return true;
}

bool TZipCommon::ReportReadError(TStream32* stream, const std::string& entry) {
    if (!stream || stream->ReadErrors == stream->ReadErrorsReported) return false;
    // Marked as reported before the handler runs, so a nested call for the same stream finds
    // nothing new and does not repeat the error.
    stream->ReadErrorsReported = stream->ReadErrors;
    const std::string where = entry.empty() ? std::string() : "entry " + entry + ", ";
    DoError(archiveFile_, where + ReadErrorText(stream->ReadErrno, stream->ReadErrorAt), archiveFile_, E_READ);
    return true;
}

TDateTime TZipCommon::ConvertDate(uint32_t dosDateTime) {
    // A DOS date of 0 has month 0 and day 0, which is no calendar day; values below the minimum
    // are raised to it before the conversion.
    if (dosDateTime < kDosDateMin) dosDateTime = kDosDateMin;
    return DosDateToDateTime(dosDateTime);
}

void TZipCommon::SetArchiveFile(const std::string& value) {
    // A missing file clears the archive name, whereas a file that is there but irregular or cannot
    // be opened keeps its name and gets the kind atNA.
    if (!FileExistsAttr(value)) {
        arcType_ = atNA;
        archiveFile_.clear();
        return;
    }
    archiveFile_ = value;
    // A FIFO, socket or device holds no archive; whoever reads it says why (nothing is opened).
    if (IsNonRegularFile(value)) {
        arcType_ = atNA;
        return;
    }
    TFileStream32 s(value, fmOpenRead | fmShareDenyNone);
    if (s.Handle < 0) {
        arcType_ = atNA;
        if (OnError) DoError(value, "", value, E_OPEN);
        return;
    }
    arcType_ = DetectArcType(&s);
    readFailure_.clear();
    readFailureSaid_ = false;
    if (s.ReadErrors) {
        // What recognition read (the head, the end records) may be incomplete: a read error, and
        // never "no archive" when it kept the kind unknown.
        if (!IsArchiveKind(arcType_)) arcType_ = atFileOpenErr;
        readFailure_ = ReadErrorText(s.ReadErrno, s.ReadErrorAt);
        s.ReadErrorsReported = s.ReadErrors;
        // Remembers whether a handler was there to hear of the error; readFailure_ holds the text
        // either way.
        readFailureSaid_ = static_cast<bool>(OnError);
        if (OnError) DoError(value, readFailure_, value, E_READ);
    }
    if (IsArchiveKind(arcType_)) ParseVolumeName(archiveFile_, arcType_, VolumeLetter, VolumeNumber);
}

void TZipCommon::SetArcType(TArcType value) {
    // With an archive file set, the given value is ignored and the kind is read from the file
    // again; the value counts only while no file is set.
    if (!archiveFile_.empty()) {
        TFileStream32 s(archiveFile_, fmOpenRead | fmShareDenyWrite);
        arcType_ = s.Handle < 0 ? atFileOpenErr : DetectArcType(&s);
    } else {
        arcType_ = value;
    }
}

void TZipCommon::SetEncryptionMethod(TEncryptionMethod value) { encryptionMethod_ = value; }

void TZipCommon::SetPassword(const std::string& value) {
    password_ = value;
    // An empty password switches encryption off, so a method chosen earlier must be set again
    // afterwards. A password given while no method is chosen selects emZip_V2; a method already
    // chosen stays.
    if (value.empty()) encryptionMethod_ = emNone;
    else if (encryptionMethod_ == emNone) encryptionMethod_ = emZip_V2;
}

// The readers' and writers' own forms replace this in their bases; the lister keeps the name.
void TZipCommon::SetFileName(const std::string& name) { FileName = name; }

bool TZipCommon::DoBegin(std::string& name, int count, void* entries) {
    // The name is set before the checks, so FileName is up to date even when the answer is false.
    // Without entries OnBegin is not asked; without a handler the answer is true.
    SetFileName(name);
    if (!entries) return false;
    bool extract = true;
    if (OnBegin) {
        TimerPause pause(Timer);
        OnBegin(this, name, count, extract);
    }
    return extract;
}

std::string TZipCommon::GetTempDir() {
    // The folder is checked on each call, since it may have been removed since the last one; then
    // the default folder takes its place.
    if (!tempDir_.empty() && DirExists(tempDir_)) return tempDir_;
    tempDir_ = GetTempDirectory();
    return tempDir_;
}

void TZipCommon::SetTempDir(const std::string& value) {
    tempDir_ = DirExists(value) ? AppendDirTail(value) : GetTempDirectory();
}

void TZipCommon::SetZipCmntBufSize(int value) {
    // Keeps the size within 2000 to 32767: 100 becomes 2000 and 40000 becomes 32767.
    zipCmntBufSize_ = value >= 32768 ? 32767 : value < 2000 ? 2000 : value;
}

void TZipCommon::UpdateProgress(int64_t fileDone, int64_t fileTotal, int64_t overallTotal) {
    try {
        ByFile = uint8_t(CalcPercent(fileTotal, fileDone));
        // BytesLeft counts what remains, so the part done is the difference: of 1000 bytes with
        // 250 left, 750 are done.
        ByArchive = uint8_t(CalcPercent(overallTotal, overallTotal - BytesLeft));
        if (ProgressProc) ProgressProc(ByFile, ByArchive);
    } catch (...) {
        // A failing progress display never ends an operation.
    }
}

void TZipCommon::ProcessMessages() {
    if (!OnProcessEvents) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < std::chrono::milliseconds(30)) return;
    // Noted before the callback, so an interface that comes back here while handling its events
    // returns at once for the next 30 ms instead of nesting.
    lastEvents_ = now;
    OnProcessEvents();
}

void TZipCommon::DoProgress(uint8_t byFile, uint8_t byArchive) {
    ProcessMessages();
    if (OnProgress) OnProgress(this, byFile, byArchive);
}

void TZipCommon::MoveTempToArchive(TStream32* tempStream, const std::string& archiveName,
                                   const std::string& tempName, bool useMove) {
    // Renaming works only within one file system; the copy further down also serves between two,
    // but does not replace the archive in one step and leaves the temporary file where it is.
    if (useMove) {
        // rename() replaces the old archive in one step: it is never missing in between.
        struct stat st;
        // The old archive's mode has to be read now, because after the rename its name belongs to
        // the new file.
        bool had = stat(archiveName.c_str(), &st) == 0;
        if (rename(tempName.c_str(), archiveName.c_str()) != 0)
            throw EFOpenError(ErrorText(E_OPEN));
        if (had) {
            // The new archive under its name takes the old one's mode; never what a link put in
            // its place meanwhile points to.
            const size_t slash = archiveName.rfind('/');
            // "x/a.zip" gives folder "x", "/a.zip" gives "/" and a bare "a.zip" gives ".". In the
            // last case slash is npos, and slash + 1 wraps to 0, so the whole string is taken as
            // the name.
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : archiveName.substr(0, slash));
            // By now the new archive is in place, so a folder that cannot be opened or a mode that
            // cannot be set raises no error; the file then keeps the mode it had as a temporary
            // one.
            const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
                (void)vexlo::platform::SetModeAt(dirFd, archiveName.substr(slash + 1), st.st_mode & 07777);
                ::close(dirFd);
            }
        }
        return;
    }
    TFileStream32 src(tempName, fmOpenRead | fmShareDenyWrite);
    // Checked before the destination is created, so a temporary file that cannot be opened leaves
    // the old archive untouched.
    if (src.Handle < 0) throw EFOpenError(ErrorText(E_OPEN));
    // The copy is counted as an operation of its own: DoTmpFileProgress uses UnpackedSize and
    // PackedSize as its totals, and UpdateProgress reads BytesLeft. The sizes of the last entry
    // are overwritten.
    UnpackedSize = PackedSize = BytesLeft = src.GetSize();
    if (tempStream) {
        src.Cancel = tempStream->Cancel;
        src.OnCopyProgress = tempStream->OnCopyProgress;
    }
    src.BytesLeft = &BytesLeft;
    TFileStream32 dst(archiveName, fmCreate);
    if (dst.Handle < 0) throw EFOpenError(ErrorText(E_OPEN));
    dst.Cancel = CancelRef;
    dst.OnCopyProgress = src.OnCopyProgress;
    dst.ProcessEvents = [this] { ProcessMessages(); };
    dst.CopyFrom(src, 0);
}

void TZipCommon::DoTmpFileMoveBegin(TObject*, const std::string& archive, const std::string& tempFileName,
                                    bool& cancel) {
    if (OnTmpFileMoveBegin) OnTmpFileMoveBegin(this, archive, tempFileName, cancel);
}

void TZipCommon::DoTmpFileMoveEnd(TObject*) {
    if (OnTmpFileMoveEnd) OnTmpFileMoveEnd(this);
}

void TZipCommon::DoTmpFileProgress(TStream32* stream) {
    if (OnTmpFileProgress && stream) UpdateProgress(stream->GetPosition(), UnpackedSize, PackedSize);
}

uint32_t TZipCommon::GetEntryFileDate(uint32_t entryDate) {
    switch (DateAttribute) {
    case daSysDate: return UnixToDosTime(int64_t(time(nullptr)));
    // MaxFileDate is used as it stands, so it must already hold the wanted date when this is
    // called.
    case daMaxFileDate: return MaxFileDate;
    default: return entryDate;
    }
}

bool TZipCommon::OpenArchiveRead(int& handle, const std::string& fileName) {
    TFileStream32 probe(fileName, fmOpenRead | fmShareDenyNone);
    if (probe.Handle < 0) {
        handle = -1;
        ArchiveSize = 0;
        return false;
    }
    // The caller gets a descriptor of its own, independent of the probe's lifetime, and has to
    // close it.
    handle = dup(probe.Handle);
    ArchiveSize = handle < 0 ? 0 : int64_t(FileSize32(handle));
    return handle >= 0;
}

void TZipCommon::GetCompressMethodName(uint16_t method, uint16_t level, std::string& name) {
    // Stays as the answer wherever a case below finds no name, including archive kinds that have
    // no case.
    name = "Unsupported";
    const TArcType k = arcType_;
    auto pick = [&](std::initializer_list<const char*> names, int first) {
        // The list starts at method number `first`. For atPak, which starts at 2, method 4 has
        // index 2 and gives "Squeezed"; a method outside the list leaves the name alone and
        // answers false.
        int i = int(method) - first;
        if (i >= 0 && i < int(names.size())) {
            name = names.begin()[i];
            return true;
        }
        return false;
    };
    bool isDir = (FileAttr & 0x10) != 0;
    switch (k) {
    case atAce: case atAceExe: pick({"Fastest", "Fast", "Normal", "Good", "Best"}, 0); break;
    case atArc: case atArcExe:
        if (!pick({"Stored", "Stored", "Packed", "Squeezed", "Crunched", "Crunched", "Squashed", "Pack10",
                   "Pack11", "Pack12", "Stored"}, 1) && isDir)
            name = "<Dir>";
        break;
    case atArj: case atArjExe:
        // Folders are named only when the method is outside the list, so a folder with method 0
        // shows as "Stored".
        if (!pick({"Stored", "Most", "2nd Most", "2nd Fast", "Fastest"}, 0) && isDir) name = "<Dir>";
        break;
    case atBh: case atBhExe:
        if (method == 8 || method == 12) GetDeflateLevelName(k, level, name);
        else pick({"Stored", "Fused1", "Deflate", "Fused3"}, 0);
        break;
    case atBz2: pick({"Stored", "BZ'd"}, 0); break;
    case atCab: case atCabExe: {
        // Only the low four bits choose the name; the higher ones are ignored. 0x1503 gives 3 and
        // so "Lzx", while a low part of 5 gives "Lzx5".
        int low = method & 15;
        if (low < 4) name = low == 0 ? "Stored" : low == 1 ? "MsZIP" : low == 2 ? "Quantum" : "Lzx";
        else name = "Lzx" + std::to_string(low);
        break;
    }
    case atGZip:
        if (method == 0) name = "Stored";
        else if (method == 8) name = "Deflate";
        else if (method == 144) name = "LzwMAGIC";
        else if (level == 0x1E1F) name = "PackMAGIC";
        else if (level == 0xA01F) name = "LzhMAGIC";
        break;
    case atHA:
        if (method <= 2) pick({"Cpy", "Asc", "HSC"}, 0);
        else if (method == 14) name = "<Dir>";
        else if (method == 15) name = "Special";
        break;
    case atLha: case atLhaExe: case atLzh: case atLzhExe:
        // The method here is a character code, not a small number: '5' picks index 5, "Frozen-5".
        if (method == 'd') name = "<Dir>";
        else if (method >= '0' && method <= '7') {
            static const char* const n[] = {"Stored", "Frozen-1", "Frozen-2", "Frozen-3", "Frozen-4",
                                            "Frozen-5", "Frozen-6", "Frozen-7"};
            name = n[method - '0'];
        }
        break;
    case atPak: case atPakExe:
        pick({"Stored", "RLE", "Squeezed", "FixedLen", "FixedLen", "FixedLen", "Varible", "Varible",
              "Crushed", "Distill"}, 2);
        break;
    case atRar: case atRarExe:
        // Tested before the method, so a folder shows as "<Dir>" whatever method digit it carries.
        if (isDir) name = "<Dir>";
        else if (method >= '0' && method <= '5') {
            static const char* const n[] = {"Stored", "Fastest", "Fast", "Normal", "Good", "Best"};
            name = n[method - '0'];
        }
        break;
    case atTar: name = (GetFileName(FileName).empty() && method != 0) ? "<Dir>" : "Tarred"; break;
    case atZoo: pick({"Stored", "Fastest", "Greatest"}, 0); break;
    case atJar: case atJarExe: case atZip: case atZipExe: case atZipDS: case atZipMV: {
        uint16_t m = method;
        // Method 99 only says that the entry is AES-encrypted; the real method is in its extra
        // field. With 8 there, the entry is named as Deflate. EncryptionExtra must therefore
        // already belong to this entry.
        if (m == 99 && EncryptionExtra.HeaderId == xidAes) m = EncryptionExtra.Method;
        if (m <= 7) {
            static const char* const n[] = {"Stored", "Shrunk", "Reduce-1", "Reduce-2", "Reduce-3",
                                            "Reduce-4", "Imploded", "Tokened"};
            name = n[m];
        } else if (m == 8 || m == 9) {
            GetDeflateLevelName(k, level, name);
        } else if (m == 10) {
            name = "DCL-implode";
        } else if (m == 12) {
            name = "BZip2";
        } else if ((CentralHeader.ExternalAttr & 0x10) || isDir) {
            // Reached only by methods without a name above; a folder stored with method 0 has
            // already been named "Stored".
            name = "<Dir>";
        }
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------

bool ReadAt(TStream32* stream, int64_t pos, void* buffer, int64_t n) {
    // A null stream and negative positions or lengths are refused before the stream is touched.
    // Otherwise its position moves and is not put back, on failure either, so callers must seek
    // again before reading on.
    if (!stream || pos < 0 || n < 0) return false;
    try {
        if (stream->Seek(pos, soFromBeginning) != pos) return false;
        return stream->Read(buffer, n) == n;
    } catch (const std::exception&) {
        // A stream that throws counts as a short read, which lets callers probe uncertain offsets
        // with a plain test.
        return false;
    }
}

}  // namespace vexlo::archive

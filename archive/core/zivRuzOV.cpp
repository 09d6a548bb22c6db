#include "archive/core/zivRuzOV.h"
#include "archive/formats/bzip2/zivUnBZip.h"
#include "archive/formats/gzip/zivUnGZip.h"
#include "archive/formats/tar/TarRecords.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/arj/zivArj_Headers.h"
#include "archive/formats/arj/zivUnArj.h"
#include "archive/formats/lha/zivLha_Headers.h"
#include "archive/formats/ace/zivUnACE.h"
#include "archive/formats/cab/zivUnCab.h"
#include "archive/formats/rar/zivUnRar.h"
#include "archive/formats/zip/zivZip_Directory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vexlo::archive {

namespace {
// Totals of header sizes (each already checked to be in range) stop at the largest value.
void AddToTotal(int64_t& total, int64_t v) {
    if (v < 0) return;
    if (__builtin_add_overflow(total, v, &total)) total = INT64_MAX;
}
}  // namespace


TRuzOV::TRuzOV() : comment_(std::make_unique<TMainCommentStream>()) {
    SetZipCmntBufSize(32000);
    RecurseDirs = true;
    CommentStream = comment_.get();
    FillArchiveExtensions(ArchiveExts);
}

TRuzOV::~TRuzOV() { CommentStream = nullptr; }

void TRuzOV::SetFileName(const std::string& name) { FileName = name; }

bool TRuzOV::Activate() {
    if (busy_) return false;
    busy_ = true;
    struct BusyGuard {
        bool& b;
        ~BusyGuard() { b = false; }
    } guard{busy_};

    SetCancel(false);
    ClearMissingVolume();
    CurrentVolume = archiveFile_;
    VolumeName = archiveFile_;
    // No progress events while listing.
    TProgressProc savedProgress = std::move(ProgressProc);
    ProgressProc = nullptr;
    struct ProgressGuard {
        TProgressProc& slot;
        TProgressProc saved;
        ~ProgressGuard() { slot = std::move(saved); }
    } progressGuard{ProgressProc, std::move(savedProgress)};

    try {
        if (archiveFile_.empty() || !FileExistsAttr(archiveFile_)) RaiseError(archiveFile_, "", "0", E_FILENOTFOUND);
        if (IsNonRegularFile(archiveFile_)) RaiseError(archiveFile_, NotRegularFileReason(archiveFile_), "0", E_OPEN);
        if (!OnRead) RaiseError(archiveFile_, "OnRead", "0", E_REQUIREDEVENT);
    } catch (const E_RAISE&) {
        return false;
    }
    if (archiveFile_.empty() || !StartAtFirstVolume()) return false;
    CurrentVolume = archiveFile_;
    VolumeName = archiveFile_;

    if (!(FormatInfo(arcType_).Capabilities & capList)) {
        // A file that could not be read was reported as that by SetArchiveFile.
        if (readFailure_.empty()) DoError(archiveFile_, "", "0", E_INVALIDARC);
        return false;
    }

    // A ZIP at the very start of a floppy-class disk is a spanned set.
    if (arcType_ == atZip && ArchiveOffset == 0) {
        if (!DiskManager->CheckDisk(archiveFile_, nullptr, [this](const std::string& f, const std::string& x,
                                                                   const std::string& v, int c) { DoError(f, x, v, c); },
                                    nullptr, nullptr))
            return true;
        if (DiskManager->DriveKind == dkRemovable) arcType_ = atZipDS;
    }

    auto file = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
    if (file->Handle < 0) {
        DoError(archiveFile_, "", "0", E_OPEN);
        return false;
    }
    stream_ = std::move(file);
    bool ok = true;
    AllocationFailures() = 0;
    TAllocationScope allocationWatch(&AllocationFailures());
    if (OnActivate) OnActivate(this);
    if (OnElapsedTime) Timer.Start();
    try {
        zipLocalWalk_ = false;
        if (SeekFirstHeader()) {
            nextHeaderPos_ = archiveStart_;
            while (!GetCancel() && stream_ && headerReadSize_ > 0 && nextHeaderPos_ + headerReadSize_ < ArchiveSize) {
                const int64_t before = nextHeaderPos_;
                archiveStart_ = nextHeaderPos_;
                volumeSwitched_ = false;
                ReadEntryHeader();
                // Every step must move forward (in the same volume); anything else is a damaged or
                // hostile archive.
                if (nextHeaderPos_ <= before && !volumeSwitched_) {
                    if (!walkFailed_ && !ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
                    break;
                }
            }
            if (!GetCancel() && !walkFailed_ && !ReadFailedSoFar() && centralMode_ && expectedEntries_ != 0 &&
                headersRead_ < expectedEntries_)
                DoError(archiveFile_, "", "0", E_BADHEADER);
            // Local headers to the end of the file and no end record: cut off after an entry (an
            // end record that could not be read is no sign of that).
            if (!GetCancel() && !walkFailed_ && !ReadFailedSoFar() && zipLocalWalk_ && !(ZipFlags & zfEnding))
                DoError(archiveFile_, "", "0", E_BADHEADER);
        }
    } catch (const std::bad_alloc&) {
        if (AllocationFailures() == 0) CountAllocationFailure();
        ok = false;
    } catch (...) {
        // Reported where it was raised (E_RAISE), or thrown by a handler: the listing fails.
        ok = false;
    }
    // A read error ends the listing, whichever header it hit: the listing is incomplete.
    if (ReportReadError(stream_.get(), "")) ok = false;
    // So does memory that was not there, wherever it was caught.
    if (ReportAllocationFailures(archiveFile_)) ok = false;
    Timer.Stop();
    stream_.reset();
    if (OnTotals) {
        ArchiveRatio = uint8_t(CalcRatio(TotalUnpackedSize, TotalPackedSize));
        OnTotals(this, TotalUnpackedSize, TotalPackedSize, ArchiveRatio, FileCount);
    }
    if (OnDeactivate) OnDeactivate(this);
    if (OnElapsedTime) OnElapsedTime(this, Timer.Elapsed);
    return ok;
}

// Opens the parts of a split set that hold the central directory and joins them into one stream.
bool TRuzOV::OpenVolumeSet() {
    uint32_t lastDisk = EndRecord.ThisDisk, dirDisk = EndRecord.DirDisk;
    uint64_t dirOffset = EndRecord.DirOffset;
    if (ZipFlags & zfEnding64) {
        lastDisk = Zip64EndRecord.ThisDisk;
        dirDisk = Zip64EndRecord.DirDisk;
        dirOffset = Zip64EndRecord.DirOffset;
    }
    if (dirDisk > lastDisk || lastDisk > 999) return false;
    auto set = std::make_unique<TJoinedStream32>();
    for (uint32_t d = 0; d <= lastDisk; ++d) {
        if (d < dirDisk) {
            set->AddPart(nullptr);
            continue;
        }
        std::string name = d == lastDisk ? archiveFile_ : MakeSplitVolumeName(int(d) + 1, archiveFile_);
        if (!FileExistsAttr(name)) {
            if (!OnNextVolume) {
                DoError(archiveFile_, "OnNextVolume", name, E_REQUIREDEVENT);
                return false;
            }
            bool cancel = false;
            while (!cancel && !FileExistsAttr(name)) OnNextVolume(this, name, int(d) + 1, false, cancel);
            if (cancel) {
                VolumeRefused(name);
                return false;
            }
        }
        auto part = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
        if (part->Handle < 0) {
            DoError(archiveFile_, "", name, E_OPEN);
            return false;
        }
        set->AddPart(std::move(part));
    }
    archiveStart_ = set->PartStart(dirDisk) + int64_t(dirOffset);
    ArchiveSize = set->GetSize();
    stream_ = std::move(set);
    return true;
}

bool TRuzOV::SeekFirstHeader() {
    FileCount = 0;
    EntryCRC = 0;
    FileDateTime = kDateTime1980;
    ArchiveSize = stream_->GetSize();
    EndPos = ArchiveSize;
    PackedSize = UnpackedSize = TotalPackedSize = TotalUnpackedSize = 0;
    EntryRatio = 0;
    MethodName.clear();
    headersRead_ = 0;
    expectedEntries_ = 0;
    walkFailed_ = false;
    headerReadSize_ = 0;
    centralMode_ = false;
    dirEnd_ = 0;
    archiveStart_ = ArchiveOffset < 0 ? 0 : ArchiveOffset;

    if (arcType_ == atUUE || arcType_ == atB64) {
        ListTextArchive();
        return false;
    }
    if ((arcType_ == atGZip || arcType_ == atBz2) && ListNestedTar()) return false;
    if (arcType_ == atGZip) {
        ListGZip();
        return false;
    }
    if (arcType_ == atBz2) {
        ListBZip2();
        return false;
    }
    if (arcType_ == atTar) {
        archiveStart_ = 0;
        headerReadSize_ = int(kTarBlock);
        return true;
    }
    if (arcType_ == atLha || arcType_ == atLhaExe || arcType_ == atLzh || arcType_ == atLzhExe) {
        archiveStart_ = LhaFirstHeader(stream_.get(), archiveStart_, ArchiveSize);
        headerReadSize_ = 1;
        return true;
    }
    if (arcType_ == atArj || arcType_ == atArjExe) {
        // The main header first: a damaged one lists nothing.
        TArjEntry m;
        if (ReadArjHeader(stream_.get(), archiveStart_, ArchiveSize, true, TranslateOemChar, m) != ArjStep::Entry) {
            if (!ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
            return false;
        }
        archiveStart_ = m.NextPos;
        headerReadSize_ = 1;
        arjMultiVolume_ = (m.Flags & arjVolume) != 0;
        arjFirst_ = archiveFile_;
        // Listing from a later volume (name.a05): the volumes after it follow on from its number.
        arjVolume_ = 0;
        const std::string ext = GetFileExt(archiveFile_);
        if (ext.size() == 4 && isdigit(uint8_t(ext[2])) && isdigit(uint8_t(ext[3])))
            arjVolume_ = (ext[2] - '0') * 10 + (ext[3] - '0');
        return true;
    }
    if (IsLegacyListed(arcType_)) return SeekLegacyHeader();
    if (arcType_ == atHA) return SeekHaHeader();
    if (arcType_ == atMsGZ) return SeekMsGZHeader();
    // The RAR, cabinet and ACE walks list every entry themselves; the header loop has nothing to do.
    if (arcType_ == atRar || arcType_ == atRarExe) {
        stream_.reset();
        ListRarArchive(*this);
        return false;
    }
    if (arcType_ == atCab || arcType_ == atCabExe) {
        stream_.reset();
        ListCabArchive(*this);
        return false;
    }
    if (arcType_ == atAce || arcType_ == atAceExe) {
        stream_.reset();
        ListAceArchive(*this, archiveStart_);
        return false;
    }
    if (!IsZipKind(arcType_)) {
        DoError(archiveFile_, "", "0", E_INVALIDARC);
        return false;
    }
    if (arcType_ == atZipDS) {
        // Recognition again on the disk now in the drive, until it holds the end record; the
        // last disk is asked for only when another one is in the drive.
        for (;;) {
            std::string name = archiveFile_;
            SetArchiveFile(name);
            arcType_ = atZipDS;
            if (ZipFlags & zfEnding) break;
            if (!OnGetZipLastDisk) {
                DoError("", "OnGetZipLastDisk", VolumeName, E_REQUIREDEVENT);
                Cancel = true;
                return false;
            }
            bool cancel = true;
            OnGetZipLastDisk(this, cancel);
            if (cancel) {
                Cancel = true;
                return false;
            }
        }
        if (EndRecord.DirDisk != EndRecord.ThisDisk) {
            // The directory starts on an earlier disk: the last disk alone cannot be listed.
            DoError(archiveFile_, "central directory on an earlier disk", "0", E_INVALIDARC);
            return false;
        }
        stream_ = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
        ArchiveSize = stream_->GetSize();
        EndPos = ArchiveSize;
        archiveStart_ = int64_t(EndRecord.DirOffset);
    }
    const bool haveCentral = (ZipFlags & zfCentral) && (ZipFlags & zfEnding);
    if (arcType_ == atZipMV && (ZipFlags & zfEnding) && !haveCentral) {
        // The directory starts in an earlier part of the set.
        if (!OpenVolumeSet()) return false;
        EndPos = ArchiveSize;
        centralMode_ = true;
    } else {
        const bool emptyArchive = (ZipFlags & zfEnding) && !(ZipFlags & zfEnding64) && EndRecord.Entries == 0 &&
                                  EndRecord.DirSize == 0;
        if (emptyArchive) return false;
        if (arcType_ != atZipMV && arcType_ != atZipDS && !haveCentral) {
            if (OnCorruptZipHeader) {
                bool cancel = true;
                OnCorruptZipHeader(this, ZipFlags, cancel);
                if (cancel) return false;
            } else {
                DoError(archiveFile_, "OnCorruptZipHeader", "0", E_REQUIREDEVENT);
            }
        }
        EndPos = ArchiveSize;
        centralMode_ = haveCentral || ((ZipFlags & zfCentral) && arcType_ == atZipDS);
        if (arcType_ == atZipMV && haveCentral && EndRecord.ThisDisk != 0) {
            // Directory wholly in the last part: join the set anyway so that disks can be named.
            if (!OpenVolumeSet()) return false;
            EndPos = ArchiveSize;
        }
    }
    if (centralMode_) {
        uint64_t entries = EndRecord.Entries;
        uint64_t dirSize = EndRecord.DirSize;
        if (ZipFlags & zfEnding64) {
            entries = Zip64EndRecord.Entries;
            dirSize = Zip64EndRecord.DirSize;
        } else if (IsAltEndSignature(EndRecord.Signature)) {
            entries = AltEndRecord.Entries;
            dirSize = AltEndRecord.DirSize;
        }
        expectedEntries_ = (entries == 0xFFFF && !(ZipFlags & zfEnding64)) ? 0 : entries;
        dirEnd_ = dirSize >= uint64_t(ArchiveSize) || archiveStart_ > ArchiveSize - int64_t(dirSize)
                      ? ArchiveSize
                      : archiveStart_ + int64_t(dirSize);
        headerReadSize_ = int(TCentralHeader::kSize);
    } else {
        uint8_t b[4];
        if (!ReadAt(stream_.get(), archiveStart_, b, 4)) {
            archiveStart_ = EndPos;
        } else if (GetLE32(b) == SIG_SPAN || GetLE32(b) == 0x30304B50 /* "PK00": split marker */) {
            archiveStart_ += 4;
        } else {
            bool enc;
            if (GetHeaderType(GetLE32(b), 0, enc) != htLocal) archiveStart_ = ArchiveSize;
        }
        headerReadSize_ = int(TLocalHeader::kSize);
    }
    return true;
}

namespace {
bool StartsWithI(const uint8_t* p, size_t left, const char* text) {
    size_t n = strlen(text);
    if (left < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (UpCaseChar(char(p[i])) != UpCaseChar(text[i])) return false;
    return true;
}
// The text from p up to CR, LF, NUL or a double quote, at most 256 characters.
std::string NameAt(const uint8_t* p, size_t left) {
    size_t n = 0;
    while (n < left && n < 256 && p[n] != 13 && p[n] != 10 && p[n] != 0 && p[n] != '"') ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

// A text-encoded file holds one entry: its name comes from the MIME header or the begin line.
void TRuzOV::ListTextArchive() {
    FileName.clear();
    const int64_t count = std::min<int64_t>(ArchiveSize, 32768);
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (count <= 0 || !ReadAt(stream_.get(), 0, buf.data(), count)) return;
    const size_t n = buf.size();
    for (size_t i = 0; i + 2 < n && FileName.empty(); ++i) {
        if (i != 0 && buf[i - 1] != 10) continue;
        const uint8_t* p = buf.data() + i;
        if (i + 34 < n && StartsWithI(p, n - i, "Content-Transfer-Encoding: Base64")) {
            size_t j = i + 34;
            while (j < n && buf[j - 1] != 10) ++j;
            const char* key = "Content-Disposition: attachment; filename=\"";
            if (j + 44 < n && StartsWithI(buf.data() + j, n - j, key)) FileName = NameAt(buf.data() + j + 43, n - j - 43);
        } else if (StartsWithI(p, n - i, "begin-base64 ") || StartsWithI(p, n - i, "begin 6") ||
                   StartsWithI(p, n - i, "begin 7") || StartsWithI(p, n - i, "begin 999 ")) {
            // "begin MODE NAME": the name follows the blank after the mode.
            size_t j = i + (StartsWithI(p, n - i, "begin-base64 ") ? 13 : 6);
            while (j < n && buf[j] != ' ') ++j;
            if (j + 1 < n) FileName = NameAt(buf.data() + j + 1, n - j - 1);
        }
    }
    if (FileName.empty()) return;
    if (OnReadFile) OnReadFile(this, FileName);
    FileDateTime = DosDateToDateTime(GetFileAge(archiveFile_));
    VersionMadeBy = VersionNeeded = 0;
    PackedSize = UnpackedSize = TotalPackedSize = TotalUnpackedSize = ArchiveSize;
    EntryCRC = 0;
    EntryEncrypted = false;
    MethodName.clear();
    EntryMethod = 0;
    InternalAttr = FileAttr = 32;
    EntryRatio = 0;
    DoRead(1, 0);
}

void TRuzOV::ReadEntryHeader() {
    if (IsLegacyListed(arcType_)) return ReadLegacyListed();
    if (arcType_ == atLha || arcType_ == atLhaExe || arcType_ == atLzh || arcType_ == atLzhExe) return ReadLhaListed();
    if (arcType_ == atArj || arcType_ == atArjExe) return ReadArjListed();
    if (arcType_ == atHA) return ReadHaListed();
    if (arcType_ == atMsGZ) return ReadMsGZListed();
    if (arcType_ == atTar) ReadTarHeader();
    else if (centralMode_) ReadZipCentral();
    else ReadZipLocal();
}

bool TRuzOV::ReadFailedSoFar() const {
    return !readFailure_.empty() || (stream_ && stream_->ReadErrors != stream_->ReadErrorsReported);
}

void TRuzOV::EndWalk(bool normal) {
    if (!normal && !walkFailed_ && !ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
    walkFailed_ = true;
    nextHeaderPos_ = std::max(nextHeaderPos_ + 1, ArchiveSize + 1);
}

void TRuzOV::DoRead(int fileNum, int64_t offset) {
    if (FileAttr & 0x10) FileName = AppendDirTail(FileName);
    if (OnReadBegin) OnReadBegin(this);
    OnRead(this, offset, fileNum);
    if (OnReadEnd) OnReadEnd(this);
}

void TRuzOV::ReadZipCentral() {
    TZipDirEntry& e = dirEntry_;
    uint32_t sig = 0;
    const TDirStep step = ReadCentralEntry(*this, stream_.get(), ArchiveSize, nextHeaderPos_, e, sig);
    if (step == TDirStep::Broken) return EndWalk(false);
    if (step == TDirStep::NotCentral) {
        // The normal end is one of the records that follow the directory.
        if (!IsEndOfDirectorySig(sig) && !(headersRead_ > 0 && archiveStart_ >= dirEnd_)) return EndWalk(false);
        nextHeaderPos_ = std::max(nextHeaderPos_ + int64_t(TCentralHeader::kSize), ArchiveSize + 1);
        return;
    }
    ++headersRead_;
    const TCentralHeader& c = e.Central;
    // The record is consumed here: its buffers change places with the component's.
    RawName.swap(e.RawName);
    StoredName.swap(e.Name);
    SetFileName(StoredName);
    if (OnReadFile) OnReadFile(this, FileName);
    // (Unless the start could not be read while the kind was recognised: then nothing is known.)
    if (arcType_ != atZipDS && arcType_ != atZipMV && arcType_ != atZipExe && !(ZipFlags & zfLocalAtStart) &&
        readFailure_.empty())
        DoError(FileName, "", "0", E_BADHEADER);
    nextHeaderPos_ = e.NextPos;

    if (RawName.find('\0') != std::string::npos) {
        DoError(archiveFile_, "", "0", E_INVALIDNAME);
        return;
    }
    const bool isDir = (c.ExternalAttr & 0x10) || FileName.empty() || FileName.back() == '/';
    if (!MatchesFileSpec(FileName, FileSpec, RecurseDirs, ExcludeSpec)) return;
    const uint64_t packed = e.Packed;
    const uint64_t unpacked = e.Unpacked;
    const uint64_t offset = e.LocalOffset;
    // Sizes no archive can hold (beyond the signed range, packed data larger than the file) and
    // offsets past the file are a damaged header: such an entry is not listed.
    // (Parts of split or spanned sets are measured against their own part, not this file.)
    const bool onePart = arcType_ != atZipMV && arcType_ != atZipDS;
    if (unpacked > uint64_t(INT64_MAX) || packed > uint64_t(INT64_MAX) || offset > uint64_t(INT64_MAX) ||
        (onePart && (packed > uint64_t(ArchiveSize) || offset > uint64_t(ArchiveSize)))) {
        DoError(FileName, "", "0", E_BADHEADER);
        return;
    }
    if (isDir) {
        if (!ShowEmptyDirs) return;
        ++FileCount;
    } else {
        ++FileCount;
        AddToTotal(TotalPackedSize, int64_t(packed));
        AddToTotal(TotalUnpackedSize, int64_t(unpacked));
    }
    if (GetCancel()) return;
    FileDateTime = DosDateToDateTime(c.DosDateTime);
    EntryDosDate = c.DosDateTime;
    VersionMadeBy = c.VersionMadeBy;
    VersionNeeded = c.VersionNeeded;
    EntryCRC = c.Crc32;
    EntryEncrypted = (c.Flags & gpEncrypted) != 0;
    PackedSize = int64_t(packed);
    if (EntryEncrypted && c.Method != 99 && e.Aes.HeaderId != xidAes && packed >= 12) PackedSize -= 12;
    UnpackedSize = int64_t(unpacked);
    EntryMethod = c.Method;
    InternalAttr = c.InternalAttr;
    FileAttr = uint16_t(c.ExternalAttr & 0xFFFF);
    if (isDir) FileAttr |= 0x10;
    if (c.ExternalAttr & (0x10 | 0x08)) MethodName.clear();
    else GetCompressMethodName(c.Method, c.Flags & gpDeflateOptions, MethodName);
    EntryRatio = uint8_t(CalcRatio(int64_t(unpacked), int64_t(packed)));
    const uint32_t disk = e.Disk;
    if (arcType_ == atZipDS) {
        char label[32];
        snprintf(label, sizeof label, "PKBACK# %.3u", disk + 1);
        CurrentVolume = label;
    } else if (arcType_ == atZipMV) {
        VolumeNumber = int(disk);
        uint32_t last = (ZipFlags & zfEnding64) ? Zip64EndRecord.ThisDisk : EndRecord.ThisDisk;
        CurrentVolume = disk >= last ? archiveFile_ : MakeSplitVolumeName(int(disk) + 1, archiveFile_);
    }
    DoRead(FileCount, int64_t(offset) + HeaderShift);
}

// Skips the data of an entry whose sizes follow it (flag bit 3 with zero local sizes): finds the
// data descriptor whose packed size equals the distance walked, followed by the next header.
bool TRuzOV::SkipToNextLocal(int64_t dataStart, bool zip64) {
    const size_t ddLen = zip64 ? 24 : 16;
    std::vector<uint8_t> buf(65536 + 32);
    int64_t pos = dataStart;
    while (pos < ArchiveSize) {
        int64_t want = std::min<int64_t>(int64_t(buf.size()), ArchiveSize - pos);
        if (!ReadAt(stream_.get(), pos, buf.data(), want)) return false;
        for (int64_t i = 0; i + int64_t(ddLen) + 4 <= want; ++i) {
            if (buf[size_t(i)] != 'P' || GetLE32(buf.data() + i) != SIG_SPAN) continue;
            TDataDescriptor dd;
            if (!dd.Read(buf.data() + i, size_t(want - i), zip64)) continue;
            if (dd.PackedSize > uint64_t(INT64_MAX) || dd.UnpackedSize > uint64_t(INT64_MAX)) continue;
            if (int64_t(dd.PackedSize) != pos + i - dataStart) continue;
            uint32_t next = GetLE32(buf.data() + i + int64_t(ddLen));
            bool enc;
            if (GetHeaderType(next, 0, enc) == htLocal || GetHeaderType(next, 1, enc) == htCentral ||
                IsEndOfDirectorySig(next)) {
                nextHeaderPos_ = pos + i + int64_t(ddLen);
                PackedSize = int64_t(dd.PackedSize);
                UnpackedSize = int64_t(dd.UnpackedSize);
                EntryCRC = dd.Crc32;
                return true;
            }
        }
        if (want < int64_t(buf.size())) break;
        pos += want - int64_t(ddLen) - 4;   // overlap so a descriptor across the seam is seen
    }
    return false;
}

void TRuzOV::ReadZipLocal() {
    zipLocalWalk_ = true;
    uint8_t h[TLocalHeader::kSize];
    if (!ReadAt(stream_.get(), nextHeaderPos_, h, sizeof h)) return EndWalk(false);
    nextHeaderPos_ += int64_t(sizeof h);
    bool encrypted;
    const uint32_t sig = GetLE32(h);
    if (GetHeaderType(sig, 0, encrypted) != htLocal) {
        bool enc2;
        bool normal = IsEndOfDirectorySig(sig) || (headersRead_ > 0 && GetHeaderType(sig, 1, enc2) == htCentral);
        if (!normal) return EndWalk(false);
        nextHeaderPos_ = std::max(nextHeaderPos_, ArchiveSize + 1);
        return;
    }
    if (encrypted) DecryptHeader(h, sizeof h, 0, HeaderKeys, SeedHeaderKeys);
    LocalHeader.Read(h);
    ++headersRead_;
    const TLocalHeader& l = LocalHeader;
    nameBuf_.resize(l.NameLength);
    if (l.NameLength && !ReadAt(stream_.get(), nextHeaderPos_, nameBuf_.data(), l.NameLength)) return EndWalk(false);
    nextHeaderPos_ += l.NameLength;
    if (encrypted) HeaderKeys.Decrypt(nameBuf_.data(), nameBuf_.size());
    if (nextHeaderPos_ + l.ExtraLength > ArchiveSize) return EndWalk(false);
    stream_->Seek(nextHeaderPos_, soFromBeginning);
    const uint32_t unp32 = l.UnpackedSize, pk32 = l.PackedSize;
    ParseExtraFields(stream_.get(), l.ExtraLength, 0, false);
    const bool zip64 = unp32 == 0xFFFFFFFFu || pk32 == 0xFFFFFFFFu;
    RawName.assign(reinterpret_cast<const char*>(nameBuf_.data()), nameBuf_.size());
    StoredName = OemToAnsiEntryName(arcType_, false, 0, l.Flags, RawName, TranslateOemChar);
    SetFileName(StoredName);
    if (OnReadFile) OnReadFile(this, FileName);
    const int64_t headerPos = archiveStart_;
    const int64_t dataStart = nextHeaderPos_ + l.ExtraLength;
    const uint64_t packed = (uint64_t(Zip64Extra.PackedHigh) << 32) | l.PackedSize;
    const uint64_t unpacked = (uint64_t(Zip64Extra.UnpackedHigh) << 32) | l.UnpackedSize;
    FileDateTime = DosDateToDateTime(l.DosDateTime);
    EntryDosDate = l.DosDateTime;
    VersionMadeBy = VersionNeeded = l.VersionNeeded;
    EntryCRC = l.Crc32;
    EntryEncrypted = (l.Flags & gpEncrypted) != 0;
    PackedSize = int64_t(packed);
    UnpackedSize = int64_t(unpacked);
    // Sizes that follow the data: find the descriptor; otherwise skip the known packed size and
    // a descriptor that may follow it.
    if ((l.Flags & gpDataDescriptor) && packed == 0) {
        if (!SkipToNextLocal(dataStart, zip64)) {
            // No descriptor: the entry is listed and the walk ends here.
            nextHeaderPos_ = ArchiveSize + 1;
        }
    } else {
        // Compared without forming the sum: a packed size from the header may be anything.
        if (packed > uint64_t(ArchiveSize) || int64_t(packed) > ArchiveSize - dataStart) return EndWalk(false);
        if (unpacked > uint64_t(INT64_MAX)) return EndWalk(false);
        nextHeaderPos_ = dataStart + int64_t(packed);
        if (l.Flags & gpDataDescriptor) {
            uint8_t b[4];
            if (ReadAt(stream_.get(), nextHeaderPos_, b, 4) && GetLE32(b) == SIG_SPAN) {
                nextHeaderPos_ += zip64 ? 24 : 16;
            } else if (ReadAt(stream_.get(), nextHeaderPos_ + (zip64 ? 20 : 12), b, 4)) {
                bool enc;
                uint32_t s = GetLE32(b);
                if (GetHeaderType(s, 0, enc) == htLocal || GetHeaderType(s, 1, enc) == htCentral)
                    nextHeaderPos_ += zip64 ? 20 : 12;
            }
        }
    }
    if (RawName.find('\0') != std::string::npos) {
        DoError(archiveFile_, "", "0", E_INVALIDNAME);
        return;
    }
    if (!MatchesMaskList(FileName, FileSpec, &ExcludeSpec)) return;
    const bool isDir = FileName.empty() || FileName.back() == '/';
    if (isDir) {
        if (!ShowEmptyDirs) return;
        ++FileCount;
    } else {
        ++FileCount;
        AddToTotal(TotalPackedSize, PackedSize);
        AddToTotal(TotalUnpackedSize, UnpackedSize);
    }
    if (GetCancel()) return;
    if (EntryEncrypted && l.Method != 99 && EncryptionExtra.HeaderId != xidAes && PackedSize >= 12) PackedSize -= 12;
    EntryMethod = l.Method;
    InternalAttr = 0;
    FileAttr = isDir ? 0x10 : 0;
    GetCompressMethodName(l.Method, l.Flags & gpDeflateOptions, MethodName);
    EntryRatio = uint8_t(CalcRatio(UnpackedSize, int64_t(packed)));
    DoRead(FileCount, headerPos);
}

// One tar entry through the tar walk. Files, folders and links are listed; long-name and pax
// records, devices and FIFOs are not.
void TRuzOV::ReadTarHeader() {
    TTarEntry e;
    std::string why;
    TStream32* in = stream_.get();
    const TarReadFn read = [in](int64_t pos, void* buf, size_t n) { return ReadAt(in, pos, buf, int64_t(n)); };
    const TarStep step = ReadTarEntry(read, ArchiveSize, nextHeaderPos_, e, &why);
    if (step == TarStep::End) return EndWalk(true);
    if (step != TarStep::Entry) {
        if (!ReportReadError(in, "")) DoError(archiveFile_, why, "0", E_BADHEADER);
        return EndWalk(true);
    }
    nextHeaderPos_ = e.NextPos;
    ReportTarEntry(e);
}

void TRuzOV::ReportTarEntry(const TTarEntry& e) {
    if (e.Name.empty()) return;
    const bool isDir = e.IsDir() || e.Name.back() == '/';
    if (!isDir && !e.IsFile() && !e.IsSymlink() && !e.IsHardLink()) return;
    RawName = e.Name;
    StoredName = e.Name;
    SetFileName(isDir ? RemoveDirTail(e.Name) : e.Name);
    if (OnReadFile) OnReadFile(this, FileName);
    if (!MatchesFileSpec(FileName, FileSpec, RecurseDirs, ExcludeSpec)) return;
    const int64_t size = isDir ? 0 : e.IsFile() ? int64_t(e.Size) : int64_t(e.LinkName.size());
    if (isDir) {
        if (!ShowEmptyDirs) return;
        ++FileCount;
    } else {
        ++FileCount;
        TotalPackedSize += size;
        TotalUnpackedSize += size;
    }
    FileDateTime = UnixToDateTime(e.MTime);
    EntryDosDate = UnixToDosTime(e.MTime);
    VersionMadeBy = VersionNeeded = 0;
    int64_t sum = 0;
    TarNumber(e.Block + 148, 8, sum);
    EntryCRC = uint32_t(sum);
    EntryEncrypted = false;
    PackedSize = UnpackedSize = size;
    EntryMethod = 0;
    InternalAttr = FileAttr = isDir ? 0x10 : 0;
    GetCompressMethodName(0, 0, MethodName);
    EntryRatio = 0;
    DoRead(FileCount, e.HeaderPos);
}


bool TRuzOV::ListNestedTar() {
    std::unique_ptr<TUnStream> reader = CreateReaderAs<TUnStream>(arcType_);
    if (!reader || !reader->StartsWithTar(stream_.get())) return false;
    reader->CancelRef = CancelRef ? CancelRef : &Cancel;
    // The headers are read as the decoder delivers the tar: nothing is stored, every entry is
    // reported as soon as its header has come.
    TarStreamWalker walk;
    walk.OnEntry = [this](const TTarEntry& e) {
        if (!GetCancel()) ReportTarEntry(e);
        return false;
    };
    std::string why;
    TStream32* in = stream_.get();
    const CodecStatus status = reader->DecodeFromStart(
        in,
        [&](const uint8_t* p, size_t n) {
            ProcessMessages();
            if (GetCancel()) return false;
            // The rest after the archive's end is still decoded: the stream's own check decides.
            if (!walk.Done()) walk.Feed(p, n);
            return !walk.Done() || walk.Result() == TarStep::End;
        },
        why);
    const TarStep step = walk.Finish(status == CodecStatus::Ok);
    if (GetCancel() || status == CodecStatus::Cancelled) return true;
    if (step == TarStep::Broken) DoError(archiveFile_, walk.Why(), "0", E_BADHEADER);
    else if (status != CodecStatus::Ok && !(status == CodecStatus::WriteFailed && walk.Done()))
        DoError(archiveFile_, why.empty() ? CodecStatusText(status) : why, "0", E_CORRUPT);
    return true;
}

namespace {

// Output bytes the lister decodes to learn a one-entry stream's size (about a second at most for
// either); a longer stream is not decoded to the end.
constexpr int64_t kCountLimitGZip = int64_t(256) << 20;
constexpr int64_t kCountLimitBZip2 = int64_t(64) << 20;

// The unpacked size of one deflate member of `packed` bytes whose trailer says `isize` (the size
// modulo 2^32): the one value of isize + k * 2^32 that such a member can hold, or -1 when more than
// one can (or none). A deflate member holds at least its packed size less 5 bytes per stored block
// of at most 65,535 bytes, and at most 1,032 bytes per packed byte (a 258-byte match in two bits).
int64_t CertainISize(int64_t packed, uint32_t isize) {
    if (packed < 0) return -1;
    const int64_t low = std::max<int64_t>(0, packed - 5 * (packed / 65535 + 1));
    const int64_t high = packed * 1032 + 1032;
    int64_t candidate = isize, found = -1;
    int count = 0;
    for (; candidate <= high && count < 2; candidate += int64_t(1) << 32)
        if (candidate >= low) {
            found = candidate;
            ++count;
        }
    return count == 1 ? found : -1;
}

}  // namespace

// The unpacked size of the one-entry stream by decoding it to the end, when it ends within the
// count limit and checks out (every member, each with its check value); -2 when it runs past the
// limit, -1 when it is damaged.
int64_t TRuzOV::CountDecodedSize() {
    const int64_t limit = arcType_ == atBz2 ? kCountLimitBZip2 : kCountLimitGZip;
    std::unique_ptr<TUnStream> reader = CreateReaderAs<TUnStream>(arcType_);
    if (!reader) return -1;
    reader->CancelRef = CancelRef ? CancelRef : &Cancel;
    int64_t n = 0;
    bool over = false;
    std::string why;
    const CodecStatus status = reader->DecodeFromStart(
        stream_.get(),
        [&](const uint8_t*, size_t k) {
            ProcessMessages();
            if (GetCancel()) return false;
            n += int64_t(k);
            over = n > limit;
            return !over;
        },
        why);
    if (over) return -2;
    return status == CodecStatus::Ok ? n : -1;
}

// GZIP (and compress): one entry. Its name is the stored FNAME when there is one (last component
// only, as an extraction would write it), else the archive's name without ".gz". The unpacked size
// is counted by decoding a stream of moderate size; a longer GZIP member's size is taken from its
// trailer only where no other size fits its packed size (the trailer keeps the size modulo 4 GiB,
// and of the last member only); otherwise it is not known (-1).
void TRuzOV::ListGZip() {
    uint8_t h[10] = {};
    const bool deflate = ArchiveSize >= 2 && ReadAt(stream_.get(), 0, h, 2) && h[0] == 0x1F && h[1] == 0x8B;
    // A deflate member has a 10-byte header and an 8-byte trailer; compress data can be 3 bytes.
    if (ArchiveSize < (deflate ? 18 : 3) || !ReadAt(stream_.get(), 0, h, deflate ? 10 : 3)) {
        if (!ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
        return;
    }
    std::string name;
    int64_t pos = deflate ? 10 : 3;
    uint32_t mtime = 0;
    auto skipZString = [&](std::string* keep) {
        uint8_t buf[1024];
        for (;;) {
            const int64_t n = std::min<int64_t>(sizeof buf, ArchiveSize - pos);
            if (n <= 0 || !ReadAt(stream_.get(), pos, buf, n)) return;
            const uint8_t* end = std::find(buf, buf + n, uint8_t(0));
            if (keep && keep->size() < 1024) keep->append(reinterpret_cast<char*>(buf), size_t(end - buf));
            pos += end - buf;
            if (end != buf + n) {
                ++pos;
                return;
            }
        }
    };
    if (deflate) {
        const uint8_t flags = h[3];
        mtime = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
        if (flags & 0x04) {
            uint8_t x[2];
            if (!ReadAt(stream_.get(), pos, x, 2)) return;
            pos += 2 + (x[0] | x[1] << 8);
        }
        if (flags & 0x08) {
            std::string stored;
            skipZString(&stored);
            // A stored name is tidied as the archive's own name is (data.tgz, backup_tar: *.tar),
            // as the reader names its output.
            name = GetFileName(stored);
            if (!name.empty() && name != "." && name != "..") name = TidyGZipName(name);
        }
        if (flags & 0x10) skipZString(nullptr);
        if (flags & 0x02) pos += 2;
    }
    if (name.empty() || name == "." || name == "..") name = TidyGZipName(GetFileName(archiveFile_));
    FileName = name;
    RawName = StoredName = name;
    if (OnReadFile) OnReadFile(this, FileName);
    PackedSize = std::max<int64_t>(ArchiveSize - pos - (deflate ? 8 : 0), 0);
    EntryCRC = 0;
    uint32_t isize = 0;
    uint8_t t[8] = {};
    if (deflate && ReadAt(stream_.get(), ArchiveSize - 8, t, 8)) {
        EntryCRC = GetLE32(t);
        isize = GetLE32(t + 4);
    }
    UnpackedSize = CountDecodedSize();
    // Too long to count: the trailer, where it can only mean one size. A damaged stream's trailer
    // says nothing.
    if (UnpackedSize == -2) UnpackedSize = deflate ? CertainISize(PackedSize, isize) : -1;
    else if (UnpackedSize < 0) UnpackedSize = -1;
    FileDateTime = deflate && mtime ? UnixToDateTime(mtime) : DosDateToDateTime(GetFileAge(archiveFile_));
    EntryDosDate = 0;
    EntryEncrypted = false;
    VersionMadeBy = VersionNeeded = 0;
    EntryMethod = deflate ? h[2] : 144;
    GetCompressMethodName(EntryMethod, 0, MethodName);
    InternalAttr = FileAttr = 0;
    ++FileCount;
    TotalPackedSize += PackedSize;
    if (UnpackedSize > 0) TotalUnpackedSize += UnpackedSize;
    EntryRatio = UnpackedSize < 0 ? 0 : uint8_t(CalcRatio(UnpackedSize, PackedSize));
    DoRead(FileCount, 0);
}

// BZIP2: one entry named after the archive. The stream keeps no unpacked size: it is counted by
// decoding a stream of moderate size, and is not known (-1) for a longer one.
void TRuzOV::ListBZip2() {
    FileName = RawName = StoredName = TidyBZipName(GetFileName(archiveFile_));
    FileDateTime = DosDateToDateTime(GetFileAge(archiveFile_));
    PackedSize = std::max<int64_t>(ArchiveSize - 10, 0);
    UnpackedSize = std::max<int64_t>(CountDecodedSize(), -1);
    EntryCRC = 0;
    EntryEncrypted = false;
    VersionMadeBy = VersionNeeded = 0;
    uint8_t h[4] = {};
    ReadAt(stream_.get(), 0, h, 4);
    EntryMethod = h[3] >= '1' && h[3] <= '9' ? h[3] - '0' : 0;
    MethodName.clear();
    InternalAttr = FileAttr = 0;
    FileCount = 1;
    TotalPackedSize = PackedSize;
    TotalUnpackedSize = std::max<int64_t>(UnpackedSize, 0);
    EntryRatio = UnpackedSize < 0 ? 0 : uint8_t(CalcRatio(UnpackedSize, PackedSize));
    DoRead(1, 11);
}

void TRuzOV::ReportListed(bool isDir, int64_t headerPos) {
    if (OnReadFile) OnReadFile(this, FileName);
    if (!MatchesMaskList(FileName, FileSpec, &ExcludeSpec)) return;
    if (isDir) {
        if (!ShowEmptyDirs) return;
        FileAttr |= 0x10;
        ++FileCount;
    } else {
        ++FileCount;
        TotalPackedSize += PackedSize;
        TotalUnpackedSize += UnpackedSize;
    }
    if (GetCancel()) return;
    EntryRatio = uint8_t(CalcRatio(UnpackedSize, PackedSize));
    DoRead(FileCount, headerPos);
}

void TRuzOV::ReadLhaListed() {
    TLzhEntry e;
    const LhaStep step = ReadLhaEntry(stream_.get(), nextHeaderPos_, ArchiveSize, TranslateOemChar, e);
    if (step == LhaStep::End) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    if (step == LhaStep::Broken) return EndWalk(false);
    nextHeaderPos_ = e.NextPos;
    RawName = e.RawName;
    StoredName = e.Name;
    SetFileName(StoredName);
    FileDateTime = DosDateToDateTime(e.DosTime);
    EntryDosDate = e.DosTime;
    VersionMadeBy = VersionNeeded = 0;
    PackedSize = std::min<int64_t>(e.Packed, e.Unpacked);
    UnpackedSize = e.Unpacked;
    EntryCRC = e.Crc;
    EntryEncrypted = false;
    FileAttr = e.IsDir() ? 0x10 : e.Attr;
    InternalAttr = 32;
    EntryMethod = uint8_t(e.Method[3]);
    GetCompressMethodName(e.MethodChar() ? uint16_t(e.Method[3]) : 0xFFFF, 0, MethodName);
    ReportListed(e.IsDir(), e.HeaderPos);
}

// ARJ: the entries of every volume of a set. A file that continues in the next volume is listed
// once, with the sizes of all its pieces; the listing then goes on in the volume where it ended.
// A piece continuing a file of an earlier volume that was not listed (the listing began at a later
// volume) is not listed.
void TRuzOV::ReadArjListed() {
    TArjEntry e;
    const ArjStep step = ReadArjHeader(stream_.get(), nextHeaderPos_, ArchiveSize, false, TranslateOemChar, e);
    if (step == ArjStep::End) {
        if (arjMultiVolume_ && !GetCancel() && OpenNextArjVolume()) return;
        if (!volumeSwitched_) nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    if (step == ArjStep::Broken) return EndWalk(false);
    nextHeaderPos_ = e.NextPos;
    if (e.Flags & arjExtFile) return;
    RawName = e.RawName;
    StoredName = e.Name;
    SetFileName(StoredName);
    // Unix seconds are kept to the second; a DOS date-time has only even seconds.
    FileDateTime = e.UnixTime ? UnixToDateTime(e.UnixTime) : DosDateToDateTime(e.DosTime);
    EntryDosDate = e.DosTime;
    VersionMadeBy = e.Version;
    VersionNeeded = e.MinVersion;
    PackedSize = e.Packed;
    UnpackedSize = e.Unpacked;
    EntryCRC = e.Crc;
    EntryEncrypted = (e.Flags & arjGarbled) != 0;
    const bool isDir = e.FileType == arjDirectory;
    FileAttr = isDir ? 0x10 : uint16_t(e.HostOs == 2 ? 0x20 : e.AccessMode);
    InternalAttr = FileAttr;
    EntryMethod = e.Method;
    GetCompressMethodName(e.Method, 0, MethodName);
    if (e.FileType == arjLabel || e.FileType == arjChapter) return;
    if (e.Flags & arjVolume) {
        // The pieces in the following volumes: each volume's first entry continues the file.
        int64_t packed = e.Packed, unpacked = e.Unpacked;
        uint8_t flags = e.Flags;
        while (flags & arjVolume) {
            // A volume that is not there ends the listing; the file is not listed with a part of
            // its size.
            if (GetCancel() || !OpenNextArjVolume()) {
                nextHeaderPos_ = ArchiveSize + 1;
                volumeSwitched_ = true;
                return;
            }
            TArjEntry c;
            if (ReadArjHeader(stream_.get(), nextHeaderPos_, ArchiveSize, false, TranslateOemChar, c) != ArjStep::Entry ||
                !(c.Flags & arjExtFile) || c.Name != e.Name)
                return EndWalk(false);
            packed += c.Packed;
            unpacked += c.Unpacked;
            flags = c.Flags;
            nextHeaderPos_ = c.NextPos;
        }
        // Back to the whole file's fields (opening a volume may have run event handlers).
        RawName = e.RawName;
        StoredName = e.Name;
        SetFileName(StoredName);
        PackedSize = packed;
        UnpackedSize = unpacked;
    }
    ReportListed(isDir, e.HeaderPos);
}

bool TRuzOV::OpenNextArjVolume() {
    std::string next = TUnARJ::ArjVolumeName(arjFirst_, arjVolume_ + 1);
    if (!DoNextVolume(next, arjVolume_ + 1)) return false;
    auto f = std::make_unique<TFileStream32>(next, fmOpenRead | fmShareDenyWrite);
    if (f->Handle < 0) {
        DoError(next, "", next, E_OPEN);
        return false;
    }
    ++arjVolume_;
    stream_ = std::move(f);
    ArchiveSize = EndPos = stream_->GetSize();
    CurrentVolume = next;
    volumeSwitched_ = true;
    TArjEntry m;
    if (ReadArjHeader(stream_.get(), 0, ArchiveSize, true, TranslateOemChar, m) != ArjStep::Entry) {
        DoError(next, "", next, E_BADHEADER);
        walkFailed_ = true;
        nextHeaderPos_ = ArchiveSize + 1;
        return false;
    }
    arjMultiVolume_ = (m.Flags & arjVolume) != 0;
    nextHeaderPos_ = m.NextPos;
    return true;
}

}  // namespace vexlo::archive

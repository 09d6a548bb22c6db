#include "archive/formats/ace/zivUnACE.h"

#include "archive/codecs/ZlibInflate.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/common/EntryData.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vexlo::archive {

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Main header body: type (1), flags (2), "**ACE**" (7), version to extract (1), version of the
// creator (1), host (1), volume number (1), date (4), reserved (8), then optional fields.
constexpr uint16_t kMainMin = 26;
// File block body up to the name: type, flags, packed size, size, date, attributes, CRC-32,
// type/quality/parameters of the method (4), reserved (2), name length (2).
constexpr uint16_t kFileMin = 31;

// Reads the 4-byte prefix and the body of a block. False with `why` when it does not fit or its
// check value is wrong (only when `verify`).
bool ReadBody(TStream32* s, int64_t pos, int64_t size, std::vector<uint8_t>& body, bool verify, std::string& why) {
    uint8_t head[4];
    if (pos + 4 > size || !ReadAt(s, pos, head, 4)) {
        why = "ACE: a header is cut short by the end of the file";
        return false;
    }
    const uint16_t n = Le16(head + 2);
    if (n == 0 || pos + 4 + n > size) {
        why = "ACE: a header is cut short by the end of the file";
        return false;
    }
    body.resize(n);
    if (!ReadAt(s, pos + 4, body.data(), n)) {
        why = "ACE: a header cannot be read";
        return false;
    }
    if (verify && AceHeaderCheck(body.data(), n) != Le16(head)) {
        why = "ACE: a header's check value does not match (the archive is damaged)";
        return false;
    }
    return true;
}

AceStep ParseBlock(TStream32* s, int64_t pos, int64_t size, TAceEntry& e, std::string& why, bool verify) {
    if (pos + 4 > size) return AceStep::End;
    std::vector<uint8_t> b;
    if (!ReadBody(s, pos, size, b, verify, why)) return AceStep::Broken;
    const uint16_t n = uint16_t(b.size());
    e = TAceEntry{};
    e.HeaderPos = pos;
    e.DataPos = pos + 4 + n;
    if (n < 3) {
        why = "ACE: a header is too short";
        return AceStep::Broken;
    }
    e.Flags = Le16(b.data() + 1);
    uint32_t add = 0;
    if (e.Flags & aceFileAddSize) {
        if (n < 7) {
            why = "ACE: a header is too short";
            return AceStep::Broken;
        }
        add = Le32(b.data() + 3);
    }
    e.NextPos = e.DataPos + int64_t(add);
    if (e.NextPos > size) {
        why = "ACE: a block's data runs past the end of the file (the archive is cut short)";
        return AceStep::Broken;
    }
    if (b[0] != 1) return b[0] == 0 ? (why = "ACE: a second main header inside the archive", AceStep::Broken)
                                    : AceStep::Other;
    if (n < kFileMin || !(e.Flags & aceFileAddSize)) {
        why = n < kFileMin ? "ACE: a file header is too short" : "ACE: a file header without the size of its data";
        return AceStep::Broken;
    }
    e.Packed = add;
    e.Unpacked = Le32(b.data() + 7);
    e.DosDate = Le32(b.data() + 11);
    e.Attributes = Le32(b.data() + 15);
    e.Crc = Le32(b.data() + 19);
    e.Method = b[23];
    e.Quality = b[24];
    e.Params = Le16(b.data() + 25);
    const uint16_t nameLen = Le16(b.data() + 29);
    if (nameLen == 0 || kFileMin + nameLen > n) {
        why = "ACE: a file header's name does not fit the header";
        return AceStep::BadEntry;
    }
    e.Name.assign(reinterpret_cast<const char*>(b.data() + kFileMin), nameLen);
    if (e.Name.find('\0') != std::string::npos) {
        why = "ACE: a file name holds a NUL character";
        return AceStep::Broken;
    }
    return AceStep::File;
}

const std::vector<std::string>& AllFiles() {
    static const std::vector<std::string> all{"*"};
    return all;
}

}  // namespace

uint16_t AceHeaderCheck(const uint8_t* body, size_t n) {
    const uint32_t reg = ~uint32_t(crc32(0, body, uInt(n)));
    return uint16_t(reg & 0xFFFF);
}

bool ReadAceMain(TStream32* s, int64_t pos, int64_t size, TAceMain& m, std::string& why) {
    std::vector<uint8_t> b;
    if (!ReadBody(s, pos, size, b, true, why)) return false;
    if (b.size() < kMainMin || b[0] != 0 || std::memcmp(b.data() + 3, "**ACE**", 7) != 0) {
        why = "ACE: the archive's main header is missing";
        return false;
    }
    m.Flags = Le16(b.data() + 1);
    m.VerExtract = b[10];
    m.VerCreated = b[11];
    m.Host = b[12];
    m.Volume = b[13];
    m.DosDate = Le32(b.data() + 14);
    m.NextPos = pos + 4 + int64_t(b.size());
    return true;
}

AceStep ReadAceBlock(TStream32* s, int64_t pos, int64_t size, TAceEntry& e, std::string& why) {
    return ParseBlock(s, pos, size, e, why, true);
}

std::string AceVolumeName(const std::string& anyVolume, int volume) {
    const size_t slash = anyVolume.rfind('/');
    const size_t dot = anyVolume.rfind('.');
    std::string base = anyVolume;
    char letter = 'c';
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        base = anyVolume.substr(0, dot);
        if (dot + 1 < anyVolume.size() && std::isupper(static_cast<unsigned char>(anyVolume[dot + 1]))) letter = 'C';
    }
    char num[16];
    std::snprintf(num, sizeof num, "%02d", volume);
    return base + "." + letter + num;
}

bool WalkAceHeaders(TZipCommon& owner, const std::string& fileName, int64_t start, std::vector<TAceEntry>& out,
                    uint8_t& creatorVersion) {
    TFileStream32 s(fileName, fmOpenRead | fmShareDenyWrite);
    if (s.Handle < 0) {
        owner.DoError(fileName, "", fileName, E_OPEN);
        return false;
    }
    const int64_t size = s.GetSize();
    uint8_t m[31];
    if (!ReadAt(&s, start, m, sizeof m)) {
        owner.DoError(fileName, "", "0", E_BADHEADER);
        return false;
    }
    creatorVersion = m[15];
    int64_t pos = start + Le16(m + 2) + 4;
    while (!owner.GetCancel()) {
        TAceEntry e;
        std::string why;
        // The lister takes the headers as they are; their check values are the reader's matter.
        const AceStep step = ParseBlock(&s, pos, size, e, why, false);
        if (step == AceStep::End || step == AceStep::Other) break;   // only file blocks are listed
        if (step == AceStep::Broken) {
            owner.DoError(fileName, why, "0", E_BADHEADER);
            return false;
        }
        if (step == AceStep::BadEntry) {
            // The entry is passed over; the blocks after it are listed.
            owner.DoError(fileName, why, "0", E_BADHEADER);
            pos = e.NextPos;
            continue;
        }
        out.push_back(e);
        pos = e.NextPos;
    }
    return true;
}

// --- the reader ----------------------------------------------------------------------------------

TUnACE::TUnACE() = default;
TUnACE::~TUnACE() = default;

std::string TUnACE::MissingFeature(const TAceEntry& e) {
    if (e.Flags & aceFileEncrypted) return "ACE: encrypted entries are not supported";
    switch (e.Method) {
    case aceStored: return {};
    case aceLz77: return "ACE: the LZ77 compression of ACE 1.0 is not supported";
    case aceBlocked: return "ACE: the compression of ACE 2.0 (LZ77 with the EXE and DELTA filters, SOUND and PIC modes) is not supported";
    default: return "ACE: compression type " + std::to_string(e.Method) + " is not supported";
    }
}

void TUnACE::ExtractArchive(TStream32*&, TStream32*&) {
    const std::string first = archiveFile_;
    std::unique_ptr<TStream32> in = std::make_unique<TFileStream32>(first, fmOpenRead | fmShareDenyWrite);
    if (static_cast<TFileStream32*>(in.get())->Handle < 0) {
        DoError(first, "", first, E_OPEN);
        return;
    }
    pending_ = false;
    ArchiveSize = in->GetSize();
    VolumeName = first;
    int64_t start = ArchiveOffset > 0 ? ArchiveOffset : 0;
    std::string current = first;
    TAceMain main;
    bool firstVolume = true;
    int expected = -1;   // the volume number the next volume must carry
    for (int volumes = 0;; ++volumes) {
        if (!firstVolume) {
            TAceMain peek;
            std::string why;
            if (!ReadAceMain(in.get(), 0, in->GetSize(), peek, why)) {
                if (pending_) AbandonPending(why, E_BADHEADER);
                else DoError(current, why, current, E_BADHEADER);
                break;
            }
            if (peek.Volume != expected) {
                const std::string msg = "ACE: " + current + " is volume " + std::to_string(peek.Volume) +
                                        " of its set, not volume " + std::to_string(expected);
                if (pending_) AbandonPending(msg, E_OUTOFSEQUENCE);
                else DoError(current, msg, current, E_OUTOFSEQUENCE);
                break;
            }
        }
        if (!ExtractVolume(in.get(), start, firstVolume, main) || GetCancel()) break;
        if (!(main.Flags & aceMainMultiVolume)) break;
        if (volumes >= 999) {
            DoError("", "", current, E_MAXVOLUMES);
            break;
        }
        std::string next = AceVolumeName(current, main.Volume);
        if (!FileExistsAttr(next)) {
            // Without a file that goes on, the set may well end here: a missing later volume is
            // only asked for when a file needs it.
            if (!pending_) break;
            const std::string notFound = "ACE: the rest of the file is in the volume " + next + ", which was not found";
            if (!OnNextVolume) {
                DoError("", "OnNextVolume", next, E_REQUIREDEVENT);
                AbandonPending(notFound, E_FILENOTFOUND);
                NoteMissingVolume(next);
                break;
            }
            std::string asked = next;
            bool cancel = false;
            {
                TimerPause pause(Timer);
                while (!cancel && !FileExistsAttr(asked)) OnNextVolume(this, asked, main.Volume + 1, false, cancel);
            }
            if (cancel && FileExistsAttr(asked)) {   // refusing a volume that is there is a cancel
                SetCancel(true);
                AbandonPending("", 0);
                break;
            }
            if (cancel) {
                // A volume that is not there ends the run; nobody cancelled anything.
                AbandonPending(notFound, E_FILENOTFOUND);
                NoteMissingVolume(next);
                break;
            }
            next = asked;
        }
        auto s = std::make_unique<TFileStream32>(next, fmOpenRead | fmShareDenyWrite);
        if (s->Handle < 0) {
            DoError(next, "", next, E_OPEN);
            break;
        }
        // The previous volume's stream may still be the pending file's source: nothing of it is
        // read from here on.
        in = std::move(s);
        current = next;
        VolumeName = next;
        ArchiveSize = in->GetSize();
        expected = main.Volume + 1;
        start = 0;
        firstVolume = false;
    }
    if (pending_) {
        if (GetCancel()) AbandonPending("", 0);
        else AbandonPending("ACE: the file goes on in a further volume, but the set ends at " + current,
                            E_UNEXPECTED_EOF);
    }
}

void TUnACE::CountVolume(TStream32* in, int64_t pos, int64_t size) {
    TAceEntry e;
    std::string why;
    for (;;) {
        const AceStep step = ReadAceBlock(in, pos, size, e, why);
        if (step == AceStep::End || step == AceStep::Broken) break;
        pos = e.NextPos;
        if (step != AceStep::File || e.IsDir() || (e.Flags & aceFileFromPrev)) continue;
        if (!MatchesFileSpec(SafeRelativePath(e.Name, true), FileSpec.empty() ? AllFiles() : FileSpec, RecurseDirs,
                             ExcludeSpec))
            continue;
        TotalPackedSize += e.Packed;
        TotalUnpackedSize += e.Unpacked;
        if (e.DosDate > MaxFileDate) MaxFileDate = e.DosDate;
    }
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
}

bool TUnACE::ExtractVolume(TStream32* in, int64_t start, bool first, TAceMain& main) {
    const int64_t size = in->GetSize();
    std::string why;
    if (!ReadAceMain(in, start, size, main, why)) {
        DoError(VolumeName, why, VolumeName, E_BADHEADER);
        return false;
    }
    if (first) VolumeNumber = main.Volume;
    {
        TimerPause pause(Timer);
        CountVolume(in, main.NextPos, size);
    }
    int64_t pos = main.NextPos;
    while (!GetCancel()) {
        TAceEntry e;
        const AceStep step = ReadAceBlock(in, pos, size, e, why);
        if (step == AceStep::End) return true;
        if (step == AceStep::Broken) {
            if (pending_) AbandonPending(why, E_BADHEADER);
            else DoError(VolumeName, why, VolumeName, E_BADHEADER);
            return false;
        }
        pos = e.NextPos;
        if (step == AceStep::BadEntry) {
            // This entry cannot be read (a file it continued is lost with it); the next can.
            if (pending_) AbandonPending(why, E_BADHEADER);
            else DoError(VolumeName, why, VolumeName, E_BADHEADER);
            continue;
        }
        if (step == AceStep::File) ExtractEntry(in, e);
    }
    return true;
}

void TUnACE::AbandonPending(const std::string& why, int code) {
    if (!pending_) return;
    pending_ = false;
    FileName = pendingFileName_;
    const std::string& name = OperationMode == 0 ? FileName : EntryName;
    if (code) DoError(name, why, VolumeName, code);
    FinishOutput(false);
    if (OnEnd) OnEnd(this, name, false);
}

bool TUnACE::CopyStored(TStream32* in, const TAceEntry& e) {
    TStream32* out = pendingOut_;
    TEntryData data(*this, in, out, 32, e.Unpacked);
    StoredCopy copy;
    data.Start(e.DataPos, e.Packed);
    const bool ok = e.Packed == 0 || data.Decode(copy, e.Packed);
    pendingOut_ = out;
    return ok;
}

void TUnACE::ExtractEntry(TStream32* in, const TAceEntry& e) {
    const std::string rel = SafeRelativePath(e.Name, true);
    const bool selected = MatchesFileSpec(rel, FileSpec.empty() ? AllFiles() : FileSpec, RecurseDirs, ExcludeSpec);
    const bool continued = (e.Flags & aceFileFromPrev) != 0;
    if (continued) {
        if (!pending_ || e.Name != pendingEntry_.Name) {
            if (pending_)
                AbandonPending("ACE: the next volume goes on with another file (" + rel + ")", E_OUTOFSEQUENCE);
            if (selected && !e.IsDir())
                DoError(rel.empty() ? e.Name : rel, "ACE: the file begins in an earlier volume of the set", VolumeName,
                        E_OUTOFSEQUENCE);
            return;
        }
    } else if (pending_) {
        AbandonPending("ACE: the rest of the file is missing from the next volume", E_UNEXPECTED_EOF);
    }
    if (!continued && !selected) return;

    BeginEntryFields(*this, e.Name, e.Method, e.Packed, e.Unpacked, e.DosDate, (e.Flags & aceFileEncrypted) != 0);
    if (continued) {
        FileName = pendingFileName_;
    } else {
        if (e.IsDir()) {
            // A folder is taken as one ("\" at its end); without stored folders there is nothing
            // to do for it.
            if (IsNormalMode() && !UseStoredDirs) return;
            if (!TakeEntryName(*this, e.Name + "\\")) return;
            CanExtractEntry(true);
            MakeFolderEntry(*this);
            Crc32Val = e.Crc;
            EndEntry(32, e.Crc);
            return;
        }
        if (!TakeEntryName(*this, e.Name)) return;
        const std::string missing = MissingFeature(e);
        if (!missing.empty()) {
            // Nothing is written for it; the entry ends as failed without a CRC report.
            const std::string& name = OperationMode == 0 ? FileName : EntryName;
            DoError(name, missing, VolumeName,
                    (e.Flags & aceFileEncrypted) ? E_UNSUPPORTED_PASSWORD : E_UNSUPPORTED_METHOD);
            if (OnEnd) OnEnd(this, name, false);
            SkipEntryProgress(EntryInfo);
            return;
        }
        pendingOut_ = nullptr;
        if (!BeginFileOutput(pendingOut_)) return;
        Crc32Val = CrcMask;
        pendingOk_ = true;
        pendingWritten_ = 0;
    }
    bool ok = CopyStored(in, e);
    pendingWritten_ += e.Packed;
    if (continued && e.Method != pendingEntry_.Method) ok = false;
    pendingOk_ = pendingOk_ && ok;
    if (e.Flags & aceFileToNext) {
        pending_ = true;
        pendingEntry_ = e;
        pendingFileName_ = FileName;
        return;
    }
    pending_ = false;
    // The pieces of a stored file add up to its size.
    if (!pendingOk_ || pendingWritten_ != e.Unpacked) FailEntry();
    TStream32* out = pendingOut_;
    pendingOut_ = nullptr;
    RestoreFileInfo(out, FileName, e.DosDate, e.Attributes & 0x27);
    EndEntry(32, e.Crc);
}

int ListAceArchive(TRuzOV& lister, int64_t start) {
    // Every volume of the set, from the one the lister opened (the first: a later one is taken
    // back to it before): a file that goes on in the next volumes is one row with the packed
    // sizes of all its parts.
    struct Row {
        TAceEntry e;
        int64_t packed = 0;
        uint8_t creator = 0;
    };
    std::vector<Row> rows;
    std::string current = lister.ArchiveFile();
    int64_t pos = start;
    for (int volumes = 0; volumes < 1000 && !lister.GetCancel(); ++volumes) {
        std::vector<TAceEntry> entries;
        uint8_t creator = 0;
        const bool whole = WalkAceHeaders(lister, current, pos, entries, creator);
        bool goesOn = false;
        for (const TAceEntry& e : entries) {
            goesOn = (e.Flags & aceFileToNext) != 0;
            if (e.Flags & aceFileFromPrev) {
                // The rest of the file the last row began; a part of a file begun before the
                // listing's start is not listed.
                if (!rows.empty() && rows.back().e.Name == e.Name && (rows.back().e.Flags & aceFileToNext)) {
                    rows.back().packed += e.Packed;
                    rows.back().e.Flags = uint16_t((rows.back().e.Flags & ~aceFileToNext) | (e.Flags & aceFileToNext));
                }
                continue;
            }
            rows.push_back({e, e.Packed, creator});
        }
        TFileStream32 f(current, fmOpenRead | fmShareDenyWrite);
        TAceMain main;
        std::string why;
        if (!whole || f.Handle < 0 || !ReadAceMain(&f, pos, f.GetSize(), main, why) ||
            !(main.Flags & aceMainMultiVolume))
            break;
        std::string next = AceVolumeName(current, main.Volume);
        // Without a file that goes on, the set may end here.
        if (!FileExistsAttr(next) && !goesOn) break;
        if (!lister.DoNextVolume(next, main.Volume + 1)) break;
        TFileStream32 n(next, fmOpenRead | fmShareDenyWrite);
        TAceMain peek;
        if (n.Handle < 0 || !ReadAceMain(&n, 0, n.GetSize(), peek, why) || peek.Volume != main.Volume + 1) {
            lister.DoError(next, "ACE: " + next + " is not volume " + std::to_string(main.Volume + 1) + " of the set",
                           next, E_OUTOFSEQUENCE);
            break;
        }
        current = next;
        pos = 0;
    }
    int reported = 0;
    for (const Row& r : rows) {
        const TAceEntry& e = r.e;
        if (lister.GetCancel()) break;
        std::string name = e.Name;
        for (char& c : name)
            if (c == '\\') c = '/';
        lister.FileName = name;
        lister.RawName = e.Name;
        if (!lister.MatchesFileSpec(name, lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec)) continue;
        if (e.IsDir()) {
            if (!lister.ShowEmptyDirs) continue;
            lister.FileName = AppendDirTail(name);
        } else {
            ++lister.FileCount;
            lister.TotalPackedSize += r.packed;
            lister.TotalUnpackedSize += e.Unpacked;
        }
        if (!lister.OnRead) continue;
        lister.EntryDosDate = e.DosDate;
        lister.FileDateTime = DosDateToDateTime(e.DosDate);
        lister.VersionMadeBy = lister.VersionNeeded = r.creator;
        lister.PackedSize = r.packed;
        lister.UnpackedSize = e.Unpacked;
        lister.EntryCRC = e.Crc;
        lister.EntryEncrypted = (e.Flags & aceFileEncrypted) != 0;
        lister.EntryMethod = e.Method;
        lister.MethodName = e.Method == aceStored ? "Stored" : "Ace";
        lister.FileAttr = lister.InternalAttr = uint16_t(e.Attributes);
        lister.EntryRatio = uint8_t(CalcRatio(int64_t(e.Unpacked), r.packed));
        if (lister.OnReadBegin) lister.OnReadBegin(&lister);
        lister.OnRead(&lister, e.HeaderPos, lister.FileCount);
        if (lister.OnReadEnd) lister.OnReadEnd(&lister);
        ++reported;
    }
    return reported;
}

}  // namespace vexlo::archive

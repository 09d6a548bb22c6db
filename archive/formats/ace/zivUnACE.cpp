/*
 * Reads ACE archives: ParseBlock turns one header block into an entry, and the extractor and the
 * lister walk a volume by following NextPos. For extraction, ExtractArchive steps through the
 * volumes, ExtractVolume through the blocks of one, and ExtractEntry sends a file through
 * StartMember, TakePart for its part in this volume, and FinishMember once the last part has come.
 * Between volumes a split file lives in m_, pending_ and pendingEntry_. In a solid archive
 * unselected members are decoded too, since later ones build on their bytes. ListAceArchive joins
 * the parts into rows before it reports them.
 */
#include "archive/formats/ace/zivUnACE.h"

#include "archive/codecs/ZlibInflate.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/common/EntryData.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace vexlo::archive {

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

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
    // Comparing the error count before and after tells a failed read from a file that is merely
    // too short. A prefix that would pass the end is not read at all, so it gets the second
    // message.
    const uint32_t failed = s->ReadErrors;
    // A read that fails inside the file is a read error, said with its place and reason.
    auto unreadable = [&] {
        if (s->ReadErrors == failed) return false;
        why = "ACE: the archive cannot be read, " + ReadErrorText(s->ReadErrno, s->ReadErrorAt);
        s->ReadErrorsReported = s->ReadErrors;
        return true;
    };
    if (pos + 4 > size || !ReadAt(s, pos, head, 4)) {
        if (!unreadable()) why = "ACE: a header is cut short by the end of the file";
        return false;
    }
    // The prefix is the check value, then the body's length, which does not count these 4 bytes. A
    // length of 0 is refused, as even the type byte would be missing.
    const uint16_t n = Le16(head + 2);
    if (n == 0 || pos + 4 + n > size) {
        why = "ACE: a header is cut short by the end of the file";
        return false;
    }
    body.resize(n);
    if (!ReadAt(s, pos + 4, body.data(), n)) {
        if (!unreadable()) why = "ACE: a header cannot be read";
        return false;
    }
    if (verify && AceHeaderCheck(body.data(), n) != Le16(head)) {
        why = "ACE: a header's check value does not match (the archive is damaged)";
        return false;
    }
    return true;
}

// Fills e from the block at pos and says how the walk may go on. End: nothing is left. File: a
// usable entry. Other: a block to pass over. BadEntry: this entry is lost, but NextPos is good and
// the walk can continue. Broken: the walk must stop, with the reason in why.
AceStep ParseBlock(TStream32* s, int64_t pos, int64_t size, TAceEntry& e, std::string& why, bool verify) {
    if (pos >= size) return AceStep::End;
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
    // Flag 0x0004: the sizes are 64-bit (a file header of type 3), and the fields after them move
    // on by 4 bytes each.
    const bool wide = (e.Flags & aceFileWide) != 0;
    const size_t shift = wide ? 8 : 0;
    uint64_t add = 0;
    if (e.Flags & aceFileAddSize) {
        // Type and flags take 3 bytes and the size after them 4 or 8, so the body needs 7 or 11.
        if (n < 7 + (wide ? 4 : 0)) {
            why = "ACE: a header is too short";
            return AceStep::Broken;
        }
        add = wide ? Le64(b.data() + 3) : Le32(b.data() + 3);
    }
    // The unsigned test comes first: a 64-bit size above the file's own could turn negative or
    // overflow in the signed sum of the second test.
    const bool pastEnd = add > uint64_t(size) || e.DataPos + int64_t(add) > size;
    e.NextPos = pastEnd ? size + 1 : e.DataPos + int64_t(add);
    const bool fileBlock = b[0] == 1 || (b[0] == 3 && wide);
    if (!fileBlock) {
        if (pastEnd) {
            why = "ACE: a block's data runs past the end of the file (the archive is cut short)";
            return AceStep::Broken;
        }
        // A block of another type is passed over together with its data; type 0 is refused, since
        // a main header belongs at the start of a volume.
        return b[0] == 0 ? (why = "ACE: a second main header inside the archive", AceStep::Broken) : AceStep::Other;
    }
    const size_t fileMin = kFileMin + shift;
    if (n < fileMin || !(e.Flags & aceFileAddSize)) {
        why = n < fileMin ? "ACE: a file header is too short" : "ACE: a file header without the size of its data";
        return AceStep::Broken;
    }
    // With the shift taken in here the offsets below fit both layouts: the date is at body offset
    // 11 with 32-bit sizes and at 19 with 64-bit ones.
    const uint8_t* f = b.data() + shift;   // the fields after the sizes
    e.Packed = add;
    e.Unpacked = wide ? Le64(b.data() + 11) : Le32(b.data() + 7);
    e.DosDate = Le32(f + 11);
    e.Attributes = Le32(f + 15);
    e.Crc = Le32(f + 19);
    e.Method = f[23];
    e.Quality = f[24];
    e.Params = Le16(f + 25);
    const uint16_t nameLen = Le16(f + 29);
    // The lengths of header and data are already known here, so a bad name costs just this entry,
    // unless its data is cut off as well.
    if (nameLen == 0 || fileMin + nameLen > n) {
        why = "ACE: a file header's name does not fit the header";
        if (pastEnd) {
            why = "ACE: a block's data runs past the end of the file (the archive is cut short)";
            return AceStep::Broken;
        }
        return AceStep::BadEntry;
    }
    e.Name.assign(reinterpret_cast<const char*>(b.data() + fileMin), nameLen);
    // The name is cleared so that ExtractVolume reports the volume instead of an unusable name.
    if (e.Name.find('\0') != std::string::npos) {
        why = "ACE: a file name holds a NUL character";
        e.Name.clear();
        return AceStep::Broken;
    }
    if (pastEnd) {
        why = "ACE: the data of " + e.Name + " runs past the end of the file (the archive is cut short)";
        return AceStep::Broken;
    }
    size_t at = fileMin + nameLen;
    // A comment that does not fit the header is left out without spoiling the entry.
    if ((e.Flags & aceFileComment) && at + 2 <= n) {
        const size_t len = Le16(b.data() + at);
        if (at + 2 + len <= n) e.Comment.assign(b.begin() + ptrdiff_t(at + 2), b.begin() + ptrdiff_t(at + 2 + len));
    }
    return AceStep::File;
}

const std::vector<std::string>& AllFiles() {
    static const std::vector<std::string> all{"*"};
    return all;
}

}  // namespace

uint16_t AceHeaderCheck(const uint8_t* body, size_t n) {
    // zlib inverts the register at the end and the ACE check value does not, so the inversion is
    // undone before the low 16 bits are taken.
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
    // After the fixed part: an advertisement (1-byte length), then the comment (2-byte length).
    size_t at = kMainMin;
    // The comment's place depends on the advertisement: with 5 bytes of it, at moves from 26 to
    // 32.
    if ((m.Flags & aceMainAdvert) && at < b.size()) at += 1 + b[at];
    if ((m.Flags & aceMainComment) && at + 2 <= b.size()) {
        const size_t len = Le16(b.data() + at);
        if (at + 2 + len <= b.size()) m.Comment.assign(b.begin() + ptrdiff_t(at + 2), b.begin() + ptrdiff_t(at + 2 + len));
    }
    return true;
}

AceStep ReadAceBlock(TStream32* s, int64_t pos, int64_t size, TAceEntry& e, std::string& why) {
    return ParseBlock(s, pos, size, e, why, true);
}

// Gives the name of the volume after the one numbered volume: callers pass the current number, so
// volume 0, set.ace, leads to set.c00, and volume 1, set.c00, to set.c01. A dot in a folder's name
// is not taken for the extension's, and an extension starting with a capital gets a capital C.
// From 100 on the number has three digits.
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

// Collects the file blocks of one volume for the lister. False means an error was reported; the
// entries found before it stay in out and are still listed. A cancel ends the walk with true.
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
    // m includes the 4-byte prefix, so m[15] is body byte 11, the creator's version, and the first
    // block follows 4 bytes plus the body's length after start.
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

void TUnACE::ExtractArchive(TStream32*&, TStream32*&) {
    const std::string first = archiveFile_;
    std::unique_ptr<TStream32> in = std::make_unique<TFileStream32>(first, fmOpenRead | fmShareDenyWrite);
    if (static_cast<TFileStream32*>(in.get())->Handle < 0) {
        DoError(first, "", first, E_OPEN);
        return;
    }
    // A pending file or broken chain left over from an earlier run must not reach this one.
    pending_ = false;
    chainBroken_ = false;
    if (!decoder_) decoder_ = std::make_unique<AceDecoder>();
    decoder_->NewChain();
    ArchiveSize = in->GetSize();
    VolumeName = first;
    // The offset applies to the first volume alone; start is set to 0 for the others.
    int64_t start = ArchiveOffset > 0 ? ArchiveOffset : 0;
    std::string current = first;
    TAceMain main;
    bool firstVolume = true;
    int expected = -1;   // the volume number the next volume must carry
    for (int volumes = 0;; ++volumes) {
        // The number is checked before anything is extracted, so that a volume from elsewhere in
        // the set cannot add its data to the pending file. The error goes to that file if it has
        // an output to close, otherwise to the volume.
        if (!firstVolume) {
            TAceMain peek;
            std::string why;
            if (!ReadAceMain(in.get(), 0, in->GetSize(), peek, why)) {
                if (!AbandonPending(why, E_BADHEADER))
                    DoError(current, why, current, E_BADHEADER);
                break;
            }
            if (peek.Volume != expected) {
                const std::string msg = "ACE: " + current + " is volume " + std::to_string(peek.Volume) +
                                        " of its set, not volume " + std::to_string(expected);
                if (!AbandonPending(msg, E_OUTOFSEQUENCE))
                    DoError(current, msg, current, E_OUTOFSEQUENCE);
                break;
            }
        }
        if (!ExtractVolume(in.get(), start, firstVolume, main) || GetCancel()) break;
        if (!(main.Flags & aceMainMultiVolume)) break;
        if (volumes >= 999) {
            DoError("", "", current, E_MAXVOLUMES);
            break;
        }
        // Built from the current name, so when OnNextVolume supplied a file in another folder,
        // later volumes are looked for there.
        std::string next = AceVolumeName(current, main.Volume);
        if (!FileExistsAttr(next)) {
            // Without a file that goes on, the set may well end here: a missing later volume is
            // only asked for when a file needs it.
            if (!pending_ || !m_.Output || m_.Broken) break;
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
                // Asks again until the named file exists or the handler cancels, with the timer
                // paused meanwhile.
                TimerPause pause(Timer);
                while (!cancel && !FileExistsAttr(asked)) OnNextVolume(this, asked, main.Volume + 1, false, cancel);
            }
            if (cancel && FileExistsAttr(asked)) {   // refusing a volume that is there is a cancel
                SetCancel(true);
                // Code 0 closes the unfinished output without reporting an error.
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
    // A way out of the loop can leave a file half extracted; it is closed here, with an error
    // unless the run was cancelled.
    if (pending_) {
        if (GetCancel()) AbandonPending("", 0);
        else AbandonPending("ACE: the file goes on in a further volume, but the set ends at " + current,
                            E_UNEXPECTED_EOF);
    }
}

// Adds one volume's selected files to the totals before that volume is extracted, so the sums grow
// as volumes are reached. A continued part is skipped because its file was counted where it began.
// Damage ends the count silently; ExtractVolume meets the same block and reports it.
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

// Extracts the blocks of one volume. False means the rest of the set is given up (a bad main
// header or a broken block, already reported); a cancel returns true, so the caller tests
// GetCancel as well.
bool TUnACE::ExtractVolume(TStream32* in, int64_t start, bool first, TAceMain& main) {
    const int64_t size = in->GetSize();
    std::string why;
    if (!ReadAceMain(in, start, size, main, why)) {
        DoError(VolumeName, why, VolumeName, E_BADHEADER);
        return false;
    }
    // Solidity is taken from the first volume and holds for the whole set.
    if (first) {
        VolumeNumber = main.Volume;
        solid_ = (main.Flags & aceMainSolid) != 0;
    }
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
            // e is new for each block, so a name in it belongs to the block that broke; without
            // one the volume is named.
            if (!AbandonPending(why, E_BADHEADER))
                DoError(e.Name.empty() ? VolumeName : SafeRelativePath(e.Name, true), why, VolumeName, E_BADHEADER);
            return false;
        }
        pos = e.NextPos;
        if (step == AceStep::BadEntry) {
            // This entry cannot be read (a file it continued is lost with it); the next can.
            if (!AbandonPending(why, E_BADHEADER))
                DoError(VolumeName, why, VolumeName, E_BADHEADER);
            continue;
        }
        if (step == AceStep::File) ExtractEntry(in, e);
    }
    return true;
}

// Gives up the file that waits for its next part. The result tells whether the error was reported
// under that file's name: false when nothing was pending, when the file had no output or had
// already failed, or when code is 0. With a real error the caller then reports it itself. The
// decoder's history restarts, since the missing part would have belonged to it.
bool TUnACE::AbandonPending(const std::string& why, int code) {
    if (!pending_) return false;
    pending_ = false;
    chainBroken_ = true;
    decoder_->NewChain();
    if (!m_.Output || m_.Broken) return false;
    FileName = m_.FileName;
    const std::string& name = OperationMode == 0 ? FileName : EntryName;
    if (code) DoError(name, why, VolumeName, code);
    FinishOutput(false);
    if (OnEnd) OnEnd(this, name, false);
    return code != 0;
}

// Gets the password for an entry: one already set is used unasked, otherwise the event is asked up
// to PasswordAttempts times, an empty answer using up a try. Whether it is right shows later, as
// damaged data or a CRC mismatch in FinishMember. Each failure here cancels the whole run.
bool TUnACE::AcePassword(const std::string& entry, std::string& pw) {
    if (!Password().empty()) {
        pw = Password();
        return true;
    }
    if (!OnGetPassword) {
        DoError(entry, "OnGetPassword", VolumeName, E_REQUIREDEVENT);
        SetCancel(true);
        return false;
    }
    TimerPause pause(Timer);
    for (int attempt = 0; attempt < PasswordAttempts; ++attempt) {
        std::string answer = Password();
        bool tryAgain = true;
        TSeedKeyRecord headerKeys, dataKeys;
        OnGetPassword(this, entry, answer, headerKeys, dataKeys, tryAgain);
        if (!tryAgain || GetCancel()) {
            DoError(entry, "", VolumeName, E_INVALIDPASSWORD);
            SetCancel(true);
            return false;
        }
        if (!answer.empty()) {
            SetPassword(answer);
            pw = answer;
            return true;
        }
        if (attempt + 1 == PasswordAttempts) DoError(entry, "", VolumeName, E_PASSWORDFAILED);
    }
    SetCancel(true);
    return false;
}

// Ends the current member with an error, at most once: Broken makes further calls return early.
// chainBroken_ is set even without an output, because later members of a solid archive then rest
// on incomplete history and their messages say so. reportAs replaces the name in the error, not in
// OnEnd.
void TUnACE::FailMember(const std::string& text, int code, const std::string* reportAs) {
    chainBroken_ = true;
    if (!m_.Output || m_.Broken) return;
    m_.Broken = true;
    FileName = m_.FileName;
    const std::string& name = OperationMode == 0 ? FileName : EntryName;
    DoError(reportAs ? *reportAs : name, text, VolumeName, code);
    FinishOutput(false);
    out_ = nullptr;
    if (OnEnd) OnEnd(this, name, false);
}

// Prepares a new member and answers whether its data has to be read. A member without output is
// still read in a solid archive, for the history. After false nothing more is done for it, and
// ExtractEntry passes over its further parts.
bool TUnACE::StartMember(const TAceEntry& e, bool selected) {
    m_ = Member{};
    m_.First = e;
    if (!solid_) decoder_->NewChain();
    if (selected) {
        BeginEntryFields(*this, e.Name, e.Method, e.Packed, e.Unpacked, e.DosDate, (e.Flags & aceFileEncrypted) != 0);
        if (TakeEntryName(*this, e.Name)) {
            m_.Output = true;
            m_.FileName = FileName;
        }
    }
    if (!m_.Output && !solid_) return false;
    const std::string entry = SafeRelativePath(e.Name, true);
    if (e.Method > aceBlocked) {
        const std::string text = "ACE: compression type " + std::to_string(e.Method) + " of " + entry +
                                 " is not supported";
        if (m_.Output) {
            FailMember(text, E_UNSUPPORTED_METHOD);
            SkipEntryProgress(EntryInfo);
        }
        chainBroken_ = true;
        // The member's bytes will be missing from the history, so the chain starts anew.
        decoder_->NewChain();
        return false;
    }
    if (e.Flags & aceFileEncrypted) {
        // The password comes before BeginFileOutput, so a refusal leaves no output opened.
        std::string pw;
        if (!AcePassword(entry, pw)) {
            if (m_.Output) {
                m_.Broken = true;
                if (OnEnd) OnEnd(this, OperationMode == 0 ? FileName : EntryName, false);
                SkipEntryProgress(EntryInfo);
            }
            chainBroken_ = true;
            decoder_->NewChain();
            return false;
        }
        m_.Cipher = std::make_unique<AceCipher>(pw);
    }
    if (m_.Output) {
        out_ = nullptr;
        if (!BeginFileOutput(out_)) {
            // Refused (or not opened): a solid chain still needs the member's bytes.
            m_.Output = false;
            if (!solid_) return false;
        } else {
            Crc32Val = CrcMask;
        }
    }
    // Plain stored data can be copied part by part. Compressed or enciphered members are decoded
    // as one stream, since a part may end inside a code word or a cipher block.
    m_.Streamed = e.Method == aceStored && !m_.Cipher;
    return true;
}

// Takes one volume's part of the member in one of three ways: plain stored data is copied, a
// member in a single part is decoded at once, and a part of a split one is added to Gathered for
// FinishMember. A broken member returns early, which is how the parts of a skipped file pass
// quietly.
void TUnACE::TakePart(TStream32* in, const TAceEntry& e) {
    if (m_.Broken || m_.Done) return;
    const bool continued = (e.Flags & aceFileFromPrev) != 0;
    if (continued && e.Method != m_.First.Method) {
        FailMember("ACE: the parts of " + SafeRelativePath(e.Name, true) + " disagree about their compression",
                   E_CORRUPT);
        return;
    }
    TEntryData data(*this, in, out_, 32, m_.First.Unpacked);
    data.Start(e.DataPos, e.Packed);
    if (m_.Streamed) {
        // Stored data: copied as it comes, never past the member's size.
        std::vector<uint8_t> buf(1 << 16);
        for (;;) {
            // Written runs on across the parts: with 100 bytes declared and 70 written, a read
            // asks for 30 at most, and at the full size for 0, which ends the loop.
            const uint64_t room = m_.First.Unpacked > m_.Written ? m_.First.Unpacked - m_.Written : 0;
            const size_t got = data.Read(buf.data(), size_t(std::min<uint64_t>(buf.size(), room)));
            if (got == 0) break;
            // Done with or without an output: later solid members need these bytes.
            if (solid_) decoder_->AddStored(buf.data(), got);
            if (m_.Output && !data.Write(buf.data(), got)) {
                FailMember("", E_WRITE);
                return;
            }
            m_.Written += got;
            if (GetCancel()) return;
        }
        return;
    }
    if (!continued && !(e.Flags & aceFileToNext)) {
        // The whole member in one part: decoded straight from the archive.
        const AceSource source = [&data](uint8_t* buf, size_t cap) {
            // Fills buf unless the data ends. DecodeMember deciphers whole 8-byte blocks of what
            // it gets, so a short read of 13 bytes in mid-stream would leave 5 as they were.
            size_t got = 0;
            while (got < cap) {
                const size_t n = data.Read(buf + got, cap - got);
                if (n == 0) break;
                got += n;
            }
            return got;
        };
        DecodeMember(in, source, e.Packed);
        m_.Done = true;
        return;
    }
    const size_t before = m_.Gathered.size();
    // ParseBlock refuses data running past the file's end, so Packed cannot exceed the volume's
    // size here.
    m_.Gathered.resize(before + e.Packed);
    size_t got = 0;
    while (got < e.Packed) {
        const size_t n = data.Read(m_.Gathered.data() + before + got, e.Packed - got);
        if (n == 0) break;
        got += n;
    }
    m_.Gathered.resize(before + got);
}

void TUnACE::DecodeMember(TStream32* in, const AceSource& source, uint64_t packed) {
    const TAceEntry& e = m_.First;
    const std::string entry = SafeRelativePath(e.Name, true);
    if (m_.Cipher && packed % 8 != 0) {
        m_.Result = AceDecoder::Result::Damaged;
        m_.Why = "the enciphered data is not a whole number of blocks";
        return;
    }
    AceSource input = source;
    if (m_.Cipher) {
        m_.Cipher->Restart();
        input = [this, &source](uint8_t* buf, size_t cap) {
            const size_t got = source(buf, cap);
            m_.Cipher->Decrypt(buf, got - got % 8);
            return got;
        };
    }
    TEntryData data(*this, in, out_, 32, e.Unpacked);
    AceDecoder::Sink sink;
    // Without an output the sink stays empty, and the member is decoded for the solid history
    // alone.
    if (m_.Output) sink = [&data](const uint8_t* p, size_t n) { return data.Write(p, n); };
    if (e.Method == aceStored) {
        // Enciphered stored data: its first `size` bytes.
        std::vector<uint8_t> buf(1 << 16);
        uint64_t done = 0;
        while (done < e.Unpacked) {
            const size_t want = size_t(std::min<uint64_t>(buf.size(), e.Unpacked - done));
            size_t got = 0;
            while (got < want) {
                // Asks for more than want on purpose: a 13-byte file takes 16 enciphered bytes,
                // and asking for 13 would leave the last 5 undeciphered. The surplus is cut off
                // below.
                const size_t n = input(buf.data() + got, buf.size() - got);
                if (n == 0) break;
                got += n;
            }
            got = std::min(got, want);
            if (got == 0) break;
            if (solid_) decoder_->AddStored(buf.data(), got);
            if (sink && !sink(buf.data(), got)) {
                m_.Result = AceDecoder::Result::WriteFailed;
                return;
            }
            done += got;
        }
        if (done < e.Unpacked) {
            m_.Result = AceDecoder::Result::Damaged;
            m_.Why = "the stored data is shorter than the file";
        }
        return;
    }
    AceBitReader bits;
    bits.Reset(input, packed);
    m_.Result = decoder_->Decode(bits, e.Method, e.Unpacked, sink, &Cancel);
    m_.Why = decoder_->Why();
}

// Completes a member after its last part: decodes what was gathered, reports the outcome, checks
// the CRC and finishes the output. The date and attributes come from the first part's header.
void TUnACE::FinishMember(TStream32* in, const TAceEntry& last) {
    if (m_.Broken) return;
    const std::string entry = SafeRelativePath(m_.First.Name, true);
    if (!m_.Done && !m_.Streamed) {
        const uint8_t* data = m_.Gathered.data();
        const size_t n = m_.Gathered.size();
        size_t at = 0;
        const AceSource source = [&](uint8_t* buf, size_t cap) {
            const size_t k = std::min(cap, n - at);
            std::memcpy(buf, data + at, k);
            at += k;
            return k;
        };
        DecodeMember(in, source, n);
        m_.Gathered.clear();
        m_.Gathered.shrink_to_fit();
    }
    if (m_.Streamed && m_.Written < m_.First.Unpacked && !GetCancel()) {
        m_.Result = AceDecoder::Result::Damaged;
        m_.Why = "the stored data is shorter than the file";
    }
    // A cancel overrides the other results, so a member stopped halfway is not reported as
    // damaged.
    if (GetCancel()) m_.Result = AceDecoder::Result::Cancelled;
    const bool encrypted = m_.Cipher != nullptr;
    const std::string later = chainBroken_ ? " (an earlier member of the solid archive failed)" : "";
    switch (m_.Result) {
    case AceDecoder::Result::Ok: break;
    case AceDecoder::Result::Damaged:
        // A wrong password is a matter of the entry in the archive, not of the file it would make.
        FailMember(encrypted ? "ACE: wrong password or damaged data in " + entry + " (" + m_.Why + ")"
                             : "ACE: " + entry + " is damaged: " + m_.Why + later,
                   E_CORRUPT, encrypted ? &entry : nullptr);
        if (!solid_) decoder_->NewChain();
        return;
    case AceDecoder::Result::Unsupported:
        FailMember("ACE: " + entry + ": " + m_.Why, E_UNSUPPORTED_METHOD);
        return;
    case AceDecoder::Result::WriteFailed:
        FailMember("", E_WRITE);
        return;
    case AceDecoder::Result::Cancelled:
        chainBroken_ = true;
        if (m_.Output) {
            m_.Broken = true;
            FinishOutput(false);
            if (OnEnd) OnEnd(this, OperationMode == 0 ? m_.FileName : EntryName, false);
        }
        return;
    }
    // The CRC of the whole member is the last part's.
    if (!m_.Output) return;
    FileName = m_.FileName;
    // Crc32Val began at CrcMask in StartMember; the header's value may match it directly or after
    // an XOR with CrcMask.
    const bool crcOk = Crc32Val == last.Crc || Crc32Val == (last.Crc ^ CrcMask);
    if (!crcOk) {
        FailMember(encrypted ? "ACE: wrong password or damaged data in " + entry + " (the CRC does not match)"
                             : "ACE: " + entry + " fails its CRC check" + later,
                   E_CRC, encrypted ? &entry : nullptr);
        return;
    }
    TStream32* out = out_;
    out_ = nullptr;
    // The mask lets bits 0, 1, 2 and 5 of the attributes through: 0x30 becomes 0x20.
    RestoreFileInfo(out, FileName, m_.First.DosDate, m_.First.Attributes & 0x27);
    EndEntry(32, last.Crc);
}

// Routes one file block. pending_ means a file waits for its next part, so a continued block must
// carry the pending name, and a block that begins a file should find nothing pending; otherwise
// the pending file is abandoned first. An accepted continuation goes by how its first part was
// handled, not by FileSpec.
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
    } else {
        if (pending_) AbandonPending("ACE: the rest of the file is missing from the next volume", E_UNEXPECTED_EOF);
        if (e.IsDir()) {
            if (!selected) return;
            BeginEntryFields(*this, e.Name, e.Method, e.Packed, e.Unpacked, e.DosDate,
                             (e.Flags & aceFileEncrypted) != 0);
            // A folder is taken as one ("\" at its end); without stored folders there is nothing
            // to do for it.
            if (IsNormalMode() && !UseStoredDirs) return;
            if (!TakeEntryName(*this, e.Name + "\\")) return;
            CanExtractEntry(true);
            MakeFolderEntry(*this);
            // A folder has no data to sum, so the header's own value is used and agrees with the
            // one given to EndEntry.
            Crc32Val = e.Crc;
            EndEntry(32, e.Crc);
            return;
        }
        // An unselected file can be skipped outright when no later member depends on it: the
        // archive is not solid, or the file has no bytes to add to the history.
        if (!selected && !(solid_ && e.Unpacked > 0)) {
            // Its further parts are passed over quietly.
            if (e.Flags & aceFileToNext) {
                m_ = Member{};
                // Broken makes TakePart and FinishMember return at once; pending_ makes the
                // further parts count as expected rather than as strays.
                m_.Broken = true;
                pending_ = true;
                pendingEntry_ = e;
            }
            return;
        }
        if (!StartMember(e, selected)) {
            // Ended (and said) already; its further parts are passed over quietly.
            if (e.Flags & aceFileToNext) {
                m_.Broken = true;
                pending_ = true;
                pendingEntry_ = e;
            }
            return;
        }
    }
    TakePart(in, e);
    if (e.Flags & aceFileToNext) {
        pending_ = true;
        pendingEntry_ = e;
        return;
    }
    // The last part has come, so an error from here on is FinishMember's to report, not
    // AbandonPending's.
    pending_ = false;
    FinishMember(in, e);
}

// Lists a whole set in two passes: the volumes are walked and split files joined into rows, then
// the rows are reported, because a file's packed size is complete only after its last part.
// Returns the number of entries handed to OnRead.
int ListAceArchive(TRuzOV& lister, int64_t start) {
    // The archive comment goes where the lister keeps archive comments.
    if (lister.CommentStream) {
        // Emptied first, so an archive without a comment does not keep an earlier one.
        lister.CommentStream->SetSize(0);
        TFileStream32 s(lister.ArchiveFile(), fmOpenRead | fmShareDenyWrite);
        TAceMain main;
        std::string why, text;
        if (s.Handle >= 0 && ReadAceMain(&s, start, s.GetSize(), main, why) && !main.Comment.empty()) {
            // The result is ignored on purpose: what could be decoded of a damaged comment is
            // kept.
            DecodeAceComment(main.Comment.data(), main.Comment.size(), text);
            lister.CommentStream->Seek(0, soFromBeginning);
            lister.CommentStream->Write(text.data(), int64_t(text.size()));
            lister.CommentStream->ArchiveName = lister.ArchiveFile();
            lister.CommentStream->Modified = false;
        }
    }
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
                    // The row takes over the new part's goes-on flag and keeps its other flags, so
                    // the last part closes the row. Parts of 700 and 300 packed bytes end as one
                    // row of 1000.
                    rows.back().e.Flags = uint16_t((rows.back().e.Flags & ~aceFileToNext) | (e.Flags & aceFileToNext));
                }
                continue;
            }
            rows.push_back({e, int64_t(e.Packed), creator});
        }
        TFileStream32 f(current, fmOpenRead | fmShareDenyWrite);
        TAceMain main;
        std::string why;
        // A damaged volume ends the walk, but the rows gathered so far are still reported below.
        if (!whole || f.Handle < 0 || !ReadAceMain(&f, pos, f.GetSize(), main, why) ||
            !(main.Flags & aceMainMultiVolume))
            break;
        std::string next = AceVolumeName(current, main.Volume);
        // Without a file that goes on, the set may end here.
        if (!FileExistsAttr(next) && !goesOn) break;
        // Reached when the next volume exists or a file needs it; a false answer ends the walk,
        // not the listing.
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
        // Matching and FileName use forward slashes; RawName keeps the name as stored.
        for (char& c : name)
            if (c == '\\') c = '/';
        lister.FileName = name;
        lister.RawName = e.Name;
        if (!lister.MatchesFileSpec(name, lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec)) continue;
        if (e.IsDir()) {
            if (!lister.ShowEmptyDirs) continue;
            lister.FileName = AppendDirTail(name);
        } else {
            // Folders stay out of the count and the totals; files are counted even when no OnRead
            // handler is set.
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
        lister.EntryComment.clear();
        if (!e.Comment.empty()) DecodeAceComment(e.Comment.data(), e.Comment.size(), lister.EntryComment);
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

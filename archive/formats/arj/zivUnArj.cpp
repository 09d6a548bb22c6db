/*
 * Extracts ARJ archives volume by volume. For each volume the scan reads the main header, notes
 * the positions of the selected entries and learns whether another volume follows; the extraction
 * pass reads each header again from its position and decodes the data, undoing the garbling with
 * the password where needed. A file cut at the end of a volume is carried over in the pending
 * members until its next piece turns up, so the volumes have to be taken in order. Passwords are
 * tried entry by entry, and the processed count is corrected when none fits.
 */
#include "archive/formats/arj/zivUnArj.h"

#include "archive/codecs/LzhDecoder.h"
#include "archive/codecs/ZlibInflate.h"
#include "archive/formats/common/EntryData.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace vexlo::archive {

namespace {
constexpr int E_ARJ_VERSION = 25402;        // "Version error"
constexpr int E_ARJ_UNKNOWN_TYPE = 25328;   // "Unknown file type"

}  // namespace

TUnARJ::TUnARJ() = default;
TUnARJ::~TUnARJ() = default;

// A dot counts as the start of the extension only after the last slash, so a dotted folder name is
// left alone. From d/set.arj come d/set.a01 for 1 and d/set.100 for 100, where the letter is
// dropped. Without an extension the letter is "a".
std::string TUnARJ::ArjVolumeName(const std::string& first, int n) {
    const size_t slash = first.rfind('/');
    const size_t dot = first.rfind('.');
    std::string base = first, letter = "a";
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        base = first.substr(0, dot);
        if (dot + 1 < first.size()) letter = first.substr(dot + 1, 1);
    }
    char num[16];
    if (n < 100) std::snprintf(num, sizeof num, "%02d", n);
    else std::snprintf(num, sizeof num, ".%d", n);
    return n < 100 ? base + "." + letter + num : base + num;
}

void TUnARJ::ExtractArchive(TStream32*& inStream, TStream32*& outStream) {
    const std::string first = archiveFile_;
    if (PasswordAttempts > 10) PasswordAttempts = 10;
    pending_ = false;
    std::unique_ptr<TStream32> volume;   // following volumes (the first belongs to the frame)
    TStream32* in = inStream;
    int64_t start = ArchiveOffset < 0 ? 0 : ArchiveOffset;
    // The number of the volume in hand, counted from 1, is also the argument that names the
    // following one: 1 gives .a01, and after the increment 2 gives .a02.
    VolumeNumber = 1;
    VolumeName = first;
    try {
        for (;;) {
            headers_.clear();
            TotalPackedSize = TotalUnpackedSize = 0;
            if (ReadDirectory(in, start) > 0) ExtractEntries(in, outStream);
            if (!multiVolume_ || GetCancel()) break;
            std::string next = ArjVolumeName(first, VolumeNumber);
            if (!FileExistsAttr(next)) {
                if (!OnNextVolume) {
                    DoError(archiveFile_, "OnNextVolume", next, E_REQUIREDEVENT);
                    break;
                }
                bool cancel = false;
                {
                    // The question is repeated until the file is there or the answer is to cancel,
                    // and the pause covers the whole wait.
                    TimerPause pause(Timer);
                    while (!cancel && !FileExistsAttr(next)) OnNextVolume(this, next, VolumeNumber, false, cancel);
                }
                if (cancel) {
                    VolumeRefused(next);
                    break;
                }
            }
            auto s = std::make_unique<TFileStream32>(next, fmOpenRead | fmShareDenyWrite);
            if (s->Handle < 0) {
                DoError(next, "", next, E_OPEN);
                break;
            }
            // This assignment frees the stream of the volume before it, so the input pointer has
            // to move to the new stream before anything is read.
            volume = std::move(s);
            in = volume.get();
            ArchiveSize = in->GetSize();
            VolumeName = next;
            ++VolumeNumber;
            // ArchiveOffset applies to the first volume alone; the others are read from their
            // first byte.
            start = 0;
        }
    } catch (...) {
        // An exception skips the code after the loop, so the unfinished file is ended here as well
        // before it travels on.
        FinishPending(false);
        headers_.clear();
        throw;
    }
    // A file whose last piece never came is not kept.
    FinishPending(false);
    headers_.clear();
}

int TUnARJ::ReadDirectory(TStream32* in, int64_t start) {
    TimerPause pause(Timer);
    // Cleared first, so that a main header that cannot be read also ends the volume loop in
    // ExtractArchive.
    multiVolume_ = false;
    const int64_t size = in->GetSize();
    TArjEntry e;
    // A header that could not be read is a read error (the place and the system's reason), never
    // a damaged header.
    if (ReadArjHeader(in, start, size, true, TranslateOemChar, e) != ArjStep::Entry) {
        if (!ReportReadError(in, "")) DoError(archiveFile_, "", VolumeName, E_BADHEADER);
        return 0;
    }
    multiVolume_ = (e.Flags & arjVolume) != 0;
    int64_t pos = e.NextPos;
    const std::vector<std::string> all{"*"};
    while (!GetCancel()) {
        const ArjStep step = ReadArjHeader(in, pos, size, false, TranslateOemChar, e);
        if (step == ArjStep::End) break;
        if (step == ArjStep::Broken) {
            if (!ReportReadError(in, "")) DoError(archiveFile_, "", VolumeName, E_BADHEADER);
            break;
        }
        if (MatchesFileSpec(e.Name, FileSpec.empty() ? all : FileSpec, RecurseDirs, ExcludeSpec)) {
            if (e.MinVersion > 3 && e.MinVersion != 11) {
                DoError(e.Name, "", VolumeName, E_ARJ_VERSION);
            } else if (e.Method > 4 || (e.Method == 4 && e.Version == 1)) {
                DoError(e.Name, "", VolumeName, E_UNSUPPORTED_METHOD);
            } else {
                // Only the position is kept, and ExtractEntries parses the header again. Entries
                // refused above reach neither the list nor the totals.
                headers_.push_back(pos);
                TotalPackedSize += e.Packed;
                TotalUnpackedSize += e.Unpacked;
                if (e.DosTime > MaxFileDate) MaxFileDate = e.DosTime;
            }
        }
        pos = e.NextPos;
    }
    return int(headers_.size());
}

void TUnARJ::ExtractEntries(TStream32* in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    const int64_t size = in->GetSize();
    TArjEntry e;
    for (int64_t pos : headers_) {
        if (GetCancel()) break;
        if (ReadArjHeader(in, pos, size, false, TranslateOemChar, e) != ArjStep::Entry) {
            if (!ReportReadError(in, "")) DoError(archiveFile_, "", VolumeName, E_BADHEADER);
            break;
        }
        try {
            ExtractEntry(in, out, e);
        } catch (const std::exception&) {
            FinishOutput(false);
            // Later pieces of the same file then find nothing pending and are passed over, instead
            // of being written through pendingOut_.
            pending_ = false;
        }
    }
}

bool TUnARJ::GetArjPassword(std::string& password) {
    // The property answers before the event does. ExtractEntry empties it ahead of a second
    // attempt, which is what brings the question up.
    if (!Password().empty()) {
        password = Password();
        return true;
    }
    if (!OnGetPassword) {
        DoError(FileName, "OnGetPassword", VolumeName, E_REQUIREDEVENT);
        return false;
    }
    TimerPause pause(Timer);
    std::string pw;
    bool tryAgain = true;
    TSeedKeyRecord h, d;
    OnGetPassword(this, FileName, pw, h, d, tryAgain);
    if (!tryAgain || pw.empty()) return false;
    password = pw;
    return true;
}

// With ok false, the pending file is ended as failed under the name and date saved with its last
// piece, because the current entry's fields may already belong to another file. Without a pending
// file nothing happens, so callers need not check first.
void TUnARJ::FinishPending(bool ok) {
    if (!pending_) return;
    pending_ = false;
    if (!ok) {
        FailEntry();
        TStream32* out = pendingOut_;
        FileName = pendingName_;
        EntryUnixTime = pendingEntry_.UnixTime;
        RestoreFileInfo(out, FileName, pendingEntry_.DosTime, 0x20);
        EntryUnixTime = 0;
        EndEntry(32, 0);
    }
}

void TUnARJ::ExtractEntry(TStream32* in, TStream32*& out, const TArjEntry& e) {
    BeginEntryFields(*this, e.Name, e.Method, e.Packed, e.Unpacked, e.DosTime, (e.Flags & arjGarbled) != 0);
    const bool continued = (e.Flags & arjExtFile) != 0;
    if (continued) {
        // The next piece of the file begun in the previous volume (or of one not selected there).
        if (!pending_ || e.Name != pendingEntry_.Name) {
            EntryDoneProgress(EntryInfo);
            return;
        }
    } else if (pending_) {
        // An entry that starts a file of its own means the pending one gets no more pieces. It is
        // ended before TakeEntryName runs, since FinishPending overwrites FileName.
        FinishPending(false);
    }
    // The output name was settled with the first piece, so a later piece takes it over instead of
    // having it worked out again.
    if (continued && IsNormalMode()) FileName = pendingName_;
    else if (!TakeEntryName(*this, e.Name)) return;
    if (e.FileType == arjLabel || e.FileType == arjChapter) {
        EntryDoneProgress(EntryInfo);
        return;
    }
    const bool isDir = e.FileType == arjDirectory;
    if (e.FileType != arjBinary && e.FileType != arjText && !isDir) {
        DoError(FileName, "", VolumeName, E_ARJ_UNKNOWN_TYPE);
        EntryDoneProgress(EntryInfo);
        return;
    }
    // Whether to extract is decided once per file, at its first piece; asking again would concern
    // an output that is already open.
    if (!continued && !CanExtractEntry(isDir)) {
        SkipEntryProgress(EntryInfo);
        return;
    }
    if (isDir) {
        MakeFolderEntry(*this);
        Crc32Val = e.Crc;
        EndEntry(32, e.Crc);
        return;
    }
    // Garbled entries: the password (from the property, then from the question) is tried up to
    // PasswordAttempts times; a wrong one shows as a CRC failure.
    const int attempts = EntryEncrypted ? std::max(PasswordAttempts, 0) : 1;
    bool counted = true;   // ProcessedCount holds this entry
    // NoPassword is set further down when an entry's attempts run out or the question is declined;
    // while it is set, garbled entries are skipped without asking.
    if (EntryEncrypted && NoPassword) {
        --ProcessedCount;
        SkipEntryProgress(EntryInfo);
        return;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string key;
        if (EntryEncrypted) {
            if (attempt > 0) SetPassword("");
            std::string pw;
            if (!GetArjPassword(pw)) break;
            counted = true;
            SetPassword(pw);
            key = pw.substr(0, 255);
            // The modifier from the header is added modulo 256: a byte of 65 with a modifier of
            // 200 becomes 9.
            for (char& c : key) c = char(uint8_t(uint8_t(c) + e.PasswordModifier));
        }
        if (!continued) {
            if (!CreateOutputFile(out, FileName, EntryName)) {
                if (IsNormalMode()) {
                    DoError(FileName, OutputFailure(), archiveFile_, E_OPEN);
                    --ProcessedCount;
                }
                SkipEntryProgress(EntryInfo);
                return;
            }
        } else {
            out = pendingOut_;
        }
        const bool ok = DecodePiece(in, out, e, key);
        if (e.Flags & arjVolume) {
            // Continues in the next volume: the output stays open.
            pending_ = true;
            // One bad piece spoils the file: once false, the flag stays false through the later
            // pieces and is read again at the last one. A first piece sets it afresh.
            pendingOk_ = ok && (!continued || pendingOk_);
            pendingName_ = FileName;
            pendingEntry_ = e;
            pendingOut_ = out;
            return;
        }
        const bool whole = ok && (!continued || pendingOk_);
        pending_ = false;
        if (!whole) FailEntry();
        uint32_t attr = 0x20;
        if (e.HostOs == 2) {
            EntryHost = 3;
            // The mode goes into the upper half: 0x1A4 (octal 644) together with 0x20 gives
            // 0x01A40020.
            attr |= uint32_t(e.AccessMode) << 16;
        } else {
            attr = e.AccessMode & 0xFF;
        }
        EntryUnixTime = e.UnixTime;
        RestoreFileInfo(out, FileName, e.DosTime, attr);
        EntryHost = -1;
        EntryUnixTime = 0;
        if (whole) Crc32Val = e.Crc;
        const bool passed = EndEntry(32, e.Crc);
        // A continued file gets no second attempt, because its earlier pieces are already in the
        // output and a retry could only repeat this one.
        if (passed || !EntryEncrypted || continued) return;
        counted = false;
        --ProcessedCount;
        if (attempt + 1 < attempts) {
            ++ProcessedCount;   // counted again by the next attempt
            counted = true;
        }
    }
    if (EntryEncrypted) {
        // The entry must leave the count exactly once. With two wrong passwords the first failure
        // takes it out and puts it back, the second takes it out for good and nothing is left to
        // do here. If the second question is declined, it is still counted and is removed now.
        if (counted) --ProcessedCount;
        NoPassword = true;
        if (OnBadPassword) {
            bool cancel = false;
            OnBadPassword(this, FileName, cancel);
            if (cancel) SetCancel(true);
        }
        SkipEntryProgress(EntryInfo);
    }
}

bool TUnARJ::DecodePiece(TStream32* in, TStream32*& out, const TArjEntry& e, const std::string& key) {
    // The checksum runs inverted from here and is turned back after decoding. A piece without
    // unpacked bytes ends at 0, so its stored CRC must be 0 as well.
    Crc32Val = CrcMask;
    TEntryData data(*this, in, out, 32, e.Unpacked);
    size_t keyPos = 0;   // the keystream starts with the key's first byte for every entry
    if (!key.empty()) {
        // A two-byte key XORs the data with its bytes 0, 1, 0, 1 and so on. The position lives
        // outside the lambda, so the sequence carries on from one block to the next.
        data.Decipher = [&key, &keyPos](uint8_t* b, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                b[i] ^= uint8_t(key[keyPos]);
                if (++keyPos == key.size()) keyPos = 0;
            }
        };
    }
    std::unique_ptr<IDecoder> dec;
    if (e.Method == 0) dec = std::make_unique<StoredCopy>();
    else dec = LzhDecoder::ForArj(e.Method);
    if (!dec) {
        DoError(FileName, "", VolumeName, E_ARJ_UNKNOWN_TYPE);
        return false;
    }
    data.Start(e.DataPos, e.Packed);
    const bool ok = e.Unpacked == 0 || data.Decode(*dec, e.Unpacked);
    Crc32Val ^= CrcMask;
    return ok && Crc32Val == e.Crc;
}

}  // namespace vexlo::archive

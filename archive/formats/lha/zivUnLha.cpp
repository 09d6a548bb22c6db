/*
 * Extracts LHA archives in two passes over the headers. The first selects entries by file mask,
 * remembers only their header offsets and adds up the sizes for the progress totals; the second
 * reads each chosen header again and unpacks its entry. Folders, links and files part ways in the
 * extraction step, and a running CRC-16 is handed on for the closing check of each entry.
 */
#include "archive/formats/lha/zivUnLha.h"

#include "archive/codecs/LzhDecoder.h"
#include "archive/codecs/LzhufDecoder.h"
#include "archive/codecs/ZlibInflate.h"
#include "archive/formats/common/EntryData.h"

#include <sys/stat.h>

#include <algorithm>

namespace vexlo::archive {

TUnLha::TUnLha() = default;
TUnLha::~TUnLha() = default;

void TUnLha::ExtractArchive(TStream32*& inStream, TStream32*&) {
    headers_.clear();
    TStream32* out = nullptr;
    if (ReadDirectory(inStream) > 0) ExtractEntries(inStream, out);
    headers_.clear();
}

int TUnLha::ReadDirectory(TStream32* in) {
    const int64_t size = ArchiveSize;
    // A negative ArchiveOffset counts as 0.
    int64_t pos = LhaFirstHeader(in, ArchiveOffset < 0 ? 0 : ArchiveOffset, size);
    const std::vector<std::string> all{"*"};
    TLzhEntry e;
    while (!GetCancel()) {
        const LhaStep step = ReadLhaEntry(in, pos, size, TranslateOemChar, e);
        if (step == LhaStep::End) break;
        // The walk cannot go on without a sound header, but entries found before this point are
        // still extracted.
        if (step == LhaStep::Broken) {
            // A header level this reader does not know is named; anything else is damage.
            uint8_t h[22];
            std::string why;
            if (pos + 22 <= size && ReadAt(in, pos, h, 22) && h[20] > 3)
                why = "LHA header level " + std::to_string(h[20]) + " is not supported";
            DoError(archiveFile_, why, archiveFile_, E_BADHEADER);
            break;
        }
        if (MatchesFileSpec(e.Name, FileSpec.empty() ? all : FileSpec, RecurseDirs, ExcludeSpec)) {
            headers_.push_back(pos);
            // DOS date-times keep the year in the highest bits, so the larger number is the later
            // date.
            if (e.DosTime > MaxFileDate) MaxFileDate = e.DosTime;
            TotalPackedSize += e.Packed;
            TotalUnpackedSize += e.Unpacked;
        }
        // Moves on for unselected entries too. ReadLhaEntry returns an entry only when NextPos
        // lies beyond `pos`, so the loop must end.
        pos = e.NextPos;
    }
    return int(headers_.size());
}

void TUnLha::ExtractEntries(TStream32* in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    TLzhEntry e;
    for (int64_t pos : headers_) {
        if (GetCancel()) break;
        if (ReadLhaEntry(in, pos, ArchiveSize, TranslateOemChar, e) != LhaStep::Entry) {
            DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
            break;
        }
        // An exception costs only the current entry: its output is closed as failed and the loop
        // goes on to the next.
        try {
            ExtractEntry(in, out, e);
        } catch (const std::exception&) {
            FinishOutput(false);
        }
    }
}

void TUnLha::ExtractEntry(TStream32* in, TStream32*& out, const TLzhEntry& e) {
    BeginEntryFields(*this, e.Name, uint8_t(e.Method[3]), e.Packed, e.Unpacked, e.DosTime, false);
    const bool isDir = e.IsDir();
    if (!TakeEntryName(*this, e.Name)) return;
    const char m = e.MethodChar();
    // MethodChar also knows '2' and '3', but they are refused here, as is its 0 for unknown ids.
    // Links skip the test because their text comes from the header.
    if (!isDir && !e.IsLink && !(m == '0' || m == '1' || (m >= '4' && m <= '7'))) {
        DoError(FileName, std::string(e.Method, 5), archiveFile_, E_UNSUPPORTED_METHOD);
        EntryDoneProgress(EntryInfo);
        return;
    }
    if (e.IsLink && e.LinkTarget.empty()) {
        DoError(FileName, "", archiveFile_, E_INVALIDNAME);
        EntryDoneProgress(EntryInfo);
        return;
    }
    if (!CanExtractEntry(isDir)) {
        SkipEntryProgress(EntryInfo);
        return;
    }
    if (isDir) {
        MakeFolderEntry(*this);
        if (e.HasUnixMode && (e.OsId == 'U' || e.Level == 0)) NoteFolderMode(e.UnixMode);
        // A folder has no data to sum, so the stored CRC is used on both sides and cannot differ.
        Crc16Val = e.Crc;
        EndEntry(16, e.Crc);
        return;
    }
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, OutputFailure(), archiveFile_, E_OPEN);
            --ProcessedCount;
        }
        SkipEntryProgress(EntryInfo);
        return;
    }
    Crc16Val = 0;
    // A failed decode does not return early: the file's attributes and the closing EndEntry still
    // follow.
    if (!DecodeData(in, out, e)) FailEntry();
    uint32_t attr = e.Attr;
    if (e.HasUnixMode && (e.OsId == 'U' || e.Level == 0)) {
        EntryHost = 3;
        // The Unix mode goes into the upper 16 bits. A link becomes a plain file, so mode 0100644
        // with attribute 0x20 gives 0x81A40020.
        attr |= uint32_t(e.IsLink ? (S_IFREG | 0644) : e.UnixMode) << 16;
    }
    RestoreFileInfo(out, FileName, e.DosTime, attr);
    EntryHost = -1;
    // Headers without a CRC: the decoder's own checks (sizes, codes) are all there is.
    EndEntry(16, e.HasCrc ? e.Crc : Crc16Val);
}

bool TUnLha::DecodeData(TStream32* in, TStream32*& out, const TLzhEntry& e) {
    TEntryData data(*this, in, out, 16, e.Unpacked);
    if (e.IsLink) {
        // A symbolic link is kept as a file holding the link's target; its CRC covers no data.
        const uint16_t crc = Crc16Val;
        const bool ok = WriteToOutput(out, reinterpret_cast<uint8_t*>(const_cast<char*>(e.LinkTarget.data())), 0,
                                      int(e.LinkTarget.size()), false) == int(e.LinkTarget.size());
        // Puts back the value from before the write, 0 as ExtractEntry set it, which keeps the
        // target's text out of the CRC.
        Crc16Val = crc;
        return ok && e.Unpacked == 0;
    }
    const char m = e.MethodChar();
    std::unique_ptr<IDecoder> dec;
    if (m == '0') {
        // Stored data is a plain copy, so differing sizes mean a damaged header.
        if (e.Packed != e.Unpacked) return false;
        dec = std::make_unique<StoredCopy>();
    } else if (m == '1') {
        dec = std::make_unique<LzhufDecoder>();
    } else {
        dec = LzhDecoder::ForLha(m);
    }
    if (!dec) return false;
    // An empty file needs no decoding, and packed bytes of a coded method are ignored. For '0' the
    // sizes were found equal above, so Packed is 0 here as well.
    if (e.Unpacked == 0) return e.Packed == 0 || m != '0';
    data.Start(e.DataPos, e.Packed);
    return data.Decode(*dec, e.Unpacked);
}

}  // namespace vexlo::archive

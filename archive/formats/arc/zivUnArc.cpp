/*
 * Extracts ARC and PAK archives in two passes over one stream. The scan steps through the headers,
 * keeps the selected entries and adds up the sizes that the progress totals start from. The
 * extraction pass then takes those entries in scan order, makes the folders and sends file data
 * through ArcDecoder into the output, with the stored CRC-16 as the last check. The scan has to
 * come first, since the second pass works only from entries_ and the totals.
 */
#include "archive/formats/arc/zivUnArc.h"

#include "archive/codecs/ArcDecoder.h"
#include "archive/formats/common/EntryData.h"

namespace vexlo::archive {

TUnArc::TUnArc() = default;
TUnArc::~TUnArc() = default;

void TUnArc::ExtractArchive(TStream32*& inStream, TStream32*&) {
    entries_.clear();
    TStream32* out = nullptr;
    if (ReadDirectory(inStream) > 0) ExtractEntries(inStream, out);
    entries_.clear();
}

int TUnArc::ReadDirectory(TStream32* in) {
    TArcWalk walk;
    walk.Pak = ArcType() == atPak || ArcType() == atPakExe;
    walk.TranslateOem = TranslateOemChar;
    walk.Pos = ArchiveOffset < 0 ? 0 : ArchiveOffset;
    const std::vector<std::string> all{"*"};
    TArcEntry e;
    while (!GetCancel()) {
        const ArcStep step = ReadArcEntry(in, ArchiveSize, walk, e);
        if (step == ArcStep::End) break;
        // A damaged record ends the scan but not the job: the entries collected before it are
        // still counted and extracted.
        if (step == ArcStep::Broken) {
            DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
            break;
        }
        if (!MatchesFileSpec(e.Name, FileSpec.empty() ? all : FileSpec, RecurseDirs, ExcludeSpec)) continue;
        entries_.push_back(e);
        if (e.DosTime > MaxFileDate) MaxFileDate = e.DosTime;
        TotalPackedSize += e.Packed;
        TotalUnpackedSize += e.Unpacked;
    }
    return int(entries_.size());
}

void TUnArc::ExtractEntries(TStream32* in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    for (const TArcEntry& e : entries_) {
        if (GetCancel()) break;
        try {
            ExtractEntry(in, out, e);
        } catch (const std::exception&) {
            // An exception ends only the entry it came from. The next one can still be read,
            // because its stored DataPos does not depend on where the stream stopped.
            FinishOutput(false);
        }
    }
}

void TUnArc::ExtractEntry(TStream32* in, TStream32*& out, const TArcEntry& e) {
    BeginEntryFields(*this, e.Name, e.Type, e.Packed, e.Unpacked, e.DosTime, false);
    if (!TakeEntryName(*this, e.Name)) return;
    if (e.IsDir()) {
        if (!CanExtractEntry(true)) {
            SkipEntryProgress(EntryInfo);
            return;
        }
        MakeFolderEntry(*this);
        Crc16Val = 0;
        EndEntry(16, 0);
        return;
    }
    if (!ArcDecoder::Supports(e.Type)) {
        DoError(FileName, "", archiveFile_, E_UNSUPPORTED_METHOD);
        EntryDoneProgress(EntryInfo);
        return;
    }
    // Dynamic LZW announces its code width in the first byte; only 12 is ever written.
    if (e.Type == 8 && e.Packed > 0) {
        uint8_t bits = 0;
        if (!ReadAt(in, e.DataPos, &bits, 1) || bits != 12) {
            DoError(FileName, "", archiveFile_, 25134);
            EntryDoneProgress(EntryInfo);
            return;
        }
    }
    if (!BeginFileOutput(out)) return;
    Crc16Val = 0;
    TEntryData data(*this, in, out, 16, e.Unpacked);
    bool ok = true;
    // Having no packed bytes is right only for an empty file, and the decoder is not started for
    // it.
    if (e.Packed == 0) {
        ok = e.Unpacked == 0;
    } else {
        data.Start(e.DataPos, e.Packed);
        ArcDecoder dec(e.Type);
        const CodecResult res = dec.Run([&data](uint8_t* b, size_t cap) { return data.Read(b, cap); },
                                        [&data](const uint8_t* p, size_t n) { return data.Write(p, n); },
                                        e.Unpacked, &Cancel);
        if (res.status == CodecStatus::WriteFailed) DoError(FileName, "", archiveFile_, E_WRITE);
        else if (res.status == CodecStatus::BadData)
            DoError(FileName, "", archiveFile_, e.Type == 4 ? 25152 : 25153);
        // Some writers leave a stray symbol behind the data (arc's squeezer after a final run):
        // output stops at the declared size and the CRC decides.
        const bool whole = res.ok() || res.status == CodecStatus::OutputLimit;
        // Stopping at the output limit is complete only if the count matches too: of 500 declared
        // bytes, 499 written is a failure, while 500 goes on to the CRC check.
        ok = whole && res.bytesOut == e.Unpacked && !GetCancel();
    }
    if (!ok) FailEntry();
    RestoreFileInfo(out, FileName, e.DosTime, 0x20);
    EndEntry(16, e.Crc);
}

}  // namespace vexlo::archive

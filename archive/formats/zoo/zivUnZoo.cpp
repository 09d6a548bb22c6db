/*
 * Extracts a ZOO archive in two passes. The first walks the whole entry chain, keeps the entries
 * that match the file spec and adds up their sizes; the second decodes the kept ones in chain
 * order. entries_ carries the selection between the passes, and the size totals of the first pass
 * start the progress of the second. The overlap check sits at the end of the first pass, so an
 * archive it refuses gets no output at all.
 */
#include "archive/formats/zoo/zivUnZoo.h"

#include "archive/codecs/LzdDecoder.h"
#include "archive/codecs/LzhDecoder.h"
#include "archive/codecs/ZlibInflate.h"
#include "archive/formats/common/EntryData.h"

#include <algorithm>

namespace vexlo::archive {

TUnZoo::TUnZoo() = default;
TUnZoo::~TUnZoo() = default;

// The second parameter is unused: output goes through the local out. An exception thrown while one
// entry is extracted is caught inside the loop, so the entries after it still get their turn.
void TUnZoo::ExtractArchive(TStream32*& inStream, TStream32*&) {
    entries_.clear();
    TStream32* out = nullptr;
    if (ReadDirectory(inStream) > 0) {
        BytesLeft = TotalUnpackedSize;
        TotalBytes = TotalUnpackedSize;
        for (const TZooEntry& e : entries_) {
            if (GetCancel()) break;
            try {
                ExtractEntry(inStream, out, e);
            } catch (const std::exception&) {
                FinishOutput(false);
            }
        }
    }
    entries_.clear();
}

// Returns the number of selected entries, 0 also for a bad archive header or refused overlaps. A
// broken chain is reported, but the entries read before the break stay selected and are extracted.
int TUnZoo::ReadDirectory(TStream32* in) {
    TZooWalk walk;
    walk.TranslateOem = TranslateOemChar;
    if (!ReadZooArchiveHeader(in, ArchiveSize, walk)) return 0;
    const std::vector<std::string> all{"*"};
    TZooEntry e;
    std::vector<TZooEntry> live;   // every live entry, selected or not
    while (!GetCancel()) {
        const ZooStep step = ReadZooEntry(in, ArchiveSize, walk, e);
        if (step == ZooStep::End) break;
        if (step == ZooStep::Broken) {
            DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
            break;
        }
        // Collected before the file spec is applied, so a selected entry that overlaps an
        // unselected one is found too.
        live.push_back(e);
        if (!MatchesFileSpec(e.Name, FileSpec.empty() ? all : FileSpec, RecurseDirs, ExcludeSpec)) continue;
        entries_.push_back(e);
        // A plain integer comparison orders the dates because DosTime holds the date in its high
        // half.
        if (e.DosTime > MaxFileDate) MaxFileDate = e.DosTime;
        TotalPackedSize += e.Packed;
        TotalUnpackedSize += e.Unpacked;
    }
    if (!RefuseOverlaps(live)) return 0;
    return int(entries_.size());
}

// Entries whose packed data lie over another entry's are refused before anything is written:
// many entries pointing at one compressed stream expand it many times over, and no writer
// produces them.
bool TUnZoo::RefuseOverlaps(const std::vector<TZooEntry>& live) {
    std::vector<const TZooEntry*> byPos;
    for (const TZooEntry& x : live)
        if (x.Packed > 0) byPos.push_back(&x);
    std::sort(byPos.begin(), byPos.end(),
              [](const TZooEntry* a, const TZooEntry* b) { return a->DataPos < b->DataPos; });
    // In position order, comparing neighbours is enough: if no neighbours overlap, no other pair
    // can. With DataPos 100 and Packed 50, a next entry at 150 passes and one at 149 is refused.
    for (size_t i = 1; i < byPos.size(); ++i) {
        const TZooEntry& prev = *byPos[i - 1];
        const TZooEntry& cur = *byPos[i];
        if (cur.DataPos < prev.DataPos + int64_t(prev.Packed)) {
            DoError(cur.Name, "overlaps the data of " + prev.Name + " (possible ZOO bomb)", archiveFile_, E_BADOFFSET);
            entries_.clear();
            TotalPackedSize = TotalUnpackedSize = 0;
            return false;
        }
    }
    return true;
}

void TUnZoo::ExtractEntry(TStream32* in, TStream32*& out, const TZooEntry& e) {
    BeginEntryFields(*this, e.Name, e.Method, e.Packed, e.Unpacked, e.DosTime, false);
    if (!TakeEntryName(*this, e.Name)) return;
    std::unique_ptr<IDecoder> dec;
    if (e.Method == 0) dec = std::make_unique<StoredCopy>();
    else if (e.Method == 1) dec = std::make_unique<LzdDecoder>();
    else if (e.Method == 2) dec = std::make_unique<LzhDecoder>(LzhDecoder::kZoo);
    // Checked before BeginFileOutput, so an unknown method leaves no output file behind.
    if (!dec) {
        DoError(FileName, "", archiveFile_, E_UNSUPPORTED_METHOD);
        EntryDoneProgress(EntryInfo);
        return;
    }
    if (!BeginFileOutput(out)) return;
    Crc16Val = 0;
    TEntryData data(*this, in, out, 16, e.Unpacked);
    bool ok;
    // Two cases are settled without decoding. An empty entry is good unless it is stored and still
    // claims packed bytes; a stored entry must have equal sizes, so Packed 90 with Unpacked 100
    // fails.
    if (e.Unpacked == 0) {
        ok = e.Method != 0 || e.Packed == 0;
    } else if (e.Method == 0 && e.Packed != e.Unpacked) {
        ok = false;
    } else {
        data.Start(e.DataPos, e.Packed);
        ok = data.Decode(*dec, e.Unpacked);
        // Decode also ends early on a cancel, which is not reported as damaged data.
        if (!ok && !GetCancel()) DoError(FileName, "", archiveFile_, 25153);
    }
    if (!ok) FailEntry();
    RestoreFileInfo(out, FileName, e.DosTime, 0x20);
    EndEntry(16, e.Crc);
}

}  // namespace vexlo::archive

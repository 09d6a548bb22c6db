/*
 * Turns the entries a TCabWalk finds into extracted files or into lister events. Extraction goes
 * over the entries twice with the same name filter: the first pass sums the sizes that progress is
 * measured against, the second opens an output, lets the walk push decoded bytes into a callback
 * and then closes the entry. Listing goes over them once and fills the lister's fields before its
 * events fire.
 */
#include "archive/formats/cab/zivUnCab.h"

#include "archive/core/zivRuzOV.h"
#include "archive/formats/cab/zivCab_Walk.h"

namespace vexlo::archive {

TUnCab::TUnCab() { EntryHost = 0; }

void TUnCab::ExtractArchive(TStream32*&, TStream32*&) {
    TCabWalk walk(*this);
    // A false result does not stop the run: whatever entries the walk holds are still extracted,
    // and only an empty list or a Cancel ends it here.
    const bool whole = walk.Open(archiveFile_, arcType_ == atCabExe);
    if (walk.Entries().empty() || GetCancel()) return;
    (void)whole;
    for (const TCabEntry& e : walk.Entries()) {
        if (!MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        TotalUnpackedSize += e.Size;
        TotalPackedSize += e.Size;
        if (MaxFileDate < e.DosDate) MaxFileDate = e.DosDate;
    }
    // The callback takes each written chunk off this. With entries of 300 and 200 bytes it starts
    // at 500 and stands at 200 after the first.
    BytesLeft = TotalUnpackedSize;
    for (const TCabEntry& e : walk.Entries()) {
        if (GetCancel()) break;
        if (!MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        EntryHost = 0;
        EntryName = e.Name;
        StoredName = e.Name;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = EntryInfo.PackedSize = e.Size;
        EntryDosDate = e.DosDate;
        FileDateTime = DosDateToDateTime(e.DosDate);
        EntryEncrypted = false;
        if (IsNormalMode()) {
            SetFileName(e.Name);
            if (FileName.empty() || FileName.back() == '/') {
                DoError(e.Name, "", VolumeName, E_INVALIDNAME);
                continue;
            }
        } else {
            FileName = e.Name;
        }
        TStream32* out = nullptr;
        // A failed open means the output folder is not usable: nothing further can be written.
        if (!BeginFileOutput(out, true)) continue;
        // Seeded again for each entry and XORed with the same mask after Extract; without the
        // reset the value would carry over from the entry before.
        Crc32Val = CrcMask;
        int64_t done = 0;
        const int code = walk.Extract(e, [&](const uint8_t* data, int count) {
            if (GetCancel()) return false;
            // Output never grows past the declared size.
            if (done + count > e.Size) {
                DoError(FileName, "entry is longer than its record says", VolumeName, E_CORRUPT);
                return false;
            }
            if (WriteToOutput(out, const_cast<uint8_t*>(data), 32, count, true) != count) return false;
            done += count;
            BytesLeft -= count;
            UpdateProgress(done, e.Size, TotalUnpackedSize);
            return true;
        });
        Crc32Val ^= CrcMask;
        const uint32_t crc = Crc32Val;
        // The cabinet carries no file checksum: the decoder's verdict and the size decide.
        if (code != 0 || done != e.Size) FailEntry();
        if (code == E_READ) NoteEntryReadFailed();   // said as a read error, not as wrong data
        RestoreFileInfo(out, FileName, e.DosDate, e.Attributes);
        EndEntry(32, crc);
    }
}

int ListCabArchive(TRuzOV& lister) {
    TCabWalk walk(lister);
    walk.HeaderRefusedCode = E_BADHEADER;
    walk.Open(lister.ArchiveFile(), lister.ArcType() == atCabExe);
    int reported = 0;
    for (const TCabEntry& e : walk.Entries()) {
        if (lister.GetCancel()) break;
        lister.FileName = e.Name;
        lister.StoredName = e.Name;
        lister.RawName = e.Name;
        if (!lister.MatchesFileSpec(e.Name, lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec)) continue;
        ++lister.FileCount;
        lister.TotalPackedSize += e.Size;
        lister.TotalUnpackedSize += e.Size;
        // Without an OnRead handler the matches still raise FileCount and the totals, but the
        // answer stays 0 because nothing was reported.
        if (!lister.OnRead) continue;
        lister.EntryDosDate = e.DosDate;
        lister.FileDateTime = DosDateToDateTime(e.DosDate);
        lister.PackedSize = lister.UnpackedSize = e.Size;
        lister.EntryCRC = 0;
        lister.EntryEncrypted = false;
        lister.EntryMethod = e.CompType;
        lister.MethodName = CabMethodName(e.CompType);
        lister.FileAttr = lister.InternalAttr = e.Attributes;
        lister.VersionMadeBy = 3;   // cabinet format 1.3
        lister.VersionNeeded = 1;
        lister.EntryRatio = 0;
        if (lister.OnReadBegin) lister.OnReadBegin(&lister);
        lister.OnRead(&lister, 0, lister.FileCount);
        if (lister.OnReadEnd) lister.OnReadEnd(&lister);
        ++reported;
    }
    return reported;
}

}  // namespace vexlo::archive

#include "archive/formats/rar/zivUnRar.h"

#include "archive/core/zivRuzOV.h"
#include "archive/formats/rar/zivRar_Walk.h"

#include <sys/stat.h>

#include <set>
#include <vector>

namespace vexlo::archive {

namespace {

// Attributes as the engine reports them: 0x10 for folders, the DOS read-only bit when the owner
// cannot write, the Unix mode in the high half.
uint32_t RarAttributes(const TRarEntry& e) {
    uint32_t a = e.IsDir ? 0x10 : 0x20;
    if (e.Mode && !(e.Mode & S_IWUSR)) a |= 0x01;
    return a | (uint32_t(e.Mode & 0xFFFF) << 16);
}

}  // namespace

TUnRar::TUnRar() { EntryHost = 3; }

void TUnRar::ExtractArchive(TStream32*&, TStream32*&) {
    ArchiveUnpackedTotal = 0;
    // First pass: count and size the selected entries. The volumes agreed to there are not
    // asked for again.
    std::set<std::string> approved;
    {
        TRarWalk walk(*this, archiveFile_, &approved);
        if (!walk.Open()) return;
        TRarEntry e;
        int r;
        while ((r = walk.Next(e)) == 1) {
            if (e.IsDir || !MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) continue;
            TotalUnpackedSize += e.Size;
            ArchiveUnpackedTotal += e.Size;
        }
        if (r < 0 || GetCancel()) return;
    }
    BytesLeft = TotalUnpackedSize;
    VolumeNumber = -1;
    VolumeName = archiveFile_;
    TRarWalk walk(*this, archiveFile_, &approved);
    if (!walk.Open()) return;
    std::vector<uint8_t> buf(1 << 16);
    TRarEntry e;
    int r;
    while (!GetCancel() && (r = walk.Next(e)) == 1) {
        EntryHost = 3;
        EntryName = e.Name;
        StoredName = e.Name;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = e.Size;
        EntryInfo.PackedSize = e.Size;
        EntryEncrypted = e.Encrypted;
        const uint32_t attr = RarAttributes(e);
        EntryDosDate = UnixToDosTime(e.MTime);
        FileDateTime = DosDateToDateTime(EntryDosDate);
        if (e.Name.empty() || e.Name.find('\0') != std::string::npos) {
            DoError(archiveFile_, "", VolumeName, E_INVALIDNAME);
            continue;
        }
        if (!MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        if (IsNormalMode()) {
            SetFileName(e.Name);
            if (FileName.empty()) {
                DoError(e.Name, "", VolumeName, E_INVALIDNAME);
                continue;
            }
        } else {
            FileName = e.Name;
        }
        if (e.IsDir) {
            if (!CreateStoredDirs || !IsNormalMode()) continue;
            if (!CanExtractEntry(true)) continue;
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (SafeMakeDirs(base, rel) != 0) DoError(FileName, "", VolumeName, E_MKDIR);
            continue;
        }
        if (e.Encrypted) {
            // Nothing is written for an entry that cannot be deciphered.
            DoError(e.Name, "encrypted RAR entry: RAR decryption is not available", VolumeName, E_INVALIDPASSWORD);
            if (OnEnd) OnEnd(this, IsNormalMode() ? FileName : EntryName, false);
            continue;
        }
        TStream32* out = nullptr;
        if (!BeginFileOutput(out)) continue;
        Crc32Val = CrcMask;
        int64_t done = 0;
        bool failed = false;
        if (e.IsLink) {
            const int n = int(e.LinkText.size());
            if (n && WriteToOutput(out, reinterpret_cast<uint8_t*>(e.LinkText.data()), 32, n, true) != n) failed = true;
            done = n;
        } else {
            for (;;) {
                const int64_t got = walk.Read(buf.data(), buf.size());
                if (got < 0) {
                    failed = true;
                    break;
                }
                if (got == 0) break;
                // Output never grows past the declared size.
                if (done + got > e.Size) {
                    failed = true;
                    DoError(FileName, "entry is longer than its header says", VolumeName, E_CORRUPT);
                    break;
                }
                if (WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                    failed = true;
                    break;
                }
                done += got;
                BytesLeft -= got;
                UpdateProgress(done, e.Size, TotalUnpackedSize);
                if (GetCancel()) {
                    failed = true;
                    break;
                }
            }
            if (!failed && done != e.Size) failed = true;
        }
        // libarchive checked the data against the stored CRC.
        Crc32Val ^= CrcMask;
        const uint32_t crc = Crc32Val;
        if (failed) FailEntry();
        RestoreFileInfo(out, FileName, EntryDosDate, e.IsLink ? 0x20 : attr);
        EndEntry(32, crc);
        if (failed && !GetCancel() && walk.LastCode() != 0 && walk.LastCode() != E_CRC) break;
    }
}

int ListRarArchive(TRuzOV& lister) {
    TRarWalk walk(lister, lister.ArchiveFile());
    if (!walk.Open()) return 0;
    TRarEntry e;
    int selected = 0, headers = 0;
    std::vector<TRarEntry> pending;
    // Packed sizes are taken as the distance between headers: the walk reads one entry ahead.
    auto report = [&](const TRarEntry& x, int64_t nextPos) {
        lister.FileName = x.Name;
        lister.StoredName = x.Name;
        lister.RawName = x.Name;
        const bool isDir = x.IsDir;
        ++selected;
        if (isDir && !lister.ShowEmptyDirs) return;
        ++lister.FileCount;
        int64_t packed = nextPos > x.HeaderPos ? nextPos - x.HeaderPos : x.Size;
        if (isDir) packed = 0;
        if (!isDir) {
            lister.TotalUnpackedSize += x.Size;
            lister.TotalPackedSize += packed;
        }
        if (!lister.OnRead) return;
        lister.EntryDosDate = UnixToDosTime(x.MTime);
        lister.FileDateTime = DosDateToDateTime(lister.EntryDosDate);
        lister.VersionMadeBy = lister.VersionNeeded = 0;
        lister.EntryCRC = 0;
        lister.EntryEncrypted = x.Encrypted;
        lister.EntryMethod = 0;
        lister.MethodName = x.IsLink ? "Link" : "Rar";
        lister.FileAttr = uint16_t(RarAttributes(x) & 0xFFFF);
        lister.InternalAttr = lister.FileAttr;
        lister.PackedSize = packed;
        lister.UnpackedSize = x.Size;
        lister.EntryRatio = uint8_t(CalcRatio(x.Size, packed));
        if (lister.OnReadBegin) lister.OnReadBegin(&lister);
        lister.OnRead(&lister, x.HeaderPos, lister.FileCount);
        if (lister.OnReadEnd) lister.OnReadEnd(&lister);
    };
    int r;
    while ((r = walk.Next(e)) == 1) {
        ++headers;
        for (auto& p : pending) report(p, e.HeaderPos);
        pending.clear();
        if (!lister.MatchesFileSpec(RemoveDirTail(e.Name), lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec))
            continue;
        pending.push_back(e);
        if (lister.GetCancel()) break;
    }
    for (auto& p : pending) report(p, walk.BytesOfVolumes());
    return selected;
}

}  // namespace vexlo::archive

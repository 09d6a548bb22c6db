#include "archive/formats/rar/zivUnRar.h"

#include "archive/core/zivRuzOV.h"
#include "archive/formats/rar/zivRar_Walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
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

// The descriptor of an output path's folder (through the run's folder cache, never following a
// symlink below the extraction folder) and the path's last component.
int OutputFolder(TDirCache& cache, const std::string& extractDir, const std::string& path, std::string& leaf,
                 std::shared_ptr<const int>& hold) {
    std::string base, rel;
    SplitOutputPath(extractDir, path, base, rel);
    const size_t slash = rel.rfind('/');
    leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    int err = 0;
    return cache.Open(base, slash == std::string::npos ? std::string() : rel.substr(0, slash), err, &hold);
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
    TWrittenMap written;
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
        if (e.Redirect != TRarEntry::kNoRedirect && !e.IsLink) {
            ExtractRedirect(e, written);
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
        if (EndEntry(32, crc)) RememberWritten(e.Name, crc, done, written);
        if (failed && !GetCancel() && walk.LastCode() != 0 && walk.LastCode() != E_CRC) break;
    }
}

void TUnRar::RememberWritten(const std::string& entryName, uint32_t crc, int64_t size, TWrittenMap& written) {
    TWritten w;
    w.Crc = crc;
    w.Size = size;
    if (IsNormalMode()) {
        w.FileName = FileName;
        std::string leaf;
        std::shared_ptr<const int> hold;
        const int dir = OutputFolder(dirCache_, ExtractDir, FileName, leaf, hold);
        struct stat st;
        if (dir < 0 || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        w.Dev = st.st_dev;
        w.Ino = st.st_ino;
    }
    written[SafeRelativePath(entryName, false)] = w;
}

void TUnRar::ExtractRedirect(const TRarEntry& e, TWrittenMap& written) {
    const bool hard = e.Redirect == TRarEntry::kHardLink;
    const std::string shown = IsNormalMode() ? FileName : EntryName;
    const auto it = written.find(SafeRelativePath(e.RedirectTarget, false));
    if (it == written.end()) {
        // Never an empty file in its place: the content it stands for is not at hand.
        DoError(shown,
                std::string(hard ? "hard link to " : "copy of ") + e.RedirectTarget +
                    ", which was not extracted in this run",
                VolumeName, E_FILENOTFOUND);
        if (OnEnd) OnEnd(this, shown, false);
        return;
    }
    const TWritten src = it->second;
    EntryInfo.UnpackedSize = EntryInfo.PackedSize = src.Size;
    TStream32* out = nullptr;
    if (!BeginFileOutput(out)) return;
    Crc32Val = CrcMask;
    uint32_t expect = src.Crc;
    bool failed = false;
    if (IsNormalMode()) {
        // The content comes from the file this run wrote for the target, provided it is still
        // that very file.
        std::string leaf;
        std::shared_ptr<const int> hold;
        const int dir = OutputFolder(dirCache_, ExtractDir, src.FileName, leaf, hold);
        const int fd = dir < 0 ? -1 : openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != src.Dev || st.st_ino != src.Ino) {
            failed = true;
            DoError(FileName, "the extracted " + e.RedirectTarget + " is no longer there", VolumeName, E_OPEN);
        } else {
            // The file holds the output form already (line ends included).
            const bool ascii = AsciiTranslation;
            AsciiTranslation = false;
            std::vector<uint8_t> buf(1 << 16);
            int64_t done = 0;
            for (;;) {
                const ssize_t got = read(fd, buf.data(), buf.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    failed = true;
                    DoError(FileName, e.RedirectTarget, VolumeName, E_READ);
                    break;
                }
                if (got == 0) break;
                if (done + got > src.Size || WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                    failed = true;
                    break;
                }
                done += got;
                UpdateProgress(done, src.Size, TotalUnpackedSize);
                if (GetCancel()) {
                    failed = true;
                    break;
                }
            }
            AsciiTranslation = ascii;
            if (done != src.Size) failed = true;
            if (ascii) expect = Crc32Val ^ CrcMask;
        }
        if (fd >= 0) close(fd);
    } else {
        // Nothing is written in this mode: the target's verdict and checksum stand for it.
        Crc32Val = src.Crc ^ CrcMask;
    }
    Crc32Val ^= CrcMask;
    if (failed) FailEntry();
    RestoreFileInfo(out, FileName, EntryDosDate, RarAttributes(e));
    if (!EndEntry(32, expect)) return;
    if (IsNormalMode() && hard) {
        // The checked copy is replaced by a link to the target where the file system allows;
        // both names lie below the extraction folder, reached without following symlinks.
        std::string srcLeaf, dstLeaf;
        std::shared_ptr<const int> h1, h2;
        const int sdir = OutputFolder(dirCache_, ExtractDir, src.FileName, srcLeaf, h1);
        const int ddir = OutputFolder(dirCache_, ExtractDir, FileName, dstLeaf, h2);
        struct stat st;
        if (sdir >= 0 && ddir >= 0 && fstatat(sdir, srcLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_dev == src.Dev && st.st_ino == src.Ino) {
            for (int i = 0; i < 100; ++i) {
                const std::string tmp = "." + dstLeaf + ".lnk" + std::to_string(getpid()) + "-" + std::to_string(i);
                if (linkat(sdir, srcLeaf.c_str(), ddir, tmp.c_str(), 0) == 0) {
                    if (renameat(ddir, tmp.c_str(), ddir, dstLeaf.c_str()) != 0) unlinkat(ddir, tmp.c_str(), 0);
                    break;
                }
                if (errno != EEXIST) break;   // no link possible here: the copy stays
            }
        }
    }
    RememberWritten(e.Name, src.Crc, src.Size, written);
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

#include "archive/formats/tar/zivUnTar.h"

#include "archive/core/zivRegister.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace vexlo::archive {

TUnTar::TUnTar() { arcType_ = atTar; }

bool TUnTar::BuildEntryList(TStream32* in) {
    entries_.clear();
    TimerPause pause(Timer);
    const TarReadFn read = [in](int64_t pos, void* buf, size_t n) { return ReadAt(in, pos, buf, int64_t(n)); };
    const int64_t size = in->GetSize();
    std::unordered_map<std::string, int> byName;   // files already listed, for hard links
    int64_t pos = 0;
    TTarEntry e;
    std::string why;
    for (;;) {
        if (GetCancel()) return true;
        const TarStep step = ReadTarEntry(read, size, pos, e, &why);
        if (step == TarStep::End) return true;
        if (step == TarStep::Broken) {
            DoError(archiveFile_, why, VolumeName, E_BADHEADER);
            return false;
        }
        pos = e.NextPos;
        if (e.Name.empty()) continue;
        const bool dir = e.IsDir() || e.Name.back() == '/';
        if (!(e.IsFile() || dir || e.IsSymlink() || e.IsHardLink())) continue;   // devices, FIFOs, sparse
        if (e.IsFile()) byName[e.Name] = -1;   // the newest of a name wins; fixed below when listed
        std::string match = dir ? RemoveDirTail(e.Name) : e.Name;
        if (!MatchesFileSpec(match, FileSpec, RecurseDirs, ExcludeSpec)) {
            if (e.IsFile()) byName.erase(e.Name);
            continue;
        }
        TEntry t;
        t.Name = dir && e.Name.back() != '/' ? e.Name + "/" : e.Name;
        t.LinkName = e.LinkName;
        t.Type = dir ? '5' : e.Type;
        t.Size = dir ? 0 : e.Size;
        t.DataPos = e.DataPos;
        t.MTime = e.MTime;
        t.Mode = e.Mode;
        if (e.IsHardLink()) {
            auto it = byName.find(e.LinkName);
            if (it != byName.end() && it->second >= 0) {
                t.LinkTarget = it->second;
                t.Size = entries_[size_t(it->second)].Size;
            }
        }
        if (e.IsFile()) byName[e.Name] = int(entries_.size());
        entries_.push_back(std::move(t));
        const uint64_t dataSize = entries_.back().IsLinkText() ? entries_.back().LinkName.size() : entries_.back().Size;
        TotalPackedSize += int64_t(dataSize);
        TotalUnpackedSize += int64_t(dataSize);
        const uint32_t dos = UnixToDosTime(e.MTime);
        if (dos > MaxFileDate) MaxFileDate = dos;
    }
}

void TUnTar::ExtractArchive(TStream32*& inStream, TStream32*& outStream) {
    TStream32* in = inStream;
    if (!in) return;
    BuildEntryList(in);
    if (!entries_.empty()) ExtractEntries(in, outStream);
    entries_.clear();
}

void TUnTar::ExtractEntries(TStream32* in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    EntryHost = 3;   // names are Unix paths: "\" is an ordinary character
    for (const TEntry& e : entries_) {
        if (GetCancel()) break;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = EntryInfo.PackedSize = int64_t(e.IsLinkText() ? e.LinkName.size() : e.Size);
        EntryName = e.Name;
        EntryDosDate = UnixToDosTime(e.MTime);
        FileDateTime = ConvertDate(EntryDosDate);
        if (IsNormalMode()) {
            SetFileName(e.Name);
            // "./" and the like name the extraction folder itself.
            if (FileName.empty() && e.Type == '5') continue;
            if (FileName.empty()) {
                DoError(e.Name, "", archiveFile_, E_INVALIDNAME);
                EntryDoneProgress(EntryInfo);
                continue;
            }
        } else {
            FileName = e.Name;
        }
        try {
            ExtractTarEntry(in, out, e);
        } catch (const std::exception&) {
            FinishOutput(false);
        }
    }
}

bool TUnTar::ExtractTarEntry(TStream32* in, TStream32*& out, const TEntry& e) {
    const bool isDir = e.Type == '5' || (!FileName.empty() && FileName.back() == '/');
    if (isDir) {
        if (IsNormalMode() && CreateStoredDirs && UseStoredDirs) {
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (SafeMakeDirs(base, rel) != 0) DoError(FileName, "", archiveFile_, E_MKDIR);
        }
        return false;
    }
    if (!CanExtractEntry(false)) {
        SkipEntryProgress(EntryInfo);
        return false;
    }
    Crc32Val = CrcMask;
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, "", "0", E_OPEN);
            --ProcessedCount;
        }
        SkipEntryProgress(EntryInfo);
        return false;
    }
    bool ok = true;
    uint64_t written = 0;
    auto put = [&](const uint8_t* p, size_t n) {
        if (n && WriteToOutput(out, const_cast<uint8_t*>(p), 32, int(n), true) != int(n)) return false;
        written += n;
        BytesLeft -= int64_t(n);
        UpdateProgress(int64_t(written), EntryInfo.UnpackedSize, TotalUnpackedSize);
        ProcessMessages();
        return true;
    };
    if (e.IsLinkText()) {
        ok = put(reinterpret_cast<const uint8_t*>(e.LinkName.data()), e.LinkName.size());
    } else {
        const int64_t from = e.LinkTarget >= 0 ? entries_[size_t(e.LinkTarget)].DataPos : e.DataPos;
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(e.Size, 1 << 20)));
        uint64_t left = e.Size;
        in->Seek(from, soFromBeginning);
        while (ok && left > 0 && !GetCancel()) {
            const size_t n = size_t(std::min<uint64_t>(left, buf.size()));
            if (in->Read(buf.data(), int64_t(n)) != int64_t(n)) {
                DoError(FileName, "", archiveFile_, E_READ);
                ok = false;
                break;
            }
            ok = put(buf.data(), n);
            left -= n;
        }
        if (left) ok = false;
    }
    if (!ok) FailEntry();
    if (outFile_ && out == outFile_.get()) {
        outFile_->SetTimes(e.MTime);
        if (RestoreFileAttr && (e.Mode & 0777) && !e.IsLinkText()) outFile_->SetMode(e.Mode & 0777);
        if (!outFile_->CloseFile()) DoError(FileName, "", VolumeName, E_CLOSE);
    }
    out = nullptr;
    if (!IsNormalMode()) FileName = EntryName;
    // A tar entry carries no checksum of its data: it passes when it was copied whole.
    Crc32Val ^= CrcMask;
    return EndEntry(32, Crc32Val);
}

int ExtractNestedTar(TDecompressClass& outer, const std::string& tarFile) {
    std::unique_ptr<TDecompressClass> inner = CreateReader(atTar);
    if (!inner) return 0;
    inner->SetArchiveFile(tarFile);
    if (inner->ArcType() != atTar) return 0;
    inner->ExtractDir = outer.ExtractDir;
    inner->FileSpec = {"*"};
    inner->RecurseDirs = true;
    inner->CreateStoredDirs = outer.CreateStoredDirs;
    inner->RestoreFileAttr = outer.RestoreFileAttr;
    inner->ConfirmOverwrites = outer.ConfirmOverwrites;
    inner->OverwriteMode = outer.OverwriteMode;
    inner->OnBegin = outer.OnBegin;
    inner->OnEnd = outer.OnEnd;
    inner->OnError = outer.OnError;
    inner->OnProgress = outer.OnProgress;
    inner->OnExtractFileExists = outer.OnExtractFileExists;
    inner->OnRenameFile = outer.OnRenameFile;
    inner->CancelRef = outer.CancelRef ? outer.CancelRef : &outer.Cancel;
    inner->CheckPermissions = false;
    return outer.IsNormalMode() ? inner->Extract() : inner->ExtractNested();
}

}  // namespace vexlo::archive

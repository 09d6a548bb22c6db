#include "archive/formats/ace/zivUnACE.h"

#include "archive/core/zivRuzOV.h"
#include "platform/Process.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vexlo::archive {

namespace {

constexpr int E_NO_UNACE = 25103;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Removes the private folder and what the tool left in it.
struct PrivateDir {
    std::string Path;
    ~PrivateDir() {
        if (Path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

}  // namespace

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
    while (pos + 35 <= size && !owner.GetCancel()) {
        uint8_t h[35];
        if (!ReadAt(&s, pos, h, sizeof h)) break;
        if (h[4] != 1) break;   // only file headers are walked; anything else ends the archive
        const uint16_t headSize = Le16(h + 2);
        const uint16_t nameLen = Le16(h + 33);
        TAceEntry e;
        e.HeaderPos = pos;
        e.Flags = Le16(h + 5);
        e.Packed = Le32(h + 7);
        e.Unpacked = Le32(h + 11);
        e.DosDate = Le32(h + 15);
        e.Attributes = Le32(h + 19);
        e.Crc = Le32(h + 23);
        e.Method = h[27];
        const int64_t next = pos + 4 + headSize + int64_t(e.Packed);
        if (headSize + 4 > 2048 || nameLen > 1024 || 31 + nameLen > headSize || next <= pos) {
            owner.DoError(fileName, "", "0", E_BADHEADER);
            return false;
        }
        std::string name(nameLen, '\0');
        if (nameLen && !ReadAt(&s, pos + 35, name.data(), nameLen)) break;
        e.Name = name;
        out.push_back(std::move(e));
        pos = next;
    }
    return true;
}

TUnACE::TUnACE() { EntryHost = 0; }

void TUnACE::ExtractArchive(TStream32*&, TStream32*&) {
    const std::string tool = platform::FindExecutable(Program);
    if (tool.empty()) {
        DoError(archiveFile_, "unace not found: install the unace package", VolumeName, E_NO_UNACE);
        return;
    }
    std::vector<TAceEntry> entries;
    uint8_t creator = 0;
    const int64_t start = ArchiveOffset > 0 ? ArchiveOffset : 0;
    WalkAceHeaders(*this, archiveFile_, start, entries, creator);
    for (const TAceEntry& e : entries) {
        if (e.IsDir() || (e.Flags & 0x1000) || !MatchesFileSpec(SafeRelativePath(e.Name, true), FileSpec, RecurseDirs, ExcludeSpec))
            continue;
        TotalUnpackedSize += e.Unpacked;
        TotalPackedSize += e.Packed;
    }
    BytesLeft = TotalUnpackedSize;
    if (entries.empty() || GetCancel()) return;

    // The tool writes into a fresh private folder, never into the target. Stored names are the
    // tool's to follow: the folder it runs in lies deeper in the private tree than any ".." of
    // the names can climb, and an archive with rooted names is not handed to it at all.
    size_t climb = 0;
    for (const TAceEntry& e : entries) {
        const std::string& n = e.Name;
        if (!n.empty() && (n[0] == '\\' || n[0] == '/' || n.find(':') != std::string::npos)) {
            DoError(n, "rooted name: the archive is not handed to unace", VolumeName, E_INVALIDNAME);
            return;
        }
        size_t ups = 0;
        for (size_t i = 0; (i = n.find("..", i)) != std::string::npos; i += 2) ++ups;
        climb = std::max(climb, ups);
    }
    PrivateDir priv;
    std::string tmpl = AppendDirTail(GetTempDir()) + "vexlo-ace-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        DoError(archiveFile_, vexlo::platform::SystemErrorText(errno), VolumeName, E_CREATEDIR);
        return;
    }
    priv.Path = tmpl;
    std::string work = tmpl;
    for (size_t i = 0; i <= climb && i < 200; ++i) work += "/w";
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    if (ec) {
        DoError(archiveFile_, ec.message(), VolumeName, E_CREATEDIR);
        return;
    }
    char real[PATH_MAX];
    const std::string archive = realpath(archiveFile_.c_str(), real) ? std::string(real) : archiveFile_;
    platform::StartOptions opt;
    opt.workFolder = work;
    opt.nullStdio = true;
    platform::ChildProcess child = platform::StartProgram({tool, "x", "-y", archive}, opt);
    if (!child.Started()) {
        DoError(archiveFile_, "unace not found: install the unace package", VolumeName, E_NO_UNACE);
        return;
    }
    std::optional<int> rc;
    while (!(rc = child.TryWait())) {
        ProcessMessages();
        if (GetCancel()) {
            kill(child.Pid(), SIGTERM);
            child.Wait();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::vector<uint8_t> buf(1 << 16);
    for (const TAceEntry& e : entries) {
        if (GetCancel()) break;
        const std::string rel = SafeRelativePath(e.Name, true);
        if (rel.empty()) {
            DoError(e.Name, "", VolumeName, E_INVALIDNAME);
            continue;
        }
        if ((e.Flags & 0x1000) || !MatchesFileSpec(rel, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        EntryName = rel;
        StoredName = rel;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = e.Unpacked;
        EntryInfo.PackedSize = e.Packed;
        EntryDosDate = e.DosDate;
        FileDateTime = DosDateToDateTime(e.DosDate);
        EntryEncrypted = (e.Flags & 0x4000) != 0;
        if (IsNormalMode()) SetFileName(e.Name);
        else FileName = rel;
        if (e.IsDir()) {
            if (IsNormalMode() && CreateStoredDirs && CanExtractEntry(true)) {
                std::string base, r;
                SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, r);
                if (SafeMakeDirs(base, r) != 0) DoError(FileName, "", VolumeName, E_MKDIR);
            }
            continue;
        }
        if (EntryEncrypted) {
            DoError(rel, "encrypted ACE entry: the unace program cannot decipher it", VolumeName, E_INVALIDPASSWORD);
            if (OnEnd) OnEnd(this, IsNormalMode() ? FileName : EntryName, false);
            continue;
        }
        TStream32* out = nullptr;
        if (!BeginFileOutput(out)) continue;
        // What the tool produced, read without following links.
        const int fd = open((AppendDirTail(work) + rel).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        Crc32Val = CrcMask;
        int64_t done = 0;
        bool failed = fd < 0;
        while (!failed) {
            const ssize_t got = read(fd, buf.data(), buf.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                failed = got < 0;
                break;
            }
            if (done + got > int64_t(e.Unpacked) || WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                failed = true;
                break;
            }
            done += got;
            BytesLeft -= got;
            UpdateProgress(done, e.Unpacked, TotalUnpackedSize);
            if (GetCancel()) failed = true;
        }
        if (fd >= 0) close(fd);
        if (done != int64_t(e.Unpacked)) failed = true;
        if (failed) FailEntry();
        // The stored CRC is the raw register (not inverted) as the format keeps it.
        RestoreFileInfo(out, FileName, e.DosDate, e.Attributes & 0x27);
        EndEntry(32, e.Crc);
    }
    if (*rc != 0 && !GetCancel() && ProcessedCount == 0)
        DoError(archiveFile_, "unace ended with code " + std::to_string(*rc), VolumeName, E_CORRUPT);
}

int ListAceArchive(TRuzOV& lister, int64_t start) {
    std::vector<TAceEntry> entries;
    uint8_t creator = 0;
    WalkAceHeaders(lister, lister.ArchiveFile(), start, entries, creator);
    int reported = 0;
    for (const TAceEntry& e : entries) {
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
            lister.TotalPackedSize += e.Packed;
            lister.TotalUnpackedSize += e.Unpacked;
        }
        // A file that goes on from the previous volume was reported with its first part.
        if (e.Flags & 0x1000) continue;
        if (!lister.OnRead) continue;
        lister.EntryDosDate = e.DosDate;
        lister.FileDateTime = DosDateToDateTime(e.DosDate);
        lister.VersionMadeBy = lister.VersionNeeded = creator;
        lister.PackedSize = e.Packed;
        lister.UnpackedSize = e.Unpacked;
        lister.EntryCRC = e.Crc;
        lister.EntryEncrypted = (e.Flags & 0x4000) != 0;
        lister.EntryMethod = e.Method;
        lister.MethodName = e.Method == 0 ? "Stored" : "Ace";
        lister.FileAttr = lister.InternalAttr = uint16_t(e.Attributes);
        lister.EntryRatio = uint8_t(CalcRatio(e.Unpacked, e.Packed));
        if (lister.OnReadBegin) lister.OnReadBegin(&lister);
        lister.OnRead(&lister, e.HeaderPos, lister.FileCount);
        if (lister.OnReadEnd) lister.OnReadEnd(&lister);
        ++reported;
    }
    return reported;
}

}  // namespace vexlo::archive

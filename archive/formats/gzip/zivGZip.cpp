#include "archive/formats/gzip/zivGZip.h"

#include "archive/codecs/DeflateEncoder.h"
#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivGbls.h"
#include "archive/core/zivUnsizedFiles.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vexlo::archive {

TGZip::TGZip() {
    SupportedMethods = 1u << cmDeflate;
    arcType_ = atGZip;
    CompressMethod = cmDeflate;
    ownDefaultExt_ = ".gz";
    defaultExt_ = ".gz";
    ConfirmOverwrites = true;
}

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name with its extension (from the last "." of its last component) replaced by ext.
std::string ReplaceExtension(const std::string& path, const std::string& ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= start) return path + ext;
    return path.substr(0, dot) + ext;
}

}  // namespace

std::string TGZip::TargetName(const std::string& target, const std::string& source, TGZipExt extension,
                              const std::string& defaultExt) {
    const std::string ext = defaultExt.empty() ? std::string(".gz") : defaultExt;
    switch (extension) {
        case exNone: return target == source ? ReplaceExtension(target, ext) : target;
        case exAddGZ: return target + ext;
        case exUnderScore: {
            std::string t = target;
            if (!t.empty() && t.back() != '/') t.back() = '_';
            return t;
        }
        default: return ReplaceExtension(target, ext);
    }
}

int TGZip::Compress() {
    ProcessedCount = 0;
    PackedCount = 0;
    ArchiveWritten = false;
    SetCancel(false);
    if ((archiveFile_.empty() && DefaultDir.empty()) || FileSpec.empty()) {
        Report("", "", E_NOTHINGTODO);
        return 0;
    }
    if (Switch == swDelete) {
        Report(archiveFile_, "", E_INVALIDARC);   // a gzip file holds one file: nothing to delete from
        return 0;
    }
    if (Switch == swRead) return 0;
    if (RefusesPassword()) return 0;
    std::string outFolder = FolderOf(archiveFile_);
    if (outFolder.empty() && !DefaultDir.empty()) outFolder = DefaultDir.back() == '/' ? DefaultDir : DefaultDir + "/";
    if (OnActivate) OnActivate(this);
    // Folders are never compressed: a folder in FileSpec gives its files (RecurseDirs), each on its own.
    TzivFileScan scan;
    scan.UpdateList = true;
    scan.SetFileSpec(FileSpec);
    scan.Attributes = Attributes;
    scan.AttributesEx = AttributesEx | AttrBit(fsDirectory);
    scan.RecurseDirs = RecurseDirs;
    scan.NamesAsGiven = NamesAsGiven;
    scan.Listed = ListedItems;
    scan.OnReplaced = [this](const std::string& path, const char* why) { Warn(path, why); };
    scan.IncludeHiddenDirs = IncludeHiddenDirs;
    // A name that is not there or a folder that cannot be read is said, never passed over.
    scan.OnScanError = [this](const std::string& dir, int error) {
        Report(RemoveDirTail(dir), vexlo::platform::SystemErrorText(error), E_NOTACCESSIBLE);
    };
    if (OnFileScanStatus)
        scan.OnScanFile = [this](const std::string& n, int c, int64_t s) { OnFileScanStatus(this, n, c, s); };
    if (OnRecurseDir) scan.OnRecurseDir = [this](const std::string& d) { OnRecurseDir(this, d); };
    scan.OnSpecialFile = [this](const std::string& dir, const TFindData& d) { SpecialFileFound(dir, d); };
    scan.CancelRef = CancelRef ? CancelRef : &Cancel;
    scan.Scan();
    totalBytes_ = scan.FilesSize;
    bytesDone_ = 0;
    const int found = scan.FileList.Count();
    if (found == 0 && !GetCancel()) Report("", "", E_NOTHINGTODO);
    // A file that already ends in the gzip extension and was found in a folder or by a mask is left
    // as it is (as gzip does); a file named itself is what the person asked for.
    const std::string ext = defaultExt_.empty() ? std::string(".gz") : defaultExt_;
    auto named = [this](const std::string& path) { return std::find(FileSpec.begin(), FileSpec.end(), path) != FileSpec.end(); };
    for (int i = 0; i < found && !GetCancel(); ++i) {
        const TFileObject& f = scan.FileList[i];
        const std::string source = f.Path + f.Name;
        if (!named(source) && f.Name.size() > ext.size() &&
            strcasecmp(f.Name.c_str() + f.Name.size() - ext.size(), ext.c_str()) == 0) {
            Warn(source, "already has the " + ext + " suffix: it is left as it is");
            bytesDone_ += int64_t(f.Size());
            continue;
        }
        std::string target = found == 1 && !archiveFile_.empty() ? archiveFile_ : (BesideSources ? f.Path : outFolder) + f.Name;
        bool go = true;
        if (OnBegin) OnBegin(this, source, i + 1, go);
        bool passed = false;
        TOverwriteMode mode = omOverwrite;
        if (go) {
            if (found != 1 || archiveFile_.empty()) target = TargetName(target, source, Extension, defaultExt_);
            struct stat ts {}, ss {};
            const bool exists = ::lstat(target.c_str(), &ts) == 0;
            if (exists && ::stat(source.c_str(), &ss) == 0 && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino) {
                // A gzip file never takes the place of its own source.
                Report(target, "Same input and output file-names", 25191);
                mode = omSkip;
            } else if (exists && ConfirmOverwrites) {
                if (!OnFileExists) {
                    Report(target, "OnFileExists", E_REQUIREDEVENT);
                    break;
                }
                OnFileExists(this, target, UnixToDateTime(ss.st_mtim.tv_sec ? ss.st_mtim.tv_sec : 0), mode);
            }
            if (mode == omOverwrite) {
                passed = CompressOneFile(source, target, f);
                if (passed) ++ProcessedCount;
            }
        } else {
            mode = omSkip;
        }
        bytesDone_ += int64_t(f.Size());
        if (OnEnd) OnEnd(this, target, mode == omOverwrite ? passed : true);
    }
    PackedCount = ProcessedCount;
    if (OnDeactivate) OnDeactivate(this);
    return ProcessedCount;
}

bool TGZip::CompressOneFile(const std::string& source, const std::string& target, const TFileObject& found) {
    // A file named through a symlink: the move removes that link, and only while it is the same.
    struct stat named {};
    const TFileIdentity link =
        found.Id.Known ? found.Link
        : ::lstat(source.c_str(), &named) == 0 && S_ISLNK(named.st_mode) ? TFileIdentity::Of(named) : TFileIdentity{};
    const int fd = OpenRegularForReading(source);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        Report(source, fd < 0 ? vexlo::platform::SystemErrorText(errno) : "", E_OPEN);
        return false;
    }
    if (found.Id.Known && (st.st_dev != found.Id.Dev || st.st_ino != found.Id.Ino)) {
        // Not the file the scan found (another one, or one a folder swapped above it leads to):
        // nothing of it is read.
        ::close(fd);
        Warn(source, "another file took the file's place since it was listed: it is not packed");
        return false;
    }
    struct Close {
        int fd;
        ~Close() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    FileName = GetFileName(source);
    // A file whose size is no measure of it (/proc, /sys) is packed from what it held when read
    // to its end; `st` keeps the original's times for the gzip file and the move's check.
    struct stat data = st;
    int copy = -1;
    try {
        copy = SnapshotUnsizedFile(fd, data);
    } catch (const EReadError& e) {
        Report(source, e.what(), E_READ);
        return false;
    }
    struct Close copyCloser{copy != fd ? copy : -1};
    if (!PackInto(target, source, copy, data, E_OPEN)) return false;
    // The gzip file is dated like the member (its source).
    const struct timespec times[2] = {{st.st_mtim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
    ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);  // never onto what a link in its place names
    if (Switch == swMove) {
        std::string why;
        if (RemovePackedSource(source, TFileIdentity::Of(st), link, why, found.Folder) == 0) {
            if (OnDeleteFile) OnDeleteFile(this, source, 1, 1);
        } else {
            Report(source, why, E_DELETE);
        }
    }
    return true;
}

bool TGZip::PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) {
    const int level = EffectiveLevel();
    // XFL 2 for data, 4 for an empty source; OS 0, as the program's gzip files always carried
    // (no reader decodes by them).
    std::vector<uint8_t> head = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, uint8_t(size == 0 ? 4 : 2), 0};
    const uint32_t t = mtime > 0 && mtime <= 0xFFFFFFFFLL ? uint32_t(mtime) : 0;
    for (int i = 0; i < 4; ++i) head[size_t(4 + i)] = uint8_t(t >> (8 * i));
    head.insert(head.end(), name.begin(), name.end());
    head.push_back(0);
    out.Write(head.data(), head.size());
    DeflateEncoder enc(level, [&out](const uint8_t* p, size_t n) { out.Write(p, n); });
    std::vector<uint8_t> buf(1 << 18);
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        const size_t want = size_t(std::min<uint64_t>(buf.size(), size - done));
        ReadSourceAt(fd, done, buf.data(), want);
        const size_t n = want;
        crc = uint32_t(crc32(crc, buf.data(), uInt(n)));
        enc.Write(buf.data(), size_t(n));
        done += uint64_t(n);
        if (!PackProgress(int64_t(done), int64_t(size))) return false;
    }
    enc.Finish();
    uint8_t tail[8];
    for (int i = 0; i < 4; ++i) {
        tail[i] = uint8_t(crc >> (8 * i));
        tail[4 + i] = uint8_t(uint32_t(size) >> (8 * i));
    }
    out.Write(tail, 8);
    Crc32Val = crc;
    return true;
}

}  // namespace vexlo::archive

#include "archive/core/zivCompBase.h"
#include "archive/core/LongPaths.h"
#include "archive/core/zivGbls.h"
#include "archive/core/zivUnsizedFiles.h"
#include "platform/FileInfo.h"
#include "platform/ListedFile.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>

namespace vexlo::archive {

std::string PasswordRefusedText() {
    return "this kind of archive cannot be protected by a password: nothing was packed";
}

std::string ArchiveReplacedText() {
    return vexlo::platform::MessagesEnglish() ? "the file was replaced while the operation ran" : "файл был заменён во время операции";
}

bool NameLeadsTo(const std::string& name, int fd) {
    struct stat was {}, now {};
    return ::fstat(fd, &was) == 0 && ::stat(name.c_str(), &now) == 0 && was.st_dev == now.st_dev && was.st_ino == now.st_ino;
}

size_t ReadSomeAt(int fd, uint64_t offset, uint8_t* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buf + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(vexlo::platform::SystemErrorText(errno));
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return done;
}

const char* SpecialFileNotPacked(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO is not packed";
    if (S_ISSOCK(mode)) return "a socket is not packed";
    if (S_ISCHR(mode)) return "a character device is not packed";
    if (S_ISBLK(mode)) return "a block device is not packed";
    if (S_ISLNK(mode)) return "a link to a folder is not followed: it is not packed";
    return "not a regular file: it is not packed";
}

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtOf(const std::string& name) {
    std::string n = NameOf(name);
    auto dot = n.rfind('.');
    if (dot == std::string::npos) return {};
    std::string e = n.substr(dot);
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

}  // namespace

TCompressClass::TCompressClass() {
    // The extensions of archive kinds, which gain nothing from a second compression.
    StoreFilesOfType = {".ace", ".arc", ".arj", ".bh",  ".bz",  ".bz2", ".cab", ".enc", ".gz",  ".ha",  ".jar",
                        ".lha", ".lzh", ".mbf", ".mim", ".pak", ".pk3", ".pk_", ".rar", ".tar", ".tbz", ".tgz",
                        ".uue", ".uu",  ".war", ".xxe", ".z",   ".zap", ".zip", ".zoo", ".ziv"};
}

TCompressClass::~TCompressClass() { CloseSourceFolder(); }

namespace {

// Why what was opened at a listed name is not packed: it is not what the listing saw there.
const char* NotTheListedFile(const struct stat& now, bool followed) {
    if (S_ISLNK(now.st_mode)) return "a symbolic link took the file's place since it was listed: it is not packed";
    if (S_ISDIR(now.st_mode)) return "a folder took the file's place since it was listed: it is not packed";
    if (!S_ISREG(now.st_mode)) return SpecialFileNotPacked(now.st_mode);
    return followed ? "the link leads to another file than when it was listed: it is not packed"
                    : "another file took the file's place since it was listed: it is not packed";
}

// Opens `name` in `dirFd` for packing as the listing saw it (`listed`, found through a link when
// `listedLink`): a regular file, the same one (device and inode). Anything else at the name is
// refused without being opened for reading, with the reason in `replaced`.
int OpenListedSource(int dirFd, const char* name, const TFileIdentity& listed, bool listedLink, struct stat& st,
                     const char*& replaced) {
    replaced = nullptr;
    vexlo::platform::ListedOpen how;
    // A file listed as itself is read only as itself: a link put in its place is not followed.
    // One listed through a link (a link to a file is packed as that file) is followed, and must
    // lead to the file it led to then.
    how.noFollow = !listedLink;
    vexlo::platform::SpecialFile special = vexlo::platform::SpecialFile::None;
    const int fd = vexlo::platform::OpenListedFile(dirFd, name, how, &st, &special);
    if (fd < 0) {
        const int error = errno;
        if (special != vexlo::platform::SpecialFile::None || (error == ELOOP && S_ISLNK(st.st_mode)) ||
            (error == EISDIR && S_ISDIR(st.st_mode)) || error == ESTALE)
            replaced = NotTheListedFile(st, listedLink);
        errno = error;
        return -1;
    }
    if (listed.Known && (st.st_dev != listed.Dev || st.st_ino != listed.Ino)) {
        ::close(fd);
        replaced = NotTheListedFile(st, listedLink);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

}  // namespace

int TCompressClass::OpenSource(const std::string& path, const TFileIdentity& listed, bool listedLink,
                               const TFolderId& folder, const char*& replaced, struct stat& st) {
    replaced = nullptr;
    st = {};
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size()) {
        if (sourceFolder_.size() != slash + 1 || path.compare(0, slash + 1, sourceFolder_) != 0) {
            CloseSourceFolder();
            sourceFolder_.assign(path, 0, slash + 1);
            sourceFolderFd_ = OpenLongPath(sourceFolder_, O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat held {};
            sourceFolderId_ = sourceFolderFd_ >= 0 && ::fstat(sourceFolderFd_, &held) == 0 ? TFolderId::Of(held) : TFolderId{};
        }
        if (sourceFolderFd_ >= 0 && folder.Known() &&
            (sourceFolderId_.Dev != folder.Dev || sourceFolderId_.Ino != folder.Ino)) {
            // The path leads to another folder than the one the file was found in: nothing in it
            // is opened.
            replaced = ScannedFolderReplacedText();
            errno = ESTALE;
            return -1;
        }
        if (sourceFolderFd_ >= 0) {
            // The name goes to the system from one small buffer used for every file, not from the
            // list's strings spread over megabytes: on a virtual machine under load the kernel's
            // first read of each page of user memory was a tenth of the pass.
            const char* name = path.c_str() + slash + 1;
            const size_t n = path.size() - slash - 1;
            char leaf[256];
            if (n < sizeof leaf) {
                std::memcpy(leaf, name, n + 1);
                name = leaf;
            }
            const int fd = OpenListedSource(sourceFolderFd_, name, listed, listedLink, st, replaced);
            if (fd >= 0 || replaced) return fd;
        }
    }
    // Once more by the whole path, so that an error is that of the path as it is now.
    const std::string folderPath = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int dirFd = OpenLongPath(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    struct stat dirSt {};
    if (folder.Known() && (::fstat(dirFd, &dirSt) != 0 || !folder.Is(dirSt))) {
        ::close(dirFd);
        replaced = ScannedFolderReplacedText();
        errno = ESTALE;
        return -1;
    }
    const int fd = OpenListedSource(dirFd, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), listed,
                                    listedLink, st, replaced);
    const int error = errno;
    ::close(dirFd);
    errno = error;
    return fd;
}

void TCompressClass::CloseSourceFolder() {
    if (sourceFolderFd_ >= 0) ::close(sourceFolderFd_);
    sourceFolderFd_ = -1;
    sourceFolder_.clear();
    sourceFolderId_ = {};
}

void TCompressClass::SetArchiveFile(const std::string& value) {
    struct stat st {};
    ArchiveIsNew = ::stat(value.c_str(), &st) != 0;
    std::string n = NameOf(value);
    archiveFile_ = (n.find('.') == std::string::npos && !n.empty()) ? value + defaultExt_ : value;
    Cancel = false;
}

void TCompressClass::SetDefaultExt(const std::string& value) {
    std::string previous = defaultExt_;
    std::string v = value;
    if (v.empty() || v == ".") {
        v = ownDefaultExt_;
    } else {
        if (v.find('.') == std::string::npos) v = "." + v;
        if (v.size() > 4) v.resize(4);
        for (auto& c : v)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    defaultExt_ = v;
    if (!archiveFile_.empty()) {
        std::string n = NameOf(archiveFile_);
        auto dot = n.rfind('.');
        if (dot == std::string::npos) {
            archiveFile_ += defaultExt_;
        } else if (!previous.empty() && strcasecmp(n.substr(dot).c_str(), previous.c_str()) == 0) {
            archiveFile_ = archiveFile_.substr(0, archiveFile_.size() - (n.size() - dot)) + defaultExt_;
        }
    }
}

void TCompressClass::SetBaseDir(const std::string& value) {
    if (!value.empty()) {
        baseDir_ = WithSlash(value);
    } else {
        std::error_code ec;
        baseDir_ = WithSlash(std::filesystem::current_path(ec).string());
    }
}

bool TCompressClass::PackProgress(int64_t fileDone, int64_t fileTotal) {
    int byFile = fileTotal > 0 ? static_cast<int>(fileDone * 100 / fileTotal) : 100;
    int byArchive = totalBytes_ > 0 ? static_cast<int>(std::min<int64_t>(bytesDone_, totalBytes_) * 100 / totalBytes_) : 100;
    if (byFile != lastByFile_ || byArchive != lastByArchive_) {
        lastByFile_ = byFile;
        lastByArchive_ = byArchive;
        ByFile = static_cast<uint8_t>(byFile);
        ByArchive = static_cast<uint8_t>(byArchive);
        DoProgress(ByFile, ByArchive);   // also lets the interface run
    } else {
        ProcessMessages();
    }
    return !GetCancel();
}

void TCompressClass::SetFileName(const std::string& fullName) {
    archive::StoredNameInto(FileName, fullName, baseDir_, StoredDirNames, DefaultDir, specRootDir_);
    if (!StoredPrefix.empty() && !FileName.empty()) FileName = WithSlash(StoredPrefix) + FileName;
}

int TCompressClass::EffectiveLevel() const {
    if (DeflateLevel >= -1 && DeflateLevel <= 9) return DeflateLevel;
    switch (DeflateType) {
        case dtDeflateS: return 0;
        case dtDeflateF: return 1;
        case dtDeflateX: return 9;
        default: return -1;
    }
}

int TCompressClass::Bzip2BlockSize() const {
    if (DeflateLevel >= 1 && DeflateLevel <= 9) return DeflateLevel;
    switch (DeflateType) {
        case dtDeflateF: return 2;
        case dtDeflateX: return 9;
        default: return 6;
    }
}

bool TCompressClass::InStoreFilesOfType(const std::string& name) const {
    std::string e = ExtOf(name);
    if (e.empty()) return false;
    return std::find(StoreFilesOfType.begin(), StoreFilesOfType.end(), e) != StoreFilesOfType.end();
}

bool TCompressClass::RefusesPassword() {
    if (Password().empty() || TakesPassword() || Switch == swDelete || Switch == swRead) return false;
    PackedCount = DeletedCount = ProcessedCount = 0;
    ArchiveWritten = false;
    Report(archiveFile_, PasswordRefusedText(), E_INVALIDARC);
    return true;
}

bool TCompressClass::SelectedForDelete(const std::string& storedName) {
    if (DeleteSelector) return DeleteSelector(storedName);
    return MatchesFileSpec(storedName, FileSpec, RecurseDirs, ExcludeSpec);
}

int TCompressClass::Compress() {
    std::string name = NameOf(archiveFile_);
    std::string folder = FolderOf(archiveFile_);
    if (!name.empty()) {
        struct stat st {};
        if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            bool made = false;
            if (!folder.empty()) {
                if (OnCreateDirectory) OnCreateDirectory(this, folder, true);
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                made = !ec;
            }
            if (!made) {
                Report(folder, "ArchiveFile Property", E_MKDIR);
                std::error_code ec;
                folder = WithSlash(std::filesystem::current_path(ec).string());
            }
        }
    }
    if (folder.empty() || name.empty()) {
        Report(archiveFile_, "ArchiveFile Property", E_INVALIDNAME);
        return 0;
    }
    if (RefusesPassword()) return 0;
    archiveFile_ = folder + name;
    if ((StoredDirNames == sdRelative || StoredDirNames == sdRelativeStoreStart) && RelativeDir == byList)
        baseDir_ = ShallowestSpecFolder(FileSpec);
    if (StoredDirNames == sdExplorer_Auto || StoredDirNames == sdExplorer_UserDefineDefaultDir)
        specRootDir_ = ShallowestSpecFolder(FileSpec);
    if (!PrepareCompress()) return 0;

    int result = 0;
    AllocationFailures() = 0;
    TAllocationScope allocationWatch(&AllocationFailures());
    try {
        struct stat st {};
        if (::stat(FolderOf(archiveFile_).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Report(FileName, FolderOf(archiveFile_), E_INVALIDDIR);
            return 0;
        }
        if (!archiveFile_.empty() && !GetCancel()) {
            headers_.clear();
            nameIndex_.clear();
            deleteList_.clear();
            movedSources_.clear();
            deleteSeen_.clear();
            CompressArchive();
            // Also when nothing had to change: files already in the archive unchanged are moved too.
            if (!failed_ && !GetCancel() && FileExistsAttr(archiveFile_)) ArchiveWritten = true;
            if (ArchiveWritten && Switch == swMove && !GetCancel() && !failed_) MoveDeletion();
            deleteList_.clear();
        }
    } catch (const std::bad_alloc&) {
        if (AllocationFailures() == 0) CountAllocationFailure();
        failed_ = true;
    } catch (...) {
        failed_ = true;
    }
    // Memory that was not there, wherever it was caught, is said and fails the run.
    if (ReportAllocationFailures(archiveFile_)) failed_ = true;
    if (GetCancel() || failed_) result = 0;
    else result = Switch == swDelete ? DeletedCount : PackedCount;
    ProcessedCount = result;
    return result;
}

bool TCompressClass::PrepareCompress() {
    PackedCount = DeletedCount = ProcessedCount = 0;
    MaxFileDate = 0;
    FoundAny = false;
    ArchiveWritten = false;
    failed_ = false;
    totalBytes_ = bytesDone_ = 0;
    lastByFile_ = lastByArchive_ = -1;
    Cancel = false;
    VolumeName = archiveFile_;
    headSize_ = GetHeadSize();
    struct stat st {};
    ArchiveIsNew = ::stat(archiveFile_.c_str(), &st) != 0;
    if (!FileSpec.empty()) {
        if (Switch == swDelete) {
            DefaultDir.clear();
        } else if (StoredDirNames == sdExplorer_Auto) {
            DefaultDir = CommonFolder(FileSpec);
        } else if (StoredDirNames == sdExplorer_UserDefineDefaultDir) {
            if (DefaultDir.empty()) {
                Report("", "DefaultDir", E_REQUIREDPROPERTY);
                return false;
            }
            DefaultDir = WithSlash(DefaultDir);
            for (auto& s : FileSpec)
                if (s.find('/') == std::string::npos) s = DefaultDir + s;
        }
    }
    return true;
}

void TCompressClass::CompressArchive() {
    if (Switch == swRead) {
        ReadArchive();
        return;
    }
    std::unique_ptr<TArchiveInput> old;
    if (ArchiveIsNew) {
        if (Switch == swDelete || Switch == swRefresh) {
            Report("", "", E_NOTHINGTODO2);
            return;
        }
    } else {
        old = std::make_unique<TArchiveInput>(archiveFile_);
        if (old->Handle() < 0) {
            Report(archiveFile_, "", E_OPEN);
            return;
        }
        // The archive is replaced by a rename, so what matters is that it may be written at all.
        if (::access(archiveFile_.c_str(), W_OK) != 0) {
            bool writeToFile = false;
            if (!OnNonWriteableArchive) {
                Report(archiveFile_, "OnNonWriteableArchive", E_REQUIREDEVENT);
                return;
            }
            OnNonWriteableArchive(this, archiveFile_, writeToFile);
            if (!writeToFile) return;
            // The write bit goes onto the very file opened above (fchmod on its descriptor): a link
            // put at the name while the question was open gets no change.
            struct stat st {};
            if (::fstat(old->Handle(), &st) != 0 || ::fchmod(old->Handle(), (st.st_mode & 07777) | S_IWUSR) != 0) {
                Report(archiveFile_, vexlo::platform::SystemErrorText(errno), E_WRITE);
                return;
            }
        }
    }
    if (OnActivate) OnActivate(this);
    struct Deactivate {
        TCompressClass& self;
        ~Deactivate() {
            if (self.OnDeactivate) self.OnDeactivate(&self);
        }
    } deactivate{*this};
    if (GetCancel()) return;

    // An archive reached through a symlink is replaced where it really lives; the link stays.
    std::string target = archiveFile_;
    struct stat lst {};
    if (::lstat(archiveFile_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(archiveFile_.c_str(), nullptr)) {
            target = real;
            free(real);
        }
    }
    // The update replaces the very archive it read: a name that leads elsewhere by now (a link or
    // another file put in its place while a question was open) gets nothing written.
    if (old && !NameLeadsTo(target, old->Handle())) {
        Report(archiveFile_, ArchiveReplacedText(), E_WRITE);
        return;
    }
    TTempFileStream out(TemporaryTarget(target));
    if (out.Handle() < 0) {
        Report(archiveFile_, out.CreateErrno == ENOSPC ? "" : vexlo::platform::SystemErrorText(out.CreateErrno),
                out.CreateErrno == ENOSPC ? E_DISKFULL : E_WRITE);
        return;
    }
    tempName_ = out.FileName;
    out.FailAfterBytes = TestFailAfterBytes;
    try {
        if (old && old->Size() > 0) {
            oldReadFailure_.clear();
            oldReadFailureSaid_ = false;
            if (!ReadOldArchive(*old, headers_)) {
                // A directory that could not be read is a read error, not an archive of another kind.
                if (oldReadFailureSaid_) {
                    // said by the writer's own reader
                } else if (!oldReadFailure_.empty()) {
                    Report(archiveFile_, oldReadFailure_, E_READ);
                } else if (old->ReadErrno) {
                    Report(archiveFile_, old->ReadFailureText(), E_READ);
                } else {
                    Report(archiveFile_, "", E_INVALIDARC);
                }
                failed_ = true;
                return;
            }
            if (Switch != swDelete) IndexNames();   // names are looked up only when files are added
            uint64_t stub = StubSize();
            if (stub > 0) out.CopyFromFd(old->Handle(), 0, stub, nullptr);
        }
        const int errorsBefore = errorsReported_;
        ScanFiles(old.get(), out);
        if (GetCancel() || failed_) return;
        if (PackedCount == 0 && DeletedCount == 0) return;  // nothing changed: the archive stays
        // A file or folder that could not be packed (named, or left out) fails the whole update:
        // an existing archive is changed by a run that did all it was asked, or not at all.
        if (old && errorsReported_ != errorsBefore) {
            failed_ = true;
            return;
        }
        size_t kept = 0;
        for (auto& h : headers_)
            if (h.Info.Action != kActDrop) ++kept;
        if (kept == 0) {
            WriteArchiveEnd(out);
        } else if (!FinishArchive(old.get(), out, headers_)) {
            failed_ = true;
            return;
        }
        bool cancelMove = GetCancel();
        if (OnTmpFileMoveBegin) OnTmpFileMoveBegin(this, archiveFile_, out.FileName, cancelMove);
        if (cancelMove || GetCancel()) {
            if (!GetCancel()) SetCancel(true);
            return;
        }
        old.reset();
        if (!PlaceArchive(out)) {
            failed_ = true;
            return;
        }
        ArchiveWritten = true;
        if (OnTmpFileMoveEnd) OnTmpFileMoveEnd(this);
        if (PackedCount > 0) ResetHeader(headers_);
    } catch (const EWriteError& e) {
        failed_ = true;
        Report(archiveFile_, e.Errno == ENOSPC ? "" : e.what(), e.Errno == ENOSPC ? E_DISKFULL : E_WRITE);
    } catch (const EReadError& e) {
        failed_ = true;
        Report(archiveFile_, e.what(), E_READ);
    } catch (const std::exception& e) {
        failed_ = true;
        Report(archiveFile_, e.what(), E_WRITE);
    }
}

void TCompressClass::ReadArchive() {
    ProcessedCount = 0;
    if (!OnRead) {
        Report("", "OnRead", E_REQUIREDEVENT);
        return;
    }
    TArchiveInput in(archiveFile_);
    if (in.Handle() < 0) {
        Report(FileName, "", E_OPEN);
        return;
    }
    THeaderList list;
    TSwitch saved = Switch;
    Switch = swAdd;  // nothing is selected for deletion while listing
    bool ok = ReadOldArchive(in, list);
    Switch = saved;
    if (!ok) {
        Report(archiveFile_, "", E_INVALIDARC);
        return;
    }
    for (const auto& h : list) {
        if (GetCancel()) break;
        FileName = h.Name;
        ++ProcessedCount;
        OnRead(this, h.Info.OldOffset, ProcessedCount);
    }
}

void TCompressClass::IndexNames() {
    nameIndex_.clear();
    for (size_t i = 0; i < headers_.size(); ++i) nameIndex_.emplace(headers_[i].Name, static_cast<int>(i));
}

void TCompressClass::ScanFiles(TArchiveInput* old, TTempFileStream& out) {
    ModesNotKept.clear();
    if (Switch != swDelete) {
        // A folder named to be packed is no entry of a kind without modes, yet its mode is lost.
        if (!KeepsModes())
            for (const std::string& dir : FolderEntries) {
                struct stat st {};
                if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) NoteModeNotKept(dir, st.st_mode, false);
            }
        TzivFileScan scan;
        scan.UpdateList = true;
        scan.SetFileSpec(FileSpec);
        scan.Attributes = Attributes;
        scan.AttributesEx = AttributesEx;
        scan.RootDir = RelativeDir == byList ? baseDir_ : std::string();
        scan.IncludeDirs = StoreEmptySubDirs;
        if (StoreEmptySubDirs) scan.Attributes |= AttrBit(fsDirectory);
        scan.FoundFileProc = [this](const std::string& dir, const TFindData& d) { return FoundFile(dir, d); };
        scan.RecurseDirs = RecurseDirs;
        scan.NamesAsGiven = NamesAsGiven;
        scan.Listed = ListedItems;
        // An item chosen that is no longer there as it was is left out and named, as a FIFO is;
        // nothing of it is packed or, for a move, removed.
        scan.OnReplaced = [this](const std::string& path, const char* why) { Warn(path, why); };
        scan.IncludeHiddenDirs = IncludeHiddenDirs;
        scan.OnRootDirChange = [this](const std::string& dir) { baseDir_ = dir; };
        if (OnFileScanStatus)
            scan.OnScanFile = [this](const std::string& n, int c, int64_t s) { OnFileScanStatus(this, n, c, s); };
        if (OnRecurseDir) scan.OnRecurseDir = [this](const std::string& d) { OnRecurseDir(this, d); };
        // A folder that cannot be read (not opened, or its listing failed) is named with the
        // system's reason, and the run fails: no archive is made or changed without what it
        // holds, and nothing is removed for a move.
        scan.OnScanError = [this](const std::string& dir, int error) {
            Report(RemoveDirTail(dir), platform::SystemErrorText(error), E_NOTACCESSIBLE);
            failed_ = true;
        };
        scan.OnSpecialFile = [this](const std::string& dir, const TFindData& d) { SpecialFileFound(dir, d); };
        scan.CancelRef = CancelRef ? CancelRef : &Cancel;
        if (StoreEmptySubDirs) StartFolderEntries();
        scan.Scan();
        if (StoreEmptySubDirs && !failed_ && !GetCancel()) FinishFolderEntries();
        pendingFolders_.clear();
        totalBytes_ = scan.FilesSize;
        if (failed_) return;
    }
    if (GetCancel() || (Switch != swDelete && !FoundAny)) {
        Report("", "", E_NOTHINGTODO);
        return;
    }
    UpdateEntries(old, out);
}

void TCompressClass::NoteModeNotKept(const std::string& path, mode_t mode, bool readOnly) {
    // What an unpack gives back: a new file's default, without the write bits for one stored
    // read-only (the DOS attribute these kinds keep).
    mode_t back = (S_ISDIR(mode) ? 0777 : 0666) & ~platform::ProcessUmask();
    if (readOnly && !S_ISDIR(mode)) back &= ~mode_t(0222);
    // Only what comes back more open to others than it was (a private file readable by the group
    // or by everyone) is said: an owner's write bit given back to a read-only file opens nothing.
    if ((back & ~mode & 0077) == 0) return;
    std::string shown = path;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    if (std::find(ModesNotKept.begin(), ModesNotKept.end(), shown) == ModesNotKept.end()) ModesNotKept.push_back(shown);
}

void TCompressClass::StartFolderEntries() {
    pendingFolders_.clear();
    lastFolderSeen_.clear();
    for (std::string dir : FolderEntries) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dir.empty()) pendingFolders_.insert(std::move(dir));
    }
}

void TCompressClass::AddFolderEntriesAbove(const std::string& dir) {
    // Looked up once per folder the scan is in: each folder above it (from the top, so an outer
    // named folder goes ahead of an inner one) that is still waiting for its entry gets it now.
    if (dir == lastFolderSeen_) return;
    lastFolderSeen_ = dir;
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::vector<std::string> above;
    for (;;) {
        if (pendingFolders_.count(path)) above.push_back(path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        path.resize(slash);
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) AddFolderEntry(*it);
}

void TCompressClass::FinishFolderEntries() {
    while (!pendingFolders_.empty()) {
        const std::string folder = *pendingFolders_.begin();   // AddFolderEntry takes it out of the set
        AddFolderEntry(folder);
    }
}

void TCompressClass::AddFolderEntry(const std::string& dir) {
    pendingFolders_.erase(dir);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // A folder chosen is its entry only while it is the folder chosen, found in the folder
    // held since (the scan names one that is not).
    const TListedItem* listed = nullptr;
    for (size_t i = 0; i < FileSpec.size() && i < ListedItems.size(); ++i)
        if (ListedItems[i].Known && FileSpec[i].size() == dir.size() + 1 && FileSpec[i].compare(0, dir.size(), dir) == 0)
            listed = &ListedItems[i];
    if (listed) {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) return;
        const int held = listed->FolderFd >= 0 ? -1 : OpenLongPath(dir.substr(0, slash + 1), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int dirFd = listed->FolderFd >= 0 ? listed->FolderFd : held;
        const bool same = dirFd >= 0 && ::fstatat(dirFd, dir.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(st.st_mode) && st.st_dev == listed->St.st_dev && st.st_ino == listed->St.st_ino;
        if (held >= 0) ::close(held);
        if (!same) return;
    }
    const uid_t uid = ::geteuid();
    TFindData data;
    data.Name = GetFileName(dir);
    data.MTime = st.st_mtim.tv_sec;
    data.Mode = st.st_mode;
    data.Id = TFileIdentity::Of(st);
    data.Attr = 0x10;
    const bool writable = uid == 0 || (st.st_uid == uid   ? (st.st_mode & S_IWUSR)
                                       : st.st_gid == getegid() ? (st.st_mode & S_IWGRP)
                                                                : (st.st_mode & S_IWOTH));
    if (!writable) data.Attr |= 0x01;
    if (!data.Name.empty() && data.Name[0] == '.') data.Attr |= 0x02;
    namedFolder_ = true;
    FoundFile(dir + "/", data);
    namedFolder_ = false;
}

bool TCompressClass::FoundFile(const std::string& dir, const TFindData& data) {
    if (!namedFolder_ && !pendingFolders_.empty()) AddFolderEntriesAbove(dir);
    std::string full;   // the file's path, handed on to AddFile
    if (data.Attr & 0x10) {
        if (!StoreEmptySubDirs || (!namedFolder_ && !IsEmptyDir(dir))) return false;
        SetFileName(dir);
        // A named folder the archive holds already keeps its entry: nothing to ask about a folder.
        if (namedFolder_ && nameIndex_.count(FileName)) return true;
        full = dir;
    } else {
        // The archive being rebuilt and its temporary file are never packed into it.
        full = dir + data.Name;
        if (full == archiveFile_ || full == tempName_) return false;
        SetFileName(full);
    }
    bool excluded = !ExcludeSpec.empty() &&
                    MatchesSpecList(*this, ExcludeSpec, RecurseDirs, dir, data.Name, FileName, static_cast<int>(data.Attr));
    if (excluded) {
        if (OnExcludeFile) OnExcludeFile(this, FileName);
    } else {
        AddFile(dir, data, std::move(full));
    }
    return true;
}

void TCompressClass::SpecialFileFound(const std::string& dir, const TFindData& data) {
    const std::string full = dir + data.Name;
    if (!ExcludeSpec.empty()) {
        const std::string saved = FileName;
        SetFileName(full);
        const bool excluded =
            MatchesSpecList(*this, ExcludeSpec, RecurseDirs, dir, data.Name, FileName, static_cast<int>(data.Attr));
        FileName = saved;
        if (excluded) return;
    }
    Warn(full, data.NotPacked ? data.NotPacked : SpecialFileNotPacked(data.Mode));
}

bool TCompressClass::DoReplaceFile(int index, const TPackInfo& info, uint32_t oldAttr, const std::string& fullName,
                                   uint32_t date, int64_t size, uint32_t attr) {
    if (!OnReplaceFile) {
        Report(FileName, "OnReplaceFile", E_REQUIREDEVENT);
        return false;
    }
    bool replace = false;
    OnReplaceFile(this, FileName, fullName, ConvertDate(info.Date), ConvertDate(date), info.UnpackedSize, size,
                  static_cast<int>(oldAttr), static_cast<int>(attr), replace);
    if (replace) headers_[static_cast<size_t>(index)].Info.Action = kActDrop;
    return replace;
}

bool TCompressClass::RenameDupe(int index) {
    if (!OnRenameDupeFile) return false;
    std::string dupe;
    for (int guard = 0; guard < 1000; ++guard) {
        const std::string current = headers_[static_cast<size_t>(index)].Name;
        bool rename = true;
        OnRenameDupeFile(this, current, dupe, rename);
        if (!rename) return false;
        std::string n = dupe;
        while (!n.empty() && n.front() == '/') n.erase(n.begin());
        if (n.empty() || n.back() == '/') continue;
        if (strcasecmp(n.c_str(), current.c_str()) == 0) return false;
        bool taken = nameIndex_.count(n) > 0;
        if (taken) continue;
        nameIndex_.erase(current);
        headers_[static_cast<size_t>(index)].Name = n;
        nameIndex_[n] = index;
        return true;
    }
    return false;
}

void TCompressClass::AddFile(const std::string&, const TFindData& data, std::string fullName) {
    bool isDir = data.Attr & 0x10;
    if (!KeepsModes() && data.Mode != 0) NoteModeNotKept(fullName, data.Mode, data.Attr & 0x01);
    int64_t size = data.Size;
    // Files found together mostly share their time; the local date is worked out once for each.
    if (data.MTime != dosDateOf_ || !dosDateKnown_) {
        dosDate_ = UnixToDosTime(static_cast<std::time_t>(data.MTime));
        dosDateOf_ = data.MTime;
        dosDateKnown_ = true;
    }
    uint32_t date = dosDate_;
    if (!isDir && date > MaxFileDate) MaxFileDate = date;

    // The found file becomes what the entry packs (its path: see each caller).
    auto takeFile = [&](TCompressFileInfo& info) {
        info.Action = kActPack;
        info.BaseLen = baseDir_.size();
        info.EncryptionMethod = EncryptionMethod();
        info.Info = TPackInfo{size, size, date, data.Attr};
        info.Mode = data.Mode;
        info.MTime = data.MTime;
        info.Source = data.Id;
        info.SourceLink = data.Link;
        info.SourceFolder = data.Folder;
    };
    // Every path below ends with at most one add, the last use of fullName.
    auto add = [&](int replaces) {
        if (headSize_ == 0) return;
        FoundAny = true;
        if (headers_.size() == headers_.capacity()) {
            // Room for many entries at once: the list's memory is only address space until entries
            // are written into it, while doubling from a small list writes (and has the system
            // zero) about twice the final list's memory, page by page, for a tree of many files.
            constexpr size_t kRoom = 65536;
            headers_.reserve(std::max(headers_.capacity() * 2, headers_.size() + kRoom));
        }
        const int at = static_cast<int>(headers_.size());
        THeaderItem& item = headers_.emplace_back();
        item.Name = FileName;
        takeFile(item.Info);
        item.Info.FullName = std::move(fullName);
        item.Info.ReplacesIndex = replaces;
        if (GetHeadPtr()) {   // formats that keep a header copy per entry
            item.Info.Header.assign(static_cast<size_t>(headSize_), 0);
            FileInfoToHeader(item.Info.Header, item.Info.Info);
        }
        nameIndex_[FileName] = at;
    };

    // A name is never added twice, also in a new archive: two entries of one name would hide one
    // of the files from every reader.
    auto found = nameIndex_.find(FileName);
    int index = found == nameIndex_.end() ? -1 : found->second;
    if (index < 0) {
        if (Switch == swRefresh) return;
        add(-1);
        return;
    }
    THeaderItem& entry = headers_[static_cast<size_t>(index)];
    if (entry.Info.Action == kActPack) return;  // already a file of this pass
    if (!entry.Info.Old) return;
    const TPackInfo info = entry.Info.Info;
    uint32_t oldAttr = info.Attr & (0x80 | 0x20 | 0x01 | 0x02 | 0x08 | 0x04 | 0x10 | 0x4000);
    bool same = size == info.UnpackedSize && date == info.Date && (data.Attr & 0x1F) == (oldAttr & 0x1F);
    bool replace;
    if (same) {
        if (Switch == swRefresh) {
            entry.Info.Action = kActCopy;
            return;
        }
        replace = false;
    } else if (Switch == swRefresh) {
        if (date <= info.Date) return;
        // Refreshed in place; the old bytes stay known so a failed refresh keeps the old entry.
        FoundAny = true;
        takeFile(entry.Info);
        entry.Info.FullName = std::move(fullName);
        return;
    } else {
        replace = DoReplaceFile(index, info, oldAttr, fullName, date, size, data.Attr);
    }
    if (!replace) {
        if (RenameDupe(index)) {
            headers_[static_cast<size_t>(index)].Info.Action = kActCopyRenamed;
            add(-1);
        } else {
            headers_[static_cast<size_t>(index)].Info.Action = kActCopy;
            if (Switch == swMove && same && deleteSeen_.insert(fullName).second) {
                TCompressFileInfo& kept = headers_[static_cast<size_t>(index)].Info;
                kept.FullName = fullName;
                kept.Source = data.Id;
                kept.SourceLink = data.Link;
                kept.SourceFolder = data.Folder;
                deleteList_.push_back(fullName);
            }
        }
        return;
    }
    add(index);
}

void TCompressClass::UpdateEntries(TArchiveInput* old, TTempFileStream& out) {
    auto started = std::chrono::steady_clock::now();
    int maxCount = DeletedCount;
    DeletedCount = 0;
    ProcessedCount = 0;
    struct Elapsed {
        TCompressClass& self;
        std::chrono::steady_clock::time_point start;
        ~Elapsed() {
            if (self.OnElapsedTime)
                self.OnElapsedTime(&self, std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count());
        }
    } elapsed{*this, started};
    struct CloseFolder {
        TCompressClass& self;
        ~CloseFolder() { self.CloseSourceFolder(); }
    } closeFolder{*this};
    for (size_t i = 0; i < headers_.size() && !GetCancel(); ++i) {
        ProcessedCount = static_cast<int>(i + 1);
        uint64_t startSize = out.Size();
        THeaderItem& item = headers_[i];
        switch (item.Info.Action) {
            case kActPack: {
                if ((item.Info.Info.Attr & 0x10) && !StoreEmptySubDirs) {
                    item.Info.Action = kActDrop;
                    break;
                }
                bool done = false;
                CompressFile(out, static_cast<int>(i), headers_, done);
                if (done) {
                    ++PackedCount;
                    if (Switch == swMove && !(headers_[i].Info.Info.Attr & 0x10) &&
                        deleteSeen_.insert(headers_[i].Info.FullName).second)
                        deleteList_.push_back(headers_[i].Info.FullName);
                    break;
                }
                out.Truncate(startSize);
                if (GetCancel()) {
                    --ProcessedCount;
                    for (size_t k = i; k < headers_.size(); ++k) headers_[k].Info.Action = kActDrop;
                    break;
                }
                // A file that could not be packed never costs the entry it was to replace.
                THeaderItem& failed = headers_[i];
                if (failed.Info.Old && old) {
                    failed.Info.Action = kActCopy;
                    CopyEntryBytes(*old, out, static_cast<int>(i), headers_);
                } else {
                    failed.Info.Action = kActDrop;
                    int r = failed.Info.ReplacesIndex;
                    if (r >= 0 && old) {
                        headers_[static_cast<size_t>(r)].Info.Action = kActCopy;
                        CopyEntryBytes(*old, out, r, headers_);
                    }
                }
                break;
            }
            case kActCopy: {
                size_t last = i;
                while (last + 1 < headers_.size() && headers_[last + 1].Info.Action == kActCopy) ++last;
                if (old) CopyEntryRun(*old, out, i, last, headers_);
                i = last;
                ProcessedCount = static_cast<int>(i + 1);
                break;
            }
            case kActDrop:
                if (Switch == swDelete) {
                    ++DeletedCount;
                    if (OnDeleteFile) OnDeleteFile(this, item.Name, DeletedCount, maxCount);
                }
                break;
            case kActCopyRenamed:
                if (old) CopyOldEntry(*old, out, static_cast<int>(i), headers_);
                break;
            default:
                break;
        }
    }
}

bool TCompressClass::CompressFile(TTempFileStream& out, int index, THeaderList& list, bool& done) {
    done = false;
    THeaderItem& item = list[static_cast<size_t>(index)];
    if (item.Info.FullName == tempName_) return false;
    baseDir_.assign(item.Info.FullName, 0, std::min(item.Info.BaseLen, item.Info.FullName.size()));
    SetFileName(item.Info.FullName);
    bool extract = true;
    if (OnBegin) OnBegin(this, FileName, ProcessedCount, extract);
    if (!extract) return false;
    if (OnRenameFile) {
        std::string newName = FileName;
        OnRenameFile(this, FileName, newName);
        if (!newName.empty()) FileName = newName;
    }
    list[static_cast<size_t>(index)].Name = FileName;
    list[static_cast<size_t>(index)].Info.Offset = static_cast<int64_t>(out.Size());
    bool passed = false;
    try {
        if (item.Info.Info.Attr & 0x10) {
            passed = CompressData(-1, out, index, list);
        } else {
            const char* replaced = nullptr;
            struct stat st {};
            int fd = OpenSource(item.Info.FullName, item.Info.Source, item.Info.SourceLink.Known, item.Info.SourceFolder,
                                replaced, st);
            if (fd < 0 && replaced) {
                // Named as the FIFOs and devices the scan met are: left out, with what is there now.
                Warn(item.Info.FullName, replaced);
            } else if (fd < 0) {
                const int error = errno;
                Report(item.Info.FullName,
                       IsNonRegularFile(item.Info.FullName) ? NotRegularFileReason(item.Info.FullName)
                                                            : vexlo::platform::SystemErrorText(error),
                       E_OPEN);
            } else {
                int data = fd;
                try {
                    // A file whose size is no measure of it (/proc, /sys) is packed from what it
                    // held when read to its end (`st`: its fstat as it was opened).
                    // What is packed is the file opened now: a move removes only that.
                    list[static_cast<size_t>(index)].Info.Source = TFileIdentity::Of(st);
                    // Every kind packs the file as opened: its size now, never the listing's.
                    list[static_cast<size_t>(index)].Info.Info.UnpackedSize = st.st_size;
                    const struct stat opened = st;
                    data = SnapshotUnsizedFile(fd, st);
                    if (data != fd) {
                        TCompressFileInfo& info = list[static_cast<size_t>(index)].Info;
                        info.Info.UnpackedSize = info.Info.PackedSize = st.st_size;
                    }
                    passed = CompressData(data, out, index, list);
                    // The entry holds the file as it was at one moment, whole: a file written,
                    // grown or cut while it was read fails as a read of it (named), whatever the
                    // kind, and its entry goes.
                    if (passed && data == fd && !UnchangedSince(fd, opened)) {
                        ForgetPackedEntry(index);
                        throw EReadError("the file changed while it was packed");
                    }
                } catch (...) {
                    if (data != fd) ::close(data);
                    ::close(fd);
                    throw;
                }
                if (data != fd) ::close(data);
                ::close(fd);
            }
        }
    } catch (const EReadError& e) {
        Report(FileName, e.what(), E_READ);
        passed = false;
    } catch (...) {
        EndEntry(false);
        throw;
    }
    EndEntry(passed);
    done = passed && !GetCancel();
    return done;
}

void TCompressClass::RestoreHeader(int index, uint32_t, THeaderList& list) {
    const uint8_t* head = GetHeadPtr();
    if (head && headSize_ > 0) list[static_cast<size_t>(index)].Info.Header.assign(head, head + headSize_);
}

void TCompressClass::CheckOldArchiveReads(TStream32* stream) {
    if (!stream || stream->ReadErrors == stream->ReadErrorsReported) return;
    stream->ReadErrorsReported = stream->ReadErrors;
    oldReadFailure_ = ReadErrorText(stream->ReadErrno, stream->ReadErrorAt);
    throw EReadError(oldReadFailure_);
}

bool TCompressClass::ReadFirstHeader(TArchiveInput& old, THeaderItem& item) {
    NextHeaderPos = ArchiveOffset >= 0 ? ArchiveOffset : 0;
    HeaderPos = NextHeaderPos;
    return ReadHeaderAt(old, item);
}

bool TCompressClass::ReadNextHeader(TArchiveInput& old, THeaderItem& item) {
    if (NextHeaderPos <= HeaderPos) return false;   // the end, or a walk that would not advance
    HeaderPos = NextHeaderPos;
    return ReadHeaderAt(old, item);
}

bool TCompressClass::ReadOldArchive(TArchiveInput& old, THeaderList& list) {
    const size_t firstNew = list.size();
    try {
        THeaderItem item;
        for (bool more = ReadFirstHeader(old, item); more; more = ReadNextHeader(old, item)) {
            item.Info.Old = true;
            HeaderToFileInfo(item.Info.Header, item.Info, item.Info.Info);
            if (Switch == swDelete && SelectedForDelete(item.Name)) {
                item.Info.Action = kActDrop;
                ++DeletedCount;
            } else {
                item.Info.Action = kActCopy;
            }
            list.push_back(std::move(item));
            item = THeaderItem{};
            if (GetCancel()) break;
        }
    } catch (const EReadError&) {
        // A damaged old archive is never rewritten: the entries behind the damage would be lost.
        list.resize(firstNew);
        return false;
    }
    totalBytes_ = 0;
    return true;
}

void TCompressClass::CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    TCompressFileInfo& info = list[static_cast<size_t>(index)].Info;
    const uint64_t len = GetPackedSize(old, info);
    const uint64_t newOffset = out.Size();
    if (!out.CopyFromFd(old.Handle(), static_cast<uint64_t>(info.OldOffset), len,
                        [this](uint64_t) { return PackProgress(0, 0); }))
        return;
    info.Offset = static_cast<int64_t>(newOffset);
}

void TCompressClass::EndEntry(bool passed) {
    if (OnEnd) OnEnd(this, FileName, passed);
}

bool UnchangedSince(int fd, const struct stat& before) { return vexlo::platform::StillAsOpened(fd, before); }

namespace {

// How many links `path` passes through, itself first, before it names what is not a link. Only
// an order is taken from it (what is removed is compared on its own), so a link it cannot read
// ends the count.
int LinksOnTheWay(std::string path) {
    constexpr int kMostLinks = 40;  // the kernel's own limit on a chain
    int links = 0;
    for (; links < kMostLinks; ++links) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n <= 0 || size_t(n) >= text.size()) break;
        text.resize(size_t(n));
        const size_t slash = path.rfind('/');
        path = text.front() == '/' || slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
    }
    return links;
}

}  // namespace

int RemovePackedSource(const std::string& path, const TFileIdentity& file, const TFileIdentity& link, std::string& why,
                       const TFolderId& folder) {
    why.clear();
    int error = 0;
    const size_t slash = path.rfind('/');
    if (folder.Known() && slash != std::string::npos && slash + 1 < path.size()) {
        // Inside the folder the file was found in, and nowhere else: one its path leads to now
        // (a folder above swapped for a link) is not touched.
        const int dirFd = OpenLongPath(path.substr(0, slash + 1), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (dirFd < 0) {
            error = errno;
        } else if (::fstat(dirFd, &st) != 0 || !folder.Is(st)) {
            why = "the folder holding the file was replaced after it was packed: the file is kept";
            ::close(dirFd);
            return vexlo::platform::kSourceChanged;
        } else {
            error = vexlo::platform::RemoveMovedSource(dirFd, path.substr(slash + 1), file, link);
            ::close(dirFd);
        }
    } else {
        error = vexlo::platform::RemoveMovedSource(path, file, link);
    }
    if (error == vexlo::platform::kSourceChanged) why = "the file changed after it was packed: it is kept";
    else if (error) why = vexlo::platform::SystemErrorText(error);
    return error;
}

void TCompressClass::MoveDeletion() {
    std::unordered_map<std::string, const THeaderItem*> byFile;
    for (const auto& h : headers_)
        if (!h.Info.FullName.empty() && h.Info.Action != kActDrop) byFile[h.Info.FullName] = &h;
    movedSources_.clear();
    for (const std::string& name : deleteList_) {
        auto it = byFile.find(name);
        const THeaderItem* entry = it == byFile.end() ? nullptr : it->second;
        if (VerifyBeforeDelete) {
            std::string saved = FileName;
            SetFileName(name);
            bool listed = std::any_of(headers_.begin(), headers_.end(), [&](const THeaderItem& h) { return h.Name == FileName; });
            FileName = saved;
            if (!listed) continue;
        }
        // Only a source whose entry is in the archive now in place, as it was packed (or found
        // equal to the entry).
        movedSources_.push_back({name, entry ? entry->Info.Source : TFileIdentity{},
                                 entry ? entry->Info.SourceLink : TFileIdentity{},
                                 entry ? entry->Info.SourceFolder : TFolderId{}});
    }
    deleteList_.clear();
    if (!DeferSourceRemoval) RemoveMovedSources();
}

int TCompressClass::RemoveMovedSources() {
    if (OnProgress) OnProgress(this, 0, 0);
    // A link packed as the file it leads to goes while that file is still there to compare: the
    // links first, then the files (a link beside its target in a moved folder would otherwise
    // lead nowhere by its turn, and be kept as changed).
    const auto files = std::stable_partition(movedSources_.begin(), movedSources_.end(),
                                             [](const TMovedSource& source) { return source.Link.Known; });
    // A link that leads to its file through another link goes before that one (its way to the
    // file is longer by at least that link), else it would lead nowhere by its turn.
    std::vector<std::pair<int, TMovedSource>> links;
    for (auto it = movedSources_.begin(); it != files; ++it) links.emplace_back(LinksOnTheWay(it->Path), std::move(*it));
    std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < links.size(); ++i) movedSources_[i] = std::move(links[i].second);
    const int count = static_cast<int>(movedSources_.size());
    int removed = 0;
    for (int i = 0; i < count && !GetCancel(); ++i) {
        const TMovedSource& source = movedSources_[static_cast<size_t>(i)];
        std::string why;
        if (RemovePackedSource(source.Path, source.File, source.Link, why, source.Folder) != 0) {
            Report(source.Path, why, E_DELETE);
            continue;
        }
        ++removed;
        if (OnDeleteFile) OnDeleteFile(this, source.Path, i + 1, count);
    }
    movedSources_.clear();
    return removed;
}

void TCompBase::SetCompressMethod(TCompressMethod m) {
    if (Supports(m)) CompressMethod = m;
}

uint8_t TCompBase::DeflateFlags(uint16_t flags) const {
    uint8_t f = static_cast<uint8_t>(flags & 0xFF);
    int level = EffectiveLevel();
    if (level == 1 || level == 2) f |= 4;
    else if (level >= 8) f |= 2;
    return f;
}

}  // namespace vexlo::archive

#include "archive/core/zivCompBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <filesystem>

namespace vexlo::archive {

const char* WriterErrorText(int code) {
    switch (code) {
        case werr::WriteError: return "Error writing to file";
        case werr::ErrorCreatingDir: return "Error creating dir";
        case werr::InvalidDirectory: return "Invalid directory";
        case werr::DiskFull: return "Disk full";
        case werr::DeletingFiles: return "Error deleting file(s)";
        case werr::MoveCheckFailed: return "File changed while it was packed; not deleted";
        case werr::OpeningFile: return "Error opening file";
        case werr::ReadingFile: return "Error reading file or unexpected end of file";
        case werr::UnsupportedType: return "Invalid or unsupported archive type for this operation";
        case werr::InvalidFileName: return "Invalid file name";
        case werr::NothingToDo: return "Nothing to do";
        case werr::EventNotAssigned: return "Required event not assigned";
        case werr::PropertyNotAssigned: return "Required property not assigned";
        case werr::UnsupportedMethod: return "Unsupported compression method";
        case werr::PasswordTooLong: return "Password too long for AES encryption";
        case werr::UserCanceled: return "User canceled";
        case werr::NothingToDoArchive: return "Nothing to do";
    }
    return "Archive error";
}

uint32_t UnixToDosDateTime(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
    if (tm.tm_year > 207) tm.tm_year = 207;
    uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return (date << 16) | time;
}

std::time_t DosDateTimeToUnix(uint32_t dos) {
    struct tm tm {};
    uint32_t date = dos >> 16, time = dos & 0xFFFF;
    if (date == 0) return 0;
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
    tm.tm_isdst = -1;
    return mktime(&tm);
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

bool IsEmptyDir(const std::string& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) return false;
    }
    return true;
}

}  // namespace

TCompressClass::TCompressClass() {
    // The extensions of archive kinds, which gain nothing from a second compression.
    StoreFilesOfType = {".ace", ".arc", ".arj", ".bh",  ".bz",  ".bz2", ".cab", ".enc", ".gz",  ".ha",  ".jar",
                        ".lha", ".lzh", ".mbf", ".mim", ".pak", ".pk3", ".pk_", ".rar", ".tar", ".tbz", ".tgz",
                        ".uue", ".uu",  ".war", ".xxe", ".z",   ".zap", ".zip", ".zoo", ".ziv"};
}

TCompressClass::~TCompressClass() = default;

void TCompressClass::SetArchiveFile(const std::string& value) {
    struct stat st {};
    ArchiveIsNew = ::stat(value.c_str(), &st) != 0;
    std::string n = NameOf(value);
    archiveFile_ = (n.find('.') == std::string::npos && !n.empty()) ? value + defaultExt_ : value;
    cancel_ = false;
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

void TCompressClass::SetCancel(bool value) {
    bool was = cancel_;
    cancel_ = value;
    if (value && !was) DoError("", "", werr::UserCanceled);
}

void TCompressClass::DoError(const std::string& fileName, const std::string& extMsg, int code) {
    if (cancel_ && code != werr::UserCanceled) code = werr::UserCanceled;
    if (OnError) OnError(*this, fileName, extMsg, archiveFile_, code);
}

bool TCompressClass::DoProgress(int64_t fileDone, int64_t fileTotal) {
    int byFile = fileTotal > 0 ? static_cast<int>(fileDone * 100 / fileTotal) : 100;
    int byArchive = totalBytes_ > 0 ? static_cast<int>(std::min<int64_t>(bytesDone_, totalBytes_) * 100 / totalBytes_) : 100;
    if (OnProgress && (byFile != lastByFile_ || byArchive != lastByArchive_)) {
        lastByFile_ = byFile;
        lastByArchive_ = byArchive;
        OnProgress(*this, byFile, byArchive);
    }
    return !cancel_;
}

void TCompressClass::SetFileName(const std::string& fullName) {
    TStoredNamePolicy p{StoredDirNames, DefaultDir, specRootDir_};
    FileName = StoredName(fullName, baseDir_, p);
}

uint32_t TCompressClass::EntryFileDate(uint32_t fileDate) const {
    switch (DateAttribute) {
        case daSysDate: return UnixToDosDateTime(std::time(nullptr));
        case daMaxFileDate: return MaxFileDate ? MaxFileDate : fileDate;
        default: return fileDate;
    }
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

bool TCompressClass::SelectedForDelete(const std::string& storedName) const {
    auto matches = [&](const std::string& mask) {
        // A mask with a folder part is matched against the whole stored name; a plain mask against
        // the name part (and, with RecurseDirs, in every folder).
        if (mask.find('/') != std::string::npos) return ScanMaskMatches(storedName, mask);
        std::string n = storedName;
        bool folder = !n.empty() && n.back() == '/';
        if (folder) n.pop_back();
        std::string namePart = NameOf(n);
        if (!RecurseDirs && n.find('/') != std::string::npos) return ScanMaskMatches(storedName, mask);
        return ScanMaskMatches(namePart, mask) || ScanMaskMatches(storedName, mask);
    };
    bool selected = false;
    for (const auto& m : FileSpec)
        if (matches(m)) {
            selected = true;
            break;
        }
    if (!selected) return false;
    for (const auto& m : ExcludeSpec)
        if (matches(m)) return false;
    return true;
}

int TCompressClass::Compress() {
    std::string name = NameOf(archiveFile_);
    std::string folder = FolderOf(archiveFile_);
    if (!name.empty()) {
        struct stat st {};
        if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            bool made = false;
            if (!folder.empty()) {
                if (OnCreateDirectory) OnCreateDirectory(*this, folder, true);
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                made = !ec;
            }
            if (!made) {
                DoError(folder, "ArchiveFile Property", werr::ErrorCreatingDir);
                std::error_code ec;
                folder = WithSlash(std::filesystem::current_path(ec).string());
            }
        }
    }
    if (folder.empty() || name.empty()) {
        DoError(archiveFile_, "ArchiveFile Property", werr::InvalidFileName);
        return 0;
    }
    archiveFile_ = folder + name;
    if ((StoredDirNames == sdRelative || StoredDirNames == sdRelativeStoreStart) && RelativeDir == byList)
        baseDir_ = ShallowestFolder(FileSpec);
    if (StoredDirNames == sdExplorer_Auto || StoredDirNames == sdExplorer_UserDefineDefaultDir)
        specRootDir_ = ShallowestFolder(FileSpec);
    if (!PrepareCompress()) return 0;

    int result = 0;
    try {
        struct stat st {};
        if (::stat(FolderOf(archiveFile_).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            DoError(FileName, FolderOf(archiveFile_), werr::InvalidDirectory);
            return 0;
        }
        if (!archiveFile_.empty() && !cancel_) {
            headers_.clear();
            nameIndex_.clear();
            deleteList_.clear();
            deleteSeen_.clear();
            CompressArchive();
            if (ArchiveWritten && Switch == swMove && !cancel_ && !failed_) MoveDeletion();
            deleteList_.clear();
        }
    } catch (...) {
        failed_ = true;
    }
    if (cancel_ || failed_) result = 0;
    else result = Switch == swDelete ? DeletedCount : PackedCount;
    ProcessedCount = result;
    return result;
}

bool TCompressClass::PrepareCompress() {
    PackedCount = DeletedCount = ProcessedCount = 0;
    MaxFileDate = 0;
    foundAny_ = false;
    ArchiveWritten = false;
    failed_ = false;
    totalBytes_ = bytesDone_ = 0;
    lastByFile_ = lastByArchive_ = -1;
    cancel_ = false;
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
                DoError("", "DefaultDir", werr::PropertyNotAssigned);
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
        DoError(archiveFile_, "", werr::UnsupportedType);
        return;
    }
    std::unique_ptr<TArchiveInput> old;
    if (ArchiveIsNew) {
        if (Switch == swDelete || Switch == swRefresh) {
            DoError("", "", werr::NothingToDoArchive);
            return;
        }
    } else {
        old = std::make_unique<TArchiveInput>(archiveFile_);
        if (old->Handle() < 0) {
            DoError(archiveFile_, "", werr::OpeningFile);
            return;
        }
        // The archive is replaced by a rename, so what matters is that it may be written at all.
        if (::access(archiveFile_.c_str(), W_OK) != 0) {
            bool writeToFile = false;
            if (!OnNonWriteableArchive) {
                DoError(archiveFile_, "OnNonWriteableArchive", werr::EventNotAssigned);
                return;
            }
            OnNonWriteableArchive(*this, archiveFile_, writeToFile);
            if (!writeToFile) return;
            struct stat st {};
            if (::stat(archiveFile_.c_str(), &st) != 0 || ::chmod(archiveFile_.c_str(), st.st_mode | S_IWUSR) != 0)
                return;
        }
    }
    if (OnActivate) OnActivate(*this);
    struct Deactivate {
        TCompressClass& self;
        ~Deactivate() {
            if (self.OnDeactivate) self.OnDeactivate(self);
        }
    } deactivate{*this};
    if (cancel_) return;

    TTempFileStream out(archiveFile_);
    if (out.Handle() < 0) {
        DoError(archiveFile_, out.CreateErrno == ENOSPC ? "" : std::strerror(out.CreateErrno),
                out.CreateErrno == ENOSPC ? werr::DiskFull : werr::WriteError);
        return;
    }
    tempName_ = out.FileName;
    out.FailAfterBytes = TestFailAfterBytes;
    try {
        if (old && old->Size() > 0) {
            if (!ReadOldArchive(*old, headers_)) {
                DoError(archiveFile_, "", werr::UnsupportedType);
                return;
            }
            IndexNames();
            uint64_t stub = StubSize();
            if (stub > 0) out.CopyFromFd(old->Handle(), 0, stub, nullptr);
        }
        ScanFiles(old.get(), out);
        if (cancel_ || failed_) return;
        if (PackedCount == 0 && DeletedCount == 0) return;  // nothing changed: the archive stays
        size_t kept = 0;
        for (auto& h : headers_)
            if (h.Info.Action != kActDrop) ++kept;
        if (kept == 0) {
            WriteArchiveEnd(out);
        } else if (!FinishArchive(old.get(), out, headers_)) {
            failed_ = true;
            return;
        }
        bool cancelMove = cancel_;
        if (OnTmpFileMoveBegin) OnTmpFileMoveBegin(*this, archiveFile_, out.FileName, cancelMove);
        if (cancelMove || cancel_) {
            if (!cancel_) SetCancel(true);
            return;
        }
        old.reset();
        out.Commit();
        ArchiveWritten = true;
        if (OnTmpFileMoveEnd) OnTmpFileMoveEnd(*this);
        if (PackedCount > 0) ResetHeader(headers_);
    } catch (const EWriteError& e) {
        failed_ = true;
        DoError(archiveFile_, e.Errno == ENOSPC ? "" : e.what(), e.Errno == ENOSPC ? werr::DiskFull : werr::WriteError);
    } catch (const EReadError& e) {
        failed_ = true;
        DoError(archiveFile_, e.what(), werr::ReadingFile);
    } catch (const std::exception& e) {
        failed_ = true;
        DoError(archiveFile_, e.what(), werr::WriteError);
    }
}

void TCompressClass::IndexNames() {
    nameIndex_.clear();
    for (size_t i = 0; i < headers_.size(); ++i) nameIndex_.emplace(headers_[i].Name, static_cast<int>(i));
}

void TCompressClass::ScanFiles(TArchiveInput* old, TTempFileStream& out) {
    if (Switch != swDelete) {
        TzivFileScan scan;
        scan.UpdateList = true;
        scan.FileSpec = FileSpec;
        scan.Attributes = Attributes;
        scan.AttributesEx = AttributesEx;
        scan.RootDir = RelativeDir == byList ? baseDir_ : std::string();
        scan.IncludeDirs = StoreEmptySubDirs;
        if (StoreEmptySubDirs) scan.Attributes |= FsBit(fsDirectory);
        scan.FoundFileProc = [this](const std::string& dir, const TFindData& d) { return FoundFile(dir, d); };
        scan.RecurseDirs = RecurseDirs;
        scan.IncludeHiddenDirs = IncludeHiddenDirs;
        scan.OnRootDirChange = [this](const std::string& dir) { baseDir_ = dir; };
        if (OnFileScanStatus)
            scan.OnScanFile = [this](const std::string& n, int c, int64_t s) { OnFileScanStatus(*this, n, c, s); };
        if (OnRecurseDir) scan.OnRecurseDir = [this](const std::string& d) { OnRecurseDir(*this, d); };
        scan.CancelRef = &cancel_;
        scan.Scan();
        totalBytes_ = scan.FilesSize;
    }
    if (cancel_ || (Switch != swDelete && !foundAny_)) {
        DoError("", "", werr::NothingToDo);
        return;
    }
    UpdateEntries(old, out);
}

bool TCompressClass::FoundFile(const std::string& dir, const TFindData& data) {
    if (data.Attr & 0x10) {
        if (!StoreEmptySubDirs || !IsEmptyDir(dir)) return false;
        SetFileName(dir);
    } else {
        SetFileName(dir + data.Name);
    }
    bool excluded = false;
    for (const auto& m : ExcludeSpec) {
        std::string target = m.find('/') != std::string::npos ? FileName : data.Name;
        if (ScanMaskMatches(target, m)) {
            excluded = true;
            break;
        }
    }
    if (!excluded) AddFile(dir, data);
    return true;
}

bool TCompressClass::DoReplaceFile(int index, const TPackInfo& info, uint32_t oldAttr, const std::string& fullName,
                                   uint32_t date, int64_t size, uint32_t attr) {
    if (!OnReplaceFile) {
        DoError(FileName, "OnReplaceFile", werr::EventNotAssigned);
        return false;
    }
    bool replace = false;
    OnReplaceFile(*this, FileName, fullName, DosDateTimeToUnix(info.Date), DosDateTimeToUnix(date),
                  info.UnpackedSize, size, oldAttr, attr, replace);
    if (replace) headers_[static_cast<size_t>(index)].Info.Action = kActDrop;
    return replace;
}

bool TCompressClass::RenameDupe(int index) {
    if (!OnRenameDupeFile) return false;
    std::string dupe;
    for (int guard = 0; guard < 1000; ++guard) {
        const std::string current = headers_[static_cast<size_t>(index)].Name;
        bool rename = true;
        OnRenameDupeFile(*this, current, dupe, rename);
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

void TCompressClass::AddFile(const std::string& folder, const TFindData& data) {
    bool isDir = data.Attr & 0x10;
    int64_t size = data.Size;
    uint32_t date = UnixToDosDateTime(static_cast<std::time_t>(data.MTime));
    std::string fullName = isDir ? folder : folder + data.Name;
    if (!isDir && date > MaxFileDate) MaxFileDate = date;

    auto add = [&](int replaces) {
        if (headSize_ == 0) return;
        foundAny_ = true;
        THeaderItem item;
        item.Name = FileName;
        item.Info.Action = kActPack;
        item.Info.FullName = fullName;
        item.Info.BaseLen = baseDir_.size();
        item.Info.EncryptionMethod = EncryptionMethod;
        item.Info.Info = TPackInfo{size, size, date, data.Attr};
        item.Info.Mode = data.Mode;
        item.Info.MTime = data.MTime;
        item.Info.ReplacesIndex = replaces;
        nameIndex_[FileName] = static_cast<int>(headers_.size());
        headers_.push_back(std::move(item));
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
        foundAny_ = true;
        entry.Info.Action = kActPack;
        entry.Info.FullName = fullName;
        entry.Info.BaseLen = baseDir_.size();
        entry.Info.EncryptionMethod = EncryptionMethod;
        entry.Info.Info = TPackInfo{size, size, date, data.Attr};
        entry.Info.Mode = data.Mode;
        entry.Info.MTime = data.MTime;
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
                headers_[static_cast<size_t>(index)].Info.FullName = fullName;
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
                self.OnElapsedTime(self, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    } elapsed{*this, started};
    for (size_t i = 0; i < headers_.size() && !cancel_; ++i) {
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
                if (cancel_) {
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
            case kActCopy:
                if (old) CopyEntryBytes(*old, out, static_cast<int>(i), headers_);
                break;
            case kActDrop:
                if (Switch == swDelete) {
                    ++DeletedCount;
                    if (OnDeleteFile) OnDeleteFile(*this, item.Name, DeletedCount, maxCount);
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
    baseDir_ = item.Info.FullName.substr(0, std::min(item.Info.BaseLen, item.Info.FullName.size()));
    SetFileName(item.Info.FullName);
    bool extract = true;
    if (OnBegin) OnBegin(*this, FileName, ProcessedCount, extract);
    if (!extract) return false;
    if (OnRenameFile) {
        std::string newName = FileName;
        OnRenameFile(*this, FileName, newName);
        if (!newName.empty()) FileName = newName;
    }
    list[static_cast<size_t>(index)].Name = FileName;
    list[static_cast<size_t>(index)].Info.Offset = static_cast<int64_t>(out.Size());
    bool passed = false;
    try {
        if (item.Info.Info.Attr & 0x10) {
            passed = CompressData(-1, out, index, list);
        } else {
            int fd = ::open(item.Info.FullName.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                DoError(item.Info.FullName, std::strerror(errno), werr::OpeningFile);
            } else {
                try {
                    passed = CompressData(fd, out, index, list);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
                ::close(fd);
            }
        }
    } catch (const EReadError& e) {
        DoError(FileName, e.what(), werr::ReadingFile);
        passed = false;
    } catch (...) {
        EndEntry(false);
        throw;
    }
    EndEntry(passed);
    done = passed && !cancel_;
    return done;
}

void TCompressClass::EndEntry(bool passed) {
    if (OnEnd) OnEnd(*this, FileName, passed);
}

void TCompressClass::MoveDeletion() {
    if (OnProgress) OnProgress(*this, 0, 0);
    int count = static_cast<int>(deleteList_.size());
    std::unordered_map<std::string, const THeaderItem*> byFile;
    for (const auto& h : headers_)
        if (!h.Info.FullName.empty() && h.Info.Action != kActDrop) byFile[h.Info.FullName] = &h;
    for (int i = 0; i < count && !cancel_; ++i) {
        const std::string& name = deleteList_[static_cast<size_t>(i)];
        auto it = byFile.find(name);
        const THeaderItem* entry = it == byFile.end() ? nullptr : it->second;
        if (VerifyBeforeDelete) {
            std::string saved = FileName;
            SetFileName(name);
            bool listed = std::any_of(headers_.begin(), headers_.end(), [&](const THeaderItem& h) { return h.Name == FileName; });
            FileName = saved;
            if (!listed) continue;
        }
        // The source goes only when its entry is in the archive now in place and the file is still
        // what was packed (same size and time).
        struct stat st {};
        bool unchanged = entry && ::stat(name.c_str(), &st) == 0 && st.st_size == entry->Info.Info.UnpackedSize &&
                         st.st_mtim.tv_sec == entry->Info.MTime;
        if (entry && entry->Info.Old && entry->Info.Action == kActCopy)
            unchanged = ::stat(name.c_str(), &st) == 0 && st.st_size == entry->Info.Info.UnpackedSize;
        if (!unchanged) {
            DoError(name, "", werr::MoveCheckFailed);
            continue;
        }
        bool ok = MoveToTrash && MoveFileToTrash ? MoveFileToTrash(name) : ::unlink(name.c_str()) == 0;
        if (ok) {
            if (OnDeleteFile) OnDeleteFile(*this, name, i + 1, count);
        } else {
            DoError(name, "", werr::DeletingFiles);
        }
    }
    deleteList_.clear();
}

void TCompBase::SetCompressMethod(TCompressMethod m) {
    if (supportedMethods_.count(m)) CompressMethod = m;
}

uint8_t TCompBase::DeflateFlags(uint16_t flags) const {
    uint8_t f = static_cast<uint8_t>(flags & 0xFF);
    int level = EffectiveLevel();
    if (level == 1 || level == 2) f |= 4;
    else if (level >= 8) f |= 2;
    return f;
}

}  // namespace vexlo::archive

#include "archive/core/zivFileScan_Scan.h"

#include "archive/core/zivFileScan_Masks.h"
#include "archive/core/LongPaths.h"
#include "platform/FileTree.h"
#include "platform/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace vexlo::archive {

namespace {

std::string FolderPart(const std::string& s) {
    auto slash = s.rfind('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

std::string NamePart(const std::string& s) {
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// A folder's path without its trailing "/".
std::string RemoveTail(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// uid: the effective user, asked once per folder rather than once per file.
bool WritableByUs(const struct stat& st, uid_t uid) {
    if (uid == 0) return true;
    if (st.st_uid == uid) return st.st_mode & S_IWUSR;
    if (st.st_gid == getegid()) return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

}  // namespace

const char* ListedItemReplacedText() {
    return "the item was replaced since it was chosen (a link or another item in its place, or a folder above it "
           "swapped): it is not packed";
}

const char* ScannedFolderReplacedText() {
    return "the folder was replaced while it was read: it is not packed";
}

TLinkTake TakeLink(int dirFd, const char* name, const struct stat& link, struct stat& target) {
    if (::fstatat(dirFd, name, &target, 0) != 0) return TLinkTake::Nowhere;
    if (S_ISDIR(target.st_mode)) return TLinkTake::Folder;
    // As the kernel's protected links: followed for the link's own maker, or where the one who
    // made the link owns what it leads to. The file opened later is compared with `target`, so a
    // link swapped meanwhile gains nothing.
    if (link.st_uid != ::geteuid() && link.st_uid != target.st_uid) return TLinkTake::NotOwned;
    return TLinkTake::AsTarget;
}

const char* LinkNotPackedText(TLinkTake take) {
    switch (take) {
    case TLinkTake::AsTarget: return nullptr;
    case TLinkTake::Folder: return "a link to a folder is not followed: it is not packed";
    case TLinkTake::NotOwned:
        return "a link another user made to a file that is not theirs is not followed: it is not packed";
    case TLinkTake::Nowhere: return "a link whose target cannot be found is not packed";
    }
    return nullptr;
}

bool ScanMaskMatches(const std::string& name, const std::string& mask) {
    try {
        return MatchesWildcard(name, mask);
    } catch (const std::exception&) {
        return false;  // a mask that cannot be compiled selects nothing
    }
}

bool AttributesQualify(TzivFileAttributes set, uint32_t attr) {
    if ((set & AttrBit(fsZeroAttr)) && (attr == 0 || attr == 0x80)) return true;
    if ((set & AttrBit(fsReadOnly)) && (attr & 0x01)) return true;
    if ((set & AttrBit(fsHidden)) && (attr & 0x02)) return true;
    if ((set & AttrBit(fsSysFile)) && (attr & 0x04)) return true;
    if ((set & AttrBit(fsDirectory)) && (attr & 0x10)) return true;
    if ((set & AttrBit(fsArchive)) && (attr & 0x20)) return true;
    if ((set & AttrBit(fsCompressed)) && (attr & 0x800)) return true;
    if ((set & AttrBit(fsEncrypted)) && (attr & 0x4000)) return true;
    return false;
}

// ---- found-file list

namespace {

int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::string ExtOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

template <class T>
int Cmp(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

int TFilesList::Compare(const TFileObject& a, const TFileObject& b) const {
    switch (sort_) {
    case soByName: return CompareNoCase(a.Name, b.Name);
    case soByType: return CompareNoCase(ExtOf(a.Name), ExtOf(b.Name));
    case soBySize: return Cmp(a.Size(), b.Size());
    case soByTime: return Cmp(a.DosDateTime, b.DosDateTime);
    case soByPath: return CompareNoCase(a.Path, b.Path);
    case soUnsort: break;
    }
    return 0;
}

bool TFilesList::Find(const TFileObject& item, int& index) const {
    size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (Compare(*items_[mid], item) < 0) lo = mid + 1;
        else hi = mid;
    }
    index = int(lo);
    return lo < items_.size() && Compare(*items_[lo], item) == 0;
}

int TFilesList::Add(std::unique_ptr<TFileObject> item) {
    int at = int(items_.size());
    if (sort_ != soUnsort) Find(*item, at);
    items_.insert(items_.begin() + at, std::move(item));
    return at;
}

void TFilesList::Delete(int index) {
    if (index < 0 || size_t(index) >= items_.size()) return;
    items_.erase(items_.begin() + index);
}

void TFilesList::Sort() {
    if (sort_ == soUnsort) return;
    std::sort(items_.begin(), items_.end(), [this](const std::unique_ptr<TFileObject>& a,
                                                   const std::unique_ptr<TFileObject>& b) { return Compare(*a, *b) < 0; });
}

void TFilesList::SetSortOption(TzivSortOptions v) {
    if (v == sort_) return;
    sort_ = v;
    Sort();
}

// ---- scanner

void TzivFileScan::SetSorted(TzivSortOptions v) {
    FileList.SetSortOption(v);
    if (OnFinished && FileList.Count() > 0) OnFinished(FilesCount, FilesSize);
}

bool TzivFileScan::AddFoundFile(const std::string& dir, const TFindData& data) {
    auto o = std::make_unique<TFileObject>();
    const bool folder = (data.Attr & 0x10) != 0;
    o->Name = folder ? std::string() : data.Name;
    o->Path = dir;
    o->SizeLow = uint32_t(uint64_t(data.Size));
    o->SizeHigh = uint32_t(uint64_t(data.Size) >> 32);
    o->Attr = data.Attr;
    o->DosDateTime = UnixToDosTime(data.MTime);
    o->Id = data.Id;
    o->Link = data.Link;
    o->Folder = data.Folder;
    FileList.Add(std::move(o));
    return true;
}

std::vector<std::string> TzivFileScan::MasksFromText(const std::string& text) {
    std::vector<std::string> masks;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t a = part.find_first_not_of(' ');
        part = a == std::string::npos ? std::string() : part.substr(a, part.find_last_not_of(' ') - a + 1);
        if (comma == std::string::npos) {
            if (!part.empty()) masks.push_back(part);
            break;
        }
        masks.push_back(part);
        start = comma + 1;
    }
    return masks;
}

void TzivFileScan::ScanByOptions(const std::string& dir, const std::vector<std::string>& masks) {
    compiled_.clear();
    for (const auto& m : masks) {
        try {
            compiled_.push_back(std::make_unique<TInternalMask>(m));
        } catch (const std::exception&) {
            compiled_.push_back(nullptr);
        }
    }
    if (ScanOptions == soScanDrvs) ScanDrives(masks);
    else ScanDir(dir, masks, 0);
}

void TzivFileScan::ScanDrives(const std::vector<std::string>& masks) {
    std::vector<std::string> roots = DriveRoots;
    if (roots.empty()) {
        const platform::DeviceFacts facts = platform::SystemDeviceFacts();
        for (const platform::MountEntry& m : platform::ReadMountTable()) {
            if (!platform::IsDriveMount(m)) continue;
            const platform::DriveKind k = platform::EngineDriveKind(m, facts);
            if (k == platform::DriveKind::Fixed || k == platform::DriveKind::Network ||
                k == platform::DriveKind::CdDvd || k == platform::DriveKind::Ram)
                roots.push_back(m.mountPoint);
        }
    }
    for (std::string root : roots) {
        if (Cancelled()) break;
        if (root.empty() || root.back() != '/') root += '/';
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        oneDevice_ = st.st_dev;
        oneDeviceSet_ = true;
        visiting_.clear();
        ScanDir(root, masks, 0);
        oneDeviceSet_ = false;
    }
}

void TzivFileScan::Scan() {
    FilesCount = 0;
    FilesSize = 0;
    FileList.Clear();
    struct Finished {
        TzivFileScan& s;
        ~Finished() {
            if (s.OnFinished) s.OnFinished(s.FilesCount, s.FilesSize);
        }
    } finished{*this};
    if (FileSpec.empty() && !MaskText.empty()) {
        // Mask-text mode: the masks under RootDir (nothing when it is not a folder).
        struct stat st {};
        if (RootDir.empty() || ::stat(RootDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        const std::string root = RootDir.back() == '/' ? RootDir : RootDir + "/";
        visiting_.clear();
        ScanByOptions(root, MasksFromText(MaskText));
        return;
    }
    if (NamesAsGiven) {
        for (size_t i = 0; i < FileSpec.size(); ++i) {
            if (Cancelled()) break;
            if (!FileSpec[i].empty()) ScanGiven(FileSpec[i], i < Listed.size() ? &Listed[i] : nullptr);
        }
        return;
    }
    std::vector<std::string> pending;
    for (auto& s : FileSpec)
        if (!Trim(s).empty()) pending.push_back(s);
    while (!pending.empty() && !Cancelled()) {
        std::string root = FolderPart(pending.front());
        if (root.empty()) root = RootDir;
        if (root.empty()) {
            char* cwd = ::getcwd(nullptr, 0);
            root = cwd ? cwd : "/";
            free(cwd);
            if (root.back() != '/') root += '/';
        }
        bool rootFromEntry = !FolderPart(pending.front()).empty();
        std::vector<std::string> masks{NamePart(pending.front())};
        for (size_t i = 1; i < pending.size();) {
            if (rootFromEntry && FolderPart(pending[i]) == root) {
                std::string n = NamePart(pending[i]);
                bool placed = false;
                for (auto& m : masks) {
                    if (ScanMaskMatches(n, m)) {
                        placed = true;
                        break;
                    }
                    if (ScanMaskMatches(m, n)) {
                        m = n;
                        placed = true;
                        break;
                    }
                }
                if (!placed) masks.push_back(n);
                pending.erase(pending.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        for (auto& m : masks)
            if (m.empty() || m == "*.*") m = "*";
        RootDir = root;
        if (OnRootDirChange) OnRootDirChange(root);
        pending.erase(pending.begin());
        visiting_.clear();
        ScanByOptions(root, masks);
    }
}

void TzivFileScan::ScanGivenFile(const std::string& folder, TFindData& data, const struct stat& st) {
    RootDir = folder;
    if (OnRootDirChange) OnRootDirChange(folder);
    data.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    data.MTime = st.st_mtim.tv_sec;
    data.Mode = st.st_mode;
    data.Id = TFileIdentity::Of(st);
    if (!WritableByUs(st, ::geteuid())) data.Attr |= 0x01;
    if (!data.Name.empty() && data.Name[0] == '.') data.Attr |= 0x02;
    if (S_ISREG(st.st_mode)) Process(folder, data, {"*"});
    else if (OnSpecialFile && Selected(data)) OnSpecialFile(folder, data);
}

bool TzivFileScan::TakeNamedLink(int dirFd, const std::string& own, const std::string& leaf, TFindData& data,
                                 struct stat& st) {
    data.Link = TFileIdentity::Of(st);
    struct stat target {};
    const TLinkTake take = TakeLink(dirFd, leaf.c_str(), st, target);
    if (take == TLinkTake::AsTarget) {
        st = target;
        return true;
    }
    if (take == TLinkTake::Nowhere) {
        // Named by the person: what stops it is said as for a name that is not there.
        if (OnScanError) OnScanError(own, errno);
        return false;
    }
    data.Mode = st.st_mode;
    data.NotPacked = LinkNotPackedText(take);
    if (OnSpecialFile) OnSpecialFile(FolderPart(own), data);
    return false;
}

void TzivFileScan::ScanGiven(const std::string& path, const TListedItem* given) {
    std::string own = path;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    visiting_.clear();
    compiled_.clear();
    compiled_.push_back(std::make_unique<TInternalMask>("*"));
    if (own == "/") {
        RootDir = own;
        if (OnRootDirChange) OnRootDirChange(own);
        ScanDir(own, {"*"}, 0);
        return;
    }
    const std::string folder = FolderPart(own);
    const std::string leaf = NamePart(own);
    // How the item stood when it was chosen; none: it is taken as its path leads now.
    const TListedItem* listed = given && given->Known ? given : nullptr;
    const auto replaced = [&] {
        if (OnReplaced) OnReplaced(own, ListedItemReplacedText());
    };
    // The folder chosen from, held since; or the one its path leads to now.
    int dirFd = listed ? listed->FolderFd : -1;
    struct Own {
        int fd = -1;
        ~Own() {
            if (fd >= 0) ::close(fd);
        }
    } ownFolder;
    if (dirFd < 0) {
        ownFolder.fd = OpenLongPath(folder.empty() ? std::string(".") : folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (ownFolder.fd < 0) {
            if (OnScanError) OnScanError(own, errno);
            return;
        }
        dirFd = ownFolder.fd;
    }
    struct stat st {};
    if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (OnScanError) OnScanError(own, errno);
        return;
    }
    if (listed && (st.st_dev != listed->St.st_dev || st.st_ino != listed->St.st_ino ||
                   (st.st_mode & S_IFMT) != (listed->St.st_mode & S_IFMT))) {
        replaced();
        return;
    }
    struct stat folderSt {};
    TFindData data;
    data.Name = leaf;
    if (::fstat(dirFd, &folderSt) == 0) data.Folder = TFolderId::Of(folderSt);
    // A link named itself is packed as the file it leads to by the rule of every link the scan
    // meets; never as a folder.
    if (S_ISLNK(st.st_mode) && !TakeNamedLink(dirFd, own, leaf, data, st)) return;
    if (S_ISDIR(st.st_mode)) {
        const int dfd = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) {
            if (listed && (errno == ELOOP || errno == ENOTDIR)) replaced();
            else if (OnScanError) OnScanError(own + "/", errno);
            return;
        }
        struct stat opened {};
        if (::fstat(dfd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(dfd);
            if (listed) replaced();
            else if (OnReplaced) OnReplaced(own, ScannedFolderReplacedText());
            return;
        }
        const std::string root = own + "/";
        RootDir = root;
        if (OnRootDirChange) OnRootDirChange(root);
        ScanDir(root, {"*"}, 0, -1, nullptr, dfd);
        return;
    }
    ScanGivenFile(folder, data, st);
}

void TzivFileScan::ScanDir(const std::string& dir, const std::vector<std::string>& masks, int depth, int parentFd,
                           const char* name, int heldFd, const struct stat* expect) {
    if (RecurseDirs && OnRecurseDir) OnRecurseDir(dir);
    // A sub-folder is opened relative to its parent's descriptor (never through a link), so that
    // no length of path stops the walk; a root, or a folder too deep to keep every parent open, a
    // piece at a time (OpenLongPath).
    int dfd = heldFd >= 0    ? heldFd
              : parentFd >= 0 ? ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                              : OpenLongPath(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
    if (dfd < 0) {
        if (OnScanError) OnScanError(dir, errno);
        return;
    }
    struct stat self {};
    const bool known = ::fstat(dfd, &self) == 0;
    // The folder its parent listed, and no other (one opened by its path deep down may be reached
    // through a folder above swapped for a link meanwhile).
    if (known && expect && (self.st_dev != expect->st_dev || self.st_ino != expect->st_ino)) {
        ::close(dfd);
        if (OnReplaced) OnReplaced(RemoveTail(dir), ScannedFolderReplacedText());
        return;
    }
    const TFolderId folderId = known ? TFolderId::Of(self) : TFolderId{};
    if (known) {
        for (auto& v : visiting_)
            if (v.first == self.st_dev && v.second == self.st_ino) {
                ::close(dfd);
                return;  // already on the way down: a bind mount or similar loop
            }
        visiting_.emplace_back(self.st_dev, self.st_ino);
    }
    // The names are read from the kernel directly, so that a failed read of the folder (a damaged
    // one, a lost network share) is told from its end: such a folder is named and the run fails,
    // never packed as though it held only what came before the failure.
    std::vector<std::string> names;
    if (listing_.empty()) listing_.resize(32768);
    // operator new's alignment suits the records
    const int listError = platform::ForEachNameIn(dfd, listing_.data(), listing_.size(),
                                                  [&names](const char* name) { names.emplace_back(name); });
    if (listError != 0) {
        if (OnScanError) OnScanError(dir, listError);
        ::close(dfd);
        visiting_.pop_back();
        return;
    }
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        if (OnScanError) OnScanError(dir, errno);
        ::close(dfd);
        visiting_.pop_back();
        return;
    }
    // Sorted by bytes so that an archive's order does not depend on the file system.
    std::sort(names.begin(), names.end());
    int fd = ::dirfd(d);
    const uid_t uid = ::geteuid();
    // Deep down the folder is let go once its entries are looked at: its sub-folders are then
    // opened by path, a piece at a time, instead of keeping one descriptor per level open.
    constexpr int kHeldLevels = 128;
    struct Entry {
        const std::string* name;
        struct stat st;
        TFileIdentity link;
        const char* notPacked;   // a link not taken: why
    };
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const auto& n : names) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A name that cannot be looked at (a folder whose names may be read but not its
            // entries) is named as a folder that cannot be read is: it is never left out
            // unsaid. One gone since the listing is no longer there to pack.
            if (errno != ENOENT && OnScanError) OnScanError(dir + n, errno);
            continue;
        }
        TFileIdentity link;
        const char* notPacked = nullptr;
        if (S_ISLNK(st.st_mode)) {
            link = TFileIdentity::Of(st);
            struct stat target {};
            // A link to a file is packed as that file (and one to a FIFO or device is named as
            // that) when the rule of links lets it; any other is named, never passed over.
            const TLinkTake take = TakeLink(fd, n.c_str(), st, target);
            if (take == TLinkTake::AsTarget) st = target;
            else notPacked = LinkNotPackedText(take);
        }
        entries.push_back({&n, st, link, notPacked});
    }
    if (depth >= kHeldLevels) {
        ::closedir(d);
        d = nullptr;
        fd = -1;
    }
    for (const Entry& entry : entries) {
        if (Cancelled()) break;
        const std::string& n = *entry.name;
        const struct stat& st = entry.st;
        TFindData data;
        data.Name = n;
        data.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        data.MTime = st.st_mtim.tv_sec;
        data.Mode = st.st_mode;
        data.Id = TFileIdentity::Of(st);
        data.Link = entry.link;
        data.Folder = folderId;
        if (!WritableByUs(st, uid)) data.Attr |= 0x01;
        if (n[0] == '.') data.Attr |= 0x02;
        if (entry.notPacked) {
            data.Size = 0;
            data.Id = {};
            data.NotPacked = entry.notPacked;
            if (OnSpecialFile && Selected(data)) OnSpecialFile(dir, data);
        } else if (S_ISDIR(st.st_mode)) {
            data.Attr |= 0x10;
            std::string sub = dir + n + "/";
            if (IncludeDirs) Process(sub, data, masks);
            const bool sameDevice = !oneDeviceSet_ || st.st_dev == oneDevice_;
            // A folder named as given is taken whole: its hidden sub-folders are part of it.
            if (RecurseDirs && sameDevice && ((data.Attr & 0x02) == 0 || IncludeHiddenDirs || NamesAsGiven))
                ScanDir(sub, masks, depth + 1, fd, n.c_str(), -1, &st);
        } else if (S_ISREG(st.st_mode)) {
            Process(dir, data, masks);
        } else if (OnSpecialFile && Selected(data)) {
            // FIFOs, sockets and devices are never packed, but they are named.
            OnSpecialFile(dir, data);
        }
        if (ProcessEvents) ProcessEvents();
    }
    if (d) ::closedir(d);
    visiting_.pop_back();
}

bool TzivFileScan::Selected(const TFindData& data) const {
    bool include = (data.Attr & 0x2000) || AttributesQualify(Attributes, data.Attr);
    if (!include || AttributesQualify(AttributesEx, data.Attr)) return false;
    // A folder is taken by the same masks as a file: packing one named file never brings in the
    // empty folders beside it.
    for (const auto& m : compiled_)
        if (m && m->Matches(data.Name)) return true;
    return false;
}

void TzivFileScan::Process(const std::string& dir, const TFindData& data, const std::vector<std::string>& masks) {
    if (!Selected(data)) return;
    const auto found = [&](const std::string& d, const TFindData& f) {
        return FoundFileProc ? FoundFileProc(d, f) : AddFoundFile(d, f);
    };
    if (data.Attr & 0x10) {
        if (UpdateList) found(dir, data);
        return;
    }
    if (UpdateList) {
        if (found(dir, data)) {
            ++FilesCount;
            FilesSize += data.Size;
            if (OnScanFile) OnScanFile(data.Name, FilesCount, FilesSize);
        }
    } else {
        ++FilesCount;
        FilesSize += data.Size;
    }
}

}  // namespace vexlo::archive

#include "archive/core/ExtractPath.h"
#include "archive/core/AllocationWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/FileInfo.h"
#include "platform/ReplacedFiles.h"
#include "platform/WorkFiles.h"
#include "archive/core/zivGbls.h"

namespace vexlo::archive {

std::string SafeRelativePath(std::string_view name, bool backslashSeparates, bool* isDir) {
    if (isDir) *isDir = false;
    if (name.find('\0') != std::string_view::npos) return {};
    auto isSep = [&](char c) { return c == '/' || (backslashSeparates && c == '\\'); };
    if (isDir && !name.empty() && isSep(name.back())) *isDir = true;
    // A drive prefix ("C:", "C:..\x") counts as absolute.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);
    // Most names are clean already: "/" separators only, none first or doubled, no "." or ".."
    // component. They come back as they are (less a closing "/").
    {
        bool clean = !name.empty() && name[0] != '/' && !(backslashSeparates && name.find('\\') != std::string_view::npos);
        size_t start = 0;
        for (size_t k = 0; clean && k <= name.size(); ++k) {
            if (k < name.size() && !isSep(name[k])) continue;
            const size_t len = k - start;
            if (len == 0) clean = k == name.size() && k > 0;   // only a closing separator may be empty
            else if (name[start] == '.' && (len == 1 || (len == 2 && name[start + 1] == '.'))) clean = false;
            start = k + 1;
        }
        if (clean) return std::string(isSep(name.back()) ? name.substr(0, name.size() - 1) : name);
    }
    std::string out;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = i;
        while (j < name.size() && !isSep(name[j])) ++j;
        std::string_view comp = name.substr(i, j - i);
        if (!comp.empty() && comp != "." && comp != "..") {
            if (!out.empty()) out += '/';
            out += comp;
        }
        i = j + 1;
    }
    return out;
}

const char* UnsafeNameReason(std::string_view name, bool backslashSeparates) {
    if (name.find('\0') != std::string_view::npos) return "a NUL byte";
    auto isSep = [&](char c) { return c == '/' || (backslashSeparates && c == '\\'); };
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "a drive prefix";
    if (!name.empty() && isSep(name[0])) return "an absolute path";
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = i;
        while (j < name.size() && !isSep(name[j])) ++j;
        if (name.substr(i, j - i) == "..") return "\"..\" components";
        i = j + 1;
    }
    return nullptr;
}

bool HostUsesBackslash(int host) { return host < 0 || host == 0 || host == 6 || host == 11 || host == 14; }

void SplitOutputPath(const std::string& extractDir, const std::string& path, std::string& base, std::string& rel) {
    const std::string dir = AppendDirTail(extractDir);
    if (!extractDir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0) {
        base = dir;
        rel = path.substr(dir.size());
    } else {
        base = GetFilePath(path);
        rel = GetFileName(path);
    }
    if (base.empty()) base = "./";
}

namespace {

// Opens the base folder (created with its parents when missing); it is the caller's own choice and
// may itself be reached through symlinks.
int OpenBase(const std::string& base, int& err) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && ForceDirectory(RemoveDirTail(base)))
        fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) err = errno;
    return fd;
}

// The error of a step that is no folder (ENOTDIR from openat with O_DIRECTORY | O_NOFOLLOW): a
// symlink in the way is ELOOP, a plain file in the way is "not a folder".
int NotFolderError(int dirFd, const char* name) {
    struct stat st {};
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
}

// Walks (and creates) the folders of `comps` below `fd`; answers the descriptor of the last one,
// closing the others. Every step refuses symlinks.
int WalkDirs(int fd, const std::vector<std::string>& comps, int& err) {
    for (const auto& c : comps) {
        if (mkdirat(fd, c.c_str(), 0777) != 0 && errno != EEXIST) {
            err = errno;
            close(fd);
            return -1;
        }
        int next = openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            err = errno == ENOTDIR ? NotFolderError(fd, c.c_str()) : errno;
            close(fd);
            return -1;
        }
        close(fd);
        fd = next;
    }
    return fd;
}

std::vector<std::string> Components(const std::string& rel) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) j = rel.size();
        std::string c = rel.substr(i, j - i);
        if (!c.empty() && c != "." && c != "..") v.push_back(c);
        i = j + 1;
    }
    return v;
}

}  // namespace

int SafeMakeDirs(const std::string& base, const std::string& rel) {
    int err = 0;
    int fd = OpenBase(base, err);
    if (fd < 0) return err;
    fd = WalkDirs(fd, Components(rel), err);
    if (fd < 0) return err;
    close(fd);
    return 0;
}

// ---------------------------------------------------------------------------------------------

int TDirCache::Open(const std::string& base, const std::string& relDir, int& err, std::shared_ptr<const int>* hold,
                    int* newFileMode) {
    err = 0;
    TFolder* p = nullptr;
    if (last_ && relDir == lastRelDir_ && base == lastBase_) {
        p = last_;
    } else {
        std::string rel;
        rel.reserve(relDir.size());
        for (const std::string& c : Components(relDir)) {
            if (!rel.empty()) rel += '/';
            rel += c;
        }
        // Descriptors stay well below the usual limit of 1024 open files, and the keys' bytes
        // below a bound: past either the cache starts again (folders already made are then only
        // opened; held ones stay open until let go).
        if ((fds_.size() >= kMaxFolders || keyBytes_ > kMaxKeyBytes) && !fds_.count(base + '\0' + rel)) ClearButLast();
        // The last folder is known by its key only once the key is whole (a copy that finds no
        // memory must not leave another folder's key on it).
        last_ = nullptr;
        p = const_cast<TFolder*>(OpenKey(base, rel, err));
        if (!p) return -1;
        lastBase_ = base;
        lastRelDir_ = relDir;
        last_ = p;   // map entries keep their place while others are added
        // A folder that was there before this run loses the work files that killed writers
        // recorded in it (a folder made now holds none), once per run.
        if (p->Existed && !p->Swept) {
            p->Swept = true;
            sweeper_.Sweep(*p->Fd, base + '\0' + rel);
        }
    }
    if (hold) *hold = p->Fd;
    if (newFileMode) {
        if (umask_ < 0) umask_ = int(vexlo::platform::ProcessUmask());
        *newFileMode = p->DefaultAcl ? -1 : 0666 & ~umask_;
    }
    return *p->Fd;
}

// The folder `name` in `parent`, made when missing and `create` (then `made` is set). -1 and
// `err` when it cannot be opened as a folder of its own (never through a symlink).
static int OpenChild(int parent, const char* name, bool create, bool& made, int& err) {
    made = false;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
            err = errno;
            return -1;
        }
        made = true;
        fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) err = errno == ENOTDIR ? NotFolderError(parent, name) : errno;
    return fd;
}

void TDirCache::NoteMade(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0) made_.emplace_back(st.st_dev, st.st_ino);
}

bool TDirCache::WasMade(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (madeSorted_ != made_.size()) {
        std::sort(made_.begin(), made_.end());
        made_.erase(std::unique(made_.begin(), made_.end()), made_.end());
        madeSorted_ = made_.size();
    }
    return std::binary_search(made_.begin(), made_.end(), std::make_pair(st.st_dev, st.st_ino));
}

TDirCache::TFolder* TDirCache::Keep(std::string key, int fd, bool existed) {
    TFolder f;
    f.Fd = std::shared_ptr<const int>(new int(fd), [](const int* p) {
        close(*p);
        delete p;
    });
    f.Existed = existed;
    // Without a default ACL a new file's permissions are 0666 less the umask.
    f.DefaultAcl = !(fgetxattr(fd, "system.posix_acl_default", nullptr, 0) < 0 &&
                     (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP));
    const size_t bytes = key.size();
    auto [it, added] = fds_.insert_or_assign(std::move(key), std::move(f));
    if (added) keyBytes_ += bytes;
    return &it->second;
}

const TDirCache::TFolder* TDirCache::OpenKey(const std::string& base, const std::string& rel, int& err, bool create) {
    std::string key = base;
    key += '\0';
    key += rel;
    if (auto it = fds_.find(key); it != fds_.end()) return &it->second;
    if (rel.empty()) {
        const int fd = OpenBase(base, err);
        return fd < 0 ? nullptr : Keep(std::move(key), fd, true);
    }
    // The deepest folder above that the cache holds, looked for a few levels up (the usual case
    // is the parent: entries come folder by folder), or the top.
    constexpr size_t kLevelsUp = 64;
    const TFolder* from = nullptr;
    size_t start = 0;   // where the walk below `from` begins in rel
    {
        size_t end = rel.size();
        for (size_t up = 0; up < kLevelsUp; ++up) {
            const size_t slash = rel.rfind('/', end - 1);
            if (slash == std::string::npos || slash == 0) break;
            if (auto it = fds_.find(std::string_view(key).substr(0, base.size() + 1 + slash)); it != fds_.end()) {
                from = &it->second;
                start = slash + 1;
                break;
            }
            end = slash;
        }
    }
    if (!from) {
        from = OpenKey(base, std::string(), err, create);
        if (!from) return nullptr;
    }
    // A walk down, one folder at a time. Only the last levels are kept (a walk back up, as the
    // folder modes are set deepest first, then finds them): a tree of any depth holds a bounded
    // number of descriptors and key bytes.
    constexpr size_t kKeptLevels = 64;
    size_t levels = 1;
    for (size_t k = start; k < rel.size(); ++k) levels += rel[k] == '/';
    int cur = *from->Fd;
    bool owned = false;
    for (size_t level = 0;; ++level) {
        const size_t end = std::min(rel.find('/', start), rel.size());
        const std::string name = rel.substr(start, end - start);
        bool made = false;
        const int fd = OpenChild(cur, name.c_str(), create, made, err);
        if (owned) close(cur);
        if (fd < 0) return nullptr;
        if (made) NoteMade(fd);
        if (end == rel.size()) return Keep(std::move(key), fd, !made);
        const bool keep = level + kKeptLevels >= levels && keyBytes_ <= kMaxKeyBytes;
        std::string stepKey;
        if (keep) stepKey = key.substr(0, base.size() + 1 + end);
        if (keep && !fds_.count(stepKey)) {
            cur = *Keep(std::move(stepKey), fd, !made)->Fd;
            owned = false;
        } else {
            cur = fd;
            owned = true;
        }
        start = end + 1;
    }
}

void TDirCache::ClearButLast() {
    // The folder asked for last is mostly the parent of the next one: it stays.
    decltype(fds_)::node_type kept;
    if (last_)
        for (auto it = fds_.begin(); it != fds_.end(); ++it)
            if (&it->second == last_) {
                kept = fds_.extract(it);
                break;
            }
    Clear();
    if (kept) {
        keyBytes_ = kept.key().size();
        last_ = &fds_.insert(std::move(kept)).position->second;
    }
}

void TDirCache::NoteFolderMode(const std::string& base, const std::string& relDir, mode_t mode) {
    std::string rel;
    rel.reserve(relDir.size());
    for (const std::string& c : Components(relDir)) {
        if (!rel.empty()) rel += '/';
        rel += c;
    }
    if (rel.empty()) return;   // the extraction folder itself is the person's choice
    folderModes_[base + '\0' + rel] = mode & 0777;
}

void TDirCache::ApplyFolderModes(std::vector<std::pair<std::string, int>>* failed) {
    if (folderModes_.empty()) return;
    if (umask_ < 0) umask_ = int(vexlo::platform::ProcessUmask());
    std::vector<std::pair<size_t, const std::string*>> order;
    order.reserve(folderModes_.size());
    for (const auto& [key, mode] : folderModes_)
        order.emplace_back(size_t(std::count(key.begin(), key.end(), '/')), &key);
    // Deepest first: a folder above is still open to the walk down to the ones below it.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : *a.second < *b.second;
    });
    for (const auto& [depth, keyPtr] : order) {
        const std::string& key = *keyPtr;
        const size_t zero = key.find('\0');
        int err = 0;
        if ((fds_.size() >= kMaxFolders || keyBytes_ > kMaxKeyBytes) && !fds_.count(key)) Clear();
        const TFolder* f = OpenKey(key.substr(0, zero), key.substr(zero + 1), err, false);
        // Only the folders this run made: those that were there keep their bits.
        if (f && !WasMade(*f->Fd)) continue;
        // Not there as a folder of its own (never made, or a link or file in its place, which the
        // run said when it met it): nothing to give bits to.
        if (!f && (err == ENOENT || err == ELOOP || err == ENOTDIR)) continue;
        const mode_t mode = folderModes_[key] & ~mode_t(umask_);
        if (f && fchmod(*f->Fd, mode) == 0) continue;
        if (f) err = errno;
        if (failed) failed->emplace_back(AppendDirTail(key.substr(0, zero)) + key.substr(zero + 1), err);
    }
    folderModes_.clear();
}

int SafeMakeDirs(TDirCache& cache, const std::string& base, const std::string& rel) {
    int err = 0;
    return cache.Open(base, rel, err) < 0 ? err : 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Unnamed files: off after the first file system that refuses them (then a temporary name).
bool UnnamedFiles(int dirFd, int& fd) {
    fd = -1;
    if (!vexlo::platform::UnnamedWorkFiles()) return true;
    fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return true;
    return !(errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT);
}

// A fresh temporary name in `dirFd`, opened exclusively and recorded in the journal of work files
// (so that what a killed run leaves is removed later); -1 and `err` when none can be made.
int OpenTemporary(int dirFd, std::string& tmpName, int& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = vexlo::platform::PartFileName();
        int fd = openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Made and then no memory to go on with (recording it, keeping its name): it goes.
            try {
                vexlo::platform::RecordWorkFile(dirFd, tmp, fd);
                tmpName = tmp;
            } catch (...) {
                unlinkat(dirFd, tmp.c_str(), 0);
                close(fd);
                throw;
            }
            return fd;
        }
        if (errno != EEXIST) {
            err = errno;
            return -1;
        }
    }
    err = EEXIST;
    return -1;
}

// Gives the unnamed file `fd` the name `name` in `dirFd`.
int LinkUnnamed(int fd, int dirFd, const char* name) { return vexlo::platform::LinkOpenFile(fd, dirFd, name); }

}  // namespace

std::unique_ptr<TSafeOutputFile> TSafeOutputFile::CreateIn(int dirFd, bool ownsDir, const std::string& name, int& err) {
    int fd = -1;
    std::string tmpName;
    // A name longer than any Linux file system holds is refused before the entry's data is decoded
    // (an unnamed file would take it, and only its naming would fail); shorter limits of some file
    // systems are met when the file is named.
    if (name.size() > NAME_MAX) {
        err = ENAMETOOLONG;
    } else if (!UnnamedFiles(dirFd, fd)) {
        err = errno;
    } else if (fd < 0) {
        fd = OpenTemporary(dirFd, tmpName, err);
    }
    if (fd < 0) {
        if (!err) err = EIO;
        if (ownsDir) close(dirFd);
        return nullptr;
    }
    // No memory for the object that owns the file: the file goes, its name too (a named one would
    // be left behind otherwise).
    try {
        return std::unique_ptr<TSafeOutputFile>(new TSafeOutputFile(dirFd, ownsDir, fd, tmpName, name));
    } catch (...) {
        if (!tmpName.empty()) unlinkat(dirFd, tmpName.c_str(), 0);
        close(fd);
        if (ownsDir) close(dirFd);
        throw;
    }
}

std::unique_ptr<TSafeOutputFile> TSafeOutputFile::Create(const std::string& base, const std::string& rel, int& err) {
    err = 0;
    std::vector<std::string> comps = Components(rel);
    if (comps.empty()) {
        err = EINVAL;
        return nullptr;
    }
    const std::string name = comps.back();
    comps.pop_back();
    int dirFd = OpenBase(base, err);
    if (dirFd < 0) return nullptr;
    dirFd = WalkDirs(dirFd, comps, err);
    if (dirFd < 0) return nullptr;
    return CreateIn(dirFd, true, name, err);
}

std::unique_ptr<TSafeOutputFile> TSafeOutputFile::Create(TDirCache& cache, const std::string& base,
                                                         const std::string& rel, int& err) {
    err = 0;
    const size_t slash = rel.rfind('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        err = EINVAL;
        return nullptr;
    }
    std::shared_ptr<const int> hold;
    int mode = -1;
    if (cache.Open(base, slash == std::string::npos ? std::string() : rel.substr(0, slash), err, &hold, &mode) < 0)
        return nullptr;
    std::unique_ptr<TSafeOutputFile> f = Create(std::move(hold), mode, name, err);
    if (f) f->umask_ = mode < 0 ? 0 : int(cache.Umask());   // -1: the folder's default ACL decides
    return f;
}

std::unique_ptr<TSafeOutputFile> TSafeOutputFile::Create(std::shared_ptr<const int> dir, int newFileMode,
                                                         const std::string& name, int& err) {
    err = 0;
    std::unique_ptr<TSafeOutputFile> f = CreateIn(*dir, false, name, err);
    if (f) {
        f->dirHold_ = std::move(dir);
        f->mode_ = newFileMode;
    }
    return f;
}

TSafeOutputFile::TSafeOutputFile(int dirFd, bool ownsDir, int fd, std::string tmpName, std::string name)
    : THandleStream32(fd), dirFd_(dirFd), ownsDir_(ownsDir), tmpName_(std::move(tmpName)), name_(std::move(name)) {}

TSafeOutputFile::~TSafeOutputFile() {
    Discard();
    if (ownsDir_ && dirFd_ >= 0) close(dirFd_);
}

bool TSafeOutputFile::SetTimes(int64_t unixSeconds) {
    if (Handle < 0) return false;
    timespec ts[2];
    ts[0].tv_sec = time_t(unixSeconds);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return futimens(Handle, ts) == 0;
}

bool TSafeOutputFile::SetMode(mode_t mode) {
    if (Handle < 0) return false;
    // An ordinary user's extraction gives a stored mode the person's umask, as the folders' modes
    // get it: a umask of 077 keeps what is extracted private, whatever the archive says. Root keeps
    // the stored modes (as the system's unpack tools do for root), and so does a folder whose
    // default ACL decides new files' permissions (the umask does not apply there).
    if (mode_ == int(mode)) return true;
    if (::geteuid() != 0) mode &= ~(umask_ >= 0 ? mode_t(umask_) : vexlo::platform::ProcessUmask());
    // Most files already have the bits they are to get (0644 under the usual umask).
    if (mode_ == int(mode)) return true;
    if (fchmod(Handle, mode) != 0) return false;
    mode_ = int(mode);
    return true;
}

bool TSafeOutputFile::CloseHandle() {
    if (Handle < 0) return true;
    const int rc = close(Handle);
    Handle = -1;
    return rc == 0;
}

bool TSafeOutputFile::CloseFile() {
    // Until Commit names it the file stays open: an unnamed one has to (it is named through its
    // descriptor), and one with a hidden name is removed by Discard only while that name still
    // leads to the open file.
    if (!committed_) return Handle >= 0;
    return CloseHandle();
}

bool TSafeOutputFile::TargetExists() const {
    struct stat st;
    return fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TSafeOutputFile::Commit() {
    if (committed_) return true;
    // A regular file that stands at the name and is replaced gives the new one its mode (and, for
    // root, its owner): a private file stays private whatever the archive stored. A link there is
    // replaced as a name and gives nothing.
    if (Handle >= 0) {
        if (const int err = vexlo::platform::KeepReplacedMode(Handle, dirFd_, name_.c_str())) {
            errno = err;
            return false;
        }
    }
    if (tmpName_.empty()) {
        if (Handle < 0) {
            errno = EBADF;
            return false;
        }
        // A new name costs one link. An existing target is replaced as a whole: the file gets a
        // temporary name first, which then replaces the target (a symlink of that name itself,
        // never what it points to).
        if (LinkUnnamed(Handle, dirFd_, name_.c_str()) != 0) {
            if (errno != EEXIST) return false;
            // Recorded in the journal of work files before it has a name: a process killed before
            // the rename leaves a hidden file that a later writer in this folder removes.
            struct stat own;
            if (fstat(Handle, &own) != 0) return false;
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string tmp = vexlo::platform::PartFileName();
                vexlo::platform::RecordWorkFile(dirFd_, tmp, own.st_dev, own.st_ino);
                if (LinkUnnamed(Handle, dirFd_, tmp.c_str()) == 0) {
                    tmpName_ = tmp;
                    break;
                }
                const int e = errno;
                vexlo::platform::ForgetWorkFile(dirFd_, tmp);
                if (e != EEXIST) {
                    errno = e;
                    return false;
                }
            }
            if (tmpName_.empty()) return false;
            if (renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) return false;   // Discard removes it
            vexlo::platform::ForgetWorkFile(dirFd_, tmpName_);
            committed_ = true;
            CloseHandle();
            return true;
        }
        committed_ = true;
        if (!CloseHandle()) {
            const int e = errno;
            unlinkat(dirFd_, name_.c_str(), 0);
            committed_ = false;
            errno = e;
            return false;
        }
        return true;
    }
    // rename replaces a symlink of the target's name itself, never what it points to.
    if (renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) return false;
    vexlo::platform::ForgetWorkFile(dirFd_, tmpName_);
    committed_ = true;
    return CloseHandle();
}

void TSafeOutputFile::Discard() {
    if (!committed_ && !tmpName_.empty()) {
        // Only while the name still leads to the file written here.
        struct stat own, now;
        if (Handle >= 0 && fstat(Handle, &own) == 0 && fstatat(dirFd_, tmpName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            own.st_dev == now.st_dev && own.st_ino == now.st_ino)
            unlinkat(dirFd_, tmpName_.c_str(), 0);
        RunCleanup([&] { vexlo::platform::ForgetWorkFile(dirFd_, tmpName_); });
        tmpName_.clear();
    }
    CloseHandle();
}

}  // namespace vexlo::archive

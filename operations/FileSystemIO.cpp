#include "operations/FileSystemIO.h"
#include "operations/Operation.h"
#include "platform/MovedSources.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace vexlo::ui {

namespace {

FileSystemIO g_real;
FileSystemIO* g_io = &g_real;

// Held files with a count: the same file may be held by two nested operations that only read it.
std::map<std::pair<dev_t, ino_t>, int>& HeldTable() {
    static std::map<std::pair<dev_t, ino_t>, int> table;
    return table;
}

// The places of one owner: the lists handed over whole (a command's million items are moved in as
// one list, never copied or re-inserted one by one) and the places added one at a time. An empty
// place stands for nothing.
struct BusyGroup {
    const void* owner = nullptr;
    std::vector<std::vector<std::string>> lists;
    std::vector<std::string> single;
    template <class F>
    bool Any(F&& f) const {
        for (const std::vector<std::string>& list : lists)
            for (const std::string& place : list)
                if (!place.empty() && f(place)) return true;
        for (const std::string& place : single)
            if (f(place)) return true;
        return false;
    }
};

// One group per owner that holds places (a handful at a time).
std::vector<BusyGroup>& BusyTable() {
    static std::vector<BusyGroup> table;
    return table;
}

BusyGroup& GroupOf(const void* owner) {
    auto& table = BusyTable();
    for (BusyGroup& g : table)
        if (g.owner == owner) return g;
    table.push_back({});
    table.back().owner = owner;
    return table.back();
}

// The path with its folder resolved, so that two spellings of one place (a link to the folder,
// "a/../b") compare equal; the last name stays as it is (a link itself is a place of its own).
// The last few folders and what they resolved to, for a run of paths in a few folders (a command's
// items mostly share theirs; a move's list alternates its source and its target): each resolved
// once per run, never kept beyond it.
struct FolderSeen {
    struct Seen {
        std::string folder, real;
        bool resolved = false;
    };
    std::array<Seen, 4> seen;
    size_t next = 0;
};

std::string PlacePath(const std::string& path, FolderSeen* seen = nullptr) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return "/";
    const std::string folder = DirName(p), name = BaseName(p);
    if (name == "." || name == "..") {
        if (char* real = ::realpath(p.c_str(), nullptr)) {
            std::string r = real;
            std::free(real);
            return r;
        }
        return p;
    }
    if (seen)
        for (const FolderSeen::Seen& s : seen->seen)
            if (!s.folder.empty() && s.folder == folder) return s.resolved ? JoinPath(s.real, name) : p;
    char* real = ::realpath(folder.c_str(), nullptr);
    if (seen) {
        FolderSeen::Seen& s = seen->seen[seen->next++ % seen->seen.size()];
        s.folder = folder;
        s.resolved = real != nullptr;
        s.real = real ? real : "";
    }
    if (!real) return p;
    std::string r = real;
    std::free(real);
    return JoinPath(r, name);
}

// `inner` is `outer` or lies inside it.
bool SameOrInside(const std::string& inner, const std::string& outer) {
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

}  // namespace

int FileSystemIO::OpenAt(int dirFd, const char* name, int flags, mode_t mode, const std::string&) {
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileAt::FileAt(int dirFd, const std::string& full) : dir(dirFd), name(full.c_str()), path(&full) {
    if (dirFd == AT_FDCWD) return;
    size_t end = full.size();
    while (end > 1 && full[end - 1] == '/') --end;
    const size_t slash = full.rfind('/', end - 1);
    if (slash != std::string::npos) name = full.c_str() + slash + 1;
}

int FileSystemIO::Close(int fd) { return ::close(fd); }

ssize_t FileSystemIO::Read(int fd, void* buf, size_t n, off_t offset) {
    ssize_t r;
    do {
        r = ::pread(fd, buf, n, offset);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t FileSystemIO::Write(int fd, const void* buf, size_t n, off_t offset) {
    ssize_t r;
    do {
        r = ::pwrite(fd, buf, n, offset);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t FileSystemIO::CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
    ssize_t r;
    do {
        r = ::copy_file_range(in, inOffset, out, outOffset, n, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

ssize_t FileSystemIO::SendRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n) {
    // sendfile writes at the target's file position: put it where the block goes.
    if (::lseek(out, *outOffset, SEEK_SET) < 0) return -1;
    ssize_t r;
    do {
        r = ::sendfile(out, in, inOffset, n);
    } while (r < 0 && errno == EINTR);
    if (r > 0) *outOffset += r;
    return r;
}

int FileSystemIO::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

off_t FileSystemIO::Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

int FileSystemIO::OpenFolderAt(int dirFd, const char* name, const std::string&, bool follow) {
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int FileSystemIO::RenameAt(int fromDir, const char* fromName, int toDir, const char* toName, unsigned flags,
                           const std::string&, const std::string&) {
    return ::renameat2(fromDir, fromName, toDir, toName, flags);
}

int FileSystemIO::RemoveAt(int dirFd, const char* name, int flags, const std::string&) {
    return ::unlinkat(dirFd, name, flags);
}
int FileSystemIO::MakeDirAt(int dirFd, const char* name, mode_t mode, const std::string&) {
    return ::mkdirat(dirFd, name, mode);
}
int FileSystemIO::LinkFileAt(int fd, int toDir, const char* toName, const std::string&) {
    // The descriptor itself where the process may link by descriptor (no path to resolve), else
    // through its name in /proc.
    static bool byDescriptor = true;
    if (byDescriptor) {
        if (::linkat(fd, "", toDir, toName, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
        byDescriptor = false;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, toDir, toName, AT_SYMLINK_FOLLOW);
}

int FileSystemIO::MakeSymlinkAt(const std::string& target, int dirFd, const char* name, const std::string&) {
    return ::symlinkat(target.c_str(), dirFd, name);
}

FileSystemIO& IO() { return *g_io; }

ScopedIO::ScopedIO(FileSystemIO* io) : previous_(g_io) { g_io = io ? io : &g_real; }
ScopedIO::~ScopedIO() { g_io = previous_; }

FileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

void HeldFiles::Hold(const FileIdentity& id) { ++HeldTable()[{id.dev, id.ino}]; }

void HeldFiles::Release(const FileIdentity& id) {
    auto& table = HeldTable();
    auto it = table.find({id.dev, id.ino});
    if (it != table.end() && --it->second <= 0) table.erase(it);
}

bool HeldFiles::IsHeld(const FileIdentity& id) { return HeldTable().count({id.dev, id.ino}) > 0; }

bool HeldFiles::IsPathHeld(const FileAt& file) {
    if (HeldTable().empty()) return false;
    struct stat st;
    return ::fstatat(file.dir, file.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && IsHeld(IdentityOf(st));
}

bool HeldFiles::Any() { return !HeldTable().empty(); }

void BusyPlaces::Add(const void* owner, const std::string& path) {
    if (!path.empty()) GroupOf(owner).single.push_back(PlacePath(path));
}

void BusyPlaces::RemoveAll(const void* owner) {
    auto& table = BusyTable();
    // A command's lists of a million places are freed off the window's thread.
    for (BusyGroup& g : table)
        if (g.owner == owner)
            for (std::vector<std::string>& list : g.lists) FreeOffWindowThread(list);
    std::erase_if(table, [owner](const BusyGroup& g) { return g.owner == owner; });
}

bool BusyPlaces::Touches(const void* self, const std::string& path) {
    if (BusyTable().empty() || path.empty()) return false;
    return TouchesPlace(self, PlacePath(path));
}

std::vector<std::string> BusyPlaces::Resolve(const std::vector<std::string>& paths, const std::function<void()>& step) {
    std::vector<std::string> places;
    places.reserve(paths.size());
    FolderSeen seen;
    for (const std::string& path : paths) {
        places.push_back(path.empty() ? std::string() : PlacePath(path, &seen));
        if (step) step();
    }
    return places;
}

void BusyPlaces::AddPlace(const void* owner, const std::string& place) {
    if (!place.empty()) GroupOf(owner).single.push_back(place);
}

void BusyPlaces::AddPlaces(const void* owner, std::vector<std::string>&& places) {
    // The list itself is kept: taking a million places costs as much as taking one.
    if (!places.empty()) GroupOf(owner).lists.push_back(std::move(places));
    places.clear();
}

size_t BusyPlaces::FirstTouching(const void* self, const std::vector<std::string>& places) {
    // The other operations' places, sorted: each place is then looked up along its own folders (is
    // it one of them or inside one?) and at its own prefix (does one lie inside it?), instead of
    // against every entry (a command of 200,000 items against a table of as many took minutes).
    std::set<std::string> others;
    for (const BusyGroup& group : BusyTable())
        if (group.owner != self) group.Any([&others](const std::string& place) {
            others.insert(place);
            return false;
        });
    if (others.empty()) return places.size();
    if (others.count("/")) {
        for (size_t i = 0; i < places.size(); ++i)
            if (!places[i].empty()) return i;
        return places.size();
    }
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string& place = places[i];
        if (place.empty()) continue;
        if (place == "/") return i;
        for (size_t end = place.size(); end != std::string::npos && end > 0; end = place.rfind('/', end - 1))
            if (others.count(place.substr(0, end))) return i;
        const std::string below = place + '/';
        const auto next = others.lower_bound(below);
        if (next != others.end() && next->compare(0, below.size(), below) == 0) return i;
    }
    return places.size();
}

bool BusyPlaces::TouchesPlace(const void* self, const std::string& place) {
    if (place.empty()) return false;
    for (const BusyGroup& group : BusyTable())
        if (group.owner != self && group.Any([&place](const std::string& busy) {
                return SameOrInside(place, busy) || SameOrInside(busy, place);
            }))
            return true;
    return false;
}

bool BusyPlaces::IsPlaceOfOther(const void* self, const std::string& path) {
    if (BusyTable().empty() || path.empty()) return false;
    const std::string place = PlacePath(path);
    for (const BusyGroup& group : BusyTable())
        if (group.owner != self && group.Any([&place](const std::string& busy) { return busy == place; })) return true;
    return false;
}

void HoldGuard::Set(const FileIdentity& id) {
    Reset();
    id_ = id;
    held_ = true;
    HeldFiles::Hold(id);
}

void HoldGuard::Reset() {
    if (held_) HeldFiles::Release(id_);
    held_ = false;
}

std::string ErrorText(int error) {
    const bool english = platform::MessagesEnglish();
    switch (error) {
    case kErrSameFile: return english ? "the source and the target are the same file" : "источник и цель - один и тот же файл";
    case kErrIntoItself:
        return english ? "a folder cannot be copied or moved into itself"
                       : "каталог нельзя скопировать или переместить внутрь самого себя";
    case kErrHeld: return english ? "the file is in use by another running operation" : "файл занят другой выполняющейся операцией";
    case kErrVerify: return english ? "the copy differs from the source file" : "копия не совпадает с исходным файлом";
    case kErrChanged:
        return english ? "the folder was replaced while the operation ran" : "каталог был заменён во время операции";
    case kErrReplaced:
        return english ? "the file was replaced while the operation ran" : "файл был заменён во время операции";
    case platform::kSourceChanged:
        return english ? "the file changed after it was copied: it is kept" : "файл изменился после копирования, он оставлен на месте";
    default: break;
    }
    return platform::SystemErrorText(error);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string BaseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

std::string DirName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vexlo::ui

#include "archive/core/ExtractPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archive/crypto/zivCrypt.h"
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
            err = errno == ENOTDIR ? ELOOP : errno;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t rnd[6];
        RandomBytes(rnd, sizeof rnd);
        char tmp[64];
        snprintf(tmp, sizeof tmp, ".vexlo-%02x%02x%02x%02x%02x%02x.part", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                 rnd[5]);
        int fd = openat(dirFd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return std::unique_ptr<TSafeOutputFile>(new TSafeOutputFile(dirFd, fd, tmp, name));
        if (errno != EEXIST) {
            err = errno;
            break;
        }
    }
    if (!err) err = EEXIST;
    close(dirFd);
    return nullptr;
}

TSafeOutputFile::TSafeOutputFile(int dirFd, int fd, std::string tmpName, std::string name)
    : THandleStream32(fd), dirFd_(dirFd), tmpName_(std::move(tmpName)), name_(std::move(name)) {}

TSafeOutputFile::~TSafeOutputFile() {
    Discard();
    if (dirFd_ >= 0) close(dirFd_);
}

bool TSafeOutputFile::SetTimes(int64_t unixSeconds) {
    if (Handle < 0) return false;
    timespec ts[2];
    ts[0].tv_sec = time_t(unixSeconds);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return futimens(Handle, ts) == 0;
}

bool TSafeOutputFile::SetMode(mode_t mode) { return Handle >= 0 && fchmod(Handle, mode) == 0; }

bool TSafeOutputFile::CloseFile() {
    if (Handle < 0) return true;
    const int rc = close(Handle);
    Handle = -1;
    return rc == 0;
}

bool TSafeOutputFile::TargetExists() const {
    struct stat st;
    return fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TSafeOutputFile::Commit() {
    if (committed_) return true;
    CloseFile();
    // rename replaces a symlink of the target's name itself, never what it points to.
    if (renameat(dirFd_, tmpName_.c_str(), dirFd_, name_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

void TSafeOutputFile::Discard() {
    CloseFile();
    if (!committed_ && !tmpName_.empty()) {
        unlinkat(dirFd_, tmpName_.c_str(), 0);
        tmpName_.clear();
    }
}

}  // namespace vexlo::archive

#include "operations/FileTree.h"

#include "operations/FileSystemIO.h"
#include "operations/Operation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vexlo::ui {

namespace {

// Collects one folder's entries, then recurses: a folder's line comes before its contents and the
// directory stream is closed before descending (no descriptor per level).
// Reads one folder's entries into `here`; 0, or the first error that kept part of it unread (the
// folder itself, the reading of its entries, or an entry that could not be examined).
int ReadFolder(const std::string& folder, dev_t rootDev, const TreeOptions& options, std::vector<TreeEntry>& here,
               std::vector<bool>& descend) {
    if (options.makeAccessible) {
        // A folder we own but cannot read or search: give ourselves access so that its contents
        // can be listed and deleted.
        struct stat st;
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
    DIR* dir = IO().OpenDir(folder);
    if (!dir) return errno == ENOENT ? 0 : errno;  // a folder that vanished meanwhile has nothing to list
    int error = 0;
    const int dfd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0 && error == 0) error = errno;
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished is no loss; one that cannot be examined (a folder without
            // search permission) is.
            if (errno != ENOENT && error == 0) error = errno;
            continue;
        }
        TreeEntry entry;
        entry.path = JoinPath(folder, name);
        entry.isDir = S_ISDIR(st.st_mode);
        entry.isLink = S_ISLNK(st.st_mode);
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.st = st;
        descend.push_back(entry.isDir && (options.crossMounts || st.st_dev == rootDev));
        here.push_back(std::move(entry));
    }
    ::closedir(dir);
    return error;
}

void WalkCollect(const std::string& folder, dev_t rootDev, std::vector<TreeEntry>& out, Operation* operation,
                 const TreeOptions& options, uint64_t& total) {
    std::vector<TreeEntry> here;
    std::vector<bool> descend;
    for (;;) {
        here.clear();
        descend.clear();
        const int error = ReadFolder(folder, rootDev, options, here, descend);
        if (error == 0 || !options.unreadable || !options.unreadable(folder, error)) break;
        if (operation && operation->Cancelled) return;
    }
    if (operation && operation->Cancelled) return;
    for (const TreeEntry& e : here) total += e.size;
    for (size_t i = 0; i < here.size(); ++i) {
        if (operation) {
            operation->ProcessEvents();
            if (operation->Cancelled) return;
        }
        out.push_back(std::move(here[i]));
        if (descend[i]) WalkCollect(out.back().path, rootDev, out, operation, options, total);
    }
}

}  // namespace

uint64_t ListTree(const std::string& root, std::vector<TreeEntry>& out, Operation* operation, const TreeOptions& options) {
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    uint64_t total = 0;
    WalkCollect(root, st.st_dev, out, operation, options, total);
    return total;
}

namespace {

bool IsInside(std::string_view folder, std::string_view outer) {
    return folder.size() >= outer.size() && folder.compare(0, outer.size(), outer) == 0 &&
           (folder.size() == outer.size() || folder[outer.size()] == '/' || outer.back() == '/');
}

}  // namespace

FolderHandles::FolderHandles(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

FolderHandles::~FolderHandles() { PopTo(0); }

void FolderHandles::PopTo(size_t depth) {
    while (stack_.size() > depth) {
        ::close(stack_.back().fd);
        stack_.pop_back();
    }
}

int FolderHandles::FolderOf(const std::string& path, size_t& name) {
    // Deep trees keep a bounded number of descriptors; below that depth the full path serves.
    constexpr size_t kMaxOpen = 128;
    size_t slash = path.rfind('/');
    while (slash != std::string::npos && slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == std::string::npos || slash == 0 || slash + 1 >= path.size()) {
        name = 0;
        return AT_FDCWD;
    }
    const std::string_view folder(path.data(), slash);
    // Keep the open folders that contain this one (or are it).
    size_t keep = 0;
    while (keep < stack_.size() && IsInside(folder, stack_[keep].path)) ++keep;
    PopTo(keep);
    if (stack_.empty()) {
        const std::string first = !root_.empty() && IsInside(folder, root_) ? root_ : std::string(folder);
        const int fd = ::open(first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            name = 0;
            return AT_FDCWD;
        }
        stack_.push_back({first, fd});
    }
    // Down to the folder, one component at a time, never through a symlink.
    while (stack_.back().path.size() < folder.size()) {
        if (stack_.size() >= kMaxOpen) {
            name = 0;
            return AT_FDCWD;
        }
        const std::string& top = stack_.back().path;
        size_t begin = top.size();
        while (begin < folder.size() && folder[begin] == '/') ++begin;
        size_t end = folder.find('/', begin);
        if (end == std::string_view::npos) end = folder.size();
        const std::string component(folder.substr(begin, end - begin));
        const int fd = ::openat(stack_.back().fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            name = 0;
            return AT_FDCWD;
        }
        stack_.push_back({std::string(folder.substr(0, end)), fd});
    }
    name = slash + 1;
    return stack_.back().fd;
}

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
    struct stat o;
    if (::stat(outer.c_str(), &o) != 0) return false;
    const FileIdentity target = IdentityOf(o);
    std::string p = inner;
    FileIdentity previous{};
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) return false;
        const FileIdentity id = IdentityOf(st);
        if (id == target) return true;
        if (depth > 0 && id == previous) return false;  // reached "/"
        previous = id;
        p += "/..";
    }
    return false;
}

}  // namespace vexlo::ui

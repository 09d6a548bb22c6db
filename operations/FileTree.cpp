#include "operations/FileTree.h"

#include "operations/FileSystemIO.h"
#include "operations/Operation.h"
#include "platform/FileTree.h"
#include "platform/PageHeap.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <string_view>
#include <utility>

namespace vexlo::ui {

namespace {

// Descriptors a walk keeps open below its top folder, however deep the tree.
constexpr size_t kMaxOpenFolders = 48;

std::string Joined(const std::string& folder, const std::string& name) {
    std::string s;
    s.reserve(folder.size() + 1 + name.size());
    s = folder;
    if (s.empty() || s.back() != '/') s += '/';
    s += name;
    return s;
}

struct Frame {
    size_t self;                      // the folder's line (kTreeTop: the listed folder)
    std::vector<TreeEntry> here;      // its entries, not yet in the listing
    std::vector<char> descend;
    size_t next = 0;
};

// Reads the entries of folder `self` into `frame`; 0, or the first error that kept part of it unread
// (the folder itself, the reading of its entries, or an entry that could not be examined).
int ReadFolder(TreeFolders& folders, const std::vector<TreeEntry>& out, size_t self, dev_t rootDev,
               const TreeOptions& options, Frame& frame) {
    frame.here.clear();
    frame.descend.clear();
    if (options.makeAccessible && self != kTreeTop) {
        // A folder we own but cannot read or search: give ourselves access so that its contents
        // can be listed and deleted.
        const struct stat& st = out[self].st;
        if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU) {
            const int parent = folders.FolderOf(self);
            // Only the folder listed: a link or another folder in its place now is left alone.
            if (parent >= 0) (void)platform::SetModeAt(parent, out[self].name, (st.st_mode & 07777) | S_IRWXU, &st);
        }
    }
    const int dfd = folders.Enter(self);
    if (dfd < 0) return errno == ENOENT ? 0 : errno;  // a folder that vanished meanwhile has nothing to list
    ::lseek(dfd, 0, SEEK_SET);                          // read again from its start
    int error = 0;
    alignas(8) char buffer[32768];
    const int listError = platform::ForEachNameIn(dfd, buffer, sizeof buffer, [&](const char* name) {
        struct stat st;
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished is no loss; one that cannot be examined (a folder without
            // search permission) is.
            if (errno != ENOENT && error == 0) error = errno;
            return;
        }
        TreeEntry& entry = frame.here.emplace_back();
        entry.name = name;
        entry.parent = self;
        entry.isDir = S_ISDIR(st.st_mode);
        entry.isLink = S_ISLNK(st.st_mode);
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.st = st;
        frame.descend.push_back(entry.isDir && (options.crossMounts || st.st_dev == rootDev));
    });
    return error != 0 ? error : listError;
}

// Makes room for one more entry. Every block of memory the listing grows into is filled once,
// entry after entry, at a page fault per page (costly on a virtual machine: a tree of 20,000
// entries took about 2,600). Past a few thousand entries it grows in large steps into room that
// is advised to take huge pages before anything is moved into it (a fault per 2 MiB; the part
// before the first whole 2 MiB is made present in one call): and few moves. Small trees keep the
// usual doubling.
void MakeRoom(std::vector<TreeEntry>& out) {
    constexpr size_t kSmall = 4096, kLarge = 65536;
    if (out.size() < out.capacity() || out.size() < kSmall) return;
    std::vector<TreeEntry> bigger;
    bigger.reserve(std::max(kLarge, out.capacity() * 4));
    platform::AdviseHugePages(bigger.data(), bigger.capacity() * sizeof(TreeEntry), true);
    std::move(out.begin(), out.end(), std::back_inserter(bigger));
    out.swap(bigger);
}

}  // namespace

uint64_t ListTree(const std::string& root, std::vector<TreeEntry>& out, Operation* operation, const TreeOptions& options,
                  int rootFd) {
    struct stat st;
    if (rootFd >= 0 ? ::fstat(rootFd, &st) != 0 || !S_ISDIR(st.st_mode)
                    : ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (rootFd >= 0) ::close(rootFd);
        return 0;
    }
    uint64_t total = 0;
    TreeFolders folders(out, root, rootFd);
    // The walk keeps its own stack (one frame per level), so no depth can exhaust the thread's.
    std::vector<Frame> frames;
    const auto read = [&](size_t self) {
        Frame frame;
        frame.self = self;
        const std::string* shown = nullptr;
        std::string path;
        for (;;) {
            const int error = ReadFolder(folders, out, self, st.st_dev, options, frame);
            if (error == 0 || !options.unreadable) break;
            if (!shown) {
                path = self == kTreeTop ? root : TreePath(root, out, self);
                shown = &path;
            }
            if (!options.unreadable(*shown, error)) break;
            if (operation && operation->Cancelled) return false;
        }
        if (operation && operation->Cancelled) return false;
        for (const TreeEntry& e : frame.here) total += e.size;
        frames.push_back(std::move(frame));
        return true;
    };
    if (!read(kTreeTop)) return total;
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.here.size()) {
            frames.pop_back();
            continue;
        }
        if (operation) {
            operation->ProcessEvents();
            if (operation->Cancelled) return total;
        }
        const size_t i = f.next++;
        const bool descend = f.descend[i];
        MakeRoom(out);
        out.push_back(std::move(f.here[i]));
        if (options.maxEntries != 0 && out.size() >= options.maxEntries) return total;
        if (descend && !read(out.size() - 1)) return total;
    }
    return total;
}

std::string TreePath(const std::string& root, const std::vector<TreeEntry>& list, size_t j) {
    std::vector<size_t> chain;
    size_t size = root.size();
    for (size_t q = j; q != kTreeTop; q = list[q].parent) {
        chain.push_back(q);
        size += 1 + list[q].name.size();
    }
    std::string path;
    path.reserve(size);
    path = root;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (path.empty() || path.back() != '/') path += '/';
        path += list[*it].name;
    }
    return path;
}

// ---------------------------------------------------------------------------------------------

TreeFolders::TreeFolders(const std::vector<TreeEntry>& list, std::string root, int rootFd, bool checkListed)
    : list_(list), check_(checkListed), path_(std::move(root)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    Level top{kTreeTop, rootFd, 0, 0, path_.size()};
    struct stat st;
    if (rootFd >= 0 && ::fstat(rootFd, &st) == 0) {
        top.dev = st.st_dev;
        top.ino = st.st_ino;
    }
    stack_.push_back(top);
}

TreeFolders::~TreeFolders() {
    for (const Level& l : stack_)
        if (l.fd >= 0) ::close(l.fd);
}

std::string TreeFolders::EntryPath(size_t j) const { return Joined(path_, list_[j].name); }

int TreeFolders::Reopen(size_t level) {
    // Down from the top folder by name, each step checked to be the folder that level holds.
    int fd = stack_[0].fd;
    if (fd < 0) return -1;
    for (size_t l = 1; l <= level; ++l) {
        const int next = ::openat(fd, list_[stack_[l].index].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (fd != stack_[0].fd) ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        struct stat st;
        if (::fstat(next, &st) != 0 || st.st_dev != stack_[l].dev || st.st_ino != stack_[l].ino) {
            ::close(next);
            errno = kErrChanged;
            return -1;
        }
        fd = next;
    }
    return fd;
}

bool TreeFolders::Pop() {
    Level top = stack_.back();
    stack_.pop_back();
    onStack_[top.index] = -1;
    const size_t level = stack_.size() - 1;
    Level& now = stack_.back();
    path_.resize(now.pathSize);
    if (level >= 1 && now.fd < 0 && top.fd >= 0) {
        // Back up through "..": the same folder as when it was opened, or it is opened again by name.
        const int fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == now.dev && st.st_ino == now.ino) {
            now.fd = fd;
        } else {
            if (fd >= 0) ::close(fd);
            now.fd = Reopen(level);
        }
        if (now.fd >= 0) ++open_;
    }
    if (top.fd >= 0) {
        ::close(top.fd);
        --open_;
    }
    if (firstOpen_ > level) firstOpen_ = level;
    return true;
}

bool TreeFolders::Push(size_t j) {
    const Level& top = stack_.back();
    const size_t before = path_.size();
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += list_[j].name;
    const int fd = IO().OpenFolderAt(top.fd, list_[j].name.c_str(), path_, false);
    int error = errno;
    // A listed folder that a link or a file stands in for now (no folder to open without following
    // a link) was replaced: said as such, never as a folder that cannot be reached.
    if (fd < 0 && check_ && (error == ELOOP || error == ENOTDIR)) error = kErrChanged;
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) != 0) error = errno;
    else if (fd >= 0 && check_ && (st.st_dev != list_[j].st.st_dev || st.st_ino != list_[j].st.st_ino)) error = kErrChanged;
    else if (fd >= 0) error = 0;
    if (fd < 0 || error != 0) {
        if (fd >= 0) ::close(fd);
        failed_ = path_;  // named as itself, not as the folder it is in
        path_.resize(before);
        errno = error;
        return false;
    }
    onStack_[j] = static_cast<int32_t>(stack_.size());
    stack_.push_back({j, fd, st.st_dev, st.st_ino, path_.size()});
    ++open_;
    // Spare descriptors: the shallowest open folders below the current one close.
    while (open_ > kMaxOpenFolders) {
        if (firstOpen_ < 1) firstOpen_ = 1;
        while (firstOpen_ + 1 < stack_.size() && stack_[firstOpen_].fd < 0) ++firstOpen_;
        if (firstOpen_ + 1 >= stack_.size()) break;
        ::close(stack_[firstOpen_].fd);
        stack_[firstOpen_].fd = -1;
        --open_;
        ++firstOpen_;
    }
    return true;
}

int TreeFolders::Enter(size_t j) {
    failed_.clear();
    if (onStack_.size() < list_.size()) onStack_.resize(list_.size(), -1);
    if (stack_.back().index == j && stack_.back().fd >= 0) return stack_.back().fd;
    // The chain of folders from j up to one that is open already (at worst the top folder).
    chain_.clear();
    size_t q = j;
    while (q != kTreeTop && onStack_[q] < 0) {
        chain_.push_back(q);
        q = list_[q].parent;
    }
    const size_t level = q == kTreeTop ? 0 : static_cast<size_t>(onStack_[q]);
    while (stack_.size() > level + 1) Pop();
    if (stack_.back().fd < 0) {
        if (level == 0) {
            const int fd = IO().OpenFolderAt(AT_FDCWD, path_.c_str(), path_, !check_);
            if (fd < 0) return -1;
            struct stat st;
            ::fstat(fd, &st);
            stack_[0].fd = fd;
            stack_[0].dev = st.st_dev;
            stack_[0].ino = st.st_ino;
        } else {
            const int fd = Reopen(level);
            if (fd < 0) return -1;
            stack_.back().fd = fd;
            ++open_;
            if (firstOpen_ > level) firstOpen_ = level;
        }
    }
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it)
        if (!Push(*it)) return -1;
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

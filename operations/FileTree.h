// Folder listings for the tree operations (copy, move, delete): a depth-first walk with every
// folder before its contents, byte-exact names, full 64-bit sizes, symlinks as leaves. Listings and
// the operations over them reach every entry by name inside its open folder (openat, fstatat,
// unlinkat ...), never by its full path: a tree of any depth the file system holds is listed,
// copied, moved and deleted, and the kernel resolves one name per entry.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

class Operation;

// The listed folder itself, as the parent of its own entries.
constexpr size_t kTreeTop = static_cast<size_t>(-1);

// One line of a folder listing: a depth-first walk in which a folder comes before its contents.
struct TreeEntry {
    std::string name;         // the entry's name in its folder, bytes as on disk
    size_t parent = kTreeTop; // the line of its folder (kTreeTop: the listed folder)
    bool isDir = false;
    bool isLink = false;      // symlinks are leaves, never followed
    uint64_t size = 0;        // full 64-bit size (regular files; 0 otherwise)
    struct stat st {};        // lstat of the entry when it was listed
};

struct TreeOptions {
    bool crossMounts = true;      // descend into folders of other file systems
    bool makeAccessible = false;  // give ourselves rwx on our own folders that cannot be read
    size_t maxEntries = 0;        // stop once this many entries are listed (0: list them all)
    // Called for a folder (root included) that cannot be read whole, with its full path and the
    // error: true reads it again, false goes on with what could be read (the callback asks the
    // person and may cancel).
    std::function<bool(const std::string& folder, int error)> unreadable;
};

// Appends the entries below `root` (not root itself) to `out`; returns their total size. A folder
// that cannot be read goes to options.unreadable; without one it is listed as far as it can be
// read. Events are processed through the operation's interface (throttled) and the walk stops
// early when the operation is cancelled. rootFd: the folder already open (owned from here on; see
// OpenListedFolder), so that the walk starts from the folder that was listed, not from wherever
// its path leads now; -1 opens it here by its path.
uint64_t ListTree(const std::string& root, std::vector<TreeEntry>& out, Operation* operation,
                  const TreeOptions& options = {}, int rootFd = -1);

// The full path of line j of a listing of root (built from the chain of its folders).
std::string TreePath(const std::string& root, const std::vector<TreeEntry>& list, size_t j);

// Open descriptors of the folders along the current place of a walk over a listing, in any order in
// which a folder's subtree is contiguous (the listing forward or backward). The same listing serves
// the tree it was made of and a copy of it elsewhere (target): folder j of the listing is opened
// by its name inside folder parent(j). At most a few dozen descriptors stay open however deep the
// tree: deeper folders close the shallower ones, which are opened again through ".." on the way
// back up (checked to be the same folder by device and inode).
class TreeFolders {
public:
    // root: the full path of the tree's top folder; rootFd: it opened (owned from here on), or -1
    // to open it here. checkListed: the folders are those of the listing (their device and inode
    // are checked on opening: a folder swapped since the listing is refused, and no symlink is
    // followed); otherwise (a target tree) the top folder may be a link to one (when it is opened
    // here by its path), but none below it: a link in a sub-folder's place is never written
    // through (ELOOP).
    TreeFolders(const std::vector<TreeEntry>& list, std::string root, int rootFd = -1, bool checkListed = true);
    ~TreeFolders();
    TreeFolders(const TreeFolders&) = delete;
    TreeFolders& operator=(const TreeFolders&) = delete;

    // The open folder of line j (its parent), -1 with errno when it cannot be opened. Path() is
    // then that folder's full path and EntryPath(j) the line's.
    int FolderOf(size_t j) { return Enter(list_[j].parent); }
    // Folder j itself (kTreeTop: the top folder) as the current one.
    int Enter(size_t j);
    const std::string& Path() const { return failed_.empty() ? path_ : failed_; }
    // The full path of line j; valid after FolderOf(j).
    std::string EntryPath(size_t j) const;

private:
    struct Level {
        size_t index;
        int fd;          // -1 while closed to spare descriptors
        dev_t dev;
        ino_t ino;
        size_t pathSize; // path_'s size with this level's folder as the current one
    };
    bool Push(size_t j);
    bool Pop();
    int Reopen(size_t level);
    const std::vector<TreeEntry>& list_;
    bool check_;
    std::string path_;
    std::string failed_;             // the folder the last Enter could not open (its own path)
    std::vector<Level> stack_;
    std::vector<int32_t> onStack_;   // per line: its level in stack_, or -1
    std::vector<size_t> chain_;
    size_t open_ = 0;                // levels below the top folder whose descriptor is open
    size_t firstOpen_ = 1;           // no level below this one is open
};

// True when `inner` is `outer` or lies anywhere below it (compared by device and inode, so aliases
// through symlinks, bind mounts and ".." count).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

}  // namespace vexlo::ui

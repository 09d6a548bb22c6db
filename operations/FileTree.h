// Folder listings for the tree operations (copy, move, delete): a depth-first walk with every
// folder before its contents, byte-exact names, full 64-bit sizes, symlinks as leaves.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

class Operation;

// One line of a folder listing: a depth-first walk in which a folder comes before its contents.
struct TreeEntry {
    std::string path;         // full path, bytes as on disk
    bool isDir = false;
    bool isLink = false;      // symlinks are leaves, never followed
    uint64_t size = 0;        // full 64-bit size (regular files; 0 otherwise)
    struct stat st {};        // lstat of the entry when it was listed
};

struct TreeOptions {
    bool crossMounts = true;      // descend into folders of other file systems
    bool makeAccessible = false;  // give ourselves rwx on our own folders that cannot be read
    // Called for a folder (root included) that cannot be read whole, with the error: true reads it
    // again, false goes on with what could be read (the callback asks the person and may cancel).
    std::function<bool(const std::string& folder, int error)> unreadable;
};

// Appends the entries below `root` (not root itself) to `out`; returns their total size. A folder
// that cannot be read goes to options.unreadable; without one it is listed as far as it can be
// read. Events are processed through the operation's interface (throttled) and the walk stops
// early when the operation is cancelled.
uint64_t ListTree(const std::string& root, std::vector<TreeEntry>& out, Operation* operation,
                  const TreeOptions& options = {});

// Open descriptors of the folders along the current path of a walk over a listing, so that its
// entries are named relative to their folder (unlinkat) instead of by full path: the kernel then
// resolves one name per entry, not every component of the path. Suited to any order in which a
// folder's subtree is contiguous (a listing forward or backward); each folder is opened once.
class FolderHandles {
public:
    // root: the folder the listing was made of (its entries' paths start with it); the folders below
    // it are then opened from it, one name at a time.
    explicit FolderHandles(std::string root = {});
    ~FolderHandles();
    FolderHandles(const FolderHandles&) = delete;
    FolderHandles& operator=(const FolderHandles&) = delete;

    // The folder of `path` (a full path as a listing holds it) as a descriptor, and in `name` the
    // offset of the path's last component. AT_FDCWD with name 0 when the folder cannot be opened
    // (the full path is then used, as before).
    int FolderOf(const std::string& path, size_t& name);

private:
    struct Open {
        std::string path;
        int fd;
    };
    void PopTo(size_t depth);
    std::string root_;
    std::vector<Open> stack_;
};

// True when `inner` is `outer` or lies anywhere below it (compared by device and inode, so aliases
// through symlinks, bind mounts and ".." count).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

}  // namespace vexlo::ui

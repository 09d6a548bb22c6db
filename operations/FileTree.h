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

// True when `inner` is `outer` or lies anywhere below it (compared by device and inode, so aliases
// through symlinks, bind mounts and ".." count).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

}  // namespace vexlo::ui

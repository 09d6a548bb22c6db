// Folder listings for the tree operations (copy, move, delete): a depth-first walk with every
// folder before its contents, byte-exact names, full 64-bit sizes, symlinks as leaves.
#pragma once

#include "operations/VexloProgress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::ui {

struct TreeOptions {
    bool crossMounts = true;      // descend into folders of other file systems
    bool makeAccessible = false;  // give ourselves rwx on our own folders that cannot be read
};

// Appends the entries below `root` (not root itself) to `out`; returns their total size. Unreadable
// folders are listed as far as they can be read. Events are processed through the window (throttled)
// and the walk stops early when its Cancelled flag is set.
uint64_t ListTree(const std::string& root, std::vector<TreeEntry>& out, TForm2* window,
                  const TreeOptions& options = {});

// True when `inner` is `outer` or lies anywhere below it (compared by device and inode, so aliases
// through symlinks, bind mounts and ".." count).
bool IsSameOrInside(const std::string& inner, const std::string& outer);

}  // namespace vexlo::ui

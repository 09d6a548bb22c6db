// Work files: what a copy, a move, an extraction or the editor writes before the result takes its
// final name. Where the file system allows, a work file has no name at all while it is written
// (O_TMPFILE) and a killed writer leaves nothing; a work file that does get a hidden name (a file
// system without unnamed files, or the moment between naming it and renaming it over an existing
// file) is locked (flock) by its writer for as long as the name exists. So a work file that nobody
// holds a lock on is a leftover of a writer that is gone, and any later writer in that folder may
// remove it: ownership is proven by the lock, never guessed from a file's age.
//
// Plain C++ (no Qt).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vexlo::platform {

// The hidden name a copy or a move writes `target` (a file name, not a path) under until it is
// complete: ".NAME.vexlo-XXXXXXXX" with eight random lower-case hex digits, NAME cut so that the
// whole stays within 255 bytes.
std::string WorkFileName(std::string_view target);
// The hidden name an extraction gives an entry's work file: ".vexlo-XXXXXXXXXXXX.part".
std::string PartFileName();
// True for a name of either form above or of the editor's ".scrivlet-XXXXXX" (six letters or
// digits), exactly: a name that merely resembles them is someone else's.
bool IsWorkFileName(std::string_view name);

// Whether work files may be unnamed. Always, unless VEXLO_NAMED_WORK_FILES is set (a test hook:
// every writer then takes the hidden name, as on a file system without unnamed files).
bool UnnamedWorkFiles();

// Takes the writer's lock on the open work file `fd` (an unnamed one before it is given a hidden
// name, or a named one right after it was created). False when the file cannot be held: it is
// locked by another process, or, for a named one, a sweep removed it between its creation and this
// lock (make another one then). The lock lasts until the last descriptor of that open file closes.
// On a file system without locks it answers true: no sweep can lock (and so remove) the file either.
bool HoldWorkFile(int fd, bool named);

// Removes the stale work files in the open folder `dirFd`: entries with a work file's name that
// are regular files of this user and that no writer holds locked. Answers how many were removed.
int RemoveStaleWorkFiles(int dirFd);
int RemoveStaleWorkFiles(const std::string& folder);

// Sweeps each folder once per object: for an operation that writes into many files of the same
// folders. Folders are told apart by their paths as the caller names them.
class WorkFileSweeper {
public:
    // Sweeps the folder of `dirFd` (named `folder`) unless this object swept it already.
    void Sweep(int dirFd, const std::string& folder);

private:
    std::string last_;
    std::unordered_set<std::string> swept_;
};

}  // namespace vexlo::platform

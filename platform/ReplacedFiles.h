// The mode a file written whole for a person takes when it is put in its place: the mode (and for
// root the owner) of the file it replaces, so that a private file stays private; a new file gets
// the mode every new file gets.
//
// Plain C++ (no Qt).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vexlo::platform {

// Gives the open work file `fd` the owner (where this process may: root gives another user's file
// back to its owner, others keep at least the group where they may) and the permission bits of the
// file `old` it is about to replace. 0 or an errno value (only the bits are binding).
int GiveReplacedOwnerAndMode(int fd, const struct stat& old);
// The same for the file of the name `name` in the folder `dirFd`, when a regular file stands there
// (lstat: a link is replaced as a name, never followed). `*replacing` says whether one did.
int KeepReplacedMode(int fd, int dirFd, const char* name, bool* replacing = nullptr);
// Gives the open work file `fd`, about to take the name `name` in the folder `dirFd`, the
// permission bits of the regular file of that name (and, when run by root, its owner and group),
// or `fresh` less the umask when there is none. A link of that name is not followed: it is no
// file of the person's whose mode could be kept. 0 or an errno value.
int TakeReplacedMode(int fd, int dirFd, const char* name, mode_t fresh);
// The same for a target given by its path.
int TakeReplacedMode(int fd, const std::string& target, mode_t fresh);

}  // namespace vexlo::platform

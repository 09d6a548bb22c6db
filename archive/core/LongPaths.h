// Paths longer than the system takes in one call (PATH_MAX, 4,096 bytes, with its closing NUL):
// such a path is opened a piece at a time, each piece relative to the folder the previous one
// opened (openat), so that a file of a deep tree is reached whatever the length of its path.
#pragma once

#include <sys/types.h>

#include <string>

namespace vexlo::archive {

// open(path, flags, mode) for a path of any length. -1 and errno on failure.
int OpenLongPath(const std::string& path, int flags, mode_t mode = 0);

}  // namespace vexlo::archive

// Files whose size says nothing of what they hold. The kernel's files in /proc have the size 0
// and hold text; an attribute in /sys claims a page (4,096 bytes) and holds a line. Packed by
// their size they would go in empty, or fail as having "become shorter". Such a file is read to
// its end first, into memory, and packed from that copy: what was read is what the file holds.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/ListedFile.h"

namespace vexlo::archive {

// The most a file without a size of its own may hold to be packed (read whole into memory first).
constexpr uint64_t kUnsizedFileLimit = vexlo::platform::kKernelFileLimit;

// True when the size of the file open as `fd` (described by `st`) is no count of its bytes: a
// regular file of size 0, or any file on a file system of the kernel's own (proc, sysfs, debugfs,
// tracefs, securityfs, configfs, cgroup).
bool SizeIsNoMeasure(int fd, const struct stat& st);

// The file to pack in place of the open regular file `fd`: `fd` itself when its size is its
// measure (or it is empty indeed), else a new descriptor of a copy in memory of all it held
// when it was read to its end, with the original's permissions and times; st.st_size becomes the
// bytes read. The caller closes both. A read error, or more than kUnsizedFileLimit bytes, raises
// EReadError naming the reason.
int SnapshotUnsizedFile(int fd, struct stat& st);

}  // namespace vexlo::archive

// The end of a move: its source goes once the copy or the archive holding it is in place, and only
// while what stands at the source's name is still the very file that was read.
//
// Every door of a move calls RemoveMovedSource for each source it read: a move across file
// systems (the window's F6, `vexlo move`), a move into an archive of any kind (vexlo-arc --move,
// F6 into an archive panel), and the compressed tars, whose sources go only once the compressed
// file is in place. A source that changed meanwhile (written, grown, cut, replaced by another file
// or a link, its mode or owner changed) is kept and said.
//
// Plain C++ (no Qt).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace vexlo::platform {

// A file as it was when it was read: device, inode, size, modification and change times to the
// nanosecond.
struct FileState {
    dev_t Dev = 0;
    ino_t Ino = 0;
    int64_t Size = -1;
    timespec MTime{};
    timespec CTime{};
    bool Known = false;
    static FileState Of(const struct stat& st) {
        FileState s;
        s.Dev = st.st_dev;
        s.Ino = st.st_ino;
        s.Size = static_cast<int64_t>(st.st_size);
        s.MTime = st.st_mtim;
        s.CTime = st.st_ctim;
        s.Known = true;
        return s;
    }
    // Known, and `st` tells of the same file in the same state.
    bool Is(const struct stat& st) const {
        return Known && st.st_dev == Dev && st.st_ino == Ino && static_cast<int64_t>(st.st_size) == Size &&
               st.st_mtim.tv_sec == MTime.tv_sec && st.st_mtim.tv_nsec == MTime.tv_nsec &&
               st.st_ctim.tv_sec == CTime.tv_sec && st.st_ctim.tv_nsec == CTime.tv_nsec;
    }
};

// What RemoveMovedSource answers when the source is no longer the file that was read: it is kept.
constexpr int kSourceChanged = 100007;

// Removes the source `name` (in the open folder `dirFd`; AT_FDCWD: a path) of a move whose copy or
// archive is in place. `file`: the file as it was read. `link`: when the source was named through
// a symbolic link (a link to a file packed as that file), that link as it was found; the link then
// goes, never its target, and only while it still leads to `file`.
//
// The name is first taken aside (renamed to a hidden name of its folder, so that nothing another
// program puts at the name from then on can be taken for it), the file found there is compared
// with what was read, and it is removed only when it is that file unchanged; anything else goes
// back to its name. 0 when removed; kSourceChanged when what stands there is not the file read
// (it is kept); an errno value when it could not be removed (it is kept). `unlinkAt` (the callers'
// own seam for removing a name in a folder, 0 or -1 and errno) does the removal when given.
using UnlinkAtFn = std::function<int(int dirFd, const char* name)>;
int RemoveMovedSource(int dirFd, const std::string& name, const FileState& file, const FileState& link = {},
                      const UnlinkAtFn& unlinkAt = {});
inline int RemoveMovedSource(const std::string& path, const FileState& file, const FileState& link = {}) {
    return RemoveMovedSource(AT_FDCWD, path, file, link);
}

// The reason said for kSourceChanged (English; the window translates it).
const char* MovedSourceChangedText();

}  // namespace vexlo::platform

// The one place where an archive entry's name becomes a place on disk, for every reader.
//
// Names are cleaned before they become paths: split on "/" (and on "\" for DOS/Windows hosts),
// with ".", "..", empty components and absolute or drive prefixes dropped. Output is created
// through a descriptor of the extraction folder, one folder at a time with O_NOFOLLOW, so neither a
// crafted name nor a symlink planted in the target (or made by an earlier entry) leads outside it.
// Files are written under a temporary name beside their target and renamed over it only when the
// entry was written completely and checked; a failed entry leaves an existing file untouched.
#pragma once

#include "archive/core/zivStreams.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexlo::archive {

// The safe relative form of a stored name ("a/b/c"), or "" when nothing usable remains.
// `isDir` (optional) is set when the stored name ends with a separator. A name holding a NUL byte
// gives "".
std::string SafeRelativePath(std::string_view name, bool backslashSeparates, bool* isDir = nullptr);

// True when a ZIP "version made by" host stores "\" as its folder separator (MS-DOS, OS/2,
// Windows NTFS, VFAT) or the host is unknown (-1).
bool HostUsesBackslash(int host);

// Splits `path` into the trusted base folder and the part below it that must be walked safely:
// below `extractDir` when the path lies inside it, else the path's own folder (a place the user
// chose) and its last component.
void SplitOutputPath(const std::string& extractDir, const std::string& path, std::string& base, std::string& rel);

// Creates the folders of `rel` below `base` (base itself with its parents when missing), never
// following a symlink inside `rel`. 0 or an errno value.
int SafeMakeDirs(const std::string& base, const std::string& rel);

class TSafeOutputFile : public THandleStream32 {
public:
    // Creates the folders of rel's folder part and a temporary file beside the target.
    // nullptr and `err` (errno) when that is not possible.
    static std::unique_ptr<TSafeOutputFile> Create(const std::string& base, const std::string& rel, int& err);
    ~TSafeOutputFile() override;   // discards the temporary unless committed

    // Date (Unix seconds) and permission bits of the finished file, set on the open descriptor.
    bool SetTimes(int64_t unixSeconds);
    bool SetMode(mode_t mode);
    // Closes the descriptor, keeping the temporary (called when the entry's data is complete).
    bool CloseFile();
    // Renames the temporary over the target. False (with errno) when that fails, e.g. a folder of
    // that name exists.
    bool Commit();
    void Discard();
    bool Committed() const { return committed_; }
    const std::string& TargetName() const { return name_; }
    // True when the target existed before this file replaced it (or would replace it).
    bool TargetExists() const;

private:
    TSafeOutputFile(int dirFd, int fd, std::string tmpName, std::string name);
    int dirFd_;
    std::string tmpName_, name_;
    bool committed_ = false;
};

}  // namespace vexlo::archive

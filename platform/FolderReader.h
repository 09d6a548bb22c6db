// Reading one folder for a panel: every entry except "." and "..", with its statx facts and
// attributes, through one descriptor of the folder (names are never re-joined into paths). A
// symlink is reported as a link and, when its target is a folder, as a folder too, so the panel can
// enter it; a broken link is a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileInfo.h"

namespace vexlo::platform {

struct FolderEntry {
    std::string name;          // bytes as on disk
    FileStat stat;             // of the entry itself (a link's own facts)
    bool isFolder = false;     // a folder, or a link to one
    bool isSymlink = false;
    SpecialFile special = SpecialFile::None;   // a FIFO, socket or device (links followed)
    uint64_t size = 0;         // the file's size (a link to a file: the target's size); 0 for folders
    FileTime mtime;            // as shown: the target's for a link that resolves
    uint32_t attributes = 0;   // faDirectory, faReadOnly, faHidden, and on vfat/ntfs faSysFile/faArchive
};

// Computes attributes for many entries of one folder with one look at the mount table and the
// user's identity.
class AttributeContext {
public:
    explicit AttributeContext(const std::string& folder);
    uint32_t Of(int dirFd, const std::string& name, const FileStat& st) const;
    const std::string& FileSystemType() const { return fsType_; }
    bool ReadOnlyMount() const { return readOnly_; }

private:
    std::string fsType_;
    bool readOnly_ = false;
    bool dos_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::vector<gid_t> groups_;
};

// A guess of how many entries a folder holds, from the size the file system gives the folder
// itself (one stat, the entries are not read); 0 when it cannot tell. Readers reserve room with it
// so their tables rarely grow while a big folder is read.
size_t FolderEntryCountHint(const std::string& folder);

// 0 when the folder can be opened and entered (cd would go there), else the errno that stops it:
// ENOENT, ENOTDIR, EACCES for a folder without the read or the search right, ...
int CanEnterFolder(const std::string& folder);

// Reads a folder (a folder that cannot be entered fails with EACCES). Calls `onEntry` per entry in directory order (return false to stop early) and
// returns 0, or the errno that prevented reading the folder (ENOENT, EACCES, ENOTDIR, ...).
// Entries that vanish while the folder is read are left out.
int ReadFolder(const std::string& folder, const std::function<bool(FolderEntry&&)>& onEntry);
// The same into a vector.
int ReadFolder(const std::string& folder, std::vector<FolderEntry>& out);

}  // namespace vexlo::platform

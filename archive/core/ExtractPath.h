// The one place where an archive entry's name becomes a place on disk, for every reader.
//
// Names are cleaned before they become paths: split on "/" (and on "\" for DOS/Windows hosts),
// with ".", "..", empty components and absolute or drive prefixes dropped. Output is created
// through a descriptor of the extraction folder, one folder at a time with O_NOFOLLOW, so neither a
// crafted name nor a symlink planted in the target (or made by an earlier entry) leads outside it.
// Files are written as unnamed files in their target's folder (O_TMPFILE) and given the target's
// name only when the entry was written completely and checked (linkat; over an existing target
// through a temporary name and rename). A failed or cancelled entry, even a killed process, leaves
// no partial file under the final name and an existing file untouched. File systems without
// unnamed files get a temporary name beside the target instead.
#pragma once

#include "archive/core/zivStreams.h"
#include "platform/FileInfo.h"
#include "platform/WorkFiles.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vexlo::archive {

// The safe relative form of a stored name ("a/b/c"), or "" when nothing usable remains.
// `isDir` (optional) is set when the stored name ends with a separator. A name holding a NUL byte
// gives "".
std::string SafeRelativePath(std::string_view name, bool backslashSeparates, bool* isDir = nullptr);

// Why SafeRelativePath does not keep a stored name as it is ("an absolute path", "a drive
// prefix", "\"..\" components", "a NUL byte"), or nullptr when the name is kept (apart from
// doubled separators and "." components, which change nothing).
const char* UnsafeNameReason(std::string_view name, bool backslashSeparates);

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

// The folders one extraction run has reached, as open descriptors keyed by base and relative path:
// each folder is created (mkdirat) and opened (openat, O_NOFOLLOW) once per run instead of once per
// entry. A descriptor keeps pointing at the folder it opened, whatever is renamed or planted later.
// What the cache holds grows with the archive's names, never with the square of a path's depth: it
// keeps the folders asked for and a few levels above them, within a bound of descriptors and of
// key bytes, and knows the folders this run made by their device and inode.
class TDirCache {
public:
    TDirCache() = default;
    TDirCache(const TDirCache&) = delete;
    TDirCache& operator=(const TDirCache&) = delete;
    ~TDirCache() = default;
    // The descriptor of `base`/`relDir` (created with the folders above it when missing); owned by
    // the cache. -1 and `err` (errno) when that is not possible. `hold` (optional) keeps the
    // descriptor open after the cache lets it go (an output file still to be named in it).
    // `newFileMode` (optional): the permission bits a file created in the folder with 0666 gets
    // (the umask's), or -1 when the folder's default ACL decides them.
    int Open(const std::string& base, const std::string& relDir, int& err, std::shared_ptr<const int>* hold = nullptr,
             int* newFileMode = nullptr);
    void Clear() {
        fds_.clear();
        keyBytes_ = 0;
        last_ = nullptr;
    }
    // Also forgets which folders were rid of leftover work files, which folders this run made and
    // the folder modes noted: the next run starts afresh.
    void Reset() {
        Clear();
        sweeper_ = {};
        made_.clear();
        made_.shrink_to_fit();
        madeSorted_ = 0;
        folderModes_.clear();
    }
    // A stored folder's permission bits (`base`/`relDir`), set by ApplyFolderModes when the run's
    // output is complete: a folder without write or search permission still receives its entries.
    void NoteFolderMode(const std::string& base, const std::string& relDir, mode_t mode);
    // The process's umask, read once per run.
    mode_t Umask() {
        if (umask_ < 0) umask_ = int(vexlo::platform::ProcessUmask());
        return mode_t(umask_);
    }
    // Gives every folder noted that this run made its bits, less the umask (never more open than
    // stored nor than a folder made by default), deepest first. Folders that were there before the
    // run keep theirs. `failed` gets the folders whose bits could not be set (base/rel, errno).
    void ApplyFolderModes(std::vector<std::pair<std::string, int>>* failed = nullptr);
    size_t Size() const { return fds_.size(); }
    // The bytes of the keys held (a bound keeps them small whatever the paths' depth).
    size_t KeyBytes() const { return keyBytes_; }

    // At most this many descriptors and key bytes are held before the cache starts again.
    static constexpr size_t kMaxFolders = 256;
    static constexpr size_t kMaxKeyBytes = 4 << 20;

private:
    struct TFolder {
        std::shared_ptr<const int> Fd;
        bool DefaultAcl = true;   // or unknown
        bool Existed = false;     // there before this run: rid of leftover work files when asked for
        bool Swept = false;
    };
    const TFolder* OpenKey(const std::string& base, const std::string& relDir, int& err, bool create = true);
    TFolder* Keep(std::string key, int fd, bool existed);
    void NoteMade(int fd);
    bool WasMade(int fd);
    // Clear, but the folder asked for last stays (and with it last_).
    void ClearButLast();
    // Keys looked up as parts of a longer text without copying them.
    struct TKeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, TFolder, TKeyHash, std::equal_to<>> fds_;
    size_t keyBytes_ = 0;
    vexlo::platform::WorkFileSweeper sweeper_;   // folders of this run rid of leftover work files
    int umask_ = -1;   // read once per run
    std::vector<std::pair<dev_t, ino_t>> made_;   // the folders this run created
    size_t madeSorted_ = 0;                       // made_ is sorted up to here
    std::unordered_map<std::string, mode_t> folderModes_;   // key -> stored permission bits
    // The folder asked for last, by the texts it was asked with: the entries of an archive mostly
    // come folder by folder.
    std::string lastBase_, lastRelDir_;
    TFolder* last_ = nullptr;
};

// SafeMakeDirs through a run's cache.
int SafeMakeDirs(TDirCache& cache, const std::string& base, const std::string& rel);

class TSafeOutputFile : public THandleStream32 {
public:
    // Creates the folders of rel's folder part and an unnamed (or temporary) file in the target's
    // folder. nullptr and `err` (errno) when that is not possible.
    static std::unique_ptr<TSafeOutputFile> Create(const std::string& base, const std::string& rel, int& err);
    // The same with the folders taken from (and kept in) a run's cache.
    static std::unique_ptr<TSafeOutputFile> Create(TDirCache& cache, const std::string& base, const std::string& rel,
                                                   int& err);
    // The same in a folder a run's cache opened already (`dir` and `newFileMode` as TDirCache::Open
    // gives them): what another thread may do while the cache's own thread goes on.
    static std::unique_ptr<TSafeOutputFile> Create(std::shared_ptr<const int> dir, int newFileMode,
                                                   const std::string& name, int& err);
    ~TSafeOutputFile() override;   // discards the temporary unless committed

    // Date (Unix seconds) and permission bits of the finished file, set on the open descriptor.
    bool SetTimes(int64_t unixSeconds);
    bool SetMode(mode_t mode);
    // Ends writing (called when the entry's data is complete). A temporary name is closed here; an
    // unnamed file stays open until Commit names it.
    bool CloseFile();
    // Gives the file the target's name. False (with errno) when that fails, e.g. a folder of that
    // name exists.
    bool Commit();
    void Discard();
    bool Committed() const { return committed_; }
    const std::string& TargetName() const { return name_; }
    // True when the target existed before this file replaced it (or would replace it).
    bool TargetExists() const;

private:
    TSafeOutputFile(int dirFd, bool ownsDir, int fd, std::string tmpName, std::string name);
    int mode_ = -1;   // the file's permission bits as far as known (-1: not known)
    int umask_ = -1;  // the run's umask where the folder cache gave it (-1: read when needed; 0 under a default ACL)
    static std::unique_ptr<TSafeOutputFile> CreateIn(int dirFd, bool ownsDir, const std::string& name, int& err);
    bool CloseHandle();
    int dirFd_;
    bool ownsDir_;
    std::shared_ptr<const int> dirHold_;   // a cache's folder descriptor, kept open while needed
    std::string tmpName_, name_;   // tmpName_ empty: an unnamed file
    bool committed_ = false;
};

}  // namespace vexlo::archive

// The file-system layer under the copy, move, delete, split and join engines. Every call that moves
// file data or changes a name goes through one replaceable object, so tests can force short writes,
// EIO or ENOSPC at a chosen point. Paths are byte strings exactly as the file system holds them.
// Plain C++ (no Qt).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

// The data path and the name changes. Every function follows the system call it stands for:
// -1 with errno set on failure. The *At forms name an entry relative to an open folder (dirFd,
// name; AT_FDCWD: name is a path) and carry the entry's full path as well, for layers that fail on
// cue; the kernel only ever sees the short name, so any depth of tree can be reached.
class FileSystemIO {
public:
    virtual ~FileSystemIO() = default;
    virtual int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const std::string& path);
    int Open(const std::string& path, int flags, mode_t mode) { return OpenAt(AT_FDCWD, path.c_str(), flags, mode, path); }
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* buf, size_t n, off_t offset);
    virtual ssize_t Write(int fd, const void* buf, size_t n, off_t offset);
    virtual ssize_t CopyRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n);
    // Moves up to n bytes from in at *inOffset to out at *outOffset inside the kernel between any
    // two files (sendfile, also across file systems); both offsets advance by the bytes moved.
    virtual ssize_t SendRange(int in, off_t* inOffset, int out, off_t* outOffset, size_t n);
    virtual int Truncate(int fd, off_t size);
    // lseek for SEEK_DATA and SEEK_HOLE: where the next data or hole of a file begins.
    virtual off_t Seek(int fd, off_t offset, int whence);
    // renameat2 flags (RENAME_NOREPLACE); 0 replaces an existing target.
    virtual int RenameAt(int fromDir, const char* fromName, int toDir, const char* toName, unsigned flags,
                         const std::string& fromPath, const std::string& toPath);
    int Rename(const std::string& from, const std::string& to, unsigned flags) {
        return RenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags, from, to);
    }
    // unlinkat: `name` relative to the open folder dirFd (AT_FDCWD: a path), flags 0 or AT_REMOVEDIR.
    virtual int RemoveAt(int dirFd, const char* name, int flags, const std::string& path);
    int Unlink(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str(), 0, path); }
    int RemoveDir(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str(), AT_REMOVEDIR, path); }
    virtual int MakeDirAt(int dirFd, const char* name, mode_t mode, const std::string& path);
    int MakeDir(const std::string& path, mode_t mode) { return MakeDirAt(AT_FDCWD, path.c_str(), mode, path); }
    // linkat of an open file (one made with O_TMPFILE) to a name, which must be free (EEXIST).
    virtual int LinkFileAt(int fd, int toDir, const char* toName, const std::string& toPath);
    virtual int MakeSymlinkAt(const std::string& target, int dirFd, const char* name, const std::string& path);
    int MakeSymlink(const std::string& target, const std::string& linkPath) {
        return MakeSymlinkAt(target, AT_FDCWD, linkPath.c_str(), linkPath);
    }
    // A folder opened for reading its entries and for *at calls: a descriptor, or -1 with errno set
    // when the folder cannot be opened. Through a symlink in its last component only when follow
    // is set (a target folder may be a link to one; a source tree's folders never are).
    virtual int OpenFolderAt(int dirFd, const char* name, const std::string& path, bool follow);
};

// A file named relative to an open folder, with its full path (for messages, questions and the
// layer's cues). The name points into the caller's strings, which outlive the FileAt.
struct FileAt {
    int dir = AT_FDCWD;
    const char* name = "";
    const std::string* path = nullptr;
    FileAt() = default;
    // A plain path: the kernel resolves it whole.
    FileAt(const std::string& full) : name(full.c_str()), path(&full) {}  // NOLINT: a path is a FileAt
    // The last component of `full` inside the open folder dirFd (AT_FDCWD: the path itself).
    FileAt(int dirFd, const std::string& full);
    const std::string& Path() const { return *path; }
};

// The layer in force (the real one unless a test installed another).
FileSystemIO& IO();

class ScopedIO {
public:
    explicit ScopedIO(FileSystemIO* io);
    ~ScopedIO();
    ScopedIO(const ScopedIO&) = delete;
    ScopedIO& operator=(const ScopedIO&) = delete;

private:
    FileSystemIO* previous_;
};

// Identity of a file: device and inode. Names can be aliases (hard links, "a/../a", bind mounts);
// these two numbers cannot.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const struct stat& st);

// Files that a running operation has open. An operation nested inside it may read them, but may
// not write, truncate, rename or delete them: the rule by which the original system's exclusive
// opens kept two operations off one file.
class HeldFiles {
public:
    static void Hold(const FileIdentity& id);
    static void Release(const FileIdentity& id);
    static bool IsHeld(const FileIdentity& id);
    // True when the file at path (not following a final symlink) is held.
    static bool IsPathHeld(const FileAt& file);
    // Some operation holds a file (nested operations run).
    static bool Any();
};

// The places (files and whole folder trees, by path) that running operations read or change: a
// copy's sources and targets, the items of a move or a delete. A command started while they run
// may read them, but may not delete, move, rename or write over any of them, nor over a folder
// that holds one: the file-by-file guard above only knows the one file open at the moment, and the
// running operation still needs the rest of its trees.
class BusyPlaces {
public:
    // Paths are taken with their folder resolved (links, "..") and their last name as it is.
    static void Add(const void* owner, const std::string& path);
    static void RemoveAll(const void* owner);
    // True when `path` is a place of a running operation other than `self`, lies inside one or
    // holds one.
    static bool Touches(const void* self, const std::string& path);
    // The same for many paths: `Resolve` gives each path's place as the table keeps it (a folder
    // shared by consecutive paths is resolved once; it touches no table and may run on any
    // thread), the other two take such places.
    // `step` (when given) is called after each path.
    static std::vector<std::string> Resolve(const std::vector<std::string>& paths, const std::function<void()>& step = {});
    static void AddPlace(const void* owner, const std::string& place);
    // Many places at once: the list is moved into the table whole (as cheap for a million places
    // as for one; the window's thread takes a command's places this way).
    static void AddPlaces(const void* owner, std::vector<std::string>&& places);
    static bool TouchesPlace(const void* self, const std::string& place);
    // True when `path` itself (not a folder above or below it) is a place of a running operation
    // other than `self`: a name another command is about to give a file it writes.
    static bool IsPlaceOfOther(const void* self, const std::string& path);
    // The first of `places` that TouchesPlace would refuse, places.size() when none.
    static size_t FirstTouching(const void* self, const std::vector<std::string>& places);
};

// Places held by a command that runs without an operation of its own, for as long as it runs.
class BusyHold {
public:
    explicit BusyHold(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) BusyPlaces::Add(this, path);
    }
    ~BusyHold() { BusyPlaces::RemoveAll(this); }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;
};

class HoldGuard {
public:
    HoldGuard() = default;
    explicit HoldGuard(const FileIdentity& id) { Set(id); }
    ~HoldGuard() { Reset(); }
    HoldGuard(const HoldGuard&) = delete;
    HoldGuard& operator=(const HoldGuard&) = delete;
    void Set(const FileIdentity& id);
    void Reset();

private:
    FileIdentity id_;
    bool held_ = false;
};

// Our own error numbers beyond errno, shown with the system's messages.
constexpr int kErrSameFile = 100001;      // source and target are one file
constexpr int kErrIntoItself = 100002;    // a folder into its own tree
constexpr int kErrHeld = 100003;          // held by a running operation
constexpr int kErrVerify = 100004;        // a moved copy does not match its source
constexpr int kErrChanged = 100005;       // a folder of a tree was replaced while the operation ran
constexpr int kErrReplaced = 100006;      // a listed file's name no longer names that regular file

// The message for an error number (errno or one of ours), in the program's language.
std::string ErrorText(int error);

// Path helpers on byte strings.
std::string JoinPath(const std::string& folder, const std::string& name);
std::string BaseName(const std::string& path);   // last component, trailing "/" ignored
std::string DirName(const std::string& path);    // without the last component, "/" for top level

}  // namespace vexlo::ui

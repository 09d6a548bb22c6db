// Opening a file a listing named, for reading: what is opened is what a reader can read, found
// the moment it is opened. Between a listing and an open, anything may take the listed name's
// place: a named pipe (whose open waits for a writer, whose reads never end), a socket, a device
// (whose open alone may act on hardware), a link. The name is first taken without opening
// anything (O_PATH), the kind of what it names is looked at on that very descriptor (fstat), and
// only a regular file (or a folder, where the caller takes one) is then opened for reading through
// that descriptor: the file read is the file looked at. The reader gets a blocking, close-on-exec
// descriptor to hand on (QFile::open(fd), fdopen, a library's descriptor API; its
// /proc/self/fd/N name only where a library insists on a path). The one exception: a file of the
// kernel's own file systems (/proc, /sys, debugfs, ...), which the kernel makes up as it is read
// and where some reads wait for ever for what has not happened yet (/proc/kmsg, trace_pipe), is
// given non-blocking: such a read ends with EAGAIN, which a reader takes as "nothing more".
#pragma once

#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace vexlo::platform {

struct ListedOpen {
    // The listed row is no link: a symbolic link in its place now is refused (ELOOP), not read
    // through. Otherwise a link is followed, and what it points to must pass as the file would.
    bool noFollow = false;
    // A folder is taken too (opened O_DIRECTORY).
    bool folders = false;
};

class ListedFile {
public:
    ListedFile() = default;
    explicit ListedFile(const std::string& path, ListedOpen how = {}) { Open(AT_FDCWD, path.c_str(), how); }
    ListedFile(int dirFd, const std::string& name, ListedOpen how = {}) { Open(dirFd, name.c_str(), how); }
    ~ListedFile() { Close(); }
    ListedFile(ListedFile&& other) noexcept;
    ListedFile& operator=(ListedFile&& other) noexcept;
    ListedFile(const ListedFile&) = delete;
    ListedFile& operator=(const ListedFile&) = delete;

    // Opens `name` (relative to dirFd) afresh; what was open before is closed.
    bool Open(int dirFd, const char* name, ListedOpen how = {});
    void Close();

    bool Ok() const { return fd_ >= 0; }
    explicit operator bool() const { return Ok(); }
    // The open descriptor (close-on-exec; blocking but for a kernel's file, see above), -1 when
    // the open failed.
    int Fd() const { return fd_; }
    // The descriptor becomes the caller's to close.
    int Release();
    // What was opened (fstat of the descriptor), or what stood there when it was refused.
    const struct stat& Stat() const { return st_; }
    bool IsFolder() const { return Ok() && S_ISDIR(st_.st_mode); }

    // Why the open failed: the system's error number (ELOOP: a link where none was listed,
    // EISDIR: a folder where none is taken), 0 when it did not fail or when Special() says why.
    int Error() const { return error_; }
    // A named pipe, socket or device in the file's place: refused without being opened.
    SpecialFile Special() const { return special_; }
    bool Refused() const { return special_ != SpecialFile::None; }
    // The reason in the language of the system's messages: NotRegularFileText for a special file
    // ("это не обычный файл (именованный канал (FIFO))"), else SystemErrorText of Error().
    std::string Why() const;
    // A name of the open file for a library that takes nothing but a path: it names this very
    // file as long as the descriptor is open.
    std::string ProcPath() const;

private:
    int fd_ = -1;
    struct stat st_ {};
    int error_ = 0;
    SpecialFile special_ = SpecialFile::None;
};

// A file system whose files the kernel makes up as they are read (statfs f_type): proc, sysfs,
// debugfs, tracefs, securityfs, configfs, cgroup. Their sizes say nothing of what they hold.
bool KernelFileSystemType(unsigned long type);
// The most of such a file that is read (copied, packed): the kernel's files that would go on far
// beyond it (/proc/kcore, /proc/PID/pagemap) are refused as too large rather than read for ever.
constexpr uint64_t kKernelFileLimit = uint64_t(64) << 20;
// Whether the file open as `fd` (any descriptor, O_PATH too; fstat gave `st`) is on one.
bool OnKernelFileSystem(int fd, const struct stat& st);

// Whether the file open as `fd` is still as it was when it was opened (`opened`: its fstat then):
// the same size and the times any write gives it, to the nanosecond. What was read from it is then
// the file as it was opened; a file written in place meanwhile (its size unchanged) is told by its
// modification time, one whose time was set back afterwards by its change time. Every reader that
// hands on what it read as the file (a copy, an upload, a pack) asks this once it has read it.
bool StillAsOpened(int fd, const struct stat& opened);

// The same as a plain descriptor: -1 with errno set on failure (ENXIO for a special file, whose
// kind then goes to *special when given); on success *st (when given) holds its fstat.
int OpenListedFile(int dirFd, const char* name, ListedOpen how = {}, struct stat* st = nullptr,
                   SpecialFile* special = nullptr);

}  // namespace vexlo::platform

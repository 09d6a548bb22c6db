// What the panels show about one file: statx facts (size, times including birth, mode, device and
// inode) and the DOS-style attribute bits the program's rules are written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vexlo::platform {

struct FileTime {
    int64_t sec = 0;
    uint32_t nsec = 0;
};

struct FileStat {
    uint64_t size = 0;
    uint32_t mode = 0;         // st_mode: type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t nlink = 0;
    uint64_t inode = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    FileTime mtime, atime, ctime, btime;
    bool hasBirthTime = false;

    bool IsFolder() const;
    bool IsSymlink() const;
    bool IsRegular() const;
};

// statx of a path (never follows a final symlink unless asked). False with errno set on failure.
bool StatPath(const std::string& path, FileStat& out, bool followSymlink = false);
// statx of a name relative to an open folder.
bool StatAt(int dirFd, const std::string& name, FileStat& out, bool followSymlink = false);
// The whole of a small file (settings, /proc and /sys entries) with plain reads. False when it
// cannot be opened; a read error ends it early.
bool ReadWholeFile(const std::string& path, std::string& out);

// The kinds of file that are neither a folder nor a regular file. None of them is read as a file:
// opening a FIFO for reading waits for a writer, a socket or a device holds no data of its own.
enum class SpecialFile : uint8_t { None, Fifo, Socket, CharDevice, BlockDevice };
SpecialFile SpecialFileOf(uint32_t mode);
// The kind of what a path names, links followed (None for a missing file).
SpecialFile SpecialFileAt(const std::string& path);
// What it is, in the language of the system's messages: "именованный канал (FIFO)", "сокет",
// "символьное устройство", "блочное устройство"; "" for None.
std::string SpecialFileName(SpecialFile kind);
// The reason a special file is not read: "это не обычный файл (именованный канал (FIFO))".
std::string NotRegularFileText(SpecialFile kind);

// A file a web browser or download tool saved: it carries the address it came from in the
// extended attribute "user.xdg.origin.url" (the desktop's convention for downloads).
bool IsDownloadedFile(const std::string& path);

// The process's file mode creation mask, read without changing it (/proc/self/status): setting
// it to read it would give files other threads create meanwhile the wrong permissions. Where the
// kernel does not show it, the mask the program started with (read before any thread ran).
mode_t ProcessUmask();

// Attribute bits (the old DOS set).
constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;

// Attributes from facts alone: 0x10 folder; 0x01 when this user lacks write permission by the mode
// bits or the mount is read-only; 0x02 when the name starts with "."; `dosBits` (0x04 system,
// 0x20 archive, also 0x01/0x02 set on the medium) are added only on vfat/ntfs file systems.
uint32_t AttributesFromStat(std::string_view name, const FileStat& st, bool readOnlyMount,
                            uid_t uid, gid_t gid, bool inGroup, uint32_t dosBits = 0);

// Attributes of a path, reading statx, the caller's identity and the medium's own bits on vfat/ntfs.
// `fsType` is the file system's type from the mount table ("" = look it up). Reads the mount table
// on every call: for the entries of one folder use AttributeContext (FolderReader.h).
uint32_t FileAttributes(const std::string& path, std::string_view fsType = {});

// True on file systems that keep DOS attributes (vfat, msdos, exfat, ntfs, ntfs3, fuseblk ntfs-3g).
bool KeepsDosAttributes(std::string_view fsType);
// The medium's own DOS attribute bits of an open file on such a file system (0 when unavailable).
uint32_t ReadDosAttributes(int fd, std::string_view fsType);

}  // namespace vexlo::platform

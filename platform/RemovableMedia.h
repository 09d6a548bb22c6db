// Removable media of floppy class: the drives on which a ZIP archive is spread over several disks
// and the reader asks for the disk it needs. The system's media are floppy-class mounts; a test
// (or a user's stand-in) installs another implementation, such as FolderDisks below, where a disk
// is a folder with a byte budget, a serial number and a label.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vexlo::platform {

struct MediaFacts {
    bool removable = false;    // the path lies on a floppy-class drive (or a stand-in disk)
    bool present = false;      // a disk is in the drive
    std::string root;          // the disk's root folder, with a trailing "/"
    std::string label;
    uint32_t serial = 0;
    int64_t freeBytes = -1;    // -1: unknown
    int64_t totalBytes = -1;
    bool readOnly = false;
    std::string fileSystem;
};

class RemovableMedia {
public:
    virtual ~RemovableMedia() = default;
    // The medium holding `path` (a file or folder, existing or not). removable is false for every
    // other place; the caller then uses the mount table.
    virtual MediaFacts Probe(const std::string& path) = 0;
    // Gives the disk at `root` a volume label. False, with errno, when it cannot be done.
    virtual bool SetLabel(const std::string& root, const std::string& label) = 0;
};

// The media in force: the installed ones, else the system's.
RemovableMedia& Media();
// Installs media for the whole process (nullptr: back to the system's). The caller keeps the
// object alive while it is installed.
void InstallMedia(RemovableMedia* media);

// The system's media: floppy-class mounts (a /dev/fd* device or a block device of at most 4 MiB).
// Linux offers no call that relabels a mounted volume, so SetLabel answers false (ENOTSUP).
class SystemMedia : public RemovableMedia {
public:
    MediaFacts Probe(const std::string& path) override;
    bool SetLabel(const std::string& root, const std::string& label) override;
};

// Disks that are folders: each registered folder is one disk with its own byte budget, serial
// number and label. A path lies on a disk when it (or its symlink-resolved form) is inside the
// folder, so a "drive" can be a symlink that is re-pointed to insert another disk, or the person
// can name the disk's folder directly. The free space is the budget less the sizes of the files
// in the folder.
class FolderDisks : public RemovableMedia {
public:
    void AddDisk(const std::string& folder, int64_t budget, uint32_t serial, const std::string& label = {});
    // A drive: a path (usually a symlink) that shows the disk inserted, or none.
    void SetDrive(const std::string& drivePath);
    // Puts disk `folder` in the drive (re-points the drive's symlink); empty: takes it out.
    bool Insert(const std::string& folder);
    bool labelsWritable = true;   // false: SetLabel fails, as on Linux

    MediaFacts Probe(const std::string& path) override;
    bool SetLabel(const std::string& root, const std::string& label) override;
    std::string Label(const std::string& folder) const;
    int SetLabelCalls = 0;

private:
    struct Disk {
        int64_t budget = 0;
        uint32_t serial = 0;
        std::string label;
    };
    std::map<std::string, Disk> disks_;   // by real path, with a trailing "/"
    std::string drive_;
    mutable std::mutex mu_;
};

}  // namespace vexlo::platform

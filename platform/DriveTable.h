// Drive letters on Linux. The system has none, so the program keeps its own table: a letter stands
// either for a volume (a block device such as "/dev/sdb1", reached through its mount point) or for
// a folder (a virtual drive: the folder shown as a drive). The table lives in "VexloDrives.ini" in
// the settings folder, section [Drives], one key per letter ("Q=/home/user/projects"), so letters
// survive a restart and every process of the program sees the same ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Mounts.h"

namespace vexlo::platform {

struct LetterEntry {
    char letter = 0;       // 'A'..'Z'
    std::string target;    // "/dev/..." for a volume, otherwise an absolute folder (no trailing "/")
    bool IsVolume() const { return target.rfind("/dev/", 0) == 0; }
};

class DriveTable {
public:
    // The table in `file`; DefaultFile() when empty.
    explicit DriveTable(std::string file = {});
    static std::string DefaultFile();   // SettingsFolder() + "VexloDrives.ini"
    const std::string& FileName() const { return file_; }

    // The letters, A to Z (read from the file each time: other processes may have changed it).
    std::vector<LetterEntry> Letters() const;
    // The target of a letter, empty when the letter is free.
    std::string TargetOf(char letter) const;
    // Gives a free letter a target; false when the letter is taken or invalid, the target is not
    // an absolute path, or the file cannot be written.
    bool Assign(char letter, const std::string& target);
    // Frees a letter; false when it was not assigned or the file cannot be written.
    bool Remove(char letter);

    // Where a letter's files are: the folder itself, or the mount point of the volume (from
    // `mounts`), with a trailing "/"; empty when the folder does not exist or the volume is not
    // mounted.
    static std::string RootOf(const LetterEntry& entry, const std::vector<MountEntry>& mounts);
    // The letter whose root holds `location` (the longest root that is a prefix of it at a "/"
    // boundary); 0 when none. Only letters that are folders when `foldersOnly`.
    char LetterHolding(const std::string& location, bool foldersOnly) const;

private:
    std::string file_;
};

// A letter followed by ":", or empty: longer than 3 characters loses its first two ("\\\\Q:" ->
// "Q:"); then it must be a letter A-Z or a-z followed by ":".
std::string NormalizeDrive(std::string_view x);

// The drive-letter component: assigns, removes and changes letters of the program's table.
class TKADriveLetter {
public:
    enum ActionType { DoAssign = 0, DoRemove = 1, DoChange = 2 };

    // The table in `tableFile` (the default file when empty); reads Drives and Volumes.
    explicit TKADriveLetter(std::string tableFile = {}, std::string mountInfoFile = "/proc/self/mountinfo");

    ActionType Action = DoAssign;
    const std::string& OldDrive() const { return oldDrive_; }
    const std::string& NewDrive() const { return newDrive_; }
    const std::string& Partition() const { return partition_; }
    // Stored only when NormalizeDrive gives a letter that exists (OldDrive) or is free (NewDrive).
    void SetOldDrive(const std::string& value);
    void SetNewDrive(const std::string& value);
    void SetPartition(const std::string& value) { partition_ = value; }
    // "X:=target", one line per assigned letter, A to Z.
    std::vector<std::string> Drives;
    // The volumes of the system: block devices of mounted drives, in mount-table order.
    std::vector<std::string> Volumes;
    // Setting true runs Action; reading it gives that run's success.
    bool Activate() const { return activate_; }
    void SetActivate(bool value);

    bool DriveExists(const std::string& x) const;
    static std::string NormalizeDrive(std::string_view x) { return platform::NormalizeDrive(x); }
    void RefreshDrives();
    void RefreshVolumes();
    std::string PartitionOf(const std::string& x) const;
    bool RemoveLetter(const std::string& x);
    // Gives the letter X to a volume (one of Volumes) or to an existing folder.
    bool AssignLetter(const std::string& x, const std::string& device);

    DriveTable& Table() { return table_; }
    const std::vector<MountEntry>& Mounts() const { return mounts_; }

private:
    DriveTable table_;
    std::string mountInfo_;
    std::vector<MountEntry> mounts_;
    std::string oldDrive_, newDrive_, partition_;
    bool activate_ = false;
};

}  // namespace vexlo::platform

// The file scanner: walks folders for files whose names match wildcard masks and whose attributes
// pass an include and an exclude filter, and hands each one to a found-file callback.
//
// On Linux it never follows a symlink to a folder (so no loops), follows symlinks to files, and
// skips FIFOs, sockets and devices. Only "." and ".." are skipped by name: dot files are ordinary
// files here that carry the hidden attribute.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/core/zivGbls.h"

namespace vexlo::archive {

constexpr TzivFileAttributes kDefaultScanAttributes = 0x01C3;

// What the scanner knows of one directory entry (the stand-in for the system's find record).
struct TFindData {
    std::string Name;     // name inside its folder (empty for nothing)
    uint32_t Attr = 0;    // 0x10 folder, 0x01 read-only for this user, 0x02 hidden (dot name)
    int64_t Size = 0;
    int64_t MTime = 0;    // Unix seconds
    mode_t Mode = 0;      // permission and type bits of the file (of the target for a file symlink)
};

// True when some member of Set qualifies an attribute word.
bool AttributesQualify(TzivFileAttributes set, uint32_t attr);

// Engine wildcard match of one name: "*", "?", [set] with "!" and ranges, ASCII letters without
// regard to case, and a "." in the mask also matches the end of the name.
bool ScanMaskMatches(const std::string& name, const std::string& mask);

class TzivFileScan {
public:
    std::vector<std::string> FileSpec;   // "folder/mask" or "mask"
    std::string RootDir;                  // folder of entries without a folder part ("/" at the end)
    TzivFileAttributes Attributes = kDefaultScanAttributes;
    TzivFileAttributes AttributesEx = 0;
    bool RecurseDirs = true;
    bool IncludeHiddenDirs = false;
    bool UpdateList = true;
    bool IncludeDirs = false;             // hand folders to the callback too

    // Dir ends with "/"; for a folder Dir is the folder itself and Data.Name is its name.
    std::function<bool(const std::string& dir, const TFindData& data)> FoundFileProc;
    std::function<void(const std::string& dir)> OnRootDirChange;
    std::function<void(const std::string& dir)> OnRecurseDir;
    std::function<void(const std::string& name, int count, int64_t size)> OnScanFile;
    std::function<void()> ProcessEvents;  // called now and then so a handler may set the cancel flag
    const bool* CancelRef = nullptr;

    int FilesCount = 0;
    int64_t FilesSize = 0;

    void Scan();

private:
    bool Cancelled() const { return CancelRef && *CancelRef; }
    void ScanDir(const std::string& dir, const std::vector<std::string>& masks, int depth);
    void Process(const std::string& dir, const TFindData& data, const std::vector<std::string>& masks);
    std::vector<std::pair<dev_t, ino_t>> visiting_;
};

}  // namespace vexlo::archive

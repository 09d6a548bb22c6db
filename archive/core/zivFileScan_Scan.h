// The file scanner: walks folders for files whose names match wildcard masks and whose attributes
// pass an include and an exclude filter, and hands each one to a found-file callback.
//
// On Linux it never follows a symlink to a folder (so no loops), follows symlinks to files by one
// rule (TakeLink: the link's maker is this user or owns the file), names every link it does not
// follow, and skips FIFOs, sockets and devices (naming them through OnSpecialFile). Only "." and ".." are skipped by name: dot files are ordinary
// files here that carry the hidden attribute.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/core/zivFileScan_Masks.h"
#include "platform/MovedSources.h"
#include "archive/core/zivGbls.h"

namespace vexlo::archive {

constexpr TzivFileAttributes kDefaultScanAttributes = 0x01C3;

// Who a file is: enough to tell later that what stands at its name is still the very file seen
// now (the same inode, neither written to nor changed since, to the nanosecond): what a move
// compares before it removes a source (platform/MovedSources).
using TFileIdentity = vexlo::platform::FileState;

// A folder as the scan opened it (device and inode; unknown while Ino is 0): what a later step
// that reaches the folder again compares before it reads or removes anything inside it.
struct TFolderId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool Known() const { return Ino != 0; }
    bool Is(const struct stat& st) const { return st.st_dev == Dev && st.st_ino == Ino; }
    static TFolderId Of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
};

// An item named to the scan (NamesAsGiven) as it stood when it was chosen: the folder holding it,
// open since then (-1: the folder its path leads to when the scan starts), and the item's own
// lstat inside that folder. The scan starts from that very item, found inside that folder without
// following a link and compared (device, inode, kind); anything else at its name is left alone and
// handed to OnReplaced. The caller keeps FolderFd open until the run has ended.
struct TListedItem {
    int FolderFd = -1;
    struct stat St {};
    bool Known = false;
};

// What OnReplaced is told (the engine's words).
const char* ListedItemReplacedText();
const char* ScannedFolderReplacedText();

// How the scan takes a symbolic link it meets, in a walk or named itself: a link to a file is
// packed as that file only while the link is this user's own or its target's owner's (the link of
// another user to a file not theirs would hand that file to whoever reads the archive); a link to
// a folder is never followed; one leading nowhere is no file. Anything not taken is named
// (OnSpecialFile, with the reason in TFindData::NotPacked).
enum class TLinkTake { AsTarget, Folder, NotOwned, Nowhere };
// `link`: the link's lstat, as `name` in the open folder `dirFd`; `target` gets what it leads to.
TLinkTake TakeLink(int dirFd, const char* name, const struct stat& link, struct stat& target);
// The reason said for a link not taken (nullptr for AsTarget).
const char* LinkNotPackedText(TLinkTake take);

// What the scanner knows of one directory entry (the stand-in for the system's find record).
struct TFindData {
    std::string Name;     // name inside its folder (empty for nothing)
    uint32_t Attr = 0;    // 0x10 folder, 0x01 read-only for this user, 0x02 hidden (dot name)
    int64_t Size = 0;
    int64_t MTime = 0;    // Unix seconds
    mode_t Mode = 0;      // permission and type bits of the file (of the target for a file symlink)
    TFileIdentity Id;     // the file as found (the target for a file symlink)
    TFileIdentity Link;   // a file symlink itself as found (unknown for anything else)
    TFolderId Folder;     // the folder holding it, as the scan had it open
    const char* NotPacked = nullptr;  // handed to OnSpecialFile: why it is left out (null: by its Mode)
};

// True when some member of Set qualifies an attribute word.
bool AttributesQualify(TzivFileAttributes set, uint32_t attr);

// Engine wildcard match of one name: "*", "?", [set] with "!" and ranges, ASCII letters without
// regard to case, and a "." in the mask also matches the end of the name.
bool ScanMaskMatches(const std::string& name, const std::string& mask);

enum TfsScanOptions : uint8_t { soScanDir, soScanDrvs };

// One entry the scanner's default callback collected.
struct TFileObject {
    std::string Name;          // the file's name; empty for a folder
    std::string Path;          // its folder with "/" (a folder: its own path with "/")
    uint32_t SizeLow = 0, SizeHigh = 0;
    uint32_t Attr = 0;
    uint32_t DosDateTime = 0;  // last write, local time, DOS date in the high half
    TFileIdentity Id, Link;    // as found (TFindData)
    TFolderId Folder;
    uint64_t Size() const { return uint64_t(SizeHigh) << 32 | SizeLow; }
};

// The found-file list: owns its items; with a sort option other than soUnsort every Add inserts at
// its sorted place (binary search), and changing the option sorts the list again.
class TFilesList {
public:
    int Add(std::unique_ptr<TFileObject> item);     // the index it landed at
    void Delete(int index);                         // an index out of range does nothing
    void Clear() { items_.clear(); }
    void Sort();
    // Negative, 0 or positive by the sort option: names, extensions and paths without regard to
    // ASCII case; sizes and DOS date-times as unsigned numbers; soUnsort: always 0.
    int Compare(const TFileObject& a, const TFileObject& b) const;
    // The first index whose item is not less than `item`; true when an equal item stands there.
    bool Find(const TFileObject& item, int& index) const;
    void SetSortOption(TzivSortOptions v);
    TzivSortOptions SortOption() const { return sort_; }
    int Count() const { return int(items_.size()); }
    const TFileObject& operator[](int i) const { return *items_[size_t(i)]; }

private:
    std::vector<std::unique_ptr<TFileObject>> items_;
    TzivSortOptions sort_ = soUnsort;
};

class TzivFileScan {
public:
    std::vector<std::string> FileSpec;   // "folder/mask" or "mask"
    // Comma-separated masks scanned under RootDir while FileSpec has never been set (SetFileSpec
    // empties it).
    std::string MaskText = "*";
    void SetFileSpec(const std::vector<std::string>& masks) {
        FileSpec = masks;
        MaskText.clear();
    }
    TfsScanOptions ScanOptions = soScanDir;
    // soScanDrvs: the roots scanned; empty: every fixed, network, CD and RAM file system mounted
    // (each walked without crossing into another mount, so none is walked twice).
    std::vector<std::string> DriveRoots;
    TFilesList FileList;                  // what AddFoundFile collected in the last Scan
    TzivSortOptions Sorted() const { return FileList.SortOption(); }
    void SetSorted(TzivSortOptions v);
    std::function<void(int count, int64_t size)> OnFinished;   // end of every Scan; Sorted changed
    std::string RootDir;                  // folder of entries without a folder part ("/" at the end)
    TzivFileAttributes Attributes = kDefaultScanAttributes;
    TzivFileAttributes AttributesEx = 0;
    bool RecurseDirs = true;
    bool IncludeHiddenDirs = false;
    bool UpdateList = true;
    bool IncludeDirs = false;             // hand folders to the callback too
    // Every FileSpec entry is one path taken as it is, never a mask: a file path gives that file
    // alone, a folder path (ending in "/", or a folder at that name) gives what the folder holds
    // (its sub-folders with RecurseDirs, hidden ones too). Nothing beside them is looked at. A path that is not
    // there, or cannot be read, goes to OnScanError; a FIFO, socket, device or link to a folder
    // to OnSpecialFile.
    bool NamesAsGiven = false;
    // With NamesAsGiven: Listed[i] tells how FileSpec[i] stood when it was chosen (entries past
    // its end, or not Known, are taken as their path leads now).
    std::vector<TListedItem> Listed;
    // A named item that is no longer the one chosen, or a folder of the walk that is no longer the
    // one its parent listed: nothing of it is scanned.
    std::function<void(const std::string& path, const char* why)> OnReplaced;

    // Dir ends with "/"; for a folder Dir is the folder itself and Data.Name is its name.
    std::function<bool(const std::string& dir, const TFindData& data)> FoundFileProc;
    std::function<void(const std::string& dir)> OnRootDirChange;
    std::function<void(const std::string& dir)> OnRecurseDir;
    std::function<void(const std::string& name, int count, int64_t size)> OnScanFile;
    std::function<void()> ProcessEvents;  // called now and then so a handler may set the cancel flag
    // A folder that cannot be read (its path with "/", errno): what it holds is not found.
    std::function<void(const std::string& dir, int error)> OnScanError;
    // A FIFO, socket or device (or a link to one), or a link not followed, that the masks and
    // attributes select: it is never handed on as a file; Data.Mode tells its kind, Data.NotPacked
    // (when set) the reason.
    std::function<void(const std::string& dir, const TFindData& data)> OnSpecialFile;
    const bool* CancelRef = nullptr;
    int FilesCount = 0;
    int64_t FilesSize = 0;
    void Scan();
    // The default found-file callback (used when FoundFileProc is not set): adds a TFileObject to
    // FileList and accepts the file.
    bool AddFoundFile(const std::string& dir, const TFindData& data);
    void ScanDrives(const std::vector<std::string>& masks);
    // "a, b ,c" -> {"a", "b", "c"}: blanks before a mask skipped, after it trimmed; every comma ends
    // a mask (also an empty one); the text after the last comma counts only when not blank.
    static std::vector<std::string> MasksFromText(const std::string& text);

private:
    void ScanByOptions(const std::string& dir, const std::vector<std::string>& masks);
    // One named item: found inside its held folder (`listed`, when Known) or the folder its path
    // leads to now, without following a link, and compared with how it was chosen.
    void ScanGiven(const std::string& path, const TListedItem* listed);
    // A file (or special file) named to be packed, found in `folder` with its lstat `st`.
    void ScanGivenFile(const std::string& folder, TFindData& data, const struct stat& st);
    // A link named to be packed (lstat `st`, found as `leaf` in the open folder `dirFd`): true with
    // `st` made its target's when it is packed as that file; otherwise named (or its error said).
    bool TakeNamedLink(int dirFd, const std::string& own, const std::string& leaf, TFindData& data, struct stat& st);
    dev_t oneDevice_ = 0;                 // ScanDrives: stay on this file system
    bool oneDeviceSet_ = false;
    bool Cancelled() const { return CancelRef && *CancelRef; }
    // parentFd/name: the folder relative to its parent's open descriptor (-1: by the path `dir`);
    // heldFd: the folder already open (taken over and closed here). `expect`: the folder's lstat
    // in its parent: another folder opened in its place is not walked (OnReplaced).
    void ScanDir(const std::string& dir, const std::vector<std::string>& masks, int depth, int parentFd = -1,
                 const char* name = nullptr, int heldFd = -1, const struct stat* expect = nullptr);
    void Process(const std::string& dir, const TFindData& data, const std::vector<std::string>& masks);
    // The attributes and the masks select the entry.
    bool Selected(const TFindData& data) const;
    std::vector<std::pair<dev_t, ino_t>> visiting_;
    // The kernel's listing of the folder being read (its names are copied out before the walk
    // goes deeper): one buffer for every level, never on the stack of a deep walk.
    std::vector<char> listing_;
    // The masks of the running walk, compiled once (null: a mask that cannot be compiled, which
    // selects nothing).
    std::vector<std::unique_ptr<TInternalMask>> compiled_;
};

}  // namespace vexlo::archive

// Copying: the single-file copy (TCopyFile) under every copy, split and join, and the copy of the
// items of a command between two file-system folders.
#pragma once

#include "operations/ListedItems.h"
#include "operations/FileSystemIO.h"
#include "operations/Operation.h"
#include "operations/OperationResult.h"
#include "platform/ListedFile.h"
#include "platform/WorkFiles.h"

#include <QByteArray>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

// The items a command acts on: the marked rows of a panel or its focused row, ".." left out. The
// panel glue implements it; nullptr stands for the command-line form.
class SelectionSource {
public:
    virtual ~SelectionSource() = default;
    virtual std::vector<std::string> CollectSelection() = 0;   // names, bytes as on disk
    virtual std::string FocusedName() { return {}; }
    // The marked names as the panel holds them, when the command gathered them already (the
    // place it keeps to put the marks back): shared, never copied one by one on the window's
    // thread. Null (or empty) otherwise. They stay as they are until the command has ended.
    virtual const std::vector<QByteArray>* MarkedNames() { return nullptr; }
};

// A command's items from its panel in two steps, so that a million marked names cost the window's
// thread no pass of their own: made on the window's thread, it takes the marked names the panel
// handed over whole (MarkedNames), or else gathers the items into op.ItemList at once
// (CollectSelection); Make, run where the command's scan runs (off the window's thread), turns the
// names handed over into op.ItemList.
class SelectionItems {
public:
    SelectionItems(Operation& op, SelectionSource& panel);
    bool Empty() const { return !names_ && op_.ItemList.empty(); }
    void Make();

private:
    Operation& op_;
    const std::vector<QByteArray>* names_ = nullptr;
};

class TCopyFile {
public:
    static constexpr int kBlockSize = 32768;

    TCopyFile() = default;
    ~TCopyFile();
    TCopyFile(const TCopyFile&) = delete;
    TCopyFile& operator=(const TCopyFile&) = delete;

    // Copies one file. Size is what the caller believes; the copy trusts only the real size.
    // Done: the whole source is in the target. Skipped: the overwrite question was answered No.
    // Failed: a failure the person did not retry. Cancelled: Esc. A whole-file copy is written under
    // a hidden name beside the target and renamed over it once complete and checked: a failed or
    // cancelled one leaves the old target untouched (or no file when there was none). Pieces and
    // "&Дописать" write in place; a failed or cancelled one keeps the partial target, without the
    // source's dates, and the operation's end names it.
    // targetAbsent: the target's folder was made by this operation, so no file is looked for there
    // first (one that appears meanwhile is still asked about before it is replaced).
    // listed: the source's lstat from a listing made just before. A file that small is copied in
    // one call without examining it again: the call itself shows whether it still has that size
    // (otherwise it goes the whole way), and the target gets the listed mode and dates.
    OperationResult CopyOneFile(Operation& op, const FileAt& src, const FileAt& dst, int64_t size, int64_t pieceSize,
                                bool append, bool resume, bool targetAbsent = false,
                                const struct stat* listed = nullptr);
    // Done, Retry (the person asked to try again) or Failed (with the error that stopped it).
    OperationResult SystemCopy(Operation& op, const FileAt& src, const FileAt& dst);
    OperationResult BufferedCopy(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                 int64_t pieceSize, bool append, bool resume);

    // The whole copy of src into a work file for dst in dst's folder (unnamed where the file system
    // allows, else a hidden name, locked): Done when it is complete, else as the routine ended.
    // PlaceWorkFile then gives it dst's name, over an existing file (replace) or only onto a free
    // name (EEXIST otherwise; the work file stays for another try): 0 or the error number.
    // DropWorkFile discards it (the destructor too).
    // expected: the source's lstat from a listing; a file of another identity in its place is then
    // not copied (Failed with kErrReplaced), as a move must not take another file for the listed one.
    OperationResult CopyToWorkFile(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                   const struct stat* expected = nullptr);
    int PlaceWorkFile(const FileAt& dst, bool replace);
    void DropWorkFile();
    // The real length of the last complete copy, and the source's when it was opened.
    int64_t CopiedSize() const { return copiedSize_; }
    int64_t SourceSize() const { return sourceSize_; }
    // The source was written (or its size or change time changed) while the last complete copy
    // read it: the copy may be neither the old file nor the new one.
    bool SourceChanged() const { return sourceChanged_; }

    // The questions of the routines name `shown` where they would name the working file `working`
    // (the hidden file a copy is written into before it replaces its target).
    void ShowTargetAs(const std::string& working, const std::string& shown);

    // The bytes the last routine wrote in all (holes skipped count as written).
    uint64_t Written() const { return written_; }
    // The last routine copied the whole source.
    bool Completed() const { return completed_; }
    // Bytes of the source the last routine could not read even one by one (zeros in their place).
    uint64_t UnreadableBytes() const { return unreadable_; }

private:
    // Opens the source as what it is now (never through a symlink, never waiting on a FIFO or a
    // device) and fstats it into st: a regular file's descriptor, else -1 with errno, kErrReplaced
    // when the name no longer names a regular file (or not the expected one): replaced_ then
    // holds what it is. keepNonBlock: O_NONBLOCK is left set on the regular file.
    int OpenSource(const FileAt& src, struct stat& st, bool keepNonBlock = false);
    // After kErrReplaced: a link or special file in the listed file's place copied as what it is
    // now (made anew), a folder named as changed.
    OperationResult CopyAsItIsNow(Operation& op, const FileAt& src, const FileAt& dst);
    OperationResult OpenTarget(const FileAt& path, const struct stat& source, bool truncate, int& fd,
                               struct stat& opened, std::string& failedPath);
    // The whole copy of a small listed file into an unnamed work file in dst's folder, left in
    // keptOut_. False when anything is not as listed or fails: the caller then takes the way that
    // examines, retries and asks.
    bool CopySmall(const FileAt& src, const FileAt& dst, const struct stat& listed);
    // The permission bits (of 0777) and group a file made in dst's folder gets unasked; mask -1
    // where a default ACL decides the bits. Kept for the folder asked about last.
    struct NewFileDefaults {
        int mask = -1;
        gid_t gid = 0;
    };
    const NewFileDefaults& DefaultsIn(const FileAt& dst);

    // A copy that opened its target and did not complete leaves it incomplete: the operation's end
    // names it.
    void NoteIncomplete(Operation& op);
    // The whole-file copy through a hidden file renamed over dst (existed: dst was there and the
    // person agreed to replace it).
    OperationResult CopyReplacing(Operation& op, const FileAt& src, const FileAt& dst, int64_t size, bool existed,
                                  const struct stat* listed);
    const std::string& Shown(const std::string& path) const;
    uint64_t written_ = 0;
    uint64_t unreadable_ = 0;
    int64_t sourceSize_ = 0;   // the source's size when the last routine opened it
    int64_t copiedSize_ = -1;  // the target's size when the last routine completed it
    bool sourceChanged_ = false;  // the source was not as opened once the last routine completed
    bool fresh_ = false;       // the next target is a work file of our own, created new ...
    bool unnamedWanted_ = false;  // ... unnamed where the file system can
    bool noUnnamed_ = !platform::UnnamedWorkFiles();   // no unnamed file here: not asked again
    bool noSmallWay_ = false;  // the kernel copied no small file between these file systems
    bool unnamed_ = false;     // the last target was made unnamed
    bool hiddenMade_ = false;  // the hidden name of the work file was made (and not yet renamed)
    dev_t hiddenDev_ = 0;      // the file given the hidden name: device ...
    ino_t hiddenIno_ = 0;      // ... and inode (0: unknown, the name is then never removed)
    int keptOut_ = -1;         // a complete work file, left open (and so locked) until it has its name
    int workDir_ = AT_FDCWD;   // the folder of the work file ...
    std::string workTemp_;     // ... and its hidden name (empty: none chosen yet)
    int umask_ = -1;           // the process's umask, read once
    std::string defaultsFolder_;
    NewFileDefaults defaults_;
    bool completed_ = false;
    const struct stat* expected_ = nullptr;  // the identity the next source must have (a move's listing)
    struct stat replaced_ {};                // what stood in the source's place (kErrReplaced)
    // The source open is a file of the kernel's own (/proc, /sys: OpenSource), read without
    // waiting to its end, and to no more than platform::kKernelFileLimit bytes: past that (pagemap,
    // kcore) the copy fails as a read of a file too large (EFBIG), never fills the disk.
    bool kernelSource_ = false;
    bool KernelFileTooLong(int64_t end) const {
        return kernelSource_ && static_cast<uint64_t>(end) > platform::kKernelFileLimit;
    }
    // The target (or piece) the last routine opened and wrote into; empty before it was opened.
    std::string openedTarget_;
    std::string workTarget_, shownTarget_;
};

// A folder of a tree operation that cannot be read or created. Asks "повторить?": Yes gives true
// (try again). Otherwise the operation is marked failed and goOn(error) asks whether to go on
// without that folder (its answer No cancels the operation); false. While the main window closes
// nothing is asked.
enum class FolderProblem { Read, Create };
bool RetryFolder(Operation& op, FolderProblem problem, const std::string& path, int error,
                 const std::function<void(int error)>& goOn);
// Makes the target folder of a tree operation unless a folder is there: true when it is there. A
// failure, or a file in its place, is asked about with RetryFolder. A symbolic link in its place,
// even one to a folder, is no folder to write into (ENOTDIR): what is copied or moved never goes
// through a link into another place, unless `linkAllowed` (a target named on the command line,
// where the links are the caller's choice).
// made: set when it was made here. parentMade: its folder was made by this operation (nothing is
// looked for first).
bool MakeTargetFolder(Operation& op, const FileAt& path, const std::function<void(int error)>& goOn,
                      bool* made = nullptr, bool parentMade = false, bool linkAllowed = false);

// The target of the command-line forms: a file (or link) given with an existing folder (or a link
// to one) as its target goes into that folder under its own name, as cp and mv do; otherwise the
// target is the full path. A folder onto an existing folder merges into it. `source` is the item
// as taken (TakeListedItem), never looked at again by its path.
std::string CommandLineTarget(const ListedItem& source, const std::string& target);

// The two locations are one folder (also through a link to it).
bool SameLocation(const std::string& a, const std::string& b);

void CopySelection(Operation& op, SelectionSource* panel);
void DuplicateSelection(Operation& op, SelectionSource* panel);
// One item of a copy examined before the copy starts: its lstat and, for a folder, its listing, so
// that the main bar follows the bytes of the whole operation from its start.
struct PlannedItem {
    bool examined = false;
    int error = 0;                   // the item could not be examined
    struct stat st {};
    ListedItem listed;               // the item as taken: its open folder, its lstat (st)
    std::vector<TreeEntry> tree;     // a folder's listing
    uint64_t total = 0;              // its bytes
    OperationResult listing;         // failed when part of the tree could not be read
    uint64_t units = 0;              // its share of the bar: bytes plus one per entry
};
void PlanCopyItem(Operation& op, const std::string& path, PlannedItem& item);
// Examines every source ("Просмотр...") and starts the main bar over all their bytes.
std::vector<PlannedItem> PlanCopy(Operation& op, const std::vector<std::string>& paths);

// Copies sourceFolder + item to targetFolder + targetName: a file, a symlink or a folder tree
// (examined in the plan when one is given). Not ok() when anything of it failed or was cancelled.
OperationResult CopyItem(Operation& op, const std::string& sourceFolder, const std::string& item,
                         const std::string& targetFolder, const std::string& targetName,
                         PlannedItem* planned = nullptr);
OperationResult CopyTree(TCopyFile& copier, Operation& op, const std::string& sourceFolder, const std::string& item,
                         const std::string& targetFolder, const std::string& targetName);
// The first free name for `name` in the window's target folder.
std::string MakeCopyName(Operation& op, const std::string& name);
// The overwrite question on an existing target: true when it may be replaced. offerAppend false:
// a file that is only ever written whole (pieces, a joined file) is not offered "&Дописать".
bool ConfirmOverwrite(Operation& op, const FileAt& target, const FileAt& source, bool offerAppend = true);
bool TargetExists(const FileAt& target);

// Recreates a symlink (as a leaf) or a special file at dst, never deleting an existing dst first:
// the new entry is made under a temporary name and renamed over it; onto a free name only when dst
// is the fresh target of `fresh` (see Operation::FreshTarget).
OperationResult CopyLinkOrSpecial(const FileAt& src, const FileAt& dst, const struct stat& st, Operation* fresh = nullptr);
// "Нет доступа к файлу или каталогу %s (%s)." at the window's centre; marks the operation failed.
void ReportNoAccess(Operation& op, const std::string& path, int error);

// A fresh hidden name beside path, for a file that replaces path by rename once it is complete
// (platform::WorkFileName: swept as a leftover once no live writer holds it).
std::string TemporarySibling(const std::string& path);
// Gives dst the permissions and times of st (times only when withTimes). Not following symlinks.
void CopyAttributes(const FileAt& dst, const struct stat& st, bool withTimes);

}  // namespace vexlo::ui

// Copying: the single-file copy (TCopyFile) under every copy, split and join, and the copy of the
// items of a command between two file-system folders.
#pragma once

#include "operations/FileSystemIO.h"
#include "operations/Operation.h"
#include "operations/OperationResult.h"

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
    OperationResult CopyOneFile(Operation& op, const FileAt& src, const FileAt& dst, int64_t size, int64_t pieceSize,
                                bool append, bool resume, bool targetAbsent = false);
    // Done, Retry (the person asked to try again) or Failed (with the error that stopped it).
    OperationResult SystemCopy(Operation& op, const FileAt& src, const FileAt& dst);
    OperationResult BufferedCopy(Operation& op, const FileAt& src, const FileAt& dst, int64_t size,
                                 int64_t pieceSize, bool append, bool resume);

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
    OperationResult OpenTarget(const FileAt& path, const struct stat& source, bool truncate, int& fd,
                               struct stat& opened, std::string& failedPath);
    // A copy that opened its target and did not complete leaves it incomplete: the operation's end
    // names it.
    void NoteIncomplete(Operation& op);
    // The whole-file copy through a hidden file renamed over dst (existed: dst was there and the
    // person agreed to replace it).
    OperationResult CopyReplacing(Operation& op, const FileAt& src, const FileAt& dst, int64_t size, bool existed);
    const std::string& Shown(const std::string& path) const;
    uint64_t written_ = 0;
    uint64_t unreadable_ = 0;
    int64_t sourceSize_ = 0;   // the source's size when the last routine opened it
    int64_t copiedSize_ = -1;  // the target's size when the last routine completed it
    bool fresh_ = false;       // the next target is a file of our own, created new ...
    bool unnamedWanted_ = false;  // ... unnamed where the file system can (a free target name)
    bool unnamed_ = false;     // the last target was made unnamed
    int keptOut_ = -1;         // a complete unnamed target, left open to be linked to its name
    bool completed_ = false;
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
// Makes the target folder of a tree operation unless a folder (or a link to one) is there: true when
// it is there. A failure, or a file in its place, is asked about with RetryFolder.
// made: set when it was made here. parentMade: its folder was made by this operation (nothing is
// looked for first).
bool MakeTargetFolder(Operation& op, const FileAt& path, const std::function<void(int error)>& goOn,
                      bool* made = nullptr, bool parentMade = false);

// The target of the command-line forms: a file (or link) given with an existing folder (or a link
// to one) as its target goes into that folder under its own name, as cp and mv do; otherwise the
// target is the full path. A folder onto an existing folder merges into it.
std::string CommandLineTarget(const std::string& source, const std::string& target);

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
bool ConfirmOverwrite(Operation& op, const FileAt& target, const FileAt& source);
bool TargetExists(const FileAt& target);

// Recreates a symlink (as a leaf) or a special file at dst, never deleting an existing dst first:
// the new entry is made under a temporary name and renamed over it.
OperationResult CopyLinkOrSpecial(const FileAt& src, const FileAt& dst, const struct stat& st);
// "Нет доступа к файлу или каталогу %s (%s)." at the window's centre; marks the operation failed.
void ReportNoAccess(Operation& op, const std::string& path, int error);

// A fresh hidden name beside path, for a file that replaces path by rename once it is complete.
std::string TemporarySibling(const std::string& path);
// Gives dst the permissions and times of st (times only when withTimes). Not following symlinks.
void CopyAttributes(const FileAt& dst, const struct stat& st, bool withTimes);

}  // namespace vexlo::ui

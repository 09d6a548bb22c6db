// The items an operation was started on, held where they were listed. The folder holding them is
// opened once, when they are taken (the key pressed, the command line read), and each item is
// looked at inside that open folder without following a link: its device, inode and kind (for a
// regular file also its size and time) are what the operation was asked to act on. Whatever
// happens to the names above that folder afterwards (a folder renamed and a link put in its
// place), every later step reaches the item through that descriptor, and before anything is
// read, changed or removed the item is compared once more with what was taken: another file or a
// link in its place is left alone and named as replaced.
#pragma once

#include "operations/FileSystemIO.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace vexlo::ui {

// An open folder shared by the items taken from it (closed with the last of them).
class ListedFolder {
public:
    ListedFolder(int fd, std::string path);
    ~ListedFolder();
    ListedFolder(const ListedFolder&) = delete;
    ListedFolder& operator=(const ListedFolder&) = delete;
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Whether its path still leads to this very folder. The items are reached through the
    // descriptor whatever the answer; a folder whose path leads elsewhere now (a folder above it
    // renamed, a link put in its place) has its items left alone and named, as what the person
    // sees under that path is no longer what was chosen. Looked at on the first item acted on,
    // then a few times a second at most (a million items in one folder cost no path lookup each);
    // `now`: looked at afresh whatever the last look (an act that ends, as against one per item).
    bool StillAtItsPath(bool now = false) const;

private:
    int fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    mutable int64_t lookedAtMs_ = -1;
    mutable bool there_ = true;
};

struct ListedItem {
    std::shared_ptr<ListedFolder> folder;  // null: the item is the root folder, or its folder failed
    std::string path;                      // its full path as shown (no trailing "/")
    struct stat st {};                     // lstat under its folder when it was taken
    int error = 0;                         // why it could not be taken (its folder or itself)
    int Dir() const { return folder ? folder->Fd() : AT_FDCWD; }
    // The item as a name inside its open folder (the whole path when there is none).
    FileAt At() const { return FileAt(Dir(), path); }
    bool Ok() const { return error == 0; }
};

// Takes `path` as it stands now. `previous` (the item taken before, or null) lends its open folder
// when both lie in the same one, so a folder of many marked items is opened once.
ListedItem TakeListedItem(const std::string& path, const ListedItem* previous = nullptr);
// The same for every item of a selection: names under `folder` (full paths when it is empty).
std::vector<ListedItem> TakeListedItems(const std::string& folder, const std::vector<std::string>& items);

// Whether `now` is still the file `listed` was: the same device, inode and kind, and for a regular
// file the same size and modification time.
bool SameListedFile(const struct stat& listed, const struct stat& now);

// 0 when the item still stands under its folder as taken (*now, when given, gets its lstat), else
// why not: kErrChanged for a folder (or for any item whose folder's path leads elsewhere now, see
// StillAtItsPath), kErrReplaced for anything else that no longer is the listed item (another file,
// a link, a folder in a file's place), or the system's error (ENOENT: gone).
int CheckListedItem(const ListedItem& item, struct stat* now = nullptr);
// The same with the folder's path looked at afresh (after an act another program did at once,
// where no item by item look happened).
int CheckListedItemNow(const ListedItem& item);

// A listed folder opened for walking its tree: inside its own folder, never through a link, and
// checked to be the folder taken. A descriptor, or -1 with errno (kErrChanged when replaced).
int OpenListedFolder(const ListedItem& item);

}  // namespace vexlo::ui

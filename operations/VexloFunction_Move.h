// Moving and deleting files and folders of the file system. Deleting is permanent (no trash).
#pragma once

#include "operations/ListedItems.h"
#include "operations/VexloFunction_Copy.h"

#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

// While the main window closes (IPanelHost::ClosingDown) the delete questions stay silent, as the
// temporary folder is emptied.

void MoveSelection(Operation& op, SelectionSource* panel);
// Moves one file or folder to the full target path. Not ok() when it (or part of it) failed.
OperationResult MoveItem(Operation& op, const std::string& source, const std::string& target);
// The same for an item taken before (see ListedItems.h): moved only while it is still that item.
OperationResult MoveListedItem(Operation& op, const ListedItem& item, const std::string& target);
OperationResult MoveTree(Operation& op, const std::string& source, const std::string& target);

// The delete question for `items` of `folder` (names; full paths with an empty folder): the name
// (or path) of one item or the number of several, what the folders among them hold, and that nothing goes
// to the Trash.
// The delete question counts at most this many entries below the items: a huge tree is told as
// "more than" that.
constexpr size_t kCountedEntries = 20000;
struct DeleteCounts {
    uint64_t files = 0, folders = 0, bytes = 0;
    size_t below = 0;   // entries counted below the items
    bool more = false;  // there are more than kCountedEntries below them
    // Folders (or items) that could not be read whole: the figures are only what could be read.
    size_t unread = 0;
    std::string unreadPath;  // the first of them, with its errno
    int unreadError = 0;
};
// What the question says of `items`, counted as the delete will meet them (links not followed,
// other file systems not entered); touches nothing of the interface, so it may run off the
// window's thread, and ends early once `stop` turns true.
DeleteCounts CountForDeleteQuestion(const std::string& folder, const std::vector<std::string>& items,
                                    const std::atomic<bool>* stop = nullptr);
// `step` (when given) is called after each item.
DeleteCounts CountForDeleteQuestion(const std::vector<ListedItem>& items, const std::atomic<bool>* stop = nullptr,
                                    const std::function<void()>& step = {});
// With `counted` the figures are those (else they are counted here).
QString DeleteQuestion(const std::string& folder, const std::vector<std::string>& items,
                       const DeleteCounts* counted = nullptr);
void DeleteSelection(Operation& op, SelectionSource* panel);
OperationResult DeleteItem(Operation& op, const std::string& path);
// Deletes the item taken before (see ListedItems.h) only while it is still that item.
OperationResult DeleteListedItem(Operation& op, const ListedItem& item);
// Deletes a folder and everything below it; symlinks are removed, never followed.
OperationResult DeleteTree(Operation& op, const std::string& folder);

}  // namespace vexlo::ui

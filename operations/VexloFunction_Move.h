// Moving and deleting files and folders of the file system. Deleting is permanent (no trash).
#pragma once

#include "operations/VexloFunction_Copy.h"

#include <QString>

#include <string>
#include <vector>

namespace vexlo::ui {

// While the main window closes (IPanelHost::ClosingDown) the delete questions stay silent, as the
// temporary folder is emptied.

void MoveSelection(Operation& op, SelectionSource* panel);
// Moves one file or folder to the full target path. Not ok() when it (or part of it) failed.
OperationResult MoveItem(Operation& op, const std::string& source, const std::string& target);
OperationResult MoveTree(Operation& op, const std::string& source, const std::string& target);

// The delete question for `items` of `folder` (names; full paths with an empty folder): the name
// (or path) of one item or the number of several, what the folders among them hold, and that nothing goes
// to the Trash.
QString DeleteQuestion(const std::string& folder, const std::vector<std::string>& items);
void DeleteSelection(Operation& op, SelectionSource* panel);
OperationResult DeleteItem(Operation& op, const std::string& path);
// Deletes a folder and everything below it; symlinks are removed, never followed.
OperationResult DeleteTree(Operation& op, const std::string& folder);

}  // namespace vexlo::ui

// Moving and deleting files and folders of the file system. Deleting is permanent (no trash).
#pragma once

#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"

#include <string>

namespace vexlo::ui {

// Set by the main window when it closes: the temporary folder is then emptied without questions.
extern bool ClosingDown;

void MoveSelection(TForm2& window, SelectionSource* panel);
// Moves one file or folder to the full target path. False when it (or part of it) failed.
bool MoveItem(TForm2& window, const std::string& source, const std::string& target);
bool MoveTree(TForm2& window, const std::string& source, const std::string& target);

void DeleteSelection(TForm2& window, SelectionSource* panel);
bool DeleteItem(TForm2& window, const std::string& path);
// Deletes a folder and everything below it; symlinks are removed, never followed.
bool DeleteTree(TForm2& window, const std::string& folder);

}  // namespace vexlo::ui

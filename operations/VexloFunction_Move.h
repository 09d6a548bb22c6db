// Moving and deleting files and folders of the file system. Deleting is permanent (no trash).
#pragma once

#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"

#include <string>

namespace vexlo::ui {

// ClosingDown (shell/VexloM.h), set when the main window closes, silences the delete questions
// while the temporary folder is emptied.

void MoveSelection(TForm2& window, SelectionSource* panel);
// Moves one file or folder to the full target path. False when it (or part of it) failed.
bool MoveItem(TForm2& window, const std::string& source, const std::string& target);
bool MoveTree(TForm2& window, const std::string& source, const std::string& target);

void DeleteSelection(TForm2& window, SelectionSource* panel);
bool DeleteItem(TForm2& window, const std::string& path);
// Deletes a folder and everything below it; symlinks are removed, never followed.
bool DeleteTree(TForm2& window, const std::string& folder);

}  // namespace vexlo::ui

// F4 ("&Редактирование"): a file row opens in the program's own text editor (a second process in
// its editor mode); a folder row shows the folder's total size in its size column.
#pragma once

class QAction;

namespace vexlo::ui {

class TForm1;

void EditsClick(TForm1& form);
// The action "Edits" with the key F4 on the main window; returned for menus and button bars.
QAction* InstallEditCommand(TForm1& form);

}  // namespace vexlo::ui

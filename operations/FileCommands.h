// The main window's file commands on file-system panels: copy (F5), copy under free names
// (Shift+F5), move (F6), new folder (F7), delete (F8 and Delete), split or join (F9), exit (F10)
// and rename in place (F11). Each command takes a progress window and hands the panel's selection
// to the engines; archive, FTP, CD/DVD and shell-namespace locations get their own branches when
// those parts exist (until then the command does nothing there).
#pragma once

#include "operations/VexloFunction_Copy.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAction;

namespace vexlo::ui {

class TForm1;
class TPanelView;

// The marked rows of a panel, else its focused row (".." never), as name bytes.
class PanelSelection : public SelectionSource {
public:
    explicit PanelSelection(const TPanelView* view) : view_(view) {}
    std::vector<std::string> CollectSelection() override;
    std::string FocusedName() override;

private:
    const TPanelView* view_;
};

// Makes the main window the host of the progress windows and attaches the commands' actions
// (objects named Copys, CopyingMenu, Moves, NewDir, Deletes, ExitProg, NewName, SplitJoin) with
// their keys to it. The actions are returned so that menus and button bars can show them.
std::vector<QAction*> InstallFileCommands(TForm1& form);

void CopysClick(TForm1& form);
void CopyingMenuClick(TForm1& form);
void MovesClick(TForm1& form);
void NewDirClick(TForm1& form);
void DeletesClick(TForm1& form);
void ExitProgClick(TForm1& form);
void NewNameClick(TForm1& form);
void SplitJoinClick(TForm1& form);

// The end of an in-place edit of a row's name (ListView1Edited): renames the entry in the active
// panel's folder, never over an existing one. On failure the message is shown and false returned.
bool RenameInPlace(TForm1& form, TPanelView* view, const QByteArray& oldName, const QString& newName);

// The directory tree's selected folder, when a tree exists and has the focus (F8 deletes it).
extern std::function<QString()> TreeSelectedFolder;

}  // namespace vexlo::ui

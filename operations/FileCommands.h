// The main window's file commands on file-system panels: copy (F5), copy under free names
// (Shift+F5), move (F6), new folder (F7), delete (F8 and Delete), split or join (F9), exit (F10)
// and rename in place (F11). Each command takes a progress window and hands the active panel's
// selection to the engines; archive, FTP, CD/DVD and shell-namespace locations get their own
// branches when those parts exist (until then the command does nothing there). Everything they need
// of the panels comes through the panel host (operations/PanelHost.h).
#pragma once

#include "operations/ListedItems.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction_Copy.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

class QAction;
class QWidget;

namespace vexlo::ui {

// The marked rows of a panel, else its focused row (".." never), as name bytes.
// With `place` (the command's place of that panel, taken just before), its marked names are the
// items, handed over whole (MarkedNames).
class PanelSelection : public SelectionSource {
public:
    PanelSelection(IPanelHost& host, int panel, const PanelPlace* place = nullptr)
        : host_(host), panel_(panel), place_(place) {}
    std::vector<std::string> CollectSelection() override;
    std::string FocusedName() override;
    const std::vector<QByteArray>* MarkedNames() override;

private:
    IPanelHost& host_;
    int panel_;
    const PanelPlace* place_;
};

// Attaches the commands' actions (objects named Copys, CopyingMenu, Moves, NewDir, Deletes,
// ExitProg, NewName, SplitJoin, NewArchiveMenu,
// RaspakArchive, SFX1 and the checkable Trans) with their keys to the main window; they act through the host.
// The actions are returned so that menus and button bars can show them.
std::vector<QAction*> InstallFileCommands(QWidget& mainWindow, IPanelHost& host);

// Leaves in `marked` (a panel's marked names, in the rows' order) those named in `left` (the items
// a command was not done with); one walk over both when `left` keeps the rows' order.
void KeepMarksOf(std::vector<QByteArray>& marked, const std::vector<std::string>& left);

void CopysClick(IPanelHost& host);
void CopyingMenuClick(IPanelHost& host);
void MovesClick(IPanelHost& host);
void NewDirClick(IPanelHost& host);
void DeletesClick(IPanelHost& host);
// An Enter in one run of keys with a command of the window (typed while it ran, or within the
// keyboard's input interval of its end or of the Enter before it, as a key held down repeats, or
// typed within that interval of the run's last key, see KeyPressed):
// true, and the Enter opens nothing, whatever row the cursor is on. `first` is set for the first
// such Enter of the run. Every command a key of the main window runs starts such a run when it
// ends (CommandOfKeyEnded); a delete or move starts it whatever ran it.
bool EnterInDeleteBurst(bool* first = nullptr);
// A command run by a key of the main window (its action's shortcut, or a key the window takes
// itself, as Shift+F6) has ended: the keys typed on with it make one run with it.
void CommandOfKeyEnded();
// The key just pressed (the Enter that ran the command line) started something that goes on alone:
// an Enter typed within the input interval of it by the window system's clock (however late the
// window takes it: held until the shell answered) belongs to its run for EnterInDeleteBurst. Keys
// without the system's time are not judged by it.
void KeyStartedARun();
// Keys typed while a run of the window's own work held them (the listing a panel waits for) are
// handed on once it has ended: an Enter among them, typed within the window system's times `first`
// to `last` of the keys held, is one of the run for EnterInDeleteBurst however long the run took and
// however late the window takes it. Call with the run's end marked (CommandOfKeyEnded).
void KeysHeldByARun(quint64 first, quint64 last);
// The run EnterInDeleteBurst last saw began with a delete or a move (not with another command).
bool RunOfKeysAfterDeleteOrMove();
// The program was started anew by the tour's end while keys may still be typed (Esc, then keys at
// once): from now the run of keys counts as one after a delete for EnterInDeleteBurst.
void StartRunOfKeysAfterRestart();
// The run EnterInDeleteBurst last saw began with such a restart, not with a delete or move (such a
// run keeps only ".." from taking the panel out of the folder).
bool RunOfKeysAfterRestart();
// The main window the run of keys was typed at has gone: a later window's Enter is its own.
void EndDeleteBurst();
// A key was pressed at the program, at the window system's time `stamp` (ms; 0 when not known):
// an Enter counts as one of the run also when it was typed within the input interval of the run's
// last key, however late a busy window takes it.
void KeyPressed(quint64 stamp);
void NewNameClick(IPanelHost& host);
void SplitJoinClick(IPanelHost& host);

// A name no entry can have: empty, ".", "..", or holding "/" or NUL.
bool IsUnusableName(const QString& name);
QString UnusableNameText(const QString& name);

// The end of an in-place edit of a row's name (ListView1Edited): renames the entry in the panel's
// folder, never over an existing one. On failure the message is shown and false returned.
// `listed`: the row's file as taken when the edit began (TakeRenamedItem); it is renamed only while
// it is still that file, inside the folder held since.
bool RenameInPlace(IPanelHost& host, int panel, const QByteArray& oldName, const QString& newName,
                   const ListedItem* listed = nullptr);
// The file of a panel's row as it stands now, for a rename of it (not taken for other locations).
ListedItem TakeRenamedItem(IPanelHost& host, int panel, const QByteArray& name);

}  // namespace vexlo::ui

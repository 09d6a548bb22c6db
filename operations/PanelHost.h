// What the file operations need of the main window and its panels, and nothing more: the panels'
// locations and selections, re-reading them, focusing a row, where balloons go, the system-copy
// option, sounds and the folder monitors. The shell implements it (shell/OperationsHost.cpp) and
// installs it at start-up; the command-line modes and most tests run without one.
#pragma once

#include "locations/Location.h"
#include "operations/FreedElsewhere.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace vexlo::ui {

using locations::LocationKind;

// One row of a panel as an operation sees it.
struct PanelItem {
    QByteArray nameBytes;  // the name as the location holds it
    QString name;          // the name as shown
    bool folder = false;
    int occurrence = 0;    // which entry of its name in an archive (LocationEntry::occurrence)
};

// Where a panel's cursor and marks were before a command changed its rows: the names of the rows
// around the cursor in order (".." left out; from the kPlaceRowsKept-th unmarked row before the
// cursor to the kPlaceRowsKept-th unmarked one after it, with every marked row between them, since
// a command removes marked rows and leaves the others), the cursor's row among them (-1: on ".."
// or nowhere) and the marked names, for the location they were read from. What it holds grows with
// the marked rows, not with the folder.
struct PanelPlace {
    static constexpr int kPlaceRowsKept = 16;
    PanelPlace() = default;
    PanelPlace(const PanelPlace&) = default;
    PanelPlace(PanelPlace&&) = default;
    PanelPlace& operator=(const PanelPlace&) = default;
    PanelPlace& operator=(PanelPlace&&) = default;
    // The marks of a million rows are let go off the window's thread.
    ~PanelPlace() { FreeOffWindowThread(marked); }
    int panel = 0;
    locations::Location at;  // not Valid(): the rows were of no location (nothing is put back)
    std::vector<QByteArray> rows;
    qsizetype cursor = -1;
    std::vector<QByteArray> marked;
};

// Makes a local copy of an item of a location that is not the file system (archive, FTP, system
// folders). Each kind's source provides one; returns the path of the copy it made (or tried to make)
// in targetFolder.
class LocalCopySource {
public:
    virtual ~LocalCopySource() = default;
    virtual QString MakeLocalCopy(const QString& location, const QString& innerDir, const QString& name,
                                  const QString& targetFolder, int occurrence) = 0;
};

// Panels are numbered 1 (left) and 2 (right).
class IPanelHost {
public:
    virtual ~IPanelHost() = default;

    // --- the progress windows ---
    // The main window, parent of the progress windows (nullptr: they are top-level windows).
    virtual QWidget* MainWindow() = 0;
    // The option "Использовать функцию системного &копирования".
    virtual bool SystemCopyEnabled() = 0;
    virtual void SetFolderMonitors(bool on) = 0;
    // Re-reads the passive panel keeping its focus, then the active one; clears RefreshBusy.
    virtual void RefreshPanelsAfterOperation() = 0;
    virtual void PlayEventSound(const QString& event) = 0;
    // Abort the FTP client's current command (Esc on a progress window).
    virtual void AbortFtp() {}
    // The panel locations at the moment an operation starts.
    virtual QString ActivePath() = 0;
    virtual QString PassivePath() = 0;
    virtual QString InnerDirForOperation() { return {}; }
    // Set while the main window closes: the delete questions stay silent.
    virtual bool ClosingDown() { return false; }

    // --- the panels ---
    // The active panel, 1 or 2 (0 when there is none).
    virtual int ActivePanel() { return 1; }
    // The directory tree has the focus: the commands act on its folder or not at all.
    virtual bool TreeFocused() { return false; }
    virtual QString PanelPath(int panel) { return panel == ActivePanel() ? ActivePath() : PassivePath(); }
    virtual LocationKind KindOf(const QString& location) { (void)location; return LocationKind::FileSystem; }
    // The marked rows of the panel, else its focused row; ".." never.
    virtual std::vector<PanelItem> Selection(int panel) { (void)panel; return {}; }
    // The same rows' names alone (bytes), for the commands on the file system: a million marked
    // rows are gathered in one pass over the rows, one copy of each name and nothing else.
    virtual std::vector<std::string> SelectedNames(int panel) {
        std::vector<std::string> out;
        for (const PanelItem& item : Selection(panel)) out.push_back(item.nameBytes.toStdString());
        return out;
    }
    // Selection(panel) is empty: no row is marked and the cursor is on ".." or nowhere (found
    // without gathering anything).
    virtual bool SelectionEmpty(int panel) { return Selection(panel).empty(); }
    // The focused row's name ("" on ".." or an empty panel).
    virtual QByteArray FocusedName(int panel) { (void)panel; return {}; }
    virtual void RefreshPanelKeepFocus(int panel) { (void)panel; }
    virtual void FocusRow(int panel, const QString& caption) { (void)panel; (void)caption; }
    // The panel's place now, and the same place in its rows read again after a command: the
    // cursor on its row, else on the nearest row after it that is still there, else on the nearest
    // one before it (".." only when no other row is left); rows still there keep their marks.
    // Nothing is put back when the panel shows another location by then.
    virtual PanelPlace PlaceOf(int panel) {
        PanelPlace place;
        place.panel = panel;
        return place;
    }
    virtual void RestorePlace(const PanelPlace& place) { (void)place; }
    // Set while a command changes a panel's folder itself, so its monitor does not re-read it.
    virtual void SetRefreshBusy(bool busy) { (void)busy; }
    // Screen points for balloons: over a panel, and the prompt point of the active panel.
    virtual QPoint BalloonPoint(int panel) { (void)panel; return {}; }
    virtual QPoint PromptPoint(int panel) { (void)panel; return {}; }
    // Puts an editor over the focused row's name; its end calls RenameInPlace.
    virtual void EditFocusedName(int panel) { (void)panel; }
    // The directory tree's selected folder, when a tree exists ("" otherwise).
    virtual QString TreeSelectedFolder() { return {}; }

    // --- local copies and programs ---
    // The source that makes local copies for the location's kind (nullptr: none yet).
    virtual LocalCopySource* LocalCopySourceFor(const QString& location) { (void)location; return nullptr; }
    // The real file behind a row of the panel (system folders, the file system), bytes; empty when
    // the row has none without a copy.
    virtual QByteArray LocalFileOf(int panel, const QByteArray& name) { (void)panel; (void)name; return {}; }
    // This instance's folder for local copies, with a trailing "/".
    virtual QString LocalCopyFolder() { return {}; }
    // The inner folder of the archive shown in the active panel.
    virtual QString CurrentArcDir() { return {}; }
    // The inner folder (archive or FTP server) of a given panel.
    virtual QString PanelInnerDir(int panel) { (void)panel; return CurrentArcDir(); }
    // A command or file RunFile started in `folder`, for the command line's history.
    virtual void AddToCommandHistory(const QString& command, const QString& folder) {
        (void)command;
        (void)folder;
    }
};

void SetPanelHost(IPanelHost* host);
// The host in force, nullptr when none.
IPanelHost* CurrentPanelHost();

// Why a command does not act here, in an error balloon over the active panel (over the window
// when no panel is active).
void SayCommandRefused(IPanelHost& host, const QString& text);

}  // namespace vexlo::ui

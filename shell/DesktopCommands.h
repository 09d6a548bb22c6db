// Commands of the main window that reach past the panels: F2 (any file entered as an archive),
// Ctrl+T (volume label), Ctrl+A (attributes), Ctrl+S (properties), Ctrl+1 (a shortcut: a symlink
// or a .desktop link), the network drives (gio), help (F1) and the web page, the modules (F12)
// and the rows' context menu with "Открыть с помощью…" from the MIME database. Requests to the
// desktop go through platform/DesktopActions.h, so VEXLO_SAFE=1 only records them.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QAction;
class QMenu;

namespace vexlo::ui {

class TForm1;

// The program's web address (the about box shows the same).
extern const QString SWebAddress;

void MetkaClick(TForm1& form);
void PropMenuClick(TForm1& form);
void CrtMenuClick(TForm1& form);
void NewResDrvClick(TForm1& form);
void CloseDriveClick(TForm1& form);
void ContenHelpClick(TForm1& form);
void VexloOnWebClick(TForm1& form);

// The module folder: "Module/" ("ModuleEng/" for the English interface) in the program folder, or
// in ../share/vexlo/ beside a bin folder. The modules in it and its sub-folders: executable
// "*.dl3" files, sorted by name without regard to case.
QString ModuleFolder();
QStringList ModuleFiles(const QString& folder);
// The module menu (PopupMenu1), built on first use; F12 pops it up at the mouse.
QMenu* ModulesMenu(TForm1& form);
void ModMenuClick(TForm1& form);
// Starts a module with the program's own path as its one argument.
bool RunModule(const QString& modulePath);

// A program of the MIME database that opens a file type.
struct DesktopApp {
    QString id;         // the desktop file's name
    QString name;       // its Name (Name[ru] when there is one)
    QString exec;       // its Exec line
    bool terminal = false;  // runs in a terminal window
};
// The programs whose desktop entries list the file's type (or a parent type), by name.
std::vector<DesktopApp> AppsForFile(const QString& path);
// An Exec line with its field codes filled for one file: the argument list (no shell). The file's
// field codes (%f %F %u %U) stand alone as arguments; a line that puts one inside a word with other
// text (quoted or not) gives an empty list: it is not run.
QStringList ExpandExec(const QString& exec, const QString& file, const QString& appName = {});
// The context menu of the panel's focused row (nullptr when the panel has no row there).
QMenu* RowContextMenu(TForm1& form, int panel);

std::vector<QAction*> InstallDesktopCommands(TForm1& form);

}  // namespace vexlo::ui

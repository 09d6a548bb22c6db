// The chrome of the main window: the menu bar with every command, the tool bar, the function-key
// bar, the pop-up menu of the bars and the window-level keys (saved folders, the grey "/", the
// command line's history). Commands are QActions named after their menu items; an action another
// part already installed under the same name (the file commands, for example) is reused, so
// InstallMainMenu runs after every installer of commands.
#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QToolBar;

namespace vexlo::ui {

class TForm1;
class TSettingsFile;

// One item of the menu tree as built (for tests and the key map).
struct TMenuItemInfo {
    QString name;         // object name of the action
    QString caption;      // as shown, without the shortcut text
    QString menu;         // caption of the top-level menu holding it
    QKeySequence key;     // the key the item carries (real or shown only)
    bool shownOnly;       // the key is shown in the menu but handled elsewhere (or by an earlier item)
    bool available;       // false: choosing it says the command is not in this version yet
};

// Builds the menu bar, the tool bar, the function-key bar and the window's key handling, and loads
// the tool bar's layout from "Vexlo.ini". Runs once per window.
void InstallMainMenu(TForm1& form);

// The window closes: the directory tree is put away and the tool bar's layout written.
void SaveChrome(TForm1& form, TSettingsFile& ini);

// The items in menu order (separators and sub-menu titles left out).
std::vector<TMenuItemInfo> MainMenuItems(TForm1& form);
// The action of a menu item or tool button by its object name, or nullptr.
QAction* MenuAction(TForm1& form, const QString& name);

// The program's restart after a change of the interface language: itself and both panels' locations.
QStringList RestartArguments();
// The program and two panel locations to start it on; a location inside an archive is followed by
// the folder of the archive it shows (kInnerFolderOption1/2 and the folder, "/docs/").
QStringList StartArguments(const QString& left, const QString& leftInner, const QString& right, const QString& rightInner);
inline constexpr const char* kInnerFolderOption1 = "--archive-folder-1";
inline constexpr const char* kInnerFolderOption2 = "--archive-folder-2";
// Runs the program anew with `arguments` (the program first), without the window's closing steps:
// in this process's place, so whoever started it keeps waiting for it; should that fail, started
// beside it, and this process ends. Never returns.
[[noreturn]] void RestartProgram(const QStringList& arguments);

// What a command that is not in this version yet says, for its caption (without "&").
QString NotAvailableText(const QString& caption);

// Tool-bar layout in section "TB" + EnglishUI of "Vexlo.ini": `save` writes it, else reads it.
void ToolBarLayout(TForm1& form, bool save, TSettingsFile& ini);
// The key of a tool button in that section: its caption; the second button with a caption already
// used (the right panel's twin) gets "2" after it, so both twins keep their own state.
QStringList ToolBarKeys(TForm1& form);
// The tool-bar customisation dialog ("Настройка...").
void AdjPopupMenuClick(TForm1& form);

// Saved folders (Alt+digit, Shift+digit): the folder of a panel saved under a digit, and the
// digit's folder put into the panel. They answer false when they refused (with a balloon).
bool SaveFolderUnderDigit(TForm1& form, int panel, QChar digit);
bool GoToSavedFolder(TForm1& form, int panel, QChar digit);
// A folder is saved under the digit.
bool HasSavedFolder(QChar digit);
// The saved-folders balloon's text: one line per saved folder, long ones shortened in the middle.
QString SavedDirsBalloonText(const QStringList& savedDirs);
// The command line's history keys: `down` shows the previous command, otherwise the next.
void BrowseCommandHistory(TForm1& form, bool down);
// Resets the history position (the command line got the focus).
void ResetCommandHistoryIndex();

}  // namespace vexlo::ui

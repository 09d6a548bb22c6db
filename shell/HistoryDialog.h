// The small list dialog TForm7 (the command history, the saved folders and the clipboard-history
// agent's picker) and the about box.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace vexlo::ui {

class TForm1;

class TForm7 : public QDialog {
public:
    explicit TForm7(QWidget* parent);
    void ShowHistory();     // Alt+F8
    void ShowSavedDirs();   // Alt+F9
    // Prepares a mode without showing the dialog (the show operations call these, then exec).
    void FillHistory();
    void FillSavedDirs();
    // The clipboard picker of the clipboard-history agent: the ring's clips, newest first.
    void FillClipboard();
    void OkClick();
    void DeleteClick();
    bool ShowingHistory() const { return showingHistory_; }
    QListWidget* ListBox1;
    QLabel* Label1;
    QPushButton* Ok;
    QPushButton* Delete;
    QPushButton* CancelAndClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool showingHistory_ = true;
    bool pickingClipboard_ = false;
};

// Set once the dialog has served as the clipboard picker (only the clipboard-history agent's
// process ever sets it).
extern bool PickingClipboard;
// The picker's lines, one per filled slot of the clip ring, newest first ("N: " and the first 40
// characters of the clip); puts the dialog into its clipboard mode.
QStringList ClipboardHistoryList();

// The command history keeps one line per command, oldest first. A line already there keeps its
// place and the folder it was first run in. `typed` tells a line typed on the command line (it runs
// again through the user's shell) from one RunFile started (a program or a file by its path).
void AddToCommandHistory(const QString& line, const QString& folder, bool typed);
// The folder a history line was first run in; "" when none was recorded.
QString CommandHistoryFolder(const QString& line);
// The command-line text that runs a history line again (Up and Down put it there): a typed line as
// it was typed; a program or document started by its path with that path quoted for the shell.
QString CommandLineTextOf(const QString& line);

// The folder of the program a history line names (the longest leading part, up to a blank, that is
// an existing file); "" when none is found.
QString HistoryRunFolder(const QString& line);
// Runs a history line again: a typed line through the user's shell, as the command line ran it, in
// the folder it was first run in (else the active panel's); a file opened or started by its path
// (Enter on its row) through the window's OpenFile, which reads its kind afresh, as Enter does. A
// start that fails is reported; false then.
bool RunHistoryLine(const QString& line);
// Up and Down note the history line they put on the command line and the text they put there.
void NoteRecalledLine(const QString& line, const QString& shown);
// The history line of a file opened by its path when `commandLine` is exactly the text Up or Down
// last recalled for it (unedited); "" for any other line, which runs as the person typed it.
QString RecalledFileLine(const QString& commandLine);

// The about box ("О...").
void AboutClick(TForm1& form);
// The memory line of the about box.
QString MemoryText();

}  // namespace vexlo::ui

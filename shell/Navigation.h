// Moving a panel between locations: into a folder, up with "..", to the root, and the Enter
// command, which enters folders, opens or runs files and runs the command line.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::ui {

class TForm1;

// Moves the panel into the sub-folder `name`, or up for "..", then re-reads it; after "..", the
// folder that was left is the focused row.
// The name is the row's bytes: paths are built from them, never from the shown name.
void ChangeDir(TForm1& form, int panel, const QByteArray& name);
// Runs the command line's text (when it holds any) in the panel's folder, adds it to the history
// and empties the line; false when the line is empty.
bool RunCommandLine(TForm1& form, int panel);
// "cd" on the command line moves the panel itself (a child shell's cd would end with the shell):
// `line` is "cd" alone (home), "cd -" (the folder the panel showed before this one) or "cd" and one
// folder, absolute, "~"-based or relative to `base` (the folder the command runs in; "" when no
// folder on disk stands for the panel), quoted and with $NAME as a shell takes them. Moved: the
// panel went there; Refused: the reason it did not is said; NotCd: any other line (also "cd dir &&
// make": that one is the shell's).
enum class CdResult { NotCd, Refused, Moved };
CdResult ChangeFolderCommand(TForm1& form, int panel, const QString& line, const QString& base);
// Enter (and the menu item that shows it): the command line when it holds text, else the focused
// row.
void OpenMenuClick(TForm1& form);
// The focused row only, never the command line: a double click, the row's menu, the tour. A line
// pasted or typed into the command line runs by nothing but Enter.
void OpenRowClick(TForm1& form);
// F2: enters the focused file as an archive whatever its extension (a folder row: nothing).
void RaspakClick(TForm1& form);
// Up one level when the panel's first row is "..".
void LevelUpClick(TForm1& form, int panel);
// To the root of the drive holding the location (the share of a network location, the root of an
// archive or FTP server).
void CorenDirMenuClick(TForm1& form, int panel);
// Shift+Enter: asks which program should open the focused file and starts it with the file's full
// path as its one argument (no shell).
void OpenAsClick(TForm1& form);
// Appends the focused row's name and a blank to the command line.
void ImEditClick(TForm1& form);
// Gives the command line the focus with the caret at its end.
void ClosePanelClick(TForm1& form);
// What was typed at the panel turned out to be a command: the whole word typed there (every
// letter and blank, whatever the pace) followed by `more` goes on in the command line, which
// takes the keys; the marks its blanks gave rows are taken back and the cursor returns to the row
// where the typing began. Nothing of a command is ever left acting on the panel.
void TypeWordInCommandLine(TForm1& form, int panel, quint64 timestamp, const QString& more);

// True when the lower-case extension (one character or more after the dot) followed by ";" is in
// the archive extension list.
bool IsArchiveName(const QString& name);

// Why the focused row `name` of the panel's location is not opened or read: the text for a FIFO,
// socket or device on disk ("это не обычный файл (сокет)"); empty for a file that may be.
QString NotRegularFileNote(TForm1& form, int panel, const QByteArray& name);

// Keys and double clicks of both panels: Enter, Backspace, Alt+Backspace, Ctrl+Enter, the grey
// +, - and * keys, Insert and Space; tips for names wider than their column; the drive boxes'
// lists filled when they open.
// After an edit of the command line by the person: a line break it put in (a pasted text of several
// lines) cuts it there, the rest is dropped and a note says so.
void KeepFirstLineOfEdit(TForm1& form);
void InstallPanelKeys(TForm1& form);

}  // namespace vexlo::ui

// The side processes "copy", "move" and "del": one file operation in its own progress window.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vexlo::ui {

// True for "copy", "move" and "del" (the word already folded to lower case).
bool IsFileOperationMode(const QString& word);

// Runs the mode with the arguments after the mode word (bytes exactly as given on the command line,
// so names that are not UTF-8 survive). Needs a QApplication. Returns the process exit code: 0 when
// every item succeeded, 1 after a failure, a refusal or a cancel.
int RunFileOperationMode(const QString& mode, const std::vector<std::string>& args);
int RunFileOperationMode(const QString& mode, const QStringList& args);

// Rows of the start-up mode table: `args` is the whole command line (program, mode word,
// arguments). The arguments are taken as bytes from the process's own command line when it
// matches, so a name that is not valid UTF-8 reaches the operation unchanged.
int ModeCopy(const QStringList& args);
int ModeMove(const QStringList& args);
int ModeDel(const QStringList& args);

}  // namespace vexlo::ui

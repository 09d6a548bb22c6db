// The last step of every Save As (a picture, a sound, a video, a disc image): the name is final
// (the chosen format's extension added) before anything is looked for under it, and a file of that
// final name is asked about before it is replaced. The file dialogs ask nothing themselves: the name
// typed there is not yet the name written.
#pragma once

#include <QPoint>
#include <QString>

class QFileDialog;

namespace vexlo::ui {

// True when `finalName` may be written: nothing of that name is there, or the person agreed to
// replace the file there ("Файл %1 уже существует. Заменить его?"; Enter answers "&Нет"). A
// folder of that name is refused with a message. Links are not followed: a link of that name is
// asked about as the file it is.
bool ConfirmSaveTarget(const QString& finalName, QPoint at);

// A Save As dialog whose caller asks on the final name: the dialog's own question on the typed
// name is turned off.
void LeaveOverwriteQuestionToCaller(QFileDialog& dialog);

}  // namespace vexlo::ui

// Copies of archive entries handed to the editor (F4 on a file inside an archive). The editor edits
// the copy, never the archive: it says so in its title and when it saves. The program's temporary
// folder, where the copies lie, is cleared when the program closes (and an instance's folder by a
// later start); a copy that was changed after it was made is first moved out of it into the data
// folder ("EditedCopies/") and the person is told where it is kept. An unchanged copy goes with
// the temporary folder as before.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo::ui {

// Records `path` (a fresh local copy) as a copy of `origin` (the entry as the panel names it:
// archive path and name) about to be edited.
void NoteEditedCopy(const QString& path, const QString& origin);
// The origin recorded for the copy at `path`; empty for any other file.
QString EditedCopyOrigin(const QString& path);
// Moves every recorded copy that changed since it was made (its size, time or file differ) out of
// the temporary folder into DataFolder() + "EditedCopies/" (under a free name). Answers one line
// per copy for the person: where it is kept now, or why it could not be moved (it then stays where
// it was, and the line says where; *allKept is then false and the caller leaves the temporary
// folder in place). Forgets the records.
QStringList KeepChangedCopies(bool* allKept = nullptr);
// The folder changed copies are kept in.
QString KeptCopiesFolder();

}  // namespace vexlo::ui

// Files crossing between the panels and other programs: the clipboard (Alt+C copy, Alt+X cut,
// Alt+V paste) and files dropped onto a panel. Pasted and dropped files are always copied, never
// moved, whatever the clipboard or the drag says. The shell collects the panels' files as local
// paths (shell/ShellTransfer.h); everything here works on absolute paths in bytes.
#pragma once

#include "operations/Operation.h"
#include "operations/PanelHost.h"

#include <QString>

#include <string>
#include <vector>

namespace vexlo::ui {

// Puts the files on the clipboard (replacing what was there), for copying or for cutting.
// False when there is nothing to put there.
bool PutFilesOnClipboard(const std::vector<std::string>& files, bool cut);
// The local files on the clipboard (absolute paths, bytes).
std::vector<std::string> FilesOnClipboard();

// Copies each file or folder into targetFolder under its own name, asking before overwriting, with
// the caption "Вставка файлов или каталогов:" and one step of the bar per file.
void CopyFilesInto(Operation& op, const std::vector<std::string>& files, const std::string& targetFolder);

// Whether a location can receive pasted or dropped files (a folder of the file system). When it
// cannot, a message over the panel says so and false is returned.
bool AcceptsFiles(IPanelHost& host, const QString& location, int panel);

// Alt+V: the clipboard's files into the active panel's folder; "В буфере обмена нет файлов." when
// it holds none.
void PasteMenuClick(IPanelHost& host);
// Files dropped from another program onto a panel: copied into targetFolder (a location of the
// panel, or a folder row of it). Nothing happens for an empty list.
void DropFiles(IPanelHost& host, const std::vector<std::string>& files, const QString& targetFolder, int panel);

}  // namespace vexlo::ui

// Files on the clipboard and in drags, in the forms desktop programs exchange: text/uri-list,
// x-special/gnome-copied-files ("copy" or "cut", then one URI a line) and
// application/x-kde-cutselection ("1" for a cut). Paths are byte strings exactly as the file
// system holds them; URIs carry them percent-encoded, so no name is lost on the way.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

class QMimeData;

namespace vexlo::ui {

// The format that marks rows dragged out of this program's own panels: "<pid> <panel>".
inline constexpr char kPanelRowsFormat[] = "application/x-vexlo-panel-rows";

// New mime data offering the files (absolute paths, bytes); `cut` marks them for moving.
QMimeData* MakeFilesMimeData(const std::vector<std::string>& paths, bool cut);
// The local files offered by mime data (text/uri-list, else x-special/gnome-copied-files), as
// absolute paths in bytes. URIs of other schemes and other hosts are left out.
std::vector<std::string> LocalFilesOf(const QMimeData* data);
// The panel (1 or 2) whose rows this process itself is dragging, 0 for anything else.
int DraggedPanelOf(const QMimeData* data);
// Marks mime data as rows of one of this process's panels.
void MarkPanelRows(QMimeData* data, int panel);

}  // namespace vexlo::ui

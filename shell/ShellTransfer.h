// The panels and other programs: files put on the clipboard (Alt+C, Alt+X) and pasted (Alt+V),
// files dropped onto the main window, rows dragged out of a panel (to another program or onto the
// other panel), Ctrl/Shift+click marking. The copying itself is operations/transfer/.
#pragma once

#include <QKeySequence>
#include <QPoint>

#include <functional>

#include <string>
#include <vector>

class QAction;
class QMimeData;

namespace vexlo::ui {

class IPanelHost;
class TForm1;

// While a drag out of a panel runs: 1 for a drag from the right panel, 2 from the left one.
extern int DragOverPanel;

// The panel's selection (marked rows, else the focused one) as local files, absolute paths in
// bytes: file-system rows are their own paths; rows of archives are extracted to the temporary
// folder. A row whose local file could not be made is left out.
std::vector<std::string> PanelLocalFiles(TForm1& form, int panel);
// Alt+C (copy true) / Alt+X: the selection's local files onto the clipboard.
void CopyFMenuClick(TForm1& form, bool copy);
// The mime data a drag out of the panel offers: its local files, marked as this panel's rows.
// nullptr when there is nothing to drag.
QMimeData* PanelDragData(TForm1& form, int panel);
// Drags the panel's selection out (PanelDragData) until the drop; a panel that the receiver
// moved files out of is read again.
void StartPanelDrag(TForm1& form, int panel);
// A drop of `data` at `pos` (the panel's viewport coordinates) on a panel. Rows of this program's
// own panels take the copy command's road (an archive panel packs or unpacks); files of other
// programs are copied into the panel's folder, or into the folder row under the point.
void DropOnPanel(TForm1& form, int panel, const QPoint& pos, const QMimeData* data);
// A command of the main window: an action of that object name with its key (none when empty),
// added to the window so that the menus and bars reuse it.
QAction* AddWindowCommand(TForm1& form, const char* name, const char* caption, const QKeySequence& key,
                          std::function<void(TForm1&)> run);
// Installs the clipboard commands (CopyFMenu, CutFMenu, PasteMenu) and the drag and drop of both
// panels and the window, acting through `host` (which outlives the window's commands); returns
// the actions.
std::vector<QAction*> InstallShellTransfer(TForm1& form, IPanelHost& host);
// Takes the drag-and-drop filters off the panels and the window (deleted: a filter holds the
// window). The window's destructor calls it first: the base classes' destructors still send the
// panels hide and focus events, and a filter would find only the QWidget part of the window then.
void RemoveShellTransferFilters(TForm1& form);

}  // namespace vexlo::ui

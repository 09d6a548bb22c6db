// The panel read's helpers: the sort orders, the icon worker, the drive box, the marked-rows
// status and the event sounds. ReadPanel relies only on these signatures; the work is done by the
// panel units they call.
#include "shell/VexloM.h"

#include "shell/DriveBox.h"
#include "kit/EventSounds.h"
#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"

namespace vexlo::ui {

void SortPanelTables(TForm1& form, int panel, TListingTables& tables) {
    SortListingTables(SortChoiceOf(form, panel), tables);
}

void SortPanelRows(TForm1& form, int panel, std::vector<TPanelEntry>& rows, size_t dirsFirst, size_t dirsLast) {
    SortRows(SortChoiceOf(form, panel), rows.begin() + ptrdiff_t(dirsFirst), rows.begin() + ptrdiff_t(dirsLast),
             rows.begin() + ptrdiff_t(dirsLast), rows.end());
}

void StopIconThread(TForm1&, int panel) { StopIconPass(panel); }
void StartIconThread(TForm1& form, int panel) { StartIconPass(form, panel); }

void UpdateDriveBoxCaption(TForm1& form, int panel, const QString& location, const QString& inner) {
    UpdateDriveBoxCaption(location, panel == 1 ? form.DriveBox1 : form.DriveBox2, inner);
}

void UpdateMarkStatus(TForm1& form, int) { UpdateMarkStatusBar(form); }

void PlayFormSound(TForm1&, const QString& event, bool) { PlayEventSound(event); }

}  // namespace vexlo::ui

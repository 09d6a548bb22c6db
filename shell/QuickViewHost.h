// The quick view (Ctrl+Q) and the information panel (F3) in the main window: they take the place
// of the passive panel's list. Installed before the main menu is built, so the menu items Bistr,
// Bistr2, Infos and CopyBistr reach them; the slide show and the thumbnail view stay with the
// viewer services installed before (when there are any).
#pragma once

#include "shell/ViewerServices.h"

namespace vexlo::ui {

class TForm1;
class TQuickView;
class TInfoPanel;
struct TQuickViewEnv;

// Installs the quick view and the information panel on the window (once per window); the
// services object lives as long as the window.
void InstallQuickView(TForm1& form);
// The window's quick view and information panel widgets, nullptr before first use (tests).
TQuickView* QuickViewWidget(TForm1& form);
TInfoPanel* InfoPanelWidget(TForm1& form);
bool InfoPanelShown(TForm1& form);
// What a quick view of this window needs for files on disk named by their path (the slide show's
// slides): the highlighting rules, the mask test, the size units, the window's message point, its
// slide-show command and the desktop's properties of a file.
TQuickViewEnv QuickViewEnvOf(TForm1& form);

}  // namespace vexlo::ui

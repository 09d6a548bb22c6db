// Copying out of and deleting in the system folders (the desktop's places, recent files, the
// Trash). Their rows stand for real files; F5 and F6 copy those into a folder of the other panel,
// and F8 deletes only what lies in the Trash (for good, with its record). Into the system folders
// nothing is copied: they are no folder of their own.
#pragma once

#include "operations/Operation.h"
#include "operations/PanelHost.h"

namespace vexlo::ui {

// F5/F6 with a system-folders panel on either side.
void SystemFolderPaste(IPanelHost& host, Operation& op);
// F8 in a system-folders panel.
void SystemFolderDelete(IPanelHost& host, Operation& op);

}  // namespace vexlo::ui

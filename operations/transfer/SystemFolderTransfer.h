// Copying out of and deleting in the system folders (the desktop's places, recent files, the
// Trash). Their rows stand for real files; F5 copies those into a folder of the other panel, F6
// moves files out of the Trash, and F8 deletes only what lies in the Trash (for good, with its
// record). Into the system folders
// nothing is copied: they are no folder of their own.
#pragma once

#include "operations/Operation.h"
#include "operations/PanelHost.h"

namespace vexlo::ui {

// F5 (and F6 into the system folders) with a system-folders panel on either side.
void SystemFolderPaste(IPanelHost& host, Operation& op);
// F6 out of a system-folders panel into a folder: files of the Trash are moved out of it (their
// records go with them); rows of the other system folders stand for files that stay where they
// are, so they are copied, after a message that says so.
void SystemFolderMove(IPanelHost& host, Operation& op);
// F8 in a system-folders panel.
void SystemFolderDelete(IPanelHost& host, Operation& op);

}  // namespace vexlo::ui

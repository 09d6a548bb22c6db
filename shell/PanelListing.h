// Listing sources of the panels: file-system folders, network levels and shares, and the system
// folders namespace. Each fills the shared listing tables (DirTable, FileTable) for one location.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "shell/VexloM.h"

namespace vexlo::ui {

class NetEnumerator;
class TGetNet;
class TSF;

// Folder listing of a file-system or network location (trailing "/"). Returns 1 when listed,
// otherwise minus the errno of the failed open. "." and ".." are never rows; with the hidden-system-
// folders option the names of HiddenSystemNames are left out.
int ReadFolderListingImpl(TForm1& form, const QString& path, int panel);
// One network level through the panel's network lister: 1 listed, 2 a readable share, other
// values: read as a folder.
int ReadNetworkListing(TForm1& form, const QString& path, int panel);
// The system-folders namespace at `location` ("Системные папки" + "\\" + levels).
void ReadSystemFolderListing(TForm1& form, const QString& location, int panel);
// Index of the namespace item that a row caption stands for.
int SystemFolderIndex(const QString& caption, int panel);

// The panel's own listers, created on first use and kept.
TGetNet& NetLister(int panel);
TSF& SystemFolder(int panel);
// Tests give the network listers their own enumerator (before first use of NetLister).
void SetNetEnumeratorFactory(std::function<std::unique_ptr<NetEnumerator>()> factory);

// The namespace root's location text.
QString SystemFoldersRoot();  // "Системные папки"

// Installs these sources into the main window's panel read.
void InstallListingSources();

}  // namespace vexlo::ui

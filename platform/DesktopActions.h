// Requests handed to the desktop: opening a help file or a web address, the file manager's
// properties window of files, mounting and unmounting network shares. With VEXLO_SAFE=1 each is
// appended to the record file (platform/Power.h) instead of being carried out:
//   OpenUrl<TAB>target | ShowItemProperties<TAB>uri... | MountNetworkDrive<TAB>uri |
//   UnmountNetworkDrive<TAB>location | SetVolumeLabel<TAB>mountPoint<TAB>label
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vexlo::platform {

// "file://" + the path's bytes percent-encoded (everything but letters, digits, "-._~/"), so
// any byte string, valid UTF-8 or not, survives the way back exactly.
std::string FileUri(const std::string& absolutePath);
// The path bytes of a local file URI ("file:///x", "file://localhost/x" or "file:/x"); empty for
// anything else (another host's address among them).
std::string PathOfFileUri(const std::string& uri);

// Opens a file or web address with the desktop's handler (xdg-open). False when it could not be
// handed over.
bool OpenUrl(const std::string& target);

// Shows the desktop file manager's properties window of the files (D-Bus interface
// org.freedesktop.FileManager1, method ShowItemProperties). False when no file manager answers:
// the caller shows its own dialog then. In safe mode the request is recorded and the answer is
// whether a file manager currently owns that name on the session bus.
bool ShowItemProperties(const std::vector<std::string>& fileUris);

// The gio tool that mounts network locations is installed.
bool NetworkMountAvailable();
// Runs an argument list and gives its exit code (-1: not started); the interface passes one that
// keeps its windows answering while it waits.
using ProgramRunner = std::function<int(const std::vector<std::string>&)>;
// `gio mount -- URI` (smb://server/share, sftp://host/, ...). The tool's exit code; -1 when it
// could not be started. Safe mode: recorded, 0.
int MountNetworkDrive(const std::string& uri, const ProgramRunner& run = {});
// `gio mount -u -- LOCATION` for a mounted location (a mount point or a URI).
int UnmountNetworkDrive(const std::string& location, const ProgramRunner& run = {});

// The argument list that gives the file system on `device` (of type fsType) the label, or empty
// when no labelling tool is known for that type or the label would read as an option.
std::vector<std::string> VolumeLabelCommand(const std::string& fsType, const std::string& device,
                                            const std::string& mountPoint, const std::string& label);
// Sets the volume label of the file system mounted at mountPoint (the tools need root on most
// systems). The tool's exit code; -1 when it could not be started or no tool is known. Safe mode:
// recorded as "SetVolumeLabel<TAB>mountPoint<TAB>label", 0.
int SetVolumeLabel(const std::string& mountPoint, const std::string& label, const ProgramRunner& run = {});

}  // namespace vexlo::platform

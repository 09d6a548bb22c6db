// Folders of the program: where it lives, where its settings, data and caches go, and its private
// temporary folder. Every folder returned ends with "/".
#pragma once

#include <memory>
#include <string>

namespace vexlo::platform {

// The folder of the executable (from /proc/self/exe).
std::string ProgramFolder();
// Read-only resources: ProgramFolder, or ../share/vexlo/ beside a "bin" folder when that exists.
std::string ResourceFolder();

// Settings files ("Vexlo.ini", "VexloDir.ini", ...): $VEXLO_HOME/ when set; else ProgramFolder when it
// holds a writable "Vexlo.ini" (a portable installation); else $XDG_CONFIG_HOME/vexlo/
// (~/.config/vexlo/). Created (0700) when missing.
std::string SettingsFolder();
// The program's data ("RECENT/" lives here): $VEXLO_HOME/, portable, or $XDG_DATA_HOME/vexlo/.
std::string DataFolder();
// Caches (thumbnails, directory trees): $VEXLO_HOME/, portable, or $XDG_CACHE_HOME/vexlo/.
std::string CacheFolder();
// State that outlives a run but is no setting (the journal of work files): $VEXLO_HOME/, portable,
// or $XDG_STATE_HOME/vexlo/ (~/.local/state/vexlo/).
std::string StateFolder();
// The real folder behind the temporary panel: DataFolder() + "RECENT/" (not created here).
std::string TempPanelFolder();
// True when the settings live beside the executable.
bool IsPortableInstallation();

// The XDG base folders: the variable when it holds an absolute path, else the default under the
// home folder ($XDG_CONFIG_HOME or ~/.config/, $XDG_DATA_HOME or ~/.local/share/, $XDG_CACHE_HOME
// or ~/.cache/).
std::string XdgConfigHome();
std::string XdgDataHome();
std::string XdgCacheHome();

// Creates a folder and its missing parents (new ones with `mode`); true when it exists afterwards.
bool MakeFolderPath(const std::string& path, unsigned mode = 0700);

// The system's temporary folder: $TMPDIR (when it is an absolute path) or /tmp/.
std::string WindowsTempFolder();

// The program's private temporary folder $TMPDIR/vexlo-<uid>/: created 0700 and accepted only when
// lstat shows a real folder owned by this user with mode 0700; otherwise a fresh mkdtemp folder
// (vexlo-<uid>-XXXXXX) for the life of the process. Computed once per process.
std::string TempFolder();
// The same check and fall-back for a given base folder, uncached (tests, and callers with their own
// base). Empty when even mkdtemp fails.
std::string PrivateTempFolderIn(const std::string& baseFolder);

// One running instance's share of the temporary folder: a marker "Vexlo<N>.tmpsvr" held with an
// exclusive flock for the instance's life (N the first number whose marker is free) and a folder
// "Vexlo<N>/" for its local copies and scratch files. Another instance's files are never touched
// while its marker is locked.
class TempInstance {
public:
    // Takes the first free number in `root` (a folder from TempFolder()). Null when the folder
    // cannot be opened.
    static std::unique_ptr<TempInstance> Open(const std::string& root);
    ~TempInstance();  // releases the marker; the folder stays until Cleanup
    TempInstance(const TempInstance&) = delete;
    TempInstance& operator=(const TempInstance&) = delete;

    int Number() const { return number_; }
    const std::string& Root() const { return root_; }
    // This instance's folder (re-created when something removed it).
    std::string Folder();
    // A fresh private folder (0700) inside Folder() for one extraction or download.
    std::string NewScratchFolder();
    // Close-time cleanup: removes this instance's folder, and the folders and markers of instances
    // whose marker is no longer locked (crashed or ended ones). Never follows a symlink, never
    // touches a running instance's files. Returns false when something could not be removed.
    bool Cleanup();
    // Removes and unlocks the marker: the number is free again. Done by the destructor as well.
    void ReleaseMarker();

private:
    TempInstance() = default;
    std::string root_;
    int rootFd_ = -1;
    int markerFd_ = -1;
    int number_ = -1;
};

// The process's own instance, opened on first use in TempFolder(); null when that failed.
TempInstance* CurrentTempInstance();
// This process's own temporary folder (TempFolder() + "Vexlo<N>/"); empty when none could be made.
std::string InstanceTempFolder();
// A fresh private folder for one extraction or download inside InstanceTempFolder().
std::string NewExtractionFolder();
// Releases the process's instance (after its Cleanup when `cleanup`). Its folder is no longer the
// process's: a later use opens a new instance (a new main window in the same process).
void CloseCurrentTempInstance(bool cleanup);

}  // namespace vexlo::platform

// Actions on the machine: power-off, restart, shutting down another computer, and registering the
// program with the desktop (menu entry, logon start). Every one of them goes through this backend.
// With VEXLO_SAFE=1 (set by every test and by CI) a request is only appended as one line to a record
// file and nothing else happens. A line is the request's name and its arguments separated by tabs
// (tab, line breaks and backslash escaped as \t, \n, \r, \\):
//   PowerOff | Reboot | RemoteShutdown<TAB>host<TAB>message<TAB>delaySeconds<TAB>poweroff|reboot |
//   RegisterShellIntegration<TAB>on|off<TAB>executable | SetLogonStart<TAB>mode<TAB>on|off<TAB>executable |
//   EjectTray<TAB>device
#pragma once

#include <string>
#include <vector>

namespace vexlo::platform {

// True when VEXLO_SAFE is set to anything but "" or "0".
bool SafeMode();
// Where safe mode records requests: $VEXLO_SAFE_LOG, else $VEXLO_HOME/safe-actions.log, else the
// data folder's safe-actions.log.
std::string SafeActionLogFile();
// Appends one request line to the record file (what safe mode does instead of acting).
bool RecordSafeAction(const std::string& action, const std::vector<std::string>& args);

// Power-off of this computer through logind (`busctl call org.freedesktop.login1 ... PowerOff`,
// interactive authorisation allowed). True when logind accepted the request.
bool PowerOff();
// Restart of this computer through logind (Reboot).
bool Reboot();

struct RemoteShutdownRequest {
    std::string host;          // a host name or address ("user@host" accepted); never an option
    std::string message;       // shown to the remote users (wall message); may be empty
    int delaySeconds = 0;      // rounded up to whole minutes; 0 = now
    bool reboot = false;       // restart instead of power-off
};
// Shuts down another computer: `ssh -o BatchMode=yes -- HOST sudo -n shutdown -P|-r WHEN MESSAGE`
// with every remote word quoted for the remote shell. Needs a key-based login and a sudo rule for
// shutdown on the other side; fails (false) instead of asking for passwords.
bool RemoteShutdown(const RemoteShutdownRequest& request);
// The argument list RemoteShutdown runs (exposed so that its quoting can be checked). Empty when
// the host is not acceptable.
std::vector<std::string> RemoteShutdownCommand(const RemoteShutdownRequest& request);

// The desktop entry that shows the program in the desktop's menus and "open with" lists:
// $XDG_DATA_HOME/applications/vexlo.desktop, running `executable %U`. Off removes it.
bool RegisterShellIntegration(bool on, const std::string& executable);
bool ShellIntegrationRegistered();

// Logon start of a resident side mode ("lang", "runn", "clipbrd"): an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/vexlo-<mode>.desktop running `executable mode`. Off removes it.
// Short forms of SetAutostart / AutostartEnabled (platform/Autostart.h), which give the reason of a
// failure.
bool SetLogonStart(const std::string& mode, bool on, const std::string& executable);
bool LogonStartEnabled(const std::string& mode);

// The CD/DVD drives of this machine ("/dev/sr0", ...): block devices of SCSI type 5 under
// `sysBlock`, in name order.
std::vector<std::string> OpticalDrives(const std::string& sysBlock = "/sys/block");
// Opens the drive's tray (CDROMEJECT). False when the device cannot be opened or refuses (a
// mounted disc keeps a busy drive closed).
bool EjectTray(const std::string& device);
// The desktop's wallpaper: the picture file is handed to the setter of the running desktop
// (GNOME-family gsettings, KDE plasma-apply-wallpaperimage, xfconf-query, else feh), chosen by
// XDG_CURRENT_DESKTOP and what is on PATH. Recorded as SetWallpaper<TAB>file<TAB>setter in safe
// mode. False when no setter exists (`setter` then empty) or the setter failed.
bool SetDesktopWallpaper(const std::string& file, std::string* setter = nullptr);
// The argument lists SetDesktopWallpaper would run for a desktop name (empty when none fits).
std::vector<std::vector<std::string>> WallpaperCommands(const std::string& file, const std::string& desktop);

// The Exec= value of a desktop entry for an argument list, quoted and escaped as desktop entries
// require ("%" doubled, reserved characters inside double quotes, backslashes doubled).
std::string DesktopExecLine(const std::vector<std::string>& argv);

}  // namespace vexlo::platform

// Logon start of the resident side modes ("lang", "runn", "clipbrd"): one XDG autostart desktop
// entry per mode, "vexlo-<mode>.desktop" in $XDG_CONFIG_HOME/autostart/, whose Exec runs the
// program's executable with the mode word. The entries are per user: the folder for all users
// (/etc/xdg/autostart) is writable by root only.
//
// A mode counts as on when the user's entry exists and is not hidden (Hidden=true); without a
// user entry, an entry of the same name in a system folder ($XDG_CONFIG_DIRS, default /etc/xdg)
// decides the same way. Switching off removes the user's entry, or writes it with Hidden=true when
// a system entry would otherwise still start the mode.
//
// Safe mode (VEXLO_SAFE, platform/Power.h): every change is recorded as
// "SetLogonStart<TAB>mode<TAB>on|off<TAB>executable" and every start as
// "StartSideMode<TAB>mode<TAB>executable". The entry itself is written only when the autostart
// folder lies inside $VEXLO_HOME, a sandbox the caller made for itself (tests do this); a start is
// never carried out.
#pragma once

#include <string>

namespace vexlo::platform {

// $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/).
std::string AutostartFolder();
// The user's entry of a mode: AutostartFolder() + "vexlo-" + mode + ".desktop".
std::string AutostartFile(const std::string& mode);
// A mode word fit for a file name: a-z and 0-9 only.
bool ValidAutostartMode(const std::string& mode);

// The entry's text, or empty (with the reason in *why) when the executable's path cannot stand in a
// desktop entry (not UTF-8, control characters) or the mode is not valid.
std::string AutostartEntryText(const std::string& mode, const std::string& executable, std::string* why = nullptr);

// The mode starts at logon (see above).
bool AutostartEnabled(const std::string& mode);

struct AutostartChange {
    bool ok = false;
    std::string file;   // the file written or removed
    std::string error;  // why it failed (the system's message), empty when ok
};
// Switches the logon start of a mode on (writes the entry running `executable mode`) or off.
AutostartChange SetAutostart(const std::string& mode, bool on, const std::string& executable);

// Starts the program in a side mode (`executable mode`: an agent, the parameters dialog) now,
// detached in its own session, with an argument list. False when it
// could not be started. Safe mode: recorded only.
bool StartSideMode(const std::string& executable, const std::string& mode);

}  // namespace vexlo::platform

// The desktop's automatic start of inserted discs. Linux has no machine-wide switch for it: the
// desktop session decides, so the switch is the session's media-handling settings (GNOME-family
// gsettings schema org.gnome.desktop.media-handling). Recorded as
// DisableMediaAutorun<TAB>org.gnome.desktop.media-handling in safe mode.
#pragma once

#include <string>
#include <vector>

namespace vexlo::platform {

// The argument lists that turn the automatic start off: "autorun-never" true (no program is
// started or offered for a new disc) and "automount-open" false (no folder window opens).
std::vector<std::vector<std::string>> DisableMediaAutorunCommands();
// Runs them; false when gsettings is missing or refused (the schema is not installed).
bool DisableMediaAutorun();

}  // namespace vexlo::platform

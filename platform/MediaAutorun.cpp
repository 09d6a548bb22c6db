/*
 * Turns off the session's automatic start of inserted media by running gsettings once per setting;
 * in safe mode the action is recorded instead and nothing is run.
 */
#include "platform/MediaAutorun.h"

#include "platform/Power.h"
#include "platform/Process.h"

namespace vexlo::platform {

namespace {
const char* const kSchema = "org.gnome.desktop.media-handling";
}

std::vector<std::vector<std::string>> DisableMediaAutorunCommands() {
    return {{"gsettings", "set", kSchema, "autorun-never", "true"},
            {"gsettings", "set", kSchema, "automount-open", "false"}};
}

bool DisableMediaAutorun() {
    if (SafeMode()) return RecordSafeAction("DisableMediaAutorun", {kSchema});
    if (FindExecutable("gsettings").empty()) return false;
    bool ok = true;
    // RunAndWait stands left of &&, so the second setting is still written after the first fails.
    for (const auto& argv : DisableMediaAutorunCommands()) ok = RunAndWait(argv) == 0 && ok;
    return ok;
}

}  // namespace vexlo::platform

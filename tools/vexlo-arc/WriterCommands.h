// The packing commands of the engine driver: add, delete, update. Each runs a ZIP (or JAR) writer
// exactly as the file operations do and reports through its events on standard error.
#pragma once

#include "tools/vexlo-arc/Commands.h"

namespace vexlo::arc {

int CmdAdd(const Args& args);
int CmdDelete(const Args& args);
int CmdUpdate(const Args& args);

// The packing run behind add and update (update replaces only entries whose file is newer).
int RunPack(const Args& args, bool update);

}  // namespace vexlo::arc

// vexlo-arc update ARCHIVE [options] FILES...: like add, but an entry is replaced only when its
// file is newer; --refresh updates existing entries and adds no new ones. Options: see cmd_add.cpp.
#include "tools/vexlo-arc/WriterCommands.h"

namespace vexlo::arc {

int CmdUpdate(const Args& args) { return RunPack(args, true); }

}  // namespace vexlo::arc

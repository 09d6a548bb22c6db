// vexlo-arc update: see cmd_add.cpp (the two commands share one option parser and writer set-up).
#include "tools/vexlo-arc/WriterCommands.h"

/*
 * Loads the printing module on demand and hands out the same function table on later calls.
 */
#include "viewers/print/PrintModule.h"

#include "kit/Modules.h"

#include <cstdio>

namespace vexlo::ui::printmod {

namespace {

const print::TPrintModuleApi* g_api = nullptr;
bool g_tried = false;
QString g_error;

}  // namespace

const print::TPrintModuleApi* Api() {
    if (g_api || g_tried) return g_api;
    // Set before the attempt, so a failed load is final: later calls return null without retrying.
    g_tried = true;
    g_api = OpenModuleApi<print::TPrintModuleApi>(QStringLiteral("libvexlo_print.so"), print::kPrintModuleEntry,
                                                  print::kPrintModuleVersion, "printing", g_error);
    return g_api;
}

QString LoadError() { return g_error; }

}  // namespace vexlo::ui::printmod

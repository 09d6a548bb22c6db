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
    g_tried = true;
    const QString file = QStringLiteral("libvexlo_print.so");
    QString errors;
    auto entry = reinterpret_cast<print::TPrintModuleEntry>(OpenModuleEntry(file, print::kPrintModuleEntry, &errors));
    const print::TPrintModuleApi* api = entry ? entry() : nullptr;
    if (api && api->version == print::kPrintModuleVersion) {
        g_api = api;
        return g_api;
    }
    if (api) errors += file + QStringLiteral(": another version\n");
    g_error = file + QStringLiteral(": ") + errors.trimmed();
    std::fprintf(stderr, "vexlo: the printing module could not be loaded\n%s\n", errors.toLocal8Bit().constData());
    return nullptr;
}

QString LoadError() { return g_error; }

}  // namespace vexlo::ui::printmod

#include "operations/PanelHost.h"

namespace vexlo::ui {

namespace {

IPanelHost* g_host = nullptr;

}  // namespace

void SetPanelHost(IPanelHost* host) { g_host = host; }
IPanelHost* CurrentPanelHost() { return g_host; }

}  // namespace vexlo::ui

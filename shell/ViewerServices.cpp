#include "shell/ViewerServices.h"

#include "platform/Process.h"

#include <QCoreApplication>

namespace vexlo::ui {

namespace {
IViewerServices* g_viewers = nullptr;
}

IViewerServices* ViewerServices() { return g_viewers; }
void SetViewerServices(IViewerServices* services) { g_viewers = services; }

bool StartTextEditor(const QString& path) {
    return platform::StartDetached({QCoreApplication::applicationFilePath().toUtf8().toStdString(), "scrivlet",
                                    path.toUtf8().toStdString()});
}

}  // namespace vexlo::ui

/*
 * Keeps one process-wide pointer to the installed viewers and starts the text editor as a
 * separate, detached process. The file to edit and, for a copy, its origin travel only as
 * command-line arguments.
 */
#include "shell/ViewerServices.h"

#include "locations/Location.h"
#include "platform/Process.h"

#include <QCoreApplication>

namespace vexlo::ui {

namespace {
// Not owned: setting another pointer or nullptr deletes nothing.
IViewerServices* g_viewers = nullptr;
}

IViewerServices* ViewerServices() { return g_viewers; }
void SetViewerServices(IViewerServices* services) { g_viewers = services; }

bool StartTextEditorWith(const QString& program, const QString& path) {
    // The path keeps its bytes (a name that is not UTF-8 reaches the editor unchanged).
    return platform::StartDetached({locations::PathBytes(program).toStdString(), "scrivlet",
                                    locations::PathBytes(path).toStdString()});
}

bool StartTextEditor(const QString& path) { return StartTextEditorWith(QCoreApplication::applicationFilePath(), path); }

bool StartTextEditorOnCopy(const QString& path, const QString& origin) {
    // The origin precedes the path, which stays last as in a plain start.
    return platform::StartDetached({locations::PathBytes(QCoreApplication::applicationFilePath()).toStdString(), "scrivlet",
                                    "/copyof", origin.toStdString(), locations::PathBytes(path).toStdString()});
}

}  // namespace vexlo::ui

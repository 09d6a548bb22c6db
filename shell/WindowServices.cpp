// The main window's own answers to what it asks of the parts around it (TWindowServices).
#include "shell/VexloM.h"

#include "operations/VexloFunction.h"
#include "platform/Process.h"
#include "shell/Marking.h"
#include "shell/ViewerServices.h"

namespace vexlo::ui {

void TWindowServices::SelectionChanged(TForm1& form, int panel) { ShowRowStatus(form, panel); }

bool TWindowServices::QuickViewEnabled(int) { return ViewerServices() && ViewerServices()->QuickViewShown(); }

void TWindowServices::ShowQuickView(TForm1& form, int panel, const QString& path, int row) {
    if (ViewerServices()) ViewerServices()->ShowQuickView(form, path, panel, row);
}

void TWindowServices::OpenFile(const QString& fullPath, const QString& folder) { RunFile(fullPath, folder); }

void TWindowServices::RunCommandLine(const QString& text, const QString& folder) {
    // The user's own command: through the user's shell, in the panel's folder.
    platform::ChildProcess child = platform::RunUserCommandLine(text.toStdString(), locations::PathBytes(folder).toStdString());
    child.Detach();
}

void TWindowServices::StartProgram(const QStringList& argv, const QString& folder) {
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(locations::PathBytes(a).toStdString());
    platform::StartDetached(args, locations::PathBytes(folder).toStdString());
}

void TWindowServices::EditFile(const QString& path) { StartTextEditor(path); }

}  // namespace vexlo::ui

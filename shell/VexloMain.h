#pragma once

#include <QStringList>

namespace vexlo::ui {

// Start-up: chooses the mode from the first command-line word and runs it; returns the exit code.
int VexloMain(int argc, char** argv);
// The normal start (also the "find" mode, which opens the search window over the main window).
int NormalStart(const QStringList& args);

}  // namespace vexlo::ui

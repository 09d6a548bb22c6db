#pragma once

#include <QStringList>

#include <functional>

class QObject;

namespace vexlo::ui {

// Start-up: chooses the mode from the first command-line word and runs it; returns the exit code.
int VexloMain(int argc, char** argv);
// The normal start (also the "find" mode, which opens the search window over the main window).
int NormalStart(const QStringList& args);
// SIGTERM, SIGINT and SIGHUP call onSignal from the event loop (through a socket pair).
void InstallSignalPipe(QObject* owner, std::function<void()> onSignal);

}  // namespace vexlo::ui

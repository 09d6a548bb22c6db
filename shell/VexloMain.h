#pragma once

namespace vexlo::ui {

// Start-up: chooses the mode from the first command-line word and runs it; returns the exit code.
int VexloMain(int argc, char** argv);

}  // namespace vexlo::ui

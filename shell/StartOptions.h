// The words on the command line that begin with "-", looked at before anything needs a display:
// "--help" and "--version" print to the terminal, an option the program does not know is refused,
// and "--" makes the words after it folders whatever they begin with.
#pragma once

namespace vexlo::ui {

// -1: the start goes on (argv may have been changed: a "--" taken out, the folders after it made
// "./name" when relative); otherwise the exit status of a process that has already said what it
// had to say on stdout or stderr.
int TakeStartOptions(int& argc, char** argv);

}  // namespace vexlo::ui

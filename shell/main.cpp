// The vexlo executable: start-up and the choice of mode live in shell/VexloMain.
#include "shell/VexloMain.h"

int main(int argc, char** argv) { return vexlo::ui::VexloMain(argc, argv); }

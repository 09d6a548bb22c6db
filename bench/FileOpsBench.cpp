// Runs one file operation of the engine the way the command-line modes do, with the option that the
// command line cannot set: the system copy. Driven by bench/fileops.sh.
//   bench_FileOpsBench copy [--system] SOURCE TARGET
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    int i = 1;
    if (i >= argc || std::strcmp(argv[i], "copy") != 0) {
        std::fprintf(stderr, "usage: %s copy [--system] SOURCE TARGET\n", argv[0]);
        return 2;
    }
    ++i;
    bool system = false;
    if (i < argc && std::strcmp(argv[i], "--system") == 0) {
        system = true;
        ++i;
    }
    if (argc - i != 2) return 2;
    vexlo::ui::ProgressSlot slot;
    vexlo::ui::Operation& w = slot.operation();
    w.SystemCopyOption = system;
    w.CommandLine = {argv[i], argv[i + 1]};
    vexlo::ui::CopySelection(w, nullptr);
    return w.Failed ? 1 : 0;
}

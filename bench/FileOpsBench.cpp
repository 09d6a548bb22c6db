// Runs one file operation the way the command-line modes do (progress window, questions from
// VEXLO_ANSWERS), with the option that the command line cannot set: the system copy. Prints
// "engine SECONDS": the time from the start of the operation to its end, without the process
// start-up (loading the libraries, creating the application). Driven by bench/fileops.sh.
//   bench_FileOpsBench copy [--system] SOURCE TARGET | move SOURCE TARGET | del PATH
#include "operations/CommandLineModes.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s copy [--system] SOURCE TARGET | move SOURCE TARGET | del PATH\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int i = 2;
    bool system = false;
    if (mode == "copy" && std::strcmp(argv[i], "--system") == 0) {
        system = true;
        ++i;
    }
    const std::vector<std::string> operands(argv + i, argv + argc);
    const auto start = std::chrono::steady_clock::now();
    int rc;
    if (system) {
        if (operands.size() != 2) return 2;
        vexlo::ui::ProgressSlot slot;
        vexlo::ui::Operation& w = slot.operation();
        w.SystemCopyOption = true;
        w.CommandLine = operands;
        vexlo::ui::CopySelection(w, nullptr);
        rc = w.Failed ? 1 : 0;
    } else {
        rc = vexlo::ui::RunFileOperationMode(QString::fromStdString(mode), operands);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("engine %.6f\n", seconds);
    return rc;
}

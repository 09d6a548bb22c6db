// Temporary entry point until the engine driver's own dispatch table is merged.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vexlo-arc/WriterCommands.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vexlo-arc add|delete|update ...\n";
        return 2;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "add") return vexlo::tools::CmdAdd(args);
    if (cmd == "delete") return vexlo::tools::CmdDelete(args);
    if (cmd == "update") return vexlo::tools::CmdUpdate(args);
    std::cerr << "unknown command\n";
    return 2;
}

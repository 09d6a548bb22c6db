// The developer driver's commands. Each command lives in its own cmd_<name>.cpp and has one row in
// the table of main.cpp. A command gets the arguments after its name and answers the exit code.
#pragma once

#include <string>
#include <vector>

namespace vexlo::arc {

using Args = std::vector<std::string>;

int CmdKind(const Args& args);
int CmdList(const Args& args);
int CmdExtract(const Args& args);
int CmdTest(const Args& args);

// Prints an engine error the way every command does: "error CODE: TEXT (file) [extra]" on stderr
// ("warning CODE: ..." for the engine's warning codes).
void PrintEngineError(const std::string& fileName, const std::string& extended, int code);

}  // namespace vexlo::arc

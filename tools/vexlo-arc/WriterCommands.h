// The packing commands of the engine driver: add, delete, update. Each runs a ZIP (or JAR) writer
// exactly as the file operations do and reports through its events on standard error.
#pragma once

#include <string>
#include <vector>

namespace vexlo::tools {

// Arguments after the command word. Answers the process exit status.
int CmdAdd(const std::vector<std::string>& args);
int CmdDelete(const std::vector<std::string>& args);
int CmdUpdate(const std::vector<std::string>& args);

}  // namespace vexlo::tools

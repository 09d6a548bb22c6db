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

// A name or message as the driver prints it: one line, nothing the terminal acts on. Backslash,
// tab, line feed and carriage return as \\, \t, \n, \r; other C0 controls, DEL and bytes that
// are no valid UTF-8 as \xHH; C1 controls and invisible or direction-changing characters
// (U+0080-009F, U+200B-200F, U+202A-202E, U+2066-2069) as \uHHHH. Anything else is kept.
std::string Escaped(const std::string& text);

// Prints an engine error the way every command does: "error CODE: TEXT (file) [extra]" on stderr
// ("warning CODE: ..." for the engine's warning codes).
void PrintEngineError(const std::string& fileName, const std::string& extended, int code);

}  // namespace vexlo::arc

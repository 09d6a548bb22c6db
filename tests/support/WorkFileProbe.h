// Catching a process halfway through writing a work file (platform/WorkFiles.h), for the tests of
// what a killed or stopped writer leaves. Defined in TestSupport.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace vexlo::test {

// Bytes a writer under test takes long enough over to be caught halfway.
constexpr int64_t kWorkFileTestSize = 256 << 20;
// Writes kWorkFileTestSize bytes that do not compress (a noise block repeated) to `file`.
void WriteWorkFileTestData(const std::filesystem::path& file, uint32_t seed);

// The names in a folder, hidden ones included.
std::set<std::string> FolderNames(const std::filesystem::path& folder);

// Runs `work` in a child process, which then kills itself (SIGKILL) as a writer killed halfway:
// whatever it made stays as such a writer leaves it. Answers what `work` answered, or "" when the
// child did not end by the signal (`work` itself failed: let it exit instead).
std::string InAKilledProcess(const std::function<std::string()>& work);

// How much process `pid` has written into a work file in `folder` that it has open (an unnamed
// file, or one with a work file's name), or -1 while it has none open there.
int64_t WorkFileWritten(int pid, const std::filesystem::path& folder);
// Polls, often (a writer must be caught halfway), until process `pid` has written more than
// nothing and less than `whole` bytes into its work file in `folder`, then sends it `signal`.
// False when `ended` says it ended first, or after two minutes.
bool SignalHalfwayThroughWorkFile(int pid, const std::filesystem::path& folder, int64_t whole, int signal,
                                  const std::function<bool()>& ended);

}  // namespace vexlo::test

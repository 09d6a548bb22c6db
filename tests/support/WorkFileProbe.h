// Catching a process halfway through writing a work file (platform/WorkFiles.h), for the tests of
// what a killed or stopped writer leaves. Defined in TestSupport.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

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

// Files of a user beside a target that only look like the program's work files: every name form a
// writer uses or used (".NAME.vexlo-XXXXXXXX", ".vexlo-XXXXXXXXXXXX.part", ".scrivlet-XXXXXX",
// ".NAME.XXXXXX" of the settings, ".vexlo-part-PID-X" of a process that is gone, ".NAME.XXXXXXXX.tmp"
// of an archive), the work name of the target itself, near-misses of each, a second name of a
// hard-linked file, and dates of more than a day and of three hours ago. No clean-up may touch
// them: every test of a place that writes files puts them beside its target and checks them after.
class LookAlikeFiles {
public:
    // Makes them in `folder`; `target` is the base name of the file the place writes there.
    LookAlikeFiles(const std::filesystem::path& folder, const std::string& target);
    // What is missing or changed (contents byte for byte, size, date, the hard link), one line per
    // file; empty when all survived.
    std::string Damage() const;
    // How many files were made.
    size_t Count() const { return files_.size(); }
    // Their names.
    std::set<std::string> Names() const;

private:
    struct File {
        std::string name, data;
        int64_t mtime;
    };
    std::filesystem::path folder_;
    std::vector<File> files_;
};

// A tree to pack whose first folder "k" holds LookAlikeFiles, followed by `folders` folders of one
// file each, then "k/late.txt": an extraction must write every one of them whatever its name,
// however many folders come between.
struct LookAlikeTree {
    LookAlikeTree(const std::filesystem::path& root, int folders);
    std::set<std::string> kNames;    // what "k" holds
    std::vector<std::string> list;   // the files in the order to pack them
    std::string ListText() const;    // the list, one name a line
};

}  // namespace vexlo::test

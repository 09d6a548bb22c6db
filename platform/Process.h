// Starting programs. Programs get an argument list and a working folder; no text built from file
// names is ever handed to a shell. The one exception is RunUserCommandLine, which runs what the user
// typed on the command line through the user's own shell, as a terminal would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace vexlo::platform {

// posix_spawn with every signal at its default and none blocked in the child (signals this
// process ignores or blocks are not the child's business), `extraFlags` added to the attributes'.
// `actions` is destroyed here whatever the result. Returns posix_spawn's result (0: started).
int SpawnWithPlainSignals(pid_t* pid, const char* program, posix_spawn_file_actions_t* actions,
                          char* const argv[], char* const envp[], short extraFlags = 0);

struct StartOptions {
    std::string workFolder;              // empty: the current folder of this process
    std::vector<std::string> extraEnv;   // "NAME=value" entries added to (or replacing in) the environment,
                                         // a bare "NAME" removed from it
    bool newSession = false;             // setsid: the program outlives a closing terminal or group
    bool nullStdio = false;              // stdin/stdout/stderr from/to /dev/null (stdin always is)
};

// A started child. Poll it without blocking (TryWait, or watch PidFd() for readability, which a
// Qt socket notifier can do), or Wait for it. A child that is neither waited for nor detached when
// the object dies is reaped in the background, so it never stays a zombie.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // A pidfd that becomes readable when the child ends; -1 when the kernel has none.
    int PidFd() const { return pidFd_; }
    // The exit code when the child has ended (128 + signal number when a signal ended it), else
    // nothing. Never blocks.
    std::optional<int> TryWait();
    // Waits for the end; the exit code as above, -1 when there is no child.
    int Wait();
    // Lets the child run on alone; it is reaped in the background when it ends.
    void Detach();
    // The errno of a failed start (0 when started).
    int StartError() const { return error_; }
    // The child has gone on to something of its own: it runs another program, or the same one with
    // other arguments, than it was started as (it replaced itself, as a shell does with the last
    // command of its line), or a process of its own has started. False while it is still only the program it was
    // started as, once it has ended, and where the system does not say.
    bool HasGoneOn() const;

private:
    friend ChildProcess StartProgram(const std::vector<std::string>&, const StartOptions&);
    void Reset();
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int error_ = 0;
    std::optional<int> exitCode_;
    std::string program_;    // the program started, its links resolved
    std::string arguments_;  // its arguments as the system lists them (each ended by a NUL)
};

// This process's environment with the "NAME=value" entries of extraEnv put in place of their names
// and the variables of bare "NAME" entries left out.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extraEnv);

// Starts argv[0] (searched on PATH when it holds no "/") with the arguments.
ChildProcess StartProgram(const std::vector<std::string>& argv, const StartOptions& options = {});
// Starts a program in its own session and lets it run on; false when it could not be started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder = {});
// Runs a program in place of this process (exec): it keeps the process id, the parent and the
// session, so whoever started this program waits for the new one and reaps it the moment it ends
// (a program started anew by a process that then ended would be left to the system's first
// process, which reaps it when it gets round to it). Descriptors other than the standard three
// close; signals ignored here are the defaults again and none is blocked. Returns only when the
// program could not be run: the error number.
int ReplaceProcess(const std::vector<std::string>& argv);
// Starts a program and waits for it; the exit code, -1 when it could not be started. Blocks: the
// interface uses StartProgram and polls instead.
int RunAndWait(const std::vector<std::string>& argv, const std::string& workFolder = {});

// The full path of an executable: a name with "/" is checked as it is; a bare name is looked up on
// $PATH. Empty when not found.
std::string FindExecutable(const std::string& name);

// Opens a document (or folder, or URL) with the desktop's default application: xdg-open with the
// path as its only argument.
bool OpenDocument(const std::string& pathOrUrl, const std::string& workFolder = {});

// The user's shell: $SHELL when it is an absolute path to an executable, else the login shell of
// the user's account, else /bin/sh.
std::string UserShell();
// Runs text the user typed on the command line with `$SHELL -c text` in `folder`.
ChildProcess RunUserCommandLine(const std::string& text, const std::string& folder);

// A file name as one word of a command line for `shell` (the user's shell when empty), whatever
// bytes it holds: names of letters, digits and "_-.,+:@/" stay bare; others are quoted: '...' with
// the raw bytes, or, for a shell that reads $'...' (bash, zsh, ksh, mksh), $'...' with octal escapes
// when the name holds control characters or bytes that are not UTF-8, so the line stays readable.
// fish takes its own quoting. A name beginning with "-" gets "./" in front: a name, not an option.
// The word never holds a line break: the command line is one line. For a shell with nothing but
// plain quotes (sh, dash) such a name is written by printf from escapes; one ending in a line break
// has no word there (empty).
std::string ShellWord(std::string_view name, const std::string& shell = {});

}  // namespace vexlo::platform

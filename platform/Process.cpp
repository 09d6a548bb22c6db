#include "platform/Process.h"

#include "platform/CodePages.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vexlo::platform {

namespace {

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    return -1;
#endif
}

bool IsExecutableFile(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

ChildProcess::~ChildProcess() { Reset(); }

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), pidFd_(o.pidFd_), error_(o.error_), exitCode_(o.exitCode_), program_(std::move(o.program_)),
      arguments_(std::move(o.arguments_)) {
    o.pid_ = -1;
    o.pidFd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        Reset();
        pid_ = o.pid_;
        pidFd_ = o.pidFd_;
        error_ = o.error_;
        exitCode_ = o.exitCode_;
        program_ = std::move(o.program_);
        arguments_ = std::move(o.arguments_);
        o.pid_ = -1;
        o.pidFd_ = -1;
    }
    return *this;
}

void ChildProcess::Reset() {
    if (pid_ > 0 && !exitCode_) ReapInBackground(pid_);
    if (pidFd_ >= 0) close(pidFd_);
    pid_ = -1;
    pidFd_ = -1;
}

void ChildProcess::Detach() {
    if (pid_ > 0 && !exitCode_) ReapInBackground(pid_);
    if (pidFd_ >= 0) close(pidFd_);
    pid_ = -1;
    pidFd_ = -1;
}

std::optional<int> ChildProcess::TryWait() {
    if (exitCode_ || pid_ <= 0) return exitCode_;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) exitCode_ = DecodeStatus(status);
    else if (r < 0 && errno == ECHILD) exitCode_ = -1;
    return exitCode_;
}

bool ChildProcess::HasGoneOn() const {
    if (pid_ <= 0 || exitCode_ || program_.empty()) return false;
    const std::string proc = "/proc/" + std::to_string(pid_);
    char exe[PATH_MAX];
    // (An ended child, not yet waited for, has no program any more.)
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe);
    if (n <= 0 || size_t(n) >= sizeof exe) return false;
    if (std::string_view(exe, size_t(n)) != program_) return true;
    // The same program with other arguments: a script of the program's own language.
    if (const int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        std::string line;
        char buf[4096];
        ssize_t got;
        while (line.size() <= arguments_.size() && (got = read(fd, buf, sizeof buf)) > 0) line.append(buf, size_t(got));
        close(fd);
        if (!line.empty() && line != arguments_) return true;
    }
    const int fd = open((proc + "/task/" + std::to_string(pid_) + "/children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char first = 0;
    const ssize_t got = read(fd, &first, 1);
    close(fd);
    return got == 1;
}

int ChildProcess::Wait() {
    if (exitCode_) return *exitCode_;
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    exitCode_ = r == pid_ ? DecodeStatus(status) : -1;
    return *exitCode_;
}

std::string FindExecutable(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    size_t i = 0;
    while (i <= path.size()) {
        size_t colon = path.find(':', i);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(i, colon - i);
        i = colon + 1;
        if (dir.empty() || dir[0] != '/') continue;  // relative PATH entries would depend on the folder
        std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& kv : extraEnv) {
        // "NAME=value" replaces the variable; a bare "NAME" removes it.
        const size_t eq = kv.find('=');
        const std::string name = (eq == std::string::npos ? kv : kv.substr(0, eq)) + '=';
        if (name.size() < 2) continue;
        std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
        if (eq != std::string::npos) env.push_back(kv);
    }
    return env;
}

int SpawnWithPlainSignals(pid_t* pid, const char* program, posix_spawn_file_actions_t* actions,
                          char* const argv[], char* const envp[], short extraFlags) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    const int rc = posix_spawn(pid, program, actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

ChildProcess StartProgram(const std::vector<std::string>& argv, const StartOptions& options) {
    ChildProcess child;
    if (argv.empty() || argv[0].empty()) {
        child.error_ = EINVAL;
        return child;
    }
    std::string program = FindExecutable(argv[0]);
    if (program.empty()) {
        child.error_ = ENOENT;
        return child;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (options.nullStdio) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!options.workFolder.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workFolder.c_str());

    std::vector<std::string> env = EnvironmentWith(options.extraEnv);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = SpawnWithPlainSignals(&pid, program.c_str(), &fa, args.data(), envp.data(),
                                         options.newSession ? POSIX_SPAWN_SETSID : 0);
    if (rc != 0) {
        child.error_ = rc;
        return child;
    }
    child.pid_ = pid;
    child.pidFd_ = OpenPidFd(pid);
    if (char* real = realpath(program.c_str(), nullptr)) {
        child.program_ = real;
        free(real);
    }
    for (const std::string& a : argv) child.arguments_ += a + '\0';
    return child;
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder) {
    StartOptions o;
    o.workFolder = workFolder;
    o.newSession = true;
    ChildProcess c = StartProgram(argv, o);
    if (!c.Started()) return false;
    c.Detach();
    return true;
}

int ReplaceProcess(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    const std::string program = FindExecutable(argv[0]);
    if (program.empty()) return ENOENT;
    std::vector<std::string> argCopy = argv;
    std::vector<char*> args;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    // Marked rather than closed: should the exec fail, this process goes on with all of them.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3, last = int(sysconf(_SC_OPEN_MAX)); fd < last; ++fd) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    std::fflush(nullptr);
    execv(program.c_str(), args.data());
    return errno;
}

int RunAndWait(const std::vector<std::string>& argv, const std::string& workFolder) {
    StartOptions o;
    o.workFolder = workFolder;
    ChildProcess c = StartProgram(argv, o);
    if (!c.Started()) return -1;
    return c.Wait();
}

bool OpenDocument(const std::string& pathOrUrl, const std::string& workFolder) {
    if (pathOrUrl.empty()) return false;
    // A relative name beginning with "-" would be read as an option.
    std::string arg = pathOrUrl[0] == '-' ? "./" + pathOrUrl : pathOrUrl;
    return StartDetached({"xdg-open", arg}, workFolder);
}

std::string UserShell() {
    const char* sh = std::getenv("SHELL");
    if (sh && *sh == '/' && IsExecutableFile(sh)) return sh;
    // Without a usable $SHELL (a session started by a service, say) the login shell is the user's.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/' &&
                                                   IsExecutableFile(pw->pw_shell))
        return pw->pw_shell;
    return "/bin/sh";
}

ChildProcess RunUserCommandLine(const std::string& text, const std::string& folder) {
    StartOptions o;
    o.workFolder = folder;
    return StartProgram({UserShell(), "-c", text}, o);
}

namespace {

enum class ShellQuoting { Posix, DollarQuotes, Fish };

ShellQuoting QuotingOf(const std::string& shell) {
    std::string_view base = shell;
    if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (base == "fish") return ShellQuoting::Fish;
    for (std::string_view s : {"bash", "rbash", "zsh", "ksh", "ksh93", "mksh", "lksh", "oksh"})
        if (base == s) return ShellQuoting::DollarQuotes;
    return ShellQuoting::Posix;
}

// Characters a reader cannot tell from a blank or does not see at all.
bool Invisible(char32_t c) {
    return c < 0xA1 || c == 0xAD || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
           c == 0x3000 || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFF);
}

bool PlainAscii(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           std::string_view("_-.,+:@/").find(char(b)) != std::string_view::npos;
}

// A character of `name` at i: its length in bytes (0 when the byte starts no valid UTF-8 sequence)
// and whether it needs no quoting.
size_t NextCharacter(std::string_view name, size_t i, bool& plain, bool& showable) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
        plain = PlainAscii(b);
        showable = b >= 0x20 && b != 0x7F;
        return 1;
    }
    size_t next = i;
    const char32_t c = DecodeUtf8(name, next);
    if (c == 0xFFFD && next - i != 3) {
        plain = showable = false;
        return 0;
    }
    plain = showable = !Invisible(c);
    return next - i;
}

// The length of the line break at i of `name` (0 when there is none): a character the one-line
// command line cannot hold, since it would end the line there.
size_t LineBreakAt(std::string_view name, size_t i) {
    for (std::string_view brk : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (name.substr(i, brk.size()) == brk) return brk.size();
    return 0;
}

bool HoldsLineBreak(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i)
        if (LineBreakAt(name, i)) return true;
    return false;
}

void AppendOctal(std::string& word, unsigned char b) {
    word += '\\';
    word += char('0' + (b >> 6));
    word += char('0' + ((b >> 3) & 7));
    word += char('0' + (b & 7));
}

// `name` with every byte a reader cannot see, and every byte that is not UTF-8, as a three-digit
// octal escape; `special` spells the characters the reading side takes specially (empty: as is).
template <typename Special>
std::string OctalEscaped(std::string_view name, Special special) {
    std::string word;
    for (size_t i = 0; i < name.size();) {
        bool plain = false, showable = false;
        const size_t n = NextCharacter(name, i, plain, showable);
        if (n > 1 && showable) {
            word.append(name.substr(i, n));
            i += n;
            continue;
        }
        const char c = name[i++];
        if (const std::string_view s = special(c); !s.empty()) word += s;
        else if (showable) word += c;
        else AppendOctal(word, static_cast<unsigned char>(c));
    }
    return word;
}

}  // namespace

std::string ShellWord(std::string_view name, const std::string& shell) {
    std::string word = !name.empty() && name[0] == '-' ? "./" : "";
    bool bare = !name.empty(), readable = true;
    for (size_t i = 0; i < name.size();) {
        bool plain = false, showable = false;
        const size_t n = NextCharacter(name, i, plain, showable);
        bare = bare && plain;
        readable = readable && showable;
        i += n ? n : 1;
    }
    if (bare) return word.append(name);
    const ShellQuoting quoting = QuotingOf(shell.empty() ? UserShell() : shell);
    if (quoting == ShellQuoting::DollarQuotes && !readable) {
        // Octal escapes of three digits: every one of these shells reads them alike.
        return word + "$'" + OctalEscaped(name, [](char c) -> std::string_view {
                   return c == '\\' ? "\\\\" : c == '\'' ? "\\'" : "";
               }) + '\'';
    }
    if (quoting == ShellQuoting::Posix && HoldsLineBreak(name)) {
        // Plain quotes would keep the line break itself, and the command line is one line: printf
        // writes the name from escapes instead. Its output loses line breaks at the end, so a name
        // ending in one has no word of this kind.
        if (name.back() == '\n') return {};
        return "\"$(printf '" + OctalEscaped(word + std::string(name), [](char c) -> std::string_view {
                   return c == '\\' ? "\\\\" : c == '\'' ? "'\\''" : c == '%' ? "%%" : "";
               }) + "')\"";
    }
    word += '\'';
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (const size_t brk = LineBreakAt(name, i); brk && quoting == ShellQuoting::Fish) {
            // fish reads escapes outside quotes: the quote closes around the line break.
            word += '\'';
            for (size_t k = 0; k < brk; ++k) {
                static const char hex[] = "0123456789ABCDEF";
                const unsigned char b = static_cast<unsigned char>(name[i + k]);
                word += "\\X";
                word += hex[b >> 4];
                word += hex[b & 15];
            }
            word += '\'';
            i += brk - 1;
        } else if (c == '\'') {
            word += quoting == ShellQuoting::Fish ? "\\'" : "'\\''";
        } else if (c == '\\' && quoting == ShellQuoting::Fish) {
            word += "\\\\";
        } else {
            word += c;
        }
    }
    return word += '\'';
}

}  // namespace vexlo::platform

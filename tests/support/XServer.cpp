#include "support/XServer.h"

#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vexlo::test {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptor on which the server writes its display number, as the child sees it.
constexpr int kChildDisplayFd = 3;

// True once a client can connect to the display's local socket.
bool Accepts(const std::string& number) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, size_t(n));
    return out;
}

}  // namespace

XServer::XServer(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The write end goes to the child as descriptor 3; a copy above it keeps dup2 from being a no-op
    // that would leave close-on-exec set.
    const int writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    // The server's messages go to an unlinked scratch file, read back only to explain a failure.
    const char* tmp = std::getenv("TMPDIR");
    std::string logPattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vexlo-xvfb-XXXXXX";
    const int logFd = ::mkostemp(logPattern.data(), O_CLOEXEC);
    if (logFd >= 0) ::unlink(logPattern.c_str());

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (logFd >= 0) posix_spawn_file_actions_adddup2(&fa, logFd, 2);
    posix_spawn_file_actions_adddup2(&fa, writeEnd, kChildDisplayFd);
    const std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(kChildDisplayFd), "-screen", "0", screen,
                                           "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = vexlo::platform::EnvironmentWith({});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(writeEnd);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        if (logFd >= 0) ::close(logFd);
        error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
        return;
    }

    // The server writes its number once it takes connections; a loaded machine may need a while.
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        const int n = ::poll(&p, 1, std::max(left, 1));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char c;
        const ssize_t got = ::read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the server ended without a number
        if (c == '\n') done = true;
        else number += c;
    }
    ::close(fds[0]);
    if (done && !number.empty()) {
        const auto ready = Clock::now() + std::chrono::seconds(60);
        while (!Accepts(number) && Clock::now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Accepts(number)) display_ = ":" + number;
    }
    if (display_.empty()) {
        Stop();
        error_ = "Xvfb gave no usable display";
        if (logFd >= 0) error_ += ": " + ReadAll(logFd);
    }
    if (logFd >= 0) ::close(logFd);
}

XServer::~XServer() { Stop(); }

void XServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A server that does not end within a generous bound is killed outright.
    const auto end = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (Clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    display_.clear();
}

}  // namespace vexlo::test

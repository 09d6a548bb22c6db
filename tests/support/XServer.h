// An X server of a test's own: Xvfb on a display number the server picks itself (-displayfd), so
// tests running side by side never fight over a number. It listens on its local socket only and
// is stopped when the object dies. Programs and shell scripts a test starts reach it through the
// environment entry Env() gives ("DISPLAY=:N").
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vexlo::test {

class XServer {
public:
    // Starts Xvfb with one screen of the given geometry and waits (generously) until it takes
    // connections. On failure Display() is empty and Error() says why.
    explicit XServer(const std::string& screen = "1280x800x24");
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }        // ":N"
    std::string Env() const { return "DISPLAY=" + display_; }      // for RunProgram and scripts
    const std::string& Error() const { return error_; }

private:
    void Stop();
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace vexlo::test

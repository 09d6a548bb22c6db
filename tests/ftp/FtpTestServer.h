// Local FTP servers for the tests, on 127.0.0.1 and a free port: pyftpdlib (user "user", password
// "secret", and anonymous, both allowed to write), vsftpd (anonymous, real Unix listings) and a
// hostile fake server. pyftpdlib can log the command lines it receives (Commands()).
// When the tests run as root the servers drop to the "nobody" account; Seal() hands the served
// tree to that account after the test has filled it.
#pragma once

#include <QProcess>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::test {

class FtpTestServer {
public:
    enum Kind { Pyftpdlib, Vsftpd, Hostile };
    // `bytesPerSecond` > 0 (pyftpdlib): the data connections carry at most that many bytes a second.
    // `listing` (pyftpdlib): "nosize", MLSD and MLST without the size fact; "unsized", no MLSD or
    // MLST and LIST lines with "?" for a file's size.
    FtpTestServer(Kind kind, const std::filesystem::path& root, bool logCommands = false, int bytesPerSecond = 0,
                  const std::string& listing = {});
    ~FtpTestServer();
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const QString& error() const { return error_; }
    // The served files become the server account's (when it is not ours).
    void Seal() const;
    // Whether servers drop to another account here.
    static bool DropsPrivileges();
    // Every command line the server has received so far (a pyftpdlib started with `logCommands`),
    // bytes below 0x20 and above 0x7E written as \xNN, a password as "PASS ****". The server logs
    // a line before it answers it: what a client has had an answer to is there.
    std::vector<std::string> Commands();

private:
    std::unique_ptr<QProcess> process_;
    std::filesystem::path root_;
    std::filesystem::path config_;
    int port_ = 0;
    QString error_;
    std::vector<std::string> commands_;
};

}  // namespace vexlo::test

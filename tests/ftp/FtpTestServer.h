// Local FTP servers for the tests, on 127.0.0.1 and a free port: pyftpdlib (user "user", password
// "secret", and anonymous), vsftpd (anonymous, real Unix listings) and a hostile fake server.
// When the tests run as root the servers drop to the "nobody" account; Seal() hands the served
// tree to that account after the test has filled it.
#pragma once

#include <QProcess>
#include <QString>

#include <filesystem>
#include <memory>

namespace vexlo::test {

class FtpTestServer {
public:
    enum Kind { Pyftpdlib, Vsftpd, Hostile };
    FtpTestServer(Kind kind, const std::filesystem::path& root);
    ~FtpTestServer();
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const QString& error() const { return error_; }
    // The served files become the server account's (when it is not ours).
    void Seal() const;
    // Whether servers drop to another account here.
    static bool DropsPrivileges();

private:
    std::unique_ptr<QProcess> process_;
    std::filesystem::path root_;
    std::filesystem::path config_;
    int port_ = 0;
    QString error_;
};

}  // namespace vexlo::test

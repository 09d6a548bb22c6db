/*
 * Runs an FTP server as a child process and finds out which port it listens on. The constructor
 * builds a command line, starts the process and waits for the port; a missing program, a failed
 * start or a missing port leaves port_ at 0 and a message in error_. vsftpd is given a port
 * beforehand and probed until it accepts, while the Python servers print theirs as the first line
 * of standard output. Later output lines are gathered by Commands(). Under root the command is
 * wrapped in setpriv, so the served tree has to be reachable by, and after Seal() owned by, the
 * unprivileged account.
 */
#include "FtpTestServer.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace vexlo::test {

namespace {

// Must stay equal to the ids spelled out in the setpriv arguments, or the files would be handed to
// a different account than the server's.
constexpr unsigned kNobody = 65534;

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed so that the server can bind the number itself. Returns 0 on failure.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool CanConnect(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

bool FtpTestServer::DropsPrivileges() { return ::getuid() == 0; }

FtpTestServer::FtpTestServer(Kind kind, const std::filesystem::path& root, bool logCommands, int bytesPerSecond,
                             const std::string& listing)
    : root_(root) {
    std::filesystem::create_directories(root_);
    // The server account must reach the served folder.
    for (auto p = root_; p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
        std::error_code ec;
        const auto perms = std::filesystem::status(p, ec).permissions();
        // Adds only the search bit and keeps the other bits. The error_code overloads let the walk
        // go on past a parent we may not change.
        if (!ec) std::filesystem::permissions(p, perms | std::filesystem::perms::others_exec, ec);
        // Tested after the change, so for /tmp/a/ftp the walk treats /tmp/a/ftp, /tmp/a and then
        // /tmp (4 characters) before it stops.
        if (p.string().size() <= 5) break;
    }
    const std::string dir = (SourceDir() / "tests" / "ftp").string();
    QStringList command;
    if (DropsPrivileges())
        command << QStringLiteral("/usr/bin/setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                << QStringLiteral("--clear-groups");
    // Stays 0 for the Python servers; a nonzero value selects probing over reading the port from
    // output.
    int fixedPort = 0;
    if (kind == Vsftpd) {
        if (!std::filesystem::exists("/usr/sbin/vsftpd")) {
            error_ = QStringLiteral("vsftpd is not installed (tools/install-deps.sh installs it)");
            return;
        }
        fixedPort = FreePort();
        // Placed beside the served folder, not in it, so that it stays out of listings.
        config_ = root_.parent_path() / ("vsftpd-" + std::to_string(fixedPort) + ".conf");
        std::ofstream conf(config_);
        conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << fixedPort
             << "\nrun_as_launching_user=YES\nanonymous_enable=YES\nanon_root=" << root_.string()
             << "\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\nseccomp_sandbox=NO\n"
                "background=NO\nxferlog_enable=NO\nuse_localtime=NO\n";
        conf.close();
        std::filesystem::permissions(config_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::others_read);
        // vsftpd reads a configuration owned by the account it runs as.
        if (DropsPrivileges() && ::chown(config_.c_str(), kNobody, kNobody) != 0) {
            error_ = QStringLiteral("cannot hand the vsftpd configuration to the server account");
            return;
        }
        command << QStringLiteral("/usr/sbin/vsftpd") << QString::fromStdString(config_.string());
    } else {
        if (!std::filesystem::exists("/usr/bin/python3")) {
            error_ = QStringLiteral("python3 is not installed");
            return;
        }
        const std::string script = dir + (kind == Hostile ? "/hostile_ftp_server.py" : "/ftp_server.py");
        command << QStringLiteral("/usr/bin/python3") << QString::fromStdString(script);
        if (kind == Pyftpdlib) command << QString::fromStdString(root_.string());
    }
    process_ = std::make_unique<QProcess>();
    // Standard output must carry nothing but the port and command lines; standard error is kept
    // for the failure message.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    if (logCommands || bytesPerSecond > 0 || !listing.empty()) {
        // Starts from our own environment because setProcessEnvironment replaces the child's whole
        // set.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!listing.empty()) env.insert(QStringLiteral("VEXLO_FTP_LISTING"), QString::fromStdString(listing));
        if (logCommands) env.insert(QStringLiteral("VEXLO_FTP_LOG_COMMANDS"), QStringLiteral("1"));
        if (bytesPerSecond > 0) env.insert(QStringLiteral("VEXLO_FTP_RATE"), QString::number(bytesPerSecond));
        process_->setProcessEnvironment(env);
    }
    process_->setWorkingDirectory(QString::fromStdString(root_.string()));
    // The list is taken by reference, so start() sees it without the program name that takeFirst()
    // removed.
    process_->start(command.takeFirst(), command);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("the server did not start: ") + process_->errorString();
        return;
    }
    if (fixedPort) {
        // At most 200 waits of 25 ms, about 5 seconds, cut short if the process exits.
        for (int i = 0; i < 200 && !CanConnect(fixedPort); ++i) {
            if (process_->state() != QProcess::Running) break;
            ::usleep(25000);
        }
        if (CanConnect(fixedPort)) port_ = fixedPort;
    } else {
        // Waits for a whole line, since a chunk may end before the newline; at most 100 waits of
        // 100 ms. Text that is no number converts to 0 and is reported below.
        for (int i = 0; i < 100 && !process_->canReadLine(); ++i) process_->waitForReadyRead(100);
        port_ = process_->readLine().trimmed().toInt();
    }
    if (port_ <= 0)
        error_ = QStringLiteral("the server gave no port: ") + QString::fromUtf8(process_->readAllStandardError());
}

FtpTestServer::~FtpTestServer() {
    // process_ is null when the constructor returned before creating it.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    if (!config_.empty()) std::filesystem::remove(config_);
}

// Lines pile up in commands_, so each call returns the full history. The zero timeout takes in
// what has arrived without blocking, and an unfinished line stays buffered for a later call.
std::vector<std::string> FtpTestServer::Commands() {
    if (process_) {
        while (process_->waitForReadyRead(0)) {
        }
        while (process_->canReadLine()) commands_.push_back(process_->readLine().trimmed().toStdString());
    }
    return commands_;
}

// Covers only what exists at the time of the call; entries the test adds later keep their owner.
void FtpTestServer::Seal() const {
    if (!DropsPrivileges()) return;
    std::error_code ec;
    ::chown(root_.c_str(), kNobody, kNobody);
    // The iterator does not descend through directory symlinks and lchown changes a link itself,
    // so targets outside the tree keep their owner.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        ::lchown(it->path().c_str(), kNobody, kNobody);
}

}  // namespace vexlo::test

// Driver for bench/ftp.sh: copies every entry of a folder to or from an FTP server through the same
// routine as F5 between an FTP panel and a folder, and prints the seconds it took.
//   bench_FtpBench up|down HOST PORT USER PASSWORD LOCAL_FOLDER REMOTE_FOLDER
#include "locations/ftp/FtpClient.h"
#include "operations/Operation.h"
#include "operations/ftp/FtpTransfers.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace vexlo::ui;

// Shows nothing and answers every question with "Да для всех".
class QuietUi : public OperationUi {
public:
    void Begin(const QString&, OperationClip) override {}
    void End() override {}
    void ShowFromTo(const QString&, const QString&) override {}
    void SetStatus(const QString&) override {}
    void SetItemRange(int) override {}
    void SetItemPosition(int) override {}
    // Kept only so that FilePercent can return what was set last; -1 means nothing has been set
    // yet.
    void SetFilePercent(int p) override { percent_ = p; }
    int FilePercent() const override { return percent_; }
    void ProcessEvents() override {}
    void ProcessEventsNow() override {}
    bool AskYesNo(const QString&) override { return true; }
    int AskOverwriteAppend(const QString&) override { return 2; }
    bool AskText(const QString&, QString&) override { return false; }
    QString AskTextDefault(const QString&, const QString&) override { return {}; }
    // Goes to stderr, so stdout carries nothing but the seconds.
    void ShowError(const QString& text) override { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

private:
    int percent_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks the platform when it is created. The 0 keeps a
    // value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s up|down HOST PORT USER PASSWORD LOCAL_FOLDER REMOTE_FOLDER\n", argv[0]);
        return 2;
    }
    vexlo::locations::ftp::FtpClient client;
    vexlo::locations::ftp::FtpSettings s;
    s.host = QString::fromUtf8(argv[2]);
    s.port = std::atoi(argv[3]);
    s.user = QString::fromUtf8(argv[4]);
    s.password = QString::fromUtf8(argv[5]);
    client.SetSettings(s);
    QElapsedTimer clock;
    // Started before the login, so the printed time covers the login and the listing of the source
    // folder as well as the copy.
    clock.start();
    if (!client.Login()) {
        std::fprintf(stderr, "login failed: %s\n", client.LastError().toUtf8().constData());
        return 1;
    }
    FtpCopyRequest r;
    // Any word other than "down" means upload.
    r.download = std::string(argv[1]) == "down";
    r.localFolder = QByteArray(argv[6]);
    // The local folder gets a closing slash, "/tmp/a" becoming "/tmp/a/"; the remote one is passed
    // as given.
    if (!r.localFolder.endsWith('/')) r.localFolder += '/';
    r.remoteFolder = QByteArray(argv[7]);
    if (r.download) {
        std::vector<vexlo::locations::ftp::FtpEntry> entries;
        if (!client.List(r.remoteFolder, entries)) return 1;
        for (const auto& e : entries) r.items.push_back({e.name, QString::fromUtf8(e.name), e.folder});
    } else {
        for (const auto& e : std::filesystem::directory_iterator(argv[6])) {
            // The name is kept as the raw bytes from the disk, with a decoded copy beside it.
            // is_directory follows symbolic links, so a link to a folder counts as a folder.
            const QByteArray name = QByteArray::fromStdString(e.path().filename().string());
            r.items.push_back({name, QString::fromUtf8(name), e.is_directory()});
        }
    }
    QuietUi ui;
    Operation op(ui);
    FtpCopySelection(op, client, r);
    // Milliseconds to seconds: 1534 prints as 1.534. The time is printed for a failed copy too, so
    // the caller must look at the exit code: 1 for a failed login, listing or copy, 2 for wrong
    // usage.
    std::printf("%.3f\n", double(clock.elapsed()) / 1000.0);
    return op.Failed ? 1 : 0;
}

// The program's FTP client (one per process: both panels share it, only one of them may show a
// server). libcurl does the protocol on a worker thread, one command at a time; the calling
// (interface) thread waits in an event loop, so the interface keeps running, and sees the progress
// and the protocol log there. Every reply is checked: a command that fails returns false with the
// reason in LastError(). The password lives only in memory and never reaches the log ("PASS ****").
#pragma once

#include "locations/ftp/FtpListing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace vexlo::locations::ftp {

struct FtpSettings {
    QString host;
    int port = 21;
    QString user = QStringLiteral("anonymous");
    QString password;
    bool passive = true;
};

// Progress of the current transfer: bytes moved so far and the size the server announced (0 when
// unknown). Called on the waiting thread.
using FtpProgress = std::function<void(int64_t done, int64_t total)>;

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // The client of the main window.
    static FtpClient& Instance();

    void SetSettings(const FtpSettings& settings);
    const FtpSettings& Settings() const { return settings_; }
    // "ftp://host[:port]": the location a panel on this server has.
    QString LocationText() const;
    // True when `location` ("ftp://host[:port]") names this client's server.
    bool Serves(const QString& location) const;

    // Operation-done flag of the connection dialog and the monitor: 0 while a login runs.
    int Tag = 1;

    // Connects and logs in (and asks the server's working folder). False with LastError() set.
    bool Login();
    bool LoggedIn() const { return loggedIn_; }
    // The last command failed because the server refused the user name or the password (it was
    // reached, and answered the login with a refusal).
    bool LoginRefused() const { return loginRefused_; }
    // The server's working folder right after the login ("/" on most servers, the home folder on
    // servers that show the whole file system), with a trailing "/".
    QByteArray EntryPath() const { return entryPath_; }
    // Closes the connection (QUIT); the next command connects again.
    void Disconnect();
    bool Busy() const { return busy_; }

    // Lists a folder ("/", "/a/b/"). Refused names are logged and left out. The listing is read and
    // read into entries on the worker. A listing beyond the bounds (kFtpListingLines lines, 64 MiB,
    // kFtpListingSeconds) is cut there: the command succeeds with the entries before the cut (the
    // last one left out too, its name may go on past the cut) and ListCut() says so.
    bool List(const QByteArray& folder, std::vector<FtpEntry>& out);
    // The words for what the last listing left out (its cut, names past kLongestListedName), in
    // the interface language; empty when it came whole.
    QString ListCut() const { return listCut_; }
    // For tests: other bounds for listings (lines, seconds); 0 keeps the usual one.
    static void SetListingBounds(int64_t lines, int seconds);
    // Fetches a remote file into `localFile`. The data goes into an unnamed file in the target's
    // folder (O_TMPFILE), which gets its name only when complete, so a failed, aborted or killed
    // download leaves an existing file as it was and no partial file anywhere. Where the file
    // system has no unnamed files, a temporary ".vexlo-part-<pid>-<random>", recorded in the
    // journal of work files (platform/WorkFiles), is renamed over the target; what a killed
    // download recorded in that folder is removed by the next download there.
    // The client reads until the server ends the data; the size the server announced (its "150"
    // reply, else `expectedSize` from the listing, -1 unknown) is then compared: fewer bytes fail
    // and keep nothing, more bytes are all kept under the target's name but still fail, with
    // SizeMismatch() set and the reason in LastError().
    // The file is written aside in the target's folder, flushed and put in place whole; a file it
    // replaces keeps its mode (and for root its owner). `shown` names the target in messages when
    // `localFile` is no path to show (a name inside a held folder, "/proc/self/fd/N/name").
    bool Download(const QByteArray& remote, const QByteArray& localFile, const FtpProgress& progress = {},
                  int64_t writeTime = 0, int64_t expectedSize = -1, const QByteArray& shown = {});
    bool SizeMismatch() const { return sizeMismatch_; }
    // For tests: false makes Download use the named temporary even where unnamed files exist.
    static void UseUnnamedTemporaries(bool on);
    // Sends the file open as `fd` (a regular file, opened by the caller as it was listed; `shown`
    // is its path for messages) to `remote`. The data goes to a temporary name in the target's
    // folder (".vexlo-up-<pid>-<random>", hex digits only) that is renamed (RNFR/RNTO) to `remote`
    // only once the whole file is there, so an existing remote file stays whole until then and a
    // transfer that fails (a read error, Esc, the server) never leaves a cut file under `remote`:
    // its temporary is removed (DELE), and what could not be removed is named in LastError().
    bool Upload(int fd, const QByteArray& shown, const QByteArray& remote, const FtpProgress& progress = {});
    bool MakeDir(const QByteArray& remote);
    bool RemoveDir(const QByteArray& remote);
    bool DeleteFile(const QByteArray& remote);
    // RNFR/RNTO, which most servers carry out over an existing name, losing that file: a name the
    // target's folder holds (by a listing made now, not an older one) is refused, as is a folder
    // that cannot be listed. A name made by someone else between the listing and RNTO is not seen.
    bool Rename(const QByteArray& from, const QByteArray& to);

    // What the server says of `path` asked directly (MLST where it lists by MLSD, and SIZE in
    // binary mode), for a name a listing may not show or not size: a file (or link) there, with
    // its size in *size (kUnknownSize when the server does not say it), a folder, nothing of that
    // name, or Unknown when the server answers neither command (or the connection failed).
    enum class Asked { Absent, File, Folder, Unknown };
    Asked AskServer(const QByteArray& path, int64_t* size);

    // Esc: stops the running transfer (any thread). The command fails with "Прервано.".
    void Abort() { abort_ = true; }
    // A box the interface shows while a command that has no window of its own (a panel's read,
    // F7, F11, a local copy, a login) waits longer than a moment: its Cancel (and Esc) calls
    // Abort(). Made when the wait begins to last, destroyed when the command ends. Not made while
    // an operation with its own progress window runs (OperationRunning).
    std::function<std::unique_ptr<QObject>(FtpClient&)> MakeWaitBox;
    bool Aborted() const { return abortedLast_; }
    QString LastError() const { return lastError_; }

    // Every command sent and reply received, on the waiting thread. Several sinks (the monitor,
    // tests) may listen; the id removes one.
    int AddLogSink(std::function<void(const QString&)> sink);
    void RemoveLogSink(int id);
    // Called once after a command found the connection dropped by the server.
    std::function<void()> OnDisconnected;
    // True from the command that found the connection gone (the server closed it, or stopped
    // answering at all after a login) until a command succeeds again (a new login). The command
    // fails with "Соединение с FTP-сервером потеряно.".
    bool ConnectionLost() const { return lost_; }
    // The loss is told to the user once, by the first that meets it in front of the user (the
    // operation's error box, the panel's read, the monitor): true for that one, false for the rest
    // and while the connection is not lost.
    bool TakeLossNotice();
    // The file-system folder the FTP panel showed before it connected (set by the connection
    // dialog): where the panel goes back when the connection is lost.
    QString ReturnFolder;
    // True while a transfer or delete operation of the program uses the client.
    bool OperationRunning = false;

    // The folder listing cache of one operation (upload of a tree): each remote folder is listed
    // once; uploads into a listed folder update it.
    void BeginListCache();
    void EndListCache();
    // The entry of `name` in `folder` (listed once while the cache is on); nullptr when absent.
    // `twice` (when given) tells whether the listing holds that name more than once.
    const FtpEntry* FindEntry(const QByteArray& folder, const QByteArray& name, bool* twice = nullptr);
    // False, with the reason in LastError(), when `path` cannot go into a command to the server
    // (it holds a control character); nothing is sent.
    bool Sendable(const QByteArray& path);

    // For tests: how many LIST/MLSD commands were sent.
    int ListCount() const { return listCount_; }

    struct Job;  // one command for the worker thread (FtpClient.cpp)

private:
    bool Run(Job& job);
    // False, with the reason in LastError() and the log, when the settings cannot be sent.
    bool SettingsSendable();
    // `failed` (when given) gets the first four letters of the command the server refused.
    // `replies` (when given) gets the server's reply lines.
    bool Quote(const std::vector<QByteArray>& commands, bool* refused = nullptr, QByteArray* failed = nullptr,
               std::vector<QByteArray>* replies = nullptr);
    // Removes the temporary of an upload that did not end well; the words for the user when it
    // may still be on the server (empty when it is gone or was never made).
    QString DropUploadTemporary(const QByteArray& temporary);
    void Log(const QString& line);
    void ClearCache();

    FtpSettings settings_;
    void NewConnection();
    // Makes the handles when there are none (loading libcurl the first time); false with
    // LastError() set when the library cannot be loaded.
    bool OpenHandles();

    void* curl_ = nullptr;
    void* multi_ = nullptr;
    bool loggedIn_ = false;
    QByteArray entryPath_ = "/";
    bool busy_ = false;
    int mlsd_ = -1;  // -1 not tried, 1 the server answers MLSD, 0 it does not
    std::atomic<bool> abort_{false};
    bool abortedLast_ = false;
    bool loginRefused_ = false;
    bool lost_ = false;
    bool lossTold_ = false;
    bool sizeMismatch_ = false;
    QString lastError_;
    std::map<int, std::function<void(const QString&)>> sinks_;
    int nextSink_ = 1;
    bool cacheOn_ = false;
    std::map<QByteArray, std::vector<FtpEntry>> cache_;
    int listCount_ = 0;
    QString listCut_;
};

// Bounds of one folder listing (FtpClient::List).
constexpr int64_t kFtpListingLines = 100000;
constexpr int kFtpListingSeconds = 60;

// "Соединение с FTP-сервером потеряно.": the error of a command that found the connection gone.
QString FtpConnectionLostText();

// "Не удалось прочитать файл <file> (<why>).": a local file of an upload that could not be read,
// in the interface language.
QString FtpLocalReadFailText(const QByteArray& file, const QString& why);

// What a text that is to go to the server is (for the words of a refusal).
// WorkingFolder is the folder the server itself named (its answer to PWD).
enum class FtpText { Name, User, Password, Host, Folder, WorkingFolder };
// Why the text cannot go to the server in a command: it holds a control character (CR and LF
// would end the command and start another). The server's own working folder must also be UTF-8:
// the panel keeps the folder as text, and bytes that are not UTF-8 would come back changed, so the
// commands would act in another folder than the server's. (DEL and the controls above 0x7F are
// UTF-8 and go back as they came, as they do in listed names.) In the interface language; empty
// when it can.
QString FtpControlProblem(FtpText what, QByteArrayView text);
// The refusal of a command on a name that the server's listing holds more than once: which of
// the files the command would reach cannot be told.
QString FtpAmbiguousNameText();

// Percent-encodes an absolute server path for a URL, keeping "/".
QByteArray FtpUrlPath(const QByteArray& path);
// "/a/b/" + name -> "/a/b/name"; the folder of a path and its last name.
QByteArray FtpJoin(const QByteArray& folder, const QByteArray& name);
QByteArray FtpFolderOf(const QByteArray& path);
QByteArray FtpNameOf(const QByteArray& path);

}  // namespace vexlo::locations::ftp

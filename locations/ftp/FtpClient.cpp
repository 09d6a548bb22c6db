#include "locations/ftp/FtpClient.h"
#include "platform/ReplacedFiles.h"
#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "platform/LibraryTable.h"
#include "platform/ListedFile.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"
#include "locations/LocationSource.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace vexlo::locations::ftp {

namespace {

// libcurl and its TLS, SSH, LDAP and Kerberos libraries are opened the first time a command goes
// to a server, not when the program starts: a start that never uses FTP loads none of them. The
// functions are looked up once; the table is complete or the library counts as missing.
#define VEXLO_CURL_FUNCS(X) \
    X(global_init) X(easy_cleanup) X(easy_getinfo) X(easy_init) X(easy_reset) X(easy_setopt) \
    X(multi_add_handle) X(multi_cleanup) X(multi_info_read) X(multi_init) X(multi_perform) \
    X(multi_poll) X(multi_remove_handle) X(slist_append) X(slist_free_all)
struct CurlLib {
#define VEXLO_CURL_FIELD(n) decltype(&::curl_##n) n = nullptr;
    VEXLO_CURL_FUNCS(VEXLO_CURL_FIELD)
#undef VEXLO_CURL_FIELD
    bool ok = false;
    QString error;
};

const CurlLib& LoadCurl() {
    static const CurlLib lib = [] {
        CurlLib l;
        std::string error;
#define VEXLO_CURL_SYMBOL(n) {"curl_" #n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libcurl.so.4", {VEXLO_CURL_FUNCS(VEXLO_CURL_SYMBOL)}, &error);
#undef VEXLO_CURL_SYMBOL
        if (l.ok) l.global_init(CURL_GLOBAL_DEFAULT);
        l.error = QString::fromStdString(error);
        return l;
    }();
    return lib;
}

// The table of a loaded library (only reached once LoadCurl() said it is there).
const CurlLib& Curl() { return LoadCurl(); }

constexpr qsizetype kMaxListing = 64 * 1024 * 1024;

// The bounds of a listing (tests may set others).
std::atomic<int64_t> g_listingLines{kFtpListingLines};
std::atomic<int> g_listingSeconds{kFtpListingSeconds};

// libcurl's texts are English only: the codes a user meets get our own words in the interface
// language; the rest a general text with the code's number.
QString ErrorText(CURLcode code, const char* detail) {
    struct Words {
        CURLcode code;
        const char* ru;
        const char* en;
    };
    static const Words kWords[] = {
        {CURLE_ABORTED_BY_CALLBACK, "Прервано.", "Interrupted."},
        {CURLE_LOGIN_DENIED, "Сервер отказал во входе (неверное имя или пароль).",
         "The server refused the login (wrong user name or password)."},
        {CURLE_REMOTE_ACCESS_DENIED, "Сервер отказал в доступе к каталогу или файлу.",
         "The server denied access to the folder or file."},
        {CURLE_REMOTE_FILE_NOT_FOUND, "Файл не найден на сервере.", "The file was not found on the server."},
        {CURLE_COULDNT_CONNECT, "Не удалось подключиться к серверу.", "Could not connect to the server."},
        {CURLE_COULDNT_RESOLVE_HOST, "Сервер с таким именем не найден.", "No server of that name was found."},
        {CURLE_COULDNT_RESOLVE_PROXY, "Не удалось найти прокси-сервер.", "The proxy server was not found."},
        {CURLE_URL_MALFORMAT, "Неверный адрес FTP-сервера.", "Invalid FTP server address."},
        {CURLE_UNSUPPORTED_PROTOCOL, "Протокол адреса не поддерживается.", "The address's protocol is not supported."},
        {CURLE_WEIRD_SERVER_REPLY, "Сервер дал непонятный ответ.", "The server gave a reply that could not be understood."},
        {CURLE_FTP_WEIRD_PASS_REPLY, "Сервер дал непонятный ответ на пароль.",
         "The server gave a reply to the password that could not be understood."},
        {CURLE_FTP_WEIRD_PASV_REPLY, "Сервер не перешёл в пассивный режим.", "The server did not enter passive mode."},
        {CURLE_FTP_WEIRD_227_FORMAT, "Сервер не перешёл в пассивный режим.", "The server did not enter passive mode."},
        {CURLE_FTP_CANT_GET_HOST, "Не удалось открыть соединение для данных.", "The data connection could not be opened."},
        {CURLE_FTP_ACCEPT_FAILED, "Не удалось открыть соединение для данных.", "The data connection could not be opened."},
        {CURLE_FTP_ACCEPT_TIMEOUT, "Сервер не открыл соединение для данных вовремя.",
         "The server did not open the data connection in time."},
        {CURLE_FTP_PORT_FAILED, "Сервер не принял активный режим.", "The server did not accept active mode."},
        {CURLE_FTP_COULDNT_SET_TYPE, "Сервер не перешёл в двоичный режим.", "The server did not switch to binary mode."},
        {CURLE_FTP_COULDNT_RETR_FILE, "Сервер не отдал файл.", "The server did not send the file."},
        {CURLE_FTP_COULDNT_USE_REST, "Сервер не умеет продолжать передачу.", "The server cannot resume a transfer."},
        {CURLE_BAD_DOWNLOAD_RESUME, "Сервер не умеет продолжать передачу.", "The server cannot resume a transfer."},
        {CURLE_PARTIAL_FILE, "Файл передан не полностью.", "The file was transferred only in part."},
        {CURLE_QUOTE_ERROR, "Сервер отказался выполнить команду.", "The server refused the command."},
        {CURLE_UPLOAD_FAILED, "Сервер отказался принять файл.", "The server refused to take the file."},
        {CURLE_REMOTE_DISK_FULL, "На сервере не осталось свободного места.", "There is no space left on the server."},
        {CURLE_REMOTE_FILE_EXISTS, "Такой файл на сервере уже есть.", "The file already exists on the server."},
        {CURLE_WRITE_ERROR, "Не удалось записать принятые данные.", "The received data could not be written."},
        {CURLE_READ_ERROR, "Не удалось прочитать передаваемый файл.", "The file to send could not be read."},
        {CURLE_OUT_OF_MEMORY, "Недостаточно памяти.", "Out of memory."},
        {CURLE_OPERATION_TIMEDOUT, "Сервер не отвечает: время ожидания истекло.", "The server does not answer: the time ran out."},
        {CURLE_GOT_NOTHING, "Сервер ничего не ответил.", "The server gave no answer."},
        {CURLE_SEND_ERROR, "Не удалось отправить данные: соединение прервано.", "Could not send data: the connection broke."},
        {CURLE_RECV_ERROR, "Не удалось принять данные: соединение прервано.", "Could not receive data: the connection broke."},
        {CURLE_SSL_CONNECT_ERROR, "Не удалось установить защищённое соединение.", "The secure connection could not be set up."},
        {CURLE_USE_SSL_FAILED, "Сервер не поддерживает защищённое соединение.", "The server does not support a secure connection."},
        {CURLE_PEER_FAILED_VERIFICATION, "Сертификат сервера не прошёл проверку.", "The server's certificate did not pass the check."},
        {CURLE_FTP_BAD_FILE_LIST, "Сервер дал непонятный список файлов.", "The server gave a file list that could not be understood."},
        {CURLE_TOO_MANY_REDIRECTS, "Слишком много перенаправлений.", "Too many redirections."},
    };
    const bool english = platform::MessagesEnglish();
    for (const Words& w : kWords)
        if (w.code == code) return QString::fromUtf8(english ? w.en : w.ru);
    (void)detail;
    return english ? QStringLiteral("FTP error (libcurl code %1).").arg(int(code))
                   : QStringLiteral("Ошибка FTP (код libcurl %1).").arg(int(code));
}

// A download's local file that could not be written (or put in place): its name and the system's
// reason, as the file operations say it.
QString LocalWriteFailText(const QByteArray& file, int err) {
    // In the interface language here: the text goes into lines the language module cannot match
    // ("<remote path>: ...", "Ошибка: ...").
    return (platform::MessagesEnglish() ? QStringLiteral("The received data could not be written to the file %1 (%2).")
                                        : QStringLiteral("Не удалось записать принятые данные в файл %1 (%2)."))
        .arg(QString::fromStdString(platform::DisplayText(file.toStdString())),
             QString::fromStdString(platform::SystemErrorText(err)));
}

// An upload's local file that could not be read: its name and the system's reason (`err` 0: the
// file ended before the size it had when the upload began).
QString LocalReadFailText(const QByteArray& file, int err) {
    const bool english = platform::MessagesEnglish();
    const QString why = err != 0 ? QString::fromStdString(platform::SystemErrorText(err))
                        : english ? QStringLiteral("it became shorter while it was being sent")
                                  : QStringLiteral("он стал короче во время передачи");
    return FtpLocalReadFailText(file, why);
}

bool DropsConnection(CURLcode code) {
    switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE: return true;
    default: return false;
    }
}

}  // namespace

// One command for the worker thread: what it does with the handle, and what it reports back.
struct FtpClient::Job {
    std::function<void(CURL*)> setup;  // options beyond the common ones
    CURLcode result = CURLE_OK;
    long reply = 0;
    char error[CURL_ERROR_SIZE] = {};
    // Written by the worker, read by the waiting thread.
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{0};
    // The size the server announced in its "150 ... (N bytes)" reply, -1 when it gave none.
    std::atomic<int64_t> announced{-1};
    std::mutex logMutex;
    std::vector<QString> log;
    const FtpProgress* progress = nullptr;
    std::atomic<bool>* abort = nullptr;
    // The local file of a download or an upload: where the data goes or comes from, and the
    // system's error when writing or reading failed.
    int fd = -1;
    QByteArray localFile;
    int writeError = 0;
    // An upload: bytes read so far of the size the file had; readFailed with readError (0 when
    // the file ended early).
    int64_t readDone = 0;
    int64_t readSize = 0;
    bool readFailed = false;
    int readError = 0;
    // A refusal is one of the answers the command asks for (a probe), not an error to log.
    bool refusalExpected = false;
    // A try whose failure the caller handles (MLSD, where LIST follows): its error is not logged.
    bool failureHandled = false;
    // A listing: where its text goes, its lines so far and their bound, and the moment it is cut
    // (0: no bound of time). `cut` tells why it was cut: 1 its size, 2 its time.
    QByteArray* text = nullptr;
    int64_t lines = 0;
    int64_t maxLines = 0;
    int64_t deadlineMs = 0;
    std::atomic<int> cut{0};
    // Run on the worker once the command ended well (a listing is read into entries there).
    std::function<void()> after;
    // The command line last sent (for the words of a refused quote list).
    QByteArray lastSent;
    // Where the server's reply lines go (a command whose answer is read), or nowhere.
    std::vector<QByteArray>* replies = nullptr;
    // The working folder the server named in its answer to PWD when it holds a control character
    // (CR, LF, NUL...); empty when there was none. libcurl sends that folder back ("CWD <folder>")
    // before a later command on the same connection, so such a connection is never used again.
    QByteArray badWorkingFolder;
};

namespace {

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    auto* job = static_cast<FtpClient::Job*>(user);
    QByteArray text(data, qsizetype(size));
    while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
    if (text.isEmpty()) return 0;
    // The password never shows.
    if (type == CURLINFO_HEADER_OUT && text.left(5).toUpper() == "PASS ") text = "PASS ****";
    if (type == CURLINFO_HEADER_OUT) job->lastSent = text.left(4).toUpper();
    if (type == CURLINFO_HEADER_IN && job->lastSent == "PWD" && job->badWorkingFolder.isEmpty()) {
        // The folder between the quotes, read from the bytes as they came (a NUL included); a
        // line that ends inside the quotes was cut by a line break, which is then the character.
        const QByteArrayView raw(data, qsizetype(size));
        const qsizetype open = raw.indexOf('"');
        if (raw.startsWith("257") && open >= 0) {
            const qsizetype close = raw.lastIndexOf('"');
            const QByteArrayView folder = close > open ? raw.sliced(open + 1, close - open - 1) : raw.sliced(open + 1);
            if (!FtpControlProblem(FtpText::WorkingFolder, folder).isEmpty()) job->badWorkingFolder = folder.toByteArray();
        }
    }
    if (type == CURLINFO_HEADER_IN && job->replies)
        for (QByteArray line : text.split('\n')) {
            if (line.endsWith('\r')) line.chop(1);
            job->replies->push_back(line);
        }
    if (type == CURLINFO_HEADER_IN && (text.startsWith("150") || text.startsWith("125"))) {
        // "150 Opening BINARY mode data connection for f (1234 bytes)"
        const qsizetype close = text.lastIndexOf(" bytes)");
        const qsizetype open = close > 0 ? text.lastIndexOf('(', close) : -1;
        bool ok = false;
        const qlonglong n = open >= 0 ? text.mid(open + 1, close - open - 1).trimmed().toLongLong(&ok) : 0;
        if (ok && n >= 0) {
            job->announced = n;
            job->total = n;
        }
    }
    const QString line = (type == CURLINFO_HEADER_OUT ? QStringLiteral("> ") : QStringLiteral("< ")) + QString::fromUtf8(text);
    std::lock_guard<std::mutex> lock(job->logMutex);
    job->log.push_back(line);
    return 0;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* job = static_cast<FtpClient::Job*>(user);
    job->done = int64_t(dlnow > 0 ? dlnow : ulnow);
    const int64_t total = int64_t(dltotal > 0 ? dltotal : ultotal);
    if (total > 0) job->total = total;
    if (job->abort && job->abort->load()) return 1;
    // A listing that goes on past its time is cut there (a server may send one for ever).
    if (job->deadlineMs > 0 && NowMs() >= job->deadlineMs) {
        job->cut = 2;
        return 1;
    }
    return 0;
}

// A listing's text, cut at its bounds: so many lines, so many bytes.
size_t AppendCallback(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FtpClient::Job*>(user);
    QByteArray& out = *job->text;
    const size_t n = size * count;
    size_t take = n;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', n - size_t(p - data)))) != nullptr;) {
        ++p;
        if (++job->lines >= job->maxLines) {
            take = size_t(p - data);
            job->cut = 1;
            break;
        }
        if (size_t(p - data) >= n) break;
    }
    if (out.size() + qsizetype(take) > kMaxListing) {
        take = size_t(kMaxListing - out.size());
        job->cut = 1;
    }
    out.append(data, qsizetype(take));
    return job->cut ? 0 : n;
}

size_t WriteFdCallback(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FtpClient::Job*>(user);
    const size_t n = size * count;
    size_t written = 0;
    while (written < n) {
        const ssize_t w = ::write(job->fd, data + written, n - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The reason goes with the failure (a full disk above all); a write that writes
            // nothing is a full one.
            job->writeError = w < 0 ? errno : ENOSPC;
            return 0;
        }
        written += size_t(w);
    }
    return n;
}

size_t ReadFdCallback(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FtpClient::Job*>(user);
    for (;;) {
        const ssize_t r = ::read(job->fd, data, size * count);
        if (r < 0 && errno == EINTR) continue;
        // A read that fails, or a file that ends before its announced size, is a failure of its
        // own (not the user's abort, which ends a transfer the same way for curl).
        if (r < 0 || (r == 0 && job->readDone < job->readSize)) {
            job->readFailed = true;
            job->readError = r < 0 ? errno : 0;
            return CURL_READFUNC_ABORT;
        }
        job->readDone += r;
        return size_t(r);
    }
}

bool IsUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

QString FtpLocalReadFailText(const QByteArray& file, const QString& why) {
    return (platform::MessagesEnglish() ? QStringLiteral("The file %1 could not be read (%2).")
                                        : QStringLiteral("Не удалось прочитать файл %1 (%2)."))
        .arg(QString::fromStdString(platform::DisplayText(file.toStdString())), why);
}

void FtpClient::SetListingBounds(int64_t lines, int seconds) {
    g_listingLines = lines > 0 ? lines : kFtpListingLines;
    g_listingSeconds = seconds > 0 ? seconds : kFtpListingSeconds;
}

QString FtpConnectionLostText() {
    // In the interface language here, like LocalWriteFailText: it goes into "<path>: ..." lines.
    return platform::MessagesEnglish() ? QStringLiteral("The connection to the FTP server was lost.")
                                       : QStringLiteral("Соединение с FTP-сервером потеряно.");
}

QString FtpControlProblem(FtpText what, QByteArrayView text) {
    const QString control = ControlCharacterIn(text);
    if (control.isEmpty() && what == FtpText::WorkingFolder &&
        !platform::IsValidUtf8(std::string_view(text.data(), size_t(text.size()))))
        return platform::MessagesEnglish()
                   ? QStringLiteral("The working folder the FTP server named is not UTF-8: it cannot be sent back unchanged, "
                                    "the connection is closed.")
                   : QStringLiteral("Рабочий каталог, который назвал FTP-сервер, не в кодировке UTF-8: его нельзя отправить "
                                    "обратно без искажений, соединение закрыто.");
    if (control.isEmpty()) return {};
    struct Words {
        const char* ru;
        const char* en;
    };
    // Indexed by FtpText. The texts never show the text itself: it may be a password.
    static const Words kWords[] = {
        {"Имя содержит управляющий символ (%1): его нельзя отправить FTP-серверу.",
         "The name holds a control character (%1): it cannot be sent to the FTP server."},
        {"Имя пользователя содержит управляющий символ (%1): его нельзя отправить FTP-серверу.",
         "The user name holds a control character (%1): it cannot be sent to the FTP server."},
        {"Пароль содержит управляющий символ (%1): его нельзя отправить FTP-серверу.",
         "The password holds a control character (%1): it cannot be sent to the FTP server."},
        {"Адрес FTP-сервера содержит управляющий символ (%1).", "The FTP server's address holds a control character (%1)."},
        {"Директория содержит управляющий символ (%1): её нельзя отправить FTP-серверу.",
         "The folder holds a control character (%1): it cannot be sent to the FTP server."},
        {"Рабочий каталог, который назвал FTP-сервер, содержит управляющий символ (%1): соединение закрыто.",
         "The working folder the FTP server named holds a control character (%1): the connection is closed."},
    };
    const Words& w = kWords[int(what)];
    return QString::fromUtf8(platform::MessagesEnglish() ? w.en : w.ru).arg(control);
}

QString FtpAmbiguousNameText() {
    return platform::MessagesEnglish()
               ? QStringLiteral("The server lists this name more than once: which of the files is meant cannot be told.")
               : QStringLiteral("Сервер показывает это имя несколько раз: какой из файлов имеется в виду, не понять.");
}

QByteArray FtpUrlPath(const QByteArray& path) {
    // "%2F" first: the path is absolute on the server, not relative to the login folder.
    QByteArray out = "/%2F";
    qsizetype i = path.startsWith('/') ? 1 : 0;
    static const char hex[] = "0123456789ABCDEF";
    for (; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/' || IsUnreserved(c)) {
            out += c;
        } else {
            out += '%';
            out += hex[(uchar(c) >> 4) & 15];
            out += hex[uchar(c) & 15];
        }
    }
    return out;
}

QByteArray FtpJoin(const QByteArray& folder, const QByteArray& name) {
    QByteArray out = folder.isEmpty() ? QByteArray("/") : folder;
    if (!out.endsWith('/')) out += '/';
    return out + name;
}

QByteArray FtpFolderOf(const QByteArray& path) {
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    const qsizetype cut = p.lastIndexOf('/');
    return cut <= 0 ? QByteArray("/") : p.left(cut + 1);
}

QByteArray FtpNameOf(const QByteArray& path) {
    QByteArray p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p.mid(p.lastIndexOf('/') + 1);
}

// The handles are made by the first command (OpenHandles), which is what loads libcurl.
FtpClient::FtpClient() = default;

FtpClient::~FtpClient() {
    if (curl_) Curl().easy_cleanup(static_cast<CURL*>(curl_));
    // The open connection lives in the multi handle's cache: cleaning it sends QUIT.
    if (multi_) Curl().multi_cleanup(static_cast<CURLM*>(multi_));
}

void FtpClient::NewConnection() {
    if (curl_) Curl().easy_cleanup(static_cast<CURL*>(curl_));
    if (multi_) Curl().multi_cleanup(static_cast<CURLM*>(multi_));
    curl_ = nullptr;
    multi_ = nullptr;
}

bool FtpClient::OpenHandles() {
    if (curl_ && multi_) return true;
    const CurlLib& lib = LoadCurl();
    if (!lib.ok) {
        lastError_ = QStringLiteral("Библиотека FTP (libcurl) не загружена: ") + lib.error;
        return false;
    }
    if (!curl_) curl_ = lib.easy_init();
    if (!multi_) multi_ = lib.multi_init();
    return curl_ && multi_;
}

FtpClient& FtpClient::Instance() {
    static FtpClient client;
    return client;
}

void FtpClient::SetSettings(const FtpSettings& settings) {
    const bool sameServer = settings.host == settings_.host && settings.port == settings_.port &&
                            settings.user == settings_.user;
    settings_ = settings;
    if (settings_.port <= 0) settings_.port = 21;
    if (!sameServer) {
        loggedIn_ = false;
        mlsd_ = -1;
        // A new server gets a new connection.
        if (!busy_) NewConnection();
    }
}

QString FtpClient::LocationText() const {
    QString text = QStringLiteral("ftp://") + settings_.host;
    if (settings_.port != 21) text += QLatin1Char(':') + QString::number(settings_.port);
    return text;
}

bool FtpClient::Serves(const QString& location) const {
    if (settings_.host.isEmpty()) return false;
    QString l = location;
    while (l.endsWith(QLatin1Char('/'))) l.chop(1);
    const QString mine = LocationText();
    if (l.compare(mine, Qt::CaseInsensitive) == 0) return true;
    return settings_.port == 21 && l.compare(mine + QStringLiteral(":21"), Qt::CaseInsensitive) == 0;
}

int FtpClient::AddLogSink(std::function<void(const QString&)> sink) {
    const int id = nextSink_++;
    sinks_[id] = std::move(sink);
    return id;
}

void FtpClient::RemoveLogSink(int id) { sinks_.erase(id); }

void FtpClient::Log(const QString& line) {
    const auto sinks = sinks_;  // a sink may remove itself
    for (const auto& [id, sink] : sinks)
        if (sink) sink(line);
}

bool FtpClient::SettingsSendable() {
    const std::pair<FtpText, QString> texts[] = {
        {FtpText::User, settings_.user}, {FtpText::Password, settings_.password}, {FtpText::Host, settings_.host}};
    for (const auto& [what, text] : texts) {
        const QString why = FtpControlProblem(what, text.toUtf8());
        if (why.isEmpty()) continue;
        lastError_ = why;
        Log(QStringLiteral("Ошибка: ") + lastError_);
        return false;
    }
    return true;
}

bool FtpClient::Sendable(const QByteArray& path) {
    const QString why = FtpControlProblem(FtpText::Name, path);
    if (why.isEmpty()) return true;
    lastError_ = why;
    Log(QStringLiteral("Ошибка: ") + lastError_);
    return false;
}

bool FtpClient::Run(Job& job) {
    lastError_.clear();
    abortedLast_ = false;
    loginRefused_ = false;
    // libcurl sends the user name and the password as they are: a line break in them would be a
    // command of its own.
    if (!SettingsSendable()) return false;
    if (busy_) {
        lastError_ = QStringLiteral("FTP-клиент занят другой командой.");
        return false;
    }
    if (settings_.host.isEmpty()) {
        lastError_ = QStringLiteral("Нет подключения к FTP.");
        return false;
    }
    if (!OpenHandles()) {
        if (lastError_.isEmpty()) lastError_ = QStringLiteral("Нет подключения к FTP.");
        Log(QStringLiteral("Ошибка: ") + lastError_);
        return false;
    }
    busy_ = true;
    abort_ = false;
    CURL* c = static_cast<CURL*>(curl_);
    // Reset keeps the open connection; every command sets its options afresh.
    Curl().easy_reset(c);
    Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(c, CURLOPT_USERNAME, settings_.user.toUtf8().constData());
    Curl().easy_setopt(c, CURLOPT_PASSWORD, settings_.password.toUtf8().constData());
    Curl().easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // A server (or a data connection) that stops answering is given up in a while, with a
    // message; the wait box's Cancel ends it sooner.
    Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    Curl().easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, 20000L);
    Curl().easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, 30L);
    Curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    Curl().easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);  // binary transfers
    if (!settings_.passive) Curl().easy_setopt(c, CURLOPT_FTPPORT, "-");
    Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, job.error);
    Curl().easy_setopt(c, CURLOPT_VERBOSE, 1L);
    Curl().easy_setopt(c, CURLOPT_DEBUGFUNCTION, DebugCallback);
    Curl().easy_setopt(c, CURLOPT_DEBUGDATA, &job);
    Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    Curl().easy_setopt(c, CURLOPT_XFERINFODATA, &job);
    Curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
    Curl().easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    job.abort = &abort_;
    job.setup(c);

    // The worker performs; this thread waits in an event loop that the worker's end quits.
    std::atomic<bool> finished{false};
    QEventLoop loop;
    QTimer tick;
    int64_t shownDone = -1;
    const auto flush = [&] {
        std::vector<QString> lines;
        {
            std::lock_guard<std::mutex> lock(job.logMutex);
            lines.swap(job.log);
        }
        for (const QString& l : lines) Log(l);
        const int64_t d = job.done.load();
        if (job.progress && *job.progress && d != shownDone) {
            shownDone = d;
            (*job.progress)(d, job.total.load());
        }
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, flush);
    CURLM* multi = static_cast<CURLM*>(multi_);
    std::thread worker([&] {
        // The multi interface with a short poll: curl 7.88 can sit out a whole second before it
        // drives a new data connection on a reused control connection; polling often caps
        // that wait at 10 ms (it cost up to 1 s per small file otherwise).
        job.result = CURLE_OK;
        Curl().multi_add_handle(multi, c);
        int running = 1;
        while (running) {
            if (Curl().multi_perform(multi, &running) != CURLM_OK) {
                job.result = CURLE_FAILED_INIT;
                break;
            }
            if (running) Curl().multi_poll(multi, nullptr, 0, 10, nullptr);
        }
        int left = 0;
        while (CURLMsg* msg = Curl().multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) job.result = msg->data.result;
        Curl().multi_remove_handle(multi, c);
        Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &job.reply);
        // A listing cut at its bounds is what came before the cut.
        if (job.cut != 0 && (job.result == CURLE_WRITE_ERROR || job.result == CURLE_ABORTED_BY_CALLBACK) &&
            !(job.cut == 2 && abort_.load()))
            job.result = CURLE_OK;
        if (job.result == CURLE_OK && job.after) job.after();
        finished = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // A wait that lasts gets the interface's box with its Cancel, unless an operation's window
    // (which has its own) runs.
    std::unique_ptr<QObject> waitBox;
    QTimer boxTimer;
    boxTimer.setSingleShot(true);
    QObject::connect(&boxTimer, &QTimer::timeout, &loop, [&] {
        if (!finished && !OperationRunning && MakeWaitBox) waitBox = MakeWaitBox(*this);
    });
    if (QCoreApplication::instance()) {
        tick.start(50);
        boxTimer.start(300);
        while (!finished) {
            // No event loop runs any more once the program is leaving (its window closed): the
            // command stops, and its end is waited for here.
            if (loop.exec() < 0 && !finished) {
                abort_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        tick.stop();
        boxTimer.stop();
    }
    worker.join();
    waitBox.reset();
    flush();
    busy_ = false;
    // No command may carry a control character, whatever the server said: a connection whose
    // working folder holds one (libcurl would send it back in a CWD) goes at once, unused, and the
    // command fails with the reason.
    if (job.badWorkingFolder.isEmpty()) {
        char* entry = nullptr;
        if (Curl().easy_getinfo(c, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
            if (!FtpControlProblem(FtpText::WorkingFolder, QByteArrayView(entry)).isEmpty()) job.badWorkingFolder = entry;
    }
    if (!job.badWorkingFolder.isEmpty()) {
        lastError_ = FtpControlProblem(FtpText::WorkingFolder, job.badWorkingFolder);
        Log(QStringLiteral("Ошибка: ") + lastError_);
        NewConnection();
        loggedIn_ = false;
        return false;
    }
    if (job.result == CURLE_OK) {
        loggedIn_ = true;
        lost_ = false;
        return true;
    }
    abortedLast_ = job.result == CURLE_ABORTED_BY_CALLBACK && !job.readFailed && job.cut == 0;
    loginRefused_ = job.result == CURLE_LOGIN_DENIED;
    lastError_ = ErrorText(job.result, job.error);
    // The file to send could not be read: the file and the system's reason.
    if (job.readFailed) lastError_ = LocalReadFailText(job.localFile, job.readError);
    // The received data could not be stored: the file and the system's reason.
    if (job.result == CURLE_WRITE_ERROR && job.writeError != 0) lastError_ = LocalWriteFailText(job.localFile, job.writeError);
    // A data connection the server never lets open (a passive port on which nothing answers): the
    // connection itself still works; the command fails in its own words.
    const bool dataTimeout = (job.result == CURLE_OPERATION_TIMEDOUT || job.result == CURLE_COULDNT_CONNECT) &&
                             (job.lastSent == "EPSV" || job.lastSent == "PASV");
    if (dataTimeout) lastError_ = ErrorText(CURLE_FTP_ACCEPT_TIMEOUT, job.error);
    if (abortedLast_) Log(QStringLiteral("Передача прервана."));
    else if (!(job.refusalExpected && job.result == CURLE_QUOTE_ERROR) && !job.failureHandled)
        Log(QStringLiteral("Ошибка: ") + lastError_);
    // A server that was logged in and now drops the connection or no longer answers at all:
    // the connection is lost (not just this command refused).
    const bool hadSession = loggedIn_;
    const bool gone = !dataTimeout && (DropsConnection(job.result) || (hadSession && (job.result == CURLE_COULDNT_CONNECT ||
                                                                                       job.result == CURLE_COULDNT_RESOLVE_HOST)));
    if (job.result == CURLE_LOGIN_DENIED || (job.result == CURLE_COULDNT_CONNECT && !dataTimeout) ||
        job.result == CURLE_COULDNT_RESOLVE_HOST) {
        loggedIn_ = false;
    }
    // While the connection is lost, a server that still does not answer says so again.
    if (lost_ && (gone || job.result == CURLE_COULDNT_CONNECT)) lastError_ = FtpConnectionLostText();
    if (gone && hadSession) {
        loggedIn_ = false;
        lost_ = true;
        lossTold_ = false;
        lastError_ = FtpConnectionLostText();
        Log(QStringLiteral("Сервер разорвал соединение."));
        // The dead connection goes; the next login makes a new one.
        NewConnection();
        if (OnDisconnected) OnDisconnected();
    }
    return false;
}

namespace {

QByteArray BaseUrl(const FtpSettings& s) {
    return "ftp://" + s.host.toUtf8() + ':' + QByteArray::number(s.port);
}

}  // namespace

bool FtpClient::Login() {
    Job job;
    const QByteArray url = BaseUrl(settings_) + "/";
    job.setup = [url](CURL* c) {
        Curl().easy_setopt(c, CURLOPT_URL, url.constData());
        Curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
    };
    Log(QStringLiteral("Подключение к ") + LocationText() + QStringLiteral("..."));
    const bool ok = Run(job);
    loggedIn_ = ok;
    entryPath_ = "/";
    if (ok) {
        char* entry = nullptr;
        if (Curl().easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry &&
            entry[0] == '/') {
            entryPath_ = entry;
            if (!entryPath_.endsWith('/')) entryPath_ += '/';
        }
    }
    return ok;
}

void FtpClient::Disconnect() {
    if (busy_) {
        abort_ = true;
        return;
    }
    NewConnection();
    if (loggedIn_) Log(QStringLiteral("Отключено."));
    loggedIn_ = false;
    ClearCache();
}

bool FtpClient::List(const QByteArray& folder, std::vector<FtpEntry>& out) {
    out.clear();
    listCut_.clear();
    QByteArray dir = folder.isEmpty() ? QByteArray("/") : folder;
    if (!dir.endsWith('/')) dir += '/';
    if (!Sendable(dir)) return false;
    const QByteArray url = BaseUrl(settings_) + FtpUrlPath(dir);
    QByteArray text;
    FtpListingResult parsed;
    int cut = 0;
    bool usedMlsd = mlsd_ != 0;
    // The first MLSD is a probe: a server that does not know it is listed by LIST, which is no
    // error (said so in the monitor); an error that ends the listing is logged below.
    const bool probe = usedMlsd && mlsd_ == -1;
    const auto attempt = [&](bool mlsd) {
        text.clear();
        parsed = {};
        Job job;
        job.failureHandled = mlsd && probe;
        job.text = &text;
        job.maxLines = g_listingLines.load();
        job.deadlineMs = NowMs() + int64_t(g_listingSeconds.load()) * 1000;
        // Read into entries on the worker: a listing of any length never holds the interface.
        job.after = [&job, &text, &parsed, mlsd] {
            if (job.cut != 0) {
                // What follows the last whole line is no entry; and the last entry's name may go
                // on in the lines not read (a name holding a line break), so it goes too.
                text.truncate(text.lastIndexOf('\n') + 1);
            }
            parsed = ParseFtpListing(text, mlsd);
            if (job.cut != 0 && !parsed.entries.empty()) parsed.entries.pop_back();
            QByteArray().swap(text);
        };
        job.setup = [&](CURL* c) {
            Curl().easy_setopt(c, CURLOPT_URL, url.constData());
            if (mlsd) Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, "MLSD");
            Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendCallback);
            Curl().easy_setopt(c, CURLOPT_WRITEDATA, &job);
        };
        ++listCount_;
        const bool ok = Run(job);
        cut = ok ? job.cut.load() : 0;
        return std::make_pair(ok, job.result);
    };
    auto [ok, code] = attempt(usedMlsd);
    // (A data connection that timed out would time out again.)
    if (!ok && usedMlsd && mlsd_ == -1 && code != CURLE_REMOTE_ACCESS_DENIED && code != CURLE_ABORTED_BY_CALLBACK &&
        code != CURLE_LOGIN_DENIED && code != CURLE_COULDNT_CONNECT && code != CURLE_OPERATION_TIMEDOUT) {
        // The server may not know MLSD: the classic listing.
        Log(QStringLiteral("Сервер не выполнил MLSD: список каталога берётся командой LIST."));
        usedMlsd = false;
        std::tie(ok, code) = attempt(false);
        if (ok) mlsd_ = 0;
    } else if (ok && usedMlsd) {
        mlsd_ = 1;
    } else if (!ok && probe && !abortedLast_) {
        Log(QStringLiteral("Ошибка: ") + lastError_);
    }
    if (!ok) return false;
    if (cut != 0) {
        const bool english = platform::MessagesEnglish();
        listCut_ = cut == 2 ? (english ? QStringLiteral("The server went on sending the folder's listing for more than %1 s: "
                                                        "only what came in that time is shown.")
                                       : QStringLiteral("Сервер передавал список каталога дольше %1 с: показано только то, "
                                                        "что пришло за это время."))
                                  .arg(g_listingSeconds.load())
                            : (english ? QStringLiteral("The server's listing of the folder is too long: only its first %1 "
                                                        "lines are shown.")
                                       : QStringLiteral("Список каталога на сервере слишком длинный: показаны только первые "
                                                        "%1 строк."))
                                  .arg(g_listingLines.load());
        Log(listCut_);
    }
    if (parsed.tooLong > 0) {
        const QString words = LongNamesLeftOutText(parsed.tooLong, parsed.longest);
        Log(words);
        listCut_ = listCut_.isEmpty() ? words : listCut_ + QLatin1Char('\n') + words;
    }
    for (const QByteArray& bad : parsed.refused) {
        QByteArray shown = bad;
        shown.replace('\0', "\\0");
        Log(QStringLiteral("Имя отклонено: \"") + QString::fromUtf8(shown) + QLatin1Char('"'));
    }
    for (const QByteArray& name : parsed.sizeUnread)
        Log(QStringLiteral("Размер не прочитан (показан как 0): \"") + QString::fromUtf8(name) + QLatin1Char('"'));
    out = std::move(parsed.entries);
    if (cacheOn_) cache_[dir] = out;
    return true;
}

namespace {

std::atomic<bool> g_unnamedTemporaries{true};

// ".vexlo-part-<pid>-<random>": the hidden name of a download where it cannot be unnamed.
std::string PartName(std::string_view) {
    return ".vexlo-part-" + std::to_string(::getpid()) + '-' + platform::RandomHex(8);
}

}  // namespace

void FtpClient::UseUnnamedTemporaries(bool on) { g_unnamedTemporaries = on; }

bool FtpClient::TakeLossNotice() {
    if (!lost_ || lossTold_) return false;
    lossTold_ = true;
    return true;
}

bool FtpClient::Download(const QByteArray& remote, const QByteArray& localFile, const FtpProgress& progress,
                         int64_t writeTime, int64_t expectedSize, const QByteArray& shownFile) {
    const QByteArray shown = shownFile.isEmpty() ? localFile : shownFile;
    sizeMismatch_ = false;
    if (!Sendable(remote)) return false;
    if (!SafeRemoteName(FtpNameOf(remote))) {
        lastError_ = QStringLiteral("Недопустимое имя файла.");
        return false;
    }
    // In the target's folder: the final link or rename stays on one file system.
    const QByteArray folder = localFile.left(localFile.lastIndexOf('/') + 1);
    // What killed downloads (or other writers) recorded in this folder and left goes first.
    platform::RemoveLeftoverWorkFiles(folder.isEmpty() ? std::string(".") : folder.toStdString());
    platform::TWholeFileWriter part;
    if (const int err = part.Open(localFile.toStdString(), 0666, PartName, g_unnamedTemporaries)) {
        lastError_ = LocalWriteFailText(shown, err);
        return false;
    }
    Job job;
    job.progress = &progress;
    job.fd = part.Fd();
    job.localFile = shown;
    if (expectedSize > 0) job.total = expectedSize;
    const QByteArray url = BaseUrl(settings_) + FtpUrlPath(remote);
    job.setup = [&](CURL* c) {
        Curl().easy_setopt(c, CURLOPT_URL, url.constData());
        Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteFdCallback);
        Curl().easy_setopt(c, CURLOPT_WRITEDATA, &job);
        // Read until the server ends the data instead of stopping at the announced size: what
        // it sends beyond that is kept and the difference reported below.
        Curl().easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    };
    bool ok = Run(job);
    bool longer = false;
    if (ok) {
        struct stat st {};
        const int64_t got = ::fstat(part.Fd(), &st) == 0 ? int64_t(st.st_size) : -1;
        const int64_t announced = job.announced >= 0 ? job.announced.load() : expectedSize;
        if (got >= 0 && announced >= 0 && got != announced) {
            sizeMismatch_ = true;
            // In the interface language here: the text goes into lines the language module
            // cannot match ("<remote path>: ...", "Ошибка: ...").
            const bool english = platform::MessagesEnglish();
            if (got < announced) {
                ok = false;
                lastError_ = (english ? QStringLiteral("The server sent less data than it announced: %1 bytes instead of %2. The file was not saved.")
                                      : QStringLiteral("Сервер прислал меньше данных, чем объявил: %1 байт вместо %2. Файл не сохранён."))
                                 .arg(got)
                                 .arg(announced);
            } else {
                longer = true;
                lastError_ = (english ? QStringLiteral("The server sent more data than it announced: %1 bytes instead of %2. The file was saved whole.")
                                      : QStringLiteral("Сервер прислал больше данных, чем объявил: %1 байт вместо %2. Файл сохранён целиком."))
                                 .arg(got)
                                 .arg(announced);
            }
            Log(QStringLiteral("Ошибка: ") + lastError_);
        }
    }
    if (ok && writeTime > 0) {
        const struct timespec times[2] = {{writeTime, 0}, {writeTime, 0}};
        ::futimens(part.Fd(), times);
    }
    if (ok) {
        int err = platform::TakeReplacedMode(part.Fd(), part.FolderFd(), part.TargetName().c_str(), 0666);
        // A flush that fails fails the download: the old file stays.
        if (!err && ::fsync(part.Fd()) != 0) err = errno;
        if (!err) err = part.Place(true);
        if (err) {
            ok = false;
            lastError_ = LocalWriteFailText(shown, err);
        }
    }
    if (const int err = part.Close(); err && ok) {
        ok = false;
        lastError_ = LocalWriteFailText(shown, err);
    }
    // What was not put in place goes with `part`.
    // With more data than announced everything the server sent is in place; the difference still
    // fails the command (the reason stays in lastError_).
    return ok && !longer;
}

namespace {

// ".vexlo-up-<pid>-<random>": where an upload's data goes until it is whole. Hex digits only:
// nothing in it can steer a command or a path on any server.
QByteArray UploadTemporaryName() {
    return ".vexlo-up-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::fromStdString(platform::RandomHex(8));
}

}  // namespace

QString FtpClient::DropUploadTemporary(const QByteArray& temporary) {
    const bool english = platform::MessagesEnglish();
    const QString shown = QString::fromUtf8(temporary);
    const QString left = english ? QStringLiteral("What was sent may be left on the server as %1: it could not be removed.")
                                 : QStringLiteral("Переданная часть может остаться на сервере под именем %1: её не удалось удалить.");
    if (lost_) return left.arg(shown);
    bool refused = false;
    if (Quote({"DELE " + temporary}, &refused)) return {};
    if (!refused) return left.arg(shown);
    // Refused: the server may never have made it (a STOR it refused at once). Its folder says.
    std::vector<FtpEntry> entries;
    const QString why = listCut_;
    if (!List(FtpFolderOf(temporary), entries) || !listCut_.isEmpty()) {
        listCut_ = why;
        return left.arg(shown);
    }
    const QByteArray name = FtpNameOf(temporary);
    if (std::any_of(entries.begin(), entries.end(), [&](const FtpEntry& e) { return e.name == name; })) return left.arg(shown);
    return {};
}

bool FtpClient::Upload(int fd, const QByteArray& shown, const QByteArray& remote, const FtpProgress& progress) {
    // Nothing of this command has run yet: a failure here is never taken for an earlier abort.
    abortedLast_ = false;
    if (!Sendable(remote)) return false;
    if (!SafeRemoteName(FtpNameOf(remote))) {
        lastError_ = QStringLiteral("Недопустимое имя файла.");
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        lastError_ = LocalReadFailText(shown, errno);
        return false;
    }
    const QByteArray temporary = FtpJoin(FtpFolderOf(remote), UploadTemporaryName());
    Job job;
    job.progress = &progress;
    job.total = int64_t(st.st_size);
    job.fd = fd;
    job.localFile = shown;
    job.readSize = int64_t(st.st_size);
    const QByteArray url = BaseUrl(settings_) + FtpUrlPath(temporary);
    job.setup = [&](CURL* c) {
        Curl().easy_setopt(c, CURLOPT_URL, url.constData());
        Curl().easy_setopt(c, CURLOPT_UPLOAD, 1L);
        Curl().easy_setopt(c, CURLOPT_READFUNCTION, ReadFdCallback);
        Curl().easy_setopt(c, CURLOPT_READDATA, &job);
        Curl().easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(st.st_size));
    };
    const auto joined = [](const QString& a, const QString& b) { return b.isEmpty() ? a : a + QLatin1Char(' ') + b; };
    if (!Run(job)) {
        // Cut short: what came goes, so that nothing cut is ever taken for the file.
        const QString why = lastError_;
        const bool aborted = abortedLast_;
        lastError_ = joined(why, DropUploadTemporary(temporary));
        abortedLast_ = aborted;
        return false;
    }
    const bool english = platform::MessagesEnglish();
    // What was sent is the file as it was opened only while nothing wrote it meanwhile (the rule
    // a copy checks its source by). A file written in place during the send may have gone half
    // old, half new: it never takes the name.
    if (!platform::StillAsOpened(fd, st)) {
        lastError_ = joined(FtpLocalReadFailText(shown, english ? QStringLiteral("it changed while it was being sent")
                                                                : QStringLiteral("он изменился во время передачи")),
                            DropUploadTemporary(temporary));
        return false;
    }
    // Whole: it takes its name. A server that does not rename over an existing name has the old
    // file removed first (the new one is whole by then).
    bool refused = false;
    QByteArray failed;
    bool placed = Quote({"RNFR " + temporary, "RNTO " + remote}, &refused, &failed);
    bool oldGone = false;
    if (!placed && refused && failed == "RNTO" && !lost_) {
        bool deleteRefused = false;
        if (Quote({"DELE " + remote}, &deleteRefused)) {
            oldGone = true;
            placed = Quote({"RNFR " + temporary, "RNTO " + remote});
        }
    }
    if (!placed) {
        const QString why = (english ? QStringLiteral("The server did not give the sent file its name (%1).")
                                     : QStringLiteral("Сервер не дал переданному файлу его имя (%1)."))
                                .arg(lastError_);
        if (oldGone || lost_)
            lastError_ = joined(why, (english ? QStringLiteral("The whole file is on the server as %1.")
                                              : QStringLiteral("Файл передан целиком и остался на сервере под именем %1."))
                                         .arg(QString::fromUtf8(temporary)));
        else
            lastError_ = joined(why, DropUploadTemporary(temporary));
        return false;
    }
    if (cacheOn_) {
        auto it = cache_.find(FtpFolderOf(remote));
        if (it != cache_.end()) {
            const QByteArray name = FtpNameOf(remote);
            auto e = std::find_if(it->second.begin(), it->second.end(), [&](const FtpEntry& x) { return x.name == name; });
            if (e == it->second.end()) {
                FtpEntry n;
                n.name = name;
                it->second.push_back(n);
                e = it->second.end() - 1;
            }
            e->size = int64_t(st.st_size);
        }
    }
    return true;
}

// Single commands go as a quote list on an empty request: a refusing reply fails the command.
// `refused` (when given) tells a refusal by the server from a failure of the connection; such a
// refusal is then an expected answer and is not logged as an error.
bool FtpClient::Quote(const std::vector<QByteArray>& commands, bool* refused, QByteArray* failed,
                      std::vector<QByteArray>* replies) {
    if (refused) *refused = false;
    if (failed) failed->clear();
    if (replies) replies->clear();
    // curl sends a quoted command as it is.
    for (const QByteArray& q : commands)
        if (!Sendable(q)) return false;
    if (!OpenHandles()) return false;
    Job job;
    job.refusalExpected = refused != nullptr;
    job.replies = replies;
    const QByteArray url = BaseUrl(settings_) + "/";
    curl_slist* list = nullptr;
    for (const QByteArray& q : commands) list = Curl().slist_append(list, q.constData());
    job.setup = [&](CURL* c) {
        Curl().easy_setopt(c, CURLOPT_URL, url.constData());
        Curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
        Curl().easy_setopt(c, CURLOPT_QUOTE, list);
    };
    const bool ok = Run(job);
    Curl().slist_free_all(list);
    if (refused) *refused = job.result == CURLE_QUOTE_ERROR;
    if (failed && job.result == CURLE_QUOTE_ERROR) *failed = job.lastSent;
    return ok;
}

namespace {

// The code of the last reply among `replies` (0 when there is none).
int LastReplyCode(const std::vector<QByteArray>& replies) {
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
        bool ok = false;
        const int code = it->size() >= 3 ? it->left(3).toInt(&ok) : 0;
        if (ok && code >= 100) return code;
    }
    return 0;
}

// A refusal that says the command is not known or not carried out here (not "no such file").
bool NotImplemented(int code) { return code == 500 || code == 501 || code == 502 || code == 504; }

}  // namespace

FtpClient::Asked FtpClient::AskServer(const QByteArray& path, int64_t* size) {
    *size = kUnknownSize;
    if (!Sendable(path)) return Asked::Unknown;
    std::vector<QByteArray> replies;
    bool refused = false;
    Asked asked = Asked::Unknown;
    // MLST answers for any kind of entry, with the facts MLSD gives; a server that lists by MLSD
    // knows it.
    if (mlsd_ == 1) {
        if (Quote({"MLST " + path}, &refused, nullptr, &replies)) {
            asked = Asked::File;
            for (const QByteArray& line : replies) {
                FtpEntry e;
                if (!line.startsWith(' ') || !ParseFtpListLine(line.mid(1), true, QDateTime::currentDateTimeUtc(), e)) continue;
                if (e.folder) return Asked::Folder;
                *size = e.size;
            }
            if (*size >= 0) return asked;
        } else if (!refused || lost_) {
            return Asked::Unknown;
        } else if (!NotImplemented(LastReplyCode(replies))) {
            return Asked::Absent;
        }
    }
    // SIZE, in binary mode (some servers refuse it in ASCII mode, which a listing leaves). The
    // transfers set their own mode; a listing in binary mode reads the same.
    if (!Quote({"*TYPE I", "SIZE " + path}, &refused, nullptr, &replies)) {
        if (!refused || lost_ || NotImplemented(LastReplyCode(replies))) return asked;
        // 550: no file of that name (a folder has no size either).
        return asked == Asked::Unknown ? Asked::Absent : asked;
    }
    for (const QByteArray& line : replies) {
        bool ok = false;
        const qlonglong n = line.startsWith("213 ") ? line.mid(4).trimmed().toLongLong(&ok) : -1;
        if (ok && n >= 0) *size = n;
    }
    return Asked::File;
}

bool FtpClient::MakeDir(const QByteArray& remote) {
    QByteArray p = remote;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    if (!Sendable(p)) return false;
    if (!SafeRemoteName(FtpNameOf(p))) {
        lastError_ = QStringLiteral("Недопустимое имя каталога.");
        return false;
    }
    const bool ok = Quote({"MKD " + p});
    if (ok && cacheOn_) {
        auto it = cache_.find(FtpFolderOf(p));
        if (it != cache_.end()) {
            FtpEntry e;
            e.name = FtpNameOf(p);
            e.folder = true;
            it->second.push_back(e);
        }
        cache_[p + '/'] = {};  // a new folder is empty: no listing needed
    }
    return ok;
}

bool FtpClient::RemoveDir(const QByteArray& remote) {
    QByteArray p = remote;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    if (p == "/") {
        lastError_ = QStringLiteral("Недопустимое имя каталога.");
        return false;
    }
    return Quote({"RMD " + p});
}

bool FtpClient::DeleteFile(const QByteArray& remote) { return Quote({"DELE " + remote}); }

bool FtpClient::Rename(const QByteArray& from, const QByteArray& to) {
    if (!Sendable(from) || !Sendable(to)) return false;
    if (!SafeRemoteName(FtpNameOf(to))) {
        lastError_ = QStringLiteral("Недопустимое имя.");
        return false;
    }
    const QString taken = QStringLiteral("Такое имя на сервере уже есть.");
    // Listed now: what a panel shows may be older than the folder.
    std::vector<FtpEntry> entries;
    if (!List(FtpFolderOf(to), entries)) return false;
    const QByteArray name = FtpNameOf(to);
    if (std::any_of(entries.begin(), entries.end(), [&](const FtpEntry& e) { return e.name == name; })) {
        lastError_ = taken;
        return false;
    }
    // Some servers leave names out of their listings (vsftpd those that begin with "."). RNFR of
    // the new name finds any entry: the server accepts it only for a name that exists. What it
    // starts is ended by the next RNFR.
    bool refused = false;
    if (Quote({"RNFR " + to}, &refused)) {
        lastError_ = taken;
        return false;
    }
    if (!refused) return false;
    return Quote({"RNFR " + from, "RNTO " + to});
}

void FtpClient::BeginListCache() {
    ClearCache();
    cacheOn_ = true;
}

void FtpClient::EndListCache() {
    cacheOn_ = false;
    ClearCache();
}

void FtpClient::ClearCache() { cache_.clear(); }

const FtpEntry* FtpClient::FindEntry(const QByteArray& folder, const QByteArray& name, bool* twice) {
    if (twice) *twice = false;
    QByteArray dir = folder.isEmpty() ? QByteArray("/") : folder;
    if (!dir.endsWith('/')) dir += '/';
    const std::vector<FtpEntry>* entries = nullptr;
    std::vector<FtpEntry> fresh;
    auto it = cache_.find(dir);
    if (cacheOn_ && it != cache_.end()) {
        entries = &it->second;
    } else {
        if (!List(dir, fresh)) return nullptr;
        if (cacheOn_) entries = &cache_[dir];
        else {
            static thread_local std::vector<FtpEntry> last;
            last = std::move(fresh);
            entries = &last;
        }
    }
    // Names are compared exactly: "A.txt" and "a.txt" are two files on most servers.
    const auto same = [&](const FtpEntry& e) { return e.name == name; };
    const auto first = std::find_if(entries->begin(), entries->end(), same);
    if (first == entries->end()) return nullptr;
    if (twice) *twice = std::find_if(first + 1, entries->end(), same) != entries->end();
    return &*first;
}

}  // namespace vexlo::locations::ftp

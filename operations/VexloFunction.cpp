#include "operations/VexloFunction.h"

#include "locations/Location.h"

#include "platform/CodePages.h"
#include "platform/FileTree.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "operations/PanelHost.h"
#include "platform/Process.h"
#include "kit/Language.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The shown form of a name or path in bytes: UTF-8 when valid, else CP1251.
QString DisplayName(const QByteArray& bytes) {
    return FromUtf8(platform::DisplayText(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

bool StatFollow(const QString& path, struct stat& st) {
    QString p = path;
    // A folder given with its trailing "/" is the folder's own entry.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const QByteArray b = p.toUtf8();
    return !b.isEmpty() && (stat(b.constData(), &st) == 0 || lstat(b.constData(), &st) == 0);
}

}  // namespace

QString FileSizeText(const QString& path) {
    struct stat st {};
    if (!StatFollow(path, st)) return QStringLiteral("0");
    return QString::number(qint64(S_ISDIR(st.st_mode) ? 0 : st.st_size));
}

QString FileDateText(const QString& path) {
    struct stat st {};
    if (!StatFollow(path, st)) return QStringLiteral("0");
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    const QLocale locale = InterfaceLocale();
    if (dt.time() == QTime(0, 0)) return locale.toString(dt.date(), QLocale::ShortFormat);
    return locale.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dt.time(), QLocale::LongFormat);
}

QString ParentFolder(const QString& path) { return FromUtf8(platform::ParentFolder(Utf8(path))); }

int64_t ParseNumber(const QString& text) {
    const QString group = QLocale().groupSeparator();
    QString s;
    s.reserve(text.size());
    for (QChar c : text) {
        if (c == QChar(0x20) || c == QChar(0xA0) || c == QChar(0x202F)) continue;
        if (group.size() == 1 && c == group[0]) continue;
        s += c;
    }
    if (s.isEmpty()) return 0;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+')) {
        negative = s[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= s.size()) return 0;
    // Accumulated as a negative number so that the most negative value fits.
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return 0;
        const int d = c - u'0';
        if (v < (INT64_MIN + d) / 10) return 0;
        v = v * 10 - d;
    }
    if (negative) return v;
    if (v == INT64_MIN) return 0;
    return -v;
}

QString FormatNumber(double value) {
    const QLocale locale;
    QString s = locale.toString(value, 'f', 3);
    const QString dec = locale.decimalPoint();
    const qsizetype at = s.lastIndexOf(dec);
    if (at >= 0) {
        qsizetype end = s.size();
        while (end > at + dec.size() && s[end - 1] == QLatin1Char('0')) --end;
        if (end == at + dec.size()) end = at;
        s.truncate(end);
    }
    if (s == QStringLiteral("-0")) s = QStringLiteral("0");
    return s;
}

QString FormatSizeUnits(int64_t size) {
    // Tenths of the unit, rounded half up, worked out in whole numbers (no 64-bit product overflows).
    const auto tenths = [size](int64_t unit) {
        const int64_t whole = size / unit, rest = size % unit;
        return double(whole) + double((rest * 10 + unit / 2) / unit) / 10.0;
    };
    if (size / 1073741824 >= 2) return FormatNumber(tenths(1073741824)) + QStringLiteral(" Гб");
    if (size / 1048576 >= 2) return FormatNumber(tenths(1048576)) + QStringLiteral(" Мб");
    if (size / 1024 >= 2) return FormatNumber(tenths(1024)) + QStringLiteral(" Кб");
    return WithCountedBytes(QString::number(size) + QStringLiteral(" байт"));
}

QString DeleteWhatText(const QString& one, size_t count) {
    return count == 1 ? QStringLiteral("Удалить %1?").arg(one)
                      : QStringLiteral("Удалить выделенные объекты (%1)?").arg(qulonglong(count));
}

QString LastPathPart(const QString& text) {
    const qsizetype at = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char(':')));
    return at < 0 ? text : text.mid(at + 1);
}

double TickCountMs() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double TickSeconds() { return TickCountMs() / 1000.0; }

// ---------------------------------------------------------------------------------------------
// FolderSize

namespace {

struct ScanState {
    TFolderCounters& counters;
    std::vector<TFolderItem>* list;
    bool countCompressed;
    dev_t device;
    QElapsedTimer sinceEvents;
};

// Something below the folder could not be read: the totals leave it out and say so.
void NoteUnread(TFolderCounters& c, const QByteArray& path, int error) {
    if (c.unreadCount++ == 0) {
        c.firstUnread = path;
        c.firstUnreadError = error;
    }
}

int64_t ScanAt(int dirFd, const QByteArray& pathBytes, ScanState& s) {
    int64_t total = 0;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        NoteUnread(s.counters, pathBytes, errno);
        close(dirFd);
        return 0;
    }
    for (;;) {
        errno = 0;
        dirent* d = readdir(dir);
        if (!d) {
            // The end of the listing, or a listing that failed part way.
            if (errno != 0 && !s.counters.abort.load()) NoteUnread(s.counters, pathBytes, errno);
            break;
        }
        if (s.counters.abort.load()) break;
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) NoteUnread(s.counters, pathBytes + n, errno);  // gone meanwhile: nothing to count
            continue;
        }
        const QByteArray child = pathBytes + n;
        const bool folder = S_ISDIR(st.st_mode);
        ++s.counters.fileCount;
        if (s.countCompressed) s.counters.compressedTotal += int64_t(st.st_blocks) * 512;
        if (s.list) {
            s.list->push_back({child, DisplayName(child), folder ? 0 : int64_t(st.st_size), folder});
        }
        if (folder) {
            ++s.counters.dirCount;
            if (st.st_dev != s.device) continue;  // another file system mounted here
            const int sub = openat(dirfd(dir), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) total += ScanAt(sub, child + '/', s);
            else if (errno != ENOENT) NoteUnread(s.counters, child + '/', errno);
        } else {
            total += int64_t(st.st_size);
        }
        if (s.sinceEvents.elapsed() >= 30) {
            QCoreApplication::processEvents();
            s.sinceEvents.restart();
        }
    }
    closedir(dir);
    return total;
}

}  // namespace

int64_t FolderSize(const QString& folder, std::vector<TFolderItem>* list, bool countCompressed,
                   TFolderCounters& counters) {
    counters.fileCount = 0;
    counters.dirCount = 0;
    counters.compressedTotal = 0;
    counters.abort = false;
    counters.unreadCount = 0;
    counters.firstUnread.clear();
    counters.firstUnreadError = 0;
    QByteArray base = folder.toUtf8();
    if (!base.endsWith('/')) base += '/';
    const int fd = open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        NoteUnread(counters, base, errno);
        return 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        NoteUnread(counters, base, errno);
        close(fd);
        return 0;
    }
    ScanState s{counters, list, countCompressed, st.st_dev, {}};
    s.sinceEvents.start();
    return ScanAt(fd, base, s);
}

// ---------------------------------------------------------------------------------------------
// Selection

void CollectSelection(bool recursive, IPanelHost& host, int panel, QStringList& list, const QString& prefix,
                      std::vector<bool>* folders) {
    list.clear();
    if (folders) folders->clear();
    for (const PanelItem& item : host.Selection(panel)) {
        list << (recursive && item.folder ? prefix + item.name + QStringLiteral("/*.*") : prefix + item.name);
        if (folders) folders->push_back(item.folder);
    }
}

// ---------------------------------------------------------------------------------------------
// Starting files and programs

namespace {

bool IsProgramFile(const QFileInfo& fi) { return fi.isFile() && fi.isExecutable(); }

void RecordCommand(const QString& command, const QString& folder) {
    if (IPanelHost* host = CurrentPanelHost()) host->AddToCommandHistory(command, folder);
}

// The program a leading part of a typed command names: a path (absolute or relative to the folder)
// of an executable file, or a name found on PATH.
QString ResolveProgram(const QString& word, const QString& folder) {
    if (word.isEmpty()) return {};
    if (word.contains(QLatin1Char('/'))) {
        const QFileInfo fi(word.startsWith(QLatin1Char('/')) ? word : QDir(folder).filePath(word));
        return IsProgramFile(fi) ? fi.absoluteFilePath() : QString();
    }
    return FromUtf8(platform::FindExecutable(Utf8(word)));
}

}  // namespace

ShellWords SplitShellWords(const QString& text, bool expand) {
    ShellWords out;
    QString word;
    bool inWord = false;
    const qsizetype n = text.size();
    const auto at = [&](qsizetype i) { return i < n ? text[i] : QChar(); };
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // $NAME or ${NAME} at i: its value goes into the word and i moves to its last character. Any
    // other "$" stays a "$".
    const auto variable = [&](qsizetype& i) {
        const bool braced = at(i + 1) == u'{';
        const qsizetype from = i + (braced ? 2 : 1);
        qsizetype to = from;
        while (to < n && (text[to] == u'_' || (text[to].unicode() < 128 && (text[to].isLetter() || (to > from && text[to].isDigit())))))
            ++to;
        if (to == from || (braced && at(to) != u'}')) {
            word += u'$';
            return;
        }
        word += qEnvironmentVariable(text.mid(from, to - from).toLatin1().constData());
        i = braced ? to : to - 1;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (blank(c)) {
            if (inWord) out.words << word;
            word.clear();
            inWord = false;
            continue;
        }
        const bool wordStart = !inWord;
        inWord = true;
        if (c == u'\'') {
            for (++i; i < n && text[i] != u'\''; ++i) word += text[i];
        } else if (c == u'"') {
            for (++i; i < n && text[i] != u'"'; ++i) {
                const QChar d = text[i];
                if (d == u'\\' && QStringView(u"\"\\$`").contains(at(i + 1))) {
                    word += text[++i];
                } else if (expand && d == u'$') {
                    if (at(i + 1) == u'(') out.shellOnly = true;
                    variable(i);
                } else {
                    if (d == u'`') out.shellOnly = true;
                    word += d;
                }
            }
        } else if (c == u'\\' && i + 1 < n) {
            word += text[++i];
        } else if (expand && c == u'~' && wordStart && (i + 1 == n || blank(text[i + 1]) || text[i + 1] == u'/')) {
            word += locations::PathText(QByteArray::fromStdString(platform::HomeFolder()));
        } else {
            if (QStringView(u";&|<>()`\n").contains(c)) out.shellOnly = true;
            if (expand && c == u'$') variable(i);
            else word += c;
        }
    }
    if (inWord) out.words << word;
    return out;
}

bool RunProgramFile(const QString& fullPath, const QString& folder, int* error) {
    const std::string file = locations::PathBytes(fullPath).toStdString();
    struct stat sb {};
    const auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    if (::stat(file.c_str(), &sb) != 0) return fail(errno);
    if (!S_ISREG(sb.st_mode)) return fail(EINVAL);
    if (::access(file.c_str(), X_OK) != 0) return fail(errno);
    platform::StartOptions options;
    options.workFolder = locations::PathBytes(folder).toStdString();
    options.newSession = true;
    platform::ChildProcess child = platform::StartProgram({file}, options);
    if (!child.Started()) return fail(child.StartError());
    child.Detach();
    RecordCommand(fullPath, folder);
    return true;
}

namespace {

// Every kind of file the desktop runs rather than shows: each is a MIME type (its sub-types count
// too) or an extension, for a name the MIME database may not know. `itself` marks the kinds that
// start as they are when executable (native programs and scripts); the others run through the
// desktop's opener (a Windows program through a compatibility layer, a launcher, an installer
// package, a Java program).
struct ProgramKind {
    const char* kind;  // "*.ext" or a MIME type
    bool itself;
};
constexpr ProgramKind kProgramKinds[] = {
    {"application/x-executable", true},
    {"application/x-sharedlib", true},
    {"application/x-ms-dos-executable", false},
    {"application/x-msdownload", false},
    {"application/x-msdos-program", false},
    {"application/x-msi", false},
    {"application/x-bat", false},
    {"application/x-desktop", false},
    {"application/vnd.android.package-archive", false},
    {"application/vnd.debian.binary-package", false},
    {"application/x-rpm", false},
    {"application/vnd.snap", false},
    {"application/vnd.flatpak", false},
    {"application/vnd.flatpak.ref", false},
    {"application/x-java", false},
    {"application/x-java-archive", false},
    {"application/java-archive", false},
    {"application/vnd.appimage", false},
    {"application/x-iso9660-appimage", false},
    {"*.exe", false},
    {"*.msi", false},
    {"*.desktop", false},
    {"*.apk", false},
    {"*.deb", false},
    {"*.rpm", false},
    {"*.class", false},
    {"*.jar", false},
    {"*.bat", false},
    {"*.cmd", false},
    {"*.com", false},
    {"*.scr", false},
    {"*.appimage", false},
    {"*.run", false},
    {"*.bin", false},
};

const QMimeDatabase& MimeDatabase() {
    static const QMimeDatabase db;
    return db;
}

// The kind of the list `type` is (or is a sub-type of); null when it is none of them.
const ProgramKind* ProgramKindOfType(const QMimeType& type) {
    for (const ProgramKind& k : kProgramKinds)
        if (k.kind[0] != '*' && type.inherits(QLatin1String(k.kind))) return &k;
    return nullptr;
}

}  // namespace

bool IsProgramName(const QString& fileName) {
    for (const ProgramKind& k : kProgramKinds)
        if (k.kind[0] == '*' && fileName.endsWith(QLatin1String(k.kind + 1), Qt::CaseInsensitive) &&
            fileName.size() > qsizetype(std::strlen(k.kind + 1)))
            return true;
    for (const QMimeType& type : MimeDatabase().mimeTypesForFileName(fileName))
        if (ProgramKindOfType(type)) return true;
    return false;
}

bool IsProgramFile(const QString& fullPath, const QString& fileName) {
    if (IsProgramName(fileName)) return true;
    // The opener also looks at the content: a Windows program or a launcher under a document's
    // name is run by it. (A script's "#!" line is not: the opener shows scripts.)
    const ProgramKind* k = ProgramKindOfType(MimeDatabase().mimeTypeForFile(fullPath, QMimeDatabase::MatchContent));
    return k && !k->itself;
}

// The name's glob decides: an extension, or a whole name the database knows ("README", "Makefile").
bool OpensAsDocument(const QString& fileName) {
    const QList<QMimeType> types = MimeDatabase().mimeTypesForFileName(fileName);
    if (types.isEmpty()) return false;
    const QMimeType& type = types.front();
    // Every type but text's is taken for a kind of application/octet-stream: only that type itself
    // is no type.
    if (type.name() == QLatin1String("application/octet-stream")) return false;
    const ProgramKind* program = ProgramKindOfType(type);
    return !program || !program->itself;
}

bool RunFile(const QString& text, const QString& folder) {
    QString full = text.startsWith(QLatin1Char('/')) ? text : QDir(folder).filePath(text);
    if (!full.startsWith(QLatin1Char('/'))) full = QDir::current().filePath(full);
    full = QDir::cleanPath(full);
    const QString workDir =
        folder.isEmpty() ? full.left(std::max<qsizetype>(1, full.lastIndexOf(QLatin1Char('/')))) : folder;
    // An existing file is started or opened by its full path, whatever characters its name has:
    // by its bytes (a name that is not UTF-8 is reached as it is named).
    const std::string file = locations::PathBytes(full).toStdString();
    struct stat sb {};
    if (!text.isEmpty() && ::stat(file.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
        const std::string work = locations::PathBytes(workDir).toStdString();
        const bool program = S_ISREG(sb.st_mode) && ::access(file.c_str(), X_OK) == 0;
        const bool started = program ? platform::StartDetached({file}, work) : platform::OpenDocument(file, work);
        if (started) RecordCommand(full, workDir);
        return started;
    }
    // A command line: the shortest leading part ending at a blank that names a program.
    QString program;
    qsizetype p = text.size();
    for (qsizetype i = 1; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char(' ')) continue;
        program = ResolveProgram(text.left(i), workDir);
        if (!program.isEmpty()) {
            p = i;
            break;
        }
    }
    if (program.isEmpty()) return false;
    const QString rest = text.mid(p + 1);
    std::vector<std::string> argv{Utf8(program)};
    for (const QString& a : SplitShellWords(rest, false).words) argv.push_back(Utf8(a));
    if (!platform::StartDetached(argv, Utf8(workDir))) return false;
    RecordCommand(program + (rest.isEmpty() ? QString() : QLatin1Char(' ') + rest), workDir);
    return true;
}

int RunAndWait(const QString& program, const QStringList& arguments, const QString& workingFolder) {
    std::vector<std::string> argv{Utf8(program)};
    for (const QString& a : arguments) argv.push_back(Utf8(a));
    platform::StartOptions options;
    options.workFolder = Utf8(workingFolder);
    platform::ChildProcess child = platform::StartProgram(argv, options);
    if (!child.Started()) return -1;
    // The interface keeps running while the child works: wait in an event loop that wakes when the
    // child's pidfd becomes readable (or, without pidfds, on a short poll).
    QEventLoop loop;
    std::optional<int> code;
    QSocketNotifier* notifier = nullptr;
    QTimer poll;
    auto check = [&] {
        code = child.TryWait();
        if (code) loop.quit();
    };
    if (child.PidFd() >= 0) {
        notifier = new QSocketNotifier(child.PidFd(), QSocketNotifier::Read, &loop);
        QObject::connect(notifier, &QSocketNotifier::activated, &loop, check);
    }
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(child.PidFd() >= 0 ? 250 : 20);
    check();
    if (!code) loop.exec();
    return *code;
}

// ---------------------------------------------------------------------------------------------
// Local copies, temporary folder, tree removal

QString LocalCopyOfItem(const QString& location, const QString& name, int occurrence) {
    IPanelHost* host = CurrentPanelHost();
    const LocationKind kind = host ? host->KindOf(location) : LocationKind::FileSystem;
    if (kind == LocationKind::Archive || kind == LocationKind::Ftp || kind == LocationKind::SystemFolders) {
        const QString target = host->LocalCopyFolder();
        const QString arcDir = host->CurrentArcDir();
        if (LocalCopySource* source = host->LocalCopySourceFor(location))
            return source->MakeLocalCopy(location, kind == LocationKind::SystemFolders ? QString() : arcDir, name, target,
                                         occurrence);
        return kind == LocationKind::Archive ? target + arcDir + name : target + name;
    }
    if (location.endsWith(QLatin1Char('/')) || location.isEmpty()) return location + name;
    return location + QLatin1Char('/') + name;
}

QString WindowsTempFolder() { return FromUtf8(platform::WindowsTempFolder()); }

bool DeleteTree(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (p.isEmpty() || p == QStringLiteral("/")) return false;
    return platform::RemoveTree(Utf8(p));
}

}  // namespace vexlo::ui

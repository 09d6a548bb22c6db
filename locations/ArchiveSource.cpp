#include "locations/ArchiveSource.h"

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRuzOV.h"
#include "locations/ArchiveMessages.h"
#include "platform/CodePages.h"
#include "platform/SystemErrors.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vexlo::locations {

namespace {

std::atomic<bool> g_oem{true};

ArchivePasswordQuestion& PasswordQuestion() {
    static ArchivePasswordQuestion q;
    return q;
}

// The inner folder as a prefix of entry paths: "" at the root, "docs/img/" below.
QByteArray InnerPrefix(const QByteArray& inner) {
    QByteArray p = CleanEntryPath(inner);
    if (!p.isEmpty()) p += '/';
    return p;
}

// "Ошибка архива name (what failed). Код ошибки: code" in the interface's words.
QString EngineReport(const std::string& file, const std::string& message, int code) {
    return ArchiveErrorReport(QString::fromStdString(file), message, code);
}

bool ListWithLister(const QByteArray& file, std::vector<ArchiveEntry>& out, QString* errorText, QString* damageText,
                    bool askPassword, bool* stop) {
    archive::TRuzOV lister;
    if (stop) lister.CancelRef = stop;
    QString firstError;
    bool damaged = false, readFailed = false;
    // A wrong password is no damage: it is said before the question comes again (pending), or as
    // the reason the archive could not be read (last). A question the person refused is no failure.
    QString pendingPassword, lastPassword;
    bool refused = false;
    lister.OnError = [&](archive::TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        if (code == archive::E_INVALIDPASSWORD) {
            pendingPassword = lastPassword = EngineReport(f, x, code);
            return;
        }
        damaged = true;
        if (code == archive::E_READ) readFailed = true;
        if (firstError.isEmpty()) firstError = EngineReport(f, x, code);
    };
    // A damaged directory is listed from the local headers (and said to be damaged); a listing
    // never asks for volumes: the volumes of a set that lie beside the first are read, a missing
    // one ends the listing.
    lister.OnCorruptZipHeader = [&](archive::TObject*, uint8_t, bool& cancel) {
        damaged = true;
        cancel = false;
    };
    lister.OnNextVolume = [](archive::TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    // An archive whose headers are enciphered (RAR -hp) cannot be listed without its password:
    // the panel's listing asks the password question, as extracting does.
    if (askPassword)
        lister.OnGetPassword = [&](archive::TObject*, const std::string& entry, std::string& password,
                                   archive::TSeedKeyRecord&, archive::TSeedKeyRecord&, bool& tryAgain) {
            const QString failure = std::exchange(pendingPassword, QString());
            tryAgain = PasswordQuestion() &&
                       PasswordQuestion()(entry, password, failure);
            refused |= !tryAgain;
        };
    lister.OnRead = [&](archive::TObject*, int64_t, int) {
        const QByteArray stored = QByteArray::fromStdString(lister.FileName);
        const bool folder = (lister.FileAttr & 0x10) || stored.endsWith('/');
        ArchiveEntry e;
        e.path = CleanEntryPath(stored);
        if (e.path.isEmpty()) return;
        e.folder = folder;
        // The lister says -1 where it does not know the unpacked size (a long BZIP2 or compress
        // stream): the row says it is not known rather than showing an empty file; it counts as 0.
        e.size = folder ? 0 : std::max<int64_t>(lister.UnpackedSize, 0);
        e.sizeUnknown = !folder && lister.UnpackedSize < 0;
        e.packed = folder ? 0 : lister.PackedSize;
        e.writeTime = lister.FileDateTime > 0 ? int64_t(archive::DateTimeToUnix(lister.FileDateTime)) : 0;
        e.attributes = lister.FileAttr;
        e.method = QString::fromStdString(lister.MethodName);
        e.encrypted = lister.EntryEncrypted;
        out.push_back(std::move(e));
    };
    lister.TranslateOemChar = g_oem.load();
    // Folder entries are listed too: an empty folder stored in the archive (or made with F7) shows.
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(file.toStdString());
    bool ok = lister.Activate();
    if (stop && *stop) {
        if (errorText) errorText->clear();
        return false;
    }
    // Nothing listed for want of the password: the archive cannot be read.
    if (ok && out.empty() && !lastPassword.isEmpty()) ok = false;
    // A read error met by the listing: what was read is shown, and said to be perhaps only a part.
    if (readFailed && !out.empty()) {
        if (damageText)
            *damageText = QStringLiteral("Архив %1 не удалось прочитать полностью: показаны только записи, прочитанные до ошибки.")
                              .arg(PathText(file)) + QLatin1Char('\n') + firstError;
        return true;
    }
    const QString why = firstError.isEmpty() ? lastPassword : firstError;
    if (!ok && errorText) *errorText = refused ? QString() : why;
    if (ok && damaged && damageText) *damageText = DamagedArchiveText(firstError);
    return ok;
}

QDateTime Parse7zDate(const QString& text) {
    // "2026-12-14 11:22:31.1333920" in local time
    QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt;
}

}  // namespace

QByteArray CleanEntryPath(const QByteArray& stored) {
    // The engine's own safe form of the name (a drive prefix, "..", "." and empty parts dropped):
    // a row is named as the reader writes its entry, so that the row and its output agree.
    return QByteArray::fromStdString(archive::SafeRelativePath(std::string_view(stored.constData(), size_t(stored.size())), false));
}

void SetArchiveOemTranslation(bool on) { g_oem = on; }
bool ArchiveOemTranslation() { return g_oem.load(); }

void SetArchivePasswordQuestion(ArchivePasswordQuestion question) { PasswordQuestion() = std::move(question); }

bool IsSevenZipName(const QByteArray& file) {
    const QByteArray lower = file.toLower();
    return lower.endsWith(".7z") || lower.endsWith(".7za");
}

bool IsLaterVolumeOfSet(const QByteArray& file) { return archive::IsLaterVolume(file.toStdString()); }

std::string SevenZipProgram() {
    if (const char* env = std::getenv("VEXLO_7ZZ"); env && *env) return env;
    return QStandardPaths::findExecutable(QStringLiteral("7zz")).toStdString();
}

void StartSevenZip(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const std::string& change : platform::MessagesEnvironment()) {
        const QString kv = QString::fromLocal8Bit(change);
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        if (eq < 0) env.remove(kv);
        else env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(SevenZipProgram()), arguments);
}

bool ListWith7zz(const QByteArray& file, std::vector<ArchiveEntry>& out, QString* errorText,
                 const std::string& password) {
    const std::string program = SevenZipProgram();
    if (program.empty()) {
        if (errorText) *errorText = QStringLiteral("Программа 7zz не найдена: архивы 7-Zip недоступны.");
        return false;
    }
    QProcess p;
    // The archive's name is one argument after "--": no option can be made of it.
    StartSevenZip(p, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"),
                      PathText(file)});
    if (!p.waitForStarted()) {
        if (errorText) *errorText = QStringLiteral("Программа 7zz не найдена: архивы 7-Zip недоступны.");
        return false;
    }
    // An encrypted header asks for the password on standard input; it never goes on the command line.
    p.write(QByteArray::fromStdString(password) + '\n');
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QByteArray text = p.readAllStandardOutput();
    const qsizetype start = text.indexOf("\n----------\n");
    if (p.exitCode() != 0 && start < 0) {
        if (errorText) *errorText = ArchiveErrorReport(PathText(file), SevenZipFailure(p.readAllStandardError()), p.exitCode());
        return false;
    }
    if (start < 0) return true;
    ArchiveEntry e;
    bool have = false;
    const auto flush = [&] {
        if (have) {
            e.path = CleanEntryPath(e.path);
            if (!e.path.isEmpty()) out.push_back(e);
        }
        e = ArchiveEntry();
        have = false;
    };
    for (const QByteArray& line : text.mid(start + 12).split('\n')) {
        if (line.isEmpty()) {
            flush();
            continue;
        }
        const qsizetype eq = line.indexOf(" = ");
        if (eq < 0) continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 3);
        if (key == "Path") {
            flush();
            e.path = value;
            have = true;
        } else if (key == "Size") {
            e.size = value.toLongLong();
        } else if (key == "Packed Size") {
            e.packed = value.toLongLong();
        } else if (key == "Modified") {
            const QDateTime dt = Parse7zDate(QString::fromUtf8(value));
            e.writeTime = dt.isValid() ? dt.toSecsSinceEpoch() : 0;
        } else if (key == "Attributes") {
            if (value.startsWith('D') || value.contains(" d")) e.folder = true;
            if (value.contains('R') && value.indexOf(' ') > value.indexOf('R')) e.attributes |= 0x01;
        } else if (key == "Folder") {
            if (value == "+") e.folder = true;
        } else if (key == "Method") {
            e.method = QString::fromUtf8(value);
        } else if (key == "Encrypted") {
            e.encrypted = value == "+";
        }
    }
    flush();
    for (ArchiveEntry& x : out)
        if (x.folder) x.attributes |= 0x10, x.size = 0;
    return true;
}

QString DamagedArchiveText(const QString& detail) {
    QString text = QStringLiteral("Архив повреждён: показаны только записи, которые удалось прочитать.");
    if (!detail.isEmpty()) text += QLatin1Char('\n') + detail;
    return text;
}

bool ListArchive(const QByteArray& file, std::vector<ArchiveEntry>& out, QString* errorText, QString* damageText,
                 bool askPassword, bool* stop) {
    const archive::TArcType kind = archive::RecogniseArchive(file.toStdString());
    const bool listerReads = archive::IsArchiveKind(kind) && (archive::FormatInfo(kind).Capabilities & archive::capList);
    if (!listerReads && IsSevenZipName(file)) return ListWith7zz(file, out, errorText);
    // A file the lister does not read is refused by the lister, which says why.
    return ListWithLister(file, out, errorText, damageText, askPassword, stop);
}

void LevelOf(const std::vector<ArchiveEntry>& all, const QByteArray& inner, LocationListing& out) {
    const QByteArray prefix = InnerPrefix(inner);
    std::unordered_set<QByteArray> folders;
    std::unordered_map<QByteArray, uint16_t> files;   // file rows of each name so far
    int64_t tooLong = 0, longest = 0;
    for (const ArchiveEntry& a : all) {
        if (!a.path.startsWith(prefix) || a.path.size() == prefix.size()) continue;
        const qsizetype slash = a.path.indexOf('/', prefix.size());
        // A name past the bound of listed names is counted, never made a row.
        if (const qsizetype length = (slash < 0 ? a.path.size() : slash) - prefix.size(); ListedNameTooLong(length)) {
            ++tooLong;
            longest = std::max<int64_t>(longest, length);
            continue;
        }
        const QByteArray rest = a.path.mid(prefix.size());
        LocationEntry e;
        if (slash < 0) {
            e.nameBytes = rest;
            e.folder = a.folder;
            e.size = a.size;
            e.sizeUnknown = a.sizeUnknown;
            e.writeTime = a.writeTime;
            e.attributes = a.attributes;
            if (a.folder) {
                if (!folders.insert(rest).second) {
                    // A folder entry after the folder was made up: it brings its own date.
                    for (LocationEntry& f : out.folders)
                        if (f.nameBytes == rest && f.writeTime == 0) f.writeTime = a.writeTime, f.attributes = a.attributes | 0x10;
                    continue;
                }
                e.attributes |= 0x10;
                e.size = 0;
            } else {
                e.occurrence = files[rest]++;
            }
        } else {
            const QByteArray name = rest.left(slash - prefix.size());
            if (!folders.insert(name).second) continue;
            e.nameBytes = name;
            e.folder = true;
            e.attributes = 0x10;
        }
        (e.folder ? out.folders : out.files).push_back(std::move(e));
    }
    if (tooLong > 0 && out.warning.isEmpty()) out.warning = LongNamesLeftOutText(tooLong, longest);
}

QByteArray MakePrivateFolder(const QByteArray& parent) {
    QByteArray templ = WithSlash(parent.isEmpty() ? QByteArray("/tmp") : parent);
    ::mkdir(templ.constData(), 0700);
    templ += "arc-XXXXXX";
    if (!::mkdtemp(templ.data())) return {};
    ::chmod(templ.constData(), 0700);
    return templ + '/';
}

namespace {

class ArchiveSource : public LocationSource {
public:
    LocationKind Kind() const override { return LocationKind::Archive; }

    void List(const Location& at, const ListOptions& options, LocationListing& out) override {
        // A panel lists on a worker, the quick view's folder summary on the window's thread: the
        // kept listing is read and replaced by one at a time.
        const std::lock_guard<std::mutex> hold(listing_);
        struct stat st{};
        if (::stat(at.Path().constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out.result = -(errno ? errno : ENOENT);
            return;
        }
        // The whole listing is kept while the archive is unchanged: moving between its folders
        // reads it once. Another file put in its place, or the file written again, is a change
        // even with the same size and time (those can be set; the inode and the change time not).
        const FileFacts facts{int64_t(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                              st.st_ctim.tv_nsec, st.st_ino, st.st_dev};
        if (cachedFile_ != at.Path() || cached_ != facts || cachedOem_ != g_oem.load()) {
            entries_.clear();
            // A file this user may not read is said to be that, not to be no archive.
            if (const int fd = ::open(at.Path().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); fd < 0) {
                const int err = errno;
                cachedFile_.clear();
                notArchive_.clear();
                unreadable_ = at.Path();
                unreadableError_ = err;
                out.result = -err;
                return;
            } else {
                ::close(fd);
            }
            unreadable_.clear();
            QString error, damage;
            if (!ListArchive(at.Path(), entries_, &error, &damage, true, options.stop)) {
                cachedFile_.clear();
                // Stopped by the person: nothing to say, the panel goes back.
                if (options.stop && *options.stop) {
                    entries_.clear();
                    notArchive_.clear();
                    stopped_ = at.Path();
                    out.result = -ECANCELED;
                    return;
                }
                out.error = error;
                out.result = -EINVAL;
                // A file that is no archive at all (F2 opens any file) is said to be that first.
                // (a file that could not be read far enough to tell is not said to be none)
                const archive::TArcType kind = archive::RecogniseArchive(at.Path().toStdString());
                const bool archive = archive::IsArchiveKind(kind) || kind == archive::atFileOpenErr ||
                                     IsSevenZipName(at.Path());
                notArchive_ = archive ? QByteArray() : at.Path();
                return;
            }
            cachedFile_ = at.Path();
            cached_ = facts;
            cachedOem_ = g_oem.load();
            // Said when the archive is read, not again on every move between its folders.
            out.warning = damage;
        }
        out.hasParent = true;
        LevelOf(entries_, at.Inner(), out);
        out.result = 1;
    }

    bool CountBelow(const Location& at, const QByteArray& name, FolderCount& count) override {
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return false;
        LocationListing level;
        List(at, {}, level);   // the kept listing, read again when the archive changed
        if (!level.ok()) return false;
        const std::lock_guard<std::mutex> hold(listing_);
        const QByteArray prefix = InnerPrefix(at.Inner()) + name + '/';
        // The folders below, each once: a tree of the names' parts (a part under its parent's
        // number), so that a path 60,000 folders deep costs its own bytes, not each folder's path.
        std::map<std::pair<int, QByteArray>, int> folders;
        for (const ArchiveEntry& a : entries_) {
            if (a.path.size() <= prefix.size() || !a.path.startsWith(prefix)) continue;
            int parent = 0;
            qsizetype from = prefix.size();
            for (;;) {
                const qsizetype slash = a.path.indexOf('/', from);
                if (slash < 0 && !a.folder) break;
                const QByteArray part = a.path.mid(from, (slash < 0 ? a.path.size() : slash) - from);
                const auto made = folders.emplace(std::make_pair(parent, part), int(folders.size()) + 1);
                parent = made.first->second;
                if (slash < 0) break;
                from = slash + 1;
            }
            if (!a.folder) {
                ++count.files;
                count.bytes += a.size;
            }
        }
        count.folders = int64_t(folders.size());
        return true;
    }

    Location Enter(const Location& at, const QByteArray& name) override {
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return {};
        return at.Child(name);
    }

    bool FailureNotice(const Location& failed, QString& text) override {
        if (!stopped_.isEmpty() && failed.Path() == stopped_) {
            stopped_.clear();
            return false;
        }
        if (!unreadable_.isEmpty() && failed.Path() == unreadable_)
            text = QStringLiteral("Нет доступа к файлу или каталогу %1 (%2).")
                       .arg(PathText(unreadable_), QString::fromStdString(platform::SystemErrorText(unreadableError_)));
        else if (!notArchive_.isEmpty() && failed.Path() == notArchive_)
            text = QStringLiteral("Файл %1 не является архивом известного программе типа.").arg(PathText(notArchive_));
        return true;
    }

    // An entry extracted into a fresh private folder below targetFolder.
    QByteArray MakeLocalCopy(const Location& at, const QByteArray& name, const QByteArray& targetFolder,
                             int occurrence) override {
        if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return {};
        const QByteArray rel = CleanEntryPath(InnerPrefix(at.Inner()) + name);
        const QByteArray folder = MakePrivateFolder(targetFolder);
        if (folder.isEmpty() || rel.isEmpty()) return {};
        const std::string file = at.Path().toStdString();
        const archive::TArcType kind = archive::RecogniseArchive(file);
        std::unique_ptr<archive::TDecompressClass> r = archive::CreateReader(kind);
        if (!r) {
            if (!IsSevenZipName(at.Path())) return {};
            const std::string program = SevenZipProgram();
            if (program.empty()) return {};
            QProcess p;
            StartSevenZip(p, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-sccUTF-8"),
                              QStringLiteral("-o") + PathText(folder), QStringLiteral("--"), PathText(at.Path()),
                              PathText(rel)});
            if (!p.waitForStarted()) return {};
            std::string password;
            if (PasswordQuestion()) PasswordQuestion()(rel.toStdString(), password, QString());
            p.write(QByteArray::fromStdString(password) + '\n');
            p.closeWriteChannel();
            p.waitForFinished(-1);
            return folder + rel;
        }
        const std::string wanted = rel.toStdString();
        r->SetArchiveFile(file);
        r->SetExtractDir(folder.toStdString());
        r->CreateStoredDirs = false;
        r->TranslateOemChar = g_oem.load();
        r->FileSpec = {"*"};
        const std::string base = folder.toStdString();
        // The row's own entry where the archive holds its name more than once.
        int before = 0;
        bool met = false;
        r->OnBegin = [&](archive::TObject*, const std::string& out, int, bool& extract) {
            const std::string relOut = out.compare(0, base.size(), base) == 0 ? out.substr(base.size()) : out;
            extract = relOut == wanted ? before++ == occurrence : relOut.compare(0, wanted.size() + 1, wanted + "/") == 0;
            met |= extract;
        };
        r->OnGetPassword = [&](archive::TObject*, const std::string& entry, std::string& password,
                               archive::TSeedKeyRecord&, archive::TSeedKeyRecord&, bool& tryAgain) {
            tryAgain = PasswordQuestion() && PasswordQuestion()(entry, password, QString());
        };
        // The volumes of a set that lie beside it are read; a missing one ends the copy.
        r->OnNextVolume = [](archive::TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
        r->Extract();
        // The archive no longer holds the row's entry (it changed after it was listed): no copy.
        if (!met) {
            ::rmdir(folder.constData());
            return {};
        }
        return folder + rel;
    }

    uint32_t Capabilities(const Location& at) const override {
        // The archive's folder is watched: the archive written again or replaced there is read again.
        uint32_t caps = CanCopyFrom | CanMonitor;
        const archive::TArcType kind = archive::RecogniseArchive(at.Path().toStdString());
        if (archive::IsArchiveKind(kind) && (archive::FormatInfo(kind).Capabilities & archive::capUpdate))
            caps |= CanCopyTo | CanDelete | CanWrite;
        return caps;
    }

    QString MonitoredFolder(const Location& at) const override {
        const QByteArray& file = at.Path();
        const qsizetype slash = file.lastIndexOf('/');
        return PathText(slash <= 0 ? QByteArray("/") : file.left(slash));
    }

private:
    struct FileFacts {
        int64_t size = -1, mtime = 0, mtimeNsec = 0, ctime = 0, ctimeNsec = 0;
        ino_t inode = 0;
        dev_t device = 0;
        bool operator==(const FileFacts&) const = default;
    };
    std::mutex listing_;
    std::vector<ArchiveEntry> entries_;
    QByteArray cachedFile_;
    FileFacts cached_;
    bool cachedOem_ = true;
    QByteArray notArchive_;   // the last file whose read failed because it is no archive
    QByteArray stopped_;      // the last file whose listing the person stopped
    QByteArray unreadable_;   // the last file that could not be opened, and why
    int unreadableError_ = 0;
};

}  // namespace

std::unique_ptr<LocationSource> MakeArchiveSource() { return std::make_unique<ArchiveSource>(); }

}  // namespace vexlo::locations

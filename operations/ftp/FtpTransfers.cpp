#include "operations/ftp/FtpTransfers.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "locations/LocationSource.h"
#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
#include "operations/ListedItems.h"
#include "operations/VexloFunction.h"
#include "platform/FileInfo.h"
#include "platform/ListedFile.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace vexlo::ui {

namespace {

using locations::ftp::FtpControlProblem;
using locations::ftp::FtpEntry;
using locations::ftp::FtpFolderOf;
using locations::ftp::FtpJoin;
using locations::ftp::FtpNameOf;
using locations::ftp::FtpText;
using locations::ftp::SafeRemoteName;

// A name or path in a message: one line, its control characters shown as such.
QString Shown(const QByteArray& bytes) { return locations::ShownName(bytes); }

// Why a name cannot be sent to the server or become a local name; empty when it can.
QString NameProblem(const QByteArray& name) {
    const QString control = FtpControlProblem(FtpText::Name, name);
    if (!control.isEmpty()) return control;
    return SafeRemoteName(name) ? QString() : QStringLiteral("недопустимое имя");
}

QByteArray WithSlash(QByteArray p) {
    if (!p.endsWith('/')) p += '/';
    return p;
}

QByteArray WithoutSlash(QByteArray p) {
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p;
}

// "<path>: <reason>": no line of the language module matches the whole, so the reason is said in
// the interface's language here.
void Fail(QStringList& errors, const QString& what, const QString& why) {
    errors.append(what + QStringLiteral(": ") + LangText(why));
}

// The folders a download writes into, held open from the folder chosen on: each is made inside its
// held parent and opened there without following a link (O_PATH | O_NOFOLLOW), and every file is
// created through its folder's descriptor. A folder swapped for a link (or anything else) while the
// download runs is never written through: what is still to come into it is left out and named.
class LocalFolders {
public:
    LocalFolders() = default;
    ~LocalFolders() {
        for (const Held& h : held_)
            if (h.fd >= 0) ::close(h.fd);
    }
    LocalFolders(const LocalFolders&) = delete;
    LocalFolders& operator=(const LocalFolders&) = delete;

    // The folder the person chose (the panel's folder, links in its path taken as they are):
    // index 0. False with the reason in `errors`.
    bool Start(const QByteArray& folder, QStringList& errors) {
        const int fd = ::open(WithSlash(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Fail(errors, Shown(folder), QString::fromStdString(vexlo::platform::SystemErrorText(errno)));
            return false;
        }
        held_.push_back({fd, -1, {}, WithoutSlash(folder)});
        return true;
    }
    // Makes (or takes, when a folder is there) the folder `leaf` inside the held folder `parent`
    // and holds it: its index, or -1 with the reason in `errors`.
    int Make(int parent, const QByteArray& leaf, QStringList& errors) {
        const QByteArray shown = held_[size_t(parent)].shown + '/' + leaf;
        if (!InPlace(parent, errors)) return -1;
        const int dirFd = held_[size_t(parent)].fd;
        if (::mkdirat(dirFd, leaf.constData(), 0777) != 0 && errno != EEXIST) {
            Fail(errors, Shown(shown), QString::fromStdString(vexlo::platform::SystemErrorText(errno)));
            return -1;
        }
        const int fd = ::openat(dirFd, leaf.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            Fail(errors, Shown(shown), err == ELOOP || err == ENOTDIR ? QStringLiteral("на этом месте уже есть файл или ссылка")
                                                                     : QString::fromStdString(vexlo::platform::SystemErrorText(err)));
            return -1;
        }
        held_.push_back({fd, parent, leaf, shown});
        return int(held_.size() - 1);
    }
    // The held folder and every one above it (up to the chosen one) still stand under their names:
    // otherwise the first that does not is named (once) and false.
    bool InPlace(int index, QStringList& errors) {
        for (int i = index; i > 0; i = held_[size_t(i)].parent) {
            Held& h = held_[size_t(i)];
            struct stat there {}, own {};
            if (::fstatat(held_[size_t(h.parent)].fd, h.leaf.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                ::fstat(h.fd, &own) == 0 && there.st_dev == own.st_dev && there.st_ino == own.st_ino)
                continue;
            if (!h.told) Fail(errors, Shown(h.shown), QString::fromStdString(ErrorText(kErrChanged)));
            h.told = true;
            return false;
        }
        return true;
    }
    int Fd(int index) const { return held_[size_t(index)].fd; }
    const QByteArray& Path(int index) const { return held_[size_t(index)].shown; }

private:
    struct Held {
        int fd = -1;
        int parent = -1;
        QByteArray leaf;
        QByteArray shown;
        bool told = false;
    };
    std::vector<Held> held_;
};

// A remote folder that exists after the call (made now, or there already); `made` tells which.
bool MakeRemoteFolder(FtpClient& client, const QByteArray& path, QStringList& errors, bool* made = nullptr) {
    if (made) *made = false;
    if (client.MakeDir(path)) {
        if (made) *made = true;
        return true;
    }
    const QString why = client.LastError();
    const FtpEntry* e = client.FindEntry(FtpFolderOf(WithoutSlash(path)), FtpNameOf(path));
    if (e && e->folder) return true;
    Fail(errors, Shown(path), why);
    return false;
}

// True when `path` lies inside one of the folders that could not be made.
bool Under(const std::vector<QByteArray>& skipped, const QByteArray& path) {
    for (const QByteArray& s : skipped)
        if (path.startsWith(s + '/')) return true;
    return false;
}

// Whether a command may act on a row of the panel, by the server's listing of its folder now (made
// once per operation while the listing cache is on): not when the listing holds that name more
// than once (which of the two a command would reach cannot be told), nor, for a file, when it no
// longer holds it (a folder left out of the listing is still walked: its own listing answers).
// The reason goes to `errors`; `file` gets a file's entry.
bool OneOnServer(FtpClient& client, const QByteArray& folder, const PanelItem& item, QStringList& errors,
                 const FtpEntry** file = nullptr) {
    bool twice = false;
    const FtpEntry* e = client.FindEntry(folder, item.nameBytes, &twice);
    const QString path = Shown(FtpJoin(folder, item.nameBytes));
    if (client.ConnectionLost()) {
        Fail(errors, path, client.LastError());
        return false;
    }
    if (twice) {
        Fail(errors, path, locations::ftp::FtpAmbiguousNameText());
        return false;
    }
    if (!e && !item.folder) {
        Fail(errors, path, QStringLiteral("нет на сервере"));
        return false;
    }
    if (file) *file = e;
    return true;
}

// Marks the client as used by an operation for its lifetime (the monitor waits for its end).
struct OperationMark {
    explicit OperationMark(FtpClient& c) : client(c), was(c.OperationRunning) { client.OperationRunning = true; }
    ~OperationMark() { client.OperationRunning = was; }
    FtpClient& client;
    bool was;
};

// One box at the end. When the connection was lost it says so (the item it was lost on names it),
// and it is the only place that does: the panel's read and the monitor stay silent after it.
void ReportErrors(Operation& op, FtpClient& client, const QStringList& errors) {
    const QString lost = locations::ftp::FtpConnectionLostText();
    const bool tellLoss = client.ConnectionLost() && client.TakeLossNotice();
    if (errors.isEmpty() && !tellLoss) return;
    op.Failed = true;
    QStringList shown = errors.mid(0, 12);
    if (errors.size() > shown.size()) shown.append(QStringLiteral("... (всего ошибок: %1)").arg(errors.size()));
    if (tellLoss && shown.filter(lost).isEmpty()) shown.append(lost);
    op.Ui().ShowError(QStringLiteral("Не всё удалось сделать на FTP:\n") + shown.join(QLatin1Char('\n')));
}

// Downloads one remote file as `leaf` in the held folder `folder`, asking first when a file of that
// name is there. The file is made through the folder's descriptor (its /proc/self/fd name), never
// by a path resolved again.
void DownloadFile(Operation& op, FtpClient& client, const QByteArray& remote, LocalFolders& folders, int folder,
                  const QByteArray& leaf, int64_t size, int64_t writeTime, QStringList& errors) {
    const QByteArray local = folders.Path(folder) + '/' + leaf;
    if (!folders.InPlace(folder, errors)) return;
    struct stat st {};
    if (::fstatat(folders.Fd(folder), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !FtpFileExists(op, Shown(local), Shown(remote), QString::number(qint64(st.st_size)),
                       size < 0 ? QStringLiteral("?") : QString::number(size)))
        return;
    op.SetStatus(QStringLiteral("Копирование..."));
    op.Ui().SetFilePercent(0);
    const QByteArray held = "/proc/self/fd/" + QByteArray::number(folders.Fd(folder)) + '/' + leaf;
    const bool ok = client.Download(remote, held, [&](int64_t done, int64_t total) {
        FtpStatusEvent(op, done, total > 0 ? total : std::max<int64_t>(size, 0));
        if (op.Cancelled) client.Abort();
    }, writeTime, size, local);
    op.Ui().SetFilePercent(-1);
    if (!ok && !client.Aborted()) Fail(errors, Shown(remote), client.LastError());
}

// A link met by an upload: the server cannot hold it, and what it points to was not chosen.
QString LinkNotSentText() {
    return platform::MessagesEnglish() ? QStringLiteral("a link, not sent: an FTP server holds no links")
                                       : QStringLiteral("это ссылка, она не передана: на FTP-сервере ссылок нет");
}

// The one rule of every upload onto a name: a file the server holds under `remote` is replaced
// only when the person says so. The listing of its folder says whether it is there, whatever size
// it gives (none, 0, or text that is no size); a name the listing does not hold (a server may
// leave names out of its listings) is asked of the server itself. A folder this upload made holds
// nothing yet. A folder under the name is no file to replace: the upload fails on it by name.
// False: not to be sent (answered No, or the connection is gone).
bool MayReplaceRemote(Operation& op, FtpClient& client, const QByteArray& remote, const QByteArray& local,
                      int64_t localSize, bool folderMade) {
    if (op.YesToAll || folderMade) return true;
    const FtpEntry* e = client.FindEntry(FtpFolderOf(remote), FtpNameOf(remote));
    if (client.ConnectionLost()) return false;
    int64_t size = e ? e->size : locations::ftp::kUnknownSize;
    if (e && e->folder) return true;
    if (!e || size < 0) {
        int64_t asked = locations::ftp::kUnknownSize;
        const FtpClient::Asked there = client.AskServer(remote, &asked);
        if (client.ConnectionLost()) return false;
        if (!e && there != FtpClient::Asked::File) return true;
        if (asked >= 0) size = asked;
    }
    return FtpFileExists(op, Shown(remote), Shown(local), size < 0 ? QStringLiteral("?") : QString::number(size),
                         QString::number(localSize));
}

// Sends the entry `name` of the open local folder `dirFd`, listed as `listed` (lstat), to `remote`.
// Only the regular file that was listed is read: a link (listed, or put in its place since), a
// pipe, socket or device, or another file in its place is named and never read. `folderMade`: the
// remote folder was made by this upload.
void UploadFile(Operation& op, FtpClient& client, int dirFd, const std::string& name, const struct stat& listed,
                const QByteArray& local, const QByteArray& remote, QStringList& errors, bool folderMade = false) {
    if (const QString why = NameProblem(FtpNameOf(remote)); !why.isEmpty()) {
        Fail(errors, Shown(local), why);
        return;
    }
    if (S_ISLNK(listed.st_mode)) {
        Fail(errors, Shown(local), LinkNotSentText());
        return;
    }
    if (!S_ISREG(listed.st_mode)) {
        Fail(errors, Shown(local),
             locations::ftp::FtpLocalReadFailText(
                 local, QString::fromStdString(platform::NotRegularFileText(platform::SpecialFileOf(listed.st_mode)))));
        return;
    }
    if (!MayReplaceRemote(op, client, remote, local, qint64(listed.st_size), folderMade)) {
        if (client.ConnectionLost()) Fail(errors, Shown(local), client.LastError());
        return;
    }
    struct stat st {};
    platform::SpecialFile special = platform::SpecialFile::None;
    const int fd = platform::OpenListedFile(dirFd, name.c_str(), {.noFollow = true}, &st, &special);
    int error = fd < 0 ? errno : 0;
    // A link (ELOOP), a special file or another file standing in the listed one's place now.
    if (special != platform::SpecialFile::None || error == ELOOP || error == ESTALE || (fd >= 0 && !SameListedFile(listed, st)))
        error = kErrReplaced;
    if (error != 0) {
        if (fd >= 0) ::close(fd);
        Fail(errors, Shown(local), locations::ftp::FtpLocalReadFailText(local, QString::fromStdString(ErrorText(error))));
        return;
    }
    op.SetStatus(QStringLiteral("Копирование..."));
    op.Ui().SetFilePercent(0);
    const bool ok = client.Upload(fd, local, remote, [&](int64_t done, int64_t total) {
        FtpStatusEvent(op, done, total);
        if (op.Cancelled) client.Abort();
    });
    ::close(fd);
    op.Ui().SetFilePercent(-1);
    // Esc says nothing of the file itself; what could not be cleared up after it still is said.
    if (!ok && (!client.Aborted() || client.LastError().contains(QLatin1String(".vexlo-up-"))))
        Fail(errors, Shown(local), client.LastError());
}

// An item of the upload that is no longer the one taken (another file or a link in its place, a
// folder above it swapped): left out, named, as the local copy names it.
void Skipped(QStringList& errors, const QByteArray& local, int error) {
    errors.append(LangText(QStringLiteral("Файл или каталог %1 пропущен (%2).")
                               .arg(Shown(local), LangText(QString::fromStdString(ErrorText(error))))));
}

// The listed folder `item` opened (OpenListedFolder); -1 once its failure is among the errors: a
// folder that is no longer the one taken named as left out, any other failure with its reason.
int OpenTakenFolder(const ListedItem& item, const QByteArray& source, QStringList& errors) {
    const int fd = OpenListedFolder(item);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == kErrChanged) Skipped(errors, source, error);
    else Fail(errors, Shown(source), QString::fromStdString(ErrorText(error)));
    return -1;
}

// Sends the listed folder `item` with its tree to the remote folder `target`: the walk starts from
// the folder taken, opened inside its own folder and compared (never from where its path leads
// now), a folder's line before its contents, each file opened by its name inside its open folder,
// no link followed or sent.
void UploadTree(Operation& op, FtpClient& client, const ListedItem& item, const QByteArray& target, QStringList& errors) {
    const std::string& base = item.path;
    const QByteArray source = QByteArray::fromStdString(base);
    // A folder that is no longer the one taken (a link or another folder in its place) is named,
    // and nothing is made for it on the server.
    if (const int error = CheckListedItem(item); error != 0 || !S_ISDIR(item.st.st_mode)) {
        if (error == kErrReplaced || error == kErrChanged || error == 0) Skipped(errors, source, error ? error : kErrChanged);
        else Fail(errors, Shown(source), QString::fromStdString(ErrorText(error)));
        return;
    }
    const int listFd = OpenTakenFolder(item, source, errors);
    if (listFd < 0) return;
    std::vector<TreeEntry> tree;
    TreeOptions options;
    options.unreadable = [&](const std::string& folder, int error) {
        Fail(errors, Shown(QByteArray::fromStdString(folder)), QString::fromStdString(ErrorText(error)));
        return false;
    };
    ListTree(base, tree, &op, options, listFd);
    if (op.Cancelled) return;
    // The same folder again for the walk that reads the files, compared with the one taken.
    const int walkFd = OpenTakenFolder(item, source, errors);
    if (walkFd < 0) return;
    TreeFolders folders(tree, base, walkFd);
    const QByteArray root = WithoutSlash(target);
    bool rootMade = false;
    if (!MakeRemoteFolder(client, root, errors, &rootMade)) return;
    std::vector<QByteArray> skipped;
    // The remote folders this upload made: nothing stands in them to be asked about.
    std::set<QByteArray> made;
    if (rootMade) made.insert(root);
    std::set<std::string> named;  // sub-folders found replaced, each named once
    for (size_t j = 0; j < tree.size(); ++j) {
        if (op.Cancelled) return;
        const TreeEntry& entry = tree[j];
        const QByteArray local = QByteArray::fromStdString(TreePath(base, tree, j));
        const QByteArray remote = QByteArray::fromStdString(TreePath(root.toStdString(), tree, j));
        if (Under(skipped, remote)) continue;
        op.ShowFromTo(Shown(local), Shown(remote));
        if (entry.isDir) {
            bool madeNow = false;
            if (!MakeRemoteFolder(client, remote, errors, &madeNow)) skipped.push_back(remote);
            else if (madeNow) made.insert(remote);
            continue;
        }
        const int dirFd = entry.isLink ? -1 : folders.FolderOf(j);
        if (!entry.isLink && dirFd < 0) {
            const int error = errno;
            if (error == kErrChanged) {
                if (named.insert(folders.Path()).second) Skipped(errors, QByteArray::fromStdString(folders.Path()), error);
            } else Fail(errors, Shown(local), locations::ftp::FtpLocalReadFailText(local, QString::fromStdString(ErrorText(error))));
            continue;
        }
        UploadFile(op, client, dirFd, entry.name, entry.st, local, remote, errors,
                   made.count(WithoutSlash(FtpFolderOf(remote))) != 0);
        if (client.ConnectionLost()) return;
        op.ProcessEvents();
    }
}

}  // namespace

namespace {

struct TreeWalk {
    Operation& op;
    FtpClient& client;
    std::vector<FtpTreeLine>& list;
    QStringList& errors;
    FtpTreeLimits limits;
    std::set<QByteArray> paths;
    std::map<QByteArray, QByteArray> uniques;  // server identity -> the first path it had
    bool stopped = false;
    bool partial = false;

    void Stop(const QByteArray& where, const QString& why) {
        stopped = true;
        Fail(errors, Shown(where), LangText(QStringLiteral("обход каталогов остановлен:")) + QLatin1Char(' ') + LangText(why));
    }

    void Folder(const QByteArray& folder, int depth) {
        if (depth > limits.depth) {
            Stop(folder, QStringLiteral("вложенность глубже %1 уровней").arg(limits.depth));
            return;
        }
        std::vector<FtpEntry> entries;
        const QByteArray base = WithoutSlash(folder);
        const bool listed = client.List(WithSlash(folder), entries);
        // A listing cut at its bounds: the folder is not whole.
        if (listed && !client.ListCut().isEmpty()) {
            partial = true;
            Fail(errors, Shown(folder), client.ListCut());
        }
        if (!listed) {
            if (client.ConnectionLost()) {
                stopped = true;
                Fail(errors, Shown(folder), client.LastError());
            } else if (client.Aborted()) {
                stopped = true;
            } else {
                partial = true;
                Fail(errors, Shown(folder), client.LastError());
            }
            return;
        }
        if (list.size() + entries.size() > limits.entries) {
            Stop(folder, QStringLiteral("больше %1 файлов и каталогов").arg(limits.entries));
            return;
        }
        // A name that cannot be sent can be neither fetched nor deleted: the tree is not whole.
        std::erase_if(entries, [&](const FtpEntry& e) {
            const QString why = FtpControlProblem(FtpText::Name, e.name);
            if (why.isEmpty()) return false;
            partial = true;
            Fail(errors, Shown(FtpJoin(base, e.name)), why);
            return true;
        });
        // A file name the listing holds more than once: which of them a command would reach cannot
        // be told, so none is fetched or deleted (each would be twice), and the tree is not whole.
        std::map<QByteArray, int> named;
        for (const FtpEntry& e : entries) ++named[e.name];
        for (const FtpEntry& e : entries) {
            if (e.folder || e.link) continue;
            if (int& n = named[e.name]; n > 1) {
                partial = true;
                Fail(errors, Shown(FtpJoin(base, e.name)), locations::ftp::FtpAmbiguousNameText());
                n = 0;   // said once
                continue;
            } else if (n == 0) {
                continue;
            }
            list.push_back({FtpJoin(base, e.name), false, e.size, e.writeTime});
        }
        const size_t firstFolder = list.size();
        for (const FtpEntry& e : entries) {
            if (!e.folder || e.link) continue;
            const QByteArray path = FtpJoin(base, e.name);
            if (!paths.insert(path).second) {
                Stop(path, QStringLiteral("каталог встретился дважды"));
                return;
            }
            if (!e.unique.isEmpty()) {
                const auto [seen, fresh] = uniques.emplace(e.unique, path);
                if (!fresh) {
                    Stop(path, QStringLiteral("это тот же каталог, что и %1 (петля через ссылки)").arg(Shown(seen->second)));
                    return;
                }
            }
            list.push_back({path, true, 0, e.writeTime});
        }
        const size_t end = list.size();
        for (size_t i = firstFolder; i < end; ++i) {
            if (op.Cancelled) {
                stopped = true;
                return;
            }
            op.ProcessEvents();
            const QByteArray sub = list[i].path;  // the vector may grow
            Folder(sub, depth + 1);
            if (stopped) return;
        }
    }
};

}  // namespace

FtpTreeResult FtpListTree(Operation& op, FtpClient& client, const QByteArray& folder, std::vector<FtpTreeLine>& list,
                          QStringList& errors, const FtpTreeLimits& limits) {
    TreeWalk walk{op, client, list, errors, limits, {}, {}};
    walk.paths.insert(WithoutSlash(folder));
    walk.Folder(folder, 0);
    if (walk.stopped || op.Cancelled) return FtpTreeResult::Stopped;
    return walk.partial ? FtpTreeResult::Partial : FtpTreeResult::Complete;
}

QString FtpFileSizeText(FtpClient& client, const QByteArray& remote) {
    const FtpEntry* e = client.FindEntry(FtpFolderOf(remote), FtpNameOf(remote));
    if (!e || e->folder || e->size < 0) return {};
    return QString::number(e->size);
}

bool FtpFileExists(Operation& op, const QString& a, const QString& b, const QString& sizeA, const QString& sizeB) {
    if (op.NoToAll) return false;
    if (op.YesToAll) return true;
    const int answer = op.Ui().AskYesAllNoAll(
        QStringLiteral("Файл %1 уже существует.\nЗаменить: \n  Размер: %2 байт\nНовым: %3\n  Размер: %4 байт")
            .arg(a, sizeA, b, sizeB));
    switch (answer) {
    case 1: return true;
    case 2: op.YesToAll = true; return true;
    case 4: op.NoToAll = true; return false;
    default: return false;
    }
}

void FtpStatusEvent(Operation& op, int64_t done, int64_t total) {
    op.SetStatus(QStringLiteral("Копирование..."));
    if (op.Ui().FilePercent() >= 0 && total > 0) {
        const int64_t percent = done >= total ? 100 : done / std::max<int64_t>(1, total / 100);
        op.Ui().SetFilePercent(int(std::min<int64_t>(100, percent)));
    }
    op.ProcessEvents();
}

void FtpCopyItem(Operation& op, FtpClient& client, const QByteArray& source, const QByteArray& target, bool download,
                 QStringList& errors) {
    if (download) {
        std::vector<FtpTreeLine> lines;
        const QByteArray base = WithoutSlash(source);
        // A walk that stopped early (Esc, a lost connection, a server without end) takes nothing.
        if (FtpListTree(op, client, base, lines, errors) == FtpTreeResult::Stopped) return;
        const QByteArray root = WithoutSlash(target);
        LocalFolders folders;
        if (!folders.Start(root.left(std::max<qsizetype>(root.lastIndexOf('/'), 1)), errors)) return;
        // The held folder of each local folder path; a line's folder comes before its contents.
        std::map<QByteArray, int> held;
        const int top = folders.Make(0, root.mid(root.lastIndexOf('/') + 1), errors);
        if (top < 0) return;
        held[root] = top;
        for (const FtpTreeLine& line : lines) {
            if (op.Cancelled) return;
            const QByteArray tail = line.path.mid(base.size());  // "/..."
            const QByteArray local = root + tail;
            const qsizetype slash = local.lastIndexOf('/');
            // Folders that could not be made (or were swapped) take their contents with them.
            const auto parent = held.find(local.left(slash));
            if (parent == held.end()) continue;
            op.ShowFromTo(Shown(line.path), Shown(local));
            const QByteArray leaf = local.mid(slash + 1);
            if (line.folder) {
                if (const int made = folders.Make(parent->second, leaf, errors); made >= 0) held[local] = made;
                continue;
            }
            DownloadFile(op, client, line.path, folders, parent->second, leaf, line.size, line.writeTime, errors);
            if (client.ConnectionLost()) return;
            op.ProcessEvents();
        }
        return;
    }
    UploadTree(op, client, TakeListedItem(WithoutSlash(source).toStdString()), target, errors);
}

void FtpCopySelection(Operation& op, FtpClient& client, const FtpCopyRequest& request) {
    OperationMark mark(client);
    EndOnExit end(op);
    op.Ui().Begin(request.download ? QStringLiteral("Копирование с FTP:") : QStringLiteral("Копирование на FTP:"),
                  OperationClip::CopyOneFile);
    // The local side stays whole for the whole transfer: what is uploaded is read to its end, and
    // what is downloaded is not taken away or written over by a command started meanwhile.
    std::vector<std::string> local;
    for (const PanelItem& item : request.items)
        if (SafeRemoteName(item.nameBytes)) local.push_back((WithSlash(request.localFolder) + item.nameBytes).toStdString());
    if (!TakePlaces(op, request.download ? std::vector<std::string>() : local,
                    request.download ? local : std::vector<std::string>()))
        return;
    op.SetStatus(QStringLiteral("Просмотр..."));
    QStringList errors;
    // What is sent is what the panel listed, taken now: its folder held open from here on, each
    // item looked at inside it (lstat) and compared again before it is read.
    std::vector<ListedItem> taken;
    if (!request.download) {
        std::vector<std::string> names;
        names.reserve(request.items.size());
        for (const PanelItem& item : request.items) names.push_back(item.nameBytes.toStdString());
        taken = TakeListedItems(WithoutSlash(request.localFolder).toStdString(), names);
    }
    client.BeginListCache();
    const QByteArray remoteFolder = WithSlash(request.remoteFolder.isEmpty() ? QByteArray("/") : request.remoteFolder);
    const QByteArray localFolder = WithSlash(request.localFolder);
    op.Ui().SetItemRange(int(request.items.size()));
    for (size_t i = 0; i < request.items.size(); ++i) {
        if (op.Cancelled) break;
        const PanelItem& item = request.items[i];
        const QByteArray remote = remoteFolder + item.nameBytes;
        const QByteArray local = localFolder + item.nameBytes;
        if (const QString why = NameProblem(item.nameBytes); !why.isEmpty()) {
            Fail(errors, Shown(request.download ? remote : local), why);
            continue;
        }
        if (request.download) {
            op.ShowFromTo(Shown(remote), Shown(local));
            const FtpEntry* e = nullptr;
            if (OneOnServer(client, remoteFolder, item, errors, &e)) {
                if (item.folder) {
                    FtpCopyItem(op, client, remote, local, true, errors);
                } else {
                    LocalFolders folders;
                    if (folders.Start(localFolder, errors))
                        DownloadFile(op, client, remote, folders, 0, item.nameBytes, e->size, e->writeTime, errors);
                }
            }
        } else {
            op.ShowFromTo(Shown(local), Shown(remote));
            const ListedItem& listed = taken[i];
            const int error = CheckListedItem(listed);
            if (error == kErrReplaced || error == kErrChanged) Skipped(errors, local, error);
            else if (error == ENOENT) Fail(errors, Shown(local), QStringLiteral("нет такого файла"));
            else if (error != 0) Fail(errors, Shown(local), QString::fromStdString(ErrorText(error)));
            else if (S_ISDIR(listed.st.st_mode)) UploadTree(op, client, listed, remote, errors);
            else UploadFile(op, client, listed.Dir(), BaseName(listed.path), listed.st, local, remote, errors);
        }
        op.Ui().SetItemPosition(int(i + 1));
        // A lost connection ends the operation: the rest would fail item by item.
        if (client.ConnectionLost()) break;
        op.ProcessEvents();
    }
    client.EndListCache();
    if (op.Cancelled) op.Failed = true;
    ReportErrors(op, client, errors);
}

bool FtpDeleteTree(Operation& op, FtpClient& client, const QByteArray& folder, QStringList& errors) {
    std::vector<FtpTreeLine> lines;
    // A tree that could not be listed whole is not deleted at all.
    if (FtpListTree(op, client, WithoutSlash(folder), lines, errors) != FtpTreeResult::Complete) return false;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (op.Cancelled) return false;
        const bool ok = it->folder ? client.RemoveDir(it->path) : client.DeleteFile(it->path);
        if (!ok) Fail(errors, Shown(it->path), client.LastError());
        if (client.ConnectionLost()) return false;
        op.ProcessEvents();
    }
    if (!client.RemoveDir(WithoutSlash(folder))) {
        Fail(errors, Shown(folder), client.LastError());
        return false;
    }
    return true;
}

void FtpDeleteSelection(Operation& op, FtpClient& client, const QByteArray& remoteFolder, const std::vector<PanelItem>& items) {
    OperationMark mark(client);
    EndOnExit end(op);
    if (items.empty()) return;
    QStringList errors;
    const QByteArray folder = WithSlash(remoteFolder.isEmpty() ? QByteArray("/") : remoteFolder);
    // A name that cannot be sent is refused before anything is asked: nothing could delete it.
    std::vector<PanelItem> sendable;
    for (const PanelItem& item : items) {
        if (const QString why = NameProblem(item.nameBytes); !why.isEmpty()) Fail(errors, Shown(folder + item.nameBytes), why);
        else sendable.push_back(item);
    }
    if (sendable.empty()) {
        ReportErrors(op, client, errors);
        return;
    }
    if (!op.Ask(DeleteWhatText(sendable.front().name, sendable.size()) + u'\n' +
                QStringLiteral("Удаление безвозвратное: файлы удаляются с сервера, не в корзину.")))
        return;
    // The window appears once nothing is left to ask: never empty behind the question.
    op.Ui().Begin(QStringLiteral("Удаление с FTP:"), OperationClip::DeleteFile);
    client.BeginListCache();
    op.Ui().SetItemRange(int(sendable.size()));
    for (size_t i = 0; i < sendable.size(); ++i) {
        if (op.Cancelled) break;
        const PanelItem& item = sendable[i];
        const QByteArray remote = folder + item.nameBytes;
        op.ShowFromTo(Shown(remote), QStringLiteral("-"));
        op.SetStatus(QStringLiteral("Удаление..."));
        if (OneOnServer(client, folder, item, errors)) {
            if (item.folder) FtpDeleteTree(op, client, remote, errors);
            else if (!client.DeleteFile(remote)) Fail(errors, Shown(remote), client.LastError());
        }
        op.Ui().SetItemPosition(int(i + 1));
        if (client.ConnectionLost()) break;
        op.ProcessEvents();
    }
    client.EndListCache();
    ReportErrors(op, client, errors);
}

// ---------------------------------------------------------------------------------------------
// The main window's side.

namespace {

QByteArray FtpPanelFolder(const QString& inner) {
    QByteArray f = QByteArray::fromStdString(PathBytes(inner.isEmpty() ? QStringLiteral("/") : inner));
    return WithSlash(f.startsWith('/') ? f : "/" + f);
}

bool IsFtp(IPanelHost& host, const QString& location) { return host.KindOf(location) == LocationKind::Ftp; }
bool IsFs(IPanelHost& host, const QString& location) { return host.KindOf(location) == LocationKind::FileSystem; }

void Balloon(IPanelHost& host, int panel, const QString& text) {
    const QPoint at = host.BalloonPoint(panel);
    BalloonMessage(at.x(), at.y(), text, true);
}

void Balloon(IPanelHost& host, const QString& text) { Balloon(host, host.ActivePanel(), text); }

// A command's failure in a balloon: the lost connection when that is why (told here, so the panel's
// read after it says nothing more), else the command's own words.
void CommandFailed(IPanelHost& host, int panel, FtpClient& client, const QString& text) {
    if (client.ConnectionLost()) {
        client.TakeLossNotice();
        Balloon(host, panel, locations::ftp::FtpConnectionLostText());
        return;
    }
    Balloon(host, panel, text);
}

}  // namespace

void FtpCopySelection(Operation& op, IPanelHost& host) {
    const QString active = host.ActivePath();
    const QString passive = host.PassivePath();
    FtpClient& client = FtpClient::Instance();
    const bool download = IsFtp(host, active);
    const QString ftpLocation = download ? active : passive;
    const QString other = download ? passive : active;
    if (!IsFs(host, other) || (download && IsFtp(host, passive))) {
        EndOnExit end(op);
        Balloon(host, QStringLiteral("Копировать с FTP и на FTP можно только из папки или в папку диска."));
        return;
    }
    if (!client.Serves(ftpLocation)) {
        EndOnExit end(op);
        Balloon(host, QStringLiteral("Нет подключения к FTP-серверу этой панели."));
        return;
    }
    FtpCopyRequest request;
    request.download = download;
    request.remoteFolder = FtpPanelFolder(op.InnerDir);
    request.localFolder = WithSlash(QByteArray::fromStdString(PathBytes(other)));
    request.items = host.Selection(host.ActivePanel());
    FtpCopySelection(op, client, request);
}

void FtpDeleteSelection(Operation& op, IPanelHost& host) {
    FtpClient& client = FtpClient::Instance();
    if (!client.Serves(host.ActivePath())) {
        EndOnExit end(op);
        Balloon(host, QStringLiteral("Нет подключения к FTP-серверу этой панели."));
        return;
    }
    FtpDeleteSelection(op, client, FtpPanelFolder(host.CurrentArcDir()), host.Selection(host.ActivePanel()));
}

bool FtpMakeDir(IPanelHost& host, const QString& name) {
    FtpClient& client = FtpClient::Instance();
    const QByteArray bytes = QByteArray::fromStdString(PathBytes(name));
    if (const QString why = FtpControlProblem(FtpText::Name, bytes); !why.isEmpty()) {
        Balloon(host, QStringLiteral("Не удалось создать каталог на FTP: ") + why);
        return false;
    }
    if (!SafeRemoteName(bytes)) {
        Balloon(host, QStringLiteral("Недопустимое имя каталога."));
        return false;
    }
    if (!client.Serves(host.ActivePath())) {
        Balloon(host, QStringLiteral("Нет подключения к FTP-серверу этой панели."));
        return false;
    }
    if (!client.MakeDir(FtpPanelFolder(host.CurrentArcDir()) + bytes)) {
        CommandFailed(host, host.ActivePanel(), client, QStringLiteral("Не удалось создать каталог на FTP: ") + client.LastError());
        return false;
    }
    return true;
}

bool FtpRename(IPanelHost& host, int panel, const QByteArray& oldName, const QString& newName) {
    FtpClient& client = FtpClient::Instance();
    const QByteArray to = QByteArray::fromStdString(PathBytes(newName));
    const QByteArray folder = FtpPanelFolder(host.PanelInnerDir(panel));
    // Refused like a local rename when the new name is taken (the client checks the server's
    // folder as it is now).
    const QString failed = QStringLiteral("Не удалось переименовать файл или каталог.");
    for (const QByteArray& name : {oldName, to}) {
        if (const QString why = FtpControlProblem(FtpText::Name, name); !why.isEmpty()) {
            Balloon(host, panel, failed + QLatin1Char('\n') + why);
            return false;
        }
    }
    if (!SafeRemoteName(to) || !SafeRemoteName(oldName) || !client.Serves(host.PanelPath(panel))) {
        Balloon(host, panel, failed);
        return false;
    }
    if (!client.Rename(folder + oldName, folder + to)) {
        CommandFailed(host, panel, client, failed);
        return false;
    }
    return true;
}

}  // namespace vexlo::ui

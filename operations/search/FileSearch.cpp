#include "operations/search/FileSearch.h"

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "kit/Language.h"
#include "locations/ArchiveMessages.h"
#include "locations/ArchiveSource.h"
#include "locations/Location.h"
#include "platform/CodePages.h"
#include "platform/FileTree.h"
#include "platform/Folders.h"
#include "platform/ListedFile.h"
#include "platform/Mounts.h"
#include "platform/SystemErrors.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

QString Shown(const QByteArray& bytes) {
    const std::string_view v(bytes.constData(), size_t(bytes.size()));
    if (platform::IsValidUtf8(v)) return QString::fromUtf8(bytes);
    return QString::fromStdString(platform::DisplayText(v));
}

QByteArray Slash(QByteArray folder) {
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

}  // namespace

QString SearchHit::Caption() const {
    switch (kind) {
    case Folder: return locations::PathText(path);
    case Member: return Shown(member);
    case File: break;
    }
    const qsizetype slash = path.lastIndexOf('/');
    return Shown(path.mid(slash + 1));
}

QString SearchHit::Column() const {
    switch (kind) {
    case Folder: return {};
    case Member: return locations::Location(locations::LocationKind::Archive, path).ToString();
    case File: break;
    }
    const qsizetype slash = path.lastIndexOf('/');
    return locations::PathText(path.left(slash + 1));
}

FileSearch::FileSearch(SearchCriteria criteria) : c_(std::move(criteria)), matcher_(c_.text, c_.forms) {
    lastPump_ = std::chrono::steady_clock::now();
}

FileSearch::~FileSearch() {
    if (!private_.isEmpty()) platform::RemoveTree(private_.toStdString());
}

void FileSearch::MaybePump() {
    if (!pump) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < std::chrono::milliseconds(20)) return;
    lastPump_ = now;
    pump();
}

void FileSearch::Report(const SearchHit& hit) {
    ++hits_;
    if (onHit) onHit(hit);
}

bool FileSearch::PassesSizeAndDate(bool folder, int64_t size, int64_t sec, uint32_t nsec) const {
    if (c_.hasSize) {
        // Sizes are 64-bit: files of 2 GiB and more compare as they are.
        if (folder) return false;
        if (c_.sizeLess ? !(size < c_.size) : !(size > c_.size)) return false;
    }
    if (c_.hasDate) {
        if (c_.dateBefore) {
            if (!(sec < c_.date)) return false;
        } else if (!(sec > c_.date || (sec == c_.date && nsec > 0))) {
            return false;
        }
    }
    return true;
}

void FileSearch::NoteFolder(const QByteArray& folder, int error) {
    if (!unreadable_.empty() && !unreadable_.back().file && unreadable_.back().folder == folder) return;
    unreadable_.push_back({folder, error});
}

void FileSearch::NoteArchive(const QByteArray& archivePath, const QByteArray& member, const QString& reason) {
    // The lister leaves its reason out only where the person refused a password question, which the
    // search never asks: an archive whose members are asked for by a password is said as that.
    unreadable_.push_back({archivePath, 0, false, true, member,
                           reason.isEmpty() ? locations::ArchiveErrorReport(locations::PathText(archivePath), {},
                                                                            archive::E_PASSWORDPROTECTED)
                                            : reason});
}

QString FileSearch::Unreadable::Line() const {
    const QString where = member.isEmpty() ? locations::PathText(folder)
                                           : LangText(locations::ArchivePrefix()) + locations::PathText(folder) +
                                                 QLatin1Char('/') + Shown(member);
    QString why = reason.isEmpty() ? QString::fromStdString(platform::SystemErrorText(error)) : LangText(reason);
    why.replace(QLatin1Char('\n'), QLatin1Char(' '));   // one line per unread item
    return QStringLiteral("%1: %2").arg(where, why);
}

bool FileSearch::ContentOf(int dirFd, const QByteArray& folder, const QByteArray& name) {
    // What the listing said was a regular file, if it still is one: anything else in its place
    // (a link, a pipe, a device) is never opened.
    const int fd = platform::OpenListedFile(dirFd, name.constData(), {.noFollow = true});
    if (fd < 0) {
        // Gone, or no longer a regular file: nothing of it to read. Any other reason leaves a
        // file unsearched, and the result says so.
        if (errno != ENOENT && errno != ELOOP && errno != ENXIO) unreadable_.push_back({folder + name, errno, false, true});
        return false;
    }
    int error = 0;
    const bool found = matcher_.RegularFileContains(
        fd,
        [this] {
            MaybePump();
            return !stopped_;
        },
        &error);
    close(fd);
    if (error != 0) unreadable_.push_back({folder + name, error, false, true});
    return found;
}

void FileSearch::Test(int dirFd, const QByteArray& folder, const QByteArray& name, const QString& shown, bool folderEntry) {
    if (stopped_) return;
    if (c_.nameMatches && !c_.nameMatches(shown)) return;
    struct statx sx {};
    if (statx(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        // Gone meanwhile is no loss; a folder that can be listed but not entered (no search
        // permission) hides what its entries are.
        if (errno != ENOENT) NoteFolder(folder, errno);
        return;
    }
    const bool folderNow = S_ISDIR(sx.stx_mode);
    if (folderNow != folderEntry) return;
    // "Дата создания": the birth time where the file system keeps it, else the change time.
    const statx_timestamp& created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    if (!PassesSizeAndDate(folderNow, int64_t(sx.stx_size), int64_t(created.tv_sec), created.tv_nsec)) return;
    if (!c_.text.isEmpty()) {
        // Only regular files have a content (no FIFOs, devices, links or folders); a text that has
        // no form in the chosen encodings is in no file.
        if (matcher_.Empty() || !S_ISREG(sx.stx_mode) || !ContentOf(dirFd, folder, name)) return;
        if (stopped_) return;
    }
    SearchHit hit;
    hit.kind = folderNow ? SearchHit::Folder : SearchHit::File;
    hit.path = folder + name;
    hit.size = folderNow ? 0 : int64_t(sx.stx_size);
    hit.writeTime = int64_t(sx.stx_mtime.tv_sec);
    Report(hit);
}

void FileSearch::Walk(int dirFd, const QByteArray& folder, uint64_t device, bool sameDevice, std::vector<DirId>& way) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        unreadable_.push_back({folder, errno});
        close(dirFd);
        return;
    }
    const int fd = dirfd(dir);
    currentFolder_ = folder;
    while (!stopped_) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (!e) {
            if (errno != 0) unreadable_.push_back({folder, errno});
            break;
        }
        // Names that begin with "." are neither tested nor entered ("." and ".." among them).
        if (e->d_name[0] == '.') continue;
        MaybePump();
        const QByteArray name(e->d_name);
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) NoteFolder(folder, errno);
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        const QString shown = Shown(name);
        currentFolder_ = folder;
        if (type == DT_DIR) {
            if (c_.findFolders) Test(fd, folder, name, shown, true);
            if (stopped_) break;
            // Never through a link (O_NOFOLLOW), never into a folder already on the way down.
            const int child = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                // Gone since it was listed: nothing to report.
                if (errno != ENOENT) unreadable_.push_back({folder + name + '/', errno});
                continue;
            }
            struct stat cs {};
            if (fstat(child, &cs) != 0 || (sameDevice && uint64_t(cs.st_dev) != device) ||
                std::any_of(way.begin(), way.end(),
                            [&](const DirId& d) { return d.dev == uint64_t(cs.st_dev) && d.ino == uint64_t(cs.st_ino); })) {
                close(child);
                continue;
            }
            way.push_back({uint64_t(cs.st_dev), uint64_t(cs.st_ino)});
            Walk(child, folder + name + '/', device, sameDevice, way);
            way.pop_back();
            currentFolder_ = folder;
        } else {
            if (c_.inArchives && type == DT_REG && c_.isArchiveName && c_.isArchiveName(name))
                SearchArchive(folder + name);
            Test(fd, folder, name, shown, false);
        }
    }
    closedir(dir);
}

void FileSearch::SearchTree(const QByteArray& folderIn, bool sameDevice) {
    if (stopped_) return;
    const QByteArray folder = Slash(folderIn);
    MaybePump();
    const int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        unreadable_.push_back({folder, errno, true});
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    std::vector<DirId> way{{uint64_t(st.st_dev), uint64_t(st.st_ino)}};
    Walk(fd, folder, uint64_t(st.st_dev), sameDevice, way);
}

std::vector<QByteArray> FileSearch::AllDriveRoots() {
    std::vector<QByteArray> roots;
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const platform::Drive& d : platform::Drives()) {
        struct stat st {};
        if (stat(d.root.c_str(), &st) != 0) continue;
        // A drive inside another one on the same file system (the home folder) is walked with it.
        const bool inside = std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
            return s.second == uint64_t(st.st_dev) && d.root.compare(0, s.first.size(), s.first) == 0;
        });
        if (inside) continue;
        seen.emplace_back(d.root, uint64_t(st.st_dev));
        roots.push_back(QByteArray::fromStdString(d.root));
    }
    return roots;
}

void FileSearch::SearchAllDrives() {
    for (const QByteArray& root : AllDriveRoots()) {
        if (stopped_) return;
        SearchTree(root, true);
    }
}

QByteArray FileSearch::PrivateFolder() {
    if (private_.isEmpty()) {
        QByteArray parent = scratchParent;
        if (parent.isEmpty()) parent = QByteArray::fromStdString(platform::InstanceTempFolder());
        if (parent.isEmpty()) return {};
        private_ = locations::MakePrivateFolder(Slash(parent));
    }
    return private_;
}

void FileSearch::SearchArchive(const QByteArray& archivePath) {
    if (stopped_) return;
    // 7-Zip archives are listed by an outside program only; the search does not enter them.
    if (locations::IsSevenZipName(archivePath)) return;
    const archive::TArcType kind = archive::RecogniseArchive(archivePath.toStdString());
    std::vector<locations::ArchiveEntry> entries;
    // A file taken for an archive that cannot be listed, or only in part, is named in the result
    // with the lister's reason: its members were not (all) searched.
    QString listError, damage;
    if (!locations::ListArchive(archivePath, entries, &listError, &damage)) {
        if (!stopped_) NoteArchive(archivePath, {}, listError);
        return;
    }
    if (!damage.isEmpty()) NoteArchive(archivePath, {}, damage);
    std::map<std::string, SearchHit> waiting;  // members whose content is still to be tested
    std::map<std::string, bool> encrypted;
    for (const locations::ArchiveEntry& e : entries) {
        if (stopped_) return;
        MaybePump();
        if (e.folder) continue;
        const qsizetype slash = e.path.lastIndexOf('/');
        if (c_.nameMatches && !c_.nameMatches(Shown(e.path.mid(slash + 1)))) continue;
        if (!PassesSizeAndDate(false, e.size, e.writeTime, 0)) continue;
        SearchHit hit;
        hit.kind = SearchHit::Member;
        hit.path = archivePath;
        hit.member = e.path;
        hit.size = e.size;
        hit.writeTime = e.writeTime;
        if (c_.text.isEmpty()) Report(hit);
        else if (!matcher_.Empty() && e.size > 0) {
            waiting.emplace(e.path.toStdString(), hit);
            encrypted[e.path.toStdString()] = e.encrypted;
        }
    }
    if (waiting.empty() || stopped_) return;

    // Why a member's content could not be tested: the engine's report on it, or the errno of
    // reading its extracted copy.
    struct Failure {
        int error = 0;
        QString reason;
    };
    std::map<std::string, Failure> failed;
    QString archiveFailure;   // a report that names no member (the archive itself)
    // Whatever is still waiting at the end was not read: each is named in the result.
    const auto noteWaiting = [&] {
        if (stopped_) return;
        for (const auto& [member, hit] : waiting) {
            const auto f = failed.find(member);
            if (f != failed.end() && f->second.reason.isEmpty())
                unreadable_.push_back({archivePath, f->second.error, false, true, hit.member, {}});
            else
                NoteArchive(archivePath, hit.member,
                            f != failed.end()       ? f->second.reason
                            : !archiveFailure.isEmpty() ? archiveFailure
                                                        : locations::ArchiveErrorReport(
                                                              locations::PathText(archivePath), {},
                                                              encrypted[member] ? archive::E_PASSWORDPROTECTED : archive::E_READ));
        }
    };

    std::unique_ptr<archive::TDecompressClass> reader = archive::CreateReader(kind);
    const QByteArray scratch = PrivateFolder();
    // Each archive gets a fresh folder of its own inside the search's private folder.
    const QByteArray folder = reader && !scratch.isEmpty() ? locations::MakePrivateFolder(scratch) : QByteArray();
    if (folder.isEmpty()) {
        if (reader) archiveFailure = locations::ArchiveErrorReport(locations::PathText(archivePath), {}, archive::E_CREATEDIR);
        noteWaiting();
        return;
    }
    const std::string base = folder.toStdString();
    const auto relative = [&](const std::string& out) {
        return out.compare(0, base.size(), base) == 0 ? out.substr(base.size()) : out;
    };
    std::string current;   // the member being extracted
    reader->SetArchiveFile(archivePath.toStdString());
    reader->SetExtractDir(base);
    reader->CreateStoredDirs = false;
    reader->RestoreFileAttr = false;
    reader->TranslateOemChar = locations::ArchiveOemTranslation();
    reader->FileSpec = {"*"};
    reader->CancelRef = &stopped_;
    reader->OnBegin = [&](archive::TObject*, const std::string& out, int, bool& extract) {
        current = relative(out);
        extract = waiting.count(current) > 0;
        if (!extract) current.clear();
        MaybePump();
    };
    reader->OnEnd = [&](archive::TObject*, const std::string& out, bool crcPass) {
        const std::string member = relative(out);
        current.clear();
        const auto it = waiting.find(member);
        // Only a member that came out whole (its check passed) is tested; the copy goes at once.
        if (crcPass && it != waiting.end() && !stopped_) {
            int error = 0;
            const int fd = platform::OpenListedFile(AT_FDCWD, out.c_str(), {.noFollow = true});
            if (fd < 0) error = errno;
            const bool found = fd >= 0 && matcher_.RegularFileContains(
                                              fd,
                                              [this] {
                                                  MaybePump();
                                                  return !stopped_;
                                              },
                                              &error);
            if (fd >= 0) close(fd);
            if (found) Report(it->second);
            if (found || error == 0) waiting.erase(it);
            else failed[member] = {error, {}};
        }
        unlink(out.c_str());
    };
    reader->OnExtractFileExists = [](archive::TObject*, const std::string&, std::string&, archive::TOverwriteMode& mode) {
        mode = archive::omOverwrite;
    };
    reader->OnGetPassword = [](archive::TObject*, const std::string&, std::string&, archive::TSeedKeyRecord&,
                               archive::TSeedKeyRecord&, bool& tryAgain) { tryAgain = false; };
    reader->OnNextVolume = [](archive::TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    reader->OnError = [&](archive::TObject*, const std::string& file, const std::string& detail, const std::string&, int code) {
        const QString report = locations::ArchiveErrorReport(QString::fromStdString(file), detail, code);
        if (!current.empty() && waiting.count(current)) {
            if (!failed.count(current)) failed[current] = {0, report};
        } else if (archiveFailure.isEmpty()) {
            archiveFailure = report;
        }
    };
    reader->Extract();
    platform::RemoveTree(base);
    noteWaiting();
}

bool IsArchiveByExtensionList(const QByteArray& name, const QString& extensionList) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || dot + 1 >= name.size()) return false;
    const QString ext = Shown(name.mid(dot)).toLower();
    return extensionList.contains(ext + QLatin1Char(';'));
}

bool KeepsCreationTimes(const QByteArray& path) {
    struct statx sx {};
    return statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
}

bool ParseSearchDate(const QString& textIn, int64_t& seconds) {
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{1,2})[./-](\\d{1,2})[./-](\\d{2}|\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(textIn);
    if (!m.hasMatch()) return false;
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2) {
        // Two digits: the year within 50 years of this one.
        const int now = QDate::currentDate().year();
        year += (now / 100) * 100;
        if (year > now + 50) year -= 100;
        else if (year <= now - 50) year += 100;
    }
    const QDate date(year, m.captured(2).toInt(), m.captured(1).toInt());
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(), m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return false;
    seconds = QDateTime(date, time).toSecsSinceEpoch();
    return true;
}

}  // namespace vexlo::ui

/*
 * Remembers the state of files copied out of archives and rescues those that were changed
 * afterwards. NoteEditedCopy stores a copy's origin and its stat data in one map shared by the
 * whole process, and EditedCopyOrigin looks the origin up. KeepChangedCopies empties that map,
 * compares each file with its noted state, moves the changed ones to the kept folder through
 * MoveOut and returns a message for each. The map has no lock, so these calls must not overlap
 * between threads.
 */
#include "shell/EditedCopies.h"

#include "platform/Folders.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

namespace vexlo::ui {

namespace {

// made is the file's state when it was noted, the baseline that Changed compares against.
struct Copy {
    QString origin;
    struct stat made {};
};

std::map<QString, Copy>& Copies() {
    static std::map<QString, Copy> copies;
    return copies;
}

// One differing field is enough. The inode catches editors that save by replacing the file, and
// the change time catches an edit that keeps size and modification time; a mere chmod therefore
// counts as changed too.
bool Changed(const struct stat& made, const struct stat& now) {
    return made.st_ino != now.st_ino || made.st_dev != now.st_dev || made.st_size != now.st_size ||
           made.st_mtim.tv_sec != now.st_mtim.tv_sec || made.st_mtim.tv_nsec != now.st_mtim.tv_nsec ||
           made.st_ctim.tv_sec != now.st_ctim.tv_sec || made.st_ctim.tv_nsec != now.st_ctim.tv_nsec;
}

QString Text(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// A folder opened for the names inside it, never through a link at its own name.
struct FolderFd {
    int fd = -1;
    ~FolderFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Moves the file `name` of the open folder `from` into the open folder `to` under a free name
// made of `name` (" (2)", " (3)" ... before its extension when taken). Across file systems the
// bytes are written whole there and the copy stays where it was (the temporary folder's clean-up
// takes it). The name taken, or empty with errno.
std::string MoveOut(int from, const std::string& name, int to, const std::string& toPath) {
    // Splits at the last dot, so "a.tar.gz" yields "a.tar (2).gz". A dot in first place starts no
    // extension: ".profile" yields ".profile (2)".
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1; n < 1000; ++n) {
        const std::string taken = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        // RENAME_NOREPLACE tests and takes the name in one step, so a copy kept earlier isn't
        // overwritten.
        if (::renameat2(from, name.c_str(), to, taken.c_str(), RENAME_NOREPLACE) == 0) return taken;
        if (errno == EEXIST) continue;
        // Only a move across file systems goes on to copying; other errors end the search with
        // errno set.
        if (errno != EXDEV) return {};
        const int in = ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return {};
        const int error = platform::PlaceCopyOf(in, toPath + taken, 0600, false);
        ::close(in);
        if (error == EEXIST) continue;
        if (error != 0) {
            // The error was carried in a variable because close() may have changed errno, which
            // the caller reads.
            errno = error;
            return {};
        }
        return taken;
    }
    errno = EEXIST;
    return {};
}

}  // namespace

void NoteEditedCopy(const QString& path, const QString& origin) {
    Copy c;
    c.origin = origin;
    // A file that can't be examined isn't noted. Noting a path again replaces its origin and
    // baseline.
    if (::lstat(QFile::encodeName(path).constData(), &c.made) != 0) return;
    Copies()[path] = c;
}

QString EditedCopyOrigin(const QString& path) {
    const auto it = Copies().find(path);
    return it == Copies().end() ? QString() : it->second.origin;
}

QString KeptCopiesFolder() { return Text(platform::DataFolder()) + QStringLiteral("EditedCopies/"); }

QStringList KeepChangedCopies(bool* allKept) {
    QStringList said;
    if (allKept) *allKept = true;
    std::map<QString, Copy> copies;
    // Swapping empties the shared map, so a second call doesn't handle the same copies again, not
    // even those that failed.
    copies.swap(Copies());
    for (const auto& [path, copy] : copies) {
        const QByteArray bytes = QFile::encodeName(path);
        struct stat now {};
        // Copies that are gone, are no longer regular files or are unchanged are passed over
        // without a message.
        if (::lstat(bytes.constData(), &now) != 0 || !S_ISREG(now.st_mode) || !Changed(copy.made, now)) continue;
        const std::string full = bytes.toStdString();
        const size_t slash = full.rfind('/');
        const std::string folder = full.substr(0, slash + 1), name = full.substr(slash + 1);
        const std::string data = platform::DataFolder();
        const std::string kept = QFile::encodeName(KeptCopiesFolder()).toStdString();
        FolderFd from, dataFd, to;
        // O_PATH suffices, as the descriptors serve only as starting points for the calls on names
        // inside them.
        from.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        dataFd.fd = ::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        std::string taken;
        int error = 0;
        if (from.fd < 0 || dataFd.fd < 0) {
            error = errno;
        } else {
            // Cuts the data folder from the front and the slash from the end, leaving
            // "EditedCopies". This relies on DataFolder() ending in a slash.
            const std::string leaf = kept.substr(data.size(), kept.size() - data.size() - 1);
            // An existing folder is the normal case after the first rescue. Opening it with
            // O_NOFOLLOW and O_DIRECTORY then refuses a link or a plain file of that name.
            if (::mkdirat(dataFd.fd, leaf.c_str(), 0700) != 0 && errno != EEXIST) error = errno;
            else if ((to.fd = ::openat(dataFd.fd, leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) error = errno;
            else if ((taken = MoveOut(from.fd, name, to.fd, kept)).empty()) error = errno;
        }
        if (error == 0) {
            said << QStringLiteral("Изменённая копия файла %1 (вне архива) сохранена: %2")
                        .arg(copy.origin, Text(kept + taken));
        } else {
            // One failure clears the flag for the whole call. The changed copy still lies at its
            // old path then, so deleting its folder would lose the edit.
            if (allKept) *allKept = false;
            said << QStringLiteral("Изменённую копию файла %1 (вне архива) не удалось перенести в %2 (%3); она оставлена: %4")
                        .arg(copy.origin, KeptCopiesFolder(), Text(platform::SystemErrorText(error)), path);
        }
    }
    return said;
}

}  // namespace vexlo::ui

/*
 * Builds the rows and column headings of one current folder at a time, either a real directory or
 * a virtual folder known by its name. SetRoot, GoUp and OpenFolderItem all change folder through
 * SetCurrent, which stores the path with its file-system flag, then has Populate choose a List
 * function and EnumColumns choose the matching headings. That pair is the navigation state: an
 * empty path without the flag is the namespace root. Rows are snapshots of the moment of listing.
 * Where a row has Details, its texts are positional and must follow the heading order set in
 * EnumColumns.
 */
#include "locations/ShellFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/IniFile.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"

namespace vexlo::locations {

namespace {

// An unset, empty or relative value falls back to ~/.local/share, since the XDG base directory
// rules accept absolute paths only.
QString DataHome() {
    QString d = qEnvironmentVariable("XDG_DATA_HOME");
    if (d.isEmpty() || !d.startsWith(QLatin1Char('/'))) d = QDir::homePath() + QStringLiteral("/.local/share");
    return d;
}

// Follows the same absolute-path rule as DataHome, with ~/.config as the fallback.
QString ConfigHome() {
    QString d = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (d.isEmpty() || !d.startsWith(QLatin1Char('/'))) d = QDir::homePath() + QStringLiteral("/.config");
    return d;
}

// An invalid date becomes an empty text, so callers can pass a failed parse straight on and get a
// blank cell.
QString DateText(const QDateTime& dt) { return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString(); }

// Goes by the extension alone and passes just the file name, so listing a folder never opens its
// files to guess their type.
QString IconFor(const QFileInfo& fi) {
    static QMimeDatabase db;
    if (fi.isDir()) return QStringLiteral("folder");
    return db.mimeTypeForFile(fi.fileName(), QMimeDatabase::MatchExtension).iconName();
}

// isDir follows links, so a link to a directory counts as a folder and can be entered. Details
// stay empty for the caller to fill.
TShellFolder FsItem(const QString& name, const QString& path, const QString& icon = {}) {
    const QFileInfo fi(path);
    TShellFolder f;
    f.Name = name;
    f.PathName = path;
    f.IsFolder = fi.isDir();
    f.IsFileSystem = true;
    f.IconName = icon.isEmpty() ? IconFor(fi) : icon;
    return f;
}

// Only the caption passes through the hook. PathName keeps the raw name because Populate and
// EnumColumns compare it with the fixed folder names; a translated one would match no branch and
// list nothing.
TShellFolder VirtualItem(const QString& name, const QString& icon) {
    TShellFolder f;
    f.Name = NamespaceCaption(name);
    f.PathName = name;
    f.IsFolder = true;
    f.IconName = icon;
    return f;
}

// Root names and where they lead: a virtual folder of the namespace or a real folder.
struct RootTarget {
    // Empty has two meanings: the namespace root when fileSystem is false, an unconfigured XDG
    // folder when it is true.
    QString path;
    bool fileSystem;
};

// Names compare without regard to case. `out` may already be written when the result is false, so
// it is to be used only after true.
bool ResolveRootName(const QString& name, RootTarget& out) {
    const QString n = name.toLower();
    const QString home = QDir::homePath();
    if (n == QLatin1String("rfdesktop")) out = {QString(), false};
    else if (n == QLatin1String("rfrecyclebin")) out = {TrashFolderName(), false};
    else if (n == QLatin1String("rfrecent")) out = {RecentFolderName(), false};
    else if (n == QLatin1String("rfmycomputer")) out = {DrivesFolderName(), false};
    else if (n == QLatin1String("rfdesktopdirectory")) out = {XdgUserDir(QStringLiteral("DESKTOP")), true};
    else if (n == QLatin1String("rfpersonal")) out = {XdgUserDir(QStringLiteral("DOCUMENTS")), true};
    else if (n == QLatin1String("rftemplates")) out = {XdgUserDir(QStringLiteral("TEMPLATES")), true};
    else if (n == QLatin1String("rfappdata")) out = {ConfigHome(), true};
    else if (n == QLatin1String("rffonts")) out = {DataHome() + QStringLiteral("/fonts"), true};
    else if (n == QLatin1String("rfstartup")) out = {ConfigHome() + QStringLiteral("/autostart"), true};
    else if (n == QLatin1String("rfprograms") || n == QLatin1String("rfstartmenu"))
        out = {DataHome() + QStringLiteral("/applications"), true};
    else return false;
    // Virtual targets need no check. A real one must exist now: rfStartup without an autostart
    // folder counts as unresolved, and SetRoot then throws for it.
    if (out.fileSystem && (out.path.isEmpty() || !QFileInfo(out.path).isDir())) return false;
    (void)home;
    return true;
}

}  // namespace

namespace {
// The function-local static is built on first use, so the hook does not depend on the
// initialisation order of other static objects.
std::function<QString(const QString&)>& CaptionHook() {
    static std::function<QString(const QString&)> hook;
    return hook;
}
}  // namespace

// Rows already listed keep their captions; the new hook shows from the next listing on.
void SetNamespaceCaptions(std::function<QString(const QString&)> caption) { CaptionHook() = std::move(caption); }
// Calling an empty std::function would throw, hence the test before the call.
QString NamespaceCaption(const QString& name) { return CaptionHook() ? CaptionHook()(name) : name; }

// These three names are keys as well as default captions: SetCurrent stores them, and Populate and
// EnumColumns compare against them.
QString TrashFolderName() { return QStringLiteral("Корзина"); }
QString RecentFolderName() { return QStringLiteral("Недавние файлы"); }
QString DrivesFolderName() { return QStringLiteral("Диски"); }

// The file is read again on each call and the first line for the key decides. An unreadable file
// or a missing key leads to the fallback at the end, while a relative value or the home folder
// itself gives an empty result at once, even for DESKTOP.
QString XdgUserDir(const QString& key) {
    // By the rule of settings files: a regular file within the bound (a link to one is read).
    std::string bytes;
    const int unread = platform::ReadRegularFile(QFile::encodeName(ConfigHome() + QStringLiteral("/user-dirs.dirs")).toStdString(),
                                                  bytes, platform::SettingsLinks::Follow, platform::kSettingsFileLimit);
    const QString home = QDir::homePath();
    if (unread == 0) {
        // Captures the key and the quoted value: XDG_MUSIC_DIR="$HOME/Music" gives MUSIC and
        // $HOME/Music. Lines starting with "#" do not match.
        static const QRegularExpression line(QStringLiteral("^\\s*XDG_(\\w+)_DIR\\s*=\\s*\"(.*)\"\\s*$"));
        for (const QString& l : QString::fromStdString(bytes).split(QLatin1Char('\n'))) {
            const auto m = line.match(l);
            if (!m.hasMatch() || m.captured(1) != key) continue;
            QString v = m.captured(2);
            // Has to come before the absolute-path test, which "$HOME/Music" would fail
            // unexpanded.
            v.replace(QStringLiteral("$HOME"), home);
            if (!v.startsWith(QLatin1Char('/'))) return {};
            // A folder set to the home folder itself means "not used".
            if (QDir::cleanPath(v) == QDir::cleanPath(home)) return {};
            return QDir::cleanPath(v);
        }
    }
    if (key == QLatin1String("DESKTOP")) return home + QStringLiteral("/Desktop");
    return {};
}

// Starts at the namespace root, so rows and columns are filled from construction on, while Root is
// still empty.
TSF::TSF() { SetCurrent(QString(), false); }

// Tries the known root names first, then an absolute directory. SetCurrent is reached only after
// one of them fits, so a failure leaves the current folder and its rows untouched.
void TSF::SetRoot(const QString& name) {
    OldRoot = Root;
    Root = name;
    RootTarget t;
    if (ResolveRootName(name, t)) {
        SetCurrent(t.path, t.fileSystem);
        return;
    }
    if (name.startsWith(QLatin1Char('/')) && QFileInfo(name).isDir()) {
        // cleanPath drops a trailing slash. GoUp relies on that, because QFileInfo("/a/b/").path()
        // is "/a/b" and the first step up would stay in place.
        SetCurrent(QDir::cleanPath(name), true);
        return;
    }
    Root = OldRoot;
    throw std::runtime_error("");
}

// The namespace root lies above "/" as well: from /home/u the steps are /home, "/", then the root.
void TSF::GoUp() {
    if (!currentIsFs_) {
        SetCurrent(QString(), false);  // every virtual folder hangs off the root; the root stays
        return;
    }
    if (current_ == QLatin1String("/")) {
        SetCurrent(QString(), false);
        return;
    }
    SetCurrent(QFileInfo(current_).path(), true);
}

void TSF::OpenFolderItem(int index) {
    if (index < 0 || index >= int(Folders.size()) || !Folders[size_t(index)].IsFolder) return;
    // A copy, because SetCurrent clears Folders and would destroy the row that its path argument
    // refers to.
    const TShellFolder f = Folders[size_t(index)];
    SetCurrent(f.PathName, f.IsFileSystem);
}

// Recognises a column by the first four letters of its heading, in Russian or English: "Размер"
// gives 1, "Дата удаления" gives 2, "Файловая система" gives 0. A new or reworded heading in
// EnumColumns needs a matching prefix here to keep its kind.
int TSF::ColumnKind(int index) const {
    if (index < 0 || index >= Columns.size()) return 0;
    const QString name = Columns[index].toLower();
    const QString k = name.left(4);
    if (k == QStringLiteral("разм") || k == QLatin1String("size")) return 1;
    if (k == QStringLiteral("изме") || k == QLatin1String("chan") || k == QStringLiteral("дата") || k == QLatin1String("date"))
        return 2;
    if (name == QStringLiteral("тип") || k == QLatin1String("type")) return 3;
    if (k == QStringLiteral("комм") || k == QLatin1String("comm")) return 4;
    return 0;
}

void TSF::SetCurrent(const QString& path, bool fileSystem) {
    // Both fields are set before the two calls, which choose their branch by them. Changing folder
    // only through here keeps rows, icons and columns in step.
    current_ = path;
    currentIsFs_ = fileSystem;
    Populate();
    EnumColumns();
}

// The order of headings is a contract with the List functions: the second Details text of a Trash
// row is the original place because the second heading says so. The root and any unknown name get
// the name column alone.
void TSF::EnumColumns() {
    Columns.clear();
    if (currentIsFs_ || current_ == RecentFolderName())
        Columns = {QStringLiteral("Имя"), QStringLiteral("Размер"), QStringLiteral("Тип"), QStringLiteral("Изменён")};
    else if (current_ == TrashFolderName())
        Columns = {QStringLiteral("Имя"), QStringLiteral("Исходное место"), QStringLiteral("Дата удаления"),
                   QStringLiteral("Размер")};
    else if (current_ == DrivesFolderName())
        Columns = {QStringLiteral("Имя"), QStringLiteral("Файловая система"), QStringLiteral("Метка")};
    else
        Columns = {QStringLiteral("Имя")};
    ColumnCount = int(Columns.size());
}

// The flag is tested before the names, so a real path is never compared with the virtual ones. A
// virtual name without a branch leaves the list empty.
void TSF::Populate() {
    Folders.clear();
    ImageIndexes.clear();
    if (currentIsFs_) ListFolder(current_);
    else if (current_.isEmpty()) ListRoot();
    else if (current_ == TrashFolderName()) ListTrash();
    else if (current_ == RecentFolderName()) ListRecent();
    else if (current_ == DrivesFolderName()) ListDrives();
    // Built from the finished list, so that entry i is the icon of row i.
    for (const TShellFolder& f : Folders) ImageIndexes.append(f.IconName);
}

void TSF::ListRoot() {
    const QString home = QDir::homePath();
    // Skips folders that are not configured or do not exist, so the number of root rows varies
    // from user to user.
    auto addDir = [&](const QString& name, const QString& path, const QString& icon) {
        if (!path.isEmpty() && QFileInfo(path).isDir()) Folders.push_back(FsItem(NamespaceCaption(name), path, icon));
    };
    addDir(QStringLiteral("Рабочий стол"), XdgUserDir(QStringLiteral("DESKTOP")), QStringLiteral("user-desktop"));
    addDir(QStringLiteral("Домашняя папка"), home, QStringLiteral("user-home"));
    const struct { const char* key; const char* name; const char* icon; } user[] = {
        {"DOCUMENTS", "Документы", "folder-documents"}, {"DOWNLOAD", "Загрузки", "folder-download"},
        {"MUSIC", "Музыка", "folder-music"},             {"PICTURES", "Изображения", "folder-pictures"},
        {"VIDEOS", "Видео", "folder-videos"},            {"TEMPLATES", "Шаблоны", "folder-templates"},
        {"PUBLICSHARE", "Общедоступные", "folder-publicshare"},
    };
    // The names are Cyrillic literals and need UTF-8 decoding; keys and icon names are plain
    // ASCII.
    for (const auto& u : user)
        addDir(QString::fromUtf8(u.name), XdgUserDir(QString::fromLatin1(u.key)), QString::fromLatin1(u.icon));
    Folders.push_back(VirtualItem(RecentFolderName(), QStringLiteral("document-open-recent")));
    Folders.push_back(VirtualItem(TrashFolderName(), QStringLiteral("user-trash")));
    Folders.push_back(VirtualItem(DrivesFolderName(), QStringLiteral("drive-harddisk")));
    TShellFolder net = VirtualItem(QStringLiteral("Сеть"), QStringLiteral("network-workgroup"));
    // Replaces the raw name that VirtualItem put here; the caption it made stays.
    net.PathName = QStringLiteral("//");
    net.IsFileSystem = true;  // the panel leaves the namespace for the network neighbourhood
    Folders.push_back(net);
}

// The home Trash is listed without checking that it exists, which ListTrash tolerates because a
// missing folder yields no entries. Trash folders of other drives must have an "info" folder, and
// the contains tests keep a repeated mount from listing its trash twice.
QStringList TSF::TrashFolders() {
    QStringList out;
    const QString homeTrash = DataHome() + QStringLiteral("/Trash");
    out << homeTrash;
    const QString uid = QString::number(getuid());
    for (const platform::Drive& d : platform::Drives()) {
        if (d.home) continue;
        QString top = QString::fromStdString(platform::ExcludeTrailingSlash(d.root));
        // With the root mount cut to an empty text, the joins below give "/.Trash" and not
        // "//.Trash".
        if (top == QLatin1String("/")) top.clear();
        // $topdir/.Trash/$uid only when .Trash is a real folder with the sticky bit; then
        // $topdir/.Trash-$uid.
        struct stat st{};
        const QByteArray shared = (top + QStringLiteral("/.Trash")).toLocal8Bit();
        // lstat does not follow links, so a .Trash that is a symbolic link fails S_ISDIR. The
        // sticky bit is what stops one user from renaming or deleting another's subfolder in a
        // folder open to all.
        if (lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
            const QString t = top + QStringLiteral("/.Trash/") + uid;
            if (QFileInfo(t + QStringLiteral("/info")).isDir() && !out.contains(t)) out << t;
        }
        const QString own = top + QStringLiteral("/.Trash-") + uid;
        if (QFileInfo(own + QStringLiteral("/info")).isDir() && !out.contains(own)) out << own;
    }
    return out;
}

// Walks the info files and pairs info/NAME.trashinfo with files/NAME. An entry appears only if
// both halves are there and the info file names an original path.
void TSF::ListTrash() {
    for (const QString& trash : TrashFolders()) {
        // Relative original paths in a trash of another mount are relative to that mount's top.
        QString top = QFileInfo(trash).path();
        // /mnt/usb/.Trash-1000 gives /mnt/usb in one step, but /mnt/usb/.Trash/1000 gives
        // /mnt/usb/.Trash first and needs the second.
        if (top.endsWith(QStringLiteral("/.Trash"))) top = QFileInfo(top).path();
        QDir info(trash + QStringLiteral("/info"));
        const QStringList infos = info.entryList({QStringLiteral("*.trashinfo")}, QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString& infoName : infos) {
            const QString stored = infoName.left(infoName.size() - int(strlen(".trashinfo")));
            const QString filePath = trash + QStringLiteral("/files/") + stored;
            const QFileInfo fi(filePath);
            // exists() follows links and is false for a dangling one; isSymLink keeps such a
            // trashed link in the list.
            if (!fi.exists() && !fi.isSymLink()) continue;
            // A regular file of a few lines: a FIFO or a huge file in the trash is passed over.
            std::string bytes;
            if (platform::ReadRegularFile(QFile::encodeName(info.filePath(infoName)).toStdString(), bytes,
                                           platform::SettingsLinks::Refuse, size_t(64) << 10) != 0)
                continue;
            QString original, deleted;
            bool inSection = false;
            for (const QByteArray& raw : QByteArray::fromStdString(bytes).split('\n')) {
                const QByteArray l = raw.trimmed();
                if (l.startsWith('[')) {
                    // Keys count only inside this section; any other header switches reading off
                    // again. If a key repeats, its last value stays.
                    inSection = l == "[Trash Info]";
                    continue;
                }
                if (!inSection) continue;
                // The path is stored percent-encoded: "Path=docs/a%20b.txt" becomes "docs/a
                // b.txt", and below a top of /mnt/usb it is shown as /mnt/usb/docs/a b.txt.
                if (l.startsWith("Path=")) original = QUrl::fromPercentEncoding(l.mid(5));
                else if (l.startsWith("DeletionDate=")) deleted = QString::fromUtf8(l.mid(13));
            }
            if (original.isEmpty()) continue;
            if (!original.startsWith(QLatin1Char('/'))) original = top + QLatin1Char('/') + original;
            // Trash stores names unique per folder, so the stored name is the row's caption.
            TShellFolder item = FsItem(stored, filePath);
            // A missing or malformed deletion date parses as invalid and leaves its cell blank;
            // the row is still listed.
            const QDateTime when = QDateTime::fromString(deleted, Qt::ISODate);
            item.Details = {stored, original, DateText(when), fi.isDir() ? QString() : QString::number(fi.size())};
            Folders.push_back(item);
        }
    }
}

// Streams the bookmarks in file order. A missing file gives an empty list, and malformed XML ends
// the loop, because atEnd turns true on an error, with the rows read so far kept.
void TSF::ListRecent() {
    QFile f(DataHome() + QStringLiteral("/recently-used.xbel"));
    if (!f.open(QIODevice::ReadOnly)) return;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("bookmark")) continue;
        const QUrl url(xml.attributes().value(QStringLiteral("href")).toString());
        if (!url.isLocalFile()) continue;
        const QFileInfo fi(url.toLocalFile());
        if (!fi.exists()) continue;
        TShellFolder item = FsItem(fi.fileName(), fi.absoluteFilePath());
        // This is the time stored with the bookmark, not the file's own. A value ending in "Z"
        // parses as UTC, so it is converted to local time for display below.
        const QDateTime when = QDateTime::fromString(xml.attributes().value(QStringLiteral("modified")).toString(), Qt::ISODate);
        item.Details = {fi.fileName(), fi.isDir() ? QString() : QString::number(fi.size()), QString(),
                        DateText(when.toLocalTime())};
        Folders.push_back(item);
    }
}

void TSF::ListDrives() {
    for (const platform::Drive& d : platform::Drives()) {
        const QString root = QString::fromStdString(d.root);
        // Cuts the trailing slash, "/mnt/usb/" to "/mnt/usb", but leaves the single "/" that GoUp
        // recognises as the top.
        const QString path = root.size() > 1 && root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
        TShellFolder item = FsItem(path, path, d.kind == platform::DriveKind::CdDvd ? QStringLiteral("media-optical")
                                                : d.kind == platform::DriveKind::Removable ? QStringLiteral("drive-removable-media")
                                                : d.kind == platform::DriveKind::Network ? QStringLiteral("folder-remote")
                                                : QStringLiteral("drive-harddisk"));
        item.Details = {path, QString::fromStdString(d.fsType), QString::fromStdString(d.label)};
        Folders.push_back(item);
    }
}

// Rows come in directory order, unsorted. Hidden brings in dot files, System brings in devices,
// sockets and dangling links. A folder that cannot be read gives no rows.
void TSF::ListFolder(const QString& path) {
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& fi : entries) {
        TShellFolder item = FsItem(fi.fileName(), fi.absoluteFilePath());
        // The empty third text holds the place of the type column; without it the date would slide
        // under that heading.
        item.Details = {fi.fileName(), fi.isDir() ? QString() : QString::number(fi.size()), QString(),
                        DateText(fi.lastModified())};
        Folders.push_back(item);
    }
}

int64_t ParseSizeText(const QString& text) {
    if (text.isEmpty()) return 0;
    qsizetype i = 0;
    QString number;
    while (i < text.size() && (text[i].isDigit() || text[i] == QLatin1Char('.') || text[i] == QLatin1Char(','))) {
        number += text[i] == QLatin1Char(',') ? QLatin1Char('.') : text[i];
        ++i;
    }
    if (i == text.size()) {
        bool ok = false;
        // Plain integers skip the double, which is exact only up to 2^53: 9007199254740993 would
        // come back as 9007199254740992. A fraction without a unit, such as "1.5", is cut to 1.
        const qlonglong whole = text.toLongLong(&ok);
        return ok ? whole : int64_t(number.toDouble());
    }
    bool ok = false;
    double value = number.toDouble(&ok);
    // Text that does not start with a number, a minus sign included, counts as 0.
    if (!ok) value = 0;
    const QString unit = text.mid(i).trimmed();
    // Only the first letter of the unit matters, in either alphabet and case, so "Кб" and "KB"
    // agree. Others, as in "300 байт", leave the number in bytes.
    const QChar first = unit.isEmpty() ? QChar() : unit[0].toLower();
    if (first == QChar(u'к') || first == QLatin1Char('k')) value *= 1024.0;
    else if (first == QChar(u'м') || first == QLatin1Char('m')) value *= 1048576.0;
    else if (first == QChar(u'г') || first == QLatin1Char('g')) value *= 1073741824.0;
    return int64_t(value);
}

}  // namespace vexlo::locations

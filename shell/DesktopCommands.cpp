/*
 * Carries out the window commands that deal with the desktop and its volumes: labels, properties,
 * links, network drives, help, modules and opening a file with another program.
 * InstallDesktopCommands registers the handlers by name and hooks the rows' context menu to both
 * panels. The panel handlers choose their side through Side, which reads the global ActivePanel,
 * so code that acts for a given row sets ActivePanel first. Handlers check the location, ask with
 * the balloon boxes, then act through the platform functions and report a failure in a balloon.
 * For "open with", AppsForFile picks desktop entries, ExpandExec makes an argument list of each,
 * and RowContextMenu offers them.
 */
#include "shell/DesktopCommands.h"

#include "kit/CoolHintMemo.h"
#include "kit/MenuChoice.h"
#include "operations/Attributes.h"
#include "operations/VexloFunction.h"
#include "platform/DesktopActions.h"
#include "platform/ListedFile.h"
#include "shell/ListedContentType.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/ShellTransfer.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vexlo::ui {

const QString SWebAddress = QStringLiteral("https://vexlo.example/");

namespace {

// A file's path in a file-system location (Child would make it a folder location).
QByteArray FileIn(const Location& at, const QByteArray& name) { return locations::WithSlash(at.Path()) + name; }

// In screen coordinates, because the balloon functions take a point on the screen and not one
// inside the window.
QPoint Centre(TForm1& f) { return f.mapToGlobal(QPoint(f.width() / 2, f.height() / 2)); }

// The panel number the commands work on: ActivePanel when it names a side, else the side of the
// list in ActiveList, else 1. The cast requires that ActiveList, when set, is a TPanelView.
int Side() {
    if (ActivePanel == apLeft || ActivePanel == apRight) return ActivePanel;
    return ActiveList ? static_cast<TPanelView*>(ActiveList)->Panel() : 1;
}

// Gives null for an empty panel, for a current index past the end of the model and for the parent
// row, so callers need only one test. The pointer leads to a row the model holds: use it up before
// a prompt or a refresh can change the panel.
const TPanelEntry* FocusedRow(TForm1& f, int panel) {
    TPanelView* v = f.ListOf(panel);
    const QModelIndex cur = v->currentIndex();
    if (!cur.isValid() || cur.row() >= v->Model()->rowCount()) return nullptr;
    const TPanelEntry& e = v->Model()->Row(cur.row());
    return e.kind == TEntryKind::Parent ? nullptr : &e;
}

void Say(TForm1& f, const QString& text, bool error = true) {
    const QPoint c = Centre(f);
    BalloonMessage(c.x(), c.y(), text, error);
}

// The focused row as a local file: its own path on the file system (and behind system-folder
// items), else a local copy (archive entries). Empty when there is none.
QByteArray LocalFileOfRow(TForm1& f, int panel, const TPanelEntry& row) {
    // Three sources are tried in order: the path in the panel's folder, the path the location's
    // source gives, and last LocalCopyOfItem. The second leaves archives out, so their rows go
    // straight to the last step.
    TPanelState& st = f.Panel(panel);
    const Location at = st.Where();
    QByteArray local;
    if (at.IsFileSystem()) local = FileIn(at, row.nameBytes);
    else if (LocationSource* s = st.sources.For(at); s && !at.IsArchive()) local = s->LocalPath(at, row.nameBytes);
    struct stat sb;
    // Reached when no path was found and also when the path no longer exists. lstat looks at the
    // name itself, so a symbolic link whose target is gone still counts as present.
    if (local.isEmpty() || ::lstat(local.constData(), &sb) != 0) local = locations::PathBytes(LocalCopyOfItem(st.path, PathText(row.nameBytes), row.occurrence));
    if (local.isEmpty() || ::lstat(local.constData(), &sb) != 0) return {};
    return local;
}

// Runs a tool while the window keeps answering.
int RunKeepingAlive(const std::vector<std::string>& argv) {
    // argv must hold at least the program: element 0 is the program and the arguments start at 1.
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    return RunAndWait(QString::fromStdString(argv[0]), args);
}

// Refuses names that could not be one new entry of the panel's folder: a slash would lead into
// another folder, a zero character would end the C string early, and "." and ".." already exist.
bool BadName(const QString& name) {
    return name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name == QStringLiteral(".") ||
           name == QStringLiteral("..");
}

// --- desktop entries -------------------------------------------------------------------------

QStringList ApplicationFolders() {
    // The order is the order of precedence: the user's own folder comes first, and AppsForFile
    // keeps the first entry it meets for an id. Values that are not absolute paths are ignored, so
    // nothing depends on the current folder.
    QStringList out;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    out << (home.startsWith(QLatin1Char('/')) ? home : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (d.startsWith(QLatin1Char('/'))) out << d;
    for (QString& d : out) d += QStringLiteral("/applications");
    return out;
}

// The value of a desktop entry's string with its escapes (\s \n \t \r \\) undone.
QString Unescape(const QString& v) {
    // One pass from left to right, so a backslash produced by an escape is not read again: the
    // four characters \\sx give \sx, not a backslash and a blank. An unknown escape gives its
    // second character, and a lone backslash at the end stays.
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v[++i];
            out += n == QLatin1Char('s') ? QStringLiteral(" ")
                   : n == QLatin1Char('n') ? QStringLiteral("\n")
                   : n == QLatin1Char('t') ? QStringLiteral("\t")
                   : n == QLatin1Char('r') ? QStringLiteral("\r")
                                           : QString(n);
        } else {
            out += v[i];
        }
    }
    return out;
}

// The main group of one desktop entry, with values still escaped as they stand in the file.
// Localised keys keep their brackets, as in "Name[ru]".
struct Entry {
    QMap<QString, QString> keys;
};

bool ReadDesktopEntry(const QString& file, Entry& e) {
    // A regular file only: a pipe listed among the entries would hold the window.
    platform::ListedFile opened(QFile::encodeName(file).toStdString());
    QFile f;
    if (!opened || !f.open(opened.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
    // The QFile now owns the descriptor and closes it, so the first holder must let go or it would
    // be closed twice. This comes after the open has succeeded; on failure the first holder keeps
    // it.
    opened.Release();
    bool inMain = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as those for extra actions, have their own Name and Exec lines,
            // which would otherwise replace the program's own in the map.
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with nothing before it. Only the first "=" divides, so
        // a value such as "prog --mode=x" stays whole.
        if (eq <= 0) continue;
        e.keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return true;
}

// Splits an Exec line into words: blanks separate, double quotes group, and inside quotes a
// backslash escapes '"', '`', '$' and '\'.
QStringList SplitExec(const QString& exec) {
    QStringList words;
    QString cur;
    // The flag any records that the current word had quotes, so "" gives an empty word instead of
    // vanishing. Quoted and bare parts that touch join: a"b c"d is the one word ab cd. A quote
    // left open runs to the end of the line.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // The character after the backslash is taken as it is, so an escaped quote does not
            // end the group. Outside quotes a backslash is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) cur += exec[++i];
            else if (c == QLatin1Char('"')) quoted = false;
            else cur += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (any || !cur.isEmpty()) words << cur;
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    if (any || !cur.isEmpty()) words << cur;
    return words;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void MetkaClick(TForm1& form) {
    // A label left as it was, or a closed prompt, runs no tool. RunKeepingAlive is handed to
    // SetVolumeLabel as the way to run its tool, so the window goes on answering meanwhile.
    const int panel = Side();
    const Location at = PanelLocation(panel);
    if (!at.IsFileSystem()) {
        Say(form, QStringLiteral("Метка тома есть только у дисков."));
        return;
    }
    // Stays set through the prompt and the tool run. A return added between here and the reset at
    // the end would leave it set.
    RefreshBusy = true;
    const QString drive = PanelDrive(panel);
    const platform::VolumeInfo info = platform::VolumeInfoOf(at.Path().toStdString());
    const QString label = QString::fromStdString(info.label);
    QString text = label;
    const QPoint c = Centre(form);
    const bool answered = InputText(c.x(), c.y(), QStringLiteral("Введите новую метку тома, для диска ") + drive, text);
    if (answered && text != label) {
        // The label belongs to the whole volume, so its mount point is passed rather than the
        // panel's folder. The folder stands in when no mount point is known.
        const int rc = platform::SetVolumeLabel(info.mountPoint.empty() ? at.Path().toStdString() : info.mountPoint,
                                                text.toStdString(), RunKeepingAlive);
        if (rc != 0)
            Say(form, QStringLiteral("Не удалось изменить метку тома диска %1: для этого нужны права администратора и "
                                     "программа разметки этой файловой системы.")
                          .arg(drive));
    }
    RefreshBusy = false;
}

// Asks the desktop's file manager first and falls back to the program's own dialog only for
// file-system locations. A row behind a system folder needs a real local path; in other locations,
// archives among them, the path stays empty and the user is told why.
void PropMenuClick(TForm1& form) {
    const int panel = Side();
    const TPanelEntry* row = FocusedRow(form, panel);
    if (!row) return;
    const Location at = PanelLocation(panel);
    QByteArray local;
    if (at.IsFileSystem()) local = FileIn(at, row->nameBytes);
    else if (at.IsSystemFolders()) local = LocalFileOfRow(form, panel, *row);
    if (local.isEmpty()) {
        Say(form, QStringLiteral("Свойства показываются только для файлов и каталогов на диске."));
        return;
    }
    if (platform::ShowItemProperties({platform::FileUri(local.toStdString())})) return;
    // No file manager on the desktop answers: the program's own attributes dialog.
    if (at.IsFileSystem()) AttrClick(OperationsHostOf(form));
    else Say(form, QStringLiteral("Окно свойств недоступно: файловый менеджер рабочего стола не отвечает."));
}

// Makes one of two things: for an address, a small desktop file of type Link; for anything else, a
// symbolic link. Neither replaces an existing name. The focused row's path is only the proposed
// target, and the row pointer is not used after the first prompt opens.
void CrtMenuClick(TForm1& form) {
    const int panel = Side();
    const Location at = PanelLocation(panel);
    if (!at.IsFileSystem()) {
        Say(form, QStringLiteral("Ярлык можно создать только в каталоге на диске."));
        return;
    }
    const TPanelEntry* row = FocusedRow(form, panel);
    QString target = row ? PathText(FileIn(at, row->nameBytes)) : QString();
    const QPoint c = Centre(form);
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите путь к объекту или адрес в Интернете, для которого создаётся ярлык:"),
                   target) ||
        target.trimmed().isEmpty())
        return;
    target = target.trimmed();
    const bool url = target.contains(QStringLiteral("://")) && !target.startsWith(QStringLiteral("file://"));
    QString name = url ? target.section(QStringLiteral("://"), 1).section(QLatin1Char('/'), 0, 0)
                       : QFileInfo(target).fileName();
    name += url ? QStringLiteral(".desktop") : QStringLiteral(" - ярлык");
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите имя ярлыка:"), name)) return;
    if (BadName(name)) {
        Say(form, QStringLiteral("Недопустимое имя ярлыка."));
        return;
    }
    const std::string link = FileIn(at, locations::PathBytes(name)).toStdString();
    bool ok = false;
    if (url) {
        // The entry holds one key per line, so a line break in the address would end the URL line
        // and begin a further key.
        if (target.contains(QLatin1Char('\n')) || target.contains(QLatin1Char('\r'))) {
            Say(form, QStringLiteral("Недопустимый адрес."));
            return;
        }
        // A link entry of the desktop; never over an existing file.
        const int fd = ::open(link.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            QString title = name;
            // Drops the 8 characters of ".desktop", so the title shown is the bare name. A name
            // the user changed to another ending is kept whole.
            if (title.endsWith(QStringLiteral(".desktop"))) title.chop(8);
            // Both values go in with one arg call, which replaces the markers in a single pass.
            // With two chained calls, a "%2" inside the title would be filled with the address.
            const QByteArray text = QStringLiteral("[Desktop Entry]\nType=Link\nName=%1\nURL=%2\nIcon=text-html\n")
                                        .arg(title, target)
                                        .toUtf8();
            // A short write counts as failure too; the file is then removed, so no half-written
            // entry stays under the chosen name.
            ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
            ::close(fd);
            if (!ok) ::unlink(link.c_str());
        }
    } else {
        QString absolute = target.startsWith(QStringLiteral("file://"))
                               ? QString::fromStdString(platform::PathOfFileUri(target.toStdString()))
                               : target;
        // A relative target is taken from the panel's folder, not from the program's current one:
        // "notes.txt" entered in /home/u links to /home/u/notes.txt.
        if (!absolute.startsWith(QLatin1Char('/'))) absolute = PathText(FileIn(at, locations::PathBytes(absolute)));
        ok = ::symlink(locations::PathBytes(absolute).constData(), link.c_str()) == 0;  // never replaces a name
    }
    if (!ok) {
        Say(form, QStringLiteral("Не удалось создать ярлык %1.").arg(name));
        return;
    }
    // The list must be read again first, since the new link can take the focus only once it has a
    // row.
    form.RefreshPanelKeepFocus(form.ListOf(panel));
    form.FocusItemByCaption(name, form.ListOf(panel));
}

void NewResDrvClick(TForm1& form) {
    if (!platform::NetworkMountAvailable()) {
        Say(form, QStringLiteral("Подключение сетевых дисков недоступно: не найдена программа gio."));
        return;
    }
    QString address;
    const QPoint c = Centre(form);
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите адрес сетевого ресурса (например, smb://сервер/ресурс):"), address))
        return;
    address = address.trimmed();
    // Requires a scheme and refuses a leading "-", which a command-line tool could take for an
    // option instead of an address.
    if (!address.contains(QStringLiteral("://")) || address.startsWith(QLatin1Char('-'))) {
        Say(form, QStringLiteral("Адрес сетевого ресурса пишется так: smb://сервер/ресурс, sftp://сервер/каталог."));
        return;
    }
    if (platform::MountNetworkDrive(address.toStdString(), RunKeepingAlive) != 0)
        Say(form, QStringLiteral("Не удалось подключить сетевой ресурс %1.").arg(address));
}

void CloseDriveClick(TForm1& form) {
    if (!platform::NetworkMountAvailable()) {
        Say(form, QStringLiteral("Отключение сетевых дисков недоступно: не найдена программа gio."));
        return;
    }
    QStringList network;
    // Only network drives not marked as home are offered, so the drive marked so cannot be
    // disconnected from here.
    for (const platform::Drive& d : platform::Drives())
        if (d.kind == platform::DriveKind::Network && !d.home) network << QString::fromStdString(d.root);
    if (network.isEmpty()) {
        Say(form, QStringLiteral("Сетевые диски не подключены."), false);
        return;
    }
    const QString here = PanelDrive(Side());
    // Proposes the drive the panel stands on when it is a network drive, else the first in the
    // list. The list is not empty at this point, so first() is valid.
    QString choice = network.contains(here) ? here : network.first();
    const QPoint c = Centre(form);
    if (!InputText(c.x(), c.y(), QStringLiteral("Отключить сетевой диск (подключены: %1):").arg(network.join(QStringLiteral(", "))),
                   choice))
        return;
    // The typed text must name one of the listed drives. The second test lets the final slash be
    // left out: "/mnt/x" is accepted for a root listed as "/mnt/x/".
    if (!network.contains(choice) && !network.contains(choice + QLatin1Char('/'))) {
        Say(form, QStringLiteral("%1 - не подключённый сетевой диск.").arg(choice));
        return;
    }
    if (platform::UnmountNetworkDrive(choice.toStdString(), RunKeepingAlive) != 0)
        Say(form, QStringLiteral("Не удалось отключить сетевой диск %1.").arg(choice));
}

void ContenHelpClick(TForm1& form) {
    // Looked up in this order and the first file found is opened: beside the program, then in the
    // shared data folder of an installed copy.
    QStringList places{ProgramFolder + QStringLiteral("Vexlo.html"),
                       ProgramFolder + QStringLiteral("../share/vexlo/Vexlo.html")};
    for (const QString& p : places) {
        if (QFileInfo(p).isFile()) {
            platform::OpenUrl(platform::FileUri(QFileInfo(p).absoluteFilePath().toStdString()));
            return;
        }
    }
    Say(form, QStringLiteral("Файл справки Vexlo.html не найден в папке программы."));
}

void VexloOnWebClick(TForm1&) { platform::OpenUrl(SWebAddress.toStdString()); }

// --- modules ---------------------------------------------------------------------------------

QString ModuleFolder() {
    // The folder beside the program wins. The shared one is tried only when the program lies in a
    // "bin/" folder: from /usr/bin/ it is /usr/share/vexlo/Module/. When neither exists the first
    // is still returned, so the empty menu can name a place. The result ends in a slash; cleanPath
    // strips it, hence the one added back.
    const QString sub = EnglishUI ? QStringLiteral("ModuleEng/") : QStringLiteral("Module/");
    const QString own = ProgramFolder + sub;
    if (QFileInfo(own).isDir()) return own;
    const QString shared = ProgramFolder + QStringLiteral("../share/vexlo/") + sub;
    if (ProgramFolder.endsWith(QStringLiteral("bin/")) && QFileInfo(shared).isDir()) return QDir::cleanPath(shared) + '/';
    return own;
}

// Finds modules in subfolders as well. A file counts when its last suffix is dl3 in either case
// and the user may execute it. Sorting goes by bare file name, so modules of different subfolders
// mix in one alphabetical list.
QStringList ModuleFiles(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo fi(file);
        if (fi.suffix().toLower() != QStringLiteral("dl3") || !fi.isFile() || !fi.isExecutable()) continue;
        out << file;
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), Qt::CaseInsensitive) < 0;
    });
    return out;
}

// The module receives the path of this program as its single argument and starts in its own
// folder. True tells that it was started; it runs detached, so its exit code is not seen.
bool RunModule(const QString& modulePath) {
    const std::vector<std::string> argv{locations::PathBytes(modulePath).toStdString(),
                                        QCoreApplication::applicationFilePath().toStdString()};
    return platform::StartDetached(argv, locations::PathBytes(QFileInfo(modulePath).absolutePath()).toStdString());
}

QMenu* ModulesMenu(TForm1& form) {
    // The menu is built once per window and found again by its object name. A module added while
    // that menu exists does not appear in it.
    QMenu* menu = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    if (menu) return menu;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    menu = new QMenu(&form);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    const QString folder = ModuleFolder();
    for (const QString& file : ModuleFiles(folder)) {
        QString caption = QFileInfo(file).fileName();
        // Removes ".dl3", which is 4 characters; ModuleFiles lets through only files with that
        // suffix.
        caption.chop(4);
        QAction* a = menu->addAction(caption);
        QFont f = a->font();
        f.setBold(true);
        a->setFont(f);
        a->setIcon(QIcon::fromTheme(QStringLiteral("application-x-executable")));
        kit::OnChosen(a, menu, [&form, file] {
            if (!RunModule(file)) Say(form, QStringLiteral("Не удалось запустить модуль %1.").arg(QFileInfo(file).fileName()));
        });
    }
    if (menu->actions().isEmpty()) {
        QAction* none = menu->addAction(QStringLiteral("Модулей нет (папка %1)").arg(QDir::toNativeSeparators(folder)));
        none->setEnabled(false);
    }
    QApplication::restoreOverrideCursor();
    return menu;
}

// The menu drops down under its item of the menu bar, whether F12 or a click opened it.
void ModMenuClick(TForm1& form) {
    QMenu* menu = ModulesMenu(form);
    QMenuBar* bar = form.menuBar();
    QAction* item = MenuAction(form, QStringLiteral("ModMenu"));
    // Without a visible menu bar, or without the item in it, the rectangle stays empty and the
    // menu opens at the mouse pointer.
    const QRect title = bar && item && bar->isVisible() ? bar->actionGeometry(item) : QRect();
    menu->popup(title.isEmpty() ? QCursor::pos() : bar->mapToGlobal(title.bottomLeft()));
}

// --- open with -------------------------------------------------------------------------------

std::vector<DesktopApp> AppsForFile(const QString& path) {
    // An entry matches when its MimeType list names the file's type, an alias of it or an
    // ancestor. Through the ancestors a program for text/plain is also offered for source code,
    // for example.
    QMimeDatabase db;
    const QMimeType type = ListedContentType(db, QFile::encodeName(path));
    QSet<QString> wanted{type.name()};
    for (const QString& a : type.allAncestors()) wanted.insert(a);
    for (const QString& a : type.aliases()) wanted.insert(a);
    std::vector<DesktopApp> apps;
    QSet<QString> seen;
    for (const QString& folder : ApplicationFolders()) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The id is the path below the applications folder with slashes turned into dashes:
            // "kde/view.desktop" becomes "kde-view.desktop". The + 1 skips the slash after the
            // folder.
            QString id = file.mid(folder.size() + 1);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) continue;  // the first folder's entry of an id wins
            // The id is marked before the entry is read or judged. An entry in the user's folder
            // with Hidden=true therefore also hides the system entry of the same id.
            seen.insert(id);
            Entry e;
            if (!ReadDesktopEntry(file, e)) continue;
            if (e.keys.value(QStringLiteral("Type")) != QStringLiteral("Application")) continue;
            if (e.keys.value(QStringLiteral("NoDisplay")) == QStringLiteral("true") ||
                e.keys.value(QStringLiteral("Hidden")) == QStringLiteral("true"))
                continue;
            bool match = false;
            for (const QString& m : e.keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                match = match || wanted.contains(m.trimmed());
            // The string escapes come off here, before ExpandExec splits the words, because the
            // quoting rules of Exec apply to the unescaped text. Inside quotes, \\$ in the file
            // becomes \$ here and $ after splitting.
            const QString exec = Unescape(e.keys.value(QStringLiteral("Exec")));
            if (!match || exec.isEmpty()) continue;
            const QString tryExec = e.keys.value(QStringLiteral("TryExec"));
            if (!tryExec.isEmpty() && platform::FindExecutable(tryExec.toStdString()).empty()) continue;
            QString name = e.keys.value(QStringLiteral("Name[ru]"));
            if (name.isEmpty()) name = e.keys.value(QStringLiteral("Name"), id);
            const bool terminal = e.keys.value(QStringLiteral("Terminal")) == QStringLiteral("true");
            // A terminal program needs a terminal to run in.
            if (terminal && platform::FindExecutable("x-terminal-emulator").empty()) continue;
            apps.push_back({id, name, exec, terminal});
        }
    }
    // Stable, so programs of the same name keep the order in which the folders were searched.
    std::stable_sort(apps.begin(), apps.end(), [](const DesktopApp& a, const DesktopApp& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return apps;
}

// Turns an Exec line into the argument list for one file. For "view --name=%c %f", the program
// name "My View" and the file "/a b.txt", the result is view, --name=My View, /a b.txt: splitting
// comes before filling in, so blanks in the values do not divide an argument. An empty list means
// the entry must not be run, and callers have to test for it.
QStringList ExpandExec(const QString& exec, const QString& file, const QString& appName) {
    QStringList out;
    bool gaveFile = false;
    const QString uri = QString::fromStdString(platform::FileUri(locations::PathBytes(file).toStdString()));
    for (const QString& word : SplitExec(exec)) {
        // A word that is a field code alone stands for its value (or nothing).
        if (word == QStringLiteral("%f") || word == QStringLiteral("%F")) {
            out << file;
            gaveFile = true;
            continue;
        }
        if (word == QStringLiteral("%u") || word == QStringLiteral("%U")) {
            out << uri;
            gaveFile = true;
            continue;
        }
        // These codes are dropped as whole words, so they leave no empty argument behind.
        if (word == QStringLiteral("%i") || word == QStringLiteral("%k") || word == QStringLiteral("%d") ||
            word == QStringLiteral("%D") || word == QStringLiteral("%n") || word == QStringLiteral("%N") ||
            word == QStringLiteral("%v") || word == QStringLiteral("%m"))
            continue;
        QString w;
        for (qsizetype i = 0; i < word.size(); ++i) {
            // An ordinary character, or a "%" at the very end of the word, is copied as it is.
            if (word[i] != QLatin1Char('%') || i + 1 >= word.size()) {
                w += word[i];
                continue;
            }
            const QChar code = word[++i];
            // "%%" gives one percent sign. A code not named in this chain adds nothing, and the
            // rest of the word stays.
            if (code == QLatin1Char('%')) w += QLatin1Char('%');
            else if (code == QLatin1Char('c')) w += appName;
            // The file stands alone as an argument, never inside a word with other text: such a
            // word may be read by a shell ("sh -c \"cat %f > out\""), and a name holding "$(...)"
            // would be run. An entry that puts it so is refused whole.
            else if (QStringView(u"fFuU").contains(code)) return {};
        }
        out << w;
    }
    // An entry listed for the type but without a file field still gets the file.
    if (!gaveFile && !out.isEmpty()) out << file;
    return out;
}

// Builds a new menu for the current row of the panel, or returns null when there is none. The menu
// deletes itself on closing, so the caller shows it with popup and does not keep the pointer.
QMenu* RowContextMenu(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount()) return nullptr;
    // A copy, so the row stays usable for the rest of the build even if the panel's rows change.
    const TPanelEntry row = view->Model()->Row(cur.row());
    auto* menu = new QMenu(&form);
    menu->setObjectName(QStringLiteral("RowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Adds an item that triggers the window command of the same name, so menu and key run the same
    // code. When MenuAction finds no such command the item is shown disabled; a command renamed
    // elsewhere must be renamed here too.
    auto own = [&](const QString& name, const QString& caption) {
        QAction* command = MenuAction(form, name);
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        if (command) kit::OnChosen(a, command, [command] { command->trigger(); });
        else a->setEnabled(false);
        if (command && !command->shortcut().isEmpty()) a->setShortcut(command->shortcut());
        return a;
    };
    QAction* open = menu->addAction(QStringLiteral("&Открыть"));
    open->setObjectName(QStringLiteral("OpenMenu"));
    kit::OnChosen(open, &form, [&form, panel] {
        // OpenRowClick receives the form but no panel, so the side this menu belongs to is set at
        // the moment of choosing.
        ActivePanel = panel;
        OpenRowClick(form);
    });
    if (!row.IsFolderRow()) {
        QMenu* with = menu->addMenu(QStringLiteral("Открыть с по&мощью…"));
        with->setObjectName(QStringLiteral("OpenWithMenu"));
        // Needed while the menu is built, since the list of programs depends on the file's type.
        // For an archive row the local copy is therefore requested before anything is chosen.
        // Without a local file only the "other program" item remains.
        const QByteArray local = LocalFileOfRow(form, panel, row);
        const QString file = local.isEmpty() ? QString() : PathText(local);
        if (!file.isEmpty()) {
            for (const DesktopApp& app : AppsForFile(file)) {
                QAction* a = with->addAction(app.name);
                a->setObjectName(app.id);
                QStringList argv = ExpandExec(app.exec, file, app.name);
                // A refused entry keeps its empty list. With the terminal words put in front it
                // would no longer be empty, and the check at the choice would start a terminal
                // with no program.
                if (app.terminal && !argv.isEmpty())
                    argv = QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + argv;
                // The program starts in the folder that holds the local file; for a copied archive
                // entry this is the folder of the copy.
                const QString folder = PathText(Location::FileSystem(local).Parent().Path());
                kit::OnChosen(a, &form, [&form, panel, argv, folder, app] {
                    if (argv.isEmpty()) {
                        const QPoint p = form.BalloonPoint(panel);
                        BalloonMessage(p.x(), p.y(),
                                       QStringLiteral("Программа «%1» не запущена: её строка запуска ставит имя файла "
                                                      "внутрь слова (%2), а не отдельным аргументом.")
                                           .arg(app.name, app.exec),
                                       true);
                        return;
                    }
                    form.WindowServices().StartProgram(argv, folder);
                });
            }
        }
        if (!with->actions().isEmpty()) with->addSeparator();
        QAction* other = with->addAction(QStringLiteral("Другая программа..."));
        other->setObjectName(QStringLiteral("OpenAs"));
        kit::OnChosen(other, &form, [&form, panel] {
            ActivePanel = panel;
            OpenAsClick(form);
        });
    }
    menu->addSeparator();
    own(QStringLiteral("CopyFMenu"), QStringLiteral("Копировать &файлы"));
    own(QStringLiteral("CutFMenu"), QStringLiteral("В&ырезать файлы"));
    own(QStringLiteral("PasteMenu"), QStringLiteral("&Вставить файлы"));
    menu->addSeparator();
    // The parent row stands for no item of its own, so renaming, deleting, attributes and
    // properties are left out for it.
    if (row.kind != TEntryKind::Parent) {
        own(QStringLiteral("NewName"), QStringLiteral("П&ереименование"));
        own(QStringLiteral("Deletes"), QStringLiteral("&Удалить"));
        menu->addSeparator();
    }
    own(QStringLiteral("FindFilesMenu"), QStringLiteral("&Поиск файлов"));
    if (row.kind != TEntryKind::Parent) {
        own(QStringLiteral("Attr"), QStringLiteral("Установка атри&бутов"));
        own(QStringLiteral("PropMenu"), QStringLiteral("Сво&йства"));
    }
    return menu;
}

// Returns the actions in the order of the table. The names are keys as well: RowContextMenu and
// ModMenuClick look commands up by them. An empty key sequence means the command has no shortcut.
std::vector<QAction*> InstallDesktopCommands(TForm1& form) {
    struct Command {
        const char* name;
        const char* caption;
        QKeySequence key;
        std::function<void(TForm1&)> run;
    };
    const Command commands[] = {
        {"Metka", "&Метка тома", QKeySequence(Qt::CTRL | Qt::Key_T), MetkaClick},
        {"Attr", "Установка атри&бутов", QKeySequence(Qt::CTRL | Qt::Key_A), [](TForm1& f) { AttrClick(OperationsHostOf(f)); }},
        {"PropMenu", "Сво&йства", QKeySequence(Qt::CTRL | Qt::Key_S), PropMenuClick},
        {"CrtMenu", "&Ярлык", QKeySequence(Qt::CTRL | Qt::Key_1), CrtMenuClick},
        {"NewResDrv", "&Подключить сетевой диск", QKeySequence(Qt::CTRL | Qt::Key_N), NewResDrvClick},
        {"CloseDrive", "&Отключить сетевой диск", QKeySequence(Qt::CTRL | Qt::Key_M), CloseDriveClick},
        {"ContenHelp", "&Содержание", QKeySequence(Qt::Key_F1), ContenHelpClick},
        {"VexloOnWeb", "Vexlo в &веб", QKeySequence(), VexloOnWebClick},
        {"ModMenu", "Мод&ули", QKeySequence(Qt::Key_F12), ModMenuClick},
    };
    std::vector<QAction*> actions;
    for (const Command& c : commands) actions.push_back(AddWindowCommand(form, c.name, c.caption, c.key, c.run));
    // The rows' context menu.
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(view, &QWidget::customContextMenuRequested, &form, [&form, panel, view](const QPoint& pos) {
            const QModelIndex index = view->indexAt(pos);
            if (!index.isValid()) return;
            view->setFocus(Qt::MouseFocusReason);
            // RowContextMenu reads the current index, so the clicked row must become current
            // before it is called. A click below the last row has already returned and opens
            // nothing.
            view->setCurrentIndex(view->Model()->index(index.row(), 0));
            ActivePanel = panel;
            // popup returns at once, which fits a menu that deletes itself on closing. The
            // position is relative to the viewport, so it is mapped from there and not from the
            // view.
            if (QMenu* menu = RowContextMenu(form, panel)) menu->popup(view->viewport()->mapToGlobal(pos));
        });
    }
    return actions;
}

}  // namespace vexlo::ui

#include "operations/FileCommands.h"

#include "operations/FileSystemIO.h"
#include "operations/OperationTexts.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloFunction_Split.h"
#include "operations/VexloProgress.h"
#include "operations/cdwrite/CdCommands.h"
#include "operations/transfer/SystemFolderTransfer.h"
#include "operations/ftp/FtpTransfers.h"
#include "kit/CoolHintMemo.h"
#include "kit/MenuChoice.h"
#include "kit/Language.h"
#include "locations/ArchiveSource.h"
#include "platform/CodePages.h"
#include "platform/Folders.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QWidget>

#include <linux/fs.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace vexlo::ui {

namespace {

bool TreeFocused(IPanelHost& host) { return host.TreeFocused(); }

bool IsFileSystem(IPanelHost& host, const QString& location) {
    return host.KindOf(location) == LocationKind::FileSystem;
}

bool OtherKind(IPanelHost& host, const QString& location) {
    const LocationKind kind = host.KindOf(location);
    return kind == LocationKind::Archive || kind == LocationKind::Ftp || kind == LocationKind::SystemFolders;
}

bool IsArchive(IPanelHost& host, const QString& location) {
    return host.KindOf(location) == LocationKind::Archive;
}

// The files of this computer that the rows `items` of `location` stand for: a row of a folder or of
// the found files is its own path; the rows of an archive panel all live in the archive file; FTP,
// network and system-folder rows are not local files. With `asTargets` the rows' names are placed
// in `location` (the other panel, where a command writes them).
std::vector<std::string> LocalPlaces(IPanelHost& host, const QString& location, const std::vector<PanelItem>& items,
                                     bool asTargets) {
    std::vector<std::string> out;
    const LocationKind kind = host.KindOf(location);
    if (kind == LocationKind::Archive) {
        out.push_back(ArchiveOfLocation(PathBytes(location)));
    } else if ((kind == LocationKind::FileSystem || kind == LocationKind::FoundFiles) &&
               !(asTargets && location.isEmpty())) {
        for (const PanelItem& item : items) {
            const std::string name = item.nameBytes.toStdString();
            out.push_back(JoinPath(PathBytes(location), asTargets ? BaseName(name) : name));
        }
    }
    return out;
}

// A command between the two panels holds what it reads (the selection) and what it writes (the
// same names in the other panel); `moves` counts the selection among the changes.
bool TakePanelPlaces(IPanelHost& host, Operation& op, bool moves) {
    const std::vector<PanelItem> items = host.Selection(host.ActivePanel());
    std::vector<std::string> sources = LocalPlaces(host, host.ActivePath(), items, false);
    std::vector<std::string> changes = LocalPlaces(host, host.PassivePath(), items, true);
    if (moves) {
        changes.insert(changes.end(), sources.begin(), sources.end());
        sources.clear();
    }
    return TakePlaces(op, sources, changes);
}

}  // namespace

bool IsUnusableName(const QString& name) {
    return name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name == QStringLiteral(".") ||
           name == QStringLiteral("..");
}

QString UnusableNameText(const QString& name) {
    QString shown = name;
    shown.replace(QChar(0), QStringLiteral("\\0"));
    return QStringLiteral("Имя «%1» недопустимо: оно не может быть пустым, «.» или «..» и не может содержать «/».").arg(shown);
}

std::vector<std::string> PanelSelection::CollectSelection() { return host_.SelectedNames(panel_); }

std::string PanelSelection::FocusedName() { return host_.FocusedName(panel_).toStdString(); }

const std::vector<QByteArray>* PanelSelection::MarkedNames() {
    // A place of no location (rows of another path than the panel's) keeps no marks: gathered anew.
    return place_ && place_->panel == panel_ && place_->at.Valid() ? &place_->marked : nullptr;
}

// The items a command was not done with come in the order it took them, which is the rows' order:
// one walk over both, no copy of a name (a stopped copy of a million files leaves most of them).
void KeepMarksOf(std::vector<QByteArray>& marked, const std::vector<std::string>& left) {
    std::vector<QByteArray> kept;
    kept.reserve(std::min(marked.size(), left.size()));
    size_t next = 0;
    for (const QByteArray& name : marked) {
        if (next == left.size()) break;
        const std::string& l = left[next];
        if (size_t(name.size()) == l.size() && std::memcmp(name.constData(), l.data(), l.size()) == 0) {
            kept.push_back(name);
            ++next;
        }
    }
    if (next != left.size()) {
        // Not in the rows' order after all: looked up one by one.
        const std::set<std::string> names(left.begin(), left.end());
        kept.clear();
        for (const QByteArray& name : marked)
            if (names.count(name.toStdString())) kept.push_back(name);
    }
    FreeOffWindowThread(marked);
    marked = std::move(kept);
}

void CopysClick(IPanelHost& host) {
    if (TreeFocused(host)) return;
    // "F5 Enter" typed at once (or held down): the Enter is the copy's, for the question whether to
    // replace a target, never a key for the row under the cursor (the slot holds the run's keys).
    ProgressSlot slot;
    if (!slot.ok()) return;
    // A copy between two folders gathers its items and takes their places itself, once, off the
    // window's thread (CopySelection); every other copy takes them here, before it starts.
    const bool betweenFolders =
        !OtherKind(host, host.ActivePath()) && !OtherKind(host, host.PassivePath()) && !IsCdDvdLocation(host.PassivePath());
    if (!betweenFolders && !TakePanelPlaces(host, slot.operation(), false)) return;
    // Out of an archive panel into a folder; from a folder into the archive the other panel shows.
    if (IsArchive(host, host.ActivePath())) {
        UnpackSelection(slot.operation(), host.Selection(host.ActivePanel()));
        return;
    }
    if (IsArchive(host, host.PassivePath())) {
        if (!IsFileSystem(host, host.ActivePath())) {
            SayCommandRefused(host, QStringLiteral("В архив упаковываются только файлы и каталоги из каталога на диске."));
            return;
        }
        // What did not go into the archive keeps its mark.
        const int panel = host.ActivePanel();
        PanelPlace place = panel != 0 ? host.PlaceOf(panel) : PanelPlace{};
        std::set<QByteArray> packed;
        PackSelection(slot.operation(), ArchiveOfLocation(PathBytes(host.PassivePath())), PathBytes(host.ActivePath()),
                      archive::swAdd, host.Selection(panel), {}, true, &packed);
        std::erase_if(place.marked, [&packed](const QByteArray& name) { return packed.count(name) != 0; });
        if (panel != 0 && !place.marked.empty()) host.RestorePlace(place);
        return;
    }
    if (host.KindOf(host.ActivePath()) == LocationKind::Ftp || host.KindOf(host.PassivePath()) == LocationKind::Ftp) {
        FtpCopySelection(slot.operation(), host);
        return;
    }
    // A CD/DVD drive as the target: the disc is written by the writing window.
    if (IsCdDvdLocation(host.PassivePath())) {
        CDMenuClick(host);
        return;
    }
    if (host.KindOf(host.ActivePath()) == LocationKind::SystemFolders ||
        host.KindOf(host.PassivePath()) == LocationKind::SystemFolders) {
        SystemFolderPaste(host, slot.operation());
        return;
    }
    if (OtherKind(host, host.ActivePath()) || OtherKind(host, host.PassivePath())) return;
    const int panel = host.ActivePanel();
    PanelPlace place = panel != 0 ? host.PlaceOf(panel) : PanelPlace{};
    PanelSelection selection(host, panel, &place);
    Operation& op = slot.operation();
    CopySelection(op, &selection);
    // What was not copied (a stopped copy's rest, a failed or declined item) keeps its mark, as the
    // rows a stopped delete left do; the marks of what was copied go.
    if (panel == 0 || op.NotCopied.empty() || place.marked.empty()) return;
    KeepMarksOf(place.marked, op.NotCopied);
    host.RestorePlace(place);
}

void CopyingMenuClick(IPanelHost& host) {
    if (InfoBalloonShown()) CloseBalloon();
    if (TreeFocused(host)) return;
    if (OtherKind(host, host.ActivePath()) || OtherKind(host, host.PassivePath())) {
        SayCommandRefused(host, QStringLiteral("Команда «Копия» недоступна, пока панель показывает архив, FTP-сервер или "
                                               "системные папки."));
        return;
    }
    ProgressSlot slot;
    if (!slot.ok()) return;
    PanelSelection selection(host, host.ActivePanel());
    DuplicateSelection(slot.operation(), &selection);
}

namespace {

// When the last command ended (a delete or a move, or any command run by a key of the window),
// then when the last Enter of the run that followed it came.
QElapsedTimer g_deleteBurst;
bool g_burstSaid = false;
bool g_burstAfterRestart = false;
bool g_burstAfterDeleteOrMove = false;
// A delete or move has just marked its end: the key's own end mark that follows at once keeps it.
bool g_deleteOrMoveJustEnded = false;
// The window system's time (ms) of the last key pressed, and of the last key of the run when its
// command ended (0: none known). A busy window may take an Enter late; the person's own timing of
// it against the keys before it is the one the window system gave.
quint64 g_lastKeyStamp = 0;
quint64 g_burstKeyStamp = 0;
// The window system's times of the first and last key a run of the window's own work held (0: none).
quint64 g_heldFirstStamp = 0;
quint64 g_heldLastStamp = 0;

void StartBurst() {
    g_deleteBurst.restart();
    g_burstSaid = false;
    g_burstAfterRestart = false;
    g_burstKeyStamp = g_lastKeyStamp;
}

// The key now pressed (an Enter) came within the input interval of the run's last key, or was one
// of the keys a run of the window's own work held (KeysHeldByARun), by the window system's clock.
bool TypedWithinRun() {
    if (g_lastKeyStamp != 0 && g_heldLastStamp != 0 &&
        qint32(quint32(g_lastKeyStamp) - quint32(g_heldFirstStamp)) >= 0 &&
        qint32(quint32(g_heldLastStamp) - quint32(g_lastKeyStamp)) >= 0)
        return true;
    if (g_burstKeyStamp == 0 || g_lastKeyStamp == 0) return false;
    // The window system's clock is 32 bits of milliseconds and wraps.
    const quint32 gap = quint32(g_lastKeyStamp) - quint32(g_burstKeyStamp);
    return gap <= quint32(QApplication::keyboardInputInterval());
}

// Marks the end of a delete or move command, also when it leaves by an early return.
struct DeleteBurstStart {
    ~DeleteBurstStart() {
        StartBurst();
        g_burstAfterDeleteOrMove = true;
        g_deleteOrMoveJustEnded = true;
    }
};

}  // namespace

void MovesClick(IPanelHost& host) {
    if (TreeFocused(host)) return;
    // Moves with an archive: the copy first; the source goes only for what arrived completely.
    if (IsArchive(host, host.ActivePath()) && IsFileSystem(host, host.PassivePath())) {
        const std::string archiveFile = ArchiveOfLocation(PathBytes(host.ActivePath()));
        // Entries of an archive that cannot be changed could only be copied: said before anything
        // is copied, as the delete says it.
        if (const QString why = ArchiveChangeRefusal(archiveFile); !why.isEmpty()) {
            SayCommandRefused(host, why + QStringLiteral("\nПереместить из него файлы нельзя, скопировать их можно "
                                                         "клавишей F5."));
            return;
        }
        ProgressSlot slot;
        if (!slot.ok() || !TakePanelPlaces(host, slot.operation(), true)) return;
        const QString arcDir = host.CurrentArcDir();
        const std::vector<PanelItem> done = UnpackSelection(slot.operation(), host.Selection(host.ActivePanel()));
        if (!done.empty() && !slot.operation().Cancelled)
            PackSelection(slot.operation(), archiveFile, std::string(), archive::swDelete, done, arcDir, false);
        return;
    }
    if (IsArchive(host, host.PassivePath()) && IsFileSystem(host, host.ActivePath())) {
        ProgressSlot slot;
        if (!slot.ok() || !TakePanelPlaces(host, slot.operation(), true)) return;
        PackSelection(slot.operation(), ArchiveOfLocation(PathBytes(host.PassivePath())), PathBytes(host.ActivePath()),
                      archive::swMove, host.Selection(host.ActivePanel()));
        return;
    }
    if (host.KindOf(host.ActivePath()) == LocationKind::SystemFolders && IsFileSystem(host, host.PassivePath())) {
        ProgressSlot slot;
        if (slot.ok()) SystemFolderMove(host, slot.operation());
        return;
    }
    if (!(IsFileSystem(host, host.PanelPath(1)) && IsFileSystem(host, host.PanelPath(2)))) {
        // To or from FTP, into the shell namespace or onto a disc: a copy, the source stays.
        CopysClick(host);
        return;
    }
    // As with a delete: keys typed meanwhile wait for the move's end, the cursor stays among the
    // folder's rows (never on ".." while another row is left), and an Enter in the same run of keys
    // does not leave the folder, so "F6 Enter" held down never moves the folder itself.
    DeleteBurstStart burst;
    const KeysHeldWhileRunning keys;
    const int panel = host.ActivePanel();
    const PanelPlace place = panel != 0 ? host.PlaceOf(panel) : PanelPlace{};
    {
        ProgressSlot slot;
        if (!slot.ok()) return;
        PanelSelection selection(host, panel, &place);
        MoveSelection(slot.operation(), &selection);
    }
    if (panel != 0) host.RestorePlace(place);
}

void EndDeleteBurst() {
    g_deleteBurst.invalidate();
    g_burstKeyStamp = 0;
}

void KeyPressed(quint64 stamp) { g_lastKeyStamp = stamp; }

void CommandOfKeyEnded() {
    StartBurst();
    if (!g_deleteOrMoveJustEnded) g_burstAfterDeleteOrMove = false;
    g_deleteOrMoveJustEnded = false;
}

void KeyStartedARun() {
    g_deleteBurst.invalidate();
    g_burstSaid = false;
    g_burstAfterRestart = false;
    g_burstAfterDeleteOrMove = false;
    g_deleteOrMoveJustEnded = false;
    g_burstKeyStamp = g_lastKeyStamp;
}

void KeysHeldByARun(quint64 first, quint64 last) {
    g_heldFirstStamp = first;
    g_heldLastStamp = last;
}

bool RunOfKeysAfterDeleteOrMove() { return g_burstAfterDeleteOrMove; }

bool EnterInDeleteBurst(bool* first) {
    g_deleteOrMoveJustEnded = false;
    const bool soonAfterEnd = g_deleteBurst.isValid() && g_deleteBurst.elapsed() <= QApplication::keyboardInputInterval();
    if (!soonAfterEnd && !TypedWithinRun()) return false;
    g_deleteBurst.restart();
    g_burstKeyStamp = g_lastKeyStamp;
    if (first) *first = !g_burstSaid;
    g_burstSaid = true;
    return true;
}

void StartRunOfKeysAfterRestart() {
    StartBurst();
    g_burstAfterRestart = true;
    g_burstAfterDeleteOrMove = false;
    g_deleteOrMoveJustEnded = false;
}

bool RunOfKeysAfterRestart() { return g_burstAfterRestart; }

void DeletesClick(IPanelHost& host) {
    DeleteBurstStart burst;
    // Keys typed from here on (the answer, the next "F8 Enter") act in turn: the question takes
    // those typed before it showed, and the rest wait until the files are gone, the places are
    // free and the cursor stands on its row again. Esc still stops the delete at once.
    const KeysHeldWhileRunning keys;
    const int panel = host.ActivePanel();
    // The cursor on ".." (or an empty panel) with nothing marked: said, so that an Enter typed
    // next closes the message instead of leaving the folder.
    if (panel != 0 && !TreeFocused(host) && host.SelectionEmpty(panel)) {
        SayCommandRefused(host, QStringLiteral("Удалять нечего: поставьте курсор на файл или каталог или выделите их."));
        return;
    }
    const PanelPlace place = panel != 0 ? host.PlaceOf(panel) : PanelPlace{};
    {
        ProgressSlot slot;
        if (!slot.ok()) return;
        Operation& op = slot.operation();
        if (TreeFocused(host)) {
            const QString folder = host.TreeSelectedFolder();
            if (folder.isEmpty()) return;
            // The tree's folder with everything in it: asked first, like every other delete.
            const QString title = QStringLiteral("Удаление каталога:");
            op.Ui().Prepare(title, OperationClip::DeleteFile);
            const std::string path = PathBytes(folder);
            if (!TakePlaces(op, {}, {path})) return;
            // Taken before the question: what goes after it is the folder counted in it.
            const std::vector<ListedItem> listed{TakeListedItem(path)};
            const DeleteCounts counts = CountForDeleteQuestion(listed);
            if (!op.Ask(DeleteQuestion({}, {path}, &counts))) return;
            op.Ui().Begin(title, OperationClip::DeleteFile);
            DeleteListedItem(op, listed[0]);
            return;
        }
        if (IsArchive(host, host.ActivePath())) {
            if (!TakePlaces(op, {}, {ArchiveOfLocation(PathBytes(host.ActivePath()))})) return;
            PackSelection(op, ArchiveOfLocation(PathBytes(host.ActivePath())), std::string(), archive::swDelete,
                          host.Selection(panel), host.CurrentArcDir(), true);
            return;
        }
        if (host.KindOf(host.ActivePath()) == LocationKind::Ftp) {
            FtpDeleteSelection(op, host);
            return;
        }
        if (host.KindOf(host.ActivePath()) == LocationKind::SystemFolders) {
            SystemFolderDelete(host, op);
            host.RefreshPanelKeepFocus(panel);
            return;
        }
        if (OtherKind(host, host.ActivePath())) return;
        PanelSelection selection(host, panel, &place);
        DeleteSelection(op, &selection);
    }
    if (panel != 0) host.RestorePlace(place);
}

void NewDirClick(IPanelHost& host) {
    const int panel = host.ActivePanel();
    if (panel == 0) return;
    // What makes the command impossible here is said before the name is asked for.
    const LocationKind kind = host.KindOf(host.ActivePath());
    if (kind == LocationKind::Archive) {
        if (const QString why = ArchiveChangeRefusal(ArchiveOfLocation(PathBytes(host.ActivePath()))); !why.isEmpty()) {
            SayCommandRefused(host, why);
            return;
        }
    } else if (kind == LocationKind::SystemFolders) {
        SayCommandRefused(host, QStringLiteral("В системных папках каталог не создаётся."));
        return;
    } else if (kind == LocationKind::FoundFiles || host.ActivePath().isEmpty()) {
        // The found files are the one panel without a folder of its own (its path is empty here).
        SayCommandRefused(host, QStringLiteral("В списке найденных файлов каталог не создаётся."));
        return;
    }
    QString name = LangText(QStringLiteral("Новый каталог"));
    const QPoint at = host.PromptPoint(panel);
    if (!InputText(at.x(), at.y(), QStringLiteral("Введите имя нового каталога:"), name)) return;
    // An unusable name is refused where the name was asked; the server judges its own names.
    if (kind != LocationKind::Ftp && IsUnusableName(name)) {
        BalloonMessage(at.x(), at.y(), UnusableNameText(name), true);
        return;
    }
    if (kind == LocationKind::Archive) {
        // An empty folder entry in the archive's inner folder.
        ProgressSlot slot;
        if (slot.ok()) AddFolderEntry(slot.operation(), ArchiveOfLocation(PathBytes(host.ActivePath())), host.CurrentArcDir(), name);
        host.RefreshPanelKeepFocus(panel);
        return;
    }
    if (kind == LocationKind::Ftp) {
        const bool madeThere = FtpMakeDir(host, name);
        host.RefreshPanelKeepFocus(panel);
        if (madeThere) host.FocusRow(panel, name);
        return;
    }
    const std::string path = JoinPath(PathBytes(host.ActivePath()), PathBytes(name));
    const bool made = IO().MakeDir(path, 0777) == 0;
    if (!made) {
        const int error = errno;
        const QPoint where = host.BalloonPoint(panel);
        BalloonMessage(where.x(), where.y(),
                       QStringLiteral("Не удалось создать каталог %1 (%2).").arg(DisplayPath(path), ErrorMessage(error)), true);
    }
    host.RefreshPanelKeepFocus(panel);
    // The cursor stands on the new folder, in the panel where it was made.
    if (made) host.FocusRow(panel, name);
}

namespace {

// The bytes of an edited name. A name that is not UTF-8 is shown with each byte as one CP1251
// character: the characters the person left as they were keep their bytes, and only what was typed
// is written as UTF-8 ("_r" typed before ".txt" of "caf\xE9.txt" gives "caf\xE9_r.txt", never
// "caf\xD0\xB9_r.txt").
std::string EditedNameBytes(const QByteArray& oldName, const QString& shown, const QString& edited) {
    if (platform::IsValidUtf8(std::string_view(oldName.constData(), size_t(oldName.size()))) ||
        shown.size() != oldName.size())
        return PathBytes(edited);
    qsizetype head = 0;
    while (head < shown.size() && head < edited.size() && shown[head] == edited[head]) ++head;
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < edited.size() - head &&
           shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail])
        ++tail;
    return (oldName.left(head) + locations::PathBytes(edited.mid(head, edited.size() - head - tail)) +
            oldName.right(tail)).toStdString();
}

}  // namespace

ListedItem TakeRenamedItem(IPanelHost& host, int panel, const QByteArray& name) {
    const QString location = host.PanelPath(panel);
    const LocationKind kind = host.KindOf(location);
    if (kind == LocationKind::FoundFiles) return TakeListedItem(name.toStdString());
    if (kind != LocationKind::FileSystem) return {};
    return TakeListedItem(JoinPath(PathBytes(location), name.toStdString()));
}

bool RenameInPlace(IPanelHost& host, int panel, const QByteArray& oldName, const QString& newName,
                   const ListedItem* listed) {
    const std::string shown =
        platform::DisplayText(std::string_view(oldName.constData(), static_cast<size_t>(oldName.size())));
    const QString shownText = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    if (newName.isEmpty() || newName == shownText) return true;
    const QString location = host.PanelPath(panel);
    if (host.KindOf(location) == LocationKind::Ftp) {
        if (!FtpRename(host, panel, oldName, newName)) return false;
        host.RefreshPanelKeepFocus(panel);
        host.FocusRow(panel, newName);
        return true;
    }
    // A found file's row is its whole path: it may be edited in place or replaced by a bare name,
    // and either way the file keeps its folder (a rename never moves it elsewhere).
    const bool found = host.KindOf(location) == LocationKind::FoundFiles;
    const std::string from = found ? oldName.toStdString() : JoinPath(PathBytes(location), oldName.toStdString());
    std::string to = EditedNameBytes(oldName, shownText, newName);
    QString typedName = newName;
    if (found && to.starts_with('/') && DirName(to) == DirName(from)) {
        const std::string leaf = BaseName(to);
        typedName = locations::PathText(QByteArrayView(leaf.data(), qsizetype(leaf.size())));
        to = leaf;
    }
    const QPoint at = host.BalloonPoint(panel);
    if (!OtherKind(host, location) && IsUnusableName(typedName)) {
        BalloonMessage(at.x(), at.y(), UnusableNameText(typedName), true);
        return false;
    }
    to = JoinPath(found ? DirName(from) : PathBytes(location), to);
    host.SetRefreshBusy(true);
    int error = 0;
    if (OtherKind(host, location)) {
        error = ENOTSUP;  // renamed by their own parts
    } else if (HeldFiles::IsPathHeld(from) || BusyPlaces::Touches(nullptr, from)) {
        error = kErrHeld;
    } else if (listed && listed->folder && listed->path == from && DirName(to) == DirName(from)) {
        // Inside the folder held since the edit began, and only while the name still holds the
        // file taken then: another file or a link in its place, or the folder's path leading
        // elsewhere now, is named and left as it is.
        const FileAt old = listed->At();
        const FileAt renamed(listed->Dir(), to);
        if ((error = CheckListedItem(*listed)) == 0 &&
            IO().RenameAt(old.dir, old.name, renamed.dir, renamed.name, RENAME_NOREPLACE, from, to) != 0)
            error = errno;
    } else if (IO().Rename(from, to, RENAME_NOREPLACE) != 0) {
        error = errno;
    }
    host.SetRefreshBusy(false);
    if (error != 0) {
        // The reason the system gave (a name taken, too long, no permission), as copies tell it.
        BalloonMessage(at.x(), at.y(),
                       error == kErrHeld ? BusyPlaceText(from)
                                         : QStringLiteral("Не удалось переименовать файл или каталог %1 в %2 (%3).")
                                               .arg(DisplayPath(from), newName, ErrorMessage(error)),
                       true);
        return false;
    }
    host.RefreshPanelKeepFocus(panel);
    host.FocusRow(panel, newName);
    return true;
}

void NewNameClick(IPanelHost& host) {
    const int panel = host.ActivePanel();
    if (panel == 0 || TreeFocused(host)) return;
    if (IsArchive(host, host.ActivePath())) {
        SayCommandRefused(host, QStringLiteral("Внутри архива файлы не переименовываются."));
        return;
    }
    // ".." and an empty panel have no name to edit.
    if (host.FocusedName(panel).isEmpty()) {
        SayCommandRefused(host, QStringLiteral("Поставьте курсор на файл или каталог."));
        return;
    }
    host.EditFocusedName(panel);
}

void SplitJoinClick(IPanelHost& host) {
    // Only between two file-system folders.
    if (TreeFocused(host)) return;
    if (!IsFileSystem(host, host.PanelPath(1)) || !IsFileSystem(host, host.PanelPath(2))) {
        SayCommandRefused(host, QStringLiteral("Разрезать и слить файлы можно только между двумя каталогами на диске."));
        return;
    }
    ProgressSlot slot;
    if (!slot.ok()) return;
    PanelSelection selection(host, host.ActivePanel());
    SplitOrJoin(slot.operation(), &selection);
}

std::vector<QAction*> InstallFileCommands(QWidget& mainWindow, IPanelHost& host) {
    struct Command {
        const char* name;
        const char* caption;
        QList<QKeySequence> keys;
        void (*run)(IPanelHost&);
    };
    const Command commands[] = {
        {"Copys", "&Копирование", {QKeySequence(Qt::Key_F5)}, CopysClick},
        {"CopyingMenu", "Копия", {QKeySequence(Qt::SHIFT | Qt::Key_F5)}, CopyingMenuClick},
        {"Moves", "&Перемещение", {QKeySequence(Qt::Key_F6)}, MovesClick},
        {"NewDir", "Создать ка&талог", {QKeySequence(Qt::Key_F7)}, NewDirClick},
        // Shift+Delete too: this delete is already for good (nothing goes to the Trash).
        {"Deletes", "&Удалить", {QKeySequence(Qt::Key_F8), QKeySequence(Qt::Key_Delete), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
         DeletesClick},
        {"SplitJoin", "Разрезать/слить файл(ы)", {QKeySequence(Qt::Key_F9)}, SplitJoinClick},
        {"ExitProg", "Вы&ход", {QKeySequence(Qt::Key_F10)}, nullptr},
        {"NewName", "П&ереименование", {QKeySequence(Qt::Key_F11)}, NewNameClick},
        {"RaspakArchive", "Распаковать архив", {QKeySequence(Qt::SHIFT | Qt::Key_F2)}, RaspakArchiveClick},
        {"NewArchiveMenu", "&Архив", {QKeySequence(Qt::CTRL | Qt::Key_3)}, NewArchiveMenuClick},
        {"SFX1", "Со&здать SFX-архив", {QKeySequence(Qt::SHIFT | Qt::Key_F9)},
         [](IPanelHost& h) { SFX1Click(h, QString::fromStdString(platform::ProgramFolder())); }},
    };
    std::vector<QAction*> actions;
    for (const Command& c : commands) {
        auto* a = new QAction(QString::fromUtf8(c.caption), &mainWindow);
        a->setObjectName(QString::fromLatin1(c.name));
        a->setShortcuts(c.keys);
        a->setShortcutContext(Qt::WindowShortcut);
        QWidget* main = &mainWindow;
        IPanelHost* h = &host;
        auto run = c.run;
        if (run)
            kit::OnChosen(a, main, [h, run] { run(*h); });
        else  // ExitProgClick: F10 closes the main window
            kit::OnChosen(a, main, [main] { main->close(); });
        mainWindow.addAction(a);
        actions.push_back(a);
    }
    // "&Трансляция кодировки" checks itself on click and is checked at start.
    auto* trans = new QAction(QStringLiteral("&Трансляция кодировки"), &mainWindow);
    trans->setObjectName(QStringLiteral("Trans"));
    trans->setCheckable(true);
    trans->setChecked(locations::ArchiveOemTranslation());
    IPanelHost* h = &host;
    QWidget* main = &mainWindow;
    QObject::connect(trans, &QAction::toggled, main, [main, h](bool on) { kit::RunChosen(main, [h, on] { TransClick(*h, on); }); });
    mainWindow.addAction(trans);
    actions.push_back(trans);
    return actions;
}

}  // namespace vexlo::ui

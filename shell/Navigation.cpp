#include "shell/Navigation.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLineEdit>
#include <QProcess>
#include <QSignalBlocker>
#include <QToolTip>

#include "operations/FileCommands.h"
#include "operations/VexloFunction.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/OperationTexts.h"
#include "operations/ftp/VexloFTP.h"
#include "kit/CoolHintMemo.h"
#include "platform/FileInfo.h"
#include "platform/FolderReader.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shell/DirTree.h"
#include "shell/DriveBoxChoice.h"
#include "shell/HistoryDialog.h"
#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "locations/ArchiveSource.h"
#include "locations/ShellFolders.h"
#include "shell/VexloM.h"
#include "shell/ViewerLinks.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

bool IsArchiveName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return false;
    QString ext = name.mid(dot);
    for (QChar& c : ext)
        if (c.unicode() < 128) c = c.toLower();
    return ArchiveExtensions.contains(ext + QLatin1Char(';'));
}

void ChangeDir(TForm1& form, int panel, const QByteArray& name) {
    TPanelState& st = form.Panel(panel);
    QString& path = st.path;
    QStringList& history = st.history;
    TPanelView* view = form.ListOf(panel);
    const Location at = st.Where();
    LocationSource* source = st.sources.For(at);
    QByteArray focusName;
    if (name == "..") {
        if (!TempPanelFolder.isEmpty() && path == TempPanelFolder && !history.isEmpty()) {
            path = history.takeLast();
        } else if (at.IsArchive() && at.AtInnerRoot() && history.size() > 2) {
            focusName = at.LastName();
            st.arcDir = history.takeLast();
            path = history.takeLast();
        } else if (at.IsNetwork() && !history.isEmpty() && history.last() == path) {
            // Back from a share to the level it was entered from.
            history.removeLast();
            path = history.isEmpty() ? Location::NetworkRoot().ToString() : history.takeLast();
        } else {
            focusName = at.LastName();
            // A system folder's row shows its name in the interface language.
            if (at.IsSystemFolders()) focusName = locations::NamespaceCaption(QString::fromUtf8(focusName)).toUtf8();
            const Location up = source ? source->Parent(at) : at.Parent();
            // Up from the server's root: the panel goes back where it came from, and leaving the
            // server ends the connection, as the drive box's other places do.
            if (at.IsFtp() && up.Valid() && !up.IsFtp()) {
                focusName.clear();
                CloseFtpConnection();
            }
            if (up.Valid()) st.MoveTo(up);
            // The found files lead back to the folder the panel showed before them.
            else if (at.IsFoundFiles()) FoundFilesBack(st);
        }
    } else {
        const Location to = source ? source->Enter(at, name) : at.Child(name);
        if (!to.Valid()) return;
        // A folder that may be listed but not entered is refused as cd refuses it, with the
        // system's reason; the panel stays (other failures take the failed read's road).
        if (to.IsFileSystem()) {
            if (const int error = platform::CanEnterFolder(to.Path().toStdString()); error == EACCES) {
                QByteArray folder = to.Path();
                if (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
                const QPoint p = form.BalloonPoint(panel);
                BalloonMessage(p.x(), p.y(),
                               QStringLiteral("Не удалось перейти в каталог %1 (%2).").arg(PathText(folder), ErrorMessage(error)),
                               true);
                return;
            }
        }
        st.MoveTo(to);
    }
    FollowPanelInTree(form, path);
    form.RefreshPanel(view);
    if (!focusName.isEmpty()) form.FocusItemByCaption(DisplayName(focusName), view);
}

CdResult ChangeFolderCommand(TForm1& form, int panel, const QString& line, const QString& base) {
    const ShellWords command = SplitShellWords(line, true);
    if (command.shellOnly || command.words.isEmpty() || command.words.front() != QStringLiteral("cd")) return CdResult::NotCd;
    const QPoint p = form.BalloonPoint(panel);
    const auto refuse = [&p](const QString& why) {
        BalloonMessage(p.x(), p.y(), why, true);
        return CdResult::Refused;
    };
    if (command.words.size() > 2) return refuse(QStringLiteral("Команде cd нужен один каталог: имя с пробелами возьмите в кавычки."));
    TPanelState& st = form.Panel(panel);
    QString folder = command.words.size() == 1 ? PathText(QByteArray::fromStdString(platform::HomeFolder()))
                                               : command.words[1];
    if (folder == QStringLiteral("-")) {
        folder = st.previousFolder;
        if (folder.isEmpty()) return refuse(QStringLiteral("Предыдущего каталога у панели ещё нет."));
    }
    if (!folder.startsWith(QLatin1Char('/'))) {
        if (base.isEmpty()) return refuse(QStringLiteral("Здесь команду выполнить нельзя: панель показывает не каталог на диске."));
        folder = base + QLatin1Char('/') + folder;
    }
    const QByteArray bytes = locations::PathBytes(QDir::cleanPath(folder));
    // Gone, not a folder, not to be read or not to be entered: said with the system's reason, and
    // the panel stays.
    if (const int error = platform::CanEnterFolder(bytes.toStdString()))
        return refuse(QStringLiteral("Не удалось перейти в каталог %1 (%2).").arg(PathText(bytes), ErrorMessage(error)));
    st.MoveTo(Location::FileSystem(bytes));
    FollowPanelInTree(form, st.path);
    form.RefreshPanel(form.ListOf(panel));
    return CdResult::Moved;
}

bool RunCommandLine(TForm1& form, int panel) {
    const QString typed = form.Edit1 ? form.Edit1->text() : QString();
    if (typed.trimmed().isEmpty()) return false;
    // A file Enter opened, recalled unchanged from the history: opened again as Enter opens it,
    // never given to the shell by its name.
    if (const QString file = RecalledFileLine(typed); !file.isEmpty()) {
        RunHistoryLine(file);
        form.Edit1->clear();
        return true;
    }
    TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    const QString base = at.IsFileSystem() ? st.path : QString();
    if (const CdResult cd = ChangeFolderCommand(form, panel, typed, base); cd != CdResult::NotCd) {
        // A refused line stays typed; one that moved the panel goes to the history. The keys stay
        // on the command line, where the person typed.
        if (cd == CdResult::Moved) {
            AddToCommandHistory(typed, base, true);
            form.Edit1->clear();
        }
        form.Edit1->setFocus(Qt::OtherFocusReason);
        return true;
    }
    const LocationSource* source = st.sources.For(at);
    QString folder;
    if (source && (source->Capabilities(at) & locations::CanRunCommands)) {
        folder = st.path;
    } else if (at.IsArchive()) {
        // The command works on the archive's files: the archive is extracted into the temporary
        // folder and the command runs in the folder that stands for the panel's inner folder.
        folder = ExtractPanelArchiveForCommand(st.path, st.arcDir);
        if (folder.isEmpty()) {
            const QPoint p = form.BalloonPoint(panel);
            BalloonMessage(p.x(), p.y(), QStringLiteral("Не удалось распаковать архив для выполнения команды."), true);
            return true;
        }
    } else {
        // No folder on disk stands for this location: the command is not run anywhere else.
        const QPoint p = form.BalloonPoint(panel);
        BalloonMessage(p.x(), p.y(), QStringLiteral("Здесь команду выполнить нельзя: панель показывает не каталог на диске."),
                       true);
        return true;
    }
    // A command that could not start stays on the line (the failure is reported).
    if (!form.WindowServices().RunCommandLine(typed, folder)) return true;
    AddToCommandHistory(typed, folder, true);
    form.Edit1->clear();
    return true;
}

QString NotRegularFileNote(TForm1& form, int panel, const QByteArray& name) {
    const Location at = form.Panel(panel).Where();
    if (!at.IsFileSystem() && !at.IsFoundFiles()) return {};
    // A found file's row holds its whole path.
    const QByteArray path = at.IsFoundFiles() ? name : locations::WithSlash(at.Path()) + name;
    const platform::SpecialFile kind = platform::SpecialFileAt(path.toStdString());
    return kind == platform::SpecialFile::None ? QString() : QString::fromStdString(platform::NotRegularFileText(kind));
}

// An archive is entered through its source: the location and inner folder go onto the history
// (".." at the archive's root comes back through them). A file that is not on the file system (in
// an archive, on FTP, in a system folder) is entered through its local copy.
static bool EnterArchive(TForm1& form, int panel, const TPanelEntry& row) {
    const QByteArray& name = row.nameBytes;
    TPanelState& st = form.Panel(panel);
    if (!st.sources.For(LocationKind::Archive)) return false;
    const Location at = st.Where();
    // A found file's row holds its whole path.
    const QByteArray file = at.IsFileSystem()   ? locations::WithSlash(at.Path()) + name
                            : at.IsFoundFiles() ? name
                                                : locations::PathBytes(LocalCopyOfItem(st.path, PathText(name), row.occurrence));
    if (file.isEmpty()) return false;
    // From the found files ".." comes back to the archive's own folder (the found rows are gone
    // once the panel shows the archive).
    st.history.append(at.IsFoundFiles() ? PathText(file.left(file.lastIndexOf('/') + 1)) : st.path);
    st.history.append(at.IsFoundFiles() ? QString() : st.arcDir);
    st.MoveTo(Location(LocationKind::Archive, file, "/"));
    form.RefreshPanel(form.ListOf(panel));
    return true;
}

void RaspakClick(TForm1& form) {
    if (ActivePanel == apTree || RefreshBusy) return;
    const int panel = ActivePanel == apRight ? 2 : 1;
    TPanelView* view = form.ListOf(panel);
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount() || view->Model()->Row(cur.row()).IsFolderRow()) {
        const QPoint p = form.BalloonPoint(panel);
        BalloonMessage(p.x(), p.y(), QStringLiteral("Поставьте курсор на файл архива."), true);
        return;
    }
    const TPanelEntry& row = view->Model()->Row(cur.row());
    const QString why = NotRegularFileNote(form, panel, row.nameBytes);
    if (!why.isEmpty() || !EnterArchive(form, panel, row)) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonMessage(p.x(), p.y(),
                       why.isEmpty() ? QStringLiteral("Этот файл нельзя открыть как архив.")
                                     : QStringLiteral("Этот файл нельзя открыть как архив: %1.").arg(why),
                       true);
    }
}

namespace {

// An Enter of the run of keys of a command ("F8 Enter Enter", "F6 Enter" or "F5 Enter" held down or
// typed fast, Enter repeating) opens, runs and enters nothing: the cursor stands on whatever row the
// command left it on, never one the person chose, and the Enter was typed for the command (what it
// opened, if anything, has had its keys). The first such Enter of the run says so; an Enter after
// the keyboard's input interval acts as usual. The run that follows the tour's restart keeps only
// ".." from taking the panel out of the folder.
bool EnterInRunOfDelete(TForm1& form, int panel, const TPanelEntry& row) {
    const bool parentRow = row.kind == TEntryKind::Parent;
    if (!parentRow && RunOfKeysAfterRestart()) return false;
    bool first = false;
    if (!EnterInDeleteBurst(&first)) return false;
    if (first) {
        const QPoint p = form.BalloonPoint(panel);
        BalloonNote(p.x(), p.y(),
                    !RunOfKeysAfterDeleteOrMove() && !RunOfKeysAfterRestart()
                        ? QStringLiteral("Enter, нажатый вместе с командой, не открывает файлы, не запускает программы "
                                         "и не меняет каталог. Чтобы открыть, нажмите Enter ещё раз.")
                    : !parentRow ? QStringLiteral("Enter сразу после удаления или перемещения не открывает файлы, не "
                                                "запускает программы и не меняет каталог. Чтобы открыть, нажмите Enter "
                                                "ещё раз.")
                    : RunOfKeysAfterRestart()
                        ? QStringLiteral("Enter сразу после конца учебника не выводит из каталога. Чтобы перейти в "
                                         "родительский каталог, нажмите Enter ещё раз.")
                        : QStringLiteral("Enter сразу после удаления не выводит из каталога. Чтобы перейти в "
                                         "родительский каталог, нажмите Enter ещё раз."),
                    false, form.ListOf(panel));
    }
    return true;
}

// An Enter of the run of keys of a command while the command line holds text ("Ctrl+2 Enter", "F5
// Enter" typed there): the line is not run by it, the first such Enter says so.
bool EnterInRunOfCommandLine(TForm1& form, int panel) {
    if (!form.Edit1 || form.Edit1->text().trimmed().isEmpty() || RunOfKeysAfterRestart()) return false;
    bool first = false;
    if (!EnterInDeleteBurst(&first)) return false;
    if (first) {
        const QPoint p = form.BalloonPoint(panel);
        BalloonNote(p.x(), p.y(),
                    QStringLiteral("Enter, нажатый вместе с командой, не выполняет командную строку. Чтобы выполнить её, "
                                   "нажмите Enter ещё раз."),
                    false, form.Edit1);
    }
    return true;
}

// A word typed at the panel and ended by Enter, the cursor never moved by the person since, is a
// command for the command line rather than a pick of the row it found, when its first word names
// a program on PATH (or is "cd"), unless the whole word is the name of the folder row it found (an
// Enter that enters a folder runs nothing); and whatever it names when the row it found is a
// program: a program of the folder runs by "./name" or by Enter on its row reached with the cursor
// keys or the mouse, never by a typed name that may mean a program of PATH ("ls", "make" finding
// "make.sh").
bool TypedWordIsCommand(const TPanelEntry& row, const QString& word, const QByteArray& local) {
    const QString first = word.trimmed().section(QLatin1Char(' '), 0, 0);
    if (first.isEmpty()) return false;
    const bool onPath = first == QLatin1String("cd") ||
                        (!first.contains(QLatin1Char('/')) && !platform::FindExecutable(first.toStdString()).empty());
    if (row.IsFolderRow()) return onPath && row.Name().compare(word.trimmed(), Qt::CaseSensitive) != 0;
    if (onPath) return true;
    struct stat sb {};
    return !local.isEmpty() && ::stat(local.constData(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(local.constData(), X_OK) == 0;
}

// The focused row opened; `byEnter`: the person's Enter, which runs the command line first when it
// holds a line (or a word typed at the panel that names a command). Nothing else runs the line.
void OpenFocused(TForm1& form, bool byEnter) {
    const int panel = ActivePanel == apRight ? 2 : 1;
    TPanelView* view = form.ListOf(panel);
    TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    const QModelIndex cur = view->currentIndex();
    const TPanelEntry* row = cur.isValid() ? &view->Model()->Row(cur.row()) : nullptr;
    const bool folderRow = row && row->IsFolderRow();
    if (at.IsFtp()) {
        if (row && EnterInRunOfDelete(form, panel, *row)) return;
        if (folderRow) {
            ChangeDir(form, panel, row->nameBytes);
        } else if (row) {
            const QPoint p = form.BalloonPoint(panel);
            BalloonMessage(p.x(), p.y(), QStringLiteral("Файл с FTP-сервера открывается после копирования на диск (F5)."), true);
        }
        return;
    }
    if (byEnter && (EnterInRunOfCommandLine(form, panel) || RunCommandLine(form, panel))) return;
    if (!row || RefreshBusy) return;
    if (EnterInRunOfDelete(form, panel, *row)) return;
    // Letters typed at the panel that make a command go to the command line and run there.
    if (byEnter && at.IsFileSystem() && !view->TypedWord().trimmed().isEmpty() && row->kind != TEntryKind::Parent) {
        const LocationSource* here = st.sources.For(at);
        const QByteArray local = here ? here->LocalPath(at, row->nameBytes) : QByteArray();
        if (TypedWordIsCommand(*row, view->TypedWord(), local)) {
            TypeWordInCommandLine(form, panel, 0, {});
            RunCommandLine(form, panel);
            return;
        }
    }
    if (folderRow) {
        ChangeDir(form, panel, row->nameBytes);
        return;
    }
    // A FIFO, socket or device is neither opened nor looked into: it says what it is.
    if (const QString why = NotRegularFileNote(form, panel, row->nameBytes); !why.isEmpty()) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonMessage(p.x(), p.y(), QStringLiteral("Файл %1 нельзя открыть: %2.").arg(row->Name(), why), true);
        return;
    }
    // A later volume of a set is entered too, whatever its extension (x.c00, x.a01, x.z02, ...).
    const bool laterVolume = !IsArchiveName(row->Name()) && at.IsFileSystem() &&
                             locations::IsLaterVolumeOfSet(locations::WithSlash(at.Path()) + row->nameBytes);
    if ((IsArchiveName(row->Name()) || laterVolume) && (at.IsFileSystem() || at.IsArchive() || at.IsFoundFiles())) {
        EnterArchive(form, panel, *row);
        return;
    }
    const LocationSource* source = st.sources.For(at);
    // A file inside an archive opens from its own fresh local copy.
    const QByteArray local = at.IsArchive()         ? locations::PathBytes(LocalCopyOfItem(st.path, PathText(row->nameBytes), row->occurrence))
                             : source ? source->LocalPath(at, row->nameBytes)
                                      : QByteArray();
    if (local.isEmpty()) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonMessage(p.x(), p.y(), NoLocalCopyText(form, panel, row->Name()), true);
        return;
    }
    const Location file = Location::FileSystem(local);
    // A program the cursor reached by the last letters of a word typed slowly, each key a new
    // search ("make" a key a second: "e" found "e-run.sh"), is not what the person named: the
    // first Enter says so, a second one runs it. (In a folder on disk such a word has already
    // gone to the command line, above.)
    const bool foundByWordsEnd = view->CursorFoundByWordsEnd();
    const QString word = view->TypedWord();
    view->EndWord();
    struct stat sb {};
    if (foundByWordsEnd && ::stat(local.constData(), &sb) == 0 && S_ISREG(sb.st_mode) &&
        ::access(local.constData(), X_OK) == 0) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonNote(p.x(), p.y(),
                    QStringLiteral("Программа %1 не запущена: её нашли последние буквы набранного «%2». Чтобы "
                                   "запустить её, нажмите Enter ещё раз.")
                        .arg(row->Name(), word),
                    false, view);
        return;
    }
    form.WindowServices().OpenFile(PathText(local), file.Parent().PathString());
}

}  // namespace

void OpenMenuClick(TForm1& form) { OpenFocused(form, true); }

void OpenRowClick(TForm1& form) { OpenFocused(form, false); }

void LevelUpClick(TForm1& form, int panel) {
    TPanelView* view = form.ListOf(panel);
    const auto& rows = view->Model()->Rows();
    // A folder panel left without rows (its read failed) still goes up: it is never stranded.
    const Location at = form.Panel(panel).Where();
    const bool strandedFolder = rows.empty() && at.IsFileSystem() && at.Parent().Valid();
    if (!strandedFolder && (rows.empty() || rows.front().nameBytes != "..")) return;
    ChangeDir(form, panel, QByteArray(".."));
}

void CorenDirMenuClick(TForm1& form, int panel) {
    TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    if (st.path.size() <= 1) {
        form.RefreshPanel(form.ListOf(panel));
        return;
    }
    if (at.IsNetwork()) {
        // The root of a network location is its share.
        st.MoveTo(at.NetworkShare());
    } else if (at.IsFileSystem()) {
        st.path = PathText(QByteArray::fromStdString(platform::DriveOf(at.Path().toStdString())));
    } else if (at.HasInnerFolder()) {
        st.arcDir = QStringLiteral("/");
    } else if (at.IsSystemFolders()) {
        st.path = SystemFoldersRoot();
    }
    form.RefreshPanel(form.ListOf(panel));
}

void OpenAsClick(TForm1& form) {
    const int panel = ActivePanel == apRight ? 2 : 1;
    TPanelView* view = form.ListOf(panel);
    const QModelIndex cur = view->currentIndex();
    const TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    const QPoint point = form.BalloonPoint(panel);
    if (!at.IsLocalFolder()) {
        BalloonMessage(point.x(), point.y(),
                       QStringLiteral("Открыть с помощью программы можно только файл в каталоге на диске."), true);
        return;
    }
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount() || view->Model()->Row(cur.row()).IsFolderRow()) {
        BalloonMessage(point.x(), point.y(), QStringLiteral("Поставьте курсор на файл."), true);
        return;
    }
    const QString file = PathText(locations::WithSlash(at.Path()) + view->Model()->Row(cur.row()).nameBytes);
    QString program;
    if (!InputText(point.x(), point.y(), QStringLiteral("Открыть с помощью программы:"), program)) return;
    // The typed words name the program and its options; the file is one more argument, whatever
    // characters its name holds.
    QStringList argv = QProcess::splitCommand(program);
    if (argv.isEmpty()) return;
    argv << file;
    form.WindowServices().StartProgram(argv, st.path);
}

void ImEditClick(TForm1& form) {
    TPanelView* view = form.ListOf(ActivePanel == apRight ? 2 : 1);
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || !form.Edit1) return;
    const QByteArray& name = view->Model()->Row(cur.row()).nameBytes;
    if (name.isEmpty()) return;
    // The line runs through the user's shell: the name goes in as one quoted word of its own bytes,
    // so that nothing in it ($(...), ";", blanks, line breaks) is ever read as a command.
    const std::string word = platform::ShellWord(std::string_view(name.constData(), size_t(name.size())));
    if (word.empty()) {
        const QPoint p = form.Edit1->mapToGlobal(QPoint(form.Edit1->width() / 2, 0));
        BalloonNote(p.x(), p.y(),
                    QStringLiteral("Имя кончается переводом строки, а оболочка %1 не может прочесть его из одной строки.")
                        .arg(PathText(QByteArray::fromStdString(platform::UserShell()))),
                    true, form.Edit1);
        return;
    }
    form.Edit1->setText(form.Edit1->text() + PathText(QByteArray::fromStdString(word)) + QLatin1Char(' '));
}

void ClosePanelClick(TForm1& form) {
    if (!form.Edit1) return;
    form.Edit1->setFocus();
    form.Edit1->setCursorPosition(int(form.Edit1->text().size()));
}

namespace {

// A key that types a character: a printable one without Ctrl, Alt or Meta (the keypad's too).
bool TextKey(const QKeyEvent* ke) {
    const QString text = ke->text();
    return !text.isEmpty() && text.front().isPrint() &&
           !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// A key that types a character at the panel (its type-ahead): of the keypad only "/" (the others
// mark rows).
bool TypingKey(const QKeyEvent* ke) {
    return TextKey(ke) && (!(ke->modifiers() & Qt::KeypadModifier) || ke->key() == Qt::Key_Slash);
}

// Shift, Ctrl, Alt or Meta pressed alone (before the key they modify).
bool ModifierAlone(const QKeyEvent* ke) {
    const int k = ke->key();
    return k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta || k == Qt::Key_AltGr;
}

// What is typed goes on in the command line, which takes the keys: the text typed at the panel
// arrives whole there.
void TypeInCommandLine(TForm1& form, const QString& text) {
    ClosePanelClick(form);
    if (form.Edit1) form.Edit1->insert(text);
}

}  // namespace

void TypeWordInCommandLine(TForm1& form, int panel, quint64 timestamp, const QString& more) {
    TPanelView* view = form.ListOf(panel);
    std::vector<TPanelView::WordMark> marks;
    const QString word = view->TakeTypedText(timestamp, &marks);
    for (auto it = marks.rbegin(); it != marks.rend(); ++it)
        if (it->row.isValid()) SetRowMark(form, panel, it->row.row(), it->before);
    TypeInCommandLine(form, word + more);
}

namespace {

class PanelKeys : public QObject {
public:
    PanelKeys(TForm1& form, int panel) : QObject(form.ListOf(panel)), form_(form), panel_(panel) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            ActivePanel = panel_;
            // The row picked with the mouse: no word typed before it names a command.
            form_.ListOf(panel_)->EndWord();
            OpenRowClick(form_);
            return true;
        }
        if (event->type() == QEvent::ToolTip) {
            // A name wider than its column (less 40 pixels) shows whole in a tip; others get none.
            auto* he = static_cast<QHelpEvent*>(event);
            TPanelView* view = form_.ListOf(panel_);
            const QModelIndex index = view->indexAt(he->pos());
            if (!index.isValid()) return false;
            const QString name = view->Model()->Row(index.row()).Name();
            if (view->fontMetrics().horizontalAdvance(name) > view->columnWidth(0) - 40)
                QToolTip::showText(he->globalPos(), name, view->viewport());
            else
                QToolTip::hideText();
            return true;
        }
        TPanelView* view = form_.ListOf(panel_);
        // While the command line holds text, every character typed at the panel is more of it: the
        // keys that type characters ("=", grey "+", "*", digits) act on the panel only while the
        // command line is empty.
        const bool lineHoldsText = form_.Edit1 && !form_.Edit1->text().isEmpty();
        if (event->type() == QEvent::ShortcutOverride) {
            auto* ke = static_cast<QKeyEvent*>(event);
            if (lineHoldsText && TextKey(ke)) {
                ke->accept();  // no shortcut takes it: it arrives as a key press, below
                return true;
            }
            // Every key comes here first, also those a shortcut takes: any but a typed character
            // ends the typing. A modifier pressed alone is no key of its own: the Shift of "_" or
            // "F" is part of the character typed with it, and the run of letters goes on.
            if (!TypingKey(ke) && !ModifierAlone(ke)) {
                view->EndTyping();
                // Enter reads the word (OpenMenuClick) and ends it there.
                if (ke->key() != Qt::Key_Return && ke->key() != Qt::Key_Enter) view->EndWord();
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        const bool keypad = ke->modifiers() & Qt::KeypadModifier;
        ActivePanel = panel_;
        if (lineHoldsText && TextKey(ke)) {
            view->EndTyping();
            TypeInCommandLine(form_, ke->text());
            return true;
        }
        // Letters typed at the panel find rows; the first one after which the typed text begins no
        // name makes it a command: it goes on in the command line with the letters before it
        // ("cd ..", "ls -l", "make"), and Enter then runs the command, never a row.
        if (TypingKey(ke) && ke->key() != Qt::Key_Space) {
            if (view->TypeAhead(ke->text(), ke->timestamp()) < 0) TypeWordInCommandLine(form_, panel_, ke->timestamp(), {});
            return true;
        }
        switch (ke->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            // Tab moves the cursor to the other panel (the command line is reached with grey "/").
            if ((mods & ~Qt::ShiftModifier) != Qt::NoModifier) return false;
            TPanelView* other = form_.ListOf(panel_ == 1 ? 2 : 1);
            if (!other->isVisible()) return false;
            other->setFocus(Qt::TabFocusReason);
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::ControlModifier) ImEditClick(form_);
            else if (mods == Qt::ShiftModifier) OpenAsClick(form_);
            else if (mods == Qt::NoModifier) OpenMenuClick(form_);
            else return false;
            view->EndWord();  // read by the Enter (OpenMenuClick): the letters after it begin anew
            return true;
        case Qt::Key_Backspace:
            if (mods == Qt::AltModifier) CorenDirMenuClick(form_, panel_);
            else if (mods == Qt::NoModifier) LevelUpClick(form_, panel_);
            else return false;
            return true;
        case Qt::Key_Plus:
            if (!keypad) return false;
            MarkByMask(form_, panel_);
            return true;
        case Qt::Key_Minus:
            if (!keypad) return false;
            UnmarkByMask(form_, panel_);
            return true;
        case Qt::Key_Asterisk:
            if (!keypad) return false;
            InvertMarks(form_, panel_);
            return true;
        case Qt::Key_Space:
            // A blank after letters that name no row (one letter typed over and over steps through
            // rows but names none): a command typed at the panel, which goes on in the command line.
            if (mods == Qt::NoModifier && view->TypingCommand(ke->timestamp())) {
                TypeWordInCommandLine(form_, panel_, ke->timestamp(), QStringLiteral(" "));
                return true;
            }
            // A blank after a row's name marks that row and keeps the cursor on it: the Enter typed
            // next acts on the row that was named. The blank stays part of the word typed: should
            // the letters after it make it a command ("less ./setup.sh" with a row "less"), the
            // mark is taken back and the whole line goes to the command line.
            if (mods == Qt::NoModifier && view->TypedRowFound(ke->timestamp())) {
                view->EndTyping();
                const int row = view->currentIndex().row();
                const bool before = row >= 0 && view->Model()->Row(row).marked;
                const TPanelView::MovedByTyping typing(view);
                ToggleMark(form_, panel_, false);
                view->BlankInWord(row, before);
                return true;
            }
            [[fallthrough]];
        case Qt::Key_Insert: {
            if (mods != Qt::NoModifier) return false;
            view->EndTyping();
            const int row = view->currentIndex().row();
            const bool before = row >= 0 && row < view->Model()->rowCount() && view->Model()->Row(row).marked;
            const TPanelView::MovedByTyping typing(view);
            ToggleMark(form_, panel_);
            // A blank once the search is over (the word typed slowly) marks and moves down; it is
            // still part of the word, like the blank above.
            if (ke->key() == Qt::Key_Space) view->BlankInWord(row, before);
            return true;
        }
        default:
            return false;
        }
        (void)watched;
    }

private:
    TForm1& form_;
    int panel_;
};

}  // namespace

namespace {

// Enter in the command line runs it in the folder of the panel that was active last.
class CommandLineKeys : public QObject {
public:
    explicit CommandLineKeys(TForm1& form) : QObject(form.Edit1), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        if ((ke->key() != Qt::Key_Return && ke->key() != Qt::Key_Enter) ||
            (ke->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        TPanelView* last = ActiveList;
        const int panel = last ? last->Panel() : 1;
        if (!EnterInRunOfCommandLine(form_, panel)) RunCommandLine(form_, panel);
        return true;
    }

private:
    TForm1& form_;
};

}  // namespace

namespace {

bool IsLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

void KeepFirstLineOfEdit(TForm1& form) {
    QLineEdit* line = form.Edit1;
    if (!line) return;
    const QString text = line->text();
    const qsizetype cut = std::find_if(text.begin(), text.end(), IsLineBreak) - text.begin();
    if (cut >= text.size()) return;
    // The line held no break before the edit: the breaks are in what the edit put in, which ends
    // at the cursor. The first line of it is kept with what stood before and after it; the rest
    // is dropped and said, so that what runs is what shows.
    qsizetype end = line->cursorPosition();
    if (end <= cut) end = text.size();
    QString kept = text.left(cut) + text.mid(end);
    kept.removeIf(IsLineBreak);
    const QSignalBlocker quiet(line);
    line->setText(kept);
    line->setCursorPosition(int(cut));
    const QPoint p = line->mapToGlobal(QPoint(line->width() / 2, 0));
    BalloonNote(p.x(), p.y(),
                QStringLiteral("Из вставленного текста взята только первая строка: командная строка выполняет одну "
                               "строку."),
                false, line);
}

void InstallPanelKeys(TForm1& form) {
    if (form.Edit1 && !form.Edit1->findChild<QObject*>(QStringLiteral("CommandLineKeys"), Qt::FindDirectChildrenOnly)) {
        auto* keys = new CommandLineKeys(form);
        keys->setObjectName(QStringLiteral("CommandLineKeys"));
        form.Edit1->installEventFilter(keys);
        form.OwnHelper(keys);
        // Text put in by the person (pasted, dropped, middle-clicked) is one line: a line break
        // would be drawn as a blank and run the rest as a command of its own.
        QObject::connect(form.Edit1, &QLineEdit::textEdited, keys, [&form] { KeepFirstLineOfEdit(form); });
    }
    for (int panel = 1; panel <= 2; ++panel) {
        TPanelView* view = form.ListOf(panel);
        auto* keys = new PanelKeys(form, panel);
        keys->setObjectName(QStringLiteral("PanelKeys"));
        view->installEventFilter(keys);
        view->viewport()->installEventFilter(keys);
        form.OwnHelper(keys);
        // The drive box above the panel lists the places and drives each time it opens.
        TDriveBox* box = panel == 1 ? form.DriveBox1 : form.DriveBox2;
        if (box->property("filled").toBool()) continue;
        box->setProperty("filled", true);
        QObject::connect(box, &TDriveBox::dropDown, box, [box, panel] { FillDriveList(box, PanelPath(panel)); });
    }
    InstallDriveBoxes(form);
}

}  // namespace vexlo::ui

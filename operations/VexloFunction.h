// Small routines shared by the panels, the file operations and the dialogs: sizes, dates and numbers
// as text, parents of paths, folder-tree sizes, starting files and programs, local copies of panel
// items, the system's temporary folder and tree removal.
#pragma once

#include "locations/ShellFolders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vexlo::ui {

class IPanelHost;

// Decimal size of the file in bytes (64 bits); "0" when nothing is found at the path. A folder
// gives its own entry's size.
QString FileSizeText(const QString& path);
// Modification date and time in the locale's short date and long time (the time left out at
// midnight); "0" when nothing is found.
QString FileDateText(const QString& path);
// The parent of a location, without a trailing "/": "/a/b/" -> "/a", "/a/" -> "/", "/" -> "".
QString ParentFolder(const QString& path);
// Text to a signed 64-bit number, ignoring blanks, no-break spaces, narrow no-break spaces and the
// locale's digit-group separator; 0 for anything that is not a whole number.
int64_t ParseNumber(const QString& text);
// A number in the locale's form with digit groups and at most three decimals (trailing zero
// decimals dropped): "#,###,###,###,###,###,###,##0.###".
QString FormatNumber(double value);
// "2 Гб", "3,8 Гб", "12,5 Кб", "2047 байт": the largest unit of which the size holds at least 2,
// to the nearest tenth of it.
QString FormatSizeUnits(int64_t size);
// The delete question's first line: "Удалить <what>?" for one item (its name or path as shown),
// "Удалить выделенные объекты (N)?" for several.
QString DeleteWhatText(const QString& one, size_t count);
// A size text with units in bytes, 64 bits: "1,5 Мб" -> 1572864, "12 Кб" -> 12288, "300 байт" -> 300,
// "" -> 0 (k/m/g units too). Shared by the panels' size columns and the split's piece size.
using locations::ParseSizeText;
// The part after the last "/" or ":"; the whole text when it holds neither.
QString LastPathPart(const QString& text);
// Milliseconds of a monotonic clock, and the same in seconds.
double TickCountMs();
double TickSeconds();

// One line of a folder listing made by FolderSize: the full path (bytes and shown form) and size.
struct TFolderItem {
    QByteArray pathBytes;
    QString path;
    int64_t size = 0;
    bool folder = false;
};

// What one FolderSize scan counted; each scan has its own, so nested scans never disturb each
// other or the panels' tables.
struct TFolderCounters {
    int64_t fileCount = 0;        // every entry below the folder, folders too
    int64_t dirCount = 0;         // folders
    int64_t compressedTotal = 0;  // space taken on disk (with CountCompressed)
    std::atomic<bool> abort{false};  // set by another handler to stop the scan early
    // Folders (and entries) below that could not be read: what they hold is not in the totals,
    // which are then only a lower bound. The first of them with its errno, for the message.
    int64_t unreadCount = 0;
    QByteArray firstUnread;
    int firstUnreadError = 0;
};

// Total size in bytes of everything below `folder` (64 bits). Never follows a symlink (a link
// counts as itself) and stays on the folder's file system. A folder that cannot be opened or
// listed, or an entry that cannot be examined, is counted in counters.unreadCount. Appends one line per entry to `list`
// when given (depth first, a folder before its contents). Keeps the interface alive while it runs.
int64_t FolderSize(const QString& folder, std::vector<TFolderItem>* list, bool countCompressed,
                   TFolderCounters& counters);

// The items a command acts on: the marked rows of the panel, else the focused one; ".." never.
// Each line is prefix + name; `folders` gets true for folder rows. Recursive (archive panels)
// writes a folder as prefix + name + "/*.*".
void CollectSelection(bool recursive, IPanelHost& host, int panel, QStringList& list, const QString& prefix,
                      std::vector<bool>* folders = nullptr);

// A typed command line split into words the way a shell splits it: blanks separate, '...' keeps
// everything, "..." keeps everything but a backslash before " \\ $ `, a backslash outside quotes
// keeps the next character. With `expand`, $NAME and ${NAME} (outside '...') give the variable's
// value and a word's leading "~" (alone or before "/") the home folder; nothing else is expanded
// (no globs, no commands). shellOnly is set when the line holds what only a shell runs: ; & | < >
// ( ) ` $( or a line break outside quotes.
struct ShellWords {
    QStringList words;
    bool shellOnly = false;
};
ShellWords SplitShellWords(const QString& text, bool expand);

// Opens or runs `text` in `folder`. When folder + text (or text, when absolute) is an existing file,
// it is opened by its full path with the desktop's handler, or started with no arguments when it
// is a program; its name is never split into words. Otherwise the text is a command line: the
// shortest leading part ending at a blank that names a program is the program, the rest its
// arguments (split with shell-style quoting, never given to a shell). The program runs in `folder`.
// A command that started is added to the command history with its folder (through the panel host).
// False when nothing could be started (no program found, the folder gone...). Not for a file's
// remembered path (the command history): the window's OpenFile opens those, as Enter does.
bool RunFile(const QString& text, const QString& folder);
// Starts the program file `fullPath` itself, with no arguments, in `folder`, and records it in the
// command history. Its name is never split into words nor read as a command line: false when it
// could not be started (gone, not a regular file, not executable), with the reason in *error
// (an errno value; ENOEXEC: neither a program the system knows nor a script with a "#!" line).
bool RunProgramFile(const QString& fullPath, const QString& folder, int* error = nullptr);
// A file named so opens as a document even with its executable bit set: its extension names a
// type of the MIME database (by the name alone, never the content) that is not a program type
// (scripts and binaries: application/x-executable and its kin, application/x-sharedlib) nor the
// type of no type (application/octet-stream). "photo.jpg" and "README.txt" are documents,
// "run.sh", "tool.py", "setup" and "x.bin" are not.
bool OpensAsDocument(const QString& fileName);
// A file named so is some kind of program the desktop runs: a native program or script, and also
// what the opener runs (a Windows program, a launcher ".desktop", an installer package, a Java
// program, an AppImage; "x.exe", "x.desktop", "x.deb", "x.jar", "x.run", "x.bin"...). One list
// holds every such kind, by MIME type and by extension.
bool IsProgramName(const QString& fileName);
// IsProgramName, or a file whose content the opener would take for a program it runs (a Windows
// program named "photo.jpg").
bool IsProgramFile(const QString& fullPath, const QString& fileName);
// Starts a program with an argument list and waits for it to end while the interface keeps
// working. Returns its exit code, -1 when it could not be started or crashed.
int RunAndWait(const QString& program, const QStringList& arguments, const QString& workingFolder = {});

// A panel item as a local file. For a file-system location the path itself; the other location
// kinds go through the LocalCopySource the panel host gives for the location (archives, FTP, the
// shell namespace). When no source is available or the copy fails, a path that does not exist is
// returned.
QString LocalCopyOfItem(const QString& location, const QString& name, int occurrence = 0);

// The system's temporary folder with a trailing "/" ($TMPDIR or /tmp/).
QString WindowsTempFolder();
// Removes a folder with everything in it (or a single file), never following a symlink. Goes on
// past what it cannot remove; true when everything is gone.
bool DeleteTree(const QString& path);

}  // namespace vexlo::ui

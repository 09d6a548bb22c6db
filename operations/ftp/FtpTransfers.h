// Copying between an FTP panel and a file-system panel (both ways, whole trees), deleting on the
// server, and the small commands of an FTP panel (new folder, rename). They run on the interface
// thread inside their command; the FTP client moves the data on its worker thread while the
// progress window stays alive. Every failed reply is collected and shown at the end.
#pragma once

#include "locations/ftp/FtpClient.h"
#include "operations/Operation.h"
#include "operations/PanelHost.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace vexlo::ui {

using locations::ftp::FtpClient;

// One line of a remote tree listing: the full server path, its kind and size.
struct FtpTreeLine {
    QByteArray path;
    bool folder = false;
    int64_t size = 0;
    int64_t writeTime = 0;
};

// Bounds of a remote tree walk (FtpListTree). A server can show folders without end (a link loop
// shown as folders, a folder that holds itself, a generated tree): the walk stops at the first
// bound it meets and says which.
constexpr int kFtpTreeDepthLimit = 40;          // folder levels below the folder given
constexpr size_t kFtpTreeEntryLimit = 200000;   // lines of the whole tree
struct FtpTreeLimits {
    int depth = kFtpTreeDepthLimit;
    size_t entries = kFtpTreeEntryLimit;
};

enum class FtpTreeResult {
    Complete,  // every folder listed
    Partial,   // some folders could not be listed (each named in `errors`); the rest is there
    Stopped,   // the walk ended early: Esc, a lost connection, or a bound (named in `errors`)
};

// Appends the files, then the folders of `folder`, then (depth first, in that order) the lines of
// each sub-folder: every folder's line comes before its contents. Links are listed by the server
// as links and are neither listed here nor followed. A folder path met twice, a folder whose
// server identity (MLSD "unique") was met before (a loop through links), a level deeper than
// `limits.depth` or more than `limits.entries` lines stop the whole walk.
FtpTreeResult FtpListTree(Operation& op, FtpClient& client, const QByteArray& folder, std::vector<FtpTreeLine>& list,
                          QStringList& errors, const FtpTreeLimits& limits = {});

// The remote file's size as decimal text, "" when the server's folder holds no such entry. Uses
// the client's listing cache while an operation keeps it on.
QString FtpFileSizeText(FtpClient& client, const QByteArray& remote);

// The replace question: `a` exists and would be replaced by `b`. "Да для &всех" and
// "Н&ет для всех" answer the rest of the operation.
bool FtpFileExists(Operation& op, const QString& a, const QString& b, const QString& sizeA, const QString& sizeB);

// The second bar and the status line while a file moves.
void FtpStatusEvent(Operation& op, int64_t done, int64_t total);

struct FtpCopyRequest {
    bool download = true;
    QByteArray remoteFolder = "/";   // the FTP panel's inner folder
    QByteArray localFolder;          // the file-system panel's folder, with "/"
    std::vector<PanelItem> items;    // rows of the source panel
};

void FtpCopySelection(Operation& op, FtpClient& client, const FtpCopyRequest& request);
// A folder tree: remote `source` into local `target` (download) or local `source` into remote
// `target` (upload).
void FtpCopyItem(Operation& op, FtpClient& client, const QByteArray& source, const QByteArray& target, bool download,
                 QStringList& errors);
void FtpDeleteSelection(Operation& op, FtpClient& client, const QByteArray& remoteFolder, const std::vector<PanelItem>& items);
// Deletes the remote folder with everything below it, the deepest first.
bool FtpDeleteTree(Operation& op, FtpClient& client, const QByteArray& folder, QStringList& errors);

// The main window's commands on an FTP panel, through the panel host.
void FtpCopySelection(Operation& op, IPanelHost& host);
void FtpDeleteSelection(Operation& op, IPanelHost& host);
// F7 in an FTP panel; false (after a balloon naming the reason) when the server refused.
bool FtpMakeDir(IPanelHost& host, const QString& name);
// F11 in an FTP panel.
bool FtpRename(IPanelHost& host, int panel, const QByteArray& oldName, const QString& newName);

}  // namespace vexlo::ui

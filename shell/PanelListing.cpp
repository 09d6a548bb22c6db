/*
 * Fills the shared DirTable and FileTable with the rows of one location, taken from disk, from the
 * network or from the system folders namespace. Slot 0 of DirTable is reserved for the parent
 * entry, so the readers set it through SetParent and append real folders after it. Network and
 * namespace reads go through a lister kept per panel, whose current position outlives a single
 * read and is used again by later calls. InstallListingSources hooks the namespace reader and a
 * network readability check into ListingSources. Nothing here sorts the rows or locks the shared
 * tables and listers.
 */
#include "shell/PanelListing.h"

#include <QAction>
#include <QDateTime>

#include <algorithm>
#include <array>

#include "platform/FileInfo.h"
#include "platform/FolderReader.h"
#include "shell/Net.h"
#include "shell/PanelRows.h"
#include "shell/ShellFolders.h"

namespace vexlo::ui {

namespace {

// When empty, NetLister hands TGetNet a null enumerator.
std::function<std::unique_ptr<NetEnumerator>()> g_netFactory;
// Indexed by panel number 1 or 2; slot 0 is never filled, which spares converting the number.
std::array<std::unique_ptr<TGetNet>, 3> g_net;
std::array<std::unique_ptr<TSF>, 3> g_sf;

// Needs DirTable to hold at least one element. Without a parent, row 0 still exists with kind
// Parent and an empty name, so folder indexes start at 1 in both cases.
void SetParent(bool hasParent) {
    DirTable[0] = TPanelEntry{};
    DirTable[0].kind = TEntryKind::Parent;
    if (hasParent) {
        DirTable[0].name = QStringLiteral("..");
        DirTable[0].nameBytes = "..";
    }
}

bool HasFolderNamed(const QString& name) {
    // Starts at 1 so that the parent entry never counts as a duplicate.
    for (size_t i = 1; i < DirTable.size(); ++i)
        if (DirTable[i].name == name) return true;
    return false;
}

bool HasFileNamed(const QString& name) {
    return std::any_of(FileTable.begin(), FileTable.end(), [&](const TPanelEntry& e) { return e.name == name; });
}

// The text carries no zone, so it is taken as local time. Empty or malformed text gives 0, the
// same value as an unknown date.
int64_t DateOfText(const QString& text) {
    const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt.isValid() ? dt.toSecsSinceEpoch() : 0;
}

}  // namespace

QString SystemFoldersRoot() { return QStringLiteral("Системные папки"); }

void SetNetEnumeratorFactory(std::function<std::unique_ptr<NetEnumerator>()> factory) {
    g_netFactory = std::move(factory);
    // Drops listers built with the previous factory; the next NetLister call builds a new one.
    // References obtained from NetLister earlier dangle after this.
    for (auto& n : g_net) n.reset();
}

TGetNet& NetLister(int panel) {
    // Every number other than 2 means panel 1, so a stray value cannot index outside the array.
    auto& n = g_net[size_t(panel == 2 ? 2 : 1)];
    if (!n) n = std::make_unique<TGetNet>(g_netFactory ? g_netFactory() : nullptr);
    return *n;
}

TSF& SystemFolder(int panel) {
    auto& s = g_sf[size_t(panel == 2 ? 2 : 1)];
    if (!s) s = std::make_unique<TSF>();
    return *s;
}

// Both tables are emptied whatever the code is, but rows are added only for code 1. On other codes
// the caller finds just the parent entry and decides how to go on.
int ReadNetworkListing(TForm1&, const QString& path, int panel) {
    TGetNet& net = NetLister(panel);
    const int code = net.GetNet(path);
    DirTable.resize(1);
    FileTable.clear();
    // "//" is the top of the network, so it alone gets no ".." row.
    SetParent(path != QLatin1String("//"));
    if (code == 1) {
        for (const QString& name : net.Names) {
            TPanelEntry e;
            e.kind = TEntryKind::Folder;
            e.name = name;
            e.nameBytes = name.toUtf8();
            e.attributes = platform::faDirectory;
            DirTable.push_back(std::move(e));
        }
    }
    return code;
}

int ReadFolderListingImpl(TForm1& form, const QString& pathIn, int panel) {
    // A copy, because the share branch below assigns PanelPath(panel), which the caller's
    // reference might name, and then redirects the read.
    QString path = pathIn;
    if (path.startsWith(QStringLiteral("//"))) {
        const int code = ReadNetworkListing(form, path, panel);
        if (code == 1) return 1;
        // Codes other than 1 and 2 leave path as it was given, and it is read as a folder below.
        if (code == 2) {
            // Move to the share named by the last two names; ".." comes back through the history.
            const QString share = LastTwoNames(path) + QLatin1Char('/');
            QString& location = PanelPath(panel);
            QStringList& history = Panels[size_t(panel)].history;
            QString front = path;
            if (front.endsWith(QLatin1Char('/'))) front.chop(1);
            // Cuts the last two names, keeping what precedes them. If front is "//grp/srv/docs"
            // and share is "//srv/docs/" (11 characters), 8 are cut and "//grp/" remains. The 3
            // stands for the two leading slashes and the trailing one.
            front.chop(share.size() - 3);
            if (!front.endsWith(QLatin1Char('/'))) front += QLatin1Char('/');
            // The level above goes in before the share itself, so that stepping back from the
            // share finds it.
            history.append(front);
            location = share;
            history.append(location);
            path = location;
        }
        // A share or a folder inside one is read through the network, never as "//x" on disk.
        DirTable.resize(1);
        FileTable.clear();
        SetParent(true);
        std::vector<NetFolderEntry> entries;
        const int err = NetLister(panel).Enumerator().ListFolder(path, entries);
        if (err != 0) return -err;
        for (NetFolderEntry& n : entries) {
            // Slot 0 already provides the way up; these names would add a second one.
            if (n.name == QLatin1String(".") || n.name == QLatin1String("..")) continue;
            TPanelEntry e;
            e.name = n.name;
            e.nameBytes = n.name.toUtf8();
            e.size = n.folder ? 0 : n.size;
            e.writeTime = n.writeTime;
            e.dosDate = LocalDosDateTime(n.writeTime);
            e.attributes = n.folder ? platform::faDirectory : 0;
            // Added with |= so that a folder such as ".cfg" keeps faDirectory beside faHidden.
            if (n.name.startsWith(QLatin1Char('.'))) e.attributes |= platform::faHidden;
            e.kind = n.folder ? TEntryKind::Folder : TEntryKind::File;
            (n.folder ? DirTable : FileTable).push_back(std::move(e));
        }
        return 1;
    }

    // Unlike the network branch, nothing is reset here: DirTable must already have its slot 0, and
    // rows are appended to what the tables hold. Only "/" has size 1 and so no "..".
    SetParent(path.size() > 1);
    const bool hideSystem = form.HidSysDir && form.HidSysDir->isChecked();
    const int err = platform::ReadFolder(path.toStdString(), [&](platform::FolderEntry&& f) {
        TPanelEntry e;
        // The bytes stay exactly as on disk: sorting compares them and the icon worker appends
        // them to the folder path to open the file. The display text is derived and not used for
        // that.
        e.nameBytes = QByteArray::fromStdString(f.name);
        e.name = DisplayName(e.nameBytes);
        // A folder row keeps its own entry size, as find reports it; marking counts folders as 0.
        e.size = f.isFolder ? int64_t(f.stat.size) : int64_t(f.size);
        e.writeTime = f.mtime.sec;
        e.accessTime = f.stat.atime.sec;
        e.creationTime = f.stat.hasBirthTime ? f.stat.btime.sec : 0;
        // SortByDate orders by this packed value, not by writeTime, so both must be filled from
        // the same time.
        e.dosDate = LocalDosDateTime(f.mtime.sec);
        e.attributes = f.attributes;
        e.symlink = f.isSymlink;
        if (f.isFolder) {
            // Tested only for folders, so a plain file with a listed name keeps its row.
            if (hideSystem && HiddenSystemNames.contains(e.name, Qt::CaseSensitive)) return true;
            e.attributes |= platform::faDirectory;
            e.kind = TEntryKind::Folder;
            DirTable.push_back(std::move(e));
        } else {
            e.kind = TEntryKind::File;
            FileTable.push_back(std::move(e));
        }
        return true;
    });
    // Failures are negative errno values, apart from the success codes 1 and 2 (ENOENT is 2).
    return err == 0 ? 1 : -err;
}

void ReadSystemFolderListing(TForm1&, const QString& location, int panel) {
    TSF& sf = SystemFolder(panel);
    DirTable.resize(1);
    FileTable.clear();
    const bool root = location.compare(SystemFoldersRoot(), Qt::CaseInsensitive) == 0;
    if (root) {
        sf.SetRoot(QStringLiteral("rfdesktop"));
    } else {
        // A location read without walking there (a saved start folder, a refresh after the lister
        // moved elsewhere): walk the namespace to it from the root.
        const QString wanted = location.mid(SystemFoldersRoot().size() + 1);
        // A lister already standing at the wanted level is used as it is, without a new walk from
        // the root.
        if (sf.CurrentIsFileSystem() || sf.CurrentPath() != wanted) {
            sf.SetRoot(QStringLiteral("rfdesktop"));
            for (size_t i = 0; i < sf.Folders.size(); ++i) {
                if (!sf.Folders[i].IsFileSystem && sf.Folders[i].PathName == wanted) {
                    sf.OpenFolderItem(int(i));
                    break;
                }
            }
        }
    }
    SetParent(!root);
    // -1 means the level has no such column. The first column of kind 1 (size) or 2 (date) wins;
    // later ones of that kind are ignored.
    int sizeColumn = -1, dateColumn = -1;
    for (int c = 0; c < sf.Columns.size(); ++c) {
        if (sf.ColumnKind(c) == 1 && sizeColumn < 0) sizeColumn = c;
        if (sf.ColumnKind(c) == 2 && dateColumn < 0) dateColumn = c;
    }
    for (const TShellFolder& item : sf.Folders) {
        const QString& n = item.Name;
        // The first item of a name wins across both tables. Rows are matched back to items by
        // caption alone, so a second equal name could not be told apart. Each check scans a whole
        // table, which makes the cost grow with the square of the item count.
        if (HasFolderNamed(n) || HasFileNamed(n)) continue;
        TPanelEntry e;
        e.name = n;
        e.nameBytes = n.toUtf8();
        if (dateColumn >= 0) {
            e.writeTime = DateOfText(item.Details.value(dateColumn));
            e.dosDate = LocalDosDateTime(e.writeTime);
        }
        if (item.IsFolder) {
            e.kind = TEntryKind::Folder;
            e.attributes = platform::faDirectory;
            DirTable.push_back(std::move(e));
        } else {
            e.kind = TEntryKind::File;
            const QString sizeText = sizeColumn >= 0 ? item.Details.value(sizeColumn) : QString();
            // A file without size text is given 1024 bytes rather than 0.
            e.size = sizeText.isEmpty() ? 1024 : ParseSizeText(sizeText);
            FileTable.push_back(std::move(e));
        }
    }
}

// The result indexes the lister's current Folders, not the panel's rows, which are split into two
// tables and may be sorted. It holds only while the lister stays at that level; -1 means no item
// matches.
int SystemFolderIndex(const QString& caption, int panel) {
    const TSF& sf = SystemFolder(panel);
    for (size_t i = 0; i < sf.Folders.size(); ++i)
        if (sf.Folders[i].Name.compare(caption, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

void InstallListingSources() {
    ListingSources.systemFolders = [](TForm1& form, const QString& location, int panel) {
        ReadSystemFolderListing(form, location, panel);
    };
    ListingSources.isUnreadableNetwork = [](const QString& location) {
        if (!location.startsWith(QStringLiteral("//"))) return false;
        // The callback is given no panel, so panel 1's lister answers for both, and is created
        // here if it does not exist yet.
        return !NetLister(1).Enumerator().CanReadFolder(location);
    };
}

}  // namespace vexlo::ui

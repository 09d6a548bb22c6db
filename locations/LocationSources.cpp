// The table from location kind to source, and the sources of the file system, the network
// neighbourhood, the system folders and the found files; the archive source is
// locations/ArchiveSource.cpp, the FTP source locations/ftp/FtpSource.cpp.
#include "locations/LocationSource.h"

#include "locations/ArchiveSource.h"
#include "locations/ftp/FtpSource.h"
#include "locations/Net.h"
#include "locations/ShellFolders.h"
#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "platform/FolderReader.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"

#include <QDateTime>

#include <algorithm>

namespace vexlo::locations {

namespace {

std::function<std::unique_ptr<NetEnumerator>()>& NetFactory() {
    static std::function<std::unique_ptr<NetEnumerator>()> factory;
    return factory;
}

// ---------------------------------------------------------------------------------------------
// File system: folders read through the platform's folder reader.

class FileSystemSource : public LocationSource {
public:
    LocationKind Kind() const override { return LocationKind::FileSystem; }

    void List(const Location& at, const ListOptions& options, LocationListing& out) override {
        out.hasParent = at.Path().size() > 1;
        const QByteArray& path = at.Path();
        const auto& hidden = HiddenSystemFolderNames();
        const std::string folder(path.constData(), size_t(path.size()));
        out.files.reserve(platform::FolderEntryCountHint(folder));  // a big folder's table grows rarely
        const int err = platform::ReadFolder(folder, [&](platform::FolderEntry&& f) {
            LocationEntry e;
            e.nameBytes = QByteArray::fromStdString(f.name);
            // A folder row keeps its own entry size, as find reports it; marking counts folders as 0.
            e.size = f.isFolder ? int64_t(f.stat.size) : int64_t(f.size);
            e.writeTime = f.mtime.sec;
            e.attributes = f.attributes;
            e.symlink = f.isSymlink;
            e.special = f.special;
            if (f.isFolder) {
                if (options.hideSystemFolders && std::find(hidden.begin(), hidden.end(), e.Name()) != hidden.end())
                    return true;
                e.attributes |= platform::faDirectory;
                e.folder = true;
                out.folders.push_back(std::move(e));
            } else {
                out.files.push_back(std::move(e));
            }
            return true;
        });
        // Failures are negative errno values, apart from the success codes 1 and 2 (ENOENT is 2).
        out.result = err == 0 ? 1 : -err;
    }

    QByteArray LocalPath(const Location& at, const QByteArray& name) const override {
        return WithSlash(at.Path()) + name;
    }

    uint32_t Capabilities(const Location&) const override {
        return CanWrite | CanDelete | CanRename | CanCopyFrom | CanCopyTo | CanMonitor | CanRunCommands;
    }
};

// ---------------------------------------------------------------------------------------------
// Network neighbourhood: "//" the workgroups, "//WORKGROUP" its servers, "//server" its shares;
// shares and their folders are listed through the enumerator, never handed to POSIX calls.

class NetworkSource : public LocationSource {
public:
    // The enumerator is made when the neighbourhood is first listed (libsmbclient is loaded then,
    // never at start-up), by the factory in force when the panel was made.
    NetworkSource() : factory_(NetFactory()) {}
    LocationKind Kind() const override { return LocationKind::Network; }
    TGetNet& Net() {
        if (!net_) net_ = std::make_unique<TGetNet>(factory_ ? factory_() : nullptr);
        return *net_;
    }

    void List(const Location& at, const ListOptions&, LocationListing& out) override {
        QString path = at.PathString();
        TGetNet& net = Net();
        const int code = net.GetNet(path);
        if (code == 1) {
            out.hasParent = path != QLatin1String("//");
            for (const QString& name : net.Names) {
                LocationEntry e;
                e.folder = true;
                e.nameBytes = name.toUtf8();
                e.attributes = platform::faDirectory;
                out.folders.push_back(std::move(e));
            }
            out.result = 1;
            return;
        }
        if (code == 2) {
            // The last two names form a readable share: the panel moves there, and ".." comes back
            // through the history to the level it was entered from.
            const QString share = LastTwoNames(path) + QLatin1Char('/');
            QString front = path;
            if (front.endsWith(QLatin1Char('/'))) front.chop(1);
            front.chop(share.size() - 3);
            if (!front.endsWith(QLatin1Char('/'))) front += QLatin1Char('/');
            out.movedFrom = front;
            out.movedTo = Location::Parse(share);
            path = share;
        }
        out.hasParent = true;
        std::vector<NetFolderEntry> entries;
        const int err = net.Enumerator().ListFolder(path, entries);
        if (err != 0) {
            out.result = -err;
            return;
        }
        for (NetFolderEntry& n : entries) {
            if (n.name == QLatin1String(".") || n.name == QLatin1String("..")) continue;
            LocationEntry e;
            e.nameBytes = n.name.toUtf8();
            e.size = n.folder ? 0 : n.size;
            e.writeTime = n.writeTime;
            e.attributes = n.folder ? platform::faDirectory : 0;
            if (n.name.startsWith(QLatin1Char('.'))) e.attributes |= platform::faHidden;
            e.folder = n.folder;
            (n.folder ? out.folders : out.files).push_back(std::move(e));
        }
        out.result = 1;
    }

    // A level of the neighbourhood that cannot be read as a folder falls back to "//".
    // The neighbourhood itself has nothing above it: the panel goes back where it came from.
    Location Fallback(const Location& failed) override {
        if (failed.IsNetworkRoot()) return {};
        if (!Net().Enumerator().CanReadFolder(failed.PathString())) return Location::NetworkRoot();
        return failed.Parent();
    }

    // Files on a share are opened by their network path (the desktop's opener resolves it).
    QByteArray LocalPath(const Location& at, const QByteArray& name) const override {
        return WithSlash(at.Path()) + name;
    }

    uint32_t Capabilities(const Location&) const override { return 0; }

private:
    std::function<std::unique_ptr<NetEnumerator>()> factory_;
    std::unique_ptr<TGetNet> net_;
};

// ---------------------------------------------------------------------------------------------
// System folders: the program's namespace ("Системные папки" + "\" + levels).

class SystemFoldersSource : public LocationSource {
public:
    LocationKind Kind() const override { return LocationKind::SystemFolders; }
    // The walker lists the namespace's root when made: it is made when first needed, never with
    // the panel.
    TSF& Walker() const {
        if (!walker_) walker_ = std::make_unique<TSF>();
        return *walker_;
    }

    void List(const Location& at, const ListOptions&, LocationListing& out) override {
        TSF& sf = Walker();
        const bool root = at.IsSystemFoldersRoot();
        if (root) {
            sf.SetRoot(QStringLiteral("rfdesktop"));
        } else {
            // A location read without walking there (a saved start folder, a refresh after the
            // walker moved elsewhere): walk the namespace to it from the root.
            const QString wanted = QString::fromUtf8(at.Path()).mid(SystemFoldersRoot().size() + 1);
            // Walked again on every read, so a re-read shows what changed there (the Trash after a delete).
            {
                sf.SetRoot(QStringLiteral("rfdesktop"));
                for (size_t i = 0; i < sf.Folders.size(); ++i) {
                    if (!sf.Folders[i].IsFileSystem && sf.Folders[i].PathName == wanted) {
                        sf.OpenFolderItem(int(i));
                        break;
                    }
                }
            }
        }
        out.hasParent = !root;
        int sizeColumn = -1, dateColumn = -1;
        for (int c = 0; c < sf.Columns.size(); ++c) {
            if (sf.ColumnKind(c) == 1 && sizeColumn < 0) sizeColumn = c;
            if (sf.ColumnKind(c) == 2 && dateColumn < 0) dateColumn = c;
        }
        const auto named = [](const std::vector<LocationEntry>& v, const QByteArray& n) {
            return std::any_of(v.begin(), v.end(), [&](const LocationEntry& e) { return e.nameBytes == n; });
        };
        for (const TShellFolder& item : sf.Folders) {
            const QString& n = item.Name;
            const QByteArray bytes = n.toUtf8();
            if (named(out.folders, bytes) || named(out.files, bytes)) continue;
            LocationEntry e;
            e.nameBytes = bytes;
            if (dateColumn >= 0) {
                const QDateTime dt =
                    QDateTime::fromString(item.Details.value(dateColumn), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                e.writeTime = dt.isValid() ? dt.toSecsSinceEpoch() : 0;
            }
            if (item.IsFolder) {
                e.folder = true;
                e.attributes = platform::faDirectory;
                out.folders.push_back(std::move(e));
            } else {
                const QString sizeText = sizeColumn >= 0 ? item.Details.value(sizeColumn) : QString();
                e.size = sizeText.isEmpty() ? 1024 : ParseSizeText(sizeText);
                out.files.push_back(std::move(e));
            }
        }
        out.result = 1;
    }

    Location Parent(const Location& at) override {
        Walker().GoUp();
        return at.Parent();
    }

    Location Enter(const Location& at, const QByteArray& name) override {
        TSF& sf = Walker();
        const int index = IndexOf(QString::fromUtf8(name));
        if (index < 0) return {};
        const TShellFolder item = sf.Folders[size_t(index)];
        // A real folder leaves the namespace for the file system.
        if (item.IsFileSystem) return Location::Parse(item.PathName + QLatin1Char('/'));
        sf.OpenFolderItem(index);
        QString level = item.PathName;
        level.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return Location(LocationKind::SystemFolders, (SystemFoldersRoot() + QLatin1Char('\\') + level).toUtf8());
    }

    QByteArray LocalPath(const Location&, const QByteArray& name) const override {
        const TSF& sf = Walker();
        const int index = IndexOf(QString::fromUtf8(name));
        if (index < 0 || !sf.Folders[size_t(index)].IsFileSystem) return {};
        return PathBytes(sf.Folders[size_t(index)].PathName);
    }

    uint32_t Capabilities(const Location&) const override { return 0; }

    int IndexOf(const QString& caption) const {
        const TSF& sf = Walker();
        for (size_t i = 0; i < sf.Folders.size(); ++i)
            if (sf.Folders[i].Name.compare(caption, Qt::CaseInsensitive) == 0) return int(i);
        return -1;
    }

private:
    mutable std::unique_ptr<TSF> walker_;
};

// ---------------------------------------------------------------------------------------------
// Found files: the search puts rows with full paths there; the panel keeps them on a re-read.

class FoundFilesSource : public LocationSource {
public:
    LocationKind Kind() const override { return LocationKind::FoundFiles; }
    void List(const Location&, const ListOptions&, LocationListing& out) override { out.result = 0; }  // rows stay
    Location Parent(const Location&) override { return {}; }
    Location Enter(const Location&, const QByteArray& name) override { return Location::FileSystem(WithSlash(name)); }
    QByteArray LocalPath(const Location&, const QByteArray& name) const override { return name; }
    uint32_t Capabilities(const Location&) const override { return 0; }
};

}  // namespace

QByteArray LocationSource::LocalPath(const Location&, const QByteArray&) const { return {}; }

std::unique_ptr<LocationSource> MakeFileSystemSource() { return std::make_unique<FileSystemSource>(); }

QString WithVisibleMarks(const QString& text) {
    std::u16string marked;
    return platform::MarkHiddenCharacters(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())),
                                          false, marked)
               ? QString::fromStdU16String(marked)
               : text;
}

QString ShownName(const QByteArray& bytes) {
    const std::string_view v(bytes.constData(), size_t(bytes.size()));
    // Valid UTF-8 (nearly every name) is decoded once, without a copy in between.
    QString shown = platform::IsValidUtf8(v) ? QString::fromUtf8(bytes) : QString::fromStdString(platform::DisplayText(v));
    // A control character shows as its picture ("a\nb" as "a␊b"): a line break would cut the
    // name where it is drawn, and the name stays one line in every message. A bidirectional
    // control or another invisible format character shows as a mark ("[U+202E]"): it would turn
    // or hide part of the name ("rtl<U+202E>txt.exe" drawn as "rtlexe.txt").
    return WithVisibleMarks(shown);
}

QString LongNamesLeftOutText(int64_t count, int64_t longest) {
    return (platform::MessagesEnglish()
                ? QStringLiteral("Names longer than %1 bytes are not shown (%2 of them, the longest %3 bytes): no name on "
                                 "this system can be that long.")
                : QStringLiteral("Имена длиннее %1 байт не показаны (их %2, самое длинное %3 байт): в этой системе таких "
                                 "имён быть не может."))
        .arg(kLongestListedName)
        .arg(count)
        .arg(longest);
}

LocationListing LocationSource::List(const Location& at, const ListOptions& options) {
    LocationListing out;
    List(at, options, out);
    return out;
}

void LocationListing::Reset() {
    result = 0;
    hasParent = false;
    folders.clear();
    files.clear();
    movedTo = Location();
    movedFrom.clear();
    warning.clear();
    error.clear();
}

const std::vector<QString>& HiddenSystemFolderNames() {
    static const std::vector<QString> names = {
        QStringLiteral("RECYCLER"),     QStringLiteral("System Volume Information"),
        QStringLiteral("Documents and Settings"), QStringLiteral("RECYCLED"),
        QStringLiteral("$RECYCLE.BIN"), QStringLiteral("Users")};
    return names;
}

void SetNetEnumeratorFactory(std::function<std::unique_ptr<NetEnumerator>()> factory) {
    NetFactory() = std::move(factory);
}

LocationSources::LocationSources() {
    sources_[size_t(LocationKind::FileSystem)] = std::make_unique<FileSystemSource>();
    sources_[size_t(LocationKind::Network)] = std::make_unique<NetworkSource>();
    sources_[size_t(LocationKind::SystemFolders)] = std::make_unique<SystemFoldersSource>();
    sources_[size_t(LocationKind::FoundFiles)] = std::make_unique<FoundFilesSource>();
    sources_[size_t(LocationKind::Archive)] = MakeArchiveSource();
    sources_[size_t(LocationKind::Ftp)] = MakeFtpSource();
}

LocationSources::~LocationSources() = default;

TGetNet& LocationSources::Network() { return static_cast<NetworkSource*>(For(LocationKind::Network))->Net(); }
TSF& LocationSources::SystemFolders() {
    return static_cast<SystemFoldersSource*>(For(LocationKind::SystemFolders))->Walker();
}

}  // namespace vexlo::locations

// Location: where a panel stands, as a value. The kind (file system, archive, FTP, network
// neighbourhood, system folders, found files), the path as bytes (file names are bytes on Linux)
// and the inner folder of an archive or FTP location ("/", "/docs/"). Locations are printed and
// parsed in their text form; parent and child are computed on the bytes. This is the one place
// where location kinds are told apart.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vexlo::locations {

enum class LocationKind { FileSystem, Archive, Ftp, Network, SystemFolders, FoundFiles };

// Text form of path bytes: UTF-8 where valid; every byte that is not part of a valid UTF-8
// sequence becomes the lone surrogate U+DC00 + byte. PathBytes reverses it exactly, so a QString
// made by PathText carries any file name without loss (QString::fromUtf8 would not).
QString PathText(QByteArrayView bytes);
QByteArray PathBytes(const QString& text);

// The names of the pseudo-locations.
QString SystemFoldersRoot();   // "Системные папки"
QString FoundFilesLocation();  // "пф/"
QString ArchivePrefix();       // "Архив:"

class Location {
public:
    Location() = default;
    Location(LocationKind kind, QByteArray path, QByteArray inner = {});

    // Parses a location's text form (the panel's path): "/..." file system, "Архив:" + archive,
    // "ft..." FTP, "//..." network, "Системные папки[\level...]" system folders, "пф/" found files.
    // The inner folder is not part of the text; give it separately for archive and FTP locations.
    static Location Parse(const QString& text, const QString& inner = {});
    static Location FileSystem(QByteArray path) { return Location(LocationKind::FileSystem, std::move(path)); }
    static Location NetworkRoot() { return Location(LocationKind::Network, "//"); }

    LocationKind Kind() const { return kind_; }
    // File system and network: the folder ("/a/b/", "//server/share/"); archive: the archive file
    // ("/x/a.zip"); FTP: "ftp://host"; system folders: "Системные папки\Корзина" (UTF-8); found
    // files: "пф/".
    const QByteArray& Path() const { return path_; }
    const QByteArray& Inner() const { return inner_; }
    QString PathString() const { return PathText(path_); }
    QString InnerString() const { return PathText(inner_); }

    // The text form (inverse of Parse, inner folder not included).
    QString ToString() const;
    // The whole location for people: names that are not UTF-8 decoded as CP1251.
    QString DisplayText() const;

    bool IsFileSystem() const { return Valid() && kind_ == LocationKind::FileSystem; }
    bool IsNetwork() const { return Valid() && kind_ == LocationKind::Network; }
    bool IsArchive() const { return Valid() && kind_ == LocationKind::Archive; }
    bool IsFtp() const { return Valid() && kind_ == LocationKind::Ftp; }
    bool IsSystemFolders() const { return Valid() && kind_ == LocationKind::SystemFolders; }
    bool IsFoundFiles() const { return Valid() && kind_ == LocationKind::FoundFiles; }
    // A location inside a container (archive, FTP server) whose inner folder moves, not the path.
    bool HasInnerFolder() const { return kind_ == LocationKind::Archive || kind_ == LocationKind::Ftp; }
    // At the top of the container (inner folder "" or "/").
    bool AtInnerRoot() const { return inner_.isEmpty() || inner_ == "/"; }
    // A local folder that POSIX calls can read and a monitor can watch ("//" never is).
    bool IsLocalFolder() const { return IsFileSystem(); }
    // The network neighbourhood's levels: "//" (0), "//name/" (1), "//server/share/..." (2 and more).
    int NetworkDepth() const;
    bool IsNetworkRoot() const { return kind_ == LocationKind::Network && path_ == "//"; }
    bool IsSystemFoldersRoot() const;

    // The parent location: a folder's parent folder ("/a/b/" -> "/a/", "/a/" -> "/", "/" -> none),
    // the inner folder's parent inside a container (at its root: the folder holding the archive),
    // a system-folders level's parent level. Empty (Valid() false) when nothing is above.
    Location Parent() const;
    // The child named `name` (bytes): a sub-folder, or a sub-folder of the inner folder.
    Location Child(QByteArrayView name) const;
    // The last name of the path (of the inner folder inside a container): the row a parent focuses.
    QByteArray LastName() const;
    // For a network location: the share it lies on, "//server/share/" (or "//" above the shares).
    Location NetworkShare() const;

    bool Valid() const { return !path_.isEmpty(); }
    bool operator==(const Location& o) const = default;

private:
    LocationKind kind_ = LocationKind::FileSystem;
    QByteArray path_;
    QByteArray inner_;
};

// The kind of a location named by its text form (a panel's path), for code that holds the text.
// A folder or any level of the network neighbourhood (both start with "/").
bool IsFileSystemPath(const QString& location);
bool IsNetworkPath(const QString& location);       // "//..."
bool IsArchivePath(const QString& location);       // "Ар..." ("Архив:" + the archive file)
bool IsFtpPath(const QString& location);           // "ft..."
bool IsSystemFoldersPath(const QString& location); // "Системные папки...", case ignored
bool IsFoundFilesPath(const QString& location);    // exactly "пф/"
// The archive file of an archive location; any other location's text as it is.
QString ArchiveOfPath(const QString& location);

// Bytes of a folder path with exactly one trailing "/".
QByteArray WithSlash(QByteArrayView path);

}  // namespace vexlo::locations

// LocationSource: what a panel and an operation may ask of one kind of location: list its
// entries, its parent, where entering a row leads, a local file for a row, and what may be done
// there (capabilities). LocationSources is the one table from kind to source; a panel owns one
// (the network and system-folders sources keep per-panel walk state). A kind without a row in the
// table is "not available": its locations fail to read and the panel falls back.
#pragma once

#include "locations/Location.h"
#include "platform/FileInfo.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vexlo::locations {

// The text shown for a name's bytes: UTF-8 when valid, else CP1251, with control characters as
// their pictures (U+2400 + the byte: "␊" for LF) and bidirectional and other invisible format
// characters as marks ("[U+202E]"). Entries keep only the bytes; their texts are
// made from them when they are needed (drawn, compared with typed text).
QString ShownName(const QByteArray& bytes);
// The text with every character that would not show itself (platform::IsHiddenCharacter) as its
// mark: what ShownName does to a name, for texts that hold names already decoded (paths).
QString WithVisibleMarks(const QString& text);

// The longest name a listing made by someone else (an FTP server's listing, an archive's entries)
// may put in a panel: the system's longest path, PATH_MAX (4096 bytes). A longer name names
// nothing this system can hold or reach, and every use of it (drawn, matched against the
// highlighting rules, sorted, compared with typed text) costs in proportion to its length: it is
// left out where the listing is read, and said (LongNamesLeftOutText). Names past NAME_MAX (255)
// but within the bound are listed: servers of other systems hold them (255 UTF-16 characters are
// up to 765 bytes of UTF-8), and they may still be deleted or renamed there.
constexpr qsizetype kLongestListedName = 4096;
inline bool ListedNameTooLong(qsizetype bytes) { return bytes > kLongestListedName; }
// The word for `count` names left out by that bound, the longest of them `longest` bytes; in the
// interface language.
QString LongNamesLeftOutText(int64_t count, int64_t longest);

// One listed entry, as numbers; the panel makes its texts when it draws them.
struct LocationEntry {
    QByteArray nameBytes;        // the name as the location holds it (the one copy of the name)
    int64_t size = 0;
    int64_t writeTime = 0;       // seconds since the epoch, 0 = no date
    uint32_t attributes = 0;     // 0x10 folder, 0x01 read-only, 0x02 hidden, 0x04/0x20 on DOS media
    bool folder = false;
    bool symlink = false;
    bool sizeUnknown = false;    // the location cannot say (an archive's long stream): size is 0
    platform::SpecialFile special = platform::SpecialFile::None;   // a FIFO, socket or device
    // An archive may hold one name more than once, each a row of its own: which file entry of its
    // name this row is, in the archive's order (0 the first). Commands act on that entry.
    uint16_t occurrence = 0;
    // Shown name: UTF-8 when valid, else CP1251.
    QString Name() const { return ShownName(nameBytes); }
};

// What a list call found.
struct LocationListing {
    // 1 listed, 2 listed and nothing there (an empty drive root), minus an errno when the read failed,
    // 0 when the panel's rows stay as they are (found files are put there by the search).
    int result = 0;
    bool hasParent = false;           // the ".." row
    std::vector<LocationEntry> folders;
    std::vector<LocationEntry> files;
    // The source moved on while listing (a network level that is a readable share): the location
    // that was listed, and the history entry in front of it.
    Location movedTo;
    QString movedFrom;
    // Listed, but not all of it could be read (a damaged archive): said to the user once.
    QString warning;
    // Not listed, and the source can say why (an archive the engine cannot open): said with the
    // panel's fall-back message.
    QString error;
    bool keepRows() const { return result == 0; }
    // Empties the listing for the next read; the vectors keep their room.
    void Reset();
    bool ok() const { return result == 1 || result == 2; }
};

struct ListOptions {
    bool hideSystemFolders = false;      // leave out the names of HiddenSystemFolderNames()
    // Set (by the interface's thread) when the person stops the listing: a source whose listing
    // can take long (an archive decoded to be listed) ends it, failed with -ECANCELED.
    bool* stop = nullptr;
};

enum Capability : uint32_t {
    CanWrite = 1u << 0,      // new files and folders may be made here
    CanDelete = 1u << 1,
    CanRename = 1u << 2,
    CanCopyFrom = 1u << 3,   // the file commands copy or move out of here
    CanCopyTo = 1u << 4,
    CanMonitor = 1u << 5,    // a folder monitor can watch it (MonitoredFolder)
    CanRunCommands = 1u << 6,  // a working folder for started programs
};

class LocationSource {
public:
    virtual ~LocationSource() = default;
    virtual LocationKind Kind() const = 0;
    // Lists `at` into `out` (given empty, see LocationListing::Reset; a panel reuses one listing so
    // that a 100,000-entry folder does not grow its vectors again on every read).
    virtual void List(const Location& at, const ListOptions& options, LocationListing& out) = 0;
    LocationListing List(const Location& at, const ListOptions& options);
    // The location ".." leads to; invalid when nothing is above.
    virtual Location Parent(const Location& at) { return at.Parent(); }
    // The location entering the folder row `name` leads to (invalid: stay).
    virtual Location Enter(const Location& at, const QByteArray& name) { return at.Child(name); }
    // The local file a file row stands for (bytes); empty when the row has none without a copy.
    virtual QByteArray LocalPath(const Location& at, const QByteArray& name) const;
    // A local file for the row, copied into `targetFolder` (trailing "/") when the row has no local
    // file of its own (an archive entry, an FTP file); the file's path, or empty when no copy could
    // be made. `occurrence`: the row's LocationEntry::occurrence. Here: the row's own local file.
    virtual QByteArray MakeLocalCopy(const Location& at, const QByteArray& name, const QByteArray& targetFolder,
                                     int /*occurrence*/) {
        return LocalPath(at, name);
    }
    // Why the last MakeLocalCopy found no copy to make, in words for the user (a server's refusal);
    // empty when the source has nothing to add.
    virtual QString LocalCopyFailure() const { return {}; }
    // Where a location that failed to read falls back to (invalid: the home folder).
    virtual Location Fallback(const Location& failed) { return failed.Parent(); }
    // What a panel says when its read of `failed` failed and it goes to the fall-back: true with
    // `text` set to words of the source's own (left empty: the panel's "Каталог недоступен."),
    // false to say nothing (the reason has been told already).
    virtual bool FailureNotice(const Location& /*failed*/, QString& /*text*/) { return true; }
    virtual uint32_t Capabilities(const Location& at) const = 0;
    // The local folder a folder monitor watches for a location with CanMonitor: the location's
    // own folder here.
    virtual QString MonitoredFolder(const Location& at) const { return at.PathString(); }
    // What the folder row `name` of `at` holds, at every depth below it, counted in one pass over
    // a listing the source keeps whole: false when it keeps none (the caller lists folder by
    // folder). Its cost grows with the listing's size, never with the square of a path's depth.
    struct FolderCount {
        int64_t files = 0, folders = 0, bytes = 0;
    };
    virtual bool CountBelow(const Location& /*at*/, const QByteArray& /*name*/, FolderCount& /*out*/) { return false; }
};

// A file-system source of its own (it keeps no state: a worker thread may list with it while the
// panels' sources serve the interface).
std::unique_ptr<LocationSource> MakeFileSystemSource();

// Names the hidden-system-folders option leaves out of file-system listings.
const std::vector<QString>& HiddenSystemFolderNames();

class NetEnumerator;
class TGetNet;
class TSF;

class LocationSources {
public:
    LocationSources();
    ~LocationSources();
    // The source of a kind; nullptr when the kind is not available in this build.
    LocationSource* For(LocationKind kind) const { return sources_[size_t(kind)].get(); }
    LocationSource* For(const Location& at) const { return For(at.Kind()); }

    // The walk state of the network and system-folders sources (icons, tests).
    TGetNet& Network();
    TSF& SystemFolders();

private:
    std::array<std::unique_ptr<LocationSource>, 6> sources_;
};

// The network lister's enumerator for panels made from now on (tests give a scripted network;
// unset: libsmbclient).
void SetNetEnumeratorFactory(std::function<std::unique_ptr<NetEnumerator>()> factory);

}  // namespace vexlo::locations

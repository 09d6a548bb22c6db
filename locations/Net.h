// The network neighbourhood walked like a folder tree: "//" lists the workgroups, "//WORKGROUP"
// its servers, "//server" its shares; the last two names of a location that form a readable share
// send the panel to that share. The enumeration itself sits behind NetEnumerator; the program's is
// libsmbclient, tests give their own.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace vexlo::locations {

// One network resource as an enumeration reports it.
struct NetResourceRecord {
    uint32_t Scope = 0, ResourceType = 0, DisplayType = 0, Usage = 0;
    QString LocalName, RemoteName, Comment, Provider;
};

// Error codes of the enumeration, as the walk tells them apart.
namespace neterr {
constexpr int Ok = 0;
constexpr int InvalidPassword = 86;
constexpr int LogonFailure = 1326;
constexpr int ExtendedError = 1208;
constexpr int NoMoreItems = 259;
constexpr int NotFound = 2;
}  // namespace neterr

// Display types of a resource.
namespace netdisplay {
constexpr uint32_t Generic = 0, Domain = 1, Server = 2, Share = 3;
}

// One entry of a folder on a share.
struct NetFolderEntry {
    QString name;
    bool folder = false;
    int64_t size = 0;
    int64_t writeTime = 0;  // seconds since the epoch
};

class NetEnumerator {
public:
    virtual ~NetEnumerator() = default;
    // Whether the folder behind "//server/share[/...]" can be read (a listing finds an entry).
    virtual bool CanReadFolder(const QString& location) = 0;
    // Opens an enumeration of the whole network (resource nullptr) or of one resource.
    virtual int OpenEnum(const NetResourceRecord* resource, void** handle) = 0;
    // Appends at most `maxEntries` records; NoMoreItems when the enumeration is exhausted.
    virtual int EnumResource(void* handle, int maxEntries, std::vector<NetResourceRecord>& out) = 0;
    virtual void CloseEnum(void* handle) = 0;
    // Connects to a resource with the given credentials; `remember` keeps the connection for later
    // sessions.
    virtual int AddConnection(const NetResourceRecord& resource, const QString& user, const QString& password,
                              bool remember) = 0;
    // Lists a folder of a share ("//server/share/dir/"); 0 or an errno.
    virtual int ListFolder(const QString& location, std::vector<NetFolderEntry>& out) = 0;
};

// The program's enumerator over libsmbclient (SMB workgroups, servers and shares).
std::unique_ptr<NetEnumerator> MakeSmbEnumerator();
// Whether libsmbclient could be opened (it is loaded on first use, not at start-up).
bool SmbClientAvailable();

class TNetRes {
public:
    uint32_t Scope = 0, ResourceType = 0, DisplayType = 0, Usage = 0;
    QString LocalName, RemoteName, Comment, Provider;
    QString Prefix;  // "//" when the remote name began with it (then cut from RemoteName)

    void Assign(const NetResourceRecord& r);
    QString FullName(bool withPrefix) const { return withPrefix ? Prefix + RemoteName : RemoteName; }
    NetResourceRecord ToNetResource(bool withPrefix) const;
};

class TGetNet {
public:
    explicit TGetNet(std::unique_ptr<NetEnumerator> enumerator = nullptr);

    std::vector<TNetRes> Resources;  // every resource seen; only grows
    QStringList Names;               // the names of the level listed last

    // Index of the first cached resource whose remote name (without prefix) equals `name` ignoring
    // case; -1 when there is none.
    int IndexOfName(const QString& name) const;
    // 0 nothing listed, 1 Names holds the level, 2 the last two names form a readable share (the
    // caller moves there), 3 read the location as a folder.
    int GetNet(const QString& location);

    NetEnumerator& Enumerator() { return *enumerator_; }

private:
    int GetNet(const QString& location, bool retried);
    int ListLevel(void* handle);

    std::unique_ptr<NetEnumerator> enumerator_;
};

// The last two names of a network location as "//a/b" ("//x" keeps its form).
QString LastTwoNames(const QString& location);

}  // namespace vexlo::locations

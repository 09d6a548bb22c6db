/*
 * Walks the SMB neighbourhood level by level and reads folders inside shares. TGetNet::GetNet
 * first asks the enumerator whether a location is a readable folder; if not, it opens the
 * location's last name as a resource, which it can do only for names remembered from levels listed
 * earlier, so a walk has to start at "//". ListLevel puts the level's names in Names and adds
 * their records to Resources, which the next, deeper GetNet searches. SmbEnumerator answers these
 * questions through one libsmbclient context, using functions bound at run time by SmbLibrary.
 */
#include "locations/Net.h"

#include <libsmbclient.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace vexlo::locations {

// Moves a leading "//" from the name into Prefix, so that lookups compare bare names: "//SERVER"
// becomes RemoteName "SERVER" with Prefix "//".
void TNetRes::Assign(const NetResourceRecord& r) {
    Scope = r.Scope;
    ResourceType = r.ResourceType;
    DisplayType = r.DisplayType;
    Usage = r.Usage;
    LocalName = r.LocalName;
    RemoteName = r.RemoteName;
    Comment = r.Comment;
    Provider = r.Provider;
    Prefix.clear();
    if (RemoteName.startsWith(QStringLiteral("//"))) {
        RemoteName = RemoteName.mid(2);
        Prefix = QStringLiteral("//");
    }
}

NetResourceRecord TNetRes::ToNetResource(bool withPrefix) const {
    NetResourceRecord r;
    r.Scope = Scope;
    r.ResourceType = ResourceType;
    r.DisplayType = DisplayType;
    r.Usage = Usage;
    r.LocalName = LocalName;
    r.RemoteName = FullName(withPrefix);
    r.Comment = Comment;
    r.Provider = Provider;
    return r;
}

// Examples: "//GROUP/server/share/" gives "//server/share", "//server" stays "//server", and "//"
// stays "//". The first two characters are dropped unchecked, so the location must begin with
// "//".
QString LastTwoNames(const QString& location) {
    QString loc = location;
    if (loc.size() > 2 && loc.endsWith(QLatin1Char('/'))) loc.chop(1);
    if (loc.size() <= 2) return QStringLiteral("//") + loc.mid(2);
    const QStringList parts = loc.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) return QStringLiteral("//") + parts.join(QLatin1Char('/'));
    return QStringLiteral("//") + parts[parts.size() - 2] + QLatin1Char('/') + parts.last();
}

// A null enumerator selects libsmbclient; this is what NetworkSource passes when no factory is
// set.
TGetNet::TGetNet(std::unique_ptr<NetEnumerator> enumerator)
    : enumerator_(enumerator ? std::move(enumerator) : MakeSmbEnumerator()) {}

// Expects a bare name without "//", as Assign leaves it in RemoteName. The first match wins,
// whatever its letter case.
int TGetNet::IndexOfName(const QString& name) const {
    for (size_t i = 0; i < Resources.size(); ++i)
        if (Resources[i].RemoteName.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int TGetNet::GetNet(const QString& location) { return GetNet(location, false); }

// Returns 1 when Names holds the level (possibly empty), 2 when the last two names are to be read
// as a share, 3 when the location itself is to be read as a folder, and 0 when nothing could be
// enumerated. `retried` limits the logon retry to one.
int TGetNet::GetNet(const QString& locationIn, bool retried) {
    Names.clear();
    QString location = locationIn;
    if (location.size() > 2 && location.endsWith(QLatin1Char('/'))) location.chop(1);

    // A share named by the last two names is read as a folder at its own location.
    const QString share = LastTwoNames(location);
    // Three slashes mean at least two names ("//server/share"), so "//" and "//server" are never
    // probed here. "//GROUP/SERVER" is probed too, and goes on to the enumeration when it cannot
    // be read as a folder.
    if (share.count(QLatin1Char('/')) >= 3 && enumerator_->CanReadFolder(share)) return 2;
    if (location.startsWith(QStringLiteral("//")) && location.count(QLatin1Char('/')) >= 3 &&
        enumerator_->CanReadFolder(location))
        return 3;

    void* handle = nullptr;
    if (location == QLatin1String("//")) {
        if (enumerator_->OpenEnum(nullptr, &handle) != neterr::Ok) return 0;
        return ListLevel(handle);
    }
    // With no level listed yet there is no record to open the name with.
    if (Resources.empty()) return 0;
    // A level we have never seen lists nothing rather than some other cached level.
    const QString last = location.mid(location.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last name is looked up: "//GROUP/SERVER" opens the record remembered for "SERVER".
    const int index = IndexOfName(last);
    if (index < 0) return 1;
    const NetResourceRecord resource = Resources[size_t(index)].ToNetResource(true);
    const int err = enumerator_->OpenEnum(&resource, &handle);
    if (err == neterr::Ok) return ListLevel(handle);
    if (err == neterr::ExtendedError) return 2;
    if (err == neterr::InvalidPassword || err == neterr::LogonFailure) {
        if (retried) return 3;
        // One anonymous attempt, never remembered: a refused logon leaves no stored connection.
        enumerator_->AddConnection(resource, QString(), QString(), false);
        return GetNet(locationIn, true);
    }
    return 3;
}

// Takes over the open handle and closes it however the loop ends. An error after some names have
// arrived keeps them and still returns 1; only an error with no names at all gives 0.
int TGetNet::ListLevel(void* handle) {
    int result = 1;
    // The whole level, however many calls it takes.
    for (;;) {
        std::vector<NetResourceRecord> batch;
        const int err = enumerator_->EnumResource(handle, 500, batch);
        // The batch is used before the code is checked, because the last entries can arrive
        // together with NoMoreItems.
        for (const NetResourceRecord& r : batch) {
            TNetRes res;
            res.Assign(r);
            // Resources keeps one record per name and is not emptied between levels, since deeper
            // levels are opened from it. Names receives every entry of this level, known before or
            // not.
            if (IndexOfName(res.RemoteName) < 0) Resources.push_back(res);
            Names.append(res.FullName(false));
        }
        if (err == neterr::NoMoreItems) break;
        if (err != neterr::Ok) {
            if (Names.isEmpty()) result = 0;
            break;
        }
        // Ok with nothing delivered would otherwise let the loop run forever.
        if (batch.empty()) break;
    }
    enumerator_->CloseEnum(handle);
    return result;
}

namespace {

// libsmbclient (with the whole of samba behind it) is loaded only when the network neighbourhood is
// first entered: linking it outright costs every start of the program tens of milliseconds.
struct SmbLibrary {
    // decltype takes only the types from the header, so these pointers create no link-time
    // dependency on the library.
    decltype(&smbc_new_context) new_context = nullptr;
    decltype(&smbc_free_context) free_context = nullptr;
    decltype(&smbc_init_context) init_context = nullptr;
    decltype(&smbc_setFunctionAuthDataWithContext) setAuth = nullptr;
    decltype(&smbc_setOptionUserData) setUserData = nullptr;
    decltype(&smbc_getOptionUserData) getUserData = nullptr;
    decltype(&smbc_setTimeout) setTimeout = nullptr;
    decltype(&smbc_getFunctionOpendir) getOpendir = nullptr;
    decltype(&smbc_getFunctionReaddir) getReaddir = nullptr;
    decltype(&smbc_getFunctionReaddirPlus2) getReaddirPlus2 = nullptr;
    decltype(&smbc_getFunctionClosedir) getClosedir = nullptr;
    bool ok = false;

    // Loaded once and never unloaded: samba keeps global state that does not survive dlclose.
    static const SmbLibrary& Get() {
        // A failed load is remembered as well: it is not tried again while the program runs.
        static const SmbLibrary lib = Load();
        return lib;
    }

private:
    static SmbLibrary Load() {
        SmbLibrary l;
        void* h = ::dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return l;
        bool all = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            // One missing function makes the whole library count as unavailable, so callers test
            // `ok` once instead of each pointer.
            all &= fn != nullptr;
        };
        bind(l.new_context, "smbc_new_context");
        bind(l.free_context, "smbc_free_context");
        bind(l.init_context, "smbc_init_context");
        bind(l.setAuth, "smbc_setFunctionAuthDataWithContext");
        bind(l.setUserData, "smbc_setOptionUserData");
        bind(l.getUserData, "smbc_getOptionUserData");
        bind(l.setTimeout, "smbc_setTimeout");
        bind(l.getOpendir, "smbc_getFunctionOpendir");
        bind(l.getReaddir, "smbc_getFunctionReaddir");
        bind(l.getReaddirPlus2, "smbc_getFunctionReaddirPlus2");
        bind(l.getClosedir, "smbc_getFunctionClosedir");
        l.ok = all;
        return l;
    }
};

// libsmbclient: "smb://" lists workgroups, "smb://WORKGROUP" servers, "smb://server" shares.
class SmbEnumerator : public NetEnumerator {
public:
    // Any failure leaves ctx_ null, and the methods that would use the context test for that. The
    // callback and its user data are set before init_context, so they are in place before any
    // connection.
    SmbEnumerator() {
        if (!smb_.ok) return;
        ctx_ = smb_.new_context();
        if (!ctx_) return;
        smb_.setAuth(ctx_, &SmbEnumerator::Auth);
        // The context holds this object's address for Auth, so the object must not be copied or
        // moved.
        smb_.setUserData(ctx_, this);
        // Milliseconds.
        smb_.setTimeout(ctx_, 5000);
        if (!smb_.init_context(ctx_)) {
            smb_.free_context(ctx_, 1);
            ctx_ = nullptr;
        }
    }
    ~SmbEnumerator() override {
        if (ctx_) smb_.free_context(ctx_, 1);
    }

    // Opening alone proves little, as servers and workgroups open as directories too. A file,
    // folder or link must be found inside, so an empty folder answers false.
    bool CanReadFolder(const QString& location) override {
        if (!ctx_) return false;
        SMBCFILE* dir = smb_.getOpendir(ctx_)(ctx_, Url(location).constData());
        if (!dir) return false;
        bool found = false;
        while (smbc_dirent* e = smb_.getReaddir(ctx_)(ctx_, dir)) {
            if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
            if (e->smbc_type == SMBC_FILE || e->smbc_type == SMBC_DIR || e->smbc_type == SMBC_LINK) {
                found = true;
                break;
            }
        }
        smb_.getClosedir(ctx_)(ctx_, dir);
        return found;
    }

    // A null resource means the top of the network. On success the handle is an open directory
    // that the caller must give to CloseEnum.
    int OpenEnum(const NetResourceRecord* resource, void** handle) override {
        if (!ctx_) return neterr::NotFound;
        const QByteArray url = resource ? Url(resource->RemoteName) : QByteArray("smb://");
        SMBCFILE* dir = smb_.getOpendir(ctx_)(ctx_, url.constData());
        if (!dir) return MapErrno(errno);
        *handle = dir;
        return neterr::Ok;
    }

    int EnumResource(void* handle, int maxEntries, std::vector<NetResourceRecord>& out) override {
        auto* dir = static_cast<SMBCFILE*>(handle);
        for (int n = 0; n < maxEntries; ++n) {
            smbc_dirent* e = smb_.getReaddir(ctx_)(ctx_, dir);
            if (!e) return neterr::NoMoreItems;
            NetResourceRecord r;
            // Only servers get "//" here, which Assign splits off again; Url drops leading
            // slashes, so both forms lead to a proper address.
            switch (e->smbc_type) {
            case SMBC_WORKGROUP: r.DisplayType = netdisplay::Domain; r.RemoteName = QString::fromUtf8(e->name); break;
            case SMBC_SERVER: r.DisplayType = netdisplay::Server; r.RemoteName = QStringLiteral("//") + QString::fromUtf8(e->name); break;
            case SMBC_FILE_SHARE: r.DisplayType = netdisplay::Share; r.RemoteName = QString::fromUtf8(e->name); break;
            default: continue;  // printers, IPC and admin shares are not browsed
            }
            r.Comment = QString::fromUtf8(e->comment);
            r.Provider = QStringLiteral("SMB");
            out.push_back(r);
        }
        // The limit was reached and more entries may follow; the caller asks again with the same
        // handle.
        return neterr::Ok;
    }

    void CloseEnum(void* handle) override {
        if (ctx_ && handle) smb_.getClosedir(ctx_)(ctx_, static_cast<SMBCFILE*>(handle));
    }

    // Connects to nothing: it stores the names that Auth hands out when the library next asks for
    // a logon. The resource and the last flag are ignored.
    int AddConnection(const NetResourceRecord&, const QString& user, const QString& password, bool) override {
        // Credentials live only for this session; nothing is written anywhere.
        user_ = user.toUtf8();
        password_ = password.toUtf8();
        return neterr::Ok;
    }

    // Returns 0 or a positive errno, which NetworkSource negates for the listing's result.
    int ListFolder(const QString& location, std::vector<NetFolderEntry>& out) override {
        if (!ctx_) return ENOENT;
        QString loc = location;
        if (loc.endsWith(QLatin1Char('/'))) loc.chop(1);
        SMBCFILE* dir = smb_.getOpendir(ctx_)(ctx_, Url(loc).constData());
        // A failed open must not return 0, which would read as an empty folder.
        if (!dir) return errno ? errno : ENOENT;
        struct stat st {};
        // Each call brings the entry together with its attributes, so no separate stat request is
        // needed per file.
        while (const libsmb_file_info* fi = smb_.getReaddirPlus2(ctx_)(ctx_, dir, &st)) {
            if (!fi->name || std::strcmp(fi->name, ".") == 0 || std::strcmp(fi->name, "..") == 0) continue;
            NetFolderEntry e;
            e.name = QString::fromUtf8(fi->name);
            e.folder = S_ISDIR(st.st_mode);
            e.size = int64_t(fi->size);
            e.writeTime = int64_t(fi->mtime_ts.tv_sec);
            out.push_back(e);
        }
        smb_.getClosedir(ctx_)(ctx_, dir);
        return 0;
    }

private:
    static QByteArray Url(const QString& location) {
        QString rest = location;
        while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        return (QStringLiteral("smb://") + rest).toUtf8();
    }
    // A refused access becomes LogonFailure, which starts GetNet's single anonymous retry; any
    // other error makes GetNet return 3.
    static int MapErrno(int e) {
        if (e == EACCES || e == EPERM) return neterr::LogonFailure;
        return neterr::NotFound;
    }
    // Called by libsmbclient, which knows no object, hence static with the enumerator fetched from
    // the context's user data. Both values are empty until AddConnection sets them.
    static void Auth(SMBCCTX* ctx, const char*, const char*, char*, int, char* user, int userLen, char* password,
                     int passwordLen) {
        auto* self = static_cast<SmbEnumerator*>(SmbLibrary::Get().getUserData(ctx));
        if (!self) return;
        std::strncpy(user, self->user_.constData(), size_t(userLen) - 1);
        std::strncpy(password, self->password_.constData(), size_t(passwordLen) - 1);
    }

    // Making the first enumerator is what loads the library.
    const SmbLibrary& smb_ = SmbLibrary::Get();
    SMBCCTX* ctx_ = nullptr;
    QByteArray user_, password_;
};

}  // namespace

// Gives an enumerator even when the library cannot be loaded; its opens and reads then fail.
std::unique_ptr<NetEnumerator> MakeSmbEnumerator() { return std::make_unique<SmbEnumerator>(); }

// Asking this loads the library if nothing has done so yet.
bool SmbClientAvailable() { return SmbLibrary::Get().ok; }

}  // namespace vexlo::locations

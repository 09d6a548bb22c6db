#include "platform/Folders.h"

#include "platform/FileTree.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vexlo::platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

bool MakeFolderPath(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        if (!cur.empty()) {
            if (mkdir(cur.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return false;
        }
        i = slash + 1;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the fallback under $HOME.
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
    std::string v = Env(variable);
    if (!v.empty() && v[0] == '/') return IncludeTrailingSlash(v);
    return HomeFolder() + fallbackUnderHome;
}

// The folder for settings, data or caches; created 0700 when missing.
std::string ProgramDataFolder(const char* xdgVariable, const char* xdgFallback) {
    std::string home = Env("VEXLO_HOME");
    std::string folder;
    if (!home.empty()) folder = IncludeTrailingSlash(home);
    else if (IsPortableInstallation()) folder = ProgramFolder();
    else folder = XdgFolder(xdgVariable, xdgFallback) + "vexlo/";
    MakeFolderPath(ExcludeTrailingSlash(folder), 0700);
    return folder;
}

}  // namespace

std::string ProgramFolder() {
    static const std::string folder = [] {
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) return std::string("/");
        std::string exe(buf.data(), size_t(n));
        size_t slash = exe.rfind('/');
        return slash == std::string::npos ? std::string("/") : exe.substr(0, slash + 1);
    }();
    return folder;
}

std::string ResourceFolder() {
    std::string program = ProgramFolder();
    if (BaseName(program) == "bin") {
        std::string share = ParentFolder(program);
        share = IncludeTrailingSlash(share) + "share/vexlo/";
        struct stat st {};
        if (stat(share.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return share;
    }
    return program;
}

bool IsPortableInstallation() {
    std::string ini = ProgramFolder() + "Vexlo.ini";
    struct stat st {};
    return stat(ini.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(ini.c_str(), W_OK) == 0 &&
           access(ProgramFolder().c_str(), W_OK) == 0;
}

std::string XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config/"); }
std::string XdgDataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share/"); }
std::string XdgCacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache/"); }

std::string SettingsFolder() { return ProgramDataFolder("XDG_CONFIG_HOME", ".config/"); }
std::string DataFolder() { return ProgramDataFolder("XDG_DATA_HOME", ".local/share/"); }
std::string CacheFolder() { return ProgramDataFolder("XDG_CACHE_HOME", ".cache/"); }
std::string StateFolder() { return ProgramDataFolder("XDG_STATE_HOME", ".local/state/"); }

std::string TempPanelFolder() { return DataFolder() + "RECENT/"; }

std::string WindowsTempFolder() {
    std::string t = Env("TMPDIR");
    if (t.empty() || t[0] != '/') t = "/tmp";
    return IncludeTrailingSlash(t);
}

std::string PrivateTempFolderIn(const std::string& baseFolder) {
    std::string base = IncludeTrailingSlash(baseFolder);
    std::string uid = std::to_string(getuid());
    std::string wanted = base + "vexlo-" + uid;
    mkdir(wanted.c_str(), 0700);
    struct stat st {};
    if (lstat(wanted.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 07777) == 0700)
        return wanted + "/";
    // Someone else's folder, a symlink, or loose permissions: never use it, take a fresh one.
    std::string pattern = wanted + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data()) + "/";
}

std::string TempFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        folder = PrivateTempFolderIn(WindowsTempFolder());
        if (folder.empty() && WindowsTempFolder() != "/tmp/") folder = PrivateTempFolderIn("/tmp/");
    });
    return folder;
}

// ---- TempInstance ----

namespace {

std::string MarkerName(int n) { return "Vexlo" + std::to_string(n) + ".tmpsvr"; }
std::string InstanceFolderName(int n) { return "Vexlo" + std::to_string(n); }

// Opens and locks a marker in the root; -1 when another instance holds it, -2 when the marker
// cannot be opened at all. The lock is only trusted when the name still leads to the locked file
// afterwards (a cleanup may have removed it meanwhile).
int LockMarker(int rootFd, const std::string& name, bool create) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openat(rootFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return -2;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return -1;
        }
        struct stat a {}, b {};
        if (fstat(fd, &a) == 0 && S_ISREG(a.st_mode) &&
            fstatat(rootFd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return fd;
        close(fd);
        if (!create) return -1;
    }
    return -1;
}

// "Vexlo<N>.tmpsvr" or "Vexlo<N>" -> N; -1 for anything else.
int InstanceNumberOf(const std::string& name, bool& isMarker) {
    if (name.rfind("Vexlo", 0) != 0) return -1;
    size_t i = 5, start = 5;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == start || i - start > 6) return -1;
    std::string rest = name.substr(i);
    if (rest == ".tmpsvr") isMarker = true;
    else if (rest.empty()) isMarker = false;
    else return -1;
    return std::stoi(name.substr(start, i - start));
}

}  // namespace

std::unique_ptr<TempInstance> TempInstance::Open(const std::string& root) {
    int rootFd = OpenFolderNoFollow(root);
    if (rootFd < 0) return nullptr;
    std::unique_ptr<TempInstance> inst(new TempInstance);
    inst->root_ = IncludeTrailingSlash(root);
    inst->rootFd_ = rootFd;
    for (int n = 0; n < 100000; ++n) {
        int fd = LockMarker(rootFd, MarkerName(n), true);
        if (fd == -2 && errno != ELOOP) break;  // the folder refuses new files: no number will do
        if (fd < 0) continue;                    // taken (or a planted link): try the next number
        inst->markerFd_ = fd;
        inst->number_ = n;
        // A folder left by a crashed instance with this number is stale: start clean.
        RemoveTreeAt(rootFd, InstanceFolderName(n), inst->root_ + InstanceFolderName(n));
        return inst;
    }
    return nullptr;
}

TempInstance::~TempInstance() {
    ReleaseMarker();
    if (rootFd_ >= 0) close(rootFd_);
}

std::string TempInstance::Folder() {
    std::string name = InstanceFolderName(number_);
    if (mkdirat(rootFd_, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (fstatat(rootFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
        return {};
    return root_ + name + "/";
}

std::string TempInstance::NewScratchFolder() {
    std::string folder = Folder();
    if (folder.empty()) return {};
    std::string pattern = folder + "x-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return std::string(buf.data()) + "/";
}

bool TempInstance::Cleanup() {
    bool ok = RemoveTreeAt(rootFd_, InstanceFolderName(number_), root_ + InstanceFolderName(number_));
    // Other instances: a marker nobody holds (or a folder without a marker) belongs to an instance
    // that has ended; a locked marker means a running instance, whose files stay.
    int listFd = dup(rootFd_);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0) close(listFd);
        return false;
    }
    rewinddir(d);  // the duplicate shares the offset of earlier listings
    std::vector<int> numbers;
    while (dirent* e = readdir(d)) {
        bool isMarker = false;
        int n = InstanceNumberOf(e->d_name, isMarker);
        if (n >= 0 && n != number_) numbers.push_back(n);
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (int n : numbers) {
        int fd = LockMarker(rootFd_, MarkerName(n), false);
        struct stat st {};
        bool markerExists = fstatat(rootFd_, MarkerName(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (fd < 0 && markerExists && S_ISREG(st.st_mode)) continue;  // running: leave it alone
        ok &= RemoveTreeAt(rootFd_, InstanceFolderName(n), root_ + InstanceFolderName(n));
        if (markerExists && unlinkat(rootFd_, MarkerName(n).c_str(), 0) != 0 && errno != ENOENT) ok = false;
        if (fd >= 0) close(fd);
    }
    return ok;
}

void TempInstance::ReleaseMarker() {
    if (markerFd_ < 0) return;
    // Removed while still locked, so nobody can lock the old file and believe the number is free.
    unlinkat(rootFd_, MarkerName(number_).c_str(), 0);
    close(markerFd_);
    markerFd_ = -1;
}

namespace {
std::mutex gInstanceMutex;
std::unique_ptr<TempInstance> gInstance;
bool gInstanceTried = false;
}  // namespace

TempInstance* CurrentTempInstance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance && !gInstanceTried) {
        gInstanceTried = true;
        std::string root = TempFolder();
        if (!root.empty()) gInstance = TempInstance::Open(root);
    }
    return gInstance.get();
}

std::string InstanceTempFolder() {
    TempInstance* inst = CurrentTempInstance();
    return inst ? inst->Folder() : std::string();
}

std::string NewExtractionFolder() {
    TempInstance* inst = CurrentTempInstance();
    return inst ? inst->NewScratchFolder() : std::string();
}

void CloseCurrentTempInstance(bool cleanup) {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) return;
    if (cleanup) gInstance->Cleanup();
    gInstance->ReleaseMarker();
    gInstance.reset();
    // The released folder is anyone's now (a starting instance takes the free number and clears
    // its folder): whoever needs a folder later gets a new instance with a marker of its own.
    gInstanceTried = false;
}

}  // namespace vexlo::platform

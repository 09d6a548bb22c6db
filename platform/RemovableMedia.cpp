/*
 * Answers which floppy-class disk, if any, holds a path, and how much room that disk has. Callers
 * reach the media in force through Media(), which gives either the installed object or a built-in
 * one that reads mounts. The other implementation keeps a table of folders posing as disks, keyed
 * by resolved path with a trailing slash. Its methods must build that same key, or a registered
 * disk is not found. One mutex guards the table and the drive path, while the installed pointer is
 * atomic.
 */
#include "platform/RemovableMedia.h"

#include "platform/Mounts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vexlo::platform {

namespace {

std::atomic<RemovableMedia*> g_installed{nullptr};

std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// The search starts one character before the end, so a trailing slash does not count: "/a/b/"
// gives "/a". The result is never empty: "/a" gives "/" and a bare name gives ".", so loops that
// climb with it must stop at those two.
std::string Parent(const std::string& path) {
    size_t p = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (p == std::string::npos) return ".";
    return p == 0 ? "/" : path.substr(0, p);
}

// The real path of `path`, or of its nearest existing parent with the rest appended.
std::string RealPathOf(const std::string& path) {
    // Collects the names that do not exist yet, last one first. With only /a/b existing,
    // "/a/b/new/x" leaves "x", then "new/x", which is appended to the real path of /a/b.
    std::string rest;
    std::string at = path;
    while (!at.empty()) {
        if (char* r = ::realpath(at.c_str(), nullptr)) {
            std::string s = r;
            free(r);
            return rest.empty() ? s : WithSlash(s) + rest;
        }
        if (at == "/" || at == ".") break;
        const std::string parent = Parent(at);
        const std::string name = at.substr(at.find_last_of('/') + 1);
        rest = rest.empty() ? name : name + "/" + rest;
        at = parent;
    }
    return path;
}

// The closing slash on both sides makes the folder itself count as inside and keeps "/d/disk10"
// out of "/d/disk1/".
bool Inside(const std::string& path, const std::string& folderWithSlash) {
    return WithSlash(path).compare(0, folderWithSlash.size(), folderWithSlash) == 0;
}

int64_t FolderBytes(const std::string& folder) {
    int64_t total = 0;
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat counts a symlink by its own size and never descends through it, so a link back to
        // a parent cannot make the recursion endless.
        if (lstat((WithSlash(folder) + name).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += FolderBytes(WithSlash(folder) + name);
        else total += int64_t(st.st_size);
    }
    closedir(d);
    return total;
}

}  // namespace

RemovableMedia& Media() {
    static SystemMedia system;
    // Loaded once, so the pointer tested is the one returned even if another thread installs media
    // in between.
    RemovableMedia* m = g_installed.load();
    return m ? *m : system;
}

void InstallMedia(RemovableMedia* media) { g_installed.store(media); }

// ---------------------------------------------------------------------------------------------

MediaFacts SystemMedia::Probe(const std::string& path) {
    MediaFacts f;
    // A file about to be created has no mount to look up yet, so its nearest existing ancestor
    // stands for it.
    std::string at = path;
    struct stat st {};
    while (!at.empty() && at != "/" && ::stat(at.c_str(), &st) != 0) at = Parent(at);
    const VolumeInfo v = VolumeInfoOf(at.empty() ? std::string("/") : at);
    if (!v.valid || v.engineKind != DriveKind::Removable) return f;
    f.removable = true;
    f.present = true;
    f.root = WithSlash(v.mountPoint);
    f.label = v.label;
    f.serial = v.serialNumber;
    f.freeBytes = v.freeBytes;
    f.totalBytes = v.totalBytes;
    f.readOnly = v.readOnly;
    f.fileSystem = v.fileSystemName;
    return f;
}

bool SystemMedia::SetLabel(const std::string&, const std::string&) {
    errno = ENOTSUP;
    return false;
}

// ---------------------------------------------------------------------------------------------

void FolderDisks::AddDisk(const std::string& folder, int64_t budget, uint32_t serial, const std::string& label) {
    std::lock_guard<std::mutex> lock(mu_);
    // Adding the same folder again replaces its budget, serial and label.
    disks_[WithSlash(RealPathOf(folder))] = Disk{budget, serial, label};
}

void FolderDisks::SetDrive(const std::string& drivePath) {
    std::lock_guard<std::mutex> lock(mu_);
    // Without trailing slashes, the ".new" name in Insert lands beside the drive and not inside
    // it.
    drive_ = drivePath;
    while (drive_.size() > 1 && drive_.back() == '/') drive_.pop_back();
}

bool FolderDisks::Insert(const std::string& folder) {
    std::string drive;
    {
        std::lock_guard<std::mutex> lock(mu_);
        drive = drive_;
    }
    if (drive.empty()) return false;
    const std::string tmp = drive + ".new";
    ::unlink(tmp.c_str());
    ::unlink(drive.c_str());
    if (folder.empty()) return true;
    // The folder is stored as the link's text, so a relative one is resolved from the drive's own
    // folder. It need not be registered: Probe then reports a drive with no disk present.
    if (::symlink(folder.c_str(), tmp.c_str()) != 0) return false;
    return ::rename(tmp.c_str(), drive.c_str()) == 0;
}

MediaFacts FolderDisks::Probe(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    MediaFacts f;
    std::string root;
    // Compared as text, before any link is resolved, so that an empty drive is still recognised as
    // removable.
    if (!drive_.empty() && Inside(path, drive_ + "/")) {
        f.removable = true;
        f.root = drive_ + "/";
        char* r = ::realpath(drive_.c_str(), nullptr);
        if (!r) return f;   // no disk in the drive
        root = WithSlash(r);
        free(r);
    } else {
        const std::string real = RealPathOf(path);
        // Of nested disks the outer one wins, because "/d/" sorts before "/d/a/".
        for (const auto& [folder, disk] : disks_)
            if (Inside(real, folder)) {
                root = folder;
                f.removable = true;
                f.root = folder;
                break;
            }
        if (!f.removable) return f;
    }
    auto it = disks_.find(root);
    if (it == disks_.end()) return f;   // the drive shows something that is no disk of ours
    f.present = true;
    f.label = it->second.label;
    f.serial = it->second.serial;
    f.totalBytes = it->second.budget;
    // Held at 0 because -1 means unknown: a budget of 1000 with 300 bytes of files leaves 700,
    // with 1200 it leaves 0. The folder is walked anew on each call, with the lock held.
    f.freeBytes = std::max<int64_t>(0, it->second.budget - FolderBytes(root));
    f.fileSystem = "vfat";
    return f;
}

bool FolderDisks::SetLabel(const std::string& root, const std::string& label) {
    ++SetLabelCalls;
    if (!labelsWritable) {
        errno = ENOTSUP;
        return false;
    }
    // Resolving lets the drive's path, which Probe returns as root, find the disk it currently
    // shows.
    const std::string real = WithSlash(RealPathOf(root));
    std::lock_guard<std::mutex> lock(mu_);
    auto it = disks_.find(real);
    if (it == disks_.end()) {
        errno = ENOENT;
        return false;
    }
    it->second.label = label;
    return true;
}

std::string FolderDisks::Label(const std::string& folder) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = disks_.find(WithSlash(RealPathOf(folder)));
    return it == disks_.end() ? std::string() : it->second.label;
}

}  // namespace vexlo::platform

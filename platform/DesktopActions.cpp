/*
 * Carries out desktop requests by running outside programs: opening a target, showing file
 * properties, mounting network locations and setting volume labels. Each action looks at safe mode
 * first and then records the request instead of performing it. Commands are built as argument
 * lists, not as one command string, so spaces in names need no quoting. FileUri and PathOfFileUri
 * convert between paths and the percent-encoded URIs that such requests use.
 */
#include "platform/DesktopActions.h"

#include "platform/Mounts.h"
#include "platform/Power.h"
#include "platform/Process.h"

#include <cctype>

namespace vexlo::platform {

namespace {

// The slash is included so that the separators of a path stay readable. The unsigned parameter
// matters: isalnum must not be given a negative value.
bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs a tool quietly and gives its exit code (-1: not started).
int RunQuiet(const std::vector<std::string>& argv) {
    StartOptions o;
    o.nullStdio = true;
    ChildProcess c = StartProgram(argv, o);
    if (!c.Started()) return -1;
    return c.Wait();
}

const char* const kFileManager = "org.freedesktop.FileManager1";

}  // namespace

std::string FileUri(const std::string& absolutePath) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        if (Unreserved(c)) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Each accepted form is cut so that the path keeps its leading slash. A URI naming another host
// gives an empty result.
std::string PathOfFileUri(const std::string& uri) {
    std::string rest;
    if (uri.compare(0, 8, "file:///") == 0) rest = uri.substr(7);
    else if (uri.compare(0, 17, "file://localhost/") == 0) rest = uri.substr(16);
    // The short form with no host part ("file:/x").
    else if (uri.compare(0, 6, "file:/") == 0 && uri.compare(0, 7, "file://") != 0) rest = uri.substr(5);
    else return {};
    // A query or fragment is not part of a file's path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An incomplete or non-hexadecimal escape is kept literally. Decoding is done once, after
        // the query and fragment were cut, so "%2520" becomes "%20" and an escaped "%3F" stays
        // part of the name.
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            path += char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // A NUL byte can name no file.
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

bool OpenUrl(const std::string& target) {
    if (target.empty()) return false;
    if (SafeMode()) return RecordSafeAction("OpenUrl", {target});
    return OpenDocument(target);
}

bool ShowItemProperties(const std::vector<std::string>& fileUris) {
    if (fileUris.empty()) return false;
    if (SafeMode()) {
        std::vector<std::string> args = fileUris;
        RecordSafeAction("ShowItemProperties", args);
        // Asking who owns the name changes nothing on the desktop.
        return RunQuiet({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.GetNameOwner", std::string("string:") + kFileManager}) == 0;
    }
    // URIs are percent-encoded, so none holds the "," that separates dbus-send's array items.
    std::string list = "array:string:";
    for (size_t i = 0; i < fileUris.size(); ++i) {
        // A comma here means the caller passed a URI that was not fully encoded; it would be split
        // into two items, so the whole request is refused.
        if (fileUris[i].find(',') != std::string::npos) return false;
        list += (i ? "," : "") + fileUris[i];
    }
    // With --print-reply the tool waits for the answer, so its exit code tells whether the call
    // itself succeeded.
    return RunQuiet({"dbus-send", "--session", "--print-reply", std::string("--dest=") + kFileManager,
                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItemProperties", list,
                     "string:"}) == 0;
}

bool NetworkMountAvailable() { return !FindExecutable("gio").empty(); }

int MountNetworkDrive(const std::string& uri, const ProgramRunner& run) {
    if (SafeMode()) return RecordSafeAction("MountNetworkDrive", {uri}) ? 0 : -1;
    // The "--" ends the options, so a URI beginning with '-' is not read as one.
    const std::vector<std::string> argv{"gio", "mount", "--", uri};
    // An empty runner means the command is really run; a caller can pass its own to take over the
    // argument list.
    return run ? run(argv) : RunAndWait(argv);
}

int UnmountNetworkDrive(const std::string& location, const ProgramRunner& run) {
    if (SafeMode()) return RecordSafeAction("UnmountNetworkDrive", {location}) ? 0 : -1;
    const std::vector<std::string> argv{"gio", "mount", "-u", "--", location};
    return run ? run(argv) : RunAndWait(argv);
}

// Only builds the command; an empty list means the label cannot be set. For ext4 on /dev/sdb1 with
// the label DATA it gives e2label /dev/sdb1 DATA.
std::vector<std::string> VolumeLabelCommand(const std::string& fsType, const std::string& device,
                                            const std::string& mountPoint, const std::string& label) {
    // Sources that are no absolute path, such as "tmpfs" or "server:/share", have no device to
    // label. A label starting with '-' would be taken for an option.
    if (device.empty() || device[0] != '/' || (!label.empty() && label[0] == '-')) return {};
    if (fsType == "vfat" || fsType == "msdos") return {"fatlabel", device, label};
    if (fsType == "exfat") return {"exfatlabel", device, label};
    if (fsType == "ext2" || fsType == "ext3" || fsType == "ext4") return {"e2label", device, label};
    if (fsType == "ntfs" || fsType == "ntfs3" || fsType == "fuseblk") return {"ntfslabel", device, label};
    // Here the mount point is passed, not the device as in the other commands.
    if (fsType == "btrfs") return {"btrfs", "filesystem", "label", mountPoint, label};
    // xfs_admin takes "--" as the request to clear the label.
    if (fsType == "xfs") return {"xfs_admin", "-L", label.empty() ? "--" : label, device};
    return {};
}

// In safe mode the request is recorded before the mount table is read, so an unknown mount point
// is not noticed there. Otherwise -1 also stands for no matching mount or an unsupported file
// system.
int SetVolumeLabel(const std::string& mountPoint, const std::string& label, const ProgramRunner& run) {
    if (SafeMode()) return RecordSafeAction("SetVolumeLabel", {mountPoint, label}) ? 0 : -1;
    const std::vector<MountEntry> mounts = ReadMountTable();
    const MountEntry* m = MountOf(mountPoint, mounts);
    if (!m) return -1;
    const std::vector<std::string> argv = VolumeLabelCommand(m->fsType, m->source, m->mountPoint, label);
    if (argv.empty()) return -1;
    return run ? run(argv) : RunAndWait(argv);
}

}  // namespace vexlo::platform

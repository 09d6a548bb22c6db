/*
 * Keeps one small desktop entry file per side mode to control its logon start, and starts a side
 * mode at once on request. SetAutostart checks the mode word, handles safe mode, builds the
 * entry's text and then writes, hides or removes the user's file. AutostartEnabled reads the same
 * files back and lets the user's entry override a system one. The mode word becomes part of a file
 * name and of the Exec line, so AutostartEnabled, SetAutostart and StartSideMode validate it
 * first. Nothing is cached here: the files and the environment decide each answer.
 */
#include "platform/Autostart.h"

#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Power.h"
#include "platform/Process.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vexlo::platform {

namespace {

// An unset variable and an empty one both come back as an empty string, so callers need only one
// test.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string SystemError(int err) { return vexlo::platform::SystemErrorText(err); }

// The lead byte gives the number of continuation bytes and the smallest code point that length may
// carry. The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        size_t extra = 0;
        unsigned min = 0, cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) extra = 1, min = 0x80, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, min = 0x800, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, min = 0x10000, cp = c & 0x07;
        else return false;
        // Checked before the continuation bytes are read: with two bytes left, a three-byte lead
        // gives i + 2 == size and fails here.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The name the desktop's session settings show for an entry.
std::string EntryName(const std::string& mode) {
    if (mode == "lang") return "Vexlo: трансляция языка";
    if (mode == "runn") return "Vexlo: запуск по горячей клавише";
    if (mode == "clipbrd") return "Буфер обмена Vexlo";
    return "Vexlo " + mode;
}

// The system folders' entry of the same name, or empty.
std::string SystemEntry(const std::string& mode) {
    std::string dirs = Env("XDG_CONFIG_DIRS");
    if (dirs.empty()) dirs = "/etc/xdg";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty and relative items of the list are skipped. The folders are tried in listed order
        // and the first regular file found wins.
        if (!dir.empty() && dir[0] == '/') {
            const std::string file = IncludeTrailingSlash(dir) + "autostart/vexlo-" + mode + ".desktop";
            struct stat st {};
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return file;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The value of a key of the [Desktop Entry] group, or empty.
std::string EntryValue(const std::string& file, const std::string& key) {
    // Read by the rule of the program's own files: a regular file within the bound (the system's
    // entries may be links, as packages install them).
    std::string bytes;
    (void)ReadRegularFile(file, bytes, SettingsLinks::Follow, kSettingsFileLimit);
    std::istringstream in(bytes);
    std::string line, value;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Any other group header switches matching off again, so a key of the same name in a
            // later group is not picked up.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.compare(0, key.size(), key) != 0) continue;
        size_t at = key.size();
        while (at < line.size() && line[at] == ' ') ++at;
        // A longer key that only begins with the wanted one, such as "Hidden[ru]" for "Hidden", is
        // dropped here because no '=' follows.
        if (at >= line.size() || line[at] != '=') continue;
        ++at;
        while (at < line.size() && line[at] == ' ') ++at;
        // The scan goes on after a match, so the last value of a repeated key wins.
        value = line.substr(at);
    }
    return value;
}

// A missing key reads as empty, which matches neither word, so an entry without these keys counts
// as starting.
bool EntryStarts(const std::string& file) {
    return EntryValue(file, "Hidden") != "true" && EntryValue(file, "X-GNOME-Autostart-enabled") != "false";
}

// Writes through a temporary file in the same folder and a rename, so a reader never sees half an
// entry. The failing step's errno is returned (0: written).
int WriteEntry(const std::string& file, const std::string& text) {
    std::string tmp = file + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    // mkostemp fills in the X's in place, hence the writable, NUL-terminated buffer; from here on
    // buf holds the real temporary name that rename and unlink use.
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    // mkostemp creates the file readable by its owner only; the mode is widened before the rename
    // makes the entry visible.
    if (fchmod(fd, 0644) != 0) err = errno;
    if (!err && write(fd, text.data(), text.size()) != ssize_t(text.size())) err = errno ? errno : EIO;
    // The descriptor is closed whatever failed before, and an earlier error is kept in preference
    // to this one.
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(buf.data(), file.c_str()) != 0) err = errno;
    if (err) unlink(buf.data());
    return err;
}

// Safe mode writes entries only into a sandbox: a folder inside $VEXLO_HOME.
bool InsideSandbox(const std::string& folder) {
    const std::string home = Env("VEXLO_HOME");
    if (home.empty() || home[0] != '/') return false;
    // Symbolic links and ".." are resolved first: a link inside the sandbox may lead anywhere.
    namespace fs = std::filesystem;
    std::error_code e1, e2;
    const fs::path hp = fs::weakly_canonical(home, e1), fp = fs::weakly_canonical(folder, e2);
    // A path that cannot be resolved counts as outside, so nothing gets written.
    if (e1 || e2) return false;
    const std::string h = IncludeTrailingSlash(hp.string());
    const std::string f = IncludeTrailingSlash(fp.string());
    // The trailing slashes keep "/tmp/box/" from matching "/tmp/box2/autostart/". The size test
    // leaves out the sandbox folder itself.
    return f.size() > h.size() && f.compare(0, h.size(), h) == 0;
}

}  // namespace

std::string AutostartFolder() { return XdgConfigHome() + "autostart/"; }

std::string AutostartFile(const std::string& mode) { return AutostartFolder() + "vexlo-" + mode + ".desktop"; }

bool ValidAutostartMode(const std::string& mode) {
    if (mode.empty()) return false;
    for (char c : mode)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string AutostartEntryText(const std::string& mode, const std::string& executable, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return std::string();
    };
    if (!ValidAutostartMode(mode)) return refuse("the mode word is not valid");
    if (executable.empty() || executable[0] != '/') return refuse("the program's path is not absolute");
    if (!ValidUtf8(executable)) return refuse("the program's path is not valid UTF-8");
    // A line break in the path would end the Exec line and let the rest be read as further keys.
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7F) return refuse("the program's path holds a control character");
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + EntryName(mode) + "\n"
           "Comment=Vexlo resident agent started at logon\n"
           "Exec=" + DesktopExecLine({executable, mode}) + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEnabled(const std::string& mode) {
    if (!ValidAutostartMode(mode)) return false;
    const std::string user = AutostartFile(mode);
    struct stat st {};
    // Once the user's entry exists it decides alone, so a hidden one gives false without a look at
    // the system folders. Anything but a regular file at that path also means off.
    if (stat(user.c_str(), &st) == 0) return S_ISREG(st.st_mode) && EntryStarts(user);
    const std::string system = SystemEntry(mode);
    return !system.empty() && EntryStarts(system);
}

AutostartChange SetAutostart(const std::string& mode, bool on, const std::string& executable) {
    AutostartChange r;
    if (!ValidAutostartMode(mode)) {
        r.error = "the mode word is not valid";
        return r;
    }
    r.file = AutostartFile(mode);
    const std::string folder = AutostartFolder();
    if (SafeMode()) {
        // The record is written before any change, and without it nothing is changed.
        if (!RecordSafeAction("SetLogonStart", {mode, on ? "on" : "off", executable})) {
            r.error = "the safe-mode record could not be written";
            return r;
        }
        if (!InsideSandbox(folder)) {
            // Outside the sandbox the recorded request counts as success although no entry was
            // touched.
            r.ok = true;
            return r;
        }
    }
    std::string text;
    if (on) {
        text = AutostartEntryText(mode, executable, &r.error);
        if (text.empty()) return r;
    } else if (!SystemEntry(mode).empty()) {
        // Removing the user's entry would let the system's one start the mode: hide it instead.
        text = AutostartEntryText(mode, executable.empty() ? "/usr/bin/vexlo" : executable, &r.error);
        if (text.empty()) return r;
        // EntryStarts needs both keys to allow the start, so this line turns the mode off even
        // though the text also holds X-GNOME-Autostart-enabled=true. It can simply be appended
        // because the text has a single group.
        text += "Hidden=true\n";
    } else {
        // A missing entry means the mode is already off, so switching off twice succeeds.
        if (unlink(r.file.c_str()) == 0 || errno == ENOENT) r.ok = true;
        else r.error = SystemError(errno);
        return r;
    }
    // Cleared so that a value left by an earlier call is not reported as the reason for a failure
    // below.
    errno = 0;
    if (!MakeFolderPath(ExcludeTrailingSlash(folder), 0755)) {
        // A file standing where the folder should be leaves errno at EEXIST (or unset).
        r.error = SystemError(errno == 0 || errno == EEXIST ? ENOTDIR : errno);
        return r;
    }
    if (const int err = WriteEntry(r.file, text)) r.error = SystemError(err);
    else r.ok = true;
    return r;
}

bool StartSideMode(const std::string& executable, const std::string& mode) {
    if (!ValidAutostartMode(mode)) return false;
    if (SafeMode()) return RecordSafeAction("StartSideMode", {mode, executable});
    return StartDetached({executable, mode});
}

}  // namespace vexlo::platform

#include "platform/Power.h"

#include "platform/Autostart.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>

namespace vexlo::platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// One record line: the action and its arguments, tab-separated, with tabs, line breaks and
// backslashes escaped so a line always stays one line.
std::string RecordLine(const std::string& action, const std::vector<std::string>& args) {
    auto esc = [](const std::string& s) {
        std::string o;
        for (char c : s) {
            if (c == '\\') o += "\\\\";
            else if (c == '\t') o += "\\t";
            else if (c == '\n') o += "\\n";
            else if (c == '\r') o += "\\r";
            else o += c;
        }
        return o;
    };
    std::string line = action;
    for (const std::string& a : args) line += '\t' + esc(a);
    return line + '\n';
}

}  // namespace

bool RecordSafeAction(const std::string& action, const std::vector<std::string>& args) {
    std::string file = SafeActionLogFile();
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string line = RecordLine(action, args);
    flock(fd, LOCK_EX);
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

namespace {

bool Record(const std::string& action, const std::vector<std::string>& args) { return RecordSafeAction(action, args); }

// The one place a machine action starts a program. In safe mode it is never reached: every public
// function returns after recording.
bool RunAction(const std::vector<std::string>& argv) {
    if (SafeMode()) return false;  // never reached in safe mode; refuse anyway should a path forget
    return RunAndWait(argv) == 0;
}

bool LogindCall(const char* method) {
    return RunAction({"busctl", "--system", "--allow-interactive-authorization=yes", "call",
                      "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                      method, "b", "true"});
}

// Quotes one word for a POSIX shell: '...' with embedded quotes as '\''.
std::string ShellQuote(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
        if (c == '\'') o += "'\\''";
        else o += c;
    }
    return o + "'";
}

bool AcceptableHost(const std::string& h) {
    if (h.empty() || h[0] == '-') return false;
    for (unsigned char c : h)
        if (c <= ' ' || c == 0x7F || c == '\'' || c == '"' || c == '`' || c == '$' || c == ';' || c == '\\')
            return false;
    return true;
}

bool WriteFileAtomically(const std::string& file, const std::string& data, mode_t mode) {
    std::string tmp = file + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, mode);
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    ok &= close(fd) == 0;
    if (ok) ok = rename(buf.data(), file.c_str()) == 0;
    if (!ok) unlink(buf.data());
    return ok;
}

std::string ApplicationsFolder() { return XdgDataHome() + "applications/"; }

}  // namespace

bool SafeMode() {
    std::string v = Env("VEXLO_SAFE");
    return !v.empty() && v != "0";
}

std::string SafeActionLogFile() {
    std::string log = Env("VEXLO_SAFE_LOG");
    if (!log.empty()) return log;
    std::string home = Env("VEXLO_HOME");
    if (!home.empty()) {
        MakeFolderPath(ExcludeTrailingSlash(home));
        return IncludeTrailingSlash(home) + "safe-actions.log";
    }
    return DataFolder() + "safe-actions.log";
}

bool PowerOff() {
    if (SafeMode()) return Record("PowerOff", {});
    return LogindCall("PowerOff");
}

bool Reboot() {
    if (SafeMode()) return Record("Reboot", {});
    return LogindCall("Reboot");
}

std::vector<std::string> OpticalDrives(const std::string& sysBlock) {
    std::vector<std::string> drives;
    DIR* dir = opendir(sysBlock.c_str());
    if (!dir) return drives;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::ifstream type(sysBlock + "/" + name + "/device/type");
        int kind = -1;
        if (type >> kind && kind == 5) drives.push_back("/dev/" + name);
    }
    closedir(dir);
    std::sort(drives.begin(), drives.end());
    return drives;
}

bool EjectTray(const std::string& device) {
    if (SafeMode()) return Record("EjectTray", {device});
    const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ioctl(fd, CDROMEJECT, 0) == 0;
    close(fd);
    return ok;
}

std::vector<std::string> RemoteShutdownCommand(const RemoteShutdownRequest& r) {
    if (!AcceptableHost(r.host)) return {};
    int minutes = r.delaySeconds <= 0 ? 0 : int((int64_t(r.delaySeconds) + 59) / 60);
    std::string when = minutes == 0 ? "now" : "+" + std::to_string(minutes);
    // ssh hands the remote words to the remote user's shell joined by blanks: each is quoted there.
    std::string remote = "sudo -n shutdown " + std::string(r.reboot ? "-r" : "-P") + " " + ShellQuote(when);
    if (!r.message.empty()) remote += " " + ShellQuote(r.message);
    return {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "--", r.host, remote};
}

bool RemoteShutdown(const RemoteShutdownRequest& r) {
    if (SafeMode())
        return Record("RemoteShutdown", {r.host, r.message, std::to_string(r.delaySeconds), r.reboot ? "reboot" : "poweroff"});
    auto argv = RemoteShutdownCommand(r);
    if (argv.empty()) return false;
    return RunAction(argv);
}

std::string DesktopExecLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        bool needQuotes = a.empty();
        std::string q;
        for (char c : a) {
            if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needQuotes = true;
            if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
            q += c;
        }
        std::string word = needQuotes ? "\"" + q + "\"" : q;
        // Field codes: a literal "%" is "%%". Then the string-value escaping doubles backslashes.
        std::string out;
        for (char c : word) {
            if (c == '%') out += "%%";
            else if (c == '\\') out += "\\\\";
            else out += c;
        }
        line += out;
    }
    return line;
}

bool RegisterShellIntegration(bool on, const std::string& executable) {
    if (SafeMode()) return Record("RegisterShellIntegration", {on ? "on" : "off", executable});
    std::string folder = ApplicationsFolder();
    std::string file = folder + "vexlo.desktop";
    if (!on) return unlink(file.c_str()) == 0 || errno == ENOENT;
    if (!MakeFolderPath(ExcludeTrailingSlash(folder))) return false;
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vexlo Professional\n"
        "GenericName=File Manager\n"
        "Comment=Two-panel file manager with its own archive engine\n"
        "Exec=" + DesktopExecLine({executable}) + " %U\n"
        "Terminal=false\n"
        "Categories=System;FileTools;FileManager;Utility;\n"
        "MimeType=inode/directory;application/zip;application/x-tar;application/gzip;application/x-bzip2;"
        "application/x-lha;application/x-lzh-compressed;application/x-arj;application/vnd.ms-cab-compressed;"
        "application/vnd.rar;application/x-7z-compressed;application/java-archive;\n";
    return WriteFileAtomically(file, text, 0644);
}

bool ShellIntegrationRegistered() {
    struct stat st {};
    return stat((ApplicationsFolder() + "vexlo.desktop").c_str(), &st) == 0;
}

bool SetLogonStart(const std::string& mode, bool on, const std::string& executable) {
    return SetAutostart(mode, on, executable).ok;
}

bool LogonStartEnabled(const std::string& mode) { return AutostartEnabled(mode); }

namespace {

bool OnPath(const std::string& program) {
    const std::string path = Env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

std::string FileUri(const std::string& file) {
    std::string uri = "file://";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : file) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') uri += char(c);
        else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool Contains(const std::string& desktop, const char* name) {
    std::string d;
    for (char c : desktop) d += char(std::tolower(static_cast<unsigned char>(c)));
    return d.find(name) != std::string::npos;
}

}  // namespace

std::vector<std::vector<std::string>> WallpaperCommands(const std::string& file, const std::string& desktop) {
    const std::string uri = FileUri(file);
    auto gnome = [&]() -> std::vector<std::vector<std::string>> {
        return {{"gsettings", "set", "org.gnome.desktop.background", "picture-uri", uri},
                {"gsettings", "set", "org.gnome.desktop.background", "picture-uri-dark", uri}};
    };
    auto kde = [&]() -> std::vector<std::vector<std::string>> { return {{"plasma-apply-wallpaperimage", file}}; };
    auto xfce = [&]() -> std::vector<std::vector<std::string>> {
        return {{"xfconf-query", "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitor0/workspace0/last-image", "-n", "-t",
                 "string", "-s", file}};
    };
    auto feh = [&]() -> std::vector<std::vector<std::string>> { return {{"feh", "--no-fehbg", "--bg-fill", file}}; };
    if (Contains(desktop, "kde") && OnPath("plasma-apply-wallpaperimage")) return kde();
    if (Contains(desktop, "xfce") && OnPath("xfconf-query")) return xfce();
    if (Contains(desktop, "cinnamon") && OnPath("gsettings"))
        return {{"gsettings", "set", "org.cinnamon.desktop.background", "picture-uri", uri}};
    if (Contains(desktop, "mate") && OnPath("gsettings"))
        return {{"gsettings", "set", "org.mate.background", "picture-filename", file}};
    if ((Contains(desktop, "gnome") || Contains(desktop, "unity") || Contains(desktop, "budgie")) && OnPath("gsettings"))
        return gnome();
    // An unknown desktop (or a bare window manager): the first setter that exists.
    if (OnPath("feh")) return feh();
    if (OnPath("gsettings")) return gnome();
    if (OnPath("plasma-apply-wallpaperimage")) return kde();
    if (OnPath("xfconf-query")) return xfce();
    return {};
}

bool SetDesktopWallpaper(const std::string& file, std::string* setter) {
    const auto commands = WallpaperCommands(file, Env("XDG_CURRENT_DESKTOP"));
    if (setter) *setter = commands.empty() ? std::string() : commands.front().front();
    if (commands.empty()) return false;
    if (SafeMode()) return Record("SetWallpaper", {file, commands.front().front()});
    bool ok = true;
    for (const auto& argv : commands) ok = RunAction(argv) && ok;
    return ok;
}

}  // namespace vexlo::platform

#include "platform/IniFile.h"

#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vexlo::platform {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool ValidName(std::string_view s, bool isKey) {
    s = Trim(s);
    if (s.empty()) return false;
    if (s.find_first_of("\r\n") != std::string_view::npos) return false;
    if (isKey) return s.find('=') == std::string_view::npos && s.front() != '[' && s.front() != ';';
    return s.find(']') == std::string_view::npos;
}

bool ValidValue(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Parses an optionally signed decimal or "$"/"0x" hexadecimal number into 64 bits. `hexBits` is
// the width a hexadecimal number may fill (32 for 32-bit reads: "$FFFFFFFF" is -1 there).
bool ParseIniNumber(std::string_view s, int64_t& out, int hexBits) {
    s = Trim(s);
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    bool hex = false;
    if (s.front() == '$') {
        hex = true;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        hex = true;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        uint64_t base = hex ? 16 : 10;
        if (v > (UINT64_MAX - uint64_t(d)) / base) return false;
        v = v * base + uint64_t(d);
    }
    if (hex) {
        if (hexBits < 64 && v > ((uint64_t(1) << hexBits) - 1)) return false;
        int64_t sv = hexBits == 32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
        out = neg ? -sv : sv;
        return true;
    }
    if (neg) {
        if (v > uint64_t(INT64_MAX) + 1) return false;
        out = v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
    } else {
        if (v > uint64_t(INT64_MAX)) return false;
        out = int64_t(v);
    }
    return true;
}

TIniFile::Section* FindSection(std::vector<TIniFile::Section>& s, std::string_view name) {
    for (auto& sec : s)
        if (!sec.name.empty() && EqualsIgnoreCase(sec.name, name)) return &sec;
    return nullptr;
}
const TIniFile::Section* FindSection(const std::vector<TIniFile::Section>& s, std::string_view name) {
    return FindSection(const_cast<std::vector<TIniFile::Section>&>(s), name);
}

const TIniFile::Entry* FindKey(const TIniFile::Section& sec, std::string_view key) {
    for (auto& e : sec.entries)
        if (!e.key.empty() && EqualsIgnoreCase(e.key, key)) return &e;
    return nullptr;
}

// The file a write lands in: a symlinked settings file is written through to its target, which the
// user chose to keep elsewhere.
std::string WriteTarget(const std::string& file) {
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(file.c_str(), nullptr)) {
            std::string r = real;
            free(real);
            return r;
        }
    }
    return file;
}

// 0 when written, else the error number of the step that failed. The new text is written into an
// unnamed file in the target's folder where the file system allows, else under a hidden name
// ".NAME.XXXXXX" recorded in the journal of work files, and takes the target's place in one step.
int WriteAtomically(const std::string& file, const std::string& data) {
    const std::string target = WriteTarget(file);
    struct stat st {};
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~ProcessUmask());
    TWholeFileWriter work;
    if (const int error = work.Open(target, 0600, [](std::string_view base) {
            return "." + std::string(base) + "." + RandomHex(6);
        }))
        return error;
    const int fd = work.Fd();
    fchmod(fd, mode);
    size_t done = 0;
    int error = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    if (!error && fsync(fd) != 0) error = errno;
    if (!error) error = work.Place(true);
    if (const int closed = work.Close(); closed && !error) error = closed;
    return error;
}

// Holds "<file>.lock" locked for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& file) {
        std::string lock = WriteTarget(file) + ".lock";
        fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::mutex g_refusedLock;
std::vector<std::pair<std::string, int>> g_refused;
// Regular files refused as read (too large, a read error): what they hold was never taken in, so
// this run never writes over them either. Known by device and inode, so that the file put aside
// under another name stays known and a new file at the name is not.
struct UnreadFile {
    dev_t dev;
    ino_t ino;
    int error;
};
std::vector<UnreadFile> g_unread;

void NoteUnread(const std::string& path, int error) {
    if (error == ENOENT || error == EINVAL || error == EISDIR || error == ELOOP) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::lock_guard<std::mutex> hold(g_refusedLock);
    for (const UnreadFile& u : g_unread)
        if (u.dev == st.st_dev && u.ino == st.st_ino) return;
    g_unread.push_back({st.st_dev, st.st_ino, error});
}

int UnreadError(const struct stat& st) {
    const std::lock_guard<std::mutex> hold(g_refusedLock);
    for (const UnreadFile& u : g_unread)
        if (u.dev == st.st_dev && u.ino == st.st_ino) return u.error;
    return 0;
}

void NoteRefused(const std::string& path, int error) {
    const std::lock_guard<std::mutex> hold(g_refusedLock);
    for (const auto& r : g_refused)
        if (r.first == path) return;
    g_refused.emplace_back(path, error);
}

int ReadAll(int fd, std::string& out, size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_size > 0 && uint64_t(st.st_size) > limit) return EFBIG;
    if (st.st_size > 0) out.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (out.size() + size_t(n) > limit) return EFBIG;  // it grew while read
        out.append(buf, size_t(n));
    }
}

}  // namespace

int ReadSettingsFile(const std::string& path, std::string& out, SettingsLinks links, size_t limit) {
    int error = ReadRegularFile(path, out, links, limit);
    if (error == ELOOP && links == SettingsLinks::OwnFile) {
        // A link its owner made to a regular file of their own (settings kept with other dotfiles)
        // is read through: the file as opened is what is checked, so nothing swapped in meanwhile
        // is taken. A link to anything else stays refused.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            error = ReadAll(fd, out, limit);
            if (error) out.clear();
        }
        if (fd >= 0) ::close(fd);
    }
    if (error && error != ENOENT) {
        NoteRefused(path, error);
        NoteUnread(path, error);
    }
    return error;
}

int ReadRegularFile(const std::string& path, std::string& out, SettingsLinks links, size_t limit) {
    out.clear();
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links != SettingsLinks::Follow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    int error = fd < 0 ? errno : ReadAll(fd, out, limit);
    if (fd >= 0) ::close(fd);
    // O_NOFOLLOW on a link gives ELOOP; a link to something that cannot be opened at all (a socket)
    // is named for what it is.
    if (error == ENXIO || error == EOPNOTSUPP) error = EINVAL;
    if (error) out.clear();
    return error;
}

std::string SettingsFileTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string r = real;
    ::free(real);
    return r;
}

int SettingsWriteRefusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return 0;  // a dangling link: replaced
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    return UnreadError(st);
}

std::string SettingsErrorText(const std::string& path, int error) {
    if (error == EINVAL) return NotRegularFileText(SpecialFileAt(path));
    if (error == ELOOP) return MessagesEnglish() ? "a symbolic link" : "это символическая ссылка";
    return SystemErrorText(error);
}

std::vector<std::pair<std::string, int>> TakeRefusedSettingsFiles() {
    const std::lock_guard<std::mutex> hold(g_refusedLock);
    return std::exchange(g_refused, {});
}

std::vector<TIniFile::Section> TIniFile::Parse(std::string_view bytes) {
    std::vector<Section> out;
    out.push_back(Section{});  // lines before the first header
    for (const TextFileLine& l : ReadTextFileLines(bytes)) {
        // A line that could not be decoded stays in the file byte for byte, read as no key.
        if (l.undecoded) {
            out.back().entries.push_back(Entry{{}, l.text});
            continue;
        }
        const std::string_view raw = l.text;
        std::string_view line = Trim(raw);
        if (line.size() >= 2 && line.front() == '[') {
            size_t close = line.find(']');
            if (close != std::string_view::npos) {
                Section s;
                s.name = std::string(Trim(line.substr(1, close - 1)));
                out.push_back(std::move(s));
                continue;
            }
        }
        Entry e;
        size_t eq = line.find('=');
        if (!line.empty() && line.front() != ';' && line.front() != '#' && eq != std::string_view::npos &&
            !Trim(line.substr(0, eq)).empty()) {
            e.key = std::string(Trim(line.substr(0, eq)));
            e.value = std::string(Trim(line.substr(eq + 1)));
        } else {
            e.value = std::string(raw);
        }
        out.back().entries.push_back(std::move(e));
    }
    return out;
}

std::vector<int> TIniFile::UndecodedLines(std::string_view bytes) {
    std::vector<int> numbers;
    for (const TextFileLine& l : ReadTextFileLines(bytes))
        if (l.undecoded) numbers.push_back(l.number);
    return numbers;
}

std::string TIniFile::Format(const std::vector<Section>& sections) {
    std::string out;
    bool afterSection = false;
    for (const Section& s : sections) {
        if (s.name.empty() && s.entries.empty()) continue;
        if (!s.name.empty()) {
            // A blank line between sections unless the previous one already ends with one.
            if (afterSection && !(out.size() >= 2 && out[out.size() - 2] == '\n')) out += '\n';
            out += '[' + s.name + "]\n";
            afterSection = true;
        }
        for (const Entry& e : s.entries) {
            if (e.key.empty()) out += e.value + '\n';
            else out += e.key + '=' + e.value + '\n';
        }
    }
    return out;
}

void TIniFile::Apply(std::vector<Section>& sections, const Change& c) {
    switch (c.kind) {
    case Change::Set:
    case Change::SetIfAbsent: {
        Section* sec = FindSection(sections, c.section);
        if (!sec) {
            // Trailing blank lines of the last section belong between sections, not inside one.
            sections.push_back(Section{c.section, {}});
            sec = &sections.back();
        }
        for (auto& e : sec->entries) {
            if (!e.key.empty() && EqualsIgnoreCase(e.key, c.key)) {
                if (c.kind == Change::Set) e.value = c.value;
                return;
            }
        }
        // After the section's last key, before the blank lines and comments that trail it.
        size_t pos = sec->entries.size();
        while (pos > 0 && sec->entries[pos - 1].key.empty() && Trim(sec->entries[pos - 1].value).empty()) --pos;
        sec->entries.insert(sec->entries.begin() + long(pos), Entry{c.key, c.value});
        return;
    }
    case Change::DeleteKey: {
        Section* sec = FindSection(sections, c.section);
        if (!sec) return;
        std::erase_if(sec->entries, [&](const Entry& e) { return !e.key.empty() && EqualsIgnoreCase(e.key, c.key); });
        return;
    }
    case Change::EraseSection:
        std::erase_if(sections, [&](const Section& s) { return !s.name.empty() && EqualsIgnoreCase(s.name, c.section); });
        return;
    }
}

TIniFile::TIniFile(std::string fileName, Mode mode) : fileName_(std::move(fileName)), mode_(mode) { LoadFromDisk(); }

TIniFile::~TIniFile() {
    if (mode_ == Mode::WriteBack && !pending_.empty()) UpdateFile();
}

void TIniFile::LoadFromDisk() {
    std::string bytes;
    sections_ = ReadSettingsFile(fileName_, bytes, SettingsLinks::Follow) == 0 ? Parse(bytes) : std::vector<Section>{Section{}};
    for (const Change& c : pending_) Apply(sections_, c);
}

void TIniFile::Reload() { LoadFromDisk(); }

void TIniFile::DiscardChanges() {
    pending_.clear();
    LoadFromDisk();
}

bool SettingsFileReadOnly(const std::string& file) {
    const std::string target = WriteTarget(file);
    return access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0;
}

bool TIniFile::Commit(const Change* single) {
    error_ = 0;
    // A file its owner made read-only is left as it is: it is not replaced by a renamed copy.
    if (SettingsFileReadOnly(fileName_)) {
        error_ = EACCES;
        return false;
    }
    // A FIFO, device or folder in the file's place is never written over.
    if (const int refused = SettingsWriteRefusal(fileName_)) {
        error_ = refused;
        return false;
    }
    FileLock lock(fileName_);
    if (!lock.Held()) {
        error_ = errno ? errno : EACCES;
        return false;
    }
    std::string bytes;
    const int unread = ReadSettingsFile(fileName_, bytes, SettingsLinks::Follow);
    if (unread && unread != ENOENT) {
        // What cannot be read whole (beyond the bound, unreadable) is not replaced by less.
        error_ = unread;
        return false;
    }
    const bool there = unread == 0;
    std::vector<Section> fresh = there ? Parse(bytes) : std::vector<Section>{Section{}};
    if (single) Apply(fresh, *single);
    for (const Change& c : pending_) Apply(fresh, c);
    // A file that already holds exactly these bytes is left alone: no rewrite, no wait for the
    // disk (a close that changed no setting writes nothing).
    const std::string out = Format(fresh);
    if (!(there && out == bytes)) {
        error_ = WriteAtomically(fileName_, out);
        if (error_) return false;
    }
    sections_ = std::move(fresh);
    pending_.clear();
    return true;
}

bool TIniFile::UpdateFile() {
    if (mode_ != Mode::WriteBack || pending_.empty()) return true;
    return Commit(nullptr);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const Section* sec = FindSection(sections_, section);
    const Entry* e = sec ? FindKey(*sec, key) : nullptr;
    if (!e) return std::string(def);
    // At most 2047 characters, as the old profile functions returned.
    size_t i = 0, chars = 0;
    while (i < e->value.size() && chars < 2047) {
        DecodeUtf8(e->value, i);
        ++chars;
    }
    return e->value.substr(0, i);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    int64_t v;
    if (!ParseIniNumber(ReadString(section, key, ""), v, 32) || v < INT32_MIN || v > INT32_MAX) return def;
    return int32_t(v);
}

int64_t TIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
    int64_t v;
    return ParseIniNumber(ReadString(section, key, ""), v, 64) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SetValue(Change::Kind kind, std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidName(section, false) || !ValidName(key, true) || !ValidValue(value)) return false;
    Change c{kind, std::string(Trim(section)), std::string(Trim(key)), std::string(value)};
    if (mode_ == Mode::Immediate) return Commit(&c);
    Apply(sections_, c);
    pending_.push_back(std::move(c));
    return true;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return SetValue(Change::Set, section, key, value);
}

bool TIniFile::WriteStringIfAbsent(std::string_view section, std::string_view key, std::string_view value) {
    return SetValue(Change::SetIfAbsent, section, key, value);
}

bool TIniFile::WriteInteger(std::string_view s, std::string_view k, int32_t v) { return WriteString(s, k, std::to_string(v)); }
bool TIniFile::WriteInt64(std::string_view s, std::string_view k, int64_t v) { return WriteString(s, k, std::to_string(v)); }
bool TIniFile::WriteBool(std::string_view s, std::string_view k, bool v) { return WriteString(s, k, v ? "1" : "0"); }

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> out;
    for (auto& s : sections_) {
        if (s.name.empty()) continue;
        bool dup = false;
        for (auto& o : out) dup |= EqualsIgnoreCase(o, s.name);
        if (!dup) out.push_back(s.name);
    }
    return out;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* sec = FindSection(sections_, section))
        for (auto& e : sec->entries)
            if (!e.key.empty()) out.push_back(e.key);
    return out;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* sec = FindSection(sections_, section))
        for (auto& e : sec->entries)
            if (!e.key.empty()) out.push_back(e.key + "=" + e.value);
    return out;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(sections_, section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const Section* sec = FindSection(sections_, section);
    return sec && FindKey(*sec, key);
}

bool TIniFile::EraseSection(std::string_view section) {
    Change c{Change::EraseSection, std::string(Trim(section)), {}, {}};
    if (mode_ == Mode::Immediate) return Commit(&c);
    Apply(sections_, c);
    pending_.push_back(std::move(c));
    return true;
}

bool TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    Change c{Change::DeleteKey, std::string(Trim(section)), std::string(Trim(key)), {}};
    if (mode_ == Mode::Immediate) return Commit(&c);
    Apply(sections_, c);
    pending_.push_back(std::move(c));
    return true;
}

}  // namespace vexlo::platform

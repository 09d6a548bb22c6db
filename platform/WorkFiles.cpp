#include "platform/WorkFiles.h"

#include "platform/FileTree.h"
#include "platform/ReplacedFiles.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

namespace vexlo::platform {

namespace {

constexpr std::string_view kCopySuffix = ".vexlo-";   // ".NAME.vexlo-XXXXXXXX"
constexpr std::string_view kPartPrefix = ".vexlo-";   // ".vexlo-XXXXXXXXXXXX.part"
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kEditorPrefix = ".scrivlet-";
constexpr std::string_view kDownloadPrefix = ".vexlo-part-";   // ".vexlo-part-PID-XXXXXXXX"
constexpr std::string_view kArchiveSuffix = ".tmp";           // ".NAME.XXXXXXXX.tmp"
constexpr std::string_view kOwnerPrefix = "o-";              // an owner's lock file: "o-" + 16 hex digits

// Past this size a new record first has the journal rid of what dead owners left (it stays small
// without that: every writer drops its own records).
constexpr off_t kJournalCompactSize = 64 << 10;
// A journal far beyond what writers leave (they drop their own records) is not read: it would hold
// every start for seconds. It is put aside whole (its files then stay: the safe side) and a fresh
// one is begun.
constexpr off_t kJournalReadLimit = 8 << 20;

bool AllLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AllAlnum(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// ---------------------------------------------------------------------------------------------
// Owners

// The start time of process `pid` (clock ticks after the boot, /proc/PID/stat), 0 when there is no
// such process (or no /proc).
uint64_t StartTimeOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: the fields are counted after its last ")".
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    // Field 3 (the state) follows; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
        if (!*p) return 0;
    }
    return std::strtoull(p, nullptr, 10);
}

uint64_t OwnStartTime() {
    static std::atomic<pid_t> pidOf{0};
    static std::atomic<uint64_t> start{0};
    const pid_t self = ::getpid();   // a forked child is an owner of its own
    if (pidOf.load(std::memory_order_acquire) != self) {
        start.store(StartTimeOf(self), std::memory_order_relaxed);
        pidOf.store(self, std::memory_order_release);
    }
    return start.load(std::memory_order_relaxed);
}

// A record of an older journal, without an owner's lock: told by its process id and start time.
bool PidGone(pid_t pid, uint64_t start) {
    if (pid == ::getpid()) return false;
    const uint64_t now = StartTimeOf(pid);
    if (now) return now != start;
    // No /proc entry: gone only when no such process answers either.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool IsOwnerToken(std::string_view t) {
    return t.size() == kOwnerPrefix.size() + 16 && t.substr(0, kOwnerPrefix.size()) == kOwnerPrefix &&
           AllLowerHex(t.substr(kOwnerPrefix.size()));
}

// The folder of the owners' lock files beside the journal `journal`.
std::string OwnersFolderOf(const std::string& journal) {
    const size_t slash = journal.rfind('/');
    return (slash == std::string::npos ? std::string() : journal.substr(0, slash + 1)) + "work-owners";
}

// Each process that records work files holds a lock file of its own, "o-" + 16 random hex digits
// in the owners' folder beside the journal, locked (flock) for its whole life; its records name
// that file. A writer is live while its lock is held: that holds across pid namespaces (another
// namespace's process ids mean other processes here) and whatever process ids are reused.
class Owners {
public:
    // This process's token for the journal `journal` (made at the first record); empty when no lock
    // file could be made (the record then carries none and is told by the process id).
    std::string Own(const std::string& journal) {
        std::lock_guard<std::mutex> guard(lock_);
        const pid_t self = ::getpid();
        for (const Held& h : held_)
            if (h.pid == self && h.journal == journal) return h.token;
        const std::string folder = OwnersFolderOf(journal);
        ::mkdir(folder.c_str(), 0700);
        const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) return {};
        Held h;
        for (int attempt = 0; attempt < 20 && h.fd < 0; ++attempt) {
            h.token = std::string(kOwnerPrefix) + RandomHex(16);
            h.fd = ::openat(dirFd, h.token.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (h.fd < 0 && errno != EEXIST) break;
        }
        if (h.fd >= 0 && ::flock(h.fd, LOCK_EX | LOCK_NB) != 0) {
            ::unlinkat(dirFd, h.token.c_str(), 0);
            ::close(h.fd);
            h.fd = -1;
        }
        ::close(dirFd);
        if (h.fd < 0) return {};
        h.pid = self;
        h.journal = journal;
        h.folder = folder;
        held_.push_back(h);
        return h.token;
    }
    bool Mine(const std::string& token) {
        std::lock_guard<std::mutex> guard(lock_);
        const pid_t self = ::getpid();
        for (const Held& h : held_)
            if (h.pid == self && h.token == token) return true;
        return false;
    }
    // A process that ends normally takes its lock files with it (a killed one leaves them: the
    // clean-up that finds one unlocked removes it).
    ~Owners() {
        const pid_t self = ::getpid();
        for (const Held& h : held_) {
            if (h.pid != self) continue;   // a forked child's exit leaves its parent's alone
            const int dirFd = ::open(h.folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat own, now;
            if (dirFd >= 0 && ::fstat(h.fd, &own) == 0 &&
                ::fstatat(dirFd, h.token.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && own.st_dev == now.st_dev &&
                own.st_ino == now.st_ino)
                ::unlinkat(dirFd, h.token.c_str(), 0);
            if (dirFd >= 0) ::close(dirFd);
        }
    }

private:
    struct Held {
        pid_t pid = 0;
        int fd = -1;
        std::string journal, folder, token;
    };
    std::mutex lock_;
    std::vector<Held> held_;
};

Owners& TheOwners() {
    static Owners owners;
    return owners;
}

// Whether the owner `token` (of the journal `journal`) is gone: its lock file is missing, or its
// lock can be taken (the process that held it ended, however). A lock file found unheld is removed.
// Anything that cannot be told (a lock file that cannot be opened) counts as live: the safe side.
bool TokenGone(const std::string& journal, const std::string& token) {
    if (TheOwners().Mine(token)) return false;
    const std::string folder = OwnersFolderOf(journal);
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return errno == ENOENT;
    bool gone = false;
    const int fd = ::openat(dirFd, token.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        gone = errno == ENOENT;
    } else if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        gone = true;
        struct stat now;
        if (::fstatat(dirFd, token.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            ::unlinkat(dirFd, token.c_str(), 0);
    }
    if (fd >= 0) ::close(fd);
    ::close(dirFd);
    return gone;
}

// ---------------------------------------------------------------------------------------------
// The journal: one line per named work file,
//   PID START FOLDER-DEV FOLDER-INO DEV INO NAME FOLDER OWNER .
// (OWNER: the name of the owner's lock file, see Owners; a record of an older journal has none and
// its owner is told by PID and START)
// and one line per name that is gone again (appended, so that a writer never rewrites the file
// for its own records),
//   - PID FOLDER-DEV FOLDER-INO NAME .
// with NAME and FOLDER escaped (%XX for blanks, control bytes and "%"); the closing "." shows the
// line was written whole. A drop line cancels the last earlier record it matches; clean-ups and a
// journal grown past kJournalCompactSize write the records that remain, compactly.

struct Record {
    pid_t pid = 0;
    uint64_t start = 0;
    uint64_t dirDev = 0, dirIno = 0, dev = 0, ino = 0;
    std::string name, folder;
    std::string owner;   // the owner's lock file ("o-" + 16 hex digits); empty in an older record
};

bool OwnerGone(const Record& r) {
    if (r.owner.empty()) return PidGone(r.pid, r.start);
    return TokenGone(WorkFileJournal(), r.owner);
}

std::string Escape(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == '%' || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out.empty() ? std::string("%") : out;   // a lone "%" stands for the empty text
}

bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    if (s == "%") return true;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return false;
        out += char(hex(s[i + 1]) << 4 | hex(s[i + 2]));
        i += 2;
    }
    return true;
}

// A record names one entry of the folder whose identity it holds: a name with "/" (or ".", "..",
// or none) would reach beyond it, and such a record is no record.
bool LeafName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string Line(const Record& r) {
    char head[160];
    std::snprintf(head, sizeof head, "%d %llu %llu %llu %llu %llu ", int(r.pid), (unsigned long long)r.start,
                  (unsigned long long)r.dirDev, (unsigned long long)r.dirIno, (unsigned long long)r.dev,
                  (unsigned long long)r.ino);
    return head + Escape(r.name) + ' ' + Escape(r.folder) + (r.owner.empty() ? "" : " " + r.owner) + " .\n";
}

bool Parse(std::string_view line, Record& r) {
    std::vector<std::string_view> f;
    for (size_t at = 0; at <= line.size();) {
        const size_t blank = std::min(line.find(' ', at), line.size());
        f.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (f.size() == 10 && f[9] == "." && IsOwnerToken(f[8])) {
        r.owner = std::string(f[8]);
    } else if (f.size() != 9 || f[8] != ".") {
        return false;
    }
    uint64_t n[6];
    for (int i = 0; i < 6; ++i) {
        if (f[i].empty() || f[i].size() > 20 ||
            !std::all_of(f[i].begin(), f[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        n[i] = std::strtoull(std::string(f[i]).c_str(), nullptr, 10);
    }
    r.pid = pid_t(n[0]);
    r.start = n[1];
    r.dirDev = n[2];
    r.dirIno = n[3];
    r.dev = n[4];
    r.ino = n[5];
    return r.pid > 0 && Unescape(f[6], r.name) && LeafName(r.name) && Unescape(f[7], r.folder);
}

std::string DropLine(pid_t pid, uint64_t dirDev, uint64_t dirIno, std::string_view name) {
    char head[96];
    std::snprintf(head, sizeof head, "- %d %llu %llu ", int(pid), (unsigned long long)dirDev, (unsigned long long)dirIno);
    return head + Escape(name) + " .\n";
}

// A drop line: true and its fields when `line` is one.
bool ParseDrop(std::string_view line, Record& r) {
    if (line.size() < 2 || line[0] != '-' || line[1] != ' ') return false;
    std::vector<std::string_view> f;
    for (size_t at = 2; at <= line.size();) {
        const size_t blank = std::min(line.find(' ', at), line.size());
        f.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (f.size() != 5 || f[4] != ".") return false;
    uint64_t n[3];
    for (int i = 0; i < 3; ++i) {
        if (f[i].empty() || f[i].size() > 20 ||
            !std::all_of(f[i].begin(), f[i].end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        n[i] = std::strtoull(std::string(f[i]).c_str(), nullptr, 10);
    }
    r.pid = pid_t(n[0]);
    r.dirDev = n[1];
    r.dirIno = n[2];
    return Unescape(f[3], r.name) && LeafName(r.name);
}

// The journal opened and locked for the life of the object.
class Journal {
public:
    // create: made (with the state folder) when missing. Otherwise a missing or empty journal is
    // not opened (nothing is recorded).
    explicit Journal(bool create) {
        path_ = WorkFileJournal();
        // The journal is ours alone: a regular file of this user with one name. Anything else in
        // its place (a link to a user's file, a hard link, another user's file) is never written
        // nor cut: a writer puts a fresh journal in its place (the other file keeps its content
        // under its other names); a reader leaves it and finds no records.
        for (int attempt = 0; attempt < 20; ++attempt) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
            if (fd_ < 0) {
                if (create && errno == ELOOP && ReplaceWithFresh()) continue;
                return;
            }
            struct stat st;
            if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
                const bool folder = S_ISDIR(st.st_mode);
                Drop();
                if (create && !folder && ReplaceWithFresh()) continue;
                return;
            }
            if (!create && st.st_size == 0) {
                Drop();
                return;
            }
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    Drop();
                    return;
                }
            }
            // A rewrite puts a new file in the journal's place: the lock taken must be the one of
            // the file the name leads to now.
            struct stat now;
            if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
                ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
                return;
            }
            Drop();
        }
    }
    ~Journal() { Drop(); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    bool Open() const { return fd_ >= 0; }

    off_t Size() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    }
    // The whole records; a line cut short by a writer killed meanwhile is left out.
    std::vector<Record> Read() const {
        if (Size() > kJournalReadLimit) {
            SetAside();
            lines_ = 1;   // so that the next write begins a fresh journal
            return {};
        }
        std::string text;
        char buf[16384];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, size_t(n));
            at += n;
        }
        std::vector<Record> out;
        lines_ = 0;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            ++lines_;   // a line cut short counts too: it is dropped when the journal is written again
            if (end == std::string::npos) break;
            const std::string_view line = std::string_view(text).substr(at, end - at);
            Record r;
            if (Parse(line, r)) {
                out.push_back(std::move(r));
            } else if (ParseDrop(line, r)) {
                for (auto it = out.rbegin(); it != out.rend(); ++it)
                    if (it->pid == r.pid && it->dirDev == r.dirDev && it->dirIno == r.dirIno && it->name == r.name) {
                        out.erase(std::next(it).base());
                        break;
                    }
            }
            at = end + 1;
        }
        return out;
    }
    // How many lines the last Read met (records, drops and damaged ones).
    size_t Lines() const { return lines_; }
    bool AppendText(const std::string& text) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        return end >= 0 && WriteAt(text, end);
    }
    bool Append(const Record& r) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        return end >= 0 && WriteAt(Line(r), end);
    }
    // Written aside (a fresh file in the journal's folder) and put in the journal's place whole:
    // a writer killed meanwhile leaves the old journal. The new file is locked before it takes
    // the name, and this object goes on with it.
    void Rewrite(const std::vector<Record>& records) {
        std::string text;
        for (const Record& r : records) text += Line(r);
        const int fd = PutInPlace(text);
        if (fd < 0) return;
        ::close(fd_);   // the old journal's lock goes with it; its waiters find the new file
        fd_ = fd;
    }

private:
    // `text` written into a fresh file beside the journal, locked, and renamed over the journal's
    // name: the descriptor of the new journal (locked), or -1 when any step failed (the name then
    // leads where it did).
    int PutInPlace(const std::string& text) const {
        const size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : path_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return -1;
        const std::string temp = "." + name + "." + RandomHex(8);
        int fd = ::openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat made {};
            const bool ok = ::fstat(fd, &made) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAt(fd, text, 0) &&
                            ::fsync(fd) == 0 && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0;
            if (!ok) {
                struct stat now;
                if (::fstatat(dirFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
                    now.st_ino == made.st_ino)
                    ::unlinkat(dirFd, temp.c_str(), 0);
                ::close(fd);
                fd = -1;
            }
        }
        ::close(dirFd);
        return fd;
    }
    // Renames the journal (the file open here) to "NAME.bad" (or "NAME.bad2", ...), never over
    // another file, and says so on the standard error.
    void SetAside() const {
        struct stat own, now;
        if (::fstat(fd_, &own) != 0 || ::lstat(path_.c_str(), &now) != 0 || own.st_dev != now.st_dev ||
            own.st_ino != now.st_ino)
            return;
        for (int n = 1; n < 100; ++n) {
            const std::string to = path_ + ".bad" + (n == 1 ? std::string() : std::to_string(n));
            if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
                std::fprintf(stderr, "vexlo: the journal of work files %s is too large (%lld bytes): kept as %s, a new one is begun\n",
                             path_.c_str(), (long long)own.st_size, to.c_str());
                return;
            }
            if (errno != EEXIST) return;
        }
    }
    // A fresh, empty journal in the place of what stands under its name (not a folder).
    bool ReplaceWithFresh() {
        const int fd = PutInPlace({});
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    bool WriteAt(const std::string& text, off_t at) { return WriteAt(fd_, text, at); }
    static bool WriteAt(int fd, const std::string& text, off_t at) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, at + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    void Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string path_;
    mutable size_t lines_ = 0;
};

// The folder that `name` (relative to dirFd) lies in, and its last component.
class FolderOf {
public:
    FolderOf(int dirFd, std::string_view name) {
        const size_t slash = name.rfind('/');
        if (slash == std::string_view::npos && dirFd != AT_FDCWD) {
            fd_ = dirFd;
            leaf_ = name;
            return;
        }
        std::string folder = slash == std::string_view::npos ? std::string(".")
                             : slash == 0                    ? std::string("/")
                                                             : std::string(name.substr(0, slash));
        leaf_ = slash == std::string_view::npos ? name : name.substr(slash + 1);
        fd_ = ::openat(dirFd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        owned_ = fd_ >= 0;
    }
    ~FolderOf() {
        if (owned_) ::close(fd_);
    }
    FolderOf(const FolderOf&) = delete;
    FolderOf& operator=(const FolderOf&) = delete;
    int Fd() const { return fd_; }
    const std::string& Leaf() const { return leaf_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string leaf_;
};

// Removes the record's file from `dirFd` when it is still the recorded one. True when removed.
// Only a name of one of the program's own work-file forms: a record naming anything else (a line
// planted or damaged) removes nothing, whatever device and inode it claims.
bool RemoveRecorded(int dirFd, const Record& r) {
    if (!IsWorkFileName(r.name)) return false;
    struct stat st;
    if (::fstatat(dirFd, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_dev) != r.dev || uint64_t(st.st_ino) != r.ino)
        return false;
    return ::unlinkat(dirFd, r.name.c_str(), 0) == 0;
}

// The clean-up: every record that `concerns` names and whose owner is gone has its file removed
// from the folder `folderOf` gives (-1: the folder is gone, the record is only dropped). Records of
// live owners, and those not concerned, stay.
int Clean(const std::function<bool(const Record&)>& concerns, const std::function<int(const Record&)>& folderOf,
          const std::function<void()>& doneWithFolders = {}) {
    Journal journal(false);
    if (!journal.Open()) return 0;
    std::vector<Record> records = journal.Read(), kept;
    int removed = 0;
    bool changed = false;
    for (Record& r : records) {
        if (!concerns(r) || !OwnerGone(r)) {
            kept.push_back(std::move(r));
            continue;
        }
        changed = true;
        const int dirFd = folderOf(r);
        if (dirFd >= 0 && RemoveRecorded(dirFd, r)) ++removed;
    }
    if (doneWithFolders) doneWithFolders();
    if (changed || journal.Lines() != kept.size()) journal.Rewrite(kept);
    return removed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string RandomHex(size_t digits) {
    // Names need only be unlikely to be taken (every creation is exclusive): a generator of this
    // thread, seeded once, spares a system call per name.
    thread_local std::mt19937_64 random{[] {
        uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed))
            seed = uint64_t(::getpid()) << 32 ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return seed;
    }()};
    static const char kDigits[] = "0123456789abcdef";
    std::string s(digits, '0');
    uint64_t bits = 0;
    for (size_t i = 0; i < digits; ++i, bits >>= 4) {
        if (i % 16 == 0) bits = random();
        s[i] = kDigits[bits & 15];
    }
    return s;
}

std::string WorkFileName(std::string_view target) {
    const std::string suffix = std::string(kCopySuffix) + RandomHex(8);
    const size_t room = 255 - 1 - suffix.size();
    if (target.size() > room) target = target.substr(0, room);
    std::string name;
    name.reserve(1 + target.size() + suffix.size());
    name += '.';
    name += target;
    name += suffix;
    return name;
}

std::string PartFileName() { return std::string(kPartPrefix) + RandomHex(12) + std::string(kPartSuffix); }

bool IsWorkFileName(std::string_view name) {
    // ".vexlo-XXXXXXXXXXXX.part" (an extraction)
    if (name.size() == kPartPrefix.size() + 12 + kPartSuffix.size() && name.substr(0, kPartPrefix.size()) == kPartPrefix &&
        name.substr(name.size() - kPartSuffix.size()) == kPartSuffix &&
        AllLowerHex(name.substr(kPartPrefix.size(), 12)))
        return true;
    // ".scrivlet-XXXXXX" (the editor)
    if (name.size() == kEditorPrefix.size() + 6 && name.substr(0, kEditorPrefix.size()) == kEditorPrefix &&
        AllAlnum(name.substr(kEditorPrefix.size())))
        return true;
    // ".vexlo-part-PID-XXXXXXXX" (a download)
    if (name.size() > kDownloadPrefix.size() + 1 + 8 && name.substr(0, kDownloadPrefix.size()) == kDownloadPrefix) {
        const std::string_view pid = name.substr(kDownloadPrefix.size(), name.size() - kDownloadPrefix.size() - 9);
        if (!pid.empty() && pid.size() <= 10 && pid[0] != '0' &&
            std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            name[name.size() - 9] == '-' && AllLowerHex(name.substr(name.size() - 8)))
            return true;
    }
    // ".NAME.XXXXXXXX.tmp" (an archive written aside) with a name of at least one byte
    if (name.size() >= 2 + 1 + 8 + kArchiveSuffix.size() && name[0] == '.' &&
        name.substr(name.size() - kArchiveSuffix.size()) == kArchiveSuffix) {
        const size_t dot = name.size() - kArchiveSuffix.size() - 9;
        if (name[dot] == '.' && AllLowerHex(name.substr(dot + 1, 8))) return true;
    }
    // "NAME.XXXXXX.part" (a disc image read from a drive) with a name of at least one byte
    if (name.size() >= 1 + 1 + 6 + kPartSuffix.size() && name.substr(name.size() - kPartSuffix.size()) == kPartSuffix) {
        const size_t dot = name.size() - kPartSuffix.size() - 7;
        if (name[dot] == '.' && AllLowerHex(name.substr(dot + 1, 6))) return true;
    }
    // ".NAME.XXXXXX" (a settings file) with a name of at least one byte
    if (name.size() >= 2 + 1 + 6 && name[0] == '.' && name[name.size() - 7] == '.' &&
        AllLowerHex(name.substr(name.size() - 6)))
        return true;
    // ".NAME.vexlo-XXXXXXXX" (a copy, and the other whole-file writers) with a name of at least one byte
    const size_t tail = kCopySuffix.size() + 8;
    return name.size() >= 2 + tail && name[0] == '.' &&
           name.substr(name.size() - tail, kCopySuffix.size()) == kCopySuffix && AllLowerHex(name.substr(name.size() - 8));
}

bool UnnamedWorkFiles() {
    static const bool unnamed = [] {
        const char* forced = std::getenv("VEXLO_NAMED_WORK_FILES");
        return !(forced && *forced);
    }();
    return unnamed;
}

bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string WorkFileJournal() {
    // The state folder is made once per place it names (the variables it follows may change).
    static std::mutex lock;
    static std::string key, path;
    std::string now;
    for (const char* v : {"VEXLO_HOME", "XDG_STATE_HOME", "HOME"}) {
        const char* value = std::getenv(v);
        now += value ? value : "";
        now += '\0';
    }
    std::lock_guard<std::mutex> guard(lock);
    if (path.empty() || now != key) {
        path = StateFolder() + "work-files.journal";
        key = now;
    }
    return path;
}

bool RecordWorkFile(int dirFd, std::string_view name, dev_t dev, ino_t ino) {
    const FolderOf folder(dirFd, name);
    struct stat st;
    if (folder.Fd() < 0 || ::fstat(folder.Fd(), &st) != 0) return false;
    Record r;
    r.pid = ::getpid();
    r.start = OwnStartTime();
    r.dirDev = st.st_dev;
    r.dirIno = st.st_ino;
    r.dev = dev;
    r.ino = ino;
    r.name = folder.Leaf();
    // A name of none of the program's work-file forms is never recorded: no clean-up could take it.
    if (!IsWorkFileName(r.name)) {
        errno = EINVAL;
        return false;
    }
    r.owner = TheOwners().Own(WorkFileJournal());
    // The folder's path, for a clean-up at the next start; its identity is what is trusted.
    char link[64], path[8192];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder.Fd());
    const ssize_t n = ::readlink(link, path, sizeof path);
    if (n > 0 && size_t(n) < sizeof path) r.folder.assign(path, size_t(n));
    Journal journal(true);
    if (!journal.Open()) return false;
    // Grown by the writers' own records and drops: what remains is written compactly.
    if (journal.Size() > kJournalCompactSize) journal.Rewrite(journal.Read());
    return journal.Append(r);
}

bool RecordWorkFile(int dirFd, std::string_view name, int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && RecordWorkFile(dirFd, name, st.st_dev, st.st_ino);
}

void ForgetWorkFile(int dirFd, std::string_view name) {
    const FolderOf folder(dirFd, name);
    struct stat st;
    if (folder.Fd() < 0 || ::fstat(folder.Fd(), &st) != 0) return;
    Journal journal(false);
    if (!journal.Open()) return;
    journal.AppendText(DropLine(::getpid(), st.st_dev, st.st_ino, folder.Leaf()));
}

int RemoveLeftoverWorkFiles(int dirFd) {
    struct stat st;
    if (::fstat(dirFd, &st) != 0) return 0;
    return Clean(
        [&](const Record& r) { return r.dirDev == uint64_t(st.st_dev) && r.dirIno == uint64_t(st.st_ino); },
        [&](const Record&) { return dirFd; });
}

int RemoveLeftoverWorkFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int removed = RemoveLeftoverWorkFiles(fd);
    ::close(fd);
    return removed;
}

int RemoveLeftoverWorkFiles() {
    std::vector<int> opened;
    return Clean([](const Record&) { return true; },
                 [&](const Record& r) {
                     if (r.folder.empty() || r.folder[0] != '/') return -1;
                     const int fd = ::open(r.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                     if (fd < 0) return -1;
                     opened.push_back(fd);
                     struct stat st;
                     // The path leads elsewhere now (a folder renamed, another disk mounted there).
                     if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != r.dirDev || uint64_t(st.st_ino) != r.dirIno)
                         return -1;
                     return fd;
                 },
                 [&] {
                     for (const int fd : opened) ::close(fd);
                 });
}

void WorkFileSweeper::Sweep(int dirFd, const std::string& folder) {
    if (folder == last_) return;
    last_ = folder;
    if (!swept_.insert(folder).second) return;
    if (!loaded_) {
        loaded_ = true;
        Journal journal(false);
        if (journal.Open())
            for (const Record& r : journal.Read())
                if (OwnerGone(r)) folders_.emplace(dev_t(r.dirDev), ino_t(r.dirIno));
    }
    if (folders_.empty()) return;
    struct stat st;
    if ((dirFd == AT_FDCWD ? ::stat(folder.c_str(), &st) : ::fstat(dirFd, &st)) != 0 ||
        !folders_.count({st.st_dev, st.st_ino}))
        return;
    if (dirFd == AT_FDCWD) RemoveLeftoverWorkFiles(folder);
    else RemoveLeftoverWorkFiles(dirFd);
}

int LinkOpenFile(int fd, int dirFd, const char* name) {
    static std::atomic<bool> emptyPathRefused{false};
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, dirFd, name, AT_SYMLINK_FOLLOW);
}

// ---------------------------------------------------------------------------------------------

int TWholeFileWriter::Open(const std::string& target, mode_t mode,
                           std::function<std::string(std::string_view)> hiddenName, bool unnamed) {
    Discard();
    placed_ = false;
    hiddenName_ = hiddenName ? std::move(hiddenName) : [](std::string_view base) { return WorkFileName(base); };
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
    base_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base_.empty()) return EISDIR;
    dirFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return errno;
    // A file that stands at the name (a regular file, not a link: a link is replaced, never written
    // through) gives the new one its owner and mode; the work file is private until it has them.
    struct stat old;
    const bool replacing = ::fstatat(dirFd_, base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const mode_t createMode = replacing ? 0600 : mode;
    auto takeOld = [&]() -> int {
        return replacing ? GiveReplacedOwnerAndMode(fd_, old) : 0;
    };
    if (unnamed && UnnamedWorkFiles()) {
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
        if (fd_ >= 0) {
            unnamed_ = true;
            return takeOld();
        }
        if (!NoUnnamedFiles(errno)) return errno;
    }
    unnamed_ = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hiddenName_(base_);
        fd_ = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, createMode);
        if (fd_ >= 0) {
            hidden_ = name;
            struct stat st;
            if (::fstat(fd_, &st) == 0) own_ = {st.st_dev, st.st_ino};
            // Recorded right after it was made: a writer killed in between leaves a file that no
            // clean-up will take for its own.
            RecordWorkFile(dirFd_, hidden_, fd_);
            return takeOld();
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int TWholeFileWriter::NameIt() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hiddenName_(base_);
        // Recorded before it has the name: a writer killed right after the link leaves a file the
        // next clean-up removes.
        RecordWorkFile(dirFd_, name, st.st_dev, st.st_ino);
        if (LinkOpenFile(fd_, dirFd_, name.c_str()) == 0) {
            hidden_ = name;
            own_ = {st.st_dev, st.st_ino};
            return 0;
        }
        const int error = errno;
        ForgetWorkFile(dirFd_, name);
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

int TWholeFileWriter::Place(bool replace) {
    if (placed_) return 0;
    if (fd_ < 0) return EBADF;
    // Only once it is on the disk: a flush that fails (a full disk, an I/O error) fails the
    // save, and the old file stays as it was.
    // (A file system that keeps no flush at all, EINVAL or ENOSYS, has nothing to fail.)
    while (::fsync(fd_) != 0) {
        if (errno == EINVAL || errno == ENOSYS) break;
        if (errno != EINTR) return errno;
    }
    if (unnamed_ && hidden_.empty()) {
        // A free name costs one link; a file in the way is replaced through a hidden name.
        if (LinkOpenFile(fd_, dirFd_, base_.c_str()) == 0) {
            placed_ = true;
            return 0;
        }
        if (errno != EEXIST || !replace) return errno;
        if (const int error = NameIt()) return error;
    }
    int rc;
    if (replace) {
        rc = ::renameat(dirFd_, hidden_.c_str(), dirFd_, base_.c_str());
    } else {
        rc = ::renameat2(dirFd_, hidden_.c_str(), dirFd_, base_.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: a checked plain rename.
            struct stat st;
            if (::fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else {
                rc = ::renameat(dirFd_, hidden_.c_str(), dirFd_, base_.c_str());
            }
        }
    }
    if (rc != 0) return errno;
    ForgetWorkFile(dirFd_, hidden_);
    hidden_.clear();
    placed_ = true;
    return 0;
}

int TWholeFileWriter::Close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

void TWholeFileWriter::Discard() {
    if (!placed_ && !hidden_.empty() && dirFd_ >= 0) {
        // Only the very file written here: the name is checked against the open file.
        struct stat now;
        if (::fstatat(dirFd_, hidden_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own_.first &&
            now.st_ino == own_.second)
            ::unlinkat(dirFd_, hidden_.c_str(), 0);
        ForgetWorkFile(dirFd_, hidden_);
    }
    hidden_.clear();
    Close();
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    unnamed_ = false;
}

int OpenOwnDataFile(const std::string& path, bool create, mode_t mode) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return -EISDIR;
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -errno;
    int result = -EAGAIN;
    for (int attempt = 0; attempt < 10 && result == -EAGAIN; ++attempt) {
        int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create)
            fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;   // made meanwhile: opened again
        struct stat st {};
        const bool own = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                         st.st_uid == ::geteuid();
        if (own) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            result = fd;
            break;
        }
        const int error = fd >= 0 ? 0 : errno;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && error != ELOOP) {
            result = -error;
            break;
        }
        // A link, a hard link, another user's file or no regular file: never written. A fresh
        // empty file takes the name (a folder stays; what the other names lead to is untouched).
        if (fd >= 0 && S_ISDIR(st.st_mode)) {
            result = -EISDIR;
            break;
        }
        if (!create) {
            result = -ELOOP;
            break;
        }
        if (const int placed = PlaceBytes(path, "", 0, mode)) {
            result = -placed;
            break;
        }
    }
    ::close(dirFd);
    return result == -EAGAIN ? -ELOOP : result;
}

int WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += size_t(n);
    }
    return 0;
}

TScratchFolder::TScratchFolder() {
    for (const std::string& base : {InstanceTempFolder(), TempFolder()}) {
        if (base.empty()) continue;
        std::string pattern = base + (base.back() == '/' ? "" : "/") + "s-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            error_ = errno;
            continue;
        }
        struct stat st;
        if (::lstat(buf.data(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error_ = errno ? errno : ENOTDIR;
            continue;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        path_ = std::string(buf.data()) + "/";
        error_ = 0;
        return;
    }
    if (!error_) error_ = ENOENT;
}

TScratchFolder::~TScratchFolder() {
    if (path_.empty()) return;
    const std::string folder = path_.substr(0, path_.size() - 1);
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : folder.substr(0, slash), leaf = folder.substr(slash + 1);
    const int parentFd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return;
    struct stat st;
    // Only the folder made here: a name that leads elsewhere now is left alone.
    if (::fstatat(parentFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_) {
        const int dirFd = ::openat(parentFd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (dirFd >= 0 && ::fstat(dirFd, &opened) == 0 && opened.st_dev == dev_ && opened.st_ino == ino_) {
            EmptyFolderAt(dirFd, folder);
            ::unlinkat(parentFd, leaf.c_str(), AT_REMOVEDIR);
        }
        if (dirFd >= 0) ::close(dirFd);
    }
    ::close(parentFd);
}

int PlaceBytes(const std::string& target, const void* data, size_t size, mode_t mode, bool replace) {
    TWholeFileWriter work;
    if (const int error = work.Open(target, mode)) return error;
    int error = WriteAll(work.Fd(), data, size);
    if (!error) error = work.Place(replace);
    if (const int closed = work.Close(); closed && !error) error = closed;
    return error;
}

int PlaceCopyOf(int fromFd, const std::string& target, mode_t mode, bool replace) {
    TWholeFileWriter work;
    if (const int error = work.Open(target, mode)) return error;
    int error = 0;
    loff_t in = 0;
    bool plain = false;
    std::vector<char> buf;
    for (;;) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(fromFd, &in, work.Fd(), nullptr, size_t(1) << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) &&
                in == 0) {
                plain = true;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = ::pread(fromFd, buf.data(), buf.size(), in);
            if (n > 0) {
                if ((error = WriteAll(work.Fd(), buf.data(), size_t(n)))) break;
                in += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
    }
    if (!error) error = work.Place(replace);
    if (const int closed = work.Close(); closed && !error) error = closed;
    return error;
}

}  // namespace vexlo::platform

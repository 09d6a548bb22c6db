/*
 * Helper functions used across the archive code: paths and file checks, byte and text fields,
 * entry names, ZIP header signatures and header encryption, and date conversion. Paths are plain
 * strings split at "/", and the file functions turn stat results into DOS attribute bits that the
 * writability checks then test. Stored names are decoded to UTF-8 on the way in and encoded to
 * code page 866 or flagged UTF-8 on the way out. Dates meet in TDateTime, a day count with the
 * time as its fraction. Most functions keep no state, but TSeedKeyRecord advances with each byte,
 * so bytes must pass through it in stream order.
 */
#include "archive/core/zivGbls.h"
#include "archive/core/LongPaths.h"

#include "archive/core/zivConsts.h"
#include "archive/core/zivStreams.h"
#include "platform/CodePages.h"
#include "platform/FileInfo.h"
#include "platform/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vexlo::archive {

namespace cp = vexlo::platform;

// ---------------------------------------------------------------------------------------------

bool IsArchiveKind(TArcType kind) { return kind > atUnknown && kind <= atZoo; }

// OemToAnsiEntryName relies on this to decide whether flag bit 0x0800 may be read as the UTF-8
// mark, so a kind added here also changes how its names are decoded.
bool IsZipKind(TArcType kind) {
    switch (kind) {
    case atJar: case atJarExe: case atZip: case atZipExe: case atZipDS: case atZipMV: return true;
    default: return false;
    }
}

const char* ArcTypeName(TArcType kind) {
    // Indexed directly by the enum value, so the order here must follow TArcType exactly; a new
    // kind needs its name at the same position.
    static const char* const names[kArcTypeCount] = {
        "atNA", "atUnsupported", "atFileOpenErr", "atUnknown", "atAce", "atAceExe", "atArc",
        "atArcExe", "atArj", "atArjExe", "atB64", "atBh", "atBhExe", "atBz2", "atCab", "atCabExe",
        "atGZip", "atHA", "atJar", "atJarExe", "atLha", "atLhaExe", "atLzh", "atLzhExe", "atMsGZ",
        "atPak", "atPakExe", "atRar", "atRarExe", "atTar", "atTarGz", "atTarBz", "atUUE", "atZip",
        "atZipExe", "atZipDS", "atZipMV", "atZoo"};
    return kind < kArcTypeCount ? names[kind] : "?";
}

bool IsEncryptedMethod(TEncryptionMethod m) { return m != emNone && m != emUnsupported; }
// Depends on the order of the enumerators: whatever is declared before emPkAes1_128 passes.
bool IsNonPkEncryption(TEncryptionMethod m) { return m < emPkAes1_128; }

// ---------------------------------------------------------------------------------------------
// Paths

std::string AppendDirTail(const std::string& path) {
    // An empty path stays empty; adding the slash would turn "no folder" into the root folder.
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

std::string RemoveDirTail(const std::string& path) {
    // Takes off one slash at most, so "/" becomes an empty string and "a//" becomes "a/".
    if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // Without a folder the result is empty rather than the bare name, so callers can test for it.
    if (dir.empty()) return {};
    if (dir.back() == '/') return dir + name;
    return dir + '/' + name;
}

std::string GetFileExt(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    // A dot that belongs to a folder name does not count: "a.b/c" has no extension. The dot is
    // part of the result, so "x.tar.gz" gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return name.substr(dot);
}

std::string SetFileExt(const std::string& name, const std::string& ext) {
    std::string old = GetFileExt(name);
    // The new extension must bring its own dot: "a/b.zip" with ".tmp" becomes "a/b.tmp". A name
    // without an extension simply gets it appended.
    return name.substr(0, name.size() - old.size()) + ext;
}

std::string GetFilePath(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string GetFileDir(const std::string& name) {
    std::string p = GetFilePath(name);
    // The root keeps its slash: "/a" gives "/", while "/a/b" gives "/a" and a bare "a" gives an
    // empty string.
    if (p.size() > 1) p.pop_back();
    return p;
}

std::string GetFileName(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string CurrentDirectory() {
    std::string buf(4096, '\0');
    if (!getcwd(buf.data(), buf.size())) return "/";
    buf.resize(strlen(buf.c_str()));
    return buf;
}

std::string GetTempDirectory() {
    const char* t = getenv("TMPDIR");
    // TMPDIR counts only when it names an existing folder; unset, empty or stale values fall back
    // to /tmp.
    std::string d = (t && *t && DirExists(t)) ? t : "/tmp";
    return AppendDirTail(d);
}

bool DirExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExistsAttr(const std::string& name) {
    struct stat st;
    // Anything that is not a folder counts, devices and pipes included. stat follows links, so a
    // link whose target is gone is reported as absent.
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsNonRegularFile(const std::string& name) {
    struct stat st;
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string NotRegularFileReason(const std::string& name) {
    return platform::NotRegularFileText(platform::SpecialFileAt(name));
}

int OpenRegularForReading(const std::string& name) {
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and
        // O_NOCTTY keeps a terminal from becoming the controlling one. A signal that interrupts
        // the open leads to a retry.
        fd = OpenLongPath(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    // The type is checked on the open descriptor, not on the name, so the file checked is the file
    // that will be read even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode was only needed for the open; the caller gets a descriptor with ordinary
    // blocking reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Attributes in the DOS bit layout (DESIGN.md section 5): 0x10 folder, 0x01 this user cannot
// write, 0x02 a name that starts with "."; the rest never on Linux.
int GetFileAttr(const std::string& name) {
    struct stat st;
    // -1 has all its bits set, so callers must test for a negative result before they look at
    // single bits, as FindFileAttr and IsFileWriteable do.
    if (name.empty() || stat(name.c_str(), &st) != 0) return -1;
    int attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= 0x10;
    if (access(name.c_str(), W_OK) != 0) attr |= 0x01;
    // The trailing slash goes first; otherwise "a/.b/" would have an empty base name and miss the
    // 0x02 bit.
    std::string base = GetFileName(RemoveDirTail(name));
    if (!base.empty() && base[0] == '.') attr |= 0x02;
    return attr;
}

bool FindFileAttr(const std::string& name, int& attr) {
    attr = 0;
    int a = GetFileAttr(name);
    if (a < 0 || (a & 0x10)) return false;
    attr = a;
    return true;
}

bool IsFileWriteable(const std::string& name) {
    int a = GetFileAttr(name);
    // Stricter than a permission check: a name starting with "." gets 0x02 from GetFileAttr and so
    // counts as not writeable, as does a folder.
    return a >= 0 && (a & (0x10 | 0x01 | 0x02 | 0x04)) == 0;
}

bool IsEmptyDir(const std::string& dir) {
    // A folder that holds nothing at all: the folders above it need no entries of their own (their
    // names are in its path), and a chain of folders is looked at once per level, not once per
    // level below each. Any depth: the folder is opened a piece at a time when its path is long.
    const int fd = OpenLongPath(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed here.
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        // A folder that cannot be opened, a missing one included, is reported as empty.
        return true;
    }
    bool empty = true;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
bool DeleteDir(const std::string& path) { return rmdir(RemoveDirTail(path).c_str()) == 0; }

bool ForceDirectory(const std::string& path) {
    if (DirExists(path)) return true;
    if (path.empty()) return false;
    // The added slash lets the loop reach the last folder too. For "/a/b" it makes "/a" and then
    // "/a/b"; starting at index 1 skips the root.
    std::string full = AppendDirTail(path);
    for (size_t i = 1; i < full.size(); ++i)
        if (full[i] == '/') mkdir(full.substr(0, i).c_str(), 0777);
    // The mkdir results are ignored, since levels that already exist fail with EEXIST; this final
    // check decides the outcome.
    return DirExists(path);
}

bool CreateDirTree(const std::string& path) {
    if (path.empty()) throw Exception(ErrorText(E_CREATEDIR));
    std::string p = RemoveDirTail(path);
    if (p.size() >= 2 && !DirExists(p)) {
        std::string parent = GetFileDir(p);
        // Parents are made before the child, and the recursion climbs until it meets a folder that
        // exists. A parent that fails stops the levels below it from being tried.
        if (!parent.empty() && parent != p) return CreateDirTree(parent) && MakeDir(p);
    }
    return true;
}

// Only the read-only bit means something on Linux: it clears or sets the owner's write bit.
// The file the name holds itself, never what a link there points to.
bool SetFileAttr(const std::string& name, int attr) {
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    // The folder is opened once and the leaf is then addressed relative to it, so the stat and the
    // mode change work in the same folder even if the path to it is renamed in between.
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    struct stat st;
    bool ok = false;
    if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
        mode_t m = st.st_mode & 07777;
        // Setting read-only removes write permission from owner, group and others, while clearing
        // it gives back only the owner's: 0666 becomes 0444 and then 0644.
        mode_t want = (attr & 0x01) ? (m & ~mode_t(0222)) : (m | S_IWUSR);
        // When the mode is already right nothing is written, so this succeeds even on a file whose
        // mode the user may not change.
        ok = want == m || vexlo::platform::SetModeAt(dirFd, leaf, want, &st) == 0;
    }
    close(dirFd);
    return ok;
}

uint32_t GetFileAge(const std::string& name) {
    struct stat st;
    // 0xFFFFFFFF marks failure and cannot be mistaken for a date, because its month field would be
    // 15.
    if (stat(name.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return UnixToDosTime(st.st_mtime);
}

bool MakeTempFileName(const std::string& dir, std::string& name) {
    std::string folder = DirExists(dir) ? AppendDirTail(dir) : GetTempDirectory();
    if (!DirExists(folder) && !ForceDirectory(folder)) return false;
    std::string templ = folder + "zivXXXXXX";
    // mkstemp replaces the X's in place and creates the file, which reserves the name. The empty
    // file stays on disk, so the caller has to overwrite or remove it.
    int fd = mkstemp(templ.data());
    if (fd < 0) return false;
    close(fd);
    name = templ;
    return true;
}

bool IsDirWritable(const std::string& path) {
    std::string folder = GetFileDir(AppendDirTail(path));
    if (folder.empty()) folder = path;
    // Creating entries in a folder needs search permission as well as write permission.
    if (DirExists(folder)) return access(folder.c_str(), W_OK | X_OK) == 0;
    // A missing folder is tested by creating it; afterwards the last level is removed again.
    if (!ForceDirectory(folder)) return false;
    DeleteDir(folder);
    return true;
}

int CountSeparators(const std::string& path) {
    int n = 0;
    for (char c : path) n += (c == '/' || c == '\\');
    return n;
}

void ShallowestFolder(const std::vector<std::string>& list, std::string& folder) {
    if (list.empty()) return;
    folder = GetFilePath(list[0]);
    int best = CountSeparators(folder);
    for (size_t i = 1; i < list.size(); ++i) {
        int c = CountSeparators(list[i]);
        // On a tie the later entry wins. For "a/b/c", "a/x", "b/y" the folder goes from "a/b/" to
        // "a/" and ends as "b/". An empty list leaves the caller's value untouched.
        if (c <= best) {
            best = c;
            folder = GetFilePath(list[i]);
        }
    }
}

int CompareNames(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes after ASCII upper-casing, so non-ASCII bytes sort after ASCII
        // ones and keep their case. When one name is a prefix of the other, the shorter comes
        // first.
        int x = (unsigned char)UpCaseChar(a[i]), y = (unsigned char)UpCaseChar(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool IsUncPath(const std::string& path) { return path.size() >= 3 && path[0] == '/' && path[1] == '/'; }

std::string GetShortName(const std::string& name) { return name; }

std::string GetLongName(const std::string& name) {
    char buf[PATH_MAX];
    // realpath needs the file to exist and also resolves links; when it fails the name is returned
    // unchanged.
    if (realpath(name.c_str(), buf)) return buf;
    return name;
}

bool EraseFile(const std::string& name, TDeleteOptions options, const TTrashProc& trash) {
    if (!FileExistsAttr(name)) return false;
    // The result does not matter here: SetFileAttr refuses links, and the removal goes ahead
    // regardless.
    SetFileAttr(name, 0);
    // Without a trash handler an undoable delete falls through to a permanent one.
    if (options == doAllowUndo && trash) return trash(name);
    return unlink(name.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------
// Strings

char LastChar(const std::string& s) { return s.empty() ? '\0' : s.back(); }
// Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through UpperStr and
// CompareNames intact.
char UpCaseChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string LowerStr(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

std::string UpperStr(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = UpCaseChar(c);
    return r;
}

std::string BackslashToSlash(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

std::string SlashToBackslash(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '/') c = '\\';
    return r;
}

// The platform form of a stored path uses "/" (DESIGN.md section 5); "\" and 0xFF are turned
// into it, except the trail byte of a double-byte character.
std::string NormalizeEntryPath(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        // These ranges are treated as lead bytes, and the byte after one is copied unexamined. The
        // pair 0x83 0x5C therefore survives, although 0x5C alone would become "/". A lead byte at
        // the very end is copied by itself.
        if ((c >= 128 && c <= 159) || (c >= 224 && c <= 253)) {
            r += char(c);
            if (i + 1 < s.size()) r += s[++i];
            continue;
        }
        r += (c == '\\' || c == 255) ? '/' : char(c);
    }
    // Trims spaces and control characters at both ends; a name made only of them becomes empty.
    size_t b = 0, e = r.size();
    while (b < e && (unsigned char)r[b] <= 32) ++b;
    while (e > b && (unsigned char)r[e - 1] <= 32) --e;
    return r.substr(b, e - b);
}

// Cuts the first token off s and drops the delimiter: "a;b;c" leaves token "a" and s "b;c". When
// there is no delimiter the token takes everything and s is emptied, which is what ends a loop
// that runs until s is empty.
void SplitFirst(std::string& s, char delim, std::string& token) {
    size_t p = s.find(delim);
    if (p == std::string::npos) {
        token = s;
        s.clear();
    } else {
        token = s.substr(0, p);
        s.erase(0, p + 1);
    }
}

void ReadTextLine(const uint8_t* buffer, size_t size, size_t& pos, std::string& line) {
    line.clear();
    if (pos >= size) return;
    size_t n = 0;
    do {
        line += char(buffer[pos++]);
        ++n;
        if (pos >= size) return;
        uint8_t c = buffer[pos];
        if (c == 13 || c == 10 || c == 0 || c == '"') {
            // Reaching a terminator ends the whole buffer, not just the line: "ab", CR, "cd" gives
            // "ab", and the next call gives an empty line. Only the 256-byte limit leaves pos
            // where a further call can continue.
            pos = size;
            return;
        }
    } while (n < 256);
}

// Suits fixed-width fields, which have no terminating NUL when they are full; no byte past max is
// read.
std::string PCharToStr(const char* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(p, n);
}

bool SameBytes(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }
uint32_t SwapWords(uint32_t v) { return (v >> 16) | (v << 16); }
int FilterAttributes(int attr) { return attr & (0x80 | 0x20 | 0x01 | 0x02 | 0x08 | 0x04 | 0x10 | 0x4000); }

int CalcPercent(int64_t total, int64_t part) {
    if (total <= 0) return 0;
    // Halves go to the even number under the default rounding mode: 1 of 200 gives 0 and 3 of 200
    // gives 2.
    double v = std::nearbyint(double(part) * 100.0 / double(total));
    if (v < 0) return 0;
    if (v > 100) return 100;
    return int(v);
}

int CalcRatio(int64_t unpacked, int64_t packed) {
    // The result is the share saved, so 1000 bytes packed to 250 give 75. Data that did not shrink
    // gives 0 instead of a negative number.
    if (unpacked <= 0 || unpacked <= packed) return 0;
    return int(std::nearbyint(double(unpacked - packed) * 100.0 / double(unpacked)));
}

int64_t OctalToInt(std::string_view s) {
    int64_t v = 0;
    // Characters other than octal digits are skipped, so space or NUL padding needs no trimming:
    // "0000644 " gives 420.
    for (char c : s)
        if (c >= '0' && c <= '7') v = v * 8 + (c - '0');
    return v;
}

void IntToOctalField(uint64_t value, int width, bool nulLast, char fill, char* buffer) {
    if (width <= 0) return;
    memset(buffer, fill, size_t(width));
    buffer[width - 1] = nulLast ? '\0' : ' ';
    // The last byte is the terminator, so digits run leftwards from width - 2. Value 420 in width
    // 8 with fill '0' and nulLast gives "0000644" and a NUL. Zero still writes one digit, and high
    // digits that do not fit are dropped.
    int i = width - 2;
    do {
        if (i < 0) break;
        buffer[i--] = char('0' + (value & 7));
        value >>= 3;
    } while (value != 0);
}

void GetDeflateLevelName(TArcType kind, int level, std::string& name) {
    static const char* const zipNames[] = {"DFLT-N", "DFLT-X", "DFLT-F", "DFLT-S"};
    static const char* const bhNames[] = {"BZip2-N", "BZip2-X", "BZip2-F", "BZip2-S"};
    const char* const* names = (kind == atBh || kind == atBhExe) ? bhNames : zipNames;
    // Levels 0 and 1, and values not listed below, keep the "-N" name.
    int idx = 0;
    if (level == 2 || level == 3) idx = 1;
    else if (level == 4 || level == 5) idx = 2;
    else if (level == 6) idx = 3;
    name = names[idx];
    if (name.empty()) name = "Deflate";
}

void FillArchiveExtensions(std::vector<std::string>& list) {
    std::string text = ErrorText(S_ALLARCHIVES);
    size_t bar = text.find('|');
    // The patterns follow the first "|" of the text; without one the list gets nothing.
    text = bar == std::string::npos ? std::string() : text.substr(bar + 1);
    std::string token;
    int count = 0;
    while (!text.empty() && count < 101) {
        SplitFirst(text, ';', token);
        size_t dot = token.find('.');
        if (dot == std::string::npos) continue;
        // Stored from the first dot on and in lower case, so "*.ZIP" is added as ".zip". Entries
        // are appended to what the list already holds.
        list.push_back(LowerStr(token.substr(dot)));
        ++count;
    }
}

void StrToPCharBuf(const std::string& s, char* buf, size_t size) {
    if (size == 0) return;
    // Truncates to leave room for the NUL. The cut is made by bytes and may fall inside a UTF-8
    // character.
    size_t n = std::min(s.size(), size - 1);
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
}

void ReadStreamString(TStream32* stream, int64_t& offset, std::string& s) {
    char buf[256] = {};
    int64_t got = 0;
    if (stream && stream->Seek(offset, soFromBeginning) == offset) got = stream->Read(buf, 256);
    s = PCharToStr(buf, size_t(got > 0 ? got : 0));
    // Steps over the string and its NUL: "abc" at offset 100 moves the offset to 104. A null
    // stream or a failed seek gives an empty string and still advances by one.
    offset += int64_t(s.size()) + 1;
}

void ReadStreamChars(TStream32* stream, int count, std::string& s) {
    if (count > 511) count = 511;
    s.clear();
    if (!stream || count <= 0) return;
    s.resize(size_t(count));
    int64_t got = stream->Read(s.data(), count);
    // A short read shrinks the string to what arrived, and a failed one leaves it empty.
    s.resize(size_t(got > 0 ? got : 0));
}

void ReadStreamStringAt(TStream32* stream, int64_t& offset, uint16_t count, std::string& s) {
    if (stream) stream->Seek(offset, soFromBeginning);
    ReadStreamChars(stream, count, s);
    // Moves by the full count even when fewer characters were returned, so the next field is found
    // in its place: a count of 600 yields at most 511 characters but advances 600.
    offset += count;
}

bool IsGZipMagic(uint16_t m) {
    // The words are read low byte first, so 0x8B1F is the gzip signature 1F 8B; the other accepted
    // values share the first byte 1F.
    return m == 0x8B1F || m == 0x9E1F || m == 0x9D1F || m == 0xA01F || m == 0x1E1F;
}

// ---------------------------------------------------------------------------------------------
// Entry names

std::string DecodeEntryName(std::string_view raw, bool utf8Flag, bool translateOem, int host) {
    std::string s;
    if (utf8Flag) {
        // The flag is not taken at its word: a flagged name that is not valid UTF-8 is decoded as
        // code page 866 instead of passing broken text on.
        s = cp::IsValidUtf8(raw) ? std::string(raw) : cp::CodePageToUtf8(raw, cp::CodePage::Cp866);
    } else if (translateOem) {
        s = cp::CodePageToUtf8(raw, cp::CodePage::Cp866);
    } else if (cp::IsValidUtf8(raw)) {
        s = std::string(raw);
    } else {
        // Reached only for unflagged names that are not valid UTF-8; host 0 selects the DOS code
        // page, other hosts the Windows one.
        s = cp::CodePageToUtf8(raw, host == 0 ? cp::CodePage::Cp866 : cp::CodePage::Cp1251);
    }
    return s;
}

std::string OemToAnsiEntryName(TArcType kind, bool hostKnown, int host, uint16_t flags,
                               std::string_view raw, bool translateOem) {
    bool utf8 = IsZipKind(kind) && (flags & 0x0800);
    // An unknown host is treated as a DOS one, both here and in the 0 passed to DecodeEntryName.
    const bool dosHost = !hostKnown || host == 0 || host == 11 || host == 14 || host == 6 || host == 10;
    // OEM names come from DOS and Windows hosts; a Unix host's names that are valid UTF-8 are taken
    // as UTF-8 whatever the translation option says (zip on Linux stores them so, without the flag).
    const bool oem = translateOem && (dosHost || !cp::IsValidUtf8(raw));
    std::string s = DecodeEntryName(raw, utf8, oem, hostKnown ? host : 0);
    // DOS and Windows hosts separate folders with "\"; Unix hosts may not, and keep it.
    if (dosHost) {
        for (char& c : s)
            if (c == '\\') c = '/';
    }
    return s;
}

bool IsOemRoundTrip(const std::string& name) { return cp::FitsCodePage(name, cp::CodePage::Cp866); }

// Returns the bytes to store and sets utf8Flag to match, so the two must be written together.
// ASCII names need neither conversion nor flag. With translateOem, a name that fits code page 866
// is stored in it unflagged; other names stay UTF-8 with the flag set.
std::string AnsiToOemEntryName(const std::string& name, bool translateOem, bool& utf8Flag) {
    utf8Flag = false;
    bool ascii = true;
    for (unsigned char c : name) ascii &= c < 0x80;
    if (ascii) return name;
    std::string out;
    if (translateOem && cp::Utf8ToCodePage(name, cp::CodePage::Cp866, out)) return out;
    utf8Flag = true;
    return name;
}

uint16_t VersionMadeBy(const std::string& name) {
    // The low byte is 20 in both cases (0x14); the high byte is the host, 0 or 11.
    // OemToAnsiEntryName counts both among the DOS hosts, so reading the name back turns "\" into
    // "/".
    return IsOemRoundTrip(name) ? 20 : 0x0B14;
}

// ---------------------------------------------------------------------------------------------
// ZIP headers

uint32_t GetHeaderSignature(int kind, bool encryptHeaders) {
    switch (kind) {
    case 0: return encryptHeaders ? SIG_LOCAL_E : SIG_LOCAL;
    case 1: return encryptHeaders ? SIG_CENTRAL_E : SIG_CENTRAL;
    // The end record gets its plain signature whatever encryptHeaders says, unlike the local and
    // central records.
    case 2: return SIG_END;
    default: return SIG_SPAN;
    }
}

// The signature has to belong to the expected kind: a central signature where a local one is
// expected gives htNone. encrypted is reset first, so it is false on every failure.
THeaderType GetHeaderType(uint32_t sig, int expected, bool& encrypted) {
    encrypted = false;
    switch (expected) {
    case 0:
        if (sig == SIG_LOCAL) return htLocal;
        if (sig == SIG_LOCAL_E) { encrypted = true; return htLocal; }
        break;
    case 1:
        if (sig == SIG_CENTRAL) return htCentral;
        if (sig == SIG_CENTRAL_E) { encrypted = true; return htCentral; }
        break;
    case 2:
        if (sig == SIG_END || sig == SIG_ALTEND) return htEnding;
        if (sig == SIG_END_E || sig == SIG_ALTEND_E) { encrypted = true; return htEnding; }
        break;
    default: break;
    }
    return htNone;
}

int GetHeaderSize(uint32_t sig, int kind) {
    switch (kind) {
    // Sizes leave out the 4-byte signature: a ZIP local header has 30 fixed bytes, hence 26, a
    // central one 46, hence 42, and the end record 22, hence 18.
    case 0: return 26;
    case 1: return 42;
    case 2: return (sig == SIG_END || sig == SIG_END_E) ? 18 : 42;
    default: return 0;
    }
}

bool IsEncryptedHeaderSig(uint32_t s) {
    return s == SIG_LOCAL_E || s == SIG_CENTRAL_E || s == SIG_END_E || s == SIG_ALTEND_E;
}
bool IsZipEntrySig(uint32_t s) {
    return s == SIG_LOCAL || s == SIG_LOCAL_E || s == SIG_CENTRAL || s == SIG_CENTRAL_E;
}
bool IsAltEndSignature(uint32_t s) { return s == SIG_ALTEND || s == SIG_ALTEND_E; }

// Takes the plain byte, never the encrypted one, and the three steps must stay in this order
// because each key uses the one just updated. The arithmetic depends on 32-bit wraparound.
void TSeedKeyRecord::Update(uint8_t plain) {
    Key0 = CRC32Byte(Key0, plain);
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
    Key2 = CRC32Byte(Key2, uint8_t(Key1 >> 24));
}

uint8_t TSeedKeyRecord::StreamByte() const {
    // t is at most 0xFFFF, so the product fits in 32 bits. The keys do not change here; only
    // Update moves the stream on.
    uint32_t t = (Key2 & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

void TSeedKeyRecord::Decrypt(uint8_t* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        buf[i] ^= StreamByte();
        // The byte is already plain here, which is what Update needs to stay in step with Encrypt.
        Update(buf[i]);
    }
}

void TSeedKeyRecord::Encrypt(uint8_t* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t k = StreamByte();
        // Update has to see the plain byte, so it runs before the buffer is overwritten; the
        // stream byte was taken beforehand because Update changes it.
        Update(buf[i]);
        buf[i] ^= k;
    }
}

namespace {
// The bytes after the 4-byte signature, as many as the record kind has and the buffer holds.
size_t HeaderBodyLength(const uint8_t* record, size_t recordLen, int kind) {
    // The signature is read before recordLen is compared, so the record must hold at least 4
    // bytes. A central record cut to 30 bytes gives 26 instead of 42.
    size_t n = size_t(GetHeaderSize(GetLE32(record), kind));
    if (n + 4 > recordLen) n = recordLen > 4 ? recordLen - 4 : 0;
    return n;
}
}  // namespace

void DecryptHeader(uint8_t* record, size_t recordLen, int kind, TSeedKeyRecord& keys,
                   const TSeedKeyRecord& seed) {
    // Each header starts again from the seed, so headers can be decrypted in any order. The
    // signature stays unencrypted, since the body length is derived from it. On return keys has
    // advanced past the body and can carry on with the bytes that follow.
    keys = seed;
    keys.Decrypt(record + 4, HeaderBodyLength(record, recordLen, kind));
}

void EncryptHeader(uint8_t* record, size_t recordLen, int kind, TSeedKeyRecord& keys,
                   const TSeedKeyRecord& seed) {
    keys = seed;
    keys.Encrypt(record + 4, HeaderBodyLength(record, recordLen, kind));
}

// ---------------------------------------------------------------------------------------------
// Dates

namespace {
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 0001-01-01 to the date (proleptic Gregorian).
int64_t DayNumber(int y, int m, int d) {
    // Counts the whole years before y, so 0001-01-01 is day 0; the divisions add the leap days of
    // those years.
    int64_t yy = y - 1;
    int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400;
    for (int i = 1; i < m; ++i) n += kMonthDays[IsLeapYear(y)][i - 1];
    return n + d - 1;
}
// TDateTime 0 falls on this day, which DayNumber counts as 693593.
const int64_t kEpochDay = DayNumber(1899, 12, 30);
}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool TryMakeDate(int y, int m, int d, TDateTime& date) {
    // The month is checked before it indexes the table, so the order of these tests matters. On
    // failure date is left unset.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kMonthDays[IsLeapYear(y)][m - 1])
        return false;
    date = double(DayNumber(y, m, d) - kEpochDay);
    return true;
}

TDateTime EncodeDateSafe(int y, int m, int d) {
    TDateTime t;
    return TryMakeDate(y, m, d, t) ? t : kDateTime1980;
}

TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s) {
    TDateTime t;
    if (!TryMakeDate(y, mo, d, t)) return kDateTime1980;
    // The time fields are not checked: 12:00 adds 0.5, and hour 24 runs on into the next day.
    return t + (h * 3600 + mi * 60 + s) / 86400.0;
}

bool DecodeDateTime(TDateTime t, int& y, int& mo, int& d, int& h, int& mi, int& s) {
    // The lower bound is 0001-01-01, day 0 of DayNumber, and 2958466 is where year 10000 begins.
    // NaN and infinities are refused before any conversion to an integer.
    if (!std::isfinite(t) || t < -693593.0 || t > 2958466.0) return false;
    // floor keeps the time of day positive for dates before the epoch: -0.25 is day -1 at 18:00.
    double dayf = std::floor(t);
    int64_t secs = int64_t(std::llround((t - dayf) * 86400.0));
    int64_t day = int64_t(dayf) + kEpochDay;
    // Rounding to seconds can reach a full day: 23:59:59.7 becomes 00:00:00 of the next day.
    if (secs >= 86400) { secs -= 86400; ++day; }
    // Civil date from the day number.
    int64_t n = day;
    int64_t y400 = n / 146097; n %= 146097;
    // The last day of a 400-year cycle would come out as a fifth century: for 2000-12-31 n is
    // 146096, and 146096 / 36524 is 4. The cap keeps it in the fourth, and y1 below needs the same
    // for the last day of a leap year.
    int64_t y100 = n / 36524; if (y100 == 4) y100 = 3; n -= y100 * 36524;
    int64_t y4 = n / 1461; n %= 1461;
    int64_t y1 = n / 365; if (y1 == 4) y1 = 3; n -= y1 * 365;
    y = int(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    int leap = IsLeapYear(y);
    mo = 1;
    while (mo <= 12 && n >= kMonthDays[leap][mo - 1]) n -= kMonthDays[leap][mo++ - 1];
    d = int(n) + 1;
    h = int(secs / 3600);
    mi = int(secs / 60 % 60);
    s = int(secs % 60);
    return true;
}

TDateTime AddMonths(int months, TDateTime date) {
    int y, mo, d, h, mi, s;
    if (!DecodeDateTime(date, y, mo, d, h, mi, s)) return date;
    y += months / 12;
    // The remainder lies between -11 and 11, so one correction by 12 in either direction is
    // enough.
    mo += months % 12;
    if (mo < 1) { mo += 12; --y; }
    if (mo > 12) { mo -= 12; ++y; }
    int len = kMonthDays[IsLeapYear(y)][mo - 1];
    // A day the target month lacks becomes its last day: 2023-01-31 plus one month is 2023-02-28.
    if (d > len) d = len;
    double frac = date - std::floor(date);
    TDateTime t;
    if (!TryMakeDate(y, mo, d, t)) return date;
    return t + frac;
}

TDateTime DosDateToDateTime(uint32_t dos) {
    if (dos == 0) dos = kDosDateMin;
    // Seconds are stored in steps of two. 0x52B16DAF unpacks to 2021-05-17 13:45:30, with 15 in
    // the seconds field.
    int y = 1980 + int((dos >> 25) & 0x7F), mo = int((dos >> 21) & 0x0F), d = int((dos >> 16) & 0x1F);
    int h = int((dos >> 11) & 0x1F), mi = int((dos >> 5) & 0x3F), s = int(dos & 0x1F) * 2;
    if (h > 23 || mi > 59 || s > 59) return kDateTime1980;
    TDateTime t = EncodeDateSafe(y, mo, d);
    // An impossible date arrives as kDateTime1980 and is returned without its time.
    if (t == kDateTime1980) return t;
    return t + (h * 3600 + mi * 60 + s) / 86400.0;
}

uint32_t DateTimeToDos(TDateTime t) {
    int y, mo, d, h, mi, s;
    // The year field has 7 bits, so 1980 to 2107 is what fits; dates outside that give
    // kDosDateMin.
    if (!DecodeDateTime(t, y, mo, d, h, mi, s) || y < 1980 || y > 2107) return kDosDateMin;
    return (uint32_t(y - 1980) << 25) | (uint32_t(mo) << 21) | (uint32_t(d) << 16) |
           (uint32_t(h) << 11) | (uint32_t(mi) << 5) | uint32_t(s / 2);
}

uint32_t UnixToDosTime(int64_t unixSeconds) {
    time_t tt = time_t(unixSeconds);
    struct tm tm;
    if (!localtime_r(&tt, &tm)) return kDosDateMin;
    int y = tm.tm_year + 1900;
    if (y < 1980) return kDosDateMin;
    // Only the year is capped; month, day and time stay those of the original date.
    if (y > 2107) y = 2107;
    return (uint32_t(y - 1980) << 25) | (uint32_t(tm.tm_mon + 1) << 21) | (uint32_t(tm.tm_mday) << 16) |
           (uint32_t(tm.tm_hour) << 11) | (uint32_t(tm.tm_min) << 5) | uint32_t(tm.tm_sec / 2);
}

namespace {
struct tm DosFields(uint32_t dos) {
    struct tm tm {};
    tm.tm_year = 80 + int((dos >> 25) & 0x7F);
    tm.tm_mon = int((dos >> 21) & 0x0F) - 1;
    tm.tm_mday = int((dos >> 16) & 0x1F);
    tm.tm_hour = int((dos >> 11) & 0x1F);
    tm.tm_min = int((dos >> 5) & 0x3F);
    tm.tm_sec = int(dos & 0x1F) * 2;
    // Lets mktime work out whether daylight saving applies, since DOS times do not record it.
    tm.tm_isdst = -1;
    return tm;
}

// Local time's offset from UTC (seconds) at the fields' local time, as mktime reads them; false
// when mktime cannot place them.
bool LocalOffset(struct tm tm, int64_t& offset) {
    // The same fields are read once as UTC and once as local time, and the difference is the
    // offset: 12:00 at UTC+3 gives 10800. Copies are needed because both calls normalise the
    // structure they are given.
    struct tm utc = tm;
    const time_t asUtc = timegm(&utc);
    const time_t local = mktime(&tm);
    if (local == time_t(-1) || asUtc == time_t(-1)) return false;
    offset = int64_t(asUtc) - int64_t(local);
    return true;
}
}  // namespace

int64_t DosTimeToUnix(uint32_t dos) {
    if (dos == 0) dos = kDosDateMin;
    struct tm tm = DosFields(dos);
    return int64_t(mktime(&tm));
}

int64_t TDosTimeCache::ToUnix(uint32_t dos) {
    if (dos == 0) dos = kDosDateMin;
    struct tm tm = DosFields(dos);
    // Drops minutes and seconds, leaving the date and hour, so a run of entries from the same hour
    // shares one offset and skips mktime.
    const uint32_t hourKey = dos >> 11;
    // The bit fields can hold minutes up to 63 and seconds up to 62, which would spill into
    // another hour; such values go straight to mktime.
    if (tm.tm_min < 60 && tm.tm_sec < 60) {
        if (hour_ != hourKey) {
            struct tm first = tm, last = tm;
            first.tm_min = first.tm_sec = 0;
            last.tm_min = last.tm_sec = 59;
            int64_t a = 0, b = 0;
            // The offset is kept only if the first and last second of the hour agree on it. In an
            // hour with a clock change 0 is stored instead, and its times go through mktime one by
            // one.
            hour_ = LocalOffset(first, a) && LocalOffset(last, b) && a == b ? hourKey : 0;
            offset_ = a;
        }
        if (hour_ == hourKey) {
            struct tm utc = tm;
            const time_t asUtc = timegm(&utc);
            if (asUtc != time_t(-1)) return int64_t(asUtc) - offset_;
        }
    }
    return int64_t(mktime(&tm));
}

namespace {
// Offset of local time from UTC, in seconds, at a UTC instant.
long UtcOffsetAt(time_t utc) {
    struct tm tm;
    if (!localtime_r(&utc, &tm)) return 0;
    return tm.tm_gmtoff;
}
int64_t LocalSecondsToUtc(int64_t localSecs) {
    // Two rounds settle the offset around daylight-saving switches.
    long off = UtcOffsetAt(time_t(localSecs));
    // The first lookup treated the local time as if it were UTC; this one uses the corrected
    // instant. At UTC+3, local second 43200 ends as 32400.
    off = UtcOffsetAt(time_t(localSecs - off));
    return localSecs - off;
}
// Agrees with DayNumber: 719162 for this date less 693593 for the epoch day.
const int64_t kUnixEpochDays = 25569;   // 1970-01-01 as a day count
}  // namespace

bool IsDaylightTime(TDateTime t) {
    int64_t utc = LocalSecondsToUtc(int64_t(std::llround((t - kUnixEpochDays) * 86400.0)));
    time_t tt = time_t(utc);
    struct tm tm;
    // tm_isdst is negative when the information is not available, which counts as no daylight
    // time.
    return localtime_r(&tt, &tm) && tm.tm_isdst > 0;
}

TDateTime LocalToUTC(TDateTime t) {
    int64_t local = int64_t(std::llround((t - kUnixEpochDays) * 86400.0));
    return double(LocalSecondsToUtc(local)) / 86400.0 + kUnixEpochDays;
}

TDateTime UTCToLocal(TDateTime t) {
    int64_t utc = int64_t(std::llround((t - kUnixEpochDays) * 86400.0));
    // The input is a real UTC instant, so one offset lookup is enough, unlike in
    // LocalSecondsToUtc.
    return double(utc + UtcOffsetAt(time_t(utc))) / 86400.0 + kUnixEpochDays;
}

TDateTime UnixToDateTime(int64_t seconds) {
    // Zero is taken as "no time given" and becomes the 1980 default instead of 1970.
    if (seconds == 0) return kDateTime1980;
    int64_t local = seconds + UtcOffsetAt(time_t(seconds));
    return double(local) / 86400.0 + kUnixEpochDays;
}

uint32_t DateTimeToUnix(TDateTime t) {
    int64_t local = int64_t(std::llround((t - kUnixEpochDays) * 86400.0));
    // The cast keeps the low 32 bits, so results are meaningful from 1970 until early 2106.
    return uint32_t(LocalSecondsToUtc(local));
}

std::string FormatDateTime(TDateTime t) {
    int y, mo, d, h, mi, s;
    if (!DecodeDateTime(t, y, mo, d, h, mi, s)) return "0000-00-00 00:00:00";
    char buf[40];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return buf;
}

}  // namespace vexlo::archive

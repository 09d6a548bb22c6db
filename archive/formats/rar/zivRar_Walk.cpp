#include "archive/formats/rar/zivRar_Walk.h"
#include "archive/core/zivGbls.h"
#include "archive/core/zivStreams.h"
#include "platform/LibraryTable.h"

#include <archive.h>
#include <archive_entry.h>

#include <zlib.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vexlo::archive {

// A RAR 5 variable-length number; False when it runs past the end.
bool ReadVInt(const uint8_t* p, size_t n, size_t& pos, uint64_t& v) {
    v = 0;
    for (int shift = 0; pos < n && shift < 64; shift += 7) {
        const uint8_t b = p[pos++];
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

namespace {

// libarchive (with its XML, ICU, LZMA, Zstandard, LZ4 and ACL libraries) is opened the first time
// a RAR archive is walked, not when the program starts. Its functions are looked up once; the
// table is complete or the library counts as missing.
#define VEXLO_LIBARCHIVE_FUNCS(X) \
    X(entry_filetype) X(entry_hardlink) X(entry_hardlink_utf8) X(entry_is_encrypted) X(entry_mode) \
    X(entry_mtime) X(entry_mtime_is_set) X(entry_pathname) X(entry_pathname_utf8) X(entry_size) \
    X(entry_size_is_set) X(entry_symlink) X(entry_symlink_utf8) X(error_string) \
    X(read_append_callback_data) X(read_data) X(read_free) X(read_header_position) X(read_new) \
    X(read_next_header) X(read_open1) X(read_set_callback_data) X(read_set_close_callback) \
    X(read_set_open_callback) X(read_set_read_callback) X(read_set_seek_callback) \
    X(read_set_skip_callback) X(read_support_format_rar) X(read_support_format_rar5) X(set_error)
struct ArchiveLib {
#define VEXLO_LIBARCHIVE_FIELD(n) decltype(&::archive_##n) n = nullptr;
    VEXLO_LIBARCHIVE_FUNCS(VEXLO_LIBARCHIVE_FIELD)
#undef VEXLO_LIBARCHIVE_FIELD
    bool ok = false;
    std::string error;
};

const ArchiveLib& LoadLibarchive() {
    static const ArchiveLib lib = [] {
        ArchiveLib l;
#define VEXLO_LIBARCHIVE_SYMBOL(n) {"archive_" #n, reinterpret_cast<void**>(&l.n)},
        l.ok = platform::OpenLibraryTable("libarchive.so.13", {VEXLO_LIBARCHIVE_FUNCS(VEXLO_LIBARCHIVE_SYMBOL)}, &l.error);
#undef VEXLO_LIBARCHIVE_SYMBOL
        return l;
    }();
    return lib;
}

// The table of the loaded library (reached only after TRarWalk::Open found it there).
const ArchiveLib& Lib() { return LoadLibarchive(); }

constexpr int kBrokenChain = 25135;   // "Broken multi-volume chain"
constexpr size_t kBlock = 1 << 16;

bool EndsWithI(const std::string& s, const char* tail) {
    const size_t n = strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(uint8_t(s[s.size() - n + i])) != tolower(uint8_t(tail[i]))) return false;
    return true;
}

// True when the archive's main header marks it as one volume of a set.
bool IsVolumeOfSet(const std::string& name) {
    const int fd = OpenRegularForReading(name);
    if (fd < 0) return false;
    std::vector<uint8_t> b(1 << 17);
    const ssize_t got = read(fd, b.data(), b.size());
    close(fd);
    if (got <= 0) return false;
    const size_t n = size_t(got);
    for (size_t i = 0; i + 8 <= n; ++i) {
        if (memcmp(b.data() + i, "Rar!\x1a\x07", 6) != 0) continue;
        if (b[i + 6] == 0x00) {   // RAR 1.5-4.x: main header type 0x73, flag 0x0001 = volume
            const size_t h = i + 7;
            return h + 5 <= n && b[h + 2] == 0x73 && (b[h + 3] & 0x01);
        }
        if (b[i + 6] == 0x01 && b[i + 7] == 0x00) {   // RAR 5
            size_t pos = i + 8 + 4;
            uint64_t size, type, flags, extra, arcFlags;
            if (!ReadVInt(b.data(), n, pos, size) || !ReadVInt(b.data(), n, pos, type) || type != 1) return false;
            if (!ReadVInt(b.data(), n, pos, flags)) return false;
            if ((flags & 1) && !ReadVInt(b.data(), n, pos, extra)) return false;
            if ((flags & 2) && !ReadVInt(b.data(), n, pos, extra)) return false;
            return ReadVInt(b.data(), n, pos, arcFlags) && (arcFlags & 1);
        }
    }
    return false;
}

// Where a volume stands in its set by its main header: -1 not a volume of a set, 0 the first, 1 a
// later one, 2 a volume whose header does not tell (RAR 2.x and older write no first-volume flag).
int RarVolumeOrder(const std::string& name) {
    const int fd = OpenRegularForReading(name);
    if (fd < 0) return -1;
    uint8_t b[64];
    const ssize_t got = read(fd, b, sizeof b);
    close(fd);
    if (got < 8) return -1;
    const size_t n = size_t(got);
    // A later volume starts with its marker (a self-extractor's stub is only before the first).
    if (memcmp(b, "Rar!\x1a\x07", 6) != 0) return -1;
    if (b[6] == 0x00) {   // RAR 1.5-4.x: main header type 0x73; 0x0001 volume, 0x0100 first volume
        if (n < 7 + 5 || b[7 + 2] != 0x73) return -1;
        const unsigned flags = b[7 + 3] | unsigned(b[7 + 4]) << 8;
        if (!(flags & 0x0001)) return -1;
        return (flags & 0x0100) ? 0 : 2;
    }
    if (b[6] == 0x01 && b[7] == 0x00) {   // RAR 5: archive flags 0x0001 volume, 0x0002 volume number present
        size_t pos = 8 + 4;
        uint64_t size, type, flags, extra, arcFlags;
        if (!ReadVInt(b, n, pos, size) || !ReadVInt(b, n, pos, type) || type != 1) return -1;
        if (!ReadVInt(b, n, pos, flags)) return -1;
        if ((flags & 1) && !ReadVInt(b, n, pos, extra)) return -1;
        if ((flags & 2) && !ReadVInt(b, n, pos, extra)) return -1;
        if (!ReadVInt(b, n, pos, arcFlags) || !(arcFlags & 1)) return -1;
        return (arcFlags & 2) ? 1 : 0;
    }
    return -1;
}

// libarchive converts entry names to the character set of the running thread's locale; the walk
// runs its calls under a UTF-8 locale on this thread only, so names come out as UTF-8 whatever
// the process's locale is.
class Utf8Scope {
public:
    Utf8Scope() {
        static locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
        if (utf8) old_ = uselocale(utf8);
    }
    ~Utf8Scope() {
        if (old_) uselocale(old_);
    }

private:
    locale_t old_ = locale_t(0);
};

la_ssize_t ReadCb(struct archive*, void* data, const void** buffer);
int OpenCb(struct archive*, void* data);
int CloseCb(struct archive*, void* data);
la_int64_t SkipCb(struct archive*, void* data, la_int64_t request);
la_int64_t SeekCb(struct archive*, void* data, la_int64_t offset, int whence);

}  // namespace

std::string NextRarVolumeName(const std::string& name) {
    const std::string file = GetFileName(name);
    // NAME.partN.rar
    if (EndsWithI(file, ".rar")) {
        const size_t end = name.size() - 4;
        size_t d = end;
        while (d > 0 && isdigit(uint8_t(name[d - 1]))) --d;
        if (d < end && d >= 5 && EndsWithI(name.substr(0, d), ".part")) {
            std::string digits = name.substr(d, end - d);
            unsigned long long v = strtoull(digits.c_str(), nullptr, 10) + 1;
            std::string next = std::to_string(v);
            if (next.size() < digits.size()) next.insert(0, digits.size() - next.size(), '0');
            return name.substr(0, d) + next + name.substr(end);
        }
        return name.substr(0, end) + (name[end + 1] == 'R' ? ".R00" : ".r00");
    }
    // NAME.rNN
    if (name.size() >= 4 && name[name.size() - 4] == '.' && tolower(uint8_t(name[name.size() - 3])) == 'r' &&
        isdigit(uint8_t(name[name.size() - 2])) && isdigit(uint8_t(name.back()))) {
        const int v = (name[name.size() - 2] - '0') * 10 + (name.back() - '0') + 1;
        if (v > 99) return {};
        char tail[3] = {char('0' + v / 10), char('0' + v % 10), 0};
        return name.substr(0, name.size() - 2) + tail;
    }
    return {};
}

bool RarFirstVolume(const std::string& name, std::string& first) {
    const std::string file = GetFileName(name);
    const bool rarExt = EndsWithI(file, ".rar");
    const bool oldExt = !rarExt && file.size() >= 4 && file[file.size() - 4] == '.' &&
                        tolower(uint8_t(file[file.size() - 3])) == 'r' && isdigit(uint8_t(file[file.size() - 2])) &&
                        isdigit(uint8_t(file.back()));
    if (!rarExt && !oldExt) return false;
    const int order = RarVolumeOrder(name);
    if (order <= 0) return false;
    if (oldExt) {   // NAME.rNN after NAME.rar
        first = name.substr(0, name.size() - 3) + (name[name.size() - 3] == 'R' ? "RAR" : "rar");
        return true;
    }
    // NAME.partN.rar after NAME.part1.rar (with N's width)
    const size_t end = name.size() - 4;
    size_t d = end;
    while (d > 0 && isdigit(uint8_t(name[d - 1]))) --d;
    if (d == end || d < 5 || !EndsWithI(name.substr(0, d), ".part")) return false;
    const std::string digits = name.substr(d, end - d);
    if (strtoull(digits.c_str(), nullptr, 10) <= 1) return false;
    first = name.substr(0, d) + std::string(digits.size() - 1, '0') + "1" + name.substr(end);
    return true;
}

namespace {

// Follows the blocks of one volume. `continues`: the set goes on after it; `cut`: a block runs
// past the end of the file (a piece of an archive cut by a splitter).
void FollowRarBlocks(const std::string& name, bool first, bool& continues, bool& cut) {
    continues = cut = false;
    const int fd = OpenRegularForReading(name);
    if (fd < 0) return;
    struct stat st;
    int64_t pos = 0;
    const int64_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    const int kind = RarChainStart(fd, size, first, pos);
    bool lastSplitAfter = false, sawEnd = false;
    for (int blocks = 0; kind && blocks < 1000000; ++blocks) {
        if (pos == size) break;
        if (kind == 4) {
            uint8_t h[11];
            if (pos + 7 > size || !ReadFullAt(fd, pos, h, size_t(std::min<int64_t>(11, size - pos)))) {
                cut = true;
                break;
            }
            const uint8_t type = h[2];
            const uint16_t flags = uint16_t(h[3] | h[4] << 8), hsize = uint16_t(h[5] | h[6] << 8);
            if (hsize < 7) break;
            int64_t add = 0;
            if ((type == 0x74 || (flags & 0x8000)) && hsize >= 11) add = int64_t(h[7] | h[8] << 8 | h[9] << 16) | int64_t(h[10]) << 24;
            if (type == 0x74) lastSplitAfter = (flags & 0x02) != 0;
            if (type == 0x7B) {
                sawEnd = true;
                continues = (flags & 0x0001) != 0;
                break;
            }
            if (pos + hsize + add > size) {
                cut = true;
                break;
            }
            pos += hsize + add;
        } else {
            uint8_t lead[16] = {};
            const size_t leadLen = size_t(std::min<int64_t>(16, size - pos));
            if (leadLen < 5 || !ReadFullAt(fd, pos, lead, leadLen)) {
                cut = true;
                break;
            }
            size_t at = 4;
            uint64_t hsize;
            if (!ReadVInt(lead, leadLen, at, hsize) || hsize == 0 || hsize > (2u << 20)) break;
            const int64_t body = pos + int64_t(at);
            if (int64_t(hsize) > size - body) {
                cut = true;
                break;
            }
            std::vector<uint8_t> h(static_cast<size_t>(hsize));
            if (!ReadFullAt(fd, body, h.data(), h.size())) break;
            size_t q = 0;
            uint64_t type, flags, extra = 0, data = 0;
            if (!ReadVInt(h.data(), h.size(), q, type) || !ReadVInt(h.data(), h.size(), q, flags)) break;
            if ((flags & 1) && !ReadVInt(h.data(), h.size(), q, extra)) break;
            if ((flags & 2) && !ReadVInt(h.data(), h.size(), q, data)) break;
            if (type == 4) break;   // encrypted headers: the naming decides
            if (type == 2) lastSplitAfter = (flags & 0x10) != 0;
            if (type == 5) {
                uint64_t endFlags = 0;
                sawEnd = true;
                continues = ReadVInt(h.data(), h.size(), q, endFlags) && (endFlags & 1);
                break;
            }
            if (data > uint64_t(size) || int64_t(data) > size - body - int64_t(hsize)) {
                cut = true;
                break;
            }
            pos = body + int64_t(hsize) + int64_t(data);
        }
    }
    close(fd);
    // Without an end block (older volumes, encrypted headers this scan cannot follow): a file
    // continued past the end says so; else the volume flag, when the next volume is there.
    if (!sawEnd && !cut) {
        const std::string next = NextRarVolumeName(name);
        continues = lastSplitAfter || (IsVolumeOfSet(name) && !next.empty() && FileExistsAttr(next));
    }
}

// NAME_aa -> NAME_ab ... NAME_zz; NAME.001 -> NAME.002 ...; empty otherwise.
std::string NextPieceName(const std::string& name) {
    const size_t n = name.size();
    if (n >= 3 && name[n - 3] == '_' && islower(uint8_t(name[n - 2])) && islower(uint8_t(name[n - 1]))) {
        std::string s = name;
        if (s[n - 1] < 'z') ++s[n - 1];
        else if (s[n - 2] < 'z') {
            ++s[n - 2];
            s[n - 1] = 'a';
        } else return {};
        return s;
    }
    if (n >= 4 && name[n - 4] == '.' && isdigit(uint8_t(name[n - 3])) && isdigit(uint8_t(name[n - 2])) &&
        isdigit(uint8_t(name[n - 1]))) {
        const int v = atoi(name.c_str() + n - 3) + 1;
        if (v > 999) return {};
        char tail[12];
        snprintf(tail, sizeof tail, "%03d", v);
        return name.substr(0, n - 3) + tail;
    }
    return {};
}

}  // namespace

int RarChainStart(int fd, int64_t size, bool first, int64_t& pos) {
    // Read in windows: the marker is at the start of nearly every archive, behind a program stub
    // in a self-extractor.
    const int64_t limit = std::min<int64_t>(size, first ? (4 << 20) : 4096);
    constexpr int64_t kWindow = 1 << 16;
    std::vector<uint8_t> b;
    for (int64_t base = 0; base + 8 <= limit; base += kWindow - 16) {
        const size_t n = size_t(std::min<int64_t>(kWindow, limit - base));
        b.resize(n);
        if (n < 8 || !ReadFullAt(fd, base, b.data(), n)) return 0;
        for (size_t i = 0; i + 8 <= n; ++i) {
            if (memcmp(b.data() + i, "Rar!\x1a\x07", 6) == 0) {
                if (b[i + 6] == 0x00 && i + 10 <= n && b[i + 9] == 0x73) {
                    pos = base + int64_t(i) + 7;
                    return 4;
                }
                if (b[i + 6] == 0x01 && b[i + 7] == 0x00) {
                    pos = base + int64_t(i) + 8;
                    return 5;
                }
            }
            if (!first) return 0;
        }
        if (base + int64_t(n) >= limit) break;
    }
    return 0;
}

bool RarDamagedHeader(const std::string& first, int& entriesBefore, std::string& text) {
    entriesBefore = 0;
    text.clear();
    const std::vector<std::string> chain = RarVolumeChain(first);
    std::vector<uint8_t> h;
    for (size_t v = 0; v < chain.size(); ++v) {
        const int fd = open(chain[v].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) break;
        struct stat st;
        const int64_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
        int64_t pos = 0;
        bool stop = RarChainStart(fd, size, v == 0, pos) != 4;
        for (int blocks = 0; !stop && blocks < 1000000 && pos + 7 <= size; ++blocks) {
            uint8_t b[7];
            if (!ReadFullAt(fd, pos, b, 7)) break;
            const uint16_t crc = uint16_t(b[0] | b[1] << 8), flags = uint16_t(b[3] | b[4] << 8),
                           hsize = uint16_t(b[5] | b[6] << 8);
            const uint8_t type = b[2];
            // A header cut short, the end block, or headers that are enciphered: nothing to
            // judge here (the readers report a cut; the end block's check is not kept by all
            // writers).
            if (hsize < 7 || pos + hsize > size || type == 0x7B) break;
            h.resize(hsize);
            if (!ReadFullAt(fd, pos, h.data(), hsize)) break;
            const auto crcOf = [&](size_t n) { return uint16_t(crc32(0L, h.data() + 2, uInt(n - 2))); };
            int64_t add = 0;
            bool judged = false, ok = true;
            if (type == 0x73) {
                // The main header's check covers the whole header, or (old archives, with a
                // comment inside) its fixed 13 bytes.
                judged = true;
                ok = crcOf(hsize) == crc || (hsize >= 13 && crcOf(13) == crc);
                if (ok && (flags & 0x0080)) stop = true;
            } else if ((type == 0x74 || type == 0x7A) && hsize >= 32) {
                // File and service headers: the whole header, or up to the end of the name (an
                // old file comment inside the header is not covered).
                judged = true;
                const size_t nameEnd = ((flags & 0x0100) ? 40u : 32u) + size_t(h[26] | h[27] << 8);
                ok = crcOf(hsize) == crc || (nameEnd <= hsize && crcOf(nameEnd) == crc);
                add = int64_t(uint32_t(h[7] | h[8] << 8 | h[9] << 16) | uint32_t(h[10]) << 24);
                if (flags & 0x0100 && hsize >= 36)
                    add |= int64_t(uint32_t(h[32] | h[33] << 8 | h[34] << 16) | uint32_t(h[35]) << 24) << 32;
            } else if ((flags & 0x8000) && hsize >= 11) {
                add = int64_t(uint32_t(h[7] | h[8] << 8 | h[9] << 16) | uint32_t(h[10]) << 24);
            }
            if (judged && !ok) {
                text = "the " + std::string(type == 0x73 ? "main" : type == 0x74 ? "file" : "service") +
                       " header cannot be read (Header CRC error at offset " + std::to_string(pos) +
                       (chain.size() > 1 ? " of " + GetFileName(chain[v]) : std::string()) + ")";
                close(fd);
                return true;
            }
            if (type == 0x74 && !(flags & 0x0001)) ++entriesBefore;
            if (add < 0 || add > size - pos - hsize) break;
            pos += hsize + add;
        }
        close(fd);
        if (stop) break;
    }
    entriesBefore = 0;
    return false;
}

void ReportMissingVolume(TZipCommon& owner, const std::string& name, const std::string& first) {
    // The refused question set the cancel flag, which would turn this report into "User
    // canceled": the report says what happened, and the run stops all the same.
    const bool cancelled = owner.GetCancel();
    owner.SetCancel(false);
    owner.DoError(name, "the next volume of " + GetFileName(first) + " was not found", name, E_FILENOTFOUND);
    owner.NoteMissingVolume(name);
    owner.SetCancel(cancelled);
}

bool RarVolumeContinues(const std::string& name) {
    bool continues, cut;
    FollowRarBlocks(name, true, continues, cut);
    return continues;
}

std::vector<std::string> RarVolumeChain(const std::string& first, bool* missing) {
    if (missing) *missing = false;
    std::vector<std::string> names{first};
    bool continues = false, cut = false;
    FollowRarBlocks(first, true, continues, cut);
    if (cut) {
        // Pieces cut by a splitter: the bytes go on in the next piece, which has no marker.
        for (std::string n = NextPieceName(first); !n.empty() && names.size() < 999; n = NextPieceName(n)) {
            if (!FileExistsAttr(n)) break;
            names.push_back(n);
        }
        return names;
    }
    std::string cur = first;
    while (continues && names.size() < 999) {
        const std::string n = NextRarVolumeName(cur);
        if (n.empty()) break;
        names.push_back(n);
        if (!FileExistsAttr(n)) {
            if (missing) *missing = true;
            break;
        }
        FollowRarBlocks(n, false, continues, cut);
        cur = n;
    }
    return names;
}

TRarWalk::TRarWalk(TZipCommon& owner, const std::string& archiveName, std::set<std::string>* approved)
    : owner_(owner), approved_(approved), archiveName_(archiveName) {}

TRarWalk::~TRarWalk() {
    if (a_) Lib().read_free(a_);
    for (auto& n : nodes_) CloseNode(*n);
}

void TRarWalk::SetOwnError(int err, const std::string& text) {
    ownError_ = text;
    Lib().set_error(a_, err, "%s", text.c_str());
}

int TRarWalk::OpenNode(Node& n) {
    if (n.Fd >= 0) return ARCHIVE_OK;
    std::string name = n.Name;
    if (n.Index > 0 && !(approved_ && approved_->count(name))) {
        // Asked before the volume is opened, also when it is there.
        const bool there = FileExistsAttr(name);
        if (!owner_.DoNextVolume(name, n.Index + 1)) {
            volumeRefused_ = true;
            SetOwnError(ECANCELED, "volume " + n.Name + " not given");
            if (!there && !FileExistsAttr(name)) {
                // The set goes on into a file that is not there: say which.
                ReportMissingVolume(owner_, name, archiveName_);
                missingReported_ = true;
            }
            return ARCHIVE_FATAL;
        }
        n.Name = name;
        if (approved_) approved_->insert(name);
    }
    if (n.Index > 0) owner_.VolumeName = name;
    char real[PATH_MAX];
    const std::string key = realpath(name.c_str(), real) ? std::string(real) : name;
    if (!opened_.insert(key).second) {
        volumeRefused_ = true;
        SetOwnError(ELOOP, "volume " + name + " comes twice in the set");
        return ARCHIVE_FATAL;
    }
    n.Fd = OpenRegularForReading(name);
    if (n.Fd < 0) {
        const int err = errno;
        SetOwnError(err, "cannot open " + name);
        return ARCHIVE_FATAL;
    }
    struct stat st;
    if (fstat(n.Fd, &st) == 0) volumeBytes_ += st.st_size;
    ScanRedirects(n.Fd, n.Index == 0);
    return ARCHIVE_OK;
}

void TRarWalk::ScanRedirects(int fd, bool first) {
    static const uint8_t kSig5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    const int64_t size = st.st_size;
    // The signature: at the start of a volume, behind a program stub in a self-extractor.
    const size_t look = size_t(std::min<int64_t>(size, first ? (4 << 20) : 4096));
    std::vector<uint8_t> b(look);
    if (look < 8 || !ReadFullAt(fd, 0, b.data(), look)) return;
    // The first real marker decides: RAR 4 and older have no redirection records (and a RAR 5
    // archive stored inside one is not this archive's). A marker counts when the main header
    // follows it (RAR 4: type 0x73; RAR 5: type 1 with a good CRC), so a stub that merely holds
    // the bytes is passed over.
    int64_t pos = -1;
    for (size_t i = 0; i + 8 <= look && (first || i == 0) && pos < 0; ++i) {
        if (memcmp(b.data() + i, kSig5, 6) != 0) continue;
        if (b[i + 6] == 0x00 && i + 10 <= look && b[i + 9] == 0x73) return;
        if (b[i + 6] != 0x01 || b[i + 7] != 0x00) continue;
        size_t at = i + 12;
        uint64_t hsize, type;
        if (!ReadVInt(b.data(), look, at, hsize) || hsize == 0 || hsize > look - at) continue;
        const size_t end = at + size_t(hsize);
        const uLong crc = crc32(0L, b.data() + i + 12, uInt(end - (i + 12)));
        const uint8_t* c = b.data() + i + 8;
        if (uint32_t(crc) != uint32_t(c[0] | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24)) continue;
        if (!ReadVInt(b.data(), end, at, type) || type != 1) continue;
        pos = int64_t(i) + 8;
    }
    if (pos < 0) return;
    std::vector<uint8_t> h;
    while (pos + 5 <= size) {
        uint8_t lead[14] = {};
        const size_t leadLen = size_t(std::min<int64_t>(14, size - pos));
        if (!ReadFullAt(fd, pos, lead, leadLen)) return;
        size_t at = 4;
        uint64_t hsize;
        if (!ReadVInt(lead, leadLen, at, hsize) || hsize == 0 || hsize > (2u << 20)) return;
        const int64_t body = pos + int64_t(at);
        if (int64_t(hsize) > size - body) return;
        h.resize(size_t(hsize));
        if (!ReadFullAt(fd, body, h.data(), h.size())) return;
        // A header that fails its CRC ends the scan: libarchive reports the damage.
        uLong crc = crc32(0L, lead + 4, uInt(at - 4));
        crc = crc32(crc, h.data(), uInt(h.size()));
        if (uint32_t(crc) != uint32_t(lead[0] | lead[1] << 8 | lead[2] << 16 | uint32_t(lead[3]) << 24)) return;
        size_t q = 0;
        uint64_t type, flags, extraSize = 0, dataSize = 0;
        if (!ReadVInt(h.data(), h.size(), q, type) || !ReadVInt(h.data(), h.size(), q, flags)) return;
        if ((flags & 1) && !ReadVInt(h.data(), h.size(), q, extraSize)) return;
        if ((flags & 2) && !ReadVInt(h.data(), h.size(), q, dataSize)) return;
        if (type == 4 || type == 5) return;   // encrypted headers follow, or the end
        if (extraSize > h.size() || dataSize > uint64_t(INT64_MAX / 2)) return;
        if (type == 2 && !(flags & 0x08)) {   // a file header that does not continue a previous part
            uint64_t fileFlags, unpacked, attr, comp, host, nameLen;
            if (!ReadVInt(h.data(), h.size(), q, fileFlags) || !ReadVInt(h.data(), h.size(), q, unpacked) ||
                !ReadVInt(h.data(), h.size(), q, attr))
                return;
            if (fileFlags & 2) q += 4;
            if (fileFlags & 4) q += 4;
            if (!ReadVInt(h.data(), h.size(), q, comp) || !ReadVInt(h.data(), h.size(), q, host) ||
                !ReadVInt(h.data(), h.size(), q, nameLen) || nameLen > h.size() - q)
                return;
            std::string name(reinterpret_cast<const char*>(h.data() + q), size_t(nameLen));
            for (char& c : name)
                if (c == '\\') c = '/';
            Redirect r;
            size_t x = h.size() - size_t(extraSize);
            while (x < h.size()) {
                uint64_t recSize, recType;
                if (!ReadVInt(h.data(), h.size(), x, recSize) || recSize == 0 || recSize > h.size() - x) break;
                const size_t recEnd = x + size_t(recSize);
                if (!ReadVInt(h.data(), recEnd, x, recType)) break;
                uint64_t rtype, rflags, tlen;
                if (recType == 5 && ReadVInt(h.data(), recEnd, x, rtype) && ReadVInt(h.data(), recEnd, x, rflags) &&
                    ReadVInt(h.data(), recEnd, x, tlen) && tlen <= recEnd - x &&
                    (rtype == TRarEntry::kHardLink || rtype == TRarEntry::kFileCopy)) {
                    r.Type = int(rtype);
                    r.Target.assign(reinterpret_cast<const char*>(h.data() + x), size_t(tlen));
                    for (char& c : r.Target)
                        if (c == '\\') c = '/';
                }
                x = recEnd;
            }
            redirects_[name].push_back(std::move(r));
        }
        pos = body + int64_t(hsize) + int64_t(dataSize);
    }
}

void TRarWalk::CloseNode(Node& n) {
    if (n.Fd >= 0) close(n.Fd);
    n.Fd = -1;
}

namespace {

la_ssize_t ReadCb(struct archive*, void* data, const void** buffer) {
    auto* b = static_cast<TRarWalk::Node*>(data);
    if (b->Fd < 0 && b->Walk->OpenNode(*b) != ARCHIVE_OK) return -1;
    if (b->Buf.empty()) b->Buf.resize(kBlock);
    *buffer = b->Buf.data();
    ssize_t got;
    const off_t at = lseek(b->Fd, 0, SEEK_CUR);
    do got = read(b->Fd, b->Buf.data(), b->Buf.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) b->Walk->NoteReadError(*b, errno, int64_t(at));
    return got;
}
int OpenCb(struct archive*, void* data) {
    auto* b = static_cast<TRarWalk::Node*>(data);
    return b->Walk->OpenNode(*b);
}
int CloseCb(struct archive*, void* data) {
    auto* b = static_cast<TRarWalk::Node*>(data);
    b->Walk->CloseNode(*b);
    return ARCHIVE_OK;
}
la_int64_t SkipCb(struct archive*, void* data, la_int64_t request) {
    auto* b = static_cast<TRarWalk::Node*>(data);
    if (b->Fd < 0) return 0;
    const off_t cur = lseek(b->Fd, 0, SEEK_CUR);
    struct stat st;
    if (cur < 0 || fstat(b->Fd, &st) != 0) return 0;
    const la_int64_t can = std::min<la_int64_t>(request, st.st_size - cur);
    if (can <= 0) return 0;
    return lseek(b->Fd, can, SEEK_CUR) < 0 ? 0 : can;
}
la_int64_t SeekCb(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* b = static_cast<TRarWalk::Node*>(data);
    if (b->Fd < 0 && b->Walk->OpenNode(*b) != ARCHIVE_OK) return ARCHIVE_FATAL;
    const off_t r = lseek(b->Fd, offset, whence);
    return r < 0 ? ARCHIVE_FATAL : r;
}

}  // namespace

bool TRarWalk::Open() {
    if (const ArchiveLib& lib = LoadLibarchive(); !lib.ok) {
        lastText_ = "the RAR decoder cannot be loaded (" + lib.error + ")";
        lastCode_ = E_INVALIDARC;
        lastInData_ = false;
        if (!Quiet) owner_.DoError(archiveName_, lastText_, owner_.VolumeName, lastCode_);
        return false;
    }
    Utf8Scope utf8;
    a_ = Lib().read_new();
    Lib().read_support_format_rar(a_);
    Lib().read_support_format_rar5(a_);
    // The volumes of the set: those that are there up to the last one, and the first one missing
    // when the set goes on into it (asked for only when libarchive reaches it).
    std::vector<std::string> names = RarVolumeChain(archiveName_);
    for (size_t i = 0; i < names.size(); ++i) {
        auto b = std::make_unique<Node>();
        b->Walk = this;
        b->Name = names[i];
        b->Index = int(i);
        nodes_.push_back(std::move(b));
    }
    Lib().read_set_open_callback(a_, OpenCb);
    Lib().read_set_read_callback(a_, ReadCb);
    Lib().read_set_skip_callback(a_, SkipCb);
    Lib().read_set_seek_callback(a_, SeekCb);
    Lib().read_set_close_callback(a_, CloseCb);
    Lib().read_set_callback_data(a_, nodes_[0].get());
    for (size_t i = 1; i < nodes_.size(); ++i)
        Lib().read_append_callback_data(a_, nodes_[i].get());
    if (Lib().read_open1(a_) != ARCHIVE_OK) {
        Fail(archiveName_, false);
        return false;
    }
    return true;
}

int TRarWalk::Next(TRarEntry& e) {
    if (owner_.GetCancel()) return 0;
    Utf8Scope utf8;
    struct archive_entry* entry = nullptr;
    const int r = Lib().read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Fail(archiveName_, false);
    const char* p = Lib().entry_pathname_utf8(entry);
    if (!p) p = Lib().entry_pathname(entry);
    e.Name = p ? p : "";
    current_ = e.Name;
    const mode_t type = Lib().entry_filetype(entry);
    e.IsDir = type == AE_IFDIR;
    e.IsLink = type == AE_IFLNK;
    e.Encrypted = Lib().entry_is_encrypted(entry) != 0;
    e.Size = Lib().entry_size_is_set(entry) ? Lib().entry_size(entry) : 0;
    e.HeaderPos = Lib().read_header_position(a_);
    e.MTime = Lib().entry_mtime_is_set(entry) ? Lib().entry_mtime(entry) : 0;
    e.Mode = Lib().entry_mode(entry);
    e.LinkText.clear();
    if (e.IsLink) {
        const char* l = Lib().entry_symlink_utf8(entry);
        if (!l) l = Lib().entry_symlink(entry);
        e.LinkText = l ? l : "";
    }
    e.Redirect = TRarEntry::kNoRedirect;
    e.RedirectTarget.clear();
    auto it = redirects_.find(e.Name);
    if (it != redirects_.end() && !it->second.empty()) {
        e.Redirect = it->second.front().Type;
        e.RedirectTarget = it->second.front().Target;
        it->second.pop_front();
    }
    if (const char* hl = Lib().entry_hardlink_utf8(entry) ? Lib().entry_hardlink_utf8(entry)
                                                             : Lib().entry_hardlink(entry)) {
        e.Redirect = TRarEntry::kHardLink;
        e.RedirectTarget = hl;
    }
    if (e.IsDir && !e.Name.empty() && e.Name.back() != '/') e.Name += '/';
    return 1;
}

int64_t TRarWalk::Read(void* buffer, size_t n) {
    Utf8Scope utf8;
    const la_ssize_t got = Lib().read_data(a_, buffer, n);
    if (got < 0) return Fail(current_, true);
    return got;
}

int TRarWalk::Fail(const std::string& entryName, bool dataPhase) {
    const char* m = a_ ? Lib().error_string(a_) : nullptr;
    // libarchive's own words are told apart from this walk's by their lead-in.
    lastText_ = !m ? std::string() : m == ownError_ ? ownError_ : "libarchive: " + std::string(m);
    lastInData_ = dataPhase;
    headerDamaged_ = false;
    if (volumeRefused_) lastCode_ = kBrokenChain;
    else if (lastText_.find("ncrypt") != std::string::npos) {
        lastCode_ = E_INVALIDPASSWORD;
        lastText_ = "encrypted RAR data: RAR decryption is not available (" + lastText_ + ")";
    } else if (lastText_.find("CRC") != std::string::npos && !dataPhase) {
        // A header that does not check is one that cannot be read: no entry's data was tested.
        lastCode_ = E_BADHEADER;
        lastText_ = "the archive's header cannot be read (" + lastText_ + ")";
        headerDamaged_ = true;
    } else if (lastText_.find("CRC") != std::string::npos) lastCode_ = E_CRC;
    else if (lastText_.find("Truncated") != std::string::npos) lastCode_ = E_READ;
    else lastCode_ = dataPhase ? E_CORRUPT : E_BADHEADER;
    if (readErrno_) {
        // The volume could not be read: that is the report, whatever the decoder made of it.
        lastCode_ = E_READ;
        lastText_ = (entryName.empty() || entryName == archiveName_ ? std::string() : "entry " + entryName + ", ") +
                    "volume " + readErrorVolume_ + ", " + ReadErrorText(readErrno_, readErrorAt_);
        readErrno_ = 0;
        headerDamaged_ = false;
        if (missingReported_ || (Quiet && !volumeRefused_)) return -1;
        owner_.DoError(archiveName_, lastText_, owner_.VolumeName, lastCode_);
        return -1;
    }
    if (missingReported_ || (Quiet && !volumeRefused_)) return -1;
    if (!owner_.GetCancel() || lastCode_ != kBrokenChain)
        owner_.DoError(entryName, lastText_, owner_.VolumeName, lastCode_);
    return -1;
}

}  // namespace vexlo::archive

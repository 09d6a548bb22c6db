/*
 * Turns a search text into byte patterns and looks for them in memory or in an open file. The
 * constructor builds a pattern for each encoding that can express the whole text, and AddPattern
 * packs the patterns into 64-bit groups; the searches only read this state. Contains and
 * FileContains both hand their bytes to Scan, which finds candidates with the bit masks and has
 * Verify confirm them. PathContains opens a file, RegularFileContains turns away what must not be
 * read, and FileContains feeds the rest to Scan block by block.
 */
#include "operations/search/ContentMatcher.h"

#include "platform/CodePages.h"
#include "platform/ListedFile.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

enum class Encoding { Utf8, Cp1251, Cp866 };

// The bytes of one character in an encoding; false when the encoding has no such character.
bool Encode(char32_t c, Encoding e, std::string& out) {
    std::string utf8;
    platform::AppendUtf8(utf8, c);
    if (e == Encoding::Utf8) {
        out = utf8;
        return true;
    }
    out.clear();
    return platform::Utf8ToCodePage(utf8, e == Encoding::Cp1251 ? platform::CodePage::Cp1251 : platform::CodePage::Cp866,
                                    out) &&
           out.size() == 1;
}

// A case form that takes several code points is given up for the character itself: "ß" in upper
// case is "SS", so "ß" stays. Each character of the text thus remains one Char in the pattern.
char32_t Fold(char32_t c, bool upper) {
    const QString s = QString::fromUcs4(&c, 1);
    const QList<uint> r = (upper ? s.toUpper() : s.toLower()).toUcs4();
    return r.size() == 1 ? char32_t(r[0]) : c;
}

// Pseudo file systems whose "files" are kernel views (/proc/kcore and the like): never read.
bool PseudoFileSystem(int fd) {
    struct statfs fs {};
    // When the file system cannot be identified, the file counts as an ordinary one and is still
    // read.
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case DEVPTS_SUPER_MAGIC: return true;
    default: return false;
    }
}

}  // namespace

ContentMatcher::ContentMatcher(const QString& text, TextForms forms) {
    const QList<uint> chars = text.toUcs4();
    // An empty text leaves no patterns, and every search then answers false.
    if (chars.isEmpty()) return;
    const std::vector<Encoding> encodings =
        forms == TextForms::Ansi ? std::vector<Encoding>{Encoding::Utf8, Encoding::Cp1251} : std::vector<Encoding>{Encoding::Cp866};
    for (Encoding e : encodings) {
        Pattern p;
        bool possible = true;
        for (uint u : chars) {
            const char32_t c = char32_t(u);
            Char ch;
            std::string lower;
            // One character that the encoding lacks in both its lower-case and its typed form
            // drops the whole pattern, since a partial text must not match.
            if (!Encode(Fold(c, false), e, lower) && !Encode(c, e, lower)) {
                possible = false;
                break;
            }
            ch.length = lower.size();
            for (char32_t form : {Fold(c, false), c, Fold(c, true)}) {
                std::string bytes;
                // Forms of another byte length are left out: the masks and Verify advance by one
                // fixed length per character. In UTF-8 "я" (D1 8F) and "Я" (D0 AF) both have two
                // bytes, so both stay.
                if (!Encode(form, e, bytes) || bytes.size() != ch.length) continue;
                if (std::find(ch.forms.begin(), ch.forms.end(), bytes) == ch.forms.end()) ch.forms.push_back(bytes);
            }
            p.length += ch.length;
            p.chars.push_back(std::move(ch));
        }
        if (!possible || p.length == 0) continue;
        // The same bytes in two encodings (an ASCII text) are searched once.
        bool same = false;
        for (const Pattern& q : patterns_) {
            if (q.length != p.length || q.chars.size() != p.chars.size()) continue;
            same = true;
            for (size_t i = 0; i < q.chars.size() && same; ++i) same = q.chars[i].forms == p.chars[i].forms;
            if (same) break;
        }
        if (!same) AddPattern(std::move(p));
    }
}

// Places a pattern behind those already in the last group, or opens a new group when its bits do
// not fit. "Привет" as Ansi text takes bits 0-11 for its 12 UTF-8 bytes and bits 12-17 for its 6
// CP1251 bytes. A pattern longer than 64 bytes is cut to 64 bits here; Scan leaves the remainder
// to Verify.
void ContentMatcher::AddPattern(Pattern p) {
    const int bits = int(std::min<size_t>(p.length, 64));
    const auto usedBits = [&](int group) {
        int used = 0;
        for (const Pattern& q : patterns_)
            if (q.group == group) used = std::max(used, q.firstBit + int(std::min<size_t>(q.length, 64)));
        return used;
    };
    if (groups_.empty() || usedBits(int(groups_.size()) - 1) + bits > 64) groups_.emplace_back();
    Group& g = groups_.back();
    p.group = int(groups_.size()) - 1;
    p.firstBit = usedBits(p.group);
    // Byte classes of the first 64 bytes: bit k of masks[b] is set when byte b may stand there.
    int bit = p.firstBit;
    for (const Char& ch : p.chars) {
        for (size_t k = 0; k < ch.length && bit < p.firstBit + bits; ++k, ++bit)
            for (const std::string& form : ch.forms) g.masks[static_cast<unsigned char>(form[k])] |= uint64_t(1) << bit;
        if (bit >= p.firstBit + bits) break;
    }
    g.starts |= uint64_t(1) << p.firstBit;
    const int endBit = p.firstBit + bits - 1;
    g.ends |= uint64_t(1) << endBit;
    // The size is the index this pattern is about to get, so this must come before the push_back
    // below.
    g.patternAtEndBit[size_t(endBit)] = int(patterns_.size());
    longest_ = std::max(longest_, p.length);
    patterns_.push_back(std::move(p));
}

// Needed because the masks judge each byte alone: for "я" they would also accept D0 8F, which
// mixes the two cases. The caller guarantees p.length readable bytes at `at`.
bool ContentMatcher::Verify(const Pattern& p, const unsigned char* at) const {
    for (const Char& ch : p.chars) {
        bool ok = false;
        for (const std::string& form : ch.forms)
            if (std::memcmp(at, form.data(), ch.length) == 0) {
                ok = true;
                break;
            }
        if (!ok) return false;
        at += ch.length;
    }
    return true;
}

bool ContentMatcher::Scan(const unsigned char* data, size_t count) const {
    for (const Group& g : groups_) {
        const uint64_t* masks = g.masks;
        const uint64_t starts = g.starts, ends = g.ends;
        uint64_t d = 0;
        for (size_t i = 0; i < count; ++i) {
            // Bit k of d survives while the bytes up to i fit the pattern up to k. The shift may
            // carry one pattern's last bit into the next one's first, which is harmless because
            // `starts` sets that bit at every byte anyway.
            d = ((d << 1) | starts) & masks[data[i]];
            if (!(d & ends)) [[likely]]
                continue;
            uint64_t hits = d & ends;
            while (hits) {
                const int endBit = __builtin_ctzll(hits);
                hits &= hits - 1;
                const Pattern& p = patterns_[size_t(g.patternAtEndBit[size_t(endBit)])];
                const size_t prefix = std::min<size_t>(p.length, 64);
                // Cannot go below zero: d begins empty, so an end bit needs `prefix` bytes before
                // it is reached. With i = 9 and a prefix of 6, the candidate starts at 4.
                const size_t start = i + 1 - prefix;
                // A longer text running past the buffer is found again in the next block.
                if (start + p.length <= count && Verify(p, data + start)) return true;
            }
        }
    }
    return false;
}

bool ContentMatcher::Contains(const char* bytes, size_t count) const {
    if (patterns_.empty()) return false;
    return Scan(reinterpret_cast<const unsigned char*>(bytes), count);
}

bool ContentMatcher::FileContains(int fd, const std::function<bool()>& pump, int* error) const {
    if (patterns_.empty()) return false;
    // No underflow here, as the constructor admits no pattern of zero length.
    const size_t overlap = longest_ - 1;
    const size_t block = std::max(blockSize, longest_);
    std::vector<unsigned char> buf(block + overlap);
    off_t offset = 0;
    size_t kept = 0;  // bytes at the front of buf from the previous block
    bool holes = true;
    for (;;) {
        if (holes) {
            // Holes are zeros: a match never reaches into one, so the carried bytes go.
            const off_t data = lseek(fd, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) return false;  // nothing but a hole up to the end
                holes = false;                     // the file system cannot tell: read everything
            } else if (data > offset) {
                offset = data;
                kept = 0;
            }
        }
        ssize_t n;
        // pread takes its position from `offset`, so the descriptor position that lseek moves does
        // not matter.
        do n = pread(fd, buf.data() + kept, block, offset);
        while (n < 0 && errno == EINTR);
        if (n < 0 && error) *error = errno;
        if (n <= 0) return false;  // the end, a file cut short meanwhile, or a read error
        const size_t have = kept + size_t(n);
        if (Scan(buf.data(), have)) return true;
        offset += n;
        // After short reads the carried part grows until it reaches the overlap: with an overlap
        // of 99 and 40 bytes read, all 40 are kept and the next read lands behind them.
        kept = std::min(overlap, have);
        std::memmove(buf.data(), buf.data() + have - kept, kept);
        if (pump && !pump()) return false;
    }
}

bool ContentMatcher::RegularFileContains(int fd, const std::function<bool()>& pump, int* error) const {
    struct stat st {};
    // The size test also drops files that report no length. A failure here answers false without
    // setting `error`.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || PseudoFileSystem(fd)) return false;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileContains(fd, pump, error);
}

bool ContentMatcher::PathContains(const std::string& path, const std::function<bool()>& pump) const {
    // A link, pipe, socket or device in the file's place is never opened.
    const int fd = platform::OpenListedFile(AT_FDCWD, path.c_str(), {.noFollow = true});
    if (fd < 0) return false;
    const bool found = RegularFileContains(fd, pump);
    close(fd);
    return found;
}

}  // namespace vexlo::ui

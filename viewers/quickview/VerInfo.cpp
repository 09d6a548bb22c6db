/*
 * Extracts the version resource of a PE file into a tree of blocks and answers queries on it. Load
 * drives the work: a PeSource supplies the bytes, PeReader walks the headers, sections and
 * resource directory to copy out one block, and ParseBlock turns that copy into root_. The
 * translation and the fixed fields are taken from the tree once, while string queries walk root_
 * by path each time. A file without the resource leaves the object empty, but a resource that is
 * found and cannot be read makes Load throw.
 */
#include "viewers/quickview/VerInfo.h"

#include "platform/CodePages.h"
#include "platform/ListedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vexlo::ui {

// Where the bytes of a PE file come from: a file read at offsets, or an image in memory.
class PeSource {
public:
    virtual ~PeSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly n bytes at off; false when any of them lies past the end.
    virtual bool Read(uint64_t off, void* out, size_t n) const = 0;
};

namespace {

// Owns the descriptor until destruction. When opening fails, fd_ stays negative and Read fails, so
// the file counts as one without version information.
class FileSource : public PeSource {
public:
    explicit FileSource(const std::string& name) {
        // Only a regular file is read (size_ stays 0 otherwise); a FIFO or device in its place is
        // never opened.
        struct stat st {};
        fd_ = platform::OpenListedFile(AT_FDCWD, name.c_str(), {}, &st);
        if (fd_ >= 0) size_ = uint64_t(st.st_size);
    }
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t off, void* out, size_t n) const override {
        uint64_t end = 0;
        // The sum is checked for wrap-around first, since an offset near 2^64 could otherwise give
        // a small end that passes the size test.
        if (fd_ < 0 || __builtin_add_overflow(off, uint64_t(n), &end) || end > size_) return false;
        auto* p = static_cast<char*>(out);
        size_t done = 0;
        // pread may deliver fewer bytes than asked for, so the loop goes on until n are in. Zero
        // means the file ended before the size recorded at opening, and the read fails as a whole.
        while (done < n) {
            const ssize_t got = ::pread(fd_, p + done, n - done, off_t(off + done));
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Holds only a reference, so the string must outlive this source; FromImage keeps to that by
// finishing Load before it returns.
class MemorySource : public PeSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool Read(uint64_t off, void* out, size_t n) const override {
        uint64_t end = 0;
        if (__builtin_add_overflow(off, uint64_t(n), &end) || end > bytes_.size()) return false;
        if (n) std::memcpy(out, bytes_.data() + off, n);
        return true;
    }

private:
    const std::string& bytes_;
};

// Assembled byte by byte in little-endian order, which works on any host and at odd addresses:
// bytes 09 04 give 0x0409.
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool ReadU16(const PeSource& s, uint64_t off, uint16_t& v) {
    unsigned char b[2];
    if (!s.Read(off, b, 2)) return false;
    v = U16(b);
    return true;
}
bool ReadU32(const PeSource& s, uint64_t off, uint32_t& v) {
    unsigned char b[4];
    if (!s.Read(off, b, 4)) return false;
    v = U32(b);
    return true;
}

struct Section {
    uint32_t va = 0, vsize = 0, rawSize = 0, rawPtr = 0;
};

// Limits that keep a damaged or hostile file from costing time or memory.
constexpr uint32_t kMaxSections = 96;           // what the system's loader accepts
constexpr uint32_t kMaxDirectoryEntries = 4096;  // per resource directory
constexpr uint32_t kMaxVisits = 16384;           // directory entries looked at, all levels together
constexpr uint32_t kMaxVersionBlock = 1u << 20;  // a version block is a few kilobytes
// The root has depth 0 and a string such as \StringFileInfo\040904E4\CompanyName depth 3, so 8
// leaves room while bounding the recursion of ParseBlock.
constexpr int kMaxBlockDepth = 8;
constexpr uint32_t kMaxBlocks = 20000;

class PeReader {
public:
    explicit PeReader(const PeSource& s) : s_(s) {}

    // The bytes of the version resource; false when the file has none (or is no PE file).
    bool FindVersionResource(std::string& out, bool& damaged) {
        damaged = false;
        unsigned char mz[2];
        if (!s_.Read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return false;
        uint32_t peOff = 0;
        if (!ReadU32(s_, 0x3C, peOff)) return false;
        unsigned char sig[4];
        if (!s_.Read(peOff, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) return false;
        // Widened to 64 bits so that adding header offsets to a peOff near 4 GB cannot wrap back
        // to the start of the file.
        const uint64_t coff = uint64_t(peOff) + 4;
        uint16_t sections = 0, optSize = 0, magic = 0;
        if (!ReadU16(s_, coff + 2, sections) || !ReadU16(s_, coff + 16, optSize)) return false;
        const uint64_t opt = coff + 20;
        if (!ReadU16(s_, opt, magic)) return false;
        uint64_t countAt = 0, dirsAt = 0;
        // The magic selects the layout: PE32+ (0x20B) keeps some fields in 64 bits, so its
        // directory count lies 16 bytes further than in PE32 (0x10B). The directories follow the
        // four-byte count directly.
        if (magic == 0x10B) {
            countAt = opt + 92;
            dirsAt = opt + 96;
        } else if (magic == 0x20B) {
            countAt = opt + 108;
            dirsAt = opt + 112;
        } else {
            return false;
        }
        uint32_t dirCount = 0;
        if (!ReadU32(s_, countAt, dirCount) || dirCount < 3) return false;
        // Resources are the third directory, eight bytes at dirsAt + 16. The optional header must
        // cover it as well as the count, or section table bytes would be taken for it.
        if (dirsAt + 3 * 8 > opt + optSize) return false;
        uint32_t rsrcRva = 0, rsrcSize = 0;
        if (!ReadU32(s_, dirsAt + 16, rsrcRva) || !ReadU32(s_, dirsAt + 20, rsrcSize)) return false;
        if (rsrcRva == 0) return false;

        if (sections > kMaxSections) sections = uint16_t(kMaxSections);
        const uint64_t table = opt + optSize;
        for (uint32_t i = 0; i < sections; ++i) {
            unsigned char h[40];
            // A cut-off table is no error here: the sections read so far may still hold the
            // resource, and an address outside them fails in RvaToOffset.
            if (!s_.Read(table + uint64_t(i) * 40, h, 40)) break;
            // The order is that of the fields in Section, not of the header, where the virtual
            // size at 8 precedes the address at 12.
            sections_.push_back({U32(h + 12), U32(h + 8), U32(h + 16), U32(h + 20)});
        }

        uint64_t base = 0, baseLimit = 0;
        if (!RvaToOffset(rsrcRva, base, baseLimit)) return false;

        // Type 16 (version), then its first name, then its first language.
        uint32_t entry = 0;
        if (!FindEntry(base, baseLimit, 0, /*wantId=*/true, 16, entry)) return false;
        // The high bit marks an offset to another directory, and the low 31 bits count from the
        // resource base. The type and name levels must both lead on to a directory.
        if (!(entry & 0x80000000u)) return false;
        uint32_t nameEntry = 0;
        if (!FindEntry(base, baseLimit, entry & 0x7FFFFFFFu, false, 0, nameEntry)) return false;
        if (!(nameEntry & 0x80000000u)) return false;
        uint32_t langEntry = 0;
        if (!FindEntry(base, baseLimit, nameEntry & 0x7FFFFFFFu, false, 0, langEntry)) return false;
        if (langEntry & 0x80000000u) return false;  // a fourth level: no data entry

        // The resource is there from here on: what cannot be read is a damaged block.
        damaged = true;
        uint64_t dataEntry = 0;
        if (__builtin_add_overflow(base, uint64_t(langEntry), &dataEntry) || dataEntry + 8 > baseLimit) return false;
        uint32_t dataRva = 0, dataSize = 0;
        if (!ReadU32(s_, dataEntry, dataRva) || !ReadU32(s_, dataEntry + 4, dataSize)) return false;
        // Six bytes are the three length and type words of a block. The upper bound is tested
        // before the resize, so a corrupt size cannot request up to 4 GB.
        if (dataSize < 6 || dataSize > kMaxVersionBlock) return false;
        uint64_t dataOff = 0, dataLimit = 0;
        // Directory offsets count from base, but the data entry holds an RVA, so it is mapped
        // through the section table again and gets its own limit.
        if (!RvaToOffset(dataRva, dataOff, dataLimit)) return false;
        uint64_t dataEnd = 0;
        if (__builtin_add_overflow(dataOff, uint64_t(dataSize), &dataEnd) || dataEnd > dataLimit) return false;
        out.resize(dataSize);
        if (!s_.Read(dataOff, out.data(), dataSize)) return false;
        damaged = false;
        return true;
    }

private:
    // File offset of an RVA and the end of its section's raw data.
    bool RvaToOffset(uint32_t rva, uint64_t& off, uint64_t& limit) const {
        for (const Section& sec : sections_) {
            // The larger size is used because raw data may be padded beyond the virtual size, and
            // the virtual size may exceed the raw data.
            const uint64_t span = sec.vsize > sec.rawSize ? sec.vsize : sec.rawSize;
            if (uint64_t(rva) >= sec.va && uint64_t(rva) < uint64_t(sec.va) + span) {
                const uint64_t delta = uint64_t(rva) - sec.va;
                // This part of the section exists only in memory, so there are no file bytes to
                // point at.
                if (delta >= sec.rawSize) return false;
                // With va 0x3000, rawPtr 0x1200 and rawSize 0x400, the RVA 0x3010 gives offset
                // 0x1210 and limit 0x1600.
                off = uint64_t(sec.rawPtr) + delta;
                limit = uint64_t(sec.rawPtr) + sec.rawSize;
                // A header can claim more raw data than the file holds, so the limit is cut to the
                // real size.
                if (limit > s_.Size()) limit = s_.Size();
                return off < limit;
            }
        }
        return false;
    }

    // The entry of the directory at `dir` (relative to the resource base) with the given id, or
    // the first entry when wantId is false. Gives the entry's offset-to-data word.
    bool FindEntry(uint64_t base, uint64_t limit, uint32_t dir, bool wantId, uint32_t id, uint32_t& result) {
        uint64_t at = 0;
        if (__builtin_add_overflow(base, uint64_t(dir), &at) || at + 16 > limit) return false;
        uint16_t named = 0, ids = 0;
        if (!ReadU16(s_, at + 12, named) || !ReadU16(s_, at + 14, ids)) return false;
        uint32_t count = uint32_t(named) + ids;
        if (count > kMaxDirectoryEntries) count = kMaxDirectoryEntries;
        for (uint32_t i = 0; i < count; ++i) {
            if (++visits_ > kMaxVisits) return false;
            // Entries of eight bytes follow the 16-byte directory header, so entry 2 starts at at
            // + 32.
            const uint64_t e = at + 16 + uint64_t(i) * 8;
            if (e + 8 > limit) return false;
            uint32_t name = 0, data = 0;
            if (!ReadU32(s_, e, name) || !ReadU32(s_, e + 4, data)) return false;
            // A set high bit in the name word marks an entry identified by a string, which does
            // not match a numeric id.
            if (!wantId || (!(name & 0x80000000u) && name == id)) {
                result = data;
                return true;
            }
        }
        return false;
    }

    const PeSource& s_;
    std::vector<Section> sections_;
    uint32_t visits_ = 0;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// Parses one block at `p` inside data[0, end). False when the block is damaged: a length of less
// than its header, one that runs past its parent, or a key without its terminating NUL.
bool ParseBlock(const std::string& data, uint64_t p, uint64_t end, int depth, uint32_t& blocks,
                TVerInfoRes::Block& out, uint64_t& next) {
    // The counter is shared by the whole recursion, so it limits the complete tree and not one
    // level.
    if (depth > kMaxBlockDepth || ++blocks > kMaxBlocks) return false;
    if (p + 6 > end) return false;
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    const uint16_t wLength = U16(d + p);
    const uint16_t wValueLength = U16(d + p + 2);
    const uint16_t wType = U16(d + p + 4);
    // The minimum of six also guarantees progress: every child that parses moves the caller's
    // position forward.
    if (wLength < 6 || p + wLength > end) return false;
    const uint64_t blockEnd = p + wLength;
    uint64_t q = p + 6;
    bool terminated = false;
    while (q + 2 <= blockEnd) {
        const uint16_t c = U16(d + q);
        q += 2;
        if (c == 0) {
            terminated = true;
            break;
        }
        out.key.push_back(char16_t(c));
    }
    if (!terminated) return false;
    // Padding is measured from the start of the resource. The root key VS_VERSION_INFO takes 32
    // bytes with its NUL, so q goes from 38 to 40, where the value starts.
    q = Align4(q);
    out.text = wType == 1;
    // Text lengths count 16-bit units and binary lengths count bytes: a wValueLength of 5 means 10
    // bytes of text or 5 of binary data.
    uint64_t valueBytes = out.text ? uint64_t(wValueLength) * 2 : wValueLength;
    // Alignment can step past a block that ends right after its key. Pulling q back keeps the
    // subtraction below from wrapping, and a value length that is too large is cut instead of
    // refused.
    if (q > blockEnd) q = blockEnd;
    if (q + valueBytes > blockEnd) valueBytes = blockEnd - q;
    out.value.assign(data.data() + q, size_t(valueBytes));
    q = Align4(q + valueBytes);
    while (q + 6 <= blockEnd) {
        TVerInfoRes::Block child;
        uint64_t after = 0;
        // A damaged child ends the list but not its parent, so siblings read before it stay
        // available to queries.
        if (!ParseBlock(data, q, blockEnd, depth + 1, blocks, child, after)) break;
        out.children.push_back(std::move(child));
        // A child's length need not include the padding after it: one that ends at 94 is followed
        // by a sibling at 96.
        q = Align4(after);
    }
    next = blockEnd;
    return true;
}

std::u16string AsciiToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Folds case for ASCII letters only, so the upper-case digits of a built path such as 040904E4
// also find a key stored as 040904e4.
bool KeyEquals(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
        if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Goes down one level for each part of the path. An empty path gives the root, a missing part
// gives null, and among equal keys the first wins. The result points into the tree and lives only
// as long as it.
const TVerInfoRes::Block* Query(const TVerInfoRes::Block& root, const std::string& path) {
    const TVerInfoRes::Block* at = &root;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '\\') ++i;
        if (i >= path.size()) break;
        size_t j = path.find('\\', i);
        if (j == std::string::npos) j = path.size();
        const std::u16string part = AsciiToU16(path.substr(i, j - i));
        const TVerInfoRes::Block* found = nullptr;
        for (const auto& c : at->children)
            if (KeyEquals(c.key, part)) {
                found = &c;
                break;
            }
        if (!found) return nullptr;
        at = found;
        i = j;
    }
    return at;
}

// A UTF-16LE value up to its NUL, as UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ValueText(const std::string& value) {
    std::string out;
    const auto* d = reinterpret_cast<const unsigned char*>(value.data());
    // An odd byte at the end is dropped by the division.
    const size_t n = value.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = U16(d + 2 * i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
            const char32_t lo = U16(d + 2 * (i + 1));
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // The extra step of i skips the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                // Only this unit is replaced; i is not advanced further, so the next unit is still
                // decoded on its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        platform::AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

// For example, 0x000A0000 and 0x4A610001 give "10.0.19041.1". Four numbers of up to five digits
// and three dots fit easily into the buffer.
std::string VersionText(uint32_t high, uint32_t low) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", int(high >> 16), int(high & 0xFFFF), int(low >> 16),
                  int(low & 0xFFFF));
    return buf;
}

// The whole value is matched, not its halves: 0x40004 has its own text, while an unlisted
// combination such as 0x20003 falls to the default.
std::string TargetOSName(uint32_t fileOS) {
    switch (fileOS) {
    case 0x00001: return "16-bit Windows";
    case 0x00002: return "16-bit PM";
    case 0x00003: return "32-bit PM";
    case 0x00004: return "32-bit Windows";
    case 0x10000: return "MS-DOS";
    case 0x10001: return "16-bit Windows, запуск в MS-DOS";
    case 0x10004: return "Win32 API, запуск в MS-DOS";
    case 0x20000: return "16-bit OS/2";
    case 0x20002: return "16-bit PM, запуск в 16-bit OS/2";
    case 0x30000: return "32-bit OS/2";
    case 0x30003: return "32-bit PM, запуск в 32-bit OS/2";
    case 0x40000: return "Windows NT";
    case 0x40004: return "Win32 API, запуск в Windows/NT";
    default: return "неизвестно";
    }
}

// The tree holds copies of the bytes, so the source is needed only during Load; its destructor
// closes the file even when Load throws.
TVerInfoRes::TVerInfoRes(const std::string& fileName) : FileName(fileName) {
    FileSource src(fileName);
    Load(src);
}

TVerInfoRes TVerInfoRes::FromImage(const std::string& image, const std::string& fileName) {
    TVerInfoRes r;
    r.FileName = fileName;
    MemorySource src(image);
    r.Load(src);
    return r;
}

void TVerInfoRes::Load(PeSource& src) {
    std::string block;
    bool damaged = false;
    PeReader pe(src);
    if (!pe.FindVersionResource(block, damaged)) {
        if (damaged) throw EVerInfoError();
        return;
    }
    HasVersionInfo = true;
    uint32_t blocks = 0;
    uint64_t next = 0;
    if (!ParseBlock(block, 0, block.size(), 0, blocks, root_, next) || !KeyEquals(root_.key, u"VS_VERSION_INFO"))
        throw EVerInfoError();

    // Only the first pair of the table is used. Bytes 09 04 E4 04 give language 0x0409 and code
    // page 0x04E4, which is 1252.
    if (const Block* t = Query(root_, "\\VarFileInfo\\Translation"); t && t->value.size() >= 4) {
        const auto* d = reinterpret_cast<const unsigned char*>(t->value.data());
        hasTranslation_ = true;
        language_ = U16(d);
        codePage_ = U16(d + 2);
    }
    if (root_.value.size() >= 52) {
        const auto* d = reinterpret_cast<const unsigned char*>(root_.value.data());
        uint32_t* f[] = {&fixed_.signature,        &fixed_.strucVersion, &fixed_.fileVersionMS, &fixed_.fileVersionLS,
                         &fixed_.productVersionMS, &fixed_.productVersionLS, &fixed_.fileFlagsMask, &fixed_.fileFlags,
                         &fixed_.fileOS,           &fixed_.fileType,     &fixed_.fileSubtype,   &fixed_.fileDateMS,
                         &fixed_.fileDateLS};
        // The pointers in f follow the order of the 13 fields in the file, four bytes each, which
        // makes up the 52 bytes tested above; reordering them would fill the wrong fields.
        for (size_t i = 0; i < 13; ++i) *f[i] = U32(d + 4 * i);
        // The values count only with this signature; the text methods test hasFixed_ before using
        // them.
        hasFixed_ = fixed_.signature == 0xFEEF04BDu;
    }
    if (hasFixed_) {
        // Only bits that the mask declares valid are reported: flags 0x03 with mask 0x01 give
        // "Debug" alone.
        const uint32_t flags = fixed_.fileFlags & fixed_.fileFlagsMask;
        if (flags & 0x02) FlagTexts.push_back("Pre-release");
        if (flags & 0x08) FlagTexts.push_back("Private build");
        if (flags & 0x20) FlagTexts.push_back("Special build");
        if (flags & 0x01) FlagTexts.push_back("Debug");
    }
}

std::string TVerInfoRes::StringQueryPath(int index) const {
    // Guards the access to VerKeyNames, which has ten entries.
    if (index < 0 || index > 9) return {};
    char hex[16];
    std::snprintf(hex, sizeof hex, "%.4X%.4X", unsigned(language_), unsigned(codePage_));
    return std::string("\\StringFileInfo\\") + hex + "\\" + VerKeyNames[index];
}

std::string TVerInfoRes::QueryString(const std::string& path) const {
    if (!HasVersionInfo) return {};
    const Block* b = Query(root_, path);
    // A path without parts, such as "\", ends at the root, whose value is the binary fixed block
    // and not text.
    if (!b || b == &root_) return {};
    return Utf16ValueText(b->value);
}

std::string TVerInfoRes::GetStringValue(int index) const {
    // Without a translation, language_ and codePage_ are still zero and the path would name a
    // table 00000000 that the file never announced.
    if (!hasTranslation_ || index < 0 || index > 9) return {};
    return QueryString(StringQueryPath(index));
}

std::string TVerInfoRes::FileVersionText() const {
    if (!hasFixed_) return {};
    return VersionText(fixed_.fileVersionMS, fixed_.fileVersionLS);
}

std::string TVerInfoRes::TargetOSText() const {
    if (!hasFixed_) return {};
    return TargetOSName(fixed_.fileOS);
}

}  // namespace vexlo::ui

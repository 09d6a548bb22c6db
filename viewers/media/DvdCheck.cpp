#include "viewers/media/DvdCheck.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexlo::media {

namespace {

const std::uint64_t kSector = 2048;
// The information part of a file (what its header says it spans, from its first sector to its
// last) is a few sectors; the largest tables (time maps, VOBU maps of a full disc) stay far below
// this. Only that part is read: a file padded past it (a bad copy, 64 MB of zeros after each of
// 99 title sets) costs nothing more.
const std::uint64_t kMaxInfoPart = 4ull << 20;
// The reads go in pieces of this size, the work's stop flag checked between them.
const std::size_t kReadPiece = 256 << 10;
const std::uint64_t kPgcHeader = 0xEC;

// Big-endian fields of an information file; every read is preceded by a bounds check of its own.
class TInfo {
public:
    explicit TInfo(std::span<const std::uint8_t> bytes) : b_(bytes) {}
    std::uint64_t Size() const { return b_.size(); }
    bool Has(std::uint64_t at, std::uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    std::uint8_t U8(std::uint64_t at) const { return Has(at, 1) ? b_[at] : 0; }
    std::uint16_t U16(std::uint64_t at) const { return Has(at, 2) ? std::uint16_t(b_[at] << 8 | b_[at + 1]) : 0; }
    std::uint32_t U32(std::uint64_t at) const {
        return Has(at, 4) ? std::uint32_t(b_[at]) << 24 | std::uint32_t(b_[at + 1]) << 16 | std::uint32_t(b_[at + 2]) << 8 | b_[at + 3] : 0;
    }

private:
    std::span<const std::uint8_t> b_;
};

struct TRange {
    std::uint64_t start = 0, end = 0;   // [start, end) in the file
    std::uint64_t Length() const { return end - start; }
};

// A table that starts at a sector of the file: a header of `header` bytes holding the table's last
// byte (relative to its start) at `lastByteAt`. The whole table must lie within the file.
std::string Table(const TInfo& f, std::uint32_t sector, const char* name, std::uint64_t header, std::uint64_t lastByteAt,
                  TRange* range) {
    const std::uint64_t start = std::uint64_t(sector) * kSector;
    if (!f.Has(start, header)) return std::string(name) + " lies beyond the end of the file";
    const std::uint64_t length = std::uint64_t(f.U32(start + lastByteAt)) + 1;
    if (length < header) return std::string(name) + " is shorter than its own header";
    if (!f.Has(start, length)) return std::string(name) + " runs past the end of the file";
    *range = {start, start + length};
    return {};
}

// The block mode and type of each cell (the top four bits of its first byte). The navigation
// library only looks at them when playback reaches the cell, and stops the whole process on a pair
// it does not expect, so every cell of every chain is checked here: a cell outside a block is of
// type 0; an angle block is a first cell, cells within, and a last cell, all of type 1.
std::string CellBlocks(const TInfo& f, std::uint64_t table, unsigned cells) {
    bool inBlock = false;
    for (unsigned i = 0; i < cells; ++i) {
        const unsigned byte = f.U8(table + 24ull * i);
        const unsigned mode = byte >> 6, type = (byte >> 4) & 3;
        if (mode == 0 ? type != 0 : type != 1) return ": a cell has a block type that does not go with its block mode";
        if (inBlock != (mode >= 2)) return ": a cell lies outside its angle block";
        inBlock = mode == 1 || mode == 2;
    }
    if (inBlock) return ": an angle block has no last cell";
    return {};
}

// A program chain at `at`, which with every table it points to must lie within `within`.
std::string Pgc(const TInfo& f, std::uint64_t at, TRange within, const char* name) {
    const std::string where = std::string("a program chain of ") + name;
    if (at < within.start || at > within.end || within.end - at < kPgcHeader) return where + " lies outside its table";
    const unsigned programs = f.U8(at + 2), cells = f.U8(at + 3);
    const std::uint16_t commands = f.U16(at + 0xE4), map = f.U16(at + 0xE6), playback = f.U16(at + 0xE8),
                        position = f.U16(at + 0xEA);
    if (programs > cells) return where + " has more programs than cells";
    if ((programs && !map) || (cells && (!playback || !position))) return where + " lacks a table it counts entries of";
    auto inside = [&](std::uint16_t offset, std::uint64_t bytes) {
        return offset >= kPgcHeader && at + offset <= within.end && bytes <= within.end - (at + offset);
    };
    unsigned cellCommands = 0;
    if (commands) {
        if (!inside(commands, 8)) return where + ": its command table lies outside";
        const std::uint64_t t = at + commands;
        const std::uint64_t count = std::uint64_t(f.U16(t)) + f.U16(t + 2) + f.U16(t + 4);
        const std::uint64_t length = std::uint64_t(f.U16(t + 6)) + 1;
        if (8 + 8 * count > length || !inside(commands, length)) return where + ": its command table runs past its end";
        cellCommands = f.U16(t + 4);
    }
    if (programs) {
        if (!inside(map, programs)) return where + ": its program map lies outside";
        for (unsigned i = 0; i < programs; ++i) {
            const unsigned entry = f.U8(at + map + i);
            if (entry < 1 || entry > cells) return where + ": a program starts at a cell it does not have";
        }
    }
    if (cells) {
        if (!inside(playback, std::uint64_t(cells) * 24)) return where + ": its cell table lies outside";
        if (!inside(position, std::uint64_t(cells) * 4)) return where + ": its cell positions lie outside";
        for (unsigned i = 0; i < cells; ++i)
            if (f.U8(at + playback + 24 * i + 3) > cellCommands) return where + ": a cell names a command it does not have";
        if (std::string why = CellBlocks(f, at + playback, cells); !why.empty()) return where + why;
    }
    return {};
}

// A program chain table (PGCIT): its search pointers and every chain they address.
std::string PgcTable(const TInfo& f, TRange t, const char* name, unsigned* chains = nullptr) {
    const unsigned count = f.U16(t.start);
    if (8 + 8ull * count > t.Length()) return std::string(name) + " counts more chains than it holds";
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t at = t.start + std::uint64_t(f.U32(t.start + 8 + 8 * i + 4));
        if (std::string why = Pgc(f, at, t, name); !why.empty()) return why;
    }
    if (chains) *chains = count;
    return {};
}

// A menu table (PGCI_UT): one chain table per language unit.
std::string MenuTable(const TInfo& f, TRange t, const char* name) {
    const unsigned units = f.U16(t.start);
    if (units >= 100 || 8 + 8ull * units > t.Length()) return std::string(name) + " counts more language units than it holds";
    for (unsigned i = 0; i < units; ++i) {
        const std::uint64_t at = t.start + std::uint64_t(f.U32(t.start + 8 + 8 * i + 4));
        if (at > t.end || t.end - at < 8) return std::string(name) + ": a language unit lies outside the table";
        const std::uint64_t length = std::uint64_t(f.U32(at + 4)) + 1;
        if (length < 8 || length > t.end - at) return std::string(name) + ": a language unit runs past the table";
        if (std::string why = PgcTable(f, {at, at + length}, name); !why.empty()) return why;
    }
    return {};
}

// A table of offsets (u32, relative to the table) after an 8-byte header counting them, each to
// a record of at least `record` bytes within the table.
std::string OffsetTable(const TInfo& f, TRange t, unsigned count, std::uint64_t record, const char* name) {
    if (8 + 4ull * count > t.Length()) return std::string(name) + " counts more entries than it holds";
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t at = t.start + std::uint64_t(f.U32(t.start + 8 + 4 * i));
        if (at < t.start + 8 || at > t.end || t.end - at < record) return std::string(name) + ": an entry lies outside the table";
    }
    return {};
}

// The tables both kinds of file share: cell addresses and VOBU addresses.
std::string AddressTables(const TInfo& f, std::uint32_t cells, std::uint32_t vobus, const char* cellName, const char* vobuName) {
    TRange t;
    if (cells)
        if (std::string why = Table(f, cells, cellName, 8, 4, &t); !why.empty()) return why;
    if (vobus)
        if (std::string why = Table(f, vobus, vobuName, 4, 0, &t); !why.empty()) return why;
    return {};
}

std::string Header(const TInfo& f, const char* identifier) {
    if (f.Size() < kSector) return "the file is shorter than its header";
    for (int i = 0; i < 12; ++i)
        if (f.U8(std::uint64_t(i)) != std::uint8_t(identifier[i])) return "the file does not begin with its identifier";
    // The information part's last sector, and its management table's last byte, lie in the file.
    if ((std::uint64_t(f.U32(0x1C)) + 1) * kSector > f.Size()) return "the file is shorter than its header says";
    if (f.U32(0x80) >= f.Size() || f.U32(0x80) < 0xFF) return "the management table's length does not fit the file";
    return {};
}

// Reads up to `size` bytes from `fd` at `at` onwards into `bytes` (which it extends); stops early at
// the file's end, or when `cancel` is set.
void ReadPart(int fd, std::uint64_t size, std::vector<std::uint8_t>* bytes, const std::atomic<bool>* cancel) {
    const std::size_t start = bytes->size();
    bytes->resize(start + std::size_t(size));
    std::size_t got = start;
    while (got < bytes->size() && !(cancel && cancel->load(std::memory_order_relaxed))) {
        const ssize_t n = ::read(fd, bytes->data() + got, std::min(bytes->size() - got, kReadPiece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    bytes->resize(got);
}

// The information part of a file (its header sector, then as far as the header's last sector of
// the part says, within kMaxInfoPart), opened without following a link or waiting on a device;
// false when it is no regular file. A header that claims a larger part gets no more: its tables
// are found beyond the bytes read.
bool ReadInfoFile(const QString& path, std::vector<std::uint8_t>* bytes, const std::atomic<bool>* cancel) {
    bytes->clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        ReadPart(fd, kSector, bytes, cancel);
        if (bytes->size() == kSector) {
            const TInfo header(*bytes);
            const std::uint64_t part = std::min<std::uint64_t>((std::uint64_t(header.U32(0x1C)) + 1) * kSector, kMaxInfoPart);
            if (part > kSector) ReadPart(fd, part - kSector, bytes, cancel);
        }
    }
    ::close(fd);
    return ok;
}

// The folder's entries by upper-case name (the libraries match names of a disc folder that way).
QHash<QString, QString> NamesByUpperCase(const QString& folder) {
    QHash<QString, QString> names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) names.insert(name.toUpper(), name);
    return names;
}

}  // namespace

std::string CheckVmgInfo(std::span<const std::uint8_t> bytes, int* titleSets) {
    const TInfo f(bytes);
    if (std::string why = Header(f, "DVDVIDEO-VMG"); !why.empty()) return why;
    const unsigned sets = f.U16(0x3E);
    if (sets < 1 || sets > 99) return "the number of title sets is out of range";
    if (titleSets) *titleSets = int(sets);
    const TRange management{0, std::uint64_t(f.U32(0x80)) + 1};
    if (const std::uint32_t firstPlay = f.U32(0x84); firstPlay != 0) {
        if (firstPlay < 0x200) return "the first-play program chain lies inside the management table";
        if (std::string why = Pgc(f, firstPlay, management, "the first play"); !why.empty()) return why;
    }
    TRange t;
    // Titles: each names a title set that exists.
    if (!f.U32(0xC4)) return "the title table is missing";
    if (std::string why = Table(f, f.U32(0xC4), "the title table", 8, 4, &t); !why.empty()) return why;
    const unsigned titles = f.U16(t.start);
    if (titles < 1 || titles > 99 || 8 + 12ull * titles > t.Length()) return "the title table counts more titles than it holds";
    for (unsigned i = 0; i < titles; ++i) {
        const std::uint64_t e = t.start + 8 + 12 * i;
        const unsigned angles = f.U8(e + 1), set = f.U8(e + 6), number = f.U8(e + 7);
        if (angles < 1 || angles > 9 || set < 1 || set > sets || number < 1) return "a title names a title set or angle that does not exist";
    }
    if (const std::uint32_t menus = f.U32(0xC8)) {
        if (std::string why = Table(f, menus, "the menu table", 8, 4, &t); !why.empty()) return why;
        if (std::string why = MenuTable(f, t, "the menu table"); !why.empty()) return why;
    }
    if (const std::uint32_t parental = f.U32(0xCC)) {
        if (std::string why = Table(f, parental, "the parental table", 8, 4, &t); !why.empty()) return why;
        const unsigned countries = f.U16(t.start), vtss = f.U16(t.start + 2);
        if (vtss > 99 || 8 + 8ull * countries > t.Length()) return "the parental table counts more than it holds";
        for (unsigned i = 0; i < countries; ++i) {
            const std::uint64_t at = t.start + f.U16(t.start + 8 + 8 * i + 4);
            if (at < t.start + 8 || at > t.end || t.end - at < 16ull * (vtss + 1)) return "the parental table: a country lies outside it";
        }
    }
    if (const std::uint32_t attributes = f.U32(0xD0)) {
        if (std::string why = Table(f, attributes, "the title set attributes", 8, 4, &t); !why.empty()) return why;
        if (std::string why = OffsetTable(f, t, f.U16(t.start), 8, "the title set attributes"); !why.empty()) return why;
    }
    if (const std::uint32_t text = f.U32(0xD4))
        if (!f.Has(std::uint64_t(text) * kSector, 20)) return "the text table lies beyond the end of the file";
    return AddressTables(f, f.U32(0xD8), f.U32(0xDC), "the menu cell addresses", "the menu VOBU addresses");
}

std::string CheckVtsInfo(std::span<const std::uint8_t> bytes) {
    const TInfo f(bytes);
    if (std::string why = Header(f, "DVDVIDEO-VTS"); !why.empty()) return why;
    TRange t;
    // The title chains first: the parts of titles point into them.
    if (!f.U32(0xCC)) return "the program chain table is missing";
    if (std::string why = Table(f, f.U32(0xCC), "the program chain table", 8, 4, &t); !why.empty()) return why;
    unsigned chains = 0;
    if (std::string why = PgcTable(f, t, "the program chain table", &chains); !why.empty()) return why;
    if (!f.U32(0xC8)) return "the part-of-title table is missing";
    if (std::string why = Table(f, f.U32(0xC8), "the part-of-title table", 8, 4, &t); !why.empty()) return why;
    const unsigned titles = f.U16(t.start);
    if (std::string why = OffsetTable(f, t, titles, 0, "the part-of-title table"); !why.empty()) return why;
    for (unsigned i = 0; i < titles; ++i) {
        const std::uint64_t from = t.start + f.U32(t.start + 8 + 4 * i);
        const std::uint64_t to = i + 1 < titles ? t.start + f.U32(t.start + 8 + 4 * (i + 1)) : t.end;
        if (to < from) return "the part-of-title table: its entries are out of order";
        for (std::uint64_t e = from; e + 4 <= to; e += 4) {
            const unsigned chain = f.U16(e), program = f.U16(e + 2);
            if (chain < 1 || chain > chains || program < 1) return "a part of a title names a program chain that does not exist";
        }
    }
    if (const std::uint32_t menus = f.U32(0xD0)) {
        if (std::string why = Table(f, menus, "the menu table", 8, 4, &t); !why.empty()) return why;
        if (std::string why = MenuTable(f, t, "the menu table"); !why.empty()) return why;
    }
    if (const std::uint32_t maps = f.U32(0xD4)) {
        if (std::string why = Table(f, maps, "the time map table", 8, 4, &t); !why.empty()) return why;
        const unsigned count = f.U16(t.start);
        if (std::string why = OffsetTable(f, t, count, 4, "the time map table"); !why.empty()) return why;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = t.start + f.U32(t.start + 8 + 4 * i);
            if (4 + 4ull * f.U16(at + 2) > t.end - at) return "the time map table: a map runs past the table";
        }
    }
    if (std::string why = AddressTables(f, f.U32(0xD8), f.U32(0xDC), "the menu cell addresses", "the menu VOBU addresses"); !why.empty())
        return why;
    return AddressTables(f, f.U32(0xE0), f.U32(0xE4), "the cell addresses", "the VOBU addresses");
}

TDvdTables CheckDvdTables(const QString& folder, const std::atomic<bool>* cancel) {
    TDvdTables result;
    const auto cancelled = [cancel, &result] {
        if (!cancel || !cancel->load(std::memory_order_relaxed)) return false;
        result.cancelled = true;
        return true;
    };
    const QHash<QString, QString> names = NamesByUpperCase(folder);
    const QString vmgName = names.value(QStringLiteral("VIDEO_TS.IFO"));
    if (vmgName.isEmpty()) return result;
    result.disc = true;
    auto damaged = [&result](const QString& file, std::string why) {
        result.damagedFile = file;
        result.why = std::move(why);
        return result;
    };
    std::vector<std::uint8_t> bytes;
    if (!ReadInfoFile(folder + QLatin1Char('/') + vmgName, &bytes, cancel)) return damaged(vmgName, "the file cannot be read");
    if (cancelled()) return result;
    // A file of that name that is no video manager at all is no disc (the libraries refuse it).
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "DVDVIDEO-VMG", 12) != 0) {
        result.disc = false;
        return result;
    }
    int sets = 0;
    if (std::string why = CheckVmgInfo(bytes, &sets); !why.empty()) return damaged(vmgName, why);
    for (int set = 1; set <= sets; ++set) {
        const QString upper = QStringLiteral("VTS_%1_0.IFO").arg(set, 2, 10, QLatin1Char('0'));
        const QString name = names.value(upper);
        if (name.isEmpty()) return damaged(vmgName, "a title set it lists is missing: " + upper.toStdString());
        if (!ReadInfoFile(folder + QLatin1Char('/') + name, &bytes, cancel)) return damaged(name, "the file cannot be read");
        if (cancelled()) return result;
        if (std::string why = CheckVtsInfo(bytes); !why.empty()) return damaged(name, why);
    }
    return result;
}

}  // namespace vexlo::media

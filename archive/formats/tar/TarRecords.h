// The tar format: 512-byte header blocks, each entry's data padded to a multiple of 512, two zero
// blocks at the end. This is the one walk over those headers; the lister, the reader and the
// writer (reading an old archive) all go through ReadTarEntry.
//
// Read: ustar (name prefix), GNU (old magic, "L" long names, "K" long link names, base-256
// numbers), pax ("x" per-entry records: path, linkpath, size, mtime; "g" global records are
// skipped). Written (TarWriteHeaders): ustar with GNU "L"/"K" records for names that do not fit
// and base-256 sizes from 8 GiB on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::archive {

constexpr size_t kTarBlock = 512;
// Caps of the records that carry names: a GNU long name or link and one pax record set.
constexpr uint64_t kTarLongNameCap = 64 * 1024;
constexpr uint64_t kTarPaxCap = 1024 * 1024;

// Reads exactly n bytes at pos; false when the archive ends sooner.
using TarReadFn = std::function<bool(int64_t pos, void* buf, size_t n)>;

struct TTarEntry {
    std::string Name;       // as stored ("/" separators; a folder may end with "/")
    std::string LinkName;   // hard and symbolic links
    char Type = '0';        // the type flag ('\0' reads as '0')
    uint64_t Size = 0;      // data bytes in the archive
    int64_t MTime = 0;      // Unix seconds
    uint32_t Mode = 0;      // permission bits
    int64_t HeaderPos = 0;  // the entry's first header (long-name and pax records included)
    int64_t DataPos = 0;    // the data, right after the entry's own header
    int64_t NextPos = 0;    // the next entry's first header
    uint8_t Block[kTarBlock] = {};   // the entry's own header block

    bool IsFile() const { return Type == '0' || Type == '7'; }
    bool IsDir() const { return Type == '5' || Type == 'D'; }
    bool IsSymlink() const { return Type == '2'; }
    bool IsHardLink() const { return Type == '1'; }
};

enum class TarStep {
    Entry,    // e holds an entry
    End,      // the end of the archive (zero blocks, the end of the file, or a block that is no header)
    Broken,   // a damaged, truncated or hostile header (why says what)
};

// Reads the entry whose first header is at pos; archiveSize bounds every length.
TarStep ReadTarEntry(const TarReadFn& read, int64_t archiveSize, int64_t pos, TTarEntry& e, std::string* why = nullptr);

// The sum of a block's bytes with the checksum field counted as blanks.
uint32_t TarChecksum(const uint8_t* block);
// A tar number field: octal text, or base-256 when the first byte has its high bit set. False when
// the field holds no number or does not fit (negative values only where allowNegative).
bool TarNumber(const uint8_t* field, size_t width, int64_t& value, bool allowNegative = false);

// The header records of one entry as the writer emits them: a "L" record for a name over 100
// bytes, a "K" record for a link over 100 bytes, then the ustar header (GNU magic). Sizes of 8 GiB
// and more go in base-256. Type is '0', '5' or '2'.
std::vector<uint8_t> TarWriteHeaders(const std::string& name, char type, uint64_t size, int64_t mtime, uint32_t mode,
                                     const std::string& linkName = std::string());

}  // namespace vexlo::archive

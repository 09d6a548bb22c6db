/*
 * Reads one ARJ header at a given position into an entry and works out where the next one starts.
 * The basic header is read whole and its CRC-32 compared before a field is taken from it; then
 * come the name, the extended headers and the data range. Each call stands alone: the caller
 * passes NextPos back as the next position, and the entry's fields count only when the result is
 * Entry.
 */
#include "archive/formats/arj/zivArj_Headers.h"

#include "archive/core/zivBase.h"
#include "archive/core/zivGbls.h"

#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {
constexpr uint32_t kMaxBasicHeader = 2600;

// Hosts that separate folders with "\" (MS-DOS, OS/2, Windows).
bool DosLikeHost(uint8_t host) { return host == 0 || host == 5 || host == 10 || host == 11; }
}  // namespace

ArjStep ReadArjHeader(TStream32* s, int64_t pos, int64_t size, bool isMain, bool translateOem, TArjEntry& e) {
    e = TArjEntry{};
    e.HeaderPos = pos;
    uint8_t h[4];
    if (pos >= size) return ArjStep::End;
    if (size - pos < 4 || !ReadAt(s, pos, h, 4)) return ArjStep::Broken;
    if (h[0] != 0x60 || h[1] != 0xEA) return ArjStep::Broken;
    const uint32_t basicSize = GetLE16(h + 2);
    if (basicSize == 0) return ArjStep::End;
    // The fixed fields read below need 30 bytes. The sum adds 4 bytes for the id and size in front
    // of the basic header and 4 for the CRC behind it.
    if (basicSize > kMaxBasicHeader || basicSize < 30 || pos + 4 + basicSize + 4 > size) return ArjStep::Broken;
    std::vector<uint8_t> b(basicSize + 4);
    if (!ReadAt(s, pos + 4, b.data(), int64_t(b.size()))) return ArjStep::Broken;
    uint32_t crc = CrcMask;
    UpdateCRC32(b.data(), basicSize, crc);
    if ((crc ^ CrcMask) != GetLE32(b.data() + basicSize)) return ArjStep::Broken;
    e.FirstSize = b[0];
    // The name begins at FirstSize, so at least one byte must be left for its terminator: 30 of 41
    // leaves 11 bytes, 41 of 41 leaves none.
    if (e.FirstSize < 30 || e.FirstSize >= basicSize) return ArjStep::Broken;
    e.Version = b[1];
    e.MinVersion = b[2];
    e.HostOs = b[3];
    e.Flags = b[4];
    e.Method = b[5];
    e.FileType = b[6];
    e.PasswordModifier = b[7];
    e.Stamp = GetLE32(b.data() + 8);
    e.Packed = GetLE32(b.data() + 12);
    e.Unpacked = GetLE32(b.data() + 16);
    e.Crc = GetLE32(b.data() + 20);
    e.AccessMode = GetLE16(b.data() + 26);
    // Bytes 30 to 33 belong to the fixed part only if it is at least 34 long; in a 30-byte one the
    // name already starts there.
    if (e.FirstSize >= 34) e.ExtFilePos = GetLE32(b.data() + 30);
    // UNIX and NeXT hosts store Unix seconds, the others a DOS date-time.
    e.UnixTime = (e.HostOs == 2 || e.HostOs == 8) ? int64_t(e.Stamp) : 0;
    e.DosTime = e.UnixTime ? UnixToDosTime(e.UnixTime) : e.Stamp;
    // The name: zero-terminated inside the basic header.
    const uint8_t* np = b.data() + e.FirstSize;
    const size_t room = basicSize - e.FirstSize;
    const void* z = memchr(np, 0, room);
    if (!z) return ArjStep::Broken;
    e.RawName.assign(reinterpret_cast<const char*>(np), size_t(static_cast<const uint8_t*>(z) - np));
    std::string name = DecodeEntryName(e.RawName, false, translateOem, DosLikeHost(e.HostOs) ? 0 : 3);
    if (DosLikeHost(e.HostOs) || (e.Flags & 0x10))
        for (char& c : name)
            if (c == '\\') c = '/';
    if (e.FileType == arjDirectory && !name.empty() && name.back() != '/') name += '/';
    e.Name = name;
    // Extended headers: size, data and its CRC-32, until a size of 0.
    int64_t at = pos + 4 + basicSize + 4;
    for (;;) {
        uint8_t x[2];
        if (at + 2 > size || !ReadAt(s, at, x, 2)) return ArjStep::Broken;
        at += 2;
        const uint16_t ext = GetLE16(x);
        if (ext == 0) break;
        // Steps over the data and its 4-byte CRC: a size of 10 moves 14 bytes on, to the next size
        // field.
        at += int64_t(ext) + 4;
        if (at > size) return ArjStep::Broken;
    }
    e.DataPos = at;
    if (isMain) {
        e.NextPos = at;
    } else {
        if (e.DataPos + int64_t(e.Packed) > size) return ArjStep::Broken;
        e.NextPos = e.DataPos + int64_t(e.Packed);
    }
    return ArjStep::Entry;
}

}  // namespace vexlo::archive

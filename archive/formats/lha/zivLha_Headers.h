// LHA/LZH entry headers (levels 0, 1, 2 and 3) and the one header walk that the lister, the reader
// and the writer's old-archive pass share. A header is read from its first byte to the first data
// byte; every length in it is checked against the bytes really there, so a damaged or hostile header
// ends the walk instead of leading it astray.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vexlo::archive {

struct TLzhEntry {
    int64_t HeaderPos = 0;     // first byte of the header
    int64_t DataPos = 0;       // first byte of the packed data
    int64_t NextPos = 0;       // first byte of the next header
    int Level = 0;
    char Method[6] = {};       // "-lh5-"
    uint32_t Packed = 0;       // bytes of packed data (level 1: without the extended headers)
    uint32_t RawPacked = 0;    // the packed-size field as stored
    uint32_t Unpacked = 0;
    uint32_t DosTime = 0;      // local DOS date-time of the entry
    uint8_t Attr = 0x20;       // MS-DOS attribute byte (0x10 for folders)
    uint8_t OsId = 0;          // 0 when the header has none (level 0 without extension)
    uint16_t Crc = 0;          // CRC-16 of the unpacked data
    bool HasCrc = true;        // False for early level-0 headers that end with the name
    bool HasUnixMode = false;
    uint16_t UnixMode = 0;
    std::string RawName;       // name bytes as stored: folder part, then the name
    std::string Name;          // decoded (UTF-8), "/" between folders, folders end with "/"
    std::string LinkTarget;    // symbolic links (Unix "name|target" entries)
    bool IsLink = false;

    // A folder entry ("-lhd-" that is not a symbolic link).
    bool IsDir() const { return !IsLink && memcmp(Method, "-lhd-", 5) == 0; }
    // The method character of a known id: '0'..'7' or 'd'; 0 for any other id.
    char MethodChar() const;
    // Bytes from the header's first byte to the data.
    int64_t HeaderBytes() const { return DataPos - HeaderPos; }
};

enum class LhaStep {
    Entry,    // a header was read
    End,      // the end mark (a zero size byte) or the end of the file
    Broken,   // a header that cannot be whole or contradicts itself
};

// Reads the header at `pos` of a stream of `size` bytes. translateOem: names in CP866 whatever
// they look like (else UTF-8 when valid, CP866 otherwise).
LhaStep ReadLhaEntry(TStream32* s, int64_t pos, int64_t size, bool translateOem, TLzhEntry& e);

// Where the first header of an LHA archive lies: `start` (recognition's offset), or 128 bytes
// further when a 128-byte block stands in front of it.
int64_t LhaFirstHeader(TStream32* s, int64_t start, int64_t size);

// The byte sum of a level-0/1 base header (bytes 2 .. H+1), modulo 256.
uint8_t LhaHeaderChecksum(const uint8_t* header, size_t len);

}  // namespace vexlo::archive

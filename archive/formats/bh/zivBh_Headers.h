// BH entry headers (37 bytes, then the name and an extra field, then the data) and the one walk
// the lister, the reader and the writer's old-archive pass share. Every length is checked against
// the bytes really there: a header whose sizes reach past the file ends the walk as damaged.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <string>

namespace vexlo::archive {

constexpr uint32_t kBhSignature = 0x07054842;   // "BH" 5 7
constexpr int kBhHeaderSize = 37;

struct TBhEntry {
    int64_t HeaderPos = 0;
    int64_t DataPos = 0;       // first byte after the extra field (the encryption header, if any)
    int64_t NextPos = 0;
    uint8_t Header[kBhHeaderSize] = {};
    uint8_t Version = 0;       // format version (offset 7)
    uint8_t Flags = 0;         // bit 0 encrypted, bit 3 time check, bits 1-2 level
    uint8_t Method = 0;        // 0 stored, 1/3 LZH, 2/8 deflate, 12 bzip2
    uint32_t DosTime = 0;
    uint32_t Packed = 0;       // with the 12-byte encryption header of an encrypted entry
    uint32_t Unpacked = 0;
    uint32_t Crc = 0;          // CRC-32 of the unpacked data
    uint16_t Attr = 0;
    uint16_t NameLen = 0, ExtraLen = 0;
    std::string RawName;
    std::string Name;          // "/" between folders; folders end in "/"
    bool Encrypted() const { return Flags & 1; }
    bool IsDir() const { return !Name.empty() && Name.back() == '/'; }
};

enum class BhStep { Entry, End, Broken };

BhStep ReadBhEntry(TStream32* s, int64_t pos, int64_t size, bool translateOem, TBhEntry& e);

}  // namespace vexlo::archive

// ARJ headers and the one header walk that the lister and the reader share. Every header is
// checked before its fields are used: the id, the basic-header size (at most 2,600 bytes), the CRC-32
// of the basic header, the name's place inside it and the extended headers that follow it.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <string>

namespace vexlo::archive {

enum : uint8_t {
    arjGarbled = 0x01,
    arjVolume = 0x04,     // continues in the next volume
    arjExtFile = 0x08,    // continues a file begun in an earlier volume
};

enum : uint8_t { arjBinary = 0, arjText = 1, arjComment = 2, arjDirectory = 3, arjLabel = 4, arjChapter = 5 };

struct TArjEntry {
    int64_t HeaderPos = 0;
    int64_t DataPos = 0;
    int64_t NextPos = 0;
    uint8_t FirstSize = 0;
    uint8_t Version = 0;
    uint8_t MinVersion = 0;
    uint8_t HostOs = 0;
    uint8_t Flags = 0;
    uint8_t Method = 0;
    uint8_t FileType = 0;
    uint8_t PasswordModifier = 0;
    uint32_t Stamp = 0;        // the date field as stored
    uint32_t DosTime = 0;      // local DOS date-time
    int64_t UnixTime = 0;      // UNIX and NeXT hosts: the stored Unix seconds (to the second); else 0
    uint32_t Packed = 0;
    uint32_t Unpacked = 0;
    uint32_t Crc = 0;
    uint16_t AccessMode = 0;
    uint32_t ExtFilePos = 0;   // arjExtFile: offset of this piece in the whole file
    std::string RawName;
    std::string Name;          // decoded (UTF-8), "/" between folders, folders end with "/"
};

enum class ArjStep { Entry, End, Broken };

// Reads the header at `pos`. `isMain`: the archive's main header (it has no data).
ArjStep ReadArjHeader(TStream32* s, int64_t pos, int64_t size, bool isMain, bool translateOem, TArjEntry& e);

}  // namespace vexlo::archive

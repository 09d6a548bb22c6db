// ARC and PAK entry headers and the one header walk the lister and the reader share.
//
// An archive is a chain of 29-byte records, each starting with 0x1A: type 0 ends the archive,
// 1-9 are entries of that packing method (PAK adds 10 and 11), 30 opens a folder (its name is put
// in front of the names that follow, until the matching 31, a 2-byte record, closes it). Type 1
// entries of the oldest archives have a 25-byte header without the unpacked size.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::archive {

struct TArcEntry {
    int64_t HeaderPos = 0;
    int64_t DataPos = 0;
    int64_t NextPos = 0;
    uint8_t Type = 0;          // header type: 1-11 methods, 30 folder
    uint32_t Packed = 0;
    uint32_t Unpacked = 0;
    uint32_t DosTime = 0;      // DOS date-time, time in the low half
    uint16_t Crc = 0;          // CRC-16 of the unpacked data
    std::string RawName;       // the 13-byte field up to its first zero
    std::string Name;          // folder prefix + decoded name ("/" between folders; folders end in "/")
    bool IsDir() const { return Type == 30; }
};

enum class ArcStep { Entry, End, Broken };

// The state of one walk: the folders entered so far.
struct TArcWalk {
    std::vector<std::string> Folders;
    bool Pak = false;          // PAK: names without the folder prefix
    bool TranslateOem = false;
    int64_t Pos = 0;
};

// Reads the next entry of the walk (folder closings are stepped over). The walk's position moves
// past the entry's data. End: the end record, a record without the tag byte, or the end of the file.
// Broken: a record cut short, data reaching past the end of the file, a nameless folder or
// folders nested deeper than 64.
ArcStep ReadArcEntry(TStream32* s, int64_t size, TArcWalk& walk, TArcEntry& e);

}  // namespace vexlo::archive

// ZOO archive header and directory entries, and the one walk over the entry chain that the lister
// and the reader share. The chain is followed from the archive header's first-entry position
// through each entry's next-entry position; a position seen before (a cycle), one outside the
// file, or more entries than the file can hold end the walk as damaged. Deleted entries are
// stepped over. Names: the long name and folder of the entry's variable part when it has them,
// else its 13-byte name.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <set>
#include <string>

namespace vexlo::archive {

struct TZooEntry {
    int64_t HeaderPos = 0;
    int64_t DataPos = 0;
    uint8_t Type = 0;
    uint8_t Method = 0;        // 0 stored, 1 LZD, 2 -lh5-
    uint32_t DosTime = 0;      // time in the low half
    uint16_t Crc = 0;          // CRC-16 of the unpacked data
    uint32_t Unpacked = 0;
    uint32_t Packed = 0;
    uint8_t MajorVer = 0, MinorVer = 0;
    bool Deleted = false;
    std::string RawName;
    std::string Name;          // folder/name, "/" between folders
};

enum class ZooStep { Entry, End, Broken };

struct TZooWalk {
    int64_t Next = 0;          // position of the next entry to read; 0 before the first
    bool Started = false;
    bool TranslateOem = false;
    std::set<int64_t> Seen;
};

// Reads the archive header: false when the file has none (or its two first-entry fields do not
// agree). Sets walk.Next.
bool ReadZooArchiveHeader(TStream32* s, int64_t size, TZooWalk& walk);

// The next live entry of the chain.
ZooStep ReadZooEntry(TStream32* s, int64_t size, TZooWalk& walk, TZooEntry& e);

}  // namespace vexlo::archive

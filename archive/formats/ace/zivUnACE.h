// ACE archives: the header walk (shared by the lister and the reader) and TUnACE, the reader.
// Decoding is the `unace` program's: it runs with an argument list in a fresh private folder (never
// in the user's target), and every file it produced is then carried to the target through the
// engine's output path (safe names, overwrite rules, temporary file renamed over the target), with
// the entry's CRC checked on the way. A missing `unace` gives 25103.
#pragma once

#include "archive/core/zivBase_Reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::archive {

class TRuzOV;

struct TAceEntry {
    std::string Name;        // as stored ("\" between folders in DOS-made archives)
    int64_t HeaderPos = 0;
    uint32_t Packed = 0, Unpacked = 0;
    uint32_t DosDate = 0;
    uint32_t Attributes = 0;
    uint32_t Crc = 0;
    uint16_t Flags = 0;      // 0x1000 from the previous volume, 0x2000 to the next, 0x4000 encrypted
    uint8_t Method = 0;
    bool IsDir() const { return Attributes & 0x10; }
};

// Reads the headers from `start` (the main header). False after a report (25114 for a header
// that does not fit); the entries read so far stay in `out`. `creatorVersion` gets byte 15 of the
// main header.
bool WalkAceHeaders(TZipCommon& owner, const std::string& fileName, int64_t start, std::vector<TAceEntry>& out,
                    uint8_t& creatorVersion);

class TUnACE : public TUnBase {
public:
    TUnACE();
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;
    // The program that decodes; looked up on PATH when it holds no "/".
    std::string Program = "unace";
};

// Lists an ACE archive for the lister; answers the entries reported.
int ListAceArchive(TRuzOV& lister, int64_t start);

}  // namespace vexlo::archive

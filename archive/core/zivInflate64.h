// The inflate glue the readers share: InflateData decodes plain deflate (mode 16) or Deflate64
// (mode 32) data of the current entry with the engine's own inflater, reading through the owner's
// read callback and writing through its write callback (which keeps the running CRC). For gzip
// files (owner kind atGZip) it goes on through concatenated members, skipping each member's trailer
// and header (with its name).
#pragma once

#include "archive/core/zivBase.h"

#include <cstdint>
#include <vector>

namespace vexlo::archive {

// The hand-over of a decoding: callbacks and counters of the calling component.
struct TInflateIO {
    TReadProc Read;            // the owner's ReadBlock
    TWriteProc Write;          // the owner's WriteBlock
    TProgressProc Progress;    // the owner's DoProgress
    int64_t* BytesLeft = nullptr;
    bool* Cancel = nullptr;
};

// The 8-byte trailer of each gzip member decoded (CRC-32 and size modulo 2^32).
struct TGZipTrailer {
    uint32_t Crc32 = 0;
    uint32_t Size = 0;
    uint32_t ComputedCrc32 = 0;   // of the member's decoded bytes
    uint64_t ComputedSize = 0;
};

// Decodes info.PackedSize bytes of `in` (bit 0 of info.Flags: decipher while reading) into `out`;
// the output stops at info.UnpackedSize (for gzip: the file's size counts the input instead and
// the output is not capped). True when every stream decoded without error; `trailers` receives
// the gzip members' trailers.
bool InflateData(TZipCommon& owner, TStream32*& out, TStream32* in, const TInflateIO& io, int mode,
                 const TEntryInfo& info, std::vector<TGZipTrailer>* trailers = nullptr);

TInflateIO MakeInflateIO(TZipCommon& owner);

}  // namespace vexlo::archive

// The bzip2 decoding step the readers share (ZIP method 12, BH entries, .bz2 files): packed bytes
// come through the owner's read callback, are deciphered by the owner's encryption method, decoded
// by the engine's BZip2Decoder and written through the owner's write callback (which keeps the
// running CRC-32). Output stops at the declared unpacked size.
#pragma once

#include "archive/codecs/BZip2Decoder.h"
#include "archive/core/zivBase.h"

#include <functional>

namespace vexlo::archive {

// Deciphers count bytes of packed data in place.
using TDecipherProc = std::function<void(uint8_t* buffer, int count)>;

struct TBz2Outcome {
    BzStatus Status = BzStatus::Ok;
    int64_t Written = 0;
};

// Decodes packedSize bytes of source; `decipher` (optional) works on each block read. Answers the
// running CRC-32 kept by the owner (Crc32Val), or CrcMask when nothing could be decoded, and the
// decoder's outcome in `outcome` (optional). A failed write reports 25136.
uint32_t DecompressBZip2(TZipCommon& owner, TStream32* source, TStream32*& dest, int64_t packedSize,
                         int64_t unpackedSize, const TDecipherProc& decipher = {}, TBz2Outcome* outcome = nullptr);

}  // namespace vexlo::archive

namespace vexlo::archive {

// Packs `size` bytes of the open file `source` (from its start) into one bzip2 stream written to
// `dest`, in blocks of blockSize x 100,000 bytes. The owner's Crc32Val ends as the CRC-32 of the
// data. An empty source writes nothing. Throws EReadError when the file ends sooner, and lets the
// encoder's and the sink's errors pass.
bool CompressBZip2(TZipCommon& owner, int source, const ByteSink& dest, uint64_t size, int blockSize);

}  // namespace vexlo::archive

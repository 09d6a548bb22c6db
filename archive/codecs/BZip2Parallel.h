// bzip2 decoding on several threads. A bzip2 stream is a chain of blocks, each starting with a
// 48-bit signature at any bit position and carrying its own CRC; the stream ends with another
// signature and the CRC of the blocks' CRCs. The reader finds every signature in the packed bits,
// cuts the input between neighbouring ones and hands the pieces to worker threads, each decoding
// its piece as a one-block stream through libbz2 (which checks the block's CRC); the calling thread
// writes the blocks in order and follows the chain: a block must start where the one before ended,
// a piece that does not decode is joined with the next (a signature inside compressed data is not a
// block start), the stream CRC is checked at every stream end.
// Memory stays bounded: at most a fixed number of pieces is read ahead of the writer.
#pragma once

#include "archive/codecs/Codec.h"

#include <cstdint>

namespace vexlo::archive {

struct Bz2ParallelOutcome {
    // True when the input was decoded to its end (result in `result`). False when the parallel
    // pass had a doubt (a broken or unusual stream, trailing data, a chain it could not follow):
    // `written` bytes went to the write function, each of them the same as the sequential decoder
    // writes first, and the caller decodes again sequentially, passing over that many.
    bool done = false;
    CodecResult result;
    uint64_t written = 0;
};

// The number of decoding threads worth starting here: the processors this process may run on.
unsigned Bz2DecodeThreads();
// Threads the decoder starts at most unless told: each holds a block's tables (3.6 MB) and output,
// and the whole decoder stays within a few tens of megabytes.
constexpr unsigned kBz2MostThreads = 8;

// Decodes with `threads` workers (at least 2). `injectEveryBits` (tests only) makes the reader take
// a false signature at every that many bits besides the real ones.
Bz2ParallelOutcome DecodeBZip2Parallel(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                                       const bool* cancel, unsigned threads, uint64_t injectEveryBits = 0);

}  // namespace vexlo::archive

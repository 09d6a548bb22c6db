// Raw deflate decoding through zlib (ZIP method 8): the fastest path for the common method. Same
// contract as every IDecoder: input pulled through the read function, output capped at the
// declared size; data that goes on past that size is OutputLimit, an unfinished stream Truncated.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class ZlibInflater : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};

// Stored data (method 0): a copy of the input, at most `maxOutput` bytes. The end of the input ends
// the entry cleanly; its check (CRC or code) tells whether the sizes were right.
class StoredCopy : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};

}  // namespace vexlo::archive

// Raw deflate decoding (ZIP method 8) through ISA-L's inflater, which decodes the common method 2-3
// times faster than zlib and streams. Same contract as every IDecoder: input pulled through the read
// function, output capped at the declared size; data that goes on past that size is OutputLimit, an
// unfinished stream Truncated, a broken one BadData.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class FastInflater : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};
// The name the format method tables use.
using ZlibInflater = FastInflater;

// ISA-L's inflater outcome codes in words, in zlib's phrasing where zlib has one.
const char* InflateErrorText(int isalCode);

// Stored data (method 0): a copy of the input, at most `maxOutput` bytes. The end of the input ends
// the entry cleanly; its check (CRC or code) tells whether the sizes were right.
class StoredCopy : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};

}  // namespace vexlo::archive

// bzip2 decoding through libbz2 with the same shape as the inflater: input pulled in chunks,
// output pushed in pieces, the output capped at a declared size, all state in the object.
// Concatenated bzip2 streams in one input are decoded one after the other.
#pragma once

#include "archive/codecs/Codec.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexlo::archive {

// The decoder speaks the codec interface's statuses; these names stay for its callers.
using BzStatus = CodecStatus;
using BzResult = CodecResult;
inline const char* BzStatusText(BzStatus s) { return CodecStatusText(s); }

class BZip2Decoder : public IDecoder {
public:
    using ReadFn = CodecReadFn;
    using WriteFn = CodecWriteFn;
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

    // Where the input can be read again from its start (`rewind` answers whether it could), the
    // blocks are decoded on `threads` threads (0: one per processor this process may use, 1:
    // sequential). On any doubt the input is read again and decoded sequentially, passing over
    // what was written, so the output and the outcome are the sequential decoder's.
    std::function<bool()> rewind;
    unsigned threads = 0;
    uint64_t testInjectBits = 0;   // tests: false block signatures every that many bits

private:
    CodecResult RunSequential(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                              const bool* cancel);
};

}  // namespace vexlo::archive

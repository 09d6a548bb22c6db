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
};

}  // namespace vexlo::archive

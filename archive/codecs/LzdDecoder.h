// The LZW of ZOO archives (method 1): codes of 9 to 13 bits packed least significant bit first,
// 256 clears the table, 257 ends the data, new strings from 258 on.
//
// Limits: a code beyond the next free slot, a literal expected but a string code read, and chains
// deeper than the table are BadData; the end of input before the end code is Truncated; output
// stops at the declared size (OutputLimit when the stream holds more).
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class LzdDecoder : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};

}  // namespace vexlo::archive

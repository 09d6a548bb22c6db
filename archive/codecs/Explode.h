// ZIP method 6 (implode): LZ77 over a 4 or 8 KiB dictionary with Shannon-Fano coded lengths and
// distances, and literals either coded by a third tree or stored as plain bytes.
//
// The trees open the stream as run-length coded bit lengths; their codes are the complements of the
// canonical codes for those lengths, sent most significant bit first. The stream has no end code:
// decoding stops at the declared unpacked size, and a match never writes past it.
//
// Limits: a tree whose runs do not cover exactly its 256 or 64 codes, or whose lengths do not form
// a complete code, is BadData. A match reaching before the first byte copies zeros.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class Explode : public IDecoder {
public:
    // flags: the entry's general-purpose flags; bit 1 = 8 KiB dictionary, bit 2 = literal tree.
    explicit Explode(uint16_t flags) : bigWindow_(flags & 2), literalTree_(flags & 4) {}

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

private:
    bool bigWindow_;
    bool literalTree_;
};

}  // namespace vexlo::archive

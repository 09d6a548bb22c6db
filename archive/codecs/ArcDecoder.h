// The packing methods of ARC archives (header types 1 to 9):
//   1, 2  stored                     3  run-length packed
//   4     squeezed (Huffman tree in the data, then run-length)
//   5     crunched: 12-bit LZW, table placed by the old hash, no run-length
//   6     as 5, then run-length      7  12-bit LZW, new hash, then run-length
//   8     dynamic LZW of 9 to 12 bits (first byte 12), then run-length
//   9     squashed: dynamic LZW of 9 to 13 bits
// Run-length decoding: 0x90 n repeats the previous byte n-1 more times; 0x90 0 is 0x90 itself.
//
// The streams end with their input (squeeze with its end symbol). Limits: squeeze trees of more
// than 256 nodes or with children outside the tree, crunch chains deeper than the table, and LZW
// codes beyond the next free slot are BadData; output stops at the declared size.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class ArcDecoder : public IDecoder {
public:
    // method: the ARC header type (1..9).
    explicit ArcDecoder(int method) : method_(method) {}
    static bool Supports(int method) { return method >= 1 && method <= 9; }

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

private:
    int method_;
};

}  // namespace vexlo::archive

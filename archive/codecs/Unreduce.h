// ZIP methods 2 to 5 (reduce with factors 1 to 4): bytes coded against per-byte follower sets,
// then expanded by a run of back references (escape byte 0x90) over a 4 KiB window.
//
// The stream has no end code: decoding stops at the declared unpacked size, so pad bits never
// become output. Limits: a follower set of more than 32 bytes, an index past its set and a
// factor outside 1..4 are BadData.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class Unreduce : public IDecoder {
public:
    // factor: the ZIP method minus 1 (1..4).
    explicit Unreduce(unsigned factor) : factor_(factor) {}

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

private:
    unsigned factor_;
};

}  // namespace vexlo::archive

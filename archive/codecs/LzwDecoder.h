// LZW of the Unix compress program (.Z files) and of the ARC methods that reuse it (dynamic LZW of
// 9 to 12 bits, squash of 9 to 13 bits).
//
// Codes are packed least significant bit first, 9 bits wide at the start and one bit wider each
// time the table outgrows the width, up to the stream's limit (at most 16). Codes are written in
// groups of eight: a width change or a clear skips to the end of the current group. In block mode
// code 256 clears the table.
//
// Limits: a code beyond the next free slot, a first code that is not a literal, a width limit above
// 16 or reserved header bits are BadData; decode chains are bounded by the table size.
#pragma once

#include "archive/codecs/Codec.h"
#include "archive/codecs/LegacyIo.h"

namespace vexlo::archive {

class LzwDecoder : public IDecoder {
public:
    // .Z data: the stream opens with the bytes 1F 9D and the flags byte (bits 0-4 the width limit,
    // bit 7 block mode, bits 5-6 reserved).
    LzwDecoder();
    // Codes only, with the width limit (9..16) and block mode known from elsewhere.
    LzwDecoder(unsigned maxBits, bool blockMode);

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

    // The code loop alone, for formats that put a stage behind it (ARC run-length decoding).
    // Returns at the end of input; throws legacy::Stop on bad data.
    void Decode(legacy::ByteIn& in, legacy::Sink& out);

private:
    bool header_;
    unsigned maxBits_;
    bool blockMode_;
};

}  // namespace vexlo::archive

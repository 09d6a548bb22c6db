#include "archive/codecs/LzwDecoder.h"

#include <vector>

namespace vexlo::archive {

using legacy::Stop;

LzwDecoder::LzwDecoder() : header_(true), maxBits_(16), blockMode_(true) {}

LzwDecoder::LzwDecoder(unsigned maxBits, bool blockMode) : header_(false), maxBits_(maxBits), blockMode_(blockMode) {}

CodecResult LzwDecoder::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        if (header_) {
            const uint8_t m0 = in.Need(), m1 = in.Need(), flags = in.Need();
            if (m0 != 0x1F || m1 != 0x9D || (flags & 0x60)) throw Stop{CodecStatus::BadData};
            maxBits_ = flags & 0x1F;
            blockMode_ = (flags & 0x80) != 0;
        }
        Decode(in, out);
        // The stream has no end code: a declared size it did not reach means lost data.
        if (maxOutput != UINT64_MAX && !out.Full()) status = CodecStatus::Truncated;
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

void LzwDecoder::Decode(legacy::ByteIn& in, legacy::Sink& out)
{
    if (maxBits_ > 16) throw Stop{CodecStatus::BadData};
    // Streams announcing fewer than 9 bits are legal for the tools: they never add a code.
    const uint32_t maxCount = 1u << maxBits_;
    const uint32_t tableSize = maxCount < 512 ? 512 : maxCount;
    std::vector<uint16_t> prefix(tableSize);
    std::vector<uint8_t> suffix(tableSize), stack(tableSize + 1);
    for (uint32_t c = 0; c < 256; ++c) suffix[c] = uint8_t(c);

    legacy::LsbBits bits(in);
    unsigned width = 9;
    uint32_t maxCode = 511;
    const uint32_t firstFree = blockMode_ ? 257 : 256;
    uint32_t next = firstFree;
    int64_t prev = -1;
    uint8_t last = 0;
    unsigned inGroup = 0;   // codes read in the current group of eight

    // Returns false when the input ends inside the skipped bits (the stream is over).
    auto skipGroup = [&]() {
        uint32_t junk;
        for (; inGroup != 0 && inGroup < 8; ++inGroup)
            if (!bits.Get(width, junk)) return false;
        inGroup = 0;
        return true;
    };

    for (;;) {
        // As the common readers do, a 9-bit limit still moves to 10-bit codes once the table is full.
        if (next > maxCode) {
            if (!skipGroup()) return;
            ++width;
            maxCode = width == maxBits_ ? maxCount : (1u << width) - 1;
        }
        uint32_t code;
        if (!bits.Get(width, code)) return;
        inGroup = (inGroup + 1) & 7;

        if (blockMode_ && code == 256) {
            if (!skipGroup()) return;
            width = 9;
            maxCode = 511;
            next = firstFree;
            prev = -1;
            continue;
        }
        if (prev < 0) {
            if (code >= 256) throw Stop{CodecStatus::BadData};
            prev = code;
            last = uint8_t(code);
            out.Put(last);
            continue;
        }
        if (code > next) throw Stop{CodecStatus::BadData};
        const uint32_t incode = code;
        size_t sp = 0;
        if (code == next) {
            // The string being defined: the previous one plus its own first byte.
            if (next >= maxCount) throw Stop{CodecStatus::BadData};
            stack[sp++] = last;
            code = uint32_t(prev);
        }
        while (code >= 256) {
            if (sp >= tableSize) throw Stop{CodecStatus::BadData};
            stack[sp++] = suffix[code];
            code = prefix[code];
        }
        last = uint8_t(code);
        out.Put(last);
        while (sp) out.Put(stack[--sp]);
        if (next < maxCount) {
            prefix[next] = uint16_t(prev);
            suffix[next] = last;
            ++next;
        }
        prev = incode;
    }
}

}  // namespace vexlo::archive

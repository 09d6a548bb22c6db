#include "archive/codecs/LzwDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

namespace {

// The decoded text lives in one buffer that keeps the last kHistory bytes after every hand-over.
// Each table entry remembers where its string was last written (any copy of it will do) and its
// length, so a code whose copy is still in the buffer is one block copy; an older one is rebuilt
// from the prefix chain, which the table keeps as well.
constexpr size_t kHistory = size_t(1) << 20;
constexpr size_t kSpan = size_t(4) << 20;
constexpr size_t kSlack = 65536 + 64;   // the longest string, plus room for 16-byte copies
constexpr size_t kHandOver = 65536;     // decoded bytes handed to the output at a time

// Direct: the output is the decoder's own ByteOut, which takes a block at a time (put before the
// declared size is passed, exactly as byte by byte). Otherwise each string goes to the next stage
// as soon as it is decoded, byte by byte.
template <bool kDirect, class Out>
void DecodeCodes(legacy::ByteIn& in, Out& out, unsigned maxBits, bool blockMode)
{
    if (maxBits > 16) throw Stop{CodecStatus::BadData};
    // Streams announcing fewer than 9 bits are legal for the tools: they never add a code.
    const uint32_t maxCount = 1u << maxBits;
    const uint32_t tableSize = maxCount < 512 ? 512 : maxCount;
    std::vector<uint16_t> prefix(tableSize);
    std::vector<uint8_t> suffix(tableSize);
    std::vector<uint32_t> length(tableSize, 1);
    std::vector<uint64_t> where(tableSize, 0);
    for (uint32_t c = 0; c < 256; ++c) suffix[c] = uint8_t(c);

    // Not cleared: only bytes written before are ever read as text.
    const std::unique_ptr<uint8_t[]> text(new uint8_t[kSpan + kSlack]);
    uint8_t* const buf = text.get();
    uint64_t base = 0;    // the stream position of buf[0]
    size_t at = 0;        // decoded bytes in buf
    size_t handed = 0;    // of which handed to the output
    uint64_t budget = 0;  // bytes the output still takes (direct)
    if constexpr (kDirect) budget = out.Room();

    // Marked as handed before the output sees it: a stop inside never hands a byte twice.
    auto handOver = [&]() {
        const size_t from = handed;
        handed = at;
        if constexpr (kDirect) {
            if (at > from) out.PutBlock(buf + from, at - from);
            budget = out.Room();
        } else {
            for (size_t i = from; i < at; ++i) out.Put(buf[i]);
        }
    };
    // After each string: a string that passes the declared size stops the decoder right there.
    auto emitted = [&]() {
        if constexpr (kDirect) {
            if (at - handed > budget || at - handed >= kHandOver) handOver();
        } else {
            handOver();
        }
    };
    // Makes room for n more bytes: hands the text over and keeps the last kHistory bytes.
    auto room = [&](size_t n) {
        if (at + n <= kSpan) return;
        handOver();
        const size_t keep = std::min(at, kHistory);
        std::memmove(buf, buf + at - keep, keep);
        base += at - keep;
        at = handed = keep;
    };

    legacy::LsbBits bits(in);
    unsigned width = 9;
    uint32_t maxCode = 511;
    const uint32_t firstFree = blockMode ? 257 : 256;
    uint32_t next = firstFree;
    int64_t prev = -1;
    uint64_t prevAt = 0;   // where the previous code's string starts
    unsigned inGroup = 0;  // codes read in the current group of eight

    // Returns false when the input ends inside the skipped bits (the stream is over).
    auto skipGroup = [&]() {
        uint32_t junk;
        for (; inGroup != 0 && inGroup < 8; ++inGroup)
            if (!bits.Get(width, junk)) return false;
        inGroup = 0;
        return true;
    };

    try {
        for (;;) {
            // As the common readers do, a 9-bit limit still moves to 10-bit codes once the table is full.
            if (next > maxCode) {
                if (!skipGroup()) break;
                ++width;
                maxCode = width == maxBits ? maxCount : (1u << width) - 1;
            }
            uint32_t code;
            if (!bits.Get(width, code)) break;
            inGroup = (inGroup + 1) & 7;

            if (blockMode && code == 256) {
                if (!skipGroup()) break;
                width = 9;
                maxCode = 511;
                next = firstFree;
                prev = -1;
                continue;
            }
            if (prev < 0) {
                if (code >= 256) throw Stop{CodecStatus::BadData};
                room(1);
                prev = code;
                prevAt = base + at;
                buf[at++] = uint8_t(code);
                emitted();
                continue;
            }
            if (code > next) throw Stop{CodecStatus::BadData};
            const uint32_t pl = length[prev];
            uint32_t len;
            if (code == next) {
                // The string being defined: the previous one plus its own first byte (the previous
                // string ends right here, so it is always in the buffer).
                if (next >= maxCount) throw Stop{CodecStatus::BadData};
                len = pl + 1;
                room(len);
                uint8_t* d = buf + at;
                const uint8_t* s = buf + (prevAt - base);
                std::memmove(d, s, pl);
                d[pl] = *s;
            } else {
                len = length[code];
                room(len);
                uint8_t* d = buf + at;
                if (code < 256) {
                    *d = uint8_t(code);
                } else if (where[code] >= base) {
                    const uint8_t* s = buf + (where[code] - base);
                    if (len <= 16) {
                        uint8_t t[16];
                        std::memcpy(t, s, 16);
                        std::memcpy(d, t, 16);
                    } else {
                        std::memcpy(d, s, len);
                    }
                } else {
                    // Rebuilt from the chain, last byte first.
                    uint32_t c = code;
                    uint8_t* p = d + len;
                    size_t steps = 0;
                    while (c >= 256) {
                        if (++steps > tableSize) throw Stop{CodecStatus::BadData};
                        *--p = suffix[c];
                        c = prefix[c];
                    }
                    *--p = uint8_t(c);
                }
                if (code >= 256) where[code] = base + at;
            }
            const uint64_t here = base + at;
            const uint8_t first = buf[at];
            at += len;
            if (next < maxCount) {
                prefix[next] = uint16_t(prev);
                suffix[next] = first;
                length[next] = pl + 1;
                where[next] = prevAt;
                ++next;
            }
            prev = code;
            prevAt = here;
            emitted();
        }
    } catch (const Stop&) {
        // What was decoded before the fault goes out first, as it would byte by byte.
        handOver();
        throw;
    }
    handOver();
}

}  // namespace

void LzwDecoder::Decode(legacy::ByteIn& in, legacy::Sink& out)
{
    if (auto* direct = dynamic_cast<legacy::ByteOut*>(&out)) {
        // A declared size: never decode past it (the same bytes in and the same end as one by one).
        DecodeCodes<true>(in, *direct, maxBits_, blockMode_);
    } else {
        DecodeCodes<false>(in, out, maxBits_, blockMode_);
    }
}

}  // namespace vexlo::archive

#include "archive/codecs/Unshrink.h"

#include <vector>

#include "archive/codecs/LegacyIo.h"

namespace vexlo::archive {

using legacy::Stop;

namespace {

constexpr uint32_t kCodes = 8192;
constexpr uint16_t kFree = 0xFFFF;
constexpr unsigned kMaxWidth = 13;

struct Table {
    std::vector<uint16_t> prefix = std::vector<uint16_t>(kCodes, kFree);
    std::vector<uint8_t> suffix = std::vector<uint8_t>(kCodes);
    std::vector<uint16_t> freeList = std::vector<uint16_t>(kCodes);
    uint32_t nextFree = 257;   // index into freeList

    Table()
    {
        for (uint32_t c = 0; c < 257; ++c) {
            prefix[c] = 0;   // literals (and the control code) are never free
            suffix[c] = uint8_t(c);
        }
        for (uint32_t c = 257; c < kCodes; ++c) freeList[c] = uint16_t(c);
    }
    bool IsFree(uint32_t c) const { return c >= 257 && prefix[c] == kFree; }

    // Frees every code that no entry names as its prefix. The set is worked out afresh from the
    // table: an entry added after a clear may hang off a code that clear freed (an orphan, which
    // takes the meaning that code gets when it is given out again), and that code counts as a
    // prefix from then on, as does a code that was made its own prefix. Freed codes are given out
    // again lowest first.
    void PartialClear()
    {
        std::vector<bool> isPrefix(kCodes);
        for (uint32_t c = 257; c < kCodes; ++c)
            if (prefix[c] != kFree && prefix[c] >= 257) isPrefix[prefix[c]] = true;
        uint32_t n = 0;
        for (uint32_t c = 257; c < kCodes; ++c)
            if (!isPrefix[c]) ++n;
        nextFree = kCodes - n;
        uint32_t at = nextFree;
        for (uint32_t c = 257; c < kCodes; ++c) {
            if (isPrefix[c]) continue;
            prefix[c] = kFree;
            suffix[c] = 0;
            freeList[at++] = uint16_t(c);
        }
    }
};

}  // namespace

CodecResult Unshrink::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                          const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        if (maxOutput == 0) return legacy::Finish(status, in, out);
        Table t;
        std::vector<uint8_t> stack(kCodes + 1);
        legacy::LsbBits bits(in);
        unsigned width = 9;
        uint32_t prev = bits.Need(width);
        if (prev >= 256) throw Stop{CodecStatus::BadData};
        uint8_t first = uint8_t(prev);
        out.Put(first);
        while (!out.Full()) {
            uint32_t code = bits.Need(width);
            if (code == 256) {
                const uint32_t op = bits.Need(width);
                if (op == 1) {
                    if (++width > kMaxWidth) throw Stop{CodecStatus::BadData};
                } else if (op == 2) {
                    t.PartialClear();
                } else {
                    throw Stop{CodecStatus::BadData};
                }
                continue;
            }
            const uint32_t incode = code;
            size_t sp = 0;
            // A free code in the chain is the code about to be made, used before the reader has
            // made it: the previous string plus its own first byte. That happens to the code read
            // (the usual case) and to the prefix of an orphan whose prefix was given out again
            // by the writer one step before the reader.
            while (code >= 257) {
                if (sp >= kCodes) throw Stop{CodecStatus::BadData};   // a chain through a loop
                if (t.IsFree(code)) {
                    stack[sp++] = first;
                    code = prev;
                } else {
                    stack[sp++] = t.suffix[code];
                    code = t.prefix[code];
                }
            }
            if (code == 256) throw Stop{CodecStatus::BadData};
            first = uint8_t(code);
            out.Put(first);
            while (sp && !out.Full()) out.Put(stack[--sp]);
            if (t.nextFree < kCodes) {
                // prev may be a code the last clear freed, even the slot itself: the entry is
                // added all the same, as the writer did.
                const uint16_t slot = t.freeList[t.nextFree++];
                t.prefix[slot] = uint16_t(prev);
                t.suffix[slot] = first;
            }
            prev = incode;
        }
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

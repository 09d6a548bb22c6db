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
    std::vector<uint16_t> users = std::vector<uint16_t>(kCodes);   // codes that extend this one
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

    void PartialClear()
    {
        std::vector<uint16_t> leaves;
        for (uint32_t c = 257; c < kCodes; ++c)
            if (users[c] == 0) leaves.push_back(uint16_t(c));
        nextFree = kCodes;
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
            const uint16_t c = *it;
            if (prefix[c] != kFree && prefix[c] >= 257 && users[prefix[c]] > 0) --users[prefix[c]];
            prefix[c] = kFree;
            suffix[c] = 0;
            users[c] = 0;
            freeList[--nextFree] = c;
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
        std::vector<uint8_t> stack(kCodes);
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
            if (t.IsFree(code)) {
                // Not defined yet: the previous string plus its own first byte.
                stack[sp++] = first;
                code = prev;
            }
            while (code >= 257) {
                if (t.IsFree(code) || sp >= kCodes) throw Stop{CodecStatus::BadData};
                stack[sp++] = t.suffix[code];
                code = t.prefix[code];
            }
            if (code == 256) throw Stop{CodecStatus::BadData};
            first = uint8_t(code);
            out.Put(first);
            while (sp && !out.Full()) out.Put(stack[--sp]);
            if (t.nextFree < kCodes) {
                const uint16_t slot = t.freeList[t.nextFree++];
                t.prefix[slot] = uint16_t(prev);
                t.suffix[slot] = first;
                t.users[slot] = 0;
                if (prev >= 257) ++t.users[prev];
            }
            prev = incode;
        }
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

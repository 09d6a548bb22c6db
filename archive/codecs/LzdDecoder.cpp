/*
 * Expands variable-width LZW codes, read through LsbBits, into bytes sent to ByteOut. Once a first
 * literal is out, each further string also adds an entry while the table has room: the previous
 * string plus the first byte of the current one. An entry holds just its parent code and final
 * byte, so strings are collected backwards on a stack and popped in order. Failures leave the loop
 * as Stop, and Finish turns them into the result.
 */
#include "archive/codecs/LzdDecoder.h"

#include <vector>

#include "archive/codecs/LegacyIo.h"

namespace vexlo::archive {

using legacy::Stop;

namespace {

constexpr uint32_t kCodes = 8192;
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258;
constexpr unsigned kMaxWidth = 13;

}  // namespace

CodecResult LzdDecoder::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        std::vector<uint16_t> prefix(kCodes);
        std::vector<uint8_t> suffix(kCodes), stack(kCodes + 1);
        legacy::LsbBits bits(in);
        unsigned width = 9;
        uint32_t limit = 512, next = kFirstFree;
        int32_t prev = -1;
        uint8_t last = 0;
        for (;;) {
            uint32_t code = bits.Need(width);
            if (code == kEnd) break;
            if (code == kClear) {
                width = 9;
                limit = 512;
                // Old entries need no wiping, because the code > next test keeps them out of reach
                // until they are rewritten.
                next = kFirstFree;
                prev = -1;
                continue;
            }
            if (prev < 0) {
                if (code > 255) throw Stop{CodecStatus::BadData};
                prev = int32_t(code);
                last = uint8_t(code);
                out.Put(last);
                continue;
            }
            if (code > next) throw Stop{CodecStatus::BadData};
            const uint32_t incode = code;
            size_t sp = 0;
            // The code names the entry about to be added: the previous string followed by its own
            // first byte. That byte is pushed first so that it comes out last.
            if (code == next) {
                stack[sp++] = last;
                code = uint32_t(prev);
            }
            while (code > 255) {
                if (code < kFirstFree || sp >= kCodes) throw Stop{CodecStatus::BadData};
                stack[sp++] = suffix[code];
                code = prefix[code];
            }
            last = uint8_t(code);
            out.Put(last);
            while (sp) out.Put(stack[--sp]);
            if (next < kCodes) {
                prefix[next] = uint16_t(prev);
                suffix[next] = last;
                // Once next reaches 512, the following code is read with 10 bits, and so on up to
                // 13.
                if (++next >= limit && width < kMaxWidth) {
                    ++width;
                    limit <<= 1;
                }
            }
            prev = int32_t(incode);
        }
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

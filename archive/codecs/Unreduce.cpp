#include "archive/codecs/Unreduce.h"

#include <array>
#include <vector>

#include "archive/codecs/LegacyIo.h"

namespace vexlo::archive {

using legacy::Stop;

namespace {

constexpr unsigned kMaxFollowers = 32;
constexpr uint32_t kWindow = 4096;

// Bits needed for an index into a follower set of n bytes.
unsigned IndexBits(unsigned n)
{
    return n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5;
}

}  // namespace

CodecResult Unreduce::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                          const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        if (factor_ < 1 || factor_ > 4) throw Stop{CodecStatus::BadData};
        if (maxOutput == 0) return legacy::Finish(status, in, out);
        legacy::LsbBits bits(in);
        struct Set {
            uint8_t count = 0;
            std::array<uint8_t, kMaxFollowers> bytes{};
        };
        std::vector<Set> sets(256);
        for (int x = 255; x >= 0; --x) {
            const unsigned n = bits.Need(6);
            if (n > kMaxFollowers) throw Stop{CodecStatus::BadData};
            sets[x].count = uint8_t(n);
            for (unsigned i = 0; i < n; ++i) sets[x].bytes[i] = uint8_t(bits.Need(8));
        }

        std::vector<uint8_t> window(kWindow, 0);
        uint32_t pos = 0;
        auto emit = [&](uint8_t b) {
            window[pos] = b;
            pos = (pos + 1) & (kWindow - 1);
            out.Put(b);
        };
        const uint32_t lenMask = 0x7Fu >> (factor_ - 1);
        unsigned state = 0, length = 0;
        uint8_t v = 0, last = 0;
        while (!out.Full()) {
            const Set& s = sets[last];
            uint8_t b;
            if (s.count == 0 || bits.Need(1)) {
                b = uint8_t(bits.Need(8));
            } else {
                const uint32_t i = bits.Need(IndexBits(s.count));
                if (i >= s.count) throw Stop{CodecStatus::BadData};
                b = s.bytes[i];
            }
            last = b;
            switch (state) {
            case 0:
                if (b == 0x90) state = 1;
                else emit(b);
                break;
            case 1:
                if (b == 0) {
                    emit(0x90);
                    state = 0;
                } else {
                    v = b;
                    length = b & lenMask;
                    state = length == lenMask ? 2 : 3;
                }
                break;
            case 2:
                length += b;
                state = 3;
                break;
            default: {
                const uint32_t distance = (uint32_t(v >> (8 - factor_)) << 8) + b + 1;
                uint32_t from = (pos - distance) & (kWindow - 1);
                for (unsigned n = length + 3; n && !out.Full(); --n) {
                    emit(window[from]);
                    from = (from + 1) & (kWindow - 1);
                }
                state = 0;
                break;
            }
            }
        }
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

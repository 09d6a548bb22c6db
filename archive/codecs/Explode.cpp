/*
 * Decodes imploded data bit by bit into a circular window while passing each byte to the output.
 * Run first reads two or three code trees as whole bytes, then loops over literals and matches
 * until the declared size is reached. Broken trees and the helpers' failures arrive as a thrown
 * Stop, which Run turns into the result's status.
 */
#include "archive/codecs/Explode.h"

#include <array>
#include <vector>

#include "archive/codecs/LegacyIo.h"

namespace vexlo::archive {

using legacy::Stop;

namespace {

constexpr unsigned kMaxLen = 16;
// Must be a power of two, as positions wrap by masking; the 4 KiB dictionary uses the same window
// with shorter distances.
constexpr uint32_t kWindow = 8192;

// A canonical code over n symbols, decoded a bit at a time (the streams are small and old).
struct Tree {
    std::array<uint16_t, kMaxLen + 1> count{};
    std::vector<uint16_t> symbol;

    void Read(legacy::ByteIn& in, unsigned n)
    {
        std::vector<uint8_t> lengths;
        lengths.reserve(n);
        // The first byte holds the number of run bytes less one.
        const unsigned bytes = in.Need() + 1u;
        for (unsigned i = 0; i < bytes; ++i) {
            const uint8_t b = in.Need();
            // Low four bits are the length less one, high four the run less one: 0x12 gives two
            // symbols of length 3.
            const unsigned len = (b & 15) + 1, run = (b >> 4) + 1;
            if (lengths.size() + run > n) throw Stop{CodecStatus::BadData};
            lengths.insert(lengths.end(), run, uint8_t(len));
        }
        if (lengths.size() != n) throw Stop{CodecStatus::BadData};
        count.fill(0);
        for (uint8_t l : lengths) ++count[l];
        // Only a complete code has the complement form the format uses.
        int32_t left = 1;
        for (unsigned l = 1; l <= kMaxLen; ++l) {
            // Counts the codes still free at each length: two codes of length 1 leave 2 - 2 = 0, a
            // complete code.
            left = left * 2 - count[l];
            if (left < 0) throw Stop{CodecStatus::BadData};
        }
        if (left != 0) throw Stop{CodecStatus::BadData};
        std::array<uint16_t, kMaxLen + 2> offs{};
        for (unsigned l = 1; l <= kMaxLen; ++l) offs[l + 1] = uint16_t(offs[l] + count[l]);
        symbol.assign(n, 0);
        // Sorts symbols by code length, then by value, the order in which Decode numbers them.
        for (unsigned s = 0; s < n; ++s) symbol[offs[lengths[s]]++] = uint16_t(s);
    }

    unsigned Decode(legacy::LsbBits& bits) const
    {
        int32_t code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxLen; ++len) {
            // Inverting each bit turns the complement back into the canonical code. With lengths
            // 1, 2, 2 the bits 0, 0 become code 3; first is then 2 and index 1, so the answer is
            // symbol[2].
            code |= int32_t(bits.Need(1) ^ 1u);
            const int32_t c = count[len];
            if (code - first < c) return symbol[size_t(index + code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        throw Stop{CodecStatus::BadData};   // unreachable for a complete code
    }
};

}  // namespace

CodecResult Explode::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                         const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        if (maxOutput == 0) return legacy::Finish(status, in, out);
        Tree literals, lengths, distances;
        if (literalTree_) literals.Read(in, 256);
        lengths.Read(in, 64);
        distances.Read(in, 64);

        // Made after the trees, which are taken from the input as whole bytes.
        legacy::LsbBits bits(in);
        std::vector<uint8_t> window(kWindow, 0);
        uint32_t pos = 0;
        const unsigned lowBits = bigWindow_ ? 7 : 6;
        const unsigned minLength = literalTree_ ? 3 : 2;
        while (!out.Full()) {
            if (bits.Need(1)) {
                const uint8_t b = literalTree_ ? uint8_t(literals.Decode(bits)) : uint8_t(bits.Need(8));
                window[pos] = b;
                pos = (pos + 1) & (kWindow - 1);
                out.Put(b);
                continue;
            }
            // The plain low bits precede the coded high part in the stream, so this read must stay
            // ahead of Decode. The largest distance is (63 << 7 | 127) + 1 = 8192.
            const uint32_t low = bits.Need(lowBits);
            const uint32_t distance = ((distances.Decode(bits) << lowBits) | low) + 1;
            uint32_t length = lengths.Decode(bits);
            // 63 is an escape adding one more byte, so with a literal tree the longest match is 63
            // + 255 + 3 = 321.
            if (length == 63) length += bits.Need(8);
            length += minLength;
            // The unsigned difference may wrap; the mask brings it back: position 5 less distance
            // 10 gives 8187.
            uint32_t from = (pos - distance) & (kWindow - 1);
            for (; length && !out.Full(); --length) {
                const uint8_t b = window[from];
                from = (from + 1) & (kWindow - 1);
                window[pos] = b;
                pos = (pos + 1) & (kWindow - 1);
                out.Put(b);
            }
        }
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

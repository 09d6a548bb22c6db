// Helpers for the old-method codec tests: run a decoder over a string, sample data, the small
// containers (stored-header ZIP, ARC, ZOO) that let peer tools check what the test encoders made,
// and the bounded mutation loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "archive/codecs/Codec.h"

namespace vexlo::test::legacy {

struct Decoded {
    archive::CodecResult r;
    std::string out;
};

inline Decoded RunDecoder(archive::IDecoder& d, const std::string& packed, uint64_t maxOut = UINT64_MAX,
                          size_t chunk = 4093, const bool* cancel = nullptr)
{
    size_t pos = 0;
    Decoded res;
    archive::CodecReadFn rd = [&](uint8_t* b, size_t cap) {
        const size_t n = std::min({cap, chunk, packed.size() - pos});
        std::memcpy(b, packed.data() + pos, n);
        pos += n;
        return n;
    };
    archive::CodecWriteFn wr = [&](const uint8_t* p, size_t n) {
        res.out.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    res.r = d.Run(rd, wr, maxOut, cancel);
    return res;
}

// Text-like data with repeats near and far, a stretch of noise and long runs.
inline std::string SampleData(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 4096);
    const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "Vexlo ", "архив ", "\x90\x90", "zzzz", "\x90"};
    while (s.size() < n) {
        const unsigned k = rng() % 100;
        if (k < 55) s += words[rng() % 9];
        else if (k < 70 && s.size() > 3000) s += s.substr(s.size() - 1 - rng() % 2900, 3 + rng() % 300);
        else if (k < 73) s += std::string(3 + rng() % 600, char(rng()));
        else s += char(rng());
    }
    s.resize(n);
    return s;
}

inline void Put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// LSB-first bit writer for the test encoders.
class BitWriter {
public:
    // n may exceed 32 for padding: the bits past v's width are zeros.
    void Put(uint32_t v, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            acc_ |= (i < 32 ? (v >> i) & 1u : 0u) << cnt_;
            if (++cnt_ == 8) {
                out_ += char(acc_);
                acc_ = 0;
                cnt_ = 0;
            }
        }
    }
    std::string Finish()
    {
        if (cnt_) out_ += char(acc_);
        acc_ = cnt_ = 0;
        return out_;
    }
    size_t Bits() const { return out_.size() * 8 + cnt_; }

private:
    std::string out_;
    uint32_t acc_ = 0;
    unsigned cnt_ = 0;
};

uint32_t Crc32(const std::string& data);
uint16_t Crc16(const std::string& data);   // the CRC-16 of ARC and ZOO

// A one-entry ZIP with the given method, flags and packed data (stored headers, no descriptor).
std::string MakeZip(const std::string& name, uint16_t method, uint16_t flags, const std::string& packed,
                    const std::string& original);

// Feeds `iterations` mutations of `valid` (bit flips, byte changes, cuts, splices) to the decoder
// made by `make`; every run must end (any status) without crashing.
template <typename Make>
void MutationLoop(Make make, const std::string& valid, uint64_t maxOut, unsigned iterations, unsigned seed)
{
    std::mt19937 rng(seed);
    for (unsigned it = 0; it < iterations; ++it) {
        std::string m = valid;
        const unsigned edits = 1 + rng() % 6;
        for (unsigned e = 0; e < edits && !m.empty(); ++e) {
            const size_t at = rng() % m.size();
            switch (rng() % 5) {
            case 0: m[at] = char(m[at] ^ (1 << (rng() % 8))); break;
            case 1: m[at] = char(rng()); break;
            case 2: m.resize(at); break;
            case 3: m.insert(at, m.substr(rng() % m.size(), rng() % 16)); break;
            default: m[at] = char(0xFF); break;
            }
        }
        auto d = make();
        const Decoded r = RunDecoder(*d, m, maxOut, 1 + rng() % 5000);
        ASSERT_LE(r.out.size(), maxOut);
        ASSERT_EQ(r.r.bytesOut, r.out.size());
    }
}

}  // namespace vexlo::test::legacy

// The engine's own LZH compressor: LZ77 with hash chains and one-step lazy matching, coded in the
// static-Huffman block format that LzhDecoder reads (LHA -lh5-, -lh6-, -lh7-; BH method 1). Input
// is taken in pieces through Write and the output streamed into a sink in 32 KiB runs, so an entry
// is never held whole in memory.
//
// When the output would not be smaller than the input the encoder gives up (Unpackable), stops
// coding and sends nothing more; the caller then discards what it got and stores the entry. The
// test runs on every byte sent and at the end of every block (against the input coded so far), so
// incompressible data is found within its first block. A caller that wants the stream whatever
// its size turns giving up off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class LzhEncoder final : public IEncoder {
public:
    struct Params {
        int dicBit;     // window of 2^dicBit bytes; dicBit + 1 position codes
        int pBit;       // width of the position table's count field
    };
    static constexpr Params kLh5{13, 4};
    static constexpr Params kLh6{15, 5};
    static constexpr Params kLh7{16, 5};

    struct Options {
        bool giveUpWhenNotSmaller = true;
        int maxChain = 0;        // hash-chain candidates looked at per position; 0: by window size
    };

    LzhEncoder(Params p, ByteSink sink, Options opt);
    LzhEncoder(Params p, ByteSink sink) : LzhEncoder(p, std::move(sink), Options{}) {}
    ~LzhEncoder() override;
    LzhEncoder(const LzhEncoder&) = delete;
    LzhEncoder& operator=(const LzhEncoder&) = delete;

    void Write(const uint8_t* data, size_t size) override;
    // Codes what is left, sends the last block and completes the last byte. An empty input gives
    // an empty stream (and counts as unpackable when giving up is on).
    void Finish() override;
    uint64_t BytesIn() const override { return in_; }
    uint64_t BytesOut() const override { return out_; }
    // The output was not smaller than the input: the stream is incomplete and must be discarded.
    bool Unpackable() const { return unpackable_; }

private:
    void Encode(bool finishing);
    void Slide();
    void Insert(int32_t p);
    int FindMatch(int32_t p, int32_t avail, int32_t prevLen, uint32_t& dist);
    void EmitLiteral(uint8_t c);
    void EmitMatch(uint32_t len, uint32_t dist);
    void EndCode();
    void SendBlock();
    void PutBits(int n, uint32_t v);
    void FlushBytes();
    void CheckSize();

    Params p_;
    Options opt_;
    ByteSink sink_;
    int32_t wsize_;
    int np_;
    // match finder
    std::vector<uint8_t> text_;
    int32_t filled_ = 0;
    int32_t pos_ = 0;
    std::vector<int32_t> head_;     // newest position of each four-byte hash
    std::vector<int32_t> head3_;    // newest position of each three-byte hash
    std::vector<int32_t> prev_;
    bool haveLazy_ = false;     // a match (or literal) found at pos_ - 1 waits for its decision
    uint32_t lazyLen_ = 0;
    uint32_t lazyDist_ = 0;
    // block buffer
    std::vector<uint16_t> codes_;   // literal/length symbols
    std::vector<uint16_t> dists_;   // distance - 1 for each length symbol, in order
    uint32_t codeBytes_ = 0;
    uint32_t cFreq_[510] = {};
    uint32_t pFreq_[17] = {};
    // bit output
    uint64_t acc_ = 0;
    int accBits_ = 0;
    std::vector<uint8_t> outBuf_;
    uint64_t in_ = 0;
    uint64_t out_ = 0;
    uint64_t coded_ = 0;        // input bytes covered by the codes made so far
    bool unpackable_ = false;
    bool finished_ = false;
};

}  // namespace vexlo::archive

// The static-Huffman LZ77 decoder of the LHA family: blocks of literal/length and distance symbols,
// each block opening with its own code lengths (themselves coded through a 19-symbol pre-table).
// One decoder serves LHA -lh4- .. -lh7-, ARJ methods 1-3, BH methods 1 and 3 and ZOO -lh5-; the
// parameters only change the number of distance codes and the width of their count field. ARJ's
// method 4 (unary-prefixed lengths and distances, no Huffman) runs on the same object: the same bit
// input and the same window.
//
// Limits, whatever the caller: one 65,536-byte window (the largest distance any of these formats can
// code), cleared for every entry; a distance that reaches before the entry's first byte is bad data;
// output stops at the declared size (a match running past it ends with OutputLimit); code-length
// tables that overfill or underfill the code space, or zero runs past the table's end, are bad data;
// input that ends inside the stream is Truncated; the cancel flag is tested at every window flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

// MSB-first bit input over a read function, shared by the LZH, ARJ-method-4 and LZHUF decoders.
// Past the end of the input it yields zero bits and remembers how many it invented, so a decoder
// can tell "the stream used bits that were never there" (Overrun) from the harmless read-ahead.
class LzhBitInput {
public:
    LzhBitInput();
    // Starts over on a new stream; `chunk` bytes (at most 65,536) are asked of `read` at a time.
    void Start(const CodecReadFn* read, size_t chunk);

    // n in 1..32.
    uint32_t Peek(int n)
    {
        if (count_ < n) Refill();
        return uint32_t(buf_ >> (64 - n));
    }
    void Skip(int n)
    {
        buf_ <<= n;
        count_ -= n;
    }
    uint32_t Get(int n)
    {
        if (n == 0) return 0;
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    uint32_t GetBit() { return Get(1); }
    // True once a bit beyond the real input was consumed.
    bool Overrun() const { return int64_t(count_) < padBits_; }
    // Packed bytes consumed so far (whole bytes, the read-ahead not counted).
    uint64_t BytesUsed() const;

private:
    void Refill();
    std::unique_ptr<uint8_t[]> in_;
    const CodecReadFn* read_ = nullptr;
    size_t chunk_ = 0;
    size_t inPos_ = 0;
    size_t inLen_ = 0;
    uint64_t realBytes_ = 0;   // bytes the read function answered
    bool eof_ = false;
    uint64_t buf_ = 0;         // bits left-aligned
    int count_ = 0;            // valid bits in buf_
    int64_t padBits_ = 0;      // zero bits appended after the end of the input
};

class LzhDecoder final : public IDecoder {
public:
    struct Params {
        int dicBit;          // position codes: dicBit + 1
        int pBit;            // width of the position table's count field
        bool arjFastest;     // ARJ method 4 instead of the Huffman block coding
    };
    static constexpr Params kLh4{12, 4, false};
    static constexpr Params kLh5{13, 4, false};
    static constexpr Params kLh6{15, 5, false};
    static constexpr Params kLh7{16, 5, false};
    static constexpr Params kArj{16, 5, false};        // ARJ methods 1, 2 and 3
    static constexpr Params kArjFastest{16, 5, true};   // ARJ method 4
    static constexpr Params kBh1{13, 4, false};
    static constexpr Params kBh3{15, 5, false};
    static constexpr Params kZoo{13, 4, false};         // ZOO method 2 (-lh5-)

    static constexpr size_t kWindowSize = 65536;

    explicit LzhDecoder(Params p);
    ~LzhDecoder() override;

    // The decoder for an LHA method id's fifth character ('4' .. '7'); nullptr for any other.
    static std::unique_ptr<LzhDecoder> ForLha(char methodChar);
    // The decoder for an ARJ method (1 .. 4); nullptr for any other.
    static std::unique_ptr<LzhDecoder> ForArj(int method);

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

    struct Table;   // one Huffman lookup table (defined in the .cpp)

private:
    CodecStatus DecodeHuffman(uint64_t maxOutput);
    CodecStatus DecodeArjFastest(uint64_t maxOutput);
    CodecStatus StartBlock();
    CodecStatus ReadPtLen(int nn, int nbit, int special);
    CodecStatus ReadCLen();
    CodecStatus Literal(uint8_t c);
    CodecStatus Copy(uint32_t back, uint32_t len, uint64_t maxOutput);
    CodecStatus Flush(bool testCancel);

    Params p_;
    int np_;
    LzhBitInput bits_;
    std::unique_ptr<uint8_t[]> window_;
    std::unique_ptr<Table> cTable_;
    std::unique_ptr<Table> ptTable_;
    std::unique_ptr<Table> preTable_;
    uint32_t blockSize_ = 0;
    uint32_t pos_ = 0;          // ring position; the ring is written out whenever it fills
    uint64_t produced_ = 0;     // bytes decoded in this entry
    uint64_t written_ = 0;
    const CodecWriteFn* write_ = nullptr;
    const bool* cancel_ = nullptr;
};

}  // namespace vexlo::archive

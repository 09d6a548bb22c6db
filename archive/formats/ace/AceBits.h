// The building blocks shared by the ACE data decoders: the bit input, the canonical Huffman codes
// with their transmitted widths, and the mode instructions of the blocked (2.0) coding.
//
// Bit input: the packed data is a sequence of 32-bit little-endian words, each read from its most
// significant bit down. A trailing partial word is completed with zero bytes. Looking ahead past the
// end yields zero bits; consuming a bit past the end marks the input as failed, which every decoder
// treats as damaged data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexlo::archive {

// Answers up to `cap` further bytes of the input in `buf`; 0 when there are no more.
using AceSource = std::function<size_t(uint8_t* buf, size_t cap)>;

class AceBitReader {
public:
    AceBitReader() = default;
    AceBitReader(const uint8_t* data, size_t size) { Reset(data, size); }
    // The whole input in memory.
    void Reset(const uint8_t* data, size_t size);
    // The input pulled from `source` in chunks; `total` is its length in bytes.
    void Reset(AceSource source, uint64_t total);

    // The next n bits (0 <= n <= 32) without consuming them; bits past the end read as 0.
    uint32_t Peek(int n) const { return n == 0 ? 0 : uint32_t(buf_ >> (64 - n)); }
    // Consumes n bits (0 <= n <= 32); past the end sets Failed().
    void Skip(int n)
    {
        buf_ <<= n;
        avail_ -= n;
        if (avail_ < 32) Refill();
    }
    // A fixed field of n bits (0 <= n <= 32), first bit most significant.
    uint32_t Read(int n)
    {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // An exact-width number: 0 for n = 0, 1 for n = 1, else 2^(n-1) + an (n-1)-bit field.
    uint32_t ReadExact(int n)
    {
        if (n < 2) return uint32_t(n);
        return (1u << (n - 1)) | Read(n - 1);
    }
    // A Rice number with parameter k (0..24): a k-bit field, plus 2^k for every 1 bit before the
    // ending 0 bit. A number above 2^31 sets Failed() (no stream needs one) and answers 0.
    uint32_t ReadRice(int k);
    // The signed form: u even gives u/2, u odd gives -(u+1)/2.
    int32_t ReadSignedRice(int k)
    {
        const uint32_t u = ReadRice(k);
        return (u & 1) ? -int32_t((u >> 1) + 1) : int32_t(u >> 1);
    }

    // True once a bit past the end of the input was consumed.
    bool Failed() const { return next_ * 8 - uint64_t(avail_) > totalBits_; }
    // Bits consumed so far.
    uint64_t Consumed() const { return next_ * 8 - uint64_t(avail_); }

private:
    void Refill()
    {
        uint32_t w = 0;
        if (next_ + 4 <= end_) {
            const uint8_t* p = data_ + (next_ - base_);
            w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        } else {
            w = SlowWord();
        }
        next_ += 4;
        buf_ |= uint64_t(w) << (32 - avail_);
        avail_ += 32;
    }
    uint32_t SlowWord();
    bool Fetch();

    AceSource source_;
    std::vector<uint8_t> chunk_;
    const uint8_t* data_ = nullptr;   // the bytes base_ .. end_-1 of the input
    uint64_t base_ = 0;
    uint64_t end_ = 0;
    uint64_t total_ = 0;       // the input's length in bytes
    uint64_t totalBits_ = 0;   // the input rounded up to whole words
    uint64_t next_ = 0;        // byte offset of the next word to load
    uint64_t buf_ = 0;         // bits, left-aligned
    int avail_ = 0;            // valid bits in buf_ (at least 32 between calls)
};

// A canonical code built from transmitted widths. Lookup: the next W bits index a table of
// (symbol, bits to consume); an index past the filled part of the table is damaged data.
class AceHuffman {
public:
    // widths[0..n-1]; maxWidth is the code's W (at most 12). False = damaged (a width above W, an
    // over-full code).
    bool Build(const uint8_t* widths, int n, int maxWidth);
    // The next symbol, or -1 when the bits select no symbol.
    int Decode(AceBitReader& in) const
    {
        const uint32_t e = table_[in.Peek(width_)];
        if (e == 0) return -1;
        in.Skip(int(e & 0xFF));
        return int(e >> 8);
    }
    int MaxWidth() const { return width_; }

private:
    int width_ = 0;
    // (symbol << 8) | bits to consume; 0 where no symbol is (2^W entries).
    std::vector<uint32_t> table_ = std::vector<uint32_t>(1, 0);
};

// Reads a code's widths as transmitted (count, low, modulus, the width code, the differences and
// runs) and builds it. `admitted` caps the count of widths. False = damaged.
bool ReadAceCode(AceBitReader& in, AceHuffman& code, int admitted, int maxWidth);

// The sort of (width, symbol) pairs that decides the code words of equal widths. Exposed for the
// tests and a test encoder; `widths` and `symbols` are reordered together, widths not increasing.
void SortAceWidths(uint8_t* widths, uint16_t* symbols, int n);

// The fields of a mode instruction, read after its signal.
struct AceModeInstruction {
    int Mode = 0;       // 0 LZ77, 1 DELTA, 2 EXE, 3..6 SOUND, 7 PIC
    int DeltaD = 0;     // mode 1: the plane count D (8 bits)
    int DeltaL = 0;     // mode 1: the block length L (17 bits)
    int ExeParam = 0;   // mode 2: the parameter (8 bits)
};

// Reads the mode number and the fields it carries. False = damaged (a mode number of 8 or more,
// or the input ran out).
bool ReadAceModeInstruction(AceBitReader& in, AceModeInstruction& mi);

// Output of a mode decoder: chunks of produced bytes, in order; the caller appends them to the
// history and to the member's output.
using AceEmit = std::function<void(const uint8_t* data, size_t n)>;

// Why a mode decoder returned: a mode instruction was read (its fields are in `next`), the limit
// it was given was reached, or the data is damaged.
enum class AceStop { Instruction, Limit, Corrupt };

}  // namespace vexlo::archive

/*
 * Decodes block-based LZ77 data with Huffman codes, and a simpler variant with unary-prefixed
 * lengths and distances, into a circular window that doubles as the output buffer. Run resets all
 * state, picks one of the two loops and flushes the remainder. In the Huffman loop StartBlock
 * reads three code tables in a fixed order, since the second is coded with the first. Both loops
 * hand bytes to Literal and Copy, which advance pos_ and produced_ and flush whenever the window
 * fills. The bit reader supplies zeros after the end of input, so the loops must test Overrun
 * before they trust a value.
 */
#include "archive/codecs/LzhDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr int kNC = 510;        // literals 0-255, lengths 3-256
constexpr int kNT = 19;         // pre-table symbols
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxPt = 32;      // room for the largest position or pre-table count field
// Wraps window indexes with a bit mask, which works only while kWindowSize is a power of two.
constexpr uint32_t kWindowMask = LzhDecoder::kWindowSize - 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bit input

LzhBitInput::LzhBitInput() : in_(new uint8_t[LzhDecoder::kWindowSize]) {}

void LzhBitInput::Start(const CodecReadFn* read, size_t chunk)
{
    read_ = read;
    // The upper bound is the size of in_. The lower one matters too: a request for 0 bytes would
    // return 0 and be taken for the end of input.
    chunk_ = std::clamp<size_t>(chunk, 1, LzhDecoder::kWindowSize);
    inPos_ = inLen_ = 0;
    realBytes_ = 0;
    eof_ = false;
    buf_ = 0;
    count_ = 0;
    padBits_ = 0;
}

// Keeps at least 57 bits ready, with the next bit of the stream at the top of buf_. After the end
// of input it appends zero bytes and counts them in padBits_, so peeking past the end cannot
// stall.
void LzhBitInput::Refill()
{
    while (count_ <= 56) {
        uint8_t b = 0;
        if (inPos_ < inLen_) {
            b = in_[inPos_++];
        } else if (!eof_) {
            inPos_ = 0;
            inLen_ = std::min((*read_)(in_.get(), chunk_), chunk_);
            if (inLen_ == 0) eof_ = true;
            realBytes_ += inLen_;
            continue;
        } else {
            padBits_ += 8;
        }
        buf_ |= uint64_t(b) << (56 - count_);
        count_ += 8;
    }
}

// Takes back what was fetched but not consumed: the unread part of in_ and the whole real bytes
// still in buf_. With 20 real bits left, 2 bytes are given back and the partly used third counts
// as used. Padding is subtracted first because it never came from the input.
uint64_t LzhBitInput::BytesUsed() const
{
    const uint64_t fetched = realBytes_ - (inLen_ - inPos_);
    const int64_t realBits = std::max<int64_t>(0, int64_t(count_) - padBits_);
    return fetched - uint64_t(realBits / 8);
}

// ---------------------------------------------------------------------------------------------
// Huffman tables: a direct lookup of `bits` bits, and a tree below it for longer codes (node
// numbers start at the alphabet size, so a value below it is a symbol).

struct LzhDecoder::Table {
    int nchar = 0;
    int bits = 0;
    bool empty = true;   // no code at all: any lookup is bad data
    std::vector<uint16_t> table;
    std::vector<uint16_t> left, right;
    std::vector<uint8_t> len;

    Table(int maxChar, int tableBits)
        : bits(tableBits), table(size_t(1) << tableBits), left(2 * maxChar), right(2 * maxChar), len(maxChar)
    {
    }

    // Every lookup gives sym and consumes no bits, since all lengths are 0. sym must be below n,
    // or Decode would take it for a tree node.
    void SetSingle(int n, int sym)
    {
        nchar = n;
        empty = false;
        std::fill(len.begin(), len.end(), 0);
        std::fill(table.begin(), table.end(), uint16_t(sym));
    }

    // Builds the table from len[0 .. n-1]. False when the lengths do not fill the code space exactly.
    bool Build(int n)
    {
        // Decode compares against nchar to tell symbols from nodes, so it must match the n used
        // here.
        nchar = n;
        uint32_t count[17] = {};
        for (int i = 0; i < n; ++i) {
            if (len[i] > 16) return false;
            count[len[i]]++;
        }
        uint32_t start[18];
        start[1] = 0;
        // start[l] is the first code of length l, left-aligned in 16 bits, so start[17] is the
        // total space used. Lengths 1, 2, 2 give 32768 + 16384 + 16384 = 65536, which is exactly
        // full.
        for (int l = 1; l <= 16; ++l) start[l + 1] = start[l] + (count[l] << (16 - l));
        if (start[17] == 0) {   // every length 0
            empty = true;
            return true;
        }
        if (start[17] != (1u << 16)) return false;

        const int jut = 16 - bits;
        uint32_t weight[17];
        // Short codes switch to units of table slots: with 12 lookup bits, a 3-bit code covers 512
        // slots. Longer codes stay in 16-bit units.
        for (int l = 1; l <= bits; ++l) {
            start[l] >>= jut;
            weight[l] = 1u << (bits - l);
        }
        for (int l = bits + 1; l <= 16; ++l) weight[l] = 1u << (16 - l);
        const uint32_t tableSize = 1u << bits;
        uint32_t i = start[bits + 1] >> jut;
        // The slots from here on belong to codes longer than the lookup. They must be cleared of
        // the previous block's values, because 0 means that no node has been made yet.
        if (i != 0 && i < tableSize) std::fill(table.begin() + i, table.end(), 0);

        uint32_t avail = uint32_t(n);
        // Selects the first code bit after the lookup prefix. Shifting k left on each step brings
        // the following bits under the same mask.
        const uint32_t mask = 1u << (15 - bits);
        for (int ch = 0; ch < n; ++ch) {
            const int l = len[ch];
            if (l == 0) continue;
            uint32_t k = start[l];
            const uint32_t next = k + weight[l];
            if (l <= bits) {
                if (next > tableSize) return false;
                std::fill(table.begin() + k, table.begin() + next, uint16_t(ch));
            } else {
                uint16_t* p = &table[k >> jut];
                for (int m = l - bits; m > 0; --m) {
                    // Codes with the same prefix share nodes, so one is created just when the path
                    // is first walked.
                    if (*p == 0) {
                        if (avail >= left.size()) return false;
                        left[avail] = right[avail] = 0;
                        *p = uint16_t(avail++);
                    }
                    p = (k & mask) ? &right[*p] : &left[*p];
                    k <<= 1;
                }
                *p = uint16_t(ch);
            }
            start[l] = next;
        }
        empty = false;
        return true;
    }

    // The next symbol, or -1 when the bits lead nowhere.
    int Decode(LzhBitInput& in) const
    {
        if (empty) return -1;
        // Nothing is consumed until the symbol is known; then exactly its code length is skipped.
        // The lookup takes the top bits, and the tree walk tests the rest one by one until the
        // mask runs out.
        const uint32_t peek = in.Peek(16);
        uint32_t j = table[peek >> (16 - bits)];
        if (j >= uint32_t(nchar)) {
            uint32_t mask = 1u << (15 - bits);
            do {
                if (mask == 0 || j >= left.size()) return -1;
                j = (peek & mask) ? right[j] : left[j];
                mask >>= 1;
            } while (j >= uint32_t(nchar));
        }
        in.Skip(len[j]);
        return int(j);
    }
};

// ---------------------------------------------------------------------------------------------

LzhDecoder::LzhDecoder(Params p)
    : p_(p),
      np_(p.dicBit + 1),
      window_(new uint8_t[kWindowSize]),
      cTable_(new Table(kNC, 12)),
      ptTable_(new Table(kMaxPt, 8)),
      preTable_(new Table(kMaxPt, 8))
{
}

LzhDecoder::~LzhDecoder() = default;

// Gives null for any method character other than 4 to 7, so the caller must test the result.
std::unique_ptr<LzhDecoder> LzhDecoder::ForLha(char methodChar)
{
    switch (methodChar) {
    case '4': return std::make_unique<LzhDecoder>(kLh4);
    case '5': return std::make_unique<LzhDecoder>(kLh5);
    case '6': return std::make_unique<LzhDecoder>(kLh6);
    case '7': return std::make_unique<LzhDecoder>(kLh7);
    default: return nullptr;
    }
}

// Methods 1 to 3 share one parameter set and 4 has its own; any other number gives null.
std::unique_ptr<LzhDecoder> LzhDecoder::ForArj(int method)
{
    if (method >= 1 && method <= 3) return std::make_unique<LzhDecoder>(kArj);
    if (method == 4) return std::make_unique<LzhDecoder>(kArjFastest);
    return nullptr;
}

CodecResult LzhDecoder::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel)
{
    bits_.Start(&read, kWindowSize);
    std::memset(window_.get(), 0, kWindowSize);
    pos_ = 0;
    produced_ = 0;
    written_ = 0;
    blockSize_ = 0;
    write_ = &write;
    cancel_ = cancel;

    CodecResult r;
    // Nothing is to be produced, so the input is not read at all.
    if (maxOutput == 0) return r;
    CodecStatus st = p_.arjFastest ? DecodeArjFastest(maxOutput) : DecodeHuffman(maxOutput);
    if (st != CodecStatus::WriteFailed) {
        // Output decoded before an error is still delivered. The cancel flag is not tested here,
        // so raising it after the last full window does not change the status.
        const CodecStatus fst = Flush(false);
        if (fst != CodecStatus::Ok) st = fst;
    }
    r.status = st;
    r.bytesIn = bits_.BytesUsed();
    r.bytesOut = written_;
    write_ = nullptr;
    cancel_ = nullptr;
    return r;
}

// Writes the window from its start up to pos_ and rewinds. The bytes stay in place, so later
// matches can still reach them by wrapping round. The write comes before the cancel test, so a
// cancelled run has delivered its full windows.
CodecStatus LzhDecoder::Flush(bool testCancel)
{
    if (pos_ > 0) {
        if (!(*write_)(window_.get(), pos_)) return CodecStatus::WriteFailed;
        written_ += pos_;
        pos_ = 0;
    }
    if (testCancel && cancel_ && *cancel_) return CodecStatus::Cancelled;
    return CodecStatus::Ok;
}

// Repeats len bytes from back bytes ago; back must be at least 1 and produced_ no more than
// maxOutput. A match that crosses the limit is copied up to it and then reported as OutputLimit.
CodecStatus LzhDecoder::Copy(uint32_t back, uint32_t len, uint64_t maxOutput)
{
    if (back > produced_ || back > kWindowSize) return CodecStatus::BadData;
    const uint64_t room = maxOutput - produced_;
    uint32_t n = uint32_t(std::min<uint64_t>(len, room));
    // The subtraction may wrap: at pos_ 10 with back 12, the source is kWindowSize - 2, in the
    // older data at the window's end.
    uint32_t src = (pos_ - back) & kWindowMask;
    while (n > 0) {
        const uint32_t k = std::min({n, uint32_t(kWindowSize) - pos_, uint32_t(kWindowSize) - src});
        uint8_t* w = window_.get();
        // memcpy needs a source that ends at or before pos_. Otherwise bytes go one at a time, so
        // an overlapping match reads what it has just written: back 1 with length 5 repeats the
        // last byte five times.
        if (back >= k && src + k <= pos_) {
            std::memcpy(w + pos_, w + src, k);
        } else {
            for (uint32_t i = 0; i < k; ++i) w[pos_ + i] = w[src + i];
        }
        pos_ += k;
        src = (src + k) & kWindowMask;
        n -= k;
        produced_ += k;
        if (pos_ == kWindowSize) {
            const CodecStatus st = Flush(true);
            if (st != CodecStatus::Ok) return st;
        }
    }
    return len > room ? CodecStatus::OutputLimit : CodecStatus::Ok;
}

// Reads code lengths for a small alphabet of nn symbols into preTable_ when special is not
// negative, else into ptTable_. A count of 0 means that one symbol follows and takes no bits when
// decoded.
CodecStatus LzhDecoder::ReadPtLen(int nn, int nbit, int special)
{
    Table& t = special >= 0 ? *preTable_ : *ptTable_;
    const int n = int(bits_.Get(nbit));
    if (n == 0) {
        const int c = int(bits_.Get(nbit));
        if (c >= nn) return CodecStatus::BadData;
        t.SetSingle(nn, c);
        return CodecStatus::Ok;
    }
    int i = 0;
    while (i < n) {
        int c = int(bits_.Peek(3));
        // Lengths from 7 up go on in unary: 1110 is 7 and 11110 is 8. The closing zero is included
        // in the skip, so 8 takes 8 - 3 = 5 bits.
        if (c == 7) {
            const uint32_t peek = bits_.Peek(16);
            for (uint32_t mask = 1u << 12; mask != 0 && (peek & mask); mask >>= 1) ++c;
            if (c > 16) return CodecStatus::BadData;
        }
        bits_.Skip(c < 7 ? 3 : c - 3);
        if (i < nn) t.len[i] = uint8_t(c);   // lengths past the alphabet are read and ignored
        ++i;
        // After this many lengths, a 2-bit field gives 0 to 3 further lengths that are zero.
        if (i == special) {
            for (int z = int(bits_.Get(2)); z > 0; --z, ++i)
                if (i < nn) t.len[i] = 0;
        }
    }
    for (; i < nn; ++i) t.len[i] = 0;
    return t.Build(nn) ? CodecStatus::Ok : CodecStatus::BadData;
}

// Reads the literal and length code, itself coded with preTable_, which must therefore have been
// built for this block.
CodecStatus LzhDecoder::ReadCLen()
{
    Table& t = *cTable_;
    const int n = int(bits_.Get(kCBit));
    if (n == 0) {
        const int c = int(bits_.Get(kCBit));
        if (c >= kNC) return CodecStatus::BadData;
        t.SetSingle(kNC, c);
        return CodecStatus::Ok;
    }
    if (n > kNC) return CodecStatus::BadData;
    int i = 0;
    while (i < n) {
        const int c = preTable_->Decode(bits_);
        if (c < 0) return CodecStatus::BadData;
        if (c <= 2) {
            // Symbols 0, 1 and 2 stand for runs of zero lengths: one, 3 to 18, or 20 to 531. The
            // longest exceeds the alphabet, hence the check before the fill.
            const int run = c == 0 ? 1 : c == 1 ? int(bits_.Get(4)) + 3 : int(bits_.Get(kCBit)) + 20;
            if (i + run > kNC) return CodecStatus::BadData;
            std::fill_n(t.len.begin() + i, run, 0);
            i += run;
        } else {
            // Symbols from 3 up are lengths shifted by 2, so 3 means length 1 and 18 means length
            // 16.
            t.len[i++] = uint8_t(c - 2);
        }
    }
    for (; i < kNC; ++i) t.len[i] = 0;
    return t.Build(kNC) ? CodecStatus::Ok : CodecStatus::BadData;
}

CodecStatus LzhDecoder::StartBlock()
{
    // Zeros supplied after the end of input can look like a bad header, so running out of input
    // takes precedence as the cause.
    auto fail = [this] { return bits_.Overrun() ? CodecStatus::Truncated : CodecStatus::BadData; };
    blockSize_ = bits_.Get(16);
    // A zero count would wrap round at the decrement in DecodeHuffman.
    if (blockSize_ == 0) return fail();
    if (ReadPtLen(kNT, kTBit, 3) != CodecStatus::Ok) return fail();
    if (ReadCLen() != CodecStatus::Ok) return fail();
    if (ReadPtLen(np_, p_.pBit, -1) != CodecStatus::Ok) return fail();
    if (bits_.Overrun()) return CodecStatus::Truncated;
    return CodecStatus::Ok;
}

inline CodecStatus LzhDecoder::Literal(uint8_t c)
{
    window_[pos_++] = c;
    ++produced_;
    return pos_ == kWindowSize ? Flush(true) : CodecStatus::Ok;
}

// blockSize_ counts symbols, not bytes: a literal or a whole match uses up one. There is no end
// code, so the loop ends when maxOutput is reached.
CodecStatus LzhDecoder::DecodeHuffman(uint64_t maxOutput)
{
    while (produced_ < maxOutput) {
        if (blockSize_ == 0) {
            const CodecStatus st = StartBlock();
            if (st != CodecStatus::Ok) return st;
        }
        --blockSize_;
        const int c = cTable_->Decode(bits_);
        if (c < 0) return bits_.Overrun() ? CodecStatus::Truncated : CodecStatus::BadData;
        if (c < 256) {
            if (bits_.Overrun()) return CodecStatus::Truncated;
            const CodecStatus st = Literal(uint8_t(c));
            if (st != CodecStatus::Ok) return st;
            continue;
        }
        int j = ptTable_->Decode(bits_);
        if (j < 0) return bits_.Overrun() ? CodecStatus::Truncated : CodecStatus::BadData;
        uint32_t d = uint32_t(j);
        // Position symbol j gives the bit length of the distance, with the top bit implied: j = 5
        // reads 4 bits for 16 to 31, hence 17 to 32 bytes back.
        if (j > 1) d = (1u << (j - 1)) + bits_.Get(j - 1);
        if (bits_.Overrun()) return CodecStatus::Truncated;
        // Symbols 256 to 509 become lengths 3 to 256.
        const CodecStatus st = Copy(d + 1, uint32_t(c - 253), maxOutput);
        if (st != CodecStatus::Ok) return st;
    }
    return CodecStatus::Ok;
}

CodecStatus LzhDecoder::DecodeArjFastest(uint64_t maxOutput)
{
    while (produced_ < maxOutput) {
        // Length: up to 7 one bits, each doubling the base, then as many plain bits.
        uint32_t plus = 0, power = 1;
        int width = 0;
        for (; width < 7; ++width) {
            if (!bits_.GetBit()) break;
            plus += power;
            power <<= 1;
        }
        // Two one bits, a zero and then 01 give plus 3 and c = 4, a match of 6 bytes. No one bits
        // at all give c = 0, a literal. Seven ones need no closing zero.
        const uint32_t c = bits_.Get(width) + plus;
        if (c == 0) {
            const uint32_t lit = bits_.Get(8);
            if (bits_.Overrun()) return CodecStatus::Truncated;
            const CodecStatus st = Literal(uint8_t(lit));
            if (st != CodecStatus::Ok) return st;
            continue;
        }
        // Distance: 9 to 13 plain bits after up to 4 one bits.
        plus = 0;
        // Each one bit skips the range covered by the shorter width: 9 bits cover 0 to 511, 10
        // bits 512 to 1535, and 13 bits start at 7680.
        power = 1u << 9;
        for (width = 9; width < 13; ++width) {
            if (!bits_.GetBit()) break;
            plus += power;
            power <<= 1;
        }
        const uint32_t d = bits_.Get(width) + plus;
        if (bits_.Overrun()) return CodecStatus::Truncated;
        const CodecStatus st = Copy(d + 1, c + 2, maxOutput);
        if (st != CodecStatus::Ok) return st;
    }
    return CodecStatus::Ok;
}

}  // namespace vexlo::archive

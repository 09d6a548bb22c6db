/*
 * Decodes a stream of adaptively coded literals and matches into a ring window and an output
 * buffer. Run resets the bit input, tree and window, then takes symbols from DecodeChar, which
 * also updates the tree; for a length symbol DecodePosition must follow at once, as both read the
 * same bit input. Each byte goes into the window and through Put, which calls Flush when the
 * buffer is full.
 */
#include "archive/codecs/LzhufDecoder.h"

#include <cstring>

namespace vexlo::archive {

namespace {

// The upper six distance bits and the code length, indexed by the next eight bits of the stream:
// 32 codes of 3 bits for 0, then 16 per value of 4 bits, 8 of 5, 4 of 6, 2 of 7 and 1 of 8.
struct PositionTables {
    uint8_t code[256];
    uint8_t len[256];
    PositionTables()
    {
        // The groups cover 64 values and fill all 256 entries: 32 + 48 + 64 + 48 + 48 + 16.
        const struct { int values, repeat, bits; } groups[] = {
            {1, 32, 3}, {3, 16, 4}, {8, 8, 5}, {12, 4, 6}, {24, 2, 7}, {16, 1, 8}};
        int i = 0, value = 0;
        for (const auto& g : groups)
            for (int v = 0; v < g.values; ++v, ++value)
                for (int r = 0; r < g.repeat; ++r, ++i) {
                    code[i] = uint8_t(value);
                    len[i] = uint8_t(g.bits);
                }
    }
};
const PositionTables kPos;

}  // namespace

LzhufDecoder::LzhufDecoder() : out_(new uint8_t[kOutSize]) {}

LzhufDecoder::~LzhufDecoder() = default;

// Gives every symbol frequency 1 and pairs nodes from the front, so that each parent stands after
// its children.
void LzhufTree::Start()
{
    for (int i = 0; i < kNChar; ++i) {
        freq[i] = 1;
        son[i] = uint16_t(i + kT);
        prnt[i + kT] = uint16_t(i);
    }
    for (int i = 0, j = kNChar; j <= kR; i += 2, ++j) {
        freq[j] = uint16_t(freq[i] + freq[i + 1]);
        son[j] = uint16_t(i);
        prnt[i] = prnt[i + 1] = uint16_t(j);
    }
    // A sentinel above any real frequency stops the search in Update at the root; the root's
    // parent 0 ends its climb.
    freq[kT] = 0xFFFF;
    prnt[kR] = 0;
}

void LzhufTree::Reconst()
{
    // Leaves to the front with halved frequencies, then the inner nodes again, kept sorted.
    int j = 0;
    for (int i = 0; i < kT; ++i) {
        if (son[i] >= kT) {
            // Rounding up keeps a frequency of 1 from becoming 0.
            freq[j] = uint16_t((freq[i] + 1) / 2);
            son[j] = son[i];
            ++j;
        }
    }
    // A new node goes behind all nodes not heavier than itself. Its sum exceeds either child, so
    // it lands after both, and child indexes already stored stay valid.
    for (int i = 0, jj = kNChar; jj < kT; i += 2, ++jj) {
        const unsigned f = unsigned(freq[i]) + freq[i + 1];
        int k = jj - 1;
        while (k >= 0 && f < freq[k]) --k;
        ++k;
        std::memmove(&freq[k + 1], &freq[k], size_t(jj - k) * sizeof(freq[0]));
        std::memmove(&son[k + 1], &son[k], size_t(jj - k) * sizeof(son[0]));
        freq[k] = uint16_t(f);
        son[k] = uint16_t(i);
    }
    for (int i = 0; i < kT; ++i) {
        const int k = son[i];
        if (k >= kT) {
            prnt[k] = uint16_t(i);
        } else {
            prnt[k] = prnt[k + 1] = uint16_t(i);
        }
    }
}

void LzhufTree::Update(int c)
{
    // Halving here keeps every frequency below the sentinel.
    if (freq[kR] == kMaxFreq) Reconst();
    c = prnt[c + kT];
    do {
        const unsigned k = ++freq[c];
        int l = c + 1;
        // The node trades places with the last one lighter than its new count: with 3, 3, 3, 5 and
        // the first raised to 4, it swaps with the third. Subtrees move along, so the children's
        // parent links are rewritten and the climb continues from the new place.
        if (k > freq[l]) {
            while (k > freq[++l]) {
            }
            --l;
            freq[c] = freq[l];
            freq[l] = uint16_t(k);

            const int i = son[c];
            prnt[i] = uint16_t(l);
            if (i < kT) prnt[i + 1] = uint16_t(l);
            const int j = son[l];
            son[l] = uint16_t(i);
            prnt[j] = uint16_t(c);
            if (j < kT) prnt[j + 1] = uint16_t(c);
            son[c] = uint16_t(j);
            c = l;
        }
        c = prnt[c];
    } while (c != 0);
}

int LzhufDecoder::DecodeChar()
{
    constexpr unsigned kT = LzhufTree::kT;
    unsigned c = tree_.son[LzhufTree::kR];
    while (c < kT) c = tree_.son[c + bits_.GetBit()];
    c -= kT;
    tree_.Update(int(c));
    return int(c);
}

// Eight bits hold the prefix and the first of the low bits; len - 2 more complete the six.
// 00100101 has value 1 and length 4; with 01 following, the low part is 010101 = 21 and the result
// 64 + 21 = 85.
int LzhufDecoder::DecodePosition()
{
    unsigned i = bits_.Get(8);
    const unsigned high = unsigned(kPos.code[i]) << 6;
    const int extra = kPos.len[i] - 2;
    i = (i << extra) | bits_.Get(extra);
    return int(high | (i & 0x3F));
}

CodecStatus LzhufDecoder::Flush(bool testCancel)
{
    if (outLen_ > 0) {
        if (!(*write_)(out_.get(), outLen_)) return CodecStatus::WriteFailed;
        written_ += outLen_;
        outLen_ = 0;
    }
    if (testCancel && cancel_ && *cancel_) return CodecStatus::Cancelled;
    return CodecStatus::Ok;
}

inline CodecStatus LzhufDecoder::Put(uint8_t b)
{
    out_[outLen_++] = b;
    return outLen_ == kOutSize ? Flush(true) : CodecStatus::Ok;
}

CodecResult LzhufDecoder::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                              const bool* cancel)
{
    bits_.Start(&read, kOutSize);
    write_ = &write;
    cancel_ = cancel;
    outLen_ = 0;
    written_ = 0;
    CodecResult res;
    if (maxOutput == 0) return res;

    tree_.Start();
    std::memset(text_, ' ', kN - kF);
    std::memset(text_ + (kN - kF), 0, sizeof(text_) - (kN - kF));
    unsigned r = kN - kF;
    uint64_t produced = 0;
    CodecStatus st = CodecStatus::Ok;
    while (produced < maxOutput && st == CodecStatus::Ok) {
        const int c = DecodeChar();
        if (c < 256) {
            // Bits past the end read as zeros and still decode to something, so the test comes
            // before the symbol is used.
            if (bits_.Overrun()) {
                st = CodecStatus::Truncated;
                break;
            }
            text_[r] = uint8_t(c);
            r = (r + 1) & (kN - 1);
            ++produced;
            st = Put(uint8_t(c));
            continue;
        }
        // Position 0 means the byte just written.
        const unsigned from = (r - unsigned(DecodePosition()) - 1) & (kN - 1);
        if (bits_.Overrun()) {
            st = CodecStatus::Truncated;
            break;
        }
        const unsigned len = unsigned(c) - 253;
        const uint64_t room = maxOutput - produced;
        const unsigned n = room < len ? unsigned(room) : len;
        // Copying byte by byte lets a match read its own output: distance 1 repeats the last byte.
        for (unsigned k = 0; k < n && st == CodecStatus::Ok; ++k) {
            const uint8_t b = text_[(from + k) & (kN - 1)];
            text_[r] = b;
            r = (r + 1) & (kN - 1);
            ++produced;
            st = Put(b);
        }
        if (st == CodecStatus::Ok && n < len) st = CodecStatus::OutputLimit;
    }
    // Bytes decoded before a truncation, limit or cancellation are still delivered; after a failed
    // write nothing more is sent.
    if (st != CodecStatus::WriteFailed) {
        const CodecStatus fst = Flush(false);
        if (fst != CodecStatus::Ok) st = fst;
    }
    res.status = st;
    res.bytesIn = bits_.BytesUsed();
    res.bytesOut = written_;
    write_ = nullptr;
    cancel_ = nullptr;
    return res;
}

}  // namespace vexlo::archive

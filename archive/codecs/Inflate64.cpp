/*
 * Decodes raw Deflate and Deflate64 streams from a read function to a write function. Run resets
 * the state and walks the blocks: stored ones are copied, the others build their Huffman tables
 * and go through Codes. Input passes through a 64-bit buffer that Refill tops up; output gathers
 * in a linear buffer, which Flush writes out and slides down so that a full window stays in front
 * for matches. Any failure is thrown as Abort and becomes the status in Run, which also works out
 * the input bytes left unused.
 */
#include "archive/codecs/Inflate64.h"

#include <algorithm>
#include <cstring>
#include <endian.h>

namespace vexlo::archive {

namespace {

constexpr size_t kInputChunk = 32768;
constexpr size_t kOutputChunk = 256 * 1024;   // bytes decoded between two write calls
constexpr size_t kMaxMatch = 3 + 65535;       // Deflate64's length code 285 with 16 extra bits

// Both length tables are indexed by symbol - 257, the distance tables by the distance symbol:
// distance symbol 4 is 5 plus one extra bit, so 5 or 6.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lies just above the length field; code lengths end at 15, so a leaf never has this bit set.
constexpr uint32_t kSubFlag = 0x20;

}  // namespace

// A canonical Huffman decoding table: a primary table indexed by the next `pb` bits (least
// significant bit first) and, for longer codes, sub-tables of a uniform size. An entry holds the
// symbol (bits 16-31) and the code length (bits 0-4); a sub-table link holds the offset, the
// sub-table's index width (bits 8-15) and kSubFlag; 0 is a bit pattern no code uses.
struct Inflater::Table {
    std::vector<uint32_t> e;
    unsigned pb = 0;
    uint32_t pmask = 0;

    // Lengths must be 0 to 15. Returns false for an over-subscribed set; an incomplete one is
    // accepted, its unused patterns staying 0 for Decode to reject.
    bool Build(const uint8_t* lens, unsigned n, unsigned primaryBits) {
        unsigned count[16] = {};
        for (unsigned i = 0; i < n; ++i) count[lens[i]]++;
        // Symbols without a code must not shift the first code of length 1.
        count[0] = 0;
        int left = 1;
        unsigned maxLen = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            left <<= 1;
            left -= int(count[len]);
            if (left < 0) return false;   // over-subscribed
            if (count[len]) maxLen = len;
        }
        // At least one index bit, so even a table without codes can be looked up.
        pb = std::max(1u, std::min(primaryBits, maxLen));
        pmask = (1u << pb) - 1;
        e.assign(size_t(1) << pb, 0);
        if (maxLen == 0) return true;   // no codes: every pattern is invalid
        unsigned next[16] = {};
        unsigned code = 0;
        for (unsigned bits = 1; bits <= 15; ++bits) {
            // First canonical code of each length: lengths 2, 1, 3, 3 get the codes 10, 0, 110,
            // 111.
            code = (code + count[bits - 1]) << 1;
            next[bits] = code;
        }
        const unsigned sb = maxLen > pb ? maxLen - pb : 0;
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lens[s];
            if (!len) continue;
            unsigned c = next[len]++;
            // Codes arrive first bit first while the buffer is read from its low end, so the index
            // is the code reversed: 110 becomes 011.
            unsigned rev = 0;
            for (unsigned i = 0; i < len; ++i) {
                rev = (rev << 1) | (c & 1);
                c >>= 1;
            }
            const uint32_t leaf = (uint32_t(s) << 16) | len;
            if (len <= pb) {
                // Bits after the code can be anything, so the leaf is repeated for each of them:
                // reversed code 01 in a 3-bit table fills entries 1 and 5.
                for (unsigned k = rev; k < (1u << pb); k += 1u << len) e[k] = leaf;
            } else {
                const unsigned p = rev & pmask;
                // The first long code with this prefix adds the sub-table. With the index widths
                // used here the table stays under 65536 entries, so the offset fits its 16 bits.
                if (!(e[p] & kSubFlag)) {
                    const size_t off = e.size();
                    e.resize(off + (size_t(1) << sb), 0);
                    e[p] = (uint32_t(off) << 16) | (sb << 8) | kSubFlag;
                }
                const size_t off = e[p] >> 16;
                // The index drops the primary bits, but the leaf keeps the whole length: with pb
                // 10 and sb 2, an 11-bit code fills two slots.
                for (unsigned k = rev >> pb; k < (1u << sb); k += 1u << (len - pb)) e[off + k] = leaf;
            }
        }
        return true;
    }
};

Inflater::Inflater(bool deflate64)
    : deflate64_(deflate64),
      windowSize_(deflate64 ? 65536 : 32768),
      in_(kInputChunk),
      out_(windowSize_ + kOutputChunk + kMaxMatch + 64),
      lit_(new Table),
      dist_(new Table),
      lens_(new Table) {}

Inflater::~Inflater() {
    delete lit_;
    delete dist_;
    delete lens_;
}

// Brings the buffer to at least 56 bits unless the input ends. Running dry is no error here; Need
// and Decode judge whether the bits suffice.
void Inflater::Refill() {
    while (bitCnt_ < 56) {
        if (inPos_ == inEnd_) {
            if (inEof_) return;
            const size_t n = (*read_)(in_.data(), in_.size());
            inPos_ = 0;
            inEnd_ = n;
            inTotal_ += n;
            if (n == 0) {
                inEof_ = true;
                return;
            }
        }
        if (inEnd_ - inPos_ >= 8) {
            uint64_t v;
            std::memcpy(&v, in_.data() + inPos_, 8);
            v = le64toh(v);
            // Takes only whole bytes that fit below bit 63: with 5 bits held, 7 bytes make 61.
            const unsigned take = (63 - bitCnt_) >> 3;
            bitBuf_ |= v << bitCnt_;
            inPos_ += take;
            bitCnt_ += take * 8;
            // Clears the bits of bytes not yet counted. StoredBlock may copy those bytes straight
            // from in_, and stale bits would then be ORed into later input.
            bitBuf_ &= (uint64_t(1) << bitCnt_) - 1;
        } else {
            bitBuf_ |= uint64_t(in_[inPos_++]) << bitCnt_;
            bitCnt_ += 8;
        }
    }
}

void Inflater::Need(unsigned n) {
    if (bitCnt_ < n) {
        Refill();
        if (bitCnt_ < n) throw Abort{InflStatus::Truncated};
    }
}

uint32_t Inflater::Bits(unsigned n) {
    Need(n);
    const uint32_t v = uint32_t(bitBuf_ & ((uint64_t(1) << n) - 1));
    bitBuf_ >>= n;
    bitCnt_ -= n;
    return v;
}

unsigned Inflater::Decode(const Table& t) {
    // 15 bits cover the longest code; near the end of input fewer may be there, with zeros above
    // them.
    if (bitCnt_ < 15) Refill();
    uint32_t e = t.e[bitBuf_ & t.pmask];
    if (e & kSubFlag) e = t.e[(e >> 16) + ((bitBuf_ >> t.pb) & ((1u << ((e >> 8) & 0xff)) - 1))];
    const unsigned len = e & 0x1f;
    if (len == 0) {
        // A pattern no code uses: damaged data, or the zero padding past the end of the input.
        throw Abort{bitCnt_ == 0 || inEof_ ? InflStatus::Truncated : InflStatus::BadData};
    }
    // The match used padding zeros, so the code itself was cut off.
    if (len > bitCnt_) throw Abort{InflStatus::Truncated};
    bitBuf_ >>= len;
    bitCnt_ -= len;
    return e >> 16;
}

void Inflater::Flush(bool force) {
    // Everything before the last window is out of reach of any distance. For Deflate, 294912 bytes
    // in the buffer give 262144, and 32768 bytes move to the front.
    const size_t keepFrom = outPos_ > windowSize_ ? outPos_ - windowSize_ : 0;
    if (outPos_ > outFlushed_) {
        if (!(*write_)(out_.data() + outFlushed_, outPos_ - outFlushed_)) throw Abort{InflStatus::WriteFailed};
        outTotal_ += outPos_ - outFlushed_;
        outFlushed_ = outPos_;
    }
    if (cancel_ && *cancel_) throw Abort{InflStatus::Cancelled};
    // A forced flush ends the run, so no history needs to be kept. Sliding comes after the write,
    // as it overwrites the bytes just delivered.
    if (!force && keepFrom > 0) {
        std::memmove(out_.data(), out_.data() + keepFrom, outPos_ - keepFrom);
        outPos_ -= keepFrom;
        outFlushed_ = outPos_;
    }
}

void Inflater::PutMatch(unsigned length, unsigned distance) {
    // Compares with all output of the run, not with outPos_, which drops at each slide. Distances
    // never exceed the window, so the source is still in the buffer.
    if (distance > outHistory_) throw Abort{InflStatus::BadData};
    if (outHistory_ + length > outMax_) {
        // Fills up to the exact limit before stopping, so Run can still deliver those bytes.
        length = unsigned(outMax_ - outHistory_);
        uint8_t* dst = out_.data() + outPos_;
        for (unsigned i = 0; i < length; ++i) dst[i] = dst[i - ptrdiff_t(distance)];
        outPos_ += length;
        outHistory_ += length;
        throw Abort{InflStatus::OutputLimit};
    }
    uint8_t* dst = out_.data() + outPos_;
    const uint8_t* src = dst - distance;
    if (distance >= length) {
        std::memcpy(dst, src, length);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // Must go forward byte by byte, as the source overlaps the target: distance 2 after "ab"
        // and length 5 gives "ababa".
        for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
    }
    outPos_ += length;
    outHistory_ += length;
}

void Inflater::StoredBlock() {
    // Drop the bits up to the byte boundary, then LEN and its complement.
    const unsigned skip = bitCnt_ & 7;
    // Input enters the buffer in whole bytes, so bitCnt_ modulo 8 is what remains of the current
    // byte.
    bitBuf_ >>= skip;
    bitCnt_ -= skip;
    const uint32_t len = Bits(16);
    const uint32_t nlen = Bits(16);
    if (len != (~nlen & 0xffff)) throw Abort{InflStatus::BadData};
    uint32_t left = len;
    const size_t flushAt = windowSize_ + kOutputChunk;
    while (left > 0) {
        if (outHistory_ == outMax_) throw Abort{InflStatus::OutputLimit};
        if (outPos_ >= flushAt) Flush(false);
        // Bytes already in the bit buffer come before those in in_; only once they are used up may
        // the copy below go directly.
        if (bitCnt_ >= 8) {
            out_[outPos_++] = uint8_t(Bits(8));
            ++outHistory_;
            --left;
            continue;
        }
        if (inPos_ == inEnd_) {
            if (inEof_) throw Abort{InflStatus::Truncated};
            const size_t n = (*read_)(in_.data(), in_.size());
            inPos_ = 0;
            inEnd_ = n;
            inTotal_ += n;
            if (n == 0) {
                inEof_ = true;
                throw Abort{InflStatus::Truncated};
            }
        }
        // No bound can be zero here: the checks above saw to the input, the output limit and the
        // flush point.
        uint64_t n = std::min<uint64_t>({left, inEnd_ - inPos_, flushAt - outPos_, outMax_ - outHistory_});
        std::memcpy(out_.data() + outPos_, in_.data() + inPos_, size_t(n));
        inPos_ += size_t(n);
        outPos_ += size_t(n);
        outHistory_ += n;
        left -= uint32_t(n);
    }
}

void Inflater::FixedTables() {
    uint8_t lens[288];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    lit_->Build(lens, 288, 10);
    std::fill(lens, lens + 32, 5);
    dist_->Build(lens, 32, 8);
}

void Inflater::DynamicTables() {
    const unsigned nlit = Bits(5) + 257;
    const unsigned ndist = Bits(5) + 1;
    const unsigned ncode = Bits(4) + 4;
    if (nlit > 288 || ndist > 32) throw Abort{InflStatus::BadData};
    uint8_t cl[19] = {};
    for (unsigned i = 0; i < ncode; ++i) cl[kCodeLenOrder[i]] = uint8_t(Bits(3));
    if (!lens_->Build(cl, 19, 7)) throw Abort{InflStatus::BadData};
    // One array for both tables, because a repeat may run from the literal lengths into the
    // distance lengths.
    uint8_t lens[288 + 32] = {};
    unsigned i = 0;
    while (i < nlit + ndist) {
        const unsigned sym = Decode(*lens_);
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        unsigned rep;
        uint8_t val = 0;
        if (sym == 16) {
            if (i == 0) throw Abort{InflStatus::BadData};
            val = lens[i - 1];
            rep = 3 + Bits(2);
        } else if (sym == 17) {
            rep = 3 + Bits(3);
        } else {
            rep = 11 + Bits(7);
        }
        if (i + rep > nlit + ndist) throw Abort{InflStatus::BadData};
        while (rep--) lens[i++] = val;
    }
    if (lens[256] == 0) throw Abort{InflStatus::BadData};   // no end-of-block code
    if (!lit_->Build(lens, nlit, 10)) throw Abort{InflStatus::BadData};
    if (!dist_->Build(lens + nlit, ndist, 8)) throw Abort{InflStatus::BadData};
}

void Inflater::Codes() {
    const size_t flushAt = windowSize_ + kOutputChunk;
    // The fixed table also codes distance symbols 30 and 31, which only Deflate64 may use.
    const unsigned maxDistCode = deflate64_ ? 32 : 30;
    for (;;) {
        // One test per symbol is enough: out_ has room past this point for the longest match.
        if (outPos_ >= flushAt) Flush(false);
        const unsigned sym = Decode(*lit_);
        if (sym < 256) {
            // Tested only when a byte is to be added, so an end-of-block code right at the limit
            // is still accepted.
            if (outHistory_ == outMax_) throw Abort{InflStatus::OutputLimit};
            out_[outPos_++] = uint8_t(sym);
            ++outHistory_;
            continue;
        }
        if (sym == 256) return;
        const unsigned li = sym - 257;
        if (li >= 29) throw Abort{InflStatus::BadData};
        unsigned length;
        if (li == 28 && deflate64_) length = 3 + Bits(16);
        else length = kLenBase[li] + (kLenExtra[li] ? Bits(kLenExtra[li]) : 0);
        const unsigned dsym = Decode(*dist_);
        if (dsym >= maxDistCode) throw Abort{InflStatus::BadData};
        const unsigned distance = kDistBase[dsym] + (kDistExtra[dsym] ? Bits(kDistExtra[dsym]) : 0);
        PutMatch(length, distance);
    }
}

InflResult Inflater::Run(const ReadFn& read, const WriteFn& write, uint64_t maxOutput, const bool* cancel) {
    read_ = &read;
    write_ = &write;
    cancel_ = cancel;
    inPos_ = inEnd_ = 0;
    inEof_ = false;
    inTotal_ = 0;
    bitBuf_ = 0;
    bitCnt_ = 0;
    outPos_ = outFlushed_ = 0;
    outTotal_ = 0;
    outHistory_ = 0;
    outMax_ = maxOutput;

    InflResult r;
    try {
        bool last = false;
        while (!last) {
            last = Bits(1) != 0;
            switch (Bits(2)) {
            case 0: StoredBlock(); break;
            case 1: FixedTables(); Codes(); break;
            case 2: DynamicTables(); Codes(); break;
            default: throw Abort{InflStatus::BadData};
            }
            // Flush looks at the flag only when the buffer fills, so small or empty blocks need
            // this test.
            if (cancel_ && *cancel_) throw Abort{InflStatus::Cancelled};
        }
        Flush(true);
        r.status = InflStatus::Ok;
    } catch (const Abort& a) {
        r.status = a.status;
        // Output decoded before the damage is still delivered. A cancel seen during that flush
        // does not replace the first status, but a refused write does.
        if (a.status != InflStatus::WriteFailed && a.status != InflStatus::Cancelled) {
            try {
                Flush(true);
            } catch (const Abort& b) {
                if (b.status == InflStatus::WriteFailed) r.status = b.status;
            }
        }
    }
    // Hand back the whole bytes still held in the bit buffer, so Leftover() starts right after the
    // stream's last byte.
    const unsigned held = bitCnt_ / 8;
    leftover_.clear();
    // The partial byte belongs to the stream and is skipped: with 19 bits held, two bytes are
    // taken, at shifts 3 and 11.
    for (unsigned k = 0; k < held; ++k) leftover_.push_back(uint8_t(bitBuf_ >> ((bitCnt_ & 7) + 8 * k)));
    leftover_.insert(leftover_.end(), in_.begin() + ptrdiff_t(inPos_), in_.begin() + ptrdiff_t(inEnd_));
    r.bytesIn = inTotal_ - leftover_.size();
    r.bytesOut = outTotal_;
    read_ = nullptr;
    write_ = nullptr;
    cancel_ = nullptr;
    return r;
}

std::span<const uint8_t> Inflater::Leftover() const { return leftover_; }

}  // namespace vexlo::archive

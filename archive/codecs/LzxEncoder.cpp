#include "archive/codecs/LzxEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <utility>

namespace vexlo::archive {

namespace {

constexpr int kNumChars = 256;
constexpr int kLengthSymbols = 249;
constexpr int kPreSymbols = 20;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kMaxMatch = 257;
constexpr int kMaxSlots = 50;
constexpr int kChainDepth = 32;
constexpr uint32_t kNiceLength = 96;   // a match this long ends the search
constexpr int kHashBits = 16;

// Extra (footer) bits of each position slot and the slot's first formatted offset.
struct SlotTables {
    std::array<uint8_t, kMaxSlots + 1> extra{};
    std::array<uint32_t, kMaxSlots + 1> base{};
    SlotTables() {
        uint32_t b = 0;
        for (int i = 0; i <= kMaxSlots; ++i) {
            extra[size_t(i)] = uint8_t(i < 4 ? 0 : std::min((i - 2) / 2, 17));
            base[size_t(i)] = b;
            b += 1u << extra[size_t(i)];
        }
    }
    int SlotOf(uint32_t formatted) const {
        // The last slot whose base is not above the value.
        return int(std::upper_bound(base.begin(), base.end(), formatted) - base.begin()) - 1;
    }
};

const SlotTables& Slots() {
    static const SlotTables t;
    return t;
}

// Bits go out most significant first, packed into little-endian 16-bit words.
class BitOut {
public:
    explicit BitOut(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t value, int bits) {
        if (bits == 0) return;
        acc_ = (acc_ << bits) | (value & ((uint64_t(1) << bits) - 1));
        n_ += bits;
        while (n_ >= 16) {
            const uint16_t w = uint16_t(acc_ >> (n_ - 16));
            out_.push_back(uint8_t(w));
            out_.push_back(uint8_t(w >> 8));
            n_ -= 16;
        }
        acc_ &= (uint64_t(1) << n_) - 1;
    }
    void Align() {
        if (n_ > 0) Put(0, 16 - n_);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int n_ = 0;
};

// Code lengths of a Huffman code for the frequencies, none longer than limit. At least two symbols
// get a code, so that every tree written is complete.
std::vector<uint8_t> CodeLengths(std::vector<uint32_t> freq, int limit) {
    const size_t n = freq.size();
    size_t used = 0;
    for (uint32_t f : freq) used += f != 0;
    for (size_t i = 0; used < 2 && i < n; ++i)
        if (freq[i] == 0) {
            freq[i] = 1;
            ++used;
        }
    std::vector<uint8_t> lens(n, 0);
    for (;;) {
        // Nodes 0..n-1 are leaves; parents follow.
        std::vector<int> parent(2 * n, -1);
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t i = 0; i < n; ++i)
            if (freq[i]) q.emplace(freq[i], int(i));
        int next = int(n);
        while (q.size() > 1) {
            const Item a = q.top();
            q.pop();
            const Item b = q.top();
            q.pop();
            parent[size_t(a.second)] = next;
            parent[size_t(b.second)] = next;
            q.emplace(a.first + b.first, next++);
        }
        int longest = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!freq[i]) {
                lens[i] = 0;
                continue;
            }
            int d = 0;
            for (int p = parent[i]; p >= 0; p = parent[size_t(p)]) ++d;
            lens[i] = uint8_t(d);
            longest = std::max(longest, d);
        }
        if (longest <= limit) return lens;
        for (uint32_t& f : freq)
            if (f) f = (f >> 1) | 1;
    }
}

// Canonical codes for the lengths: shorter codes first, equal lengths in symbol order.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lens) {
    std::array<uint32_t, 18> count{};
    for (uint8_t l : lens) ++count[l];
    count[0] = 0;
    std::array<uint32_t, 18> next{};
    uint32_t code = 0;
    for (int bits = 1; bits < 18; ++bits) {
        code = (code + count[size_t(bits - 1)]) << 1;
        next[size_t(bits)] = code;
    }
    std::vector<uint32_t> codes(lens.size(), 0);
    for (size_t i = 0; i < lens.size(); ++i)
        if (lens[i]) codes[i] = next[lens[i]]++;
    return codes;
}

// One run of code lengths, written as deltas to the previous block's lengths through a pretree.
void WriteLengths(BitOut& bits, const uint8_t* prev, const uint8_t* now, size_t count) {
    struct Sym {
        uint8_t sym;
        uint8_t extraBits;
        uint8_t extra;
    };
    std::vector<Sym> syms;
    for (size_t i = 0; i < count;) {
        if (now[i] == 0) {
            size_t run = 0;
            while (i + run < count && now[i + run] == 0) ++run;
            if (run >= 20) {
                run = std::min<size_t>(run, 20 + 31);
                syms.push_back({18, 5, uint8_t(run - 20)});
                i += run;
                continue;
            }
            if (run >= 4) {
                syms.push_back({17, 4, uint8_t(run - 4)});
                i += run;
                continue;
            }
        }
        syms.push_back({uint8_t((prev[i] + 17 - now[i]) % 17), 0, 0});
        ++i;
    }
    std::vector<uint32_t> freq(kPreSymbols, 0);
    for (const Sym& s : syms) ++freq[s.sym];
    const std::vector<uint8_t> lens = CodeLengths(freq, 15);
    const std::vector<uint32_t> codes = CanonicalCodes(lens);
    for (int i = 0; i < kPreSymbols; ++i) bits.Put(lens[size_t(i)], 4);
    for (const Sym& s : syms) {
        bits.Put(codes[s.sym], lens[s.sym]);
        bits.Put(s.extra, s.extraBits);
    }
}

uint32_t Hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

LzxEncoder::LzxEncoder(int windowBits) {
    windowBits_ = std::clamp(windowBits, 15, 21);
    windowSize_ = 1u << windowBits_;
    static constexpr int kSlots[7] = {30, 32, 34, 36, 38, 42, 50};
    slots_ = kSlots[windowBits_ - 15];
    head_.assign(size_t(1) << kHashBits, -1);
    prev_.assign(windowSize_, -1);
    mainLens_.assign(size_t(kNumChars + 8 * slots_), 0);
    lengthLens_.assign(kLengthSymbols, 0);
}

void LzxEncoder::Insert(int64_t pos) {
    const uint32_t h = Hash3(&buf_[size_t(pos - bufStart_)]);
    prev_[size_t(pos) & (windowSize_ - 1)] = head_[h];
    head_[h] = pos;
}

uint32_t LzxEncoder::MatchAt(int64_t pos, int64_t limit, uint32_t& distance) {
    const uint32_t maxLen = uint32_t(std::min<int64_t>(kMaxMatch, limit - pos));
    if (maxLen < 3) return 0;
    const int64_t lowest = std::max(bufStart_, pos - int64_t(windowSize_ - 3));
    const uint8_t* cur = &buf_[size_t(pos - bufStart_)];
    int64_t cand = head_[Hash3(cur)];
    uint32_t best = 0;
    for (int depth = kChainDepth; cand >= lowest && depth > 0; --depth) {
        const uint8_t* c = &buf_[size_t(cand - bufStart_)];
        if (c[best] == cur[best] && c[0] == cur[0]) {
            uint32_t len = 0;
            while (len < maxLen && c[len] == cur[len]) ++len;
            if (len > best) {
                best = len;
                distance = uint32_t(pos - cand);
                if (len == maxLen || len >= kNiceLength) break;
            }
        }
        cand = prev_[size_t(cand) & (windowSize_ - 1)];
    }
    // A short match far away costs more than its literals.
    if (best == 3 && distance > 16384) return 0;
    return best >= 3 ? best : 0;
}

void LzxEncoder::FindTokens(int64_t from, int64_t to, std::vector<Token>& tokens) {
    const int64_t end = bufStart_ + int64_t(buf_.size());
    auto hashUpTo = [&](int64_t limit) {
        while (hashed_ < limit && hashed_ + 2 < end) Insert(hashed_++);
    };
    int64_t pos = from;
    while (pos < to) {
        hashUpTo(pos);
        uint32_t dist = 0;
        const uint32_t len = MatchAt(pos, to, dist);
        if (len >= 3 && len < 64 && pos + 1 < to) {
            hashUpTo(pos + 1);
            uint32_t dist2 = 0;
            if (MatchAt(pos + 1, to, dist2) > len) {
                tokens.push_back({At(pos), 0});
                ++pos;
                continue;
            }
        }
        if (len >= kMinMatch + 1) {
            tokens.push_back({len, dist});
            pos += len;
        } else {
            tokens.push_back({At(pos), 0});
            ++pos;
        }
    }
}

void LzxEncoder::EncodeFrame(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    const int64_t frameStart = bufStart_ + int64_t(buf_.size());
    // Keep one window of history before the frame; trim in large steps.
    if (frameStart - bufStart_ > int64_t(windowSize_) + int64_t(8 * kFrameSize)) {
        const int64_t drop = frameStart - int64_t(windowSize_) - bufStart_;
        buf_.erase(buf_.begin(), buf_.begin() + drop);
        bufStart_ += drop;
    }
    buf_.insert(buf_.end(), data, data + size);
    const int64_t frameEnd = frameStart + int64_t(size);

    std::vector<Token> tokens;
    tokens.reserve(size);
    FindTokens(frameStart, frameEnd, tokens);

    const SlotTables& st = Slots();
    const size_t mainCount = size_t(kNumChars + 8 * slots_);
    std::vector<uint32_t> mainFreq(mainCount, 0), lenFreq(kLengthSymbols, 0);
    for (const Token& t : tokens) {
        if (t.offset == 0) {
            ++mainFreq[t.lengthOrByte];
            continue;
        }
        const int slot = st.SlotOf(t.offset + 2);
        const uint32_t header = std::min<uint32_t>(t.lengthOrByte - kMinMatch, 7);
        ++mainFreq[size_t(kNumChars + slot * 8) + header];
        if (header == 7) ++lenFreq[t.lengthOrByte - kMinMatch - 7];
    }
    const std::vector<uint8_t> mainLens = CodeLengths(mainFreq, 16);
    const std::vector<uint8_t> lenLens = CodeLengths(lenFreq, 16);
    const std::vector<uint32_t> mainCodes = CanonicalCodes(mainLens);
    const std::vector<uint32_t> lenCodes = CanonicalCodes(lenLens);

    BitOut bits(out);
    if (!headerDone_) {
        bits.Put(0, 1);   // no E8 call translation
        headerDone_ = true;
    }
    bits.Put(1, 3);       // verbatim block
    bits.Put(uint32_t(size), 24);
    WriteLengths(bits, mainLens_.data(), mainLens.data(), kNumChars);
    WriteLengths(bits, mainLens_.data() + kNumChars, mainLens.data() + kNumChars, mainCount - kNumChars);
    WriteLengths(bits, lengthLens_.data(), lenLens.data(), kLengthSymbols);
    for (const Token& t : tokens) {
        if (t.offset == 0) {
            bits.Put(mainCodes[t.lengthOrByte], mainLens[t.lengthOrByte]);
            continue;
        }
        const uint32_t formatted = t.offset + 2;
        const int slot = st.SlotOf(formatted);
        const uint32_t header = std::min<uint32_t>(t.lengthOrByte - kMinMatch, 7);
        const size_t sym = size_t(kNumChars + slot * 8) + header;
        bits.Put(mainCodes[sym], mainLens[sym]);
        if (header == 7) {
            const uint32_t l = t.lengthOrByte - kMinMatch - 7;
            bits.Put(lenCodes[l], lenLens[l]);
        }
        bits.Put(formatted - st.base[size_t(slot)], st.extra[size_t(slot)]);
    }
    bits.Align();
    mainLens_ = mainLens;
    lengthLens_ = lenLens;
}

}  // namespace vexlo::archive

/*
 * Turns a byte stream into blocks of Huffman-coded literals and matches. Write gathers input in
 * text_; when that buffer is full, Encode parses it and Slide drops the oldest window, while
 * Finish parses the rest and pads the last byte. Encode gets candidates from FindMatch, enters
 * positions with Insert and passes its choices to EmitLiteral or EmitMatch, which collect symbols
 * and their frequencies. SendBlock turns those counts into code tables and writes tables and
 * symbols through PutBits, which hands whole bytes to the sink in runs. Once unpackable_ is set,
 * parsing stops and later bytes are dropped.
 */
#include "archive/codecs/LzhEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace vexlo::archive {

namespace {

// 256 literals plus 254 match lengths: length 3 is symbol 256, length 256 is symbol 509.
constexpr int kNC = 510;
// Symbols 0 to 2 describe runs of zero lengths and k + 2 a length k, so length 16 gives the
// highest, 18.
constexpr int kNT = 19;
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxMatch = 256;
constexpr int kMinMatch = 3;
// With 258 bytes ahead, every position covered by a match, up to pos_ + 254, still has the four
// bytes Insert hashes, so only the finishing pass meets positions it cannot enter.
constexpr int32_t kMinLookahead = kMaxMatch + 2;    // a match and the lazy look one further
constexpr int32_t kSlack = 4096;                     // input room above the two windows
// Tested only at every eighth code: from 32,743, one flag byte and eight matches add 25 and reach
// 32,768 at most. The number of codes therefore fits the 16-bit count that opens a block.
constexpr uint32_t kBlockBytes = 32768 - 24;         // block buffer budget (1 per literal, 3 per match)
constexpr size_t kOutRun = 32768;
constexpr int kHashBits = 16;
constexpr int kHash3Bits = 14;
constexpr uint32_t kTooFar = 16384;                  // a 3-byte match further back rarely pays

int BitLength(uint32_t v)
{
    int k = 0;
    while (v) {
        ++k;
        v >>= 1;
    }
    return k;
}

inline uint32_t Hash3(const uint8_t* t)
{
    return ((uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16) * 2654435761u) >> (32 - kHash3Bits);
}

// The value depends on the machine's byte order and may collide; neither harms the stream, since
// FindMatch compares the real bytes of a candidate before using it.
inline uint32_t Hash4(const uint8_t* t)
{
    uint32_t v;
    std::memcpy(&v, t, 4);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Bytes shared by a and b from the start, at most `limit`; both have 8 bytes of room past `limit`.
inline int32_t MatchLength(const uint8_t* a, const uint8_t* b, int32_t limit)
{
    int32_t l = 0;
    if constexpr (std::endian::native != std::endian::little) {
        while (l < limit && a[l] == b[l]) ++l;
        return l;
    }
    while (l < limit) {
        uint64_t x, y;
        std::memcpy(&x, a + l, 8);
        std::memcpy(&y, b + l, 8);
        if (x != y) {
            // The lowest differing bit lies in the first differing byte: 16 to 23 trailing zeros
            // mean two equal bytes.
            l += __builtin_ctzll(x ^ y) >> 3;
            break;
        }
        l += 8;
    }
    // The last eight-byte step may have compared bytes past limit, even stale ones beyond filled_,
    // so the count is cut back.
    return std::min(l, limit);
}

// Huffman code lengths of at most 16 bits for the symbols with a non-zero frequency. Returns the
// number of such symbols; with fewer than two, `single` is the one used (0 when none) and every
// length stays 0.
int MakeLengths(const uint32_t* freq, int n, uint8_t* len, int& single)
{
    std::fill(len, len + n, 0);
    int syms[kNC];
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (freq[i]) syms[m++] = i;
    single = m == 1 ? syms[0] : 0;
    if (m < 2) return m;
    std::stable_sort(syms, syms + m, [freq](int a, int b) { return freq[a] < freq[b]; });

    // Two-queue construction: leaves in ascending order, inner nodes appended as made.
    uint64_t w[2 * kNC];
    int parent[2 * kNC];
    for (int i = 0; i < m; ++i) w[i] = freq[syms[i]];
    int leaf = 0, inner = m;
    // Both queues rise in weight, so the lightest node is at one of their fronts. Weights 1, 1, 2,
    // 4 make inner nodes 2, 4 and 8 and give depths 3, 3, 2, 1. On a tie the leaf goes first,
    // which keeps the tree shallow.
    for (int next = m; next < 2 * m - 1; ++next) {
        int pick[2];
        for (int& k : pick) {
            if (leaf < m && (inner >= next || w[leaf] <= w[inner])) k = leaf++;
            else k = inner++;
        }
        w[next] = w[pick[0]] + w[pick[1]];
        parent[pick[0]] = parent[pick[1]] = next;
    }
    int depth[2 * kNC];
    depth[2 * m - 2] = 0;
    // A parent has a higher index than its children, so walking down from the root finds its depth
    // already set.
    for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

    uint32_t count[17] = {};
    // Clamping deep leaves to 16 can claim more code space than exists; sum measures it in units
    // of 1/65,536, so a full code is exactly 65,536.
    for (int i = 0; i < m; ++i) count[std::min(depth[i], 16)]++;
    uint64_t sum = 0;
    for (int d = 1; d <= 16; ++d) sum += uint64_t(count[d]) << (16 - d);
    while (sum > (1u << 16)) {   // push leaves down until the lengths fit in 16 bits
        // One 16-bit leaf is taken out and a shorter leaf at depth d becomes two at d + 1. The
        // number of leaves stays the same and the sum drops by exactly one unit.
        count[16]--;
        for (int d = 15; d > 0; --d) {
            if (count[d]) {
                count[d]--;
                count[d + 1] += 2;
                break;
            }
        }
        --sum;
    }
    int k = 0;   // the rarest symbols take the longest codes
    for (int d = 16; d >= 1; --d)
        for (uint32_t c = 0; c < count[d]; ++c) len[syms[k++]] = uint8_t(d);
    return m;
}

// Assigns canonical codes: shorter codes come first, and equal lengths count up in symbol order,
// so a decoder can rebuild them from the lengths alone. Lengths 1, 2, 3, 3 give 0, 10, 110, 111.
// Unused symbols get code 0.
void MakeCodes(int n, const uint8_t* len, uint16_t* code)
{
    uint32_t count[17] = {};
    for (int i = 0; i < n; ++i) count[len[i]]++;
    uint32_t start[18];
    start[1] = 0;
    for (int l = 1; l <= 16; ++l) start[l + 1] = (start[l] + count[l]) << 1;
    for (int i = 0; i < n; ++i) code[i] = len[i] ? uint16_t(start[len[i]]++) : 0;
}

}  // namespace

// text_ has 8 bytes beyond its usable capacity because MatchLength reads whole eight-byte words.
// The tables start at -1, meaning no position.
LzhEncoder::LzhEncoder(Params p, ByteSink sink, Options opt)
    : p_(p),
      opt_(opt),
      sink_(std::move(sink)),
      wsize_(int32_t(1) << p.dicBit),
      np_(p.dicBit + 1),
      text_(size_t(2 * wsize_ + kSlack) + 8, 0),
      head_(size_t(1) << kHashBits, -1),
      head3_(size_t(1) << kHash3Bits, -1),
      prev_(size_t(wsize_), -1)
{
    // dicBit 16 makes 17 position classes, exactly what pFreq_ and the position arrays in
    // SendBlock can hold.
    if (p.dicBit < 10 || p.dicBit > 16 || p.pBit < 4 || p.pBit > 5)
        throw std::invalid_argument("unsupported LZH parameters");
    // Far matches in a large window are found only by looking further down the chains.
    if (opt_.maxChain <= 0) opt_.maxChain = p.dicBit <= 13 ? 256 : 1024;
    codes_.reserve(kBlockBytes);
    dists_.reserve(kBlockBytes / 3);
    outBuf_.reserve(kOutRun);
}

LzhEncoder::~LzhEncoder() = default;

void LzhEncoder::Write(const uint8_t* data, size_t size)
{
    if (finished_) throw std::logic_error("LZH stream already finished");
    // Counted in full before coding, so BytesIn stays right even when the encoder has given up and
    // the loop skips the data.
    in_ += size;
    const int32_t cap = 2 * wsize_ + kSlack;
    while (size > 0 && !unpackable_) {
        if (filled_ == cap) {
            Encode(false);
            Slide();
        }
        const size_t n = std::min(size, size_t(cap - filled_));
        std::memcpy(text_.data() + filled_, data, n);
        filled_ += int32_t(n);
        data += n;
        size -= n;
    }
}

// A second call does nothing. The final partial byte is filled with zero bits, and output still
// held in outBuf_ is sent only if the stream was not given up.
void LzhEncoder::Finish()
{
    if (finished_) return;
    finished_ = true;
    if (!unpackable_) {
        Encode(true);
        SendBlock();
        if (accBits_ > 0) PutBits(8 - accBits_, 0);
    }
    CheckSize();
    if (!unpackable_) FlushBytes();
}

void LzhEncoder::CheckSize()
{
    if (opt_.giveUpWhenNotSmaller && out_ >= in_) unpackable_ = true;
}

// Moves everything down by one window. Encode has just stopped within 258 bytes of the end, so a
// whole window of history before pos_ survives. Since the shift equals wsize_, a position keeps
// its slot in prev_ and only the stored values need adjusting; those that fall off become -1.
void LzhEncoder::Slide()
{
    std::memmove(text_.data(), text_.data() + wsize_, size_t(filled_ - wsize_));
    filled_ -= wsize_;
    pos_ -= wsize_;
    for (int32_t& v : head_) v = v >= wsize_ ? v - wsize_ : -1;
    for (int32_t& v : head3_) v = v >= wsize_ ? v - wsize_ : -1;
    for (int32_t& v : prev_) v = v >= wsize_ ? v - wsize_ : -1;
}

inline void LzhEncoder::Insert(int32_t p)
{
    if (p + 2 >= filled_) return;
    const uint8_t* t = text_.data() + p;
    head3_[Hash3(t)] = p;
    if (p + 3 >= filled_) return;
    const uint32_t h = Hash4(t);
    // The slot is shared with position p - wsize_, whose link is lost here.
    prev_[size_t(p & (wsize_ - 1))] = head_[h];
    head_[h] = p;
}

// Returns the length of a match longer than prevLen, or 0 if there is none; dist is set only when
// a match is returned. Distances run up to and including wsize_.
int LzhEncoder::FindMatch(int32_t p, int32_t avail, int32_t prevLen, uint32_t& dist)
{
    const int32_t limit = std::min<int32_t>(kMaxMatch, avail);
    if (limit < kMinMatch || prevLen >= limit) return 0;
    const uint8_t* t = text_.data();
    const uint8_t* cur = t + p;
    int32_t best = std::max(prevLen, kMinMatch - 1);
    bool found = false;
    const int32_t minPos = p - wsize_;
    // Three-byte matches come from the newest position of the same three bytes; longer ones from
    // the chain of positions that share four.
    if (best < kMinMatch) {
        const int32_t c3 = head3_[Hash3(cur)];
        if (c3 >= 0 && c3 >= minPos && uint32_t(p - c3) <= kTooFar && c3 < p) {
            const int32_t l = MatchLength(t + c3, cur, limit);
            if (l >= kMinMatch) {
                best = l;
                dist = uint32_t(p - c3);
                found = true;
                if (l >= limit) return best;
            }
        }
    }
    if (limit < 4) return found ? best : 0;
    // With 32 or more bytes already in hand a better match is less needed, so 256 candidates
    // become 64.
    int chain = prevLen >= 32 ? opt_.maxChain / 4 : opt_.maxChain;
    int32_t cand = head_[Hash4(cur)];
    while (cand >= 0 && cand >= minPos && chain-- > 0) {
        const uint8_t* a = t + cand;
        // A longer match must also agree at index best, so this one byte rejects most candidates
        // before the full comparison.
        if (a[best] == cur[best] && a[0] == cur[0] && a[1] == cur[1]) {
            const int32_t l = MatchLength(a, cur, limit);
            if (l > best) {
                best = l;
                dist = uint32_t(p - cand);
                found = true;
                if (l >= limit) break;
            }
        }
        const int32_t next = prev_[size_t(cand & (wsize_ - 1))];
        // Links lead to older positions. One that does not is from a slot reused by a newer
        // position, and following it could loop.
        if (next >= cand) break;
        cand = next;
    }
    return found ? best : 0;
}

// Decides each position one step late: a match at pos_ - 1 is held back and gives way to a literal
// if pos_ offers a longer one. Without finishing it stops while fewer than 258 bytes remain, so
// more input can still lengthen a match.
void LzhEncoder::Encode(bool finishing)
{
    const int32_t lazyLimit = kMaxMatch;
    while (!unpackable_) {
        const int32_t avail = filled_ - pos_;
        if (avail <= 0 || (!finishing && avail < kMinLookahead)) break;
        uint32_t len = 0, dist = 0;
        if (!(haveLazy_ && int32_t(lazyLen_) >= lazyLimit))
            len = uint32_t(FindMatch(pos_, avail, haveLazy_ ? int32_t(lazyLen_) : 0, dist));
        // Must follow FindMatch: entered earlier, the position would find itself and overwrite the
        // link of the candidate one full window back.
        Insert(pos_);
        if (haveLazy_ && lazyLen_ >= kMinMatch && len <= lazyLen_) {
            EmitMatch(lazyLen_, lazyDist_);
            // A match of 5 held at 100 is settled with pos_ at 101: 100 and 101 are already
            // entered, the loop adds 102 to 104, and parsing resumes at 105.
            const int32_t end = pos_ - 1 + int32_t(lazyLen_);
            for (int32_t q = pos_ + 1; q < end; ++q) Insert(q);
            pos_ = end;
            haveLazy_ = false;
        } else {
            if (haveLazy_) EmitLiteral(text_[size_t(pos_ - 1)]);
            haveLazy_ = true;
            lazyLen_ = len;
            lazyDist_ = dist;
            ++pos_;
        }
    }
    if (finishing && haveLazy_ && !unpackable_) {
        // The last position: nothing follows to match against.
        EmitLiteral(text_[size_t(pos_ - 1)]);
        haveLazy_ = false;
    }
}

void LzhEncoder::EmitLiteral(uint8_t c)
{
    if (codes_.size() % 8 == 0) {
        // The block is sent before the new code is added, so coded_ covers exactly the codes being
        // sent.
        if (codeBytes_ >= kBlockBytes) SendBlock();
        ++codeBytes_;
    }
    codes_.push_back(c);
    cFreq_[c]++;
    codeBytes_ += 1;
    coded_ += 1;
}

void LzhEncoder::EmitMatch(uint32_t len, uint32_t dist)
{
    if (codes_.size() % 8 == 0) {
        if (codeBytes_ >= kBlockBytes) SendBlock();
        ++codeBytes_;
    }
    const uint16_t c = uint16_t(len + 253);
    codes_.push_back(c);
    cFreq_[c]++;
    dists_.push_back(uint16_t(dist - 1));
    // The class is the bit length of distance - 1: distance 100 gives 99, class 7.
    pFreq_[BitLength(dist - 1)]++;
    codeBytes_ += 3;
    coded_ += len;
}

// Appends the low n bits of v, highest first. Between calls fewer than 8 bits are pending; older
// bits left higher in acc_ do no harm, as the cast to a byte drops them.
void LzhEncoder::PutBits(int n, uint32_t v)
{
    if (n == 0) return;
    acc_ = (acc_ << n) | (v & ((1u << n) - 1));
    accBits_ += n;
    while (accBits_ >= 8) {
        accBits_ -= 8;
        if (unpackable_) continue;
        outBuf_.push_back(uint8_t(acc_ >> accBits_));
        ++out_;
        CheckSize();
        if (outBuf_.size() >= kOutRun) FlushBytes();
    }
}

void LzhEncoder::FlushBytes()
{
    if (outBuf_.empty()) return;
    sink_(outBuf_.data(), outBuf_.size());
    outBuf_.clear();
}

// Writes the code count, the pre-table, the literal/length lengths, the position lengths and then
// the symbols. A table with a single used symbol is sent as a zero count and that symbol; its
// length is 0, so PutBits writes nothing for each use.
void LzhEncoder::SendBlock()
{
    if (codes_.empty()) return;
    uint8_t cLen[kNC];
    uint16_t cCode[kNC];
    uint8_t tLen[kNT];
    uint16_t tCode[kNT];
    uint8_t pLen[17];
    uint16_t pCode[17];
    int single = 0;

    PutBits(16, uint32_t(codes_.size()));
    const int cUsed = MakeLengths(cFreq_, kNC, cLen, single);
    if (cUsed >= 2) {
        MakeCodes(kNC, cLen, cCode);
        int n = kNC;
        while (n > 0 && cLen[n - 1] == 0) --n;
        // Pre-table frequencies: the symbols the length list below will use.
        uint32_t tFreq[kNT] = {};
        // This pass must split zero runs exactly as the writing pass below does, or that pass
        // would need a symbol that has no code.
        for (int i = 0; i < n;) {
            const int k = cLen[i++];
            if (k != 0) {
                tFreq[k + 2]++;
                continue;
            }
            int run = 1;
            while (i < n && cLen[i] == 0) ++i, ++run;
            if (run <= 2) tFreq[0] += uint32_t(run);
            else if (run <= 18) tFreq[1]++;
            else if (run == 19) tFreq[0]++, tFreq[1]++;
            else tFreq[2]++;
        }
        int tSingle = 0;
        if (MakeLengths(tFreq, kNT, tLen, tSingle) >= 2) {
            MakeCodes(kNT, tLen, tCode);
            int tn = kNT;
            while (tn > 0 && tLen[tn - 1] == 0) --tn;
            PutBits(kTBit, uint32_t(tn));
            for (int i = 0; i < tn;) {
                const int k = tLen[i++];
                if (k <= 6) PutBits(3, uint32_t(k));
                else PutBits(k - 3, (1u << (k - 3)) - 2);
                // After the third length, two bits tell how many of the next three are zero and
                // left out.
                if (i == 3) {
                    while (i < 6 && i < tn && tLen[i] == 0) ++i;
                    PutBits(2, uint32_t(i - 3));
                }
            }
        } else {
            PutBits(kTBit, 0);
            PutBits(kTBit, uint32_t(tSingle));
            std::fill(tCode, tCode + kNT, 0);
        }
        auto putT = [&](int s) { PutBits(tLen[s], tCode[s]); };
        PutBits(kCBit, uint32_t(n));
        for (int i = 0; i < n;) {
            const int k = cLen[i++];
            if (k != 0) {
                putT(k + 2);
                continue;
            }
            int run = 1;
            while (i < n && cLen[i] == 0) ++i, ++run;
            if (run <= 2) {
                for (int r = 0; r < run; ++r) putT(0);
            } else if (run <= 18) {
                putT(1);
                PutBits(4, uint32_t(run - 3));
            } else if (run == 19) {
                // 19 lies between the ranges of symbols 1 (3 to 18) and 2 (20 and up), so it is
                // sent as one zero and a run of 18.
                putT(0);
                putT(1);
                PutBits(4, 15);
            } else {
                putT(2);
                PutBits(kCBit, uint32_t(run - 20));
            }
        }
    } else {
        PutBits(kTBit, 0);
        PutBits(kTBit, 0);
        PutBits(kCBit, 0);
        PutBits(kCBit, uint32_t(single));
        std::fill(cCode, cCode + kNC, 0);
    }

    if (MakeLengths(pFreq_, np_, pLen, single) >= 2) {
        MakeCodes(np_, pLen, pCode);
        int n = np_;
        while (n > 0 && pLen[n - 1] == 0) --n;
        PutBits(p_.pBit, uint32_t(n));
        for (int i = 0; i < n; ++i) {
            const int k = pLen[i];
            if (k <= 6) PutBits(3, uint32_t(k));
            else PutBits(k - 3, (1u << (k - 3)) - 2);
        }
    } else {
        PutBits(p_.pBit, 0);
        PutBits(p_.pBit, uint32_t(single));
        std::fill(pCode, pCode + np_, 0);
    }

    size_t di = 0;
    for (const uint16_t c : codes_) {
        if (unpackable_) break;
        PutBits(cLen[c], cCode[c]);
        if (c >= 256) {
            const uint32_t d = dists_[di++];
            const int k = BitLength(d);
            PutBits(pLen[k], pCode[k]);
            // The top bit follows from the class: 99 in class 7 sends only 99 - 64 = 35 in 6 bits.
            // Classes 0 and 1 stand for one value each and need none.
            if (k > 1) PutBits(k - 1, d & ((1u << (k - 1)) - 1));
        }
    }
    codes_.clear();
    dists_.clear();
    codeBytes_ = 0;
    // Like the block budget itself, a judgement on what was coded so far: a stream that has not
    // got smaller than its input by the end of a block is not worth finishing.
    if (opt_.giveUpWhenNotSmaller && out_ >= coded_) unpackable_ = true;
    std::fill(std::begin(cFreq_), std::end(cFreq_), 0);
    std::fill(std::begin(pFreq_), std::end(pFreq_), 0);
}

}  // namespace vexlo::archive

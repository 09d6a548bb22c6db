/*
 * Turns stretches of plain bytes, each tagged with a coding mode, into an ACE member's packed
 * bits, and wraps packed members in archive headers. The work has two stages because prefix codes
 * need symbol counts before the first bit goes out. Plan runs a Planner over the stretches in
 * order, carrying the LZ77 history, recent distances, delta byte, sound predictors and picture
 * contexts from one to the next, and emits Items in stream order. Serialize groups those Items
 * into blocks, counts their symbols, builds a Code per alphabet, then writes everything through
 * BitWriter. EncodeComment shares the Code and BitWriter part but has its own match search.
 */
#include "archive/ace/AceTestEncoder.h"

#include "archive/AceStreams.h"

#include <algorithm>
#include <cstdlib>
#include <queue>
#include <stdexcept>

namespace vexlo::test::ace {

// --- bits -------------------------------------------------------------------------------------

void BitWriter::Put(uint32_t value, int bits)
{
    // Bits go out highest first, so the first bit written ends up as the top bit of a 32-bit word.
    // A count of 0 writes nothing, which AddRice relies on when k is 0.
    for (int b = bits - 1; b >= 0; --b) {
        current_ = current_ << 1 | ((value >> b) & 1);
        if (++fill_ == 32) {
            words_.push_back(current_);
            current_ = 0;
            fill_ = 0;
        }
    }
}

// Writes the low k bits first, then value >> k as a row of ones closed by a zero. With k = 2, 13
// becomes 01, then 111, then 0.
void BitWriter::Rice(uint64_t value, int k)
{
    Put(uint32_t(value & ((uint64_t(1) << k) - 1)), k);
    for (uint64_t ones = value >> k; ones > 0;) {
        const int n = int(std::min<uint64_t>(ones, 32));
        // Shifting a 32-bit value by 32 is undefined, so a full group of ones needs its own
        // constant.
        Put(n == 32 ? 0xFFFFFFFFu : (1u << n) - 1, n);
        ones -= uint64_t(n);
    }
    Put(0, 1);
}

// Folds the sign into the lowest bit so that small magnitudes stay short: 0, -1, 1, -2, 2 become
// 0, 1, 2, 3, 4.
void BitWriter::SignedRice(int64_t value, int k) { Rice(value >= 0 ? uint64_t(2 * value) : uint64_t(-2 * value - 1), k); }

// Works on a copy of the words, so the writer can go on being filled afterwards.
std::string BitWriter::Bytes() const
{
    std::vector<uint32_t> words = words_;
    // A partly filled word is moved up against the top bit and padded with zeros below.
    if (fill_ > 0) words.push_back(current_ << (32 - fill_));
    std::string out;
    // Words are stored low byte first although bits fill them from the top: a single 1 bit gives
    // the bytes 00 00 00 80.
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) out += char((w >> (8 * k)) & 0xFF);
    return out;
}

namespace {

using Fields = std::vector<std::pair<uint32_t, int>>;

// Same bit pattern as BitWriter::Rice, but collected as (value, width) pairs, since the planner
// runs before there is a writer to send bits to.
void AddRice(Fields& f, uint64_t value, int k)
{
    f.emplace_back(uint32_t(value & ((uint64_t(1) << k) - 1)), k);
    for (uint64_t ones = value >> k; ones > 0;) {
        const int n = int(std::min<uint64_t>(ones, 32));
        f.emplace_back(n == 32 ? 0xFFFFFFFFu : (1u << n) - 1, n);
        ones -= uint64_t(n);
    }
    f.emplace_back(0, 1);
}

void AddSignedRice(Fields& f, int64_t value, int k)
{
    AddRice(f, value >= 0 ? uint64_t(2 * value) : uint64_t(-2 * value - 1), k);
}

void PutFields(BitWriter& out, const Fields& f)
{
    for (const auto& [v, n] : f) out.Put(v, n);
}

// Number of bits needed to hold v, so 5 gives 3. Zero is split off because __builtin_clzll is
// undefined for it.
int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Wraps a byte difference into -128..127, so 200 becomes -56. Prediction errors are taken modulo
// 256 this way.
int SignedByte(int v) { return int(int8_t(uint8_t(v & 0xFF))); }

// Quicksort by falling width that moves the symbols along. It isn't stable, and FromWidths hands
// out code words in the resulting order, so the exact swaps matter: another sort, even a stable
// one, would order equal widths differently and change the bit stream.
void SortRange(std::vector<uint8_t>& w, std::vector<uint16_t>& s, int lo, int hi)
{
    auto swap = [&](int a, int b) {
        std::swap(w[a], w[b]);
        std::swap(s[a], s[b]);
    };
    // Copied by value because the swaps below can move the element at hi.
    const uint8_t pivot = w[hi];
    int i = lo, j = hi;
    for (;;) {
        while (w[i] > pivot) ++i;
        while (w[j] < pivot) --j;
        // Equal elements are exchanged too, and this is what reorders symbols of equal width.
        if (i <= j) swap(i++, j--);
        if (i >= j) break;
    }
    if (lo < j) {
        // A pair is swapped only when out of order, so equal widths keep their places here.
        // Recursing on the pair instead would exchange them, because the partition loop swaps
        // equal elements.
        if (j - lo >= 2) SortRange(w, s, lo, j);
        else if (w[lo] < w[j]) swap(lo, j);
    }
    if (i < hi) {
        if (hi - i >= 2) SortRange(w, s, i, hi);
        else if (w[i] < w[hi]) swap(i, hi);
    }
}

// Huffman widths for the counts (all used symbols), or none when deeper than `limit`.
std::vector<uint8_t> HuffmanWidths(const std::vector<uint32_t>& counts, int limit)
{
    struct Node {
        uint64_t weight;
        int index;
    };
    // Puts the lightest node on top, with ties going to the lower index, so the tree depends on
    // nothing but the counts. Joined nodes have higher indexes than symbols, so at equal weight
    // the symbols are merged first.
    auto later = [](const Node& a, const Node& b) { return a.weight != b.weight ? a.weight > b.weight : a.index > b.index; };
    std::priority_queue<Node, std::vector<Node>, decltype(later)> heap(later);
    // Symbols occupy the first counts.size() slots and joined nodes are appended after them; -1
    // marks a node without a parent.
    std::vector<int> parent;
    for (size_t s = 0; s < counts.size(); ++s) {
        parent.push_back(-1);
        if (counts[s]) heap.push({counts[s], int(s)});
    }
    while (heap.size() > 1) {
        const Node a = heap.top();
        heap.pop();
        const Node b = heap.top();
        heap.pop();
        const int n = int(parent.size());
        parent.push_back(-1);
        parent[a.index] = n;
        parent[b.index] = n;
        heap.push({a.weight + b.weight, n});
    }
    std::vector<uint8_t> widths(counts.size(), 0);
    for (size_t s = 0; s < counts.size(); ++s) {
        if (!counts[s]) continue;
        int depth = 0;
        // The width of a symbol is its number of steps up to the root. A lone used symbol would
        // get 0 here, which is why ForCounts handles that case itself.
        for (int p = parent[s]; p >= 0; p = parent[p]) ++depth;
        if (depth > limit) return {};
        widths[s] = uint8_t(depth);
    }
    return widths;
}

}  // namespace

// Builds the code words from widths alone, as a reader of the transmitted widths has to. Symbols
// are taken from the narrowest to the widest, each claiming a share of a table of 1 << maxWidth
// entries, and a word is the start of its share cut to the symbol's width.
Code Code::FromWidths(const std::vector<uint8_t>& widths, int maxWidth)
{
    Code c;
    c.widths = widths;
    c.maxWidth = maxWidth;
    c.words.assign(widths.size(), 0);
    // lengths holds the bits really written by Put, widths what Write transmits. They can differ
    // only in the branch below for fewer than two used symbols.
    c.lengths = widths;
    std::vector<uint8_t> w = widths;
    std::vector<uint16_t> s(widths.size());
    for (size_t k = 0; k < s.size(); ++k) s[k] = uint16_t(k);
    SortWidths(w, s);
    int used = 0;
    while (used < int(w.size()) && w[used] != 0) ++used;
    if (used < 2) {
        // The decoder gives the first sorted symbol one bit, a 0 for a lookup within its entries.
        c.words[s[0]] = 0;
        c.lengths[s[0]] = 1;
        return c;
    }
    uint32_t fill = 0;
    // Widths {1, 2, 2} with maxWidth 11 sort to symbols 2, 1, 0. Symbol 0 takes word 0 and 1024
    // entries, symbol 1 takes 1024 >> 9 = binary 10, symbol 2 takes 1536 >> 9 = binary 11, and
    // fill ends at exactly 2048.
    for (int k = used - 1; k >= 0; --k) {
        const int shift = maxWidth - w[k];
        c.words[s[k]] = fill >> shift;
        fill += 1u << shift;
    }
    // A fill below the table size is accepted, as the flat codes from ForCounts may leave entries
    // unused; more than the table holds would mean overlapping words.
    if (fill > (1u << maxWidth)) throw std::logic_error("over-full code");
    return c;
}

// Sorts both arrays in place, widest first, so unused symbols with width 0 end up at the back.
// Arrays of one element or none are left alone.
void SortWidths(std::vector<uint8_t>& widths, std::vector<uint16_t>& symbols)
{
    if (widths.size() >= 2) SortRange(widths, symbols, 0, int(widths.size()) - 1);
}

// Picks widths in three ways: one bit for a lone symbol, Huffman widths when they fit maxWidth,
// otherwise one equal width for all used symbols.
Code Code::ForCounts(const std::vector<uint32_t>& counts, int maxWidth)
{
    int last = -1, used = 0;
    for (size_t s = 0; s < counts.size(); ++s)
        if (counts[s]) {
            last = int(s);
            ++used;
        }
    // Widths stop at the last used symbol, which shortens what Write sends. With no counts at all,
    // one zero width remains, so FromWidths still has a first symbol to look at.
    std::vector<uint8_t> widths(size_t(std::max(last, 0) + 1), 0);
    if (used == 1) {
        widths[size_t(last)] = 1;
    } else if (used > 1) {
        std::vector<uint32_t> head(counts.begin(), counts.begin() + last + 1);
        widths = HuffmanWidths(head, maxWidth);
        if (widths.empty()) {
            // Smallest width with room for every used symbol: 5 of them give BitLength(4) = 3,
            // filling 5 of 8 words.
            const int flat = BitLength(uint64_t(used - 1));
            widths.assign(size_t(last + 1), 0);
            for (int s = 0; s <= last; ++s)
                if (counts[size_t(s)]) widths[size_t(s)] = uint8_t(flat);
        }
    }
    return FromWidths(widths, maxWidth);
}

// Refuses symbols the code has no word for, so a mismatch between counting and writing fails at
// once instead of producing a shifted stream.
void Code::Put(BitWriter& out, int symbol) const
{
    if (symbol < 0 || symbol >= int(lengths.size()) || lengths[size_t(symbol)] == 0)
        throw std::logic_error("symbol without a code word");
    out.Put(words[size_t(symbol)], lengths[size_t(symbol)]);
}

// Sends the widths as differences from the previous one, packed with a second, smaller code. In
// order: the number of widths less one, low, m, the small code's own m + 1 widths in 3 bits each,
// then the tokens.
void Code::Write(BitWriter& out) const
{
    const std::vector<uint8_t>& sent = widths;
    int usedCount = 0;
    for (uint8_t w : sent) usedCount += w ? 1 : 0;
    const int n = int(sent.size());
    int low = 0, m = 1;
    int lo = 99, hi = 0;
    for (uint8_t w : sent)
        if (w) {
            lo = std::min(lo, int(w));
            hi = std::max(hi, int(w));
        }
    // Used widths are shifted down to 1..m - 1, leaving 0 for unused symbols. If none is used, low
    // = 0 and m = 1 make each entry 0.
    if (usedCount > 0) {
        low = lo - 1;
        m = hi - low + 1;
    }
    std::vector<int> entries;
    int prev = 0;
    for (uint8_t w : sent) {
        const int v = w ? w - low : 0;
        // The difference is kept modulo m so it stays non-negative. Widths {3, 0, 4} give low = 2
        // and m = 3, values 1, 0, 2 and entries 1, 2, 2.
        entries.push_back(((v - prev) % m + m) % m);
        prev = v;
    }
    // Tokens of the width code: an entry below m, or m for a run of 4..19 zero entries.
    std::vector<std::pair<int, int>> tokens;
    for (int i = 0; i < n;) {
        int zeros = 0;
        while (i + zeros < n && entries[size_t(i + zeros)] == 0) ++zeros;
        // A zero entry means the same width again, so runs cover repeated widths as well as unused
        // symbols. The run length less 4 must fit 4 bits, hence the cap of 19: 25 zeros become
        // runs of 19 and 6.
        if (zeros >= 4) {
            const int r = std::min(zeros, 19);
            tokens.emplace_back(m, r - 4);
            i += r;
        } else {
            tokens.emplace_back(entries[size_t(i)], -1);
            ++i;
        }
    }
    std::vector<uint32_t> counts(size_t(m + 1), 0);
    for (const auto& t : tokens) ++counts[size_t(t.first)];
    Code small = ForCounts(counts, 7);
    std::vector<uint8_t> smallWidths = small.widths;
    // ForCounts may have cut off unused symbols at the end, yet m + 1 widths are sent. The code is
    // rebuilt from the padded list because the order of equal widths, and so the words, can depend
    // on the length of the sorted array.
    smallWidths.resize(size_t(m + 1), 0);
    small = FromWidths(smallWidths, 7);
    out.Put(uint32_t(n - 1), 9);
    out.Put(uint32_t(low), 4);
    out.Put(uint32_t(m), 4);
    for (int s = 0; s <= m; ++s) out.Put(smallWidths[size_t(s)], 3);
    for (const auto& [sym, run] : tokens) {
        small.Put(out, sym);
        if (run >= 0) out.Put(uint32_t(run), 4);
    }
}

// --- the member's plan ---------------------------------------------------------------------------

namespace {

constexpr int kInstructionMain = 283;
constexpr int kInstructionSound = 288;
// Channel for each byte, indexed by mode - 3 and then by the byte's position modulo 4. In mode 5
// four bytes go to channels 0, 1, 0, 2.
constexpr uint8_t kChannelOf[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
constexpr int kChannels[4] = {1, 2, 3, 3};
// Farthest distance the match search tries. It keeps the distance less one at 4095 or below, so
// distance symbols end at 260 + 12 = 272, clear of the instruction symbol.
constexpr size_t kWindow = 4096;

// One channel's coder state and predictor. The coder part decides which of three codes carries the
// next residual; the predictor part changes only in Update and depends on the plain bytes alone,
// so residuals can be worked out before any of them is coded.
struct SoundChannel {
    // coder
    enum { Normal, InRun, AfterRun } state = Normal;
    // Zero residuals of the current run still to be skipped after the next one.
    int run = 0;
    uint32_t sum = 0;
    int select = 0;
    // predictor
    int last = 0;
    int coef[4] = {};
    int diff[4] = {};
    // Error sums for nine choices: index 2k tests lowering coef[k], 2k + 1 raising it, and 8
    // leaving all as they are.
    uint32_t err[9] = {};
    int64_t linBits = 0, lastBits = 0, linSnap = 0, lastSnap = 0;
    uint32_t count = 0;

    int Linear() const
    {
        // Coefficients count in eighths, so last is scaled by 8 and the sum shifted back by 3.
        return ((8 * last + coef[0] * diff[0] + coef[1] * diff[1] + coef[2] * diff[2] + coef[3] * diff[3]) >> 3) & 0xFF;
    }
    // Falls back to the previous byte while the linear prediction has cost more bits; a tie keeps
    // the linear one.
    int Predicted() const { return linBits > lastBits ? (last & 0xFF) : Linear(); }
    // Must run once per byte, after Predicted for that byte, because it moves last and the
    // differences on.
    void Update(uint8_t out)
    {
        const int lin = Linear();
        const int s = int(int8_t(out));
        ++count;
        // The factor 8 puts the error on the scale of the coefficients: changing coef[k] by one
        // shifts 8 times the prediction by diff[k].
        const int e = SignedByte(lin - s) * 8;
        for (int k = 0; k < 4; ++k) {
            err[2 * k] += uint32_t(std::abs(e - diff[k]));
            err[2 * k + 1] += uint32_t(std::abs(e + diff[k]));
        }
        err[8] += uint32_t(std::abs(e));
        const int n = SignedByte(s - last);
        linBits += BitLength(uint64_t(std::abs(SignedByte(lin - s))));
        lastBits += BitLength(uint64_t(std::abs(SignedByte(last - s))));
        last = s;
        if (count % 32 == 0) {
            // The first minimum wins, so a tie favours the lowest index. On constant bytes
            // predicted exactly all nine sums are 0 and coef[0] still drops by one.
            const int j = int(std::min_element(err, err + 9) - err);
            std::fill(err, err + 9, 0u);
            if (j < 8) {
                // The tests come before the step, so a coefficient can range over -17..17.
                if (j % 2 == 0 && coef[j / 2] >= -16) --coef[j / 2];
                if (j % 2 == 1 && coef[j / 2] <= 16) ++coef[j / 2];
            }
            if (count % 256 == 0) {
                // Drops everything older than the last 256 bytes. If the first 256 cost 100 bits
                // and the next 256 cost 60, the total goes from 160 to 60, so the comparison in
                // Predicted covers between 256 and 511 recent bytes once warmed up.
                linBits -= linSnap;
                linSnap = linBits;
                lastBits -= lastSnap;
                lastSnap = lastBits;
            }
        }
        // Shift from the oldest down. diff[1] is the change of the difference and needs the old
        // diff[0], so diff[0] has to be set last.
        diff[3] = diff[2];
        diff[2] = diff[1];
        diff[1] = n - diff[0];
        diff[0] = n;
    }
};

// Adaptive statistics of one pixel context. magnitude over uses sets the Rice parameter, and score
// is the running cost of each of the four predictors, with choice naming the cheapest. Starting
// magnitude at 4 gives a first parameter of BitLength(4 / 1) = 3.
struct PicContext {
    uint32_t uses = 0, choice = 0;
    uint64_t magnitude = 4;
    uint32_t score[4] = {};
};

// Squeezes a pixel difference into -4..4. Three grades weighted 81, 9 and 1 then reach at most 324
// + 36 + 4 = 364 in magnitude, which is why a set has 365 contexts.
int Grade(int d)
{
    const int a = std::abs(d);
    const int g = a == 0 ? 0 : a <= 2 ? 1 : a <= 6 ? 2 : a <= 20 ? 3 : 4;
    return d < 0 ? -g : g;
}

// Maps a pixel to its difference from the neighbouring plane's value y, centred on 128: equal
// values give 128 under kind 1. Kind 2 subtracts 11/16 of y, and other kinds pass v through.
int Transform(int kind, int v, int y)
{
    if (kind == 1) return (128 + v - y) & 0xFF;
    if (kind == 2) return (128 + v - (11 * y) / 16) & 0xFF;
    return v;
}

// Walks the stretches once and turns them into Items. It holds a reference to the stretches, so
// they must outlive it, and Run moves the items out, so one Planner serves one Run.
class Planner {
public:
    explicit Planner(const std::vector<Stretch>& s) : st_(s) {}

    const PlanStats& Stats() const { return stats_; }

    std::vector<Item> Run()
    {
        // The whole member is converted before any stretch is coded, because converting an EXE
        // stretch can still change operand bytes that lie at the end of the stretch before it.
        Convert();
        for (size_t k = 0; k < st_.size(); ++k) {
            const Stretch& s = st_[k];
            const int before = k == 0 ? 0 : st_[k - 1].mode;
            // Coding starts out in mode 0, so a first stretch in another mode needs an instruction
            // with nothing before it.
            if (k == 0 && s.mode != 0) Instruction(0, s);
            // State is set up afresh only when the mode changes; neighbouring stretches of the
            // same mode carry on with it.
            if (k == 0 ? s.mode != 0 : s.mode != before) Enter(s);
            Body(k);
            // The switch is written in the mode being left, before the next stretch's Enter. A
            // DELTA stretch with instructionAt set has already placed it inside its last block.
            if (k + 1 < st_.size() && !(s.mode == 1 && s.instructionAt >= 0)) Instruction(s.mode, st_[k + 1]);
        }
        return std::move(items_);
    }

private:
    // The bytes the LZ77 layer produces for stretches in modes 0 and 2: the plain bytes with the
    // CALL/JMP operands turned absolute, where the decoder's scan will meet them.
    void Convert()
    {
        std::string plain;
        for (const Stretch& s : st_) plain += s.plain;
        raw_ = plain;
        total_ = plain.size();
        size_t pos = 0, held = 0;
        for (size_t k = 0; k < st_.size(); ++k) {
            const Stretch& s = st_[k];
            start_.push_back(pos);
            // The scan starts early by the bytes held back from the previous stretch, so an
            // instruction split across the border can be seen whole.
            const size_t p0 = pos - held;
            pos += s.plain.size();
            if (s.mode != 0 && s.mode != 2) {
                if (held) throw std::logic_error("bytes held back before a stretch that is not LZ77 or EXE");
                continue;
            }
            const size_t n = pos - p0;
            held = 0;
            if (s.mode != 2) continue;
            size_t i = 0;
            // Needs the opcode and four more bytes even for the two-byte operands.
            while (i + 4 < n) {
                const uint8_t op = uint8_t(plain[p0 + i]);
                const uint32_t at = uint32_t(p0 + i);
                if (op == 0xE8 && s.exe != 0) {
                    uint32_t v = 0;
                    for (int b = 0; b < 4; ++b) v |= uint32_t(uint8_t(plain[p0 + i + 1 + b])) << (8 * b);
                    // Adds the opcode's position in the member, wrapping at 32 bits: E8 at offset
                    // 16 with operand 5 becomes operand 21. Reading from plain and writing to raw_
                    // keeps converted bytes out of the scan.
                    v += at;
                    for (int b = 0; b < 4; ++b) raw_[p0 + i + 1 + b] = char((v >> (8 * b)) & 0xFF);
                    // Skipping the operand keeps a byte in it from being taken for an opcode.
                    i += 5;
                    ++stats_.conversions;
                } else if (op == 0xE8 || op == 0xE9) {
                    uint32_t v = uint32_t(uint8_t(plain[p0 + i + 1])) | uint32_t(uint8_t(plain[p0 + i + 2])) << 8;
                    v = (v + at) & 0xFFFF;
                    raw_[p0 + i + 1] = char(v & 0xFF);
                    raw_[p0 + i + 2] = char(v >> 8);
                    i += 3;
                    ++stats_.conversions;
                } else {
                    ++i;
                }
            }
            if (k + 1 < st_.size())
                for (size_t j = i + 1; j < n; ++j)
                    if (uint8_t(plain[p0 + j]) == 0xE8 || uint8_t(plain[p0 + j]) == 0xE9) {
                        held = n - j;
                        ++stats_.heldBack;
                        break;
                    }
        }
    }

    // writeD and writeL, when not negative, replace only the written values; planning goes on with
    // d and l, so the stream can state parameters that differ from its data.
    static Fields InstructionFields(const Stretch& t)
    {
        Fields f{{uint32_t(t.mode), 8}};
        if (t.mode == 1) {
            f.emplace_back(uint32_t(t.writeD >= 0 ? t.writeD : t.d), 8);
            f.emplace_back(uint32_t(t.writeL >= 0 ? t.writeL : t.l), 17);
        } else if (t.mode == 2) {
            f.emplace_back(uint32_t(t.exe), 8);
        }
        return f;
    }

    // Codes the switch to t in the way the running mode reads it: an escape symbol for LZ77-based
    // modes and SOUND, a 0 bit for PIC. The new mode's number and parameters follow as plain
    // fields.
    void Instruction(int current, const Stretch& t)
    {
        Item it;
        it.fields = InstructionFields(t);
        if (current <= 2) {
            it.kind = Item::Lz;
            it.symbol = kInstructionMain;
        } else if (current <= 6) {
            // The instruction takes the place of the next byte's symbol, so it must use that
            // byte's channel and whichever code its state calls for.
            const int c = kChannelOf[current - 3][phase_ % 4];
            const SoundChannel& ch = sound_[c];
            if (ch.state == SoundChannel::InRun) throw std::logic_error("instruction inside a run");
            it.kind = Item::Sound;
            it.symbol = kInstructionSound;
            it.code = 3 * c + (ch.state == SoundChannel::AfterRun ? 2 : ch.select);
        } else if (current == 7) {
            // Each PIC row opens with a 1 bit, so a 0 in that place means an instruction follows.
            it.fields.insert(it.fields.begin(), {0u, 1});
        } else {
            throw std::logic_error("no instruction after an invalid mode");
        }
        items_.push_back(std::move(it));
    }

    void Enter(const Stretch& s)
    {
        if (s.mode >= 3 && s.mode <= 6) {
            for (SoundChannel& c : sound_) c = SoundChannel();
            Item it;
            it.kind = Item::SoundStart;
            it.channels = kChannels[s.mode - 3];
            items_.push_back(it);
        } else if (s.mode == 7) {
            width_ = size_t(s.width);
            planes_ = size_t(s.planes);
            // The extra planes_ bytes let the last pixels of a row look up and to the right
            // without a bounds check. The row above the first counts as zeros.
            above_.assign(width_ + planes_, 0);
            // Two sets: the first for plane 0, the second shared by all later planes.
            contexts_.assign(2 * 365, PicContext());
            kindTurn_ = 0;
            Item it;
            AddRice(it.fields, uint64_t(s.writeWidth >= 0 ? s.writeWidth : s.width), 12);
            AddRice(it.fields, uint64_t(s.writePlanes >= 0 ? s.writePlanes : s.planes), 2);
            items_.push_back(std::move(it));
        }
    }

    void Body(size_t k)
    {
        const Stretch& s = st_[k];
        switch (s.mode) {
        case 0:
        case 2:
            Lz(raw_.substr(start_[k], s.plain.size()), s.matches);
            break;
        case 1:
            Delta(k);
            break;
        case 3:
        case 4:
        case 5:
        case 6:
            Sound(s, total_ - start_[k]);
            break;
        case 7:
            Pic(s);
            break;
        default:
            break;
        }
    }

    void Delta(size_t k)
    {
        const Stretch& s = st_[k];
        if (s.d <= 0 || s.l % s.d != 0 || s.plain.size() % size_t(s.l) != 0) throw std::logic_error("bad DELTA stretch");
        const size_t l = size_t(s.l), d = size_t(s.d), rows = l / d;
        for (size_t b = 0; b < s.plain.size(); b += l) {
            std::string block(l, '\0');
            // Gathers the bytes of each plane together. With l = 6 and d = 2, a0 b0 a1 b1 a2 b2
            // becomes a0 a1 a2 b0 b1 b2.
            for (size_t j = 0; j < rows; ++j)
                for (size_t p = 0; p < d; ++p) block[p * rows + j] = s.plain[b + j * d + p];
            for (char& c : block) {
                const uint8_t v = uint8_t(c);
                // Stores the difference from the byte before. delta_ is not reset between planes,
                // blocks or stretches, so reordering any of them changes later bytes.
                c = char(uint8_t(v - delta_));
                delta_ = v;
            }
            const bool last = b + l == s.plain.size();
            // Splits the last block so the instruction falls among its LZ77 symbols; the rest of
            // the block is still coded after it.
            if (last && s.instructionAt >= 0) {
                Lz(block.substr(0, size_t(s.instructionAt)), s.matches);
                Instruction(1, st_.at(k + 1));
                Lz(block.substr(size_t(s.instructionAt)), s.matches);
            } else {
                Lz(block, s.matches);
            }
        }
    }

    // The source may run into the bytes being matched, so distance 1 covers a run of one repeated
    // byte. The caller's limit keeps at + n inside hist_.
    size_t MatchLength(size_t from, size_t at, size_t limit) const
    {
        size_t n = 0;
        while (n < limit && hist_[from + n] == hist_[at + n]) ++n;
        return n;
    }

    void Lz(const std::string& data, bool matches)
    {
        const size_t base = hist_.size();
        // All the data is appended before searching so that overlapping matches can be compared.
        // Matches stay within room, so none crosses the end of this call's data.
        hist_ += data;
        other_.resize(hist_.size(), false);
        for (size_t i = 0; i < data.size();) {
            const size_t at = base + i;
            const size_t room = data.size() - i;
            Item it;
            it.kind = Item::Lz;
            it.symbol = uint8_t(data[i]);
            size_t take = 1;
            if (matches) {
                size_t repLen = 0, repK = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const size_t dist = size_t(dist_[k]) + 1;
                    if (dist > at) continue;
                    // Shortest length this symbol can carry; the length code sends the excess,
                    // 0..255, which also caps a match at bonus + 255.
                    const size_t bonus = k < 2 ? 2 : 3;
                    const size_t len = MatchLength(at - dist, at, std::min(room, bonus + 255));
                    if (len >= bonus && len > repLen) {
                        repLen = len;
                        repK = k;
                    }
                }
                size_t newLen = 0, newDist = 0;
                for (size_t dist = 1; dist <= std::min(at, kWindow); ++dist) {
                    const size_t x = dist - 1;
                    const size_t bonus = x <= 255 ? 2 : x <= 8191 ? 3 : 4;
                    const size_t len = MatchLength(at - dist, at, std::min(room, bonus + 255));
                    // Distances rise, so the strict comparison keeps the nearest of equally long
                    // matches.
                    if (len >= bonus && len > newLen) {
                        newLen = len;
                        newDist = dist;
                    }
                }
                // A recent distance needs no distance bits, so it wins even when one byte shorter:
                // 5 beats a new match of 6 but loses to 7.
                if (repLen >= 3 && repLen + 1 >= newLen) {
                    it.symbol = 256 + int(repK);
                    it.length = int(repLen - (repK < 2 ? 2 : 3));
                    const uint32_t x = dist_[repK];
                    // Moves the reused distance to the front: a, b, c, d with repK = 2 becomes c,
                    // a, b, d.
                    for (size_t j = repK; j > 0; --j) dist_[j] = dist_[j - 1];
                    dist_[0] = x;
                    take = repLen;
                } else if (newLen >= 3) {
                    const uint32_t x = uint32_t(newDist - 1);
                    const int n = BitLength(x);
                    it.symbol = 260 + n;
                    // The symbol gives the bit length and the top bit is implied. x = 5 has n = 3,
                    // so symbol 263 is followed by 5 - 4 = 1 in 2 bits.
                    if (n >= 2) it.fields.emplace_back(x - (1u << (n - 1)), n - 1);
                    it.length = int(newLen - (x <= 255 ? 2 : x <= 8191 ? 3 : 4));
                    for (size_t j = 3; j > 0; --j) dist_[j] = dist_[j - 1];
                    dist_[0] = x;
                    take = newLen;
                }
            }
            if (take > 1) {
                ++stats_.matches;
                const size_t dist = size_t(dist_[0]) + 1;
                for (size_t b = at - dist; b < at - dist + take; ++b)
                    if (b < base && other_[b]) {
                        ++stats_.matchesIntoModes;
                        break;
                    }
            }
            items_.push_back(std::move(it));
            i += take;
        }
    }

    void Sound(const Stretch& s, size_t remaining)
    {
        // SOUND cannot make a member's last remaining % 4 bytes.
        if (!s.overLimit && s.plain.size() > remaining - remaining % 4)
            throw std::logic_error("a SOUND stretch past its limit");
        // At the limit with bytes left the instruction would be read after it; nothing says an
        // archiver writes it there, so it is made only when asked for.
        if (!s.atLimit && remaining % 4 != 0 && s.plain.size() == remaining - remaining % 4)
            throw std::logic_error("a SOUND stretch ending at its limit");
        const uint8_t* channelOf = kChannelOf[s.mode - 3];
        const size_t n = s.plain.size();
        // Residuals come first, in a pass of their own, because choosing a run needs to look ahead
        // at later bytes of the same channel.
        std::vector<int> residual(n);
        for (size_t i = 0; i < n; ++i) {
            SoundChannel& ch = sound_[channelOf[i % 4]];
            const uint8_t v = uint8_t(s.plain[i]);
            const int d = SignedByte(v - ch.Predicted());
            residual[i] = d >= 0 ? 2 * d : -2 * d - 1;
            ch.Update(v);
        }
        for (size_t i = 0; i < n; ++i) {
            const int c = channelOf[i % 4];
            SoundChannel& ch = sound_[c];
            Item it;
            it.kind = Item::Sound;
            switch (ch.state) {
            case SoundChannel::Normal: {
                size_t zeros = 0;
                // Looks only at this channel's bytes and stops at the stretch's end, so a run is
                // finished before an instruction can follow.
                for (size_t j = i; j < n; ++j) {
                    if (channelOf[j % 4] != c) continue;
                    if (residual[j] != 0) break;
                    ++zeros;
                }
                // Runs of two or more zero residuals, and every other single one.
                const bool single = zeros == 1 && (singles_++ % 2 == 0);
                if (zeros >= 2 || single) {
                    // Symbol m stands for m + 1 zeros, up to 32. Three zeros send symbol 2 on the
                    // first byte and nothing for the other two; the byte after them uses the third
                    // code.
                    const int m = int(std::min<size_t>(zeros, 32)) - 1;
                    it.code = 3 * c + ch.select;
                    it.symbol = m;
                    if (m == 0) {
                        ch.state = SoundChannel::AfterRun;
                    } else {
                        ch.run = m - 1;
                        ch.state = SoundChannel::InRun;
                    }
                } else {
                    it.code = 3 * c + ch.select;
                    // Moved past the run symbols 0..31. The largest, 255 + 32 = 287, stays just
                    // below the instruction symbol.
                    it.symbol = residual[i] + 32;
                    // A fading sum of residuals picks the code for the next symbol: from 40, a
                    // residual of 6 gives 35 + 6 = 41 and switches to the second code. Runs and
                    // third-code residuals leave it alone.
                    ch.sum = ch.sum * 7 / 8 + uint32_t(residual[i]);
                    ch.select = ch.sum > 40 ? 1 : 0;
                }
                break;
            }
            case SoundChannel::InRun:
                if (ch.run == 0) ch.state = SoundChannel::AfterRun;
                else --ch.run;
                continue;
            case SoundChannel::AfterRun:
                it.code = 3 * c + 2;
                // No run can begin right after a run, so the residual goes out without the offset
                // of 32. It may be 0 when a longer stretch of zeros was cut at 32.
                it.symbol = residual[i];
                ch.state = SoundChannel::Normal;
                break;
            }
            ++stats_.soundSymbols;
            stats_.runs += it.symbol < 32 && it.code % 3 != 2 ? 1 : 0;
            stats_.thirdCode += it.code % 3 == 2 ? 1 : 0;
            stats_.secondCode += it.code % 3 == 1 ? 1 : 0;
            items_.push_back(std::move(it));
        }
        // Tells Instruction which channel comes next.
        phase_ = n;
        hist_ += s.plain;
        other_.resize(hist_.size(), true);
    }

    void Pic(const Stretch& s)
    {
        const size_t w = width_, p = planes_;
        for (size_t at = 0; at < s.plain.size(); at += w) {
            // A short last row is filled up with zeros and still coded at full width.
            std::string row(w + p, '\0');
            for (size_t q = 0; q < w && at + q < s.plain.size(); ++q) row[q] = s.plain[at + q];
            Item it;
            it.fields.emplace_back(1, 1);
            auto up = [&](size_t q) { return int(uint8_t(above_[q])); };
            auto cur = [&](size_t q) { return int(uint8_t(row[q])); };
            for (size_t plane = 0; plane < p; ++plane) {
                int kind = 0;
                if (plane > 0) {
                    kind = s.kinds.empty() ? 1 : s.kinds[kindTurn_++ % s.kinds.size()];
                    it.fields.emplace_back(uint32_t(kind), 2);
                    if (kind == 3) kind = 0;   // damage: the pixels follow as direct ones
                }
                ++stats_.picKinds[kind];
                PicContext* set = contexts_.data() + (plane == 0 ? 0 : 365);
                const int start = kind == 0 ? 0 : 128;
                int a = start, b = start, c = start, x = start;
                int d = Transform(kind, up(plane), plane > 0 ? up(plane - 1) : 0);
                // For each pixel of the plane, a is the value above, b the one to the left, c
                // above left and d above right, so each step only has to fetch a new d.
                for (size_t q = plane; q < w; q += p) {
                    c = a;
                    a = d;
                    b = x;
                    d = Transform(kind, up(q + p), up(q + p - 1));
                    // Taking the absolute value makes a pattern and its mirror image with all
                    // signs flipped share one context.
                    PicContext& cx = set[std::abs(81 * Grade(d - a) + 9 * Grade(a - c) + Grade(c - b))];
                    ++cx.uses;
                    const int k = BitLength(cx.magnitude / cx.uses);
                    const int target = Transform(kind, cur(q), q > 0 ? cur(q - 1) : 0);
                    const int predicted[4] = {a, b, (a + b) / 2, (a + b - c) & 0xFF};
                    const int e = SignedByte(target - predicted[cx.choice]);
                    AddSignedRice(it.fields, e, k);
                    // The coded neighbour is the transformed value, so b and target are on the
                    // same scale.
                    x = target;
                    cx.magnitude += uint64_t(std::abs(e));
                    if (cx.uses == 128) {
                        // Halving both keeps the average while letting newer pixels count for
                        // more.
                        cx.uses = 64;
                        cx.magnitude /= 2;
                    }
                    // All four predictors are scored, whichever was used, so the next choice
                    // compares them on the same pixels.
                    for (int i = 0; i < 4; ++i) {
                        const int v = SignedByte(x - predicted[i]);
                        cx.score[i] += uint32_t(BitLength(uint64_t(v >= 0 ? 2 * v : -2 * v - 1)));
                    }
                    cx.choice = uint32_t(std::min_element(cx.score, cx.score + 4) - cx.score);
                    if (*std::max_element(cx.score, cx.score + 4) > 127)
                        for (uint32_t& v : cx.score) v /= 2;
                }
            }
            items_.push_back(std::move(it));
            above_ = row;
        }
        hist_ += s.plain;
        other_.resize(hist_.size(), true);
    }

    const std::vector<Stretch>& st_;
    std::vector<Item> items_;
    std::string raw_;
    std::vector<size_t> start_;
    size_t total_ = 0;
    std::string hist_;
    std::vector<bool> other_;   // per history byte: produced by SOUND or PIC
    PlanStats stats_;
    // The four latest match distances less one, newest first. They persist through every mode, and
    // the zeros at the start mean distance 1.
    uint32_t dist_[4] = {};
    uint8_t delta_ = 0;
    SoundChannel sound_[3];
    size_t phase_ = 0;
    unsigned singles_ = 0;
    size_t width_ = 0, planes_ = 0;
    std::string above_;
    std::vector<PicContext> contexts_;
    size_t kindTurn_ = 0;
};

}  // namespace

std::vector<Item> Plan(const std::vector<Stretch>& stretches, PlanStats* stats)
{
    Planner p(stretches);
    std::vector<Item> items = p.Run();
    // Copied after Run, which is what fills the counters; stats may be null.
    if (stats) *stats = p.Stats();
    return items;
}

// First pass assigns items to blocks and counts symbols, second pass writes. A block's codes and
// symbol count go out right before its first item.
std::string Serialize(const std::vector<Item>& items, const EncodeOptions& options)
{
    // Blocks: LZ77 symbols in runs of options.lzBlock across the member; SOUND symbols in runs
    // of options.soundBlock within each entry into SOUND.
    struct Block {
        std::vector<Code> codes;
        uint32_t count = 0;
    };
    std::vector<Block> blocks;
    std::vector<int> blockOf(items.size(), -1);
    std::vector<bool> first(items.size(), false);
    {
        int lzBlock = -1, lzLeft = 0, soundBlock = -1, soundLeft = 0, channels = 0;
        std::vector<std::vector<uint32_t>> counts;   // per block: codes' counts, concatenated
        std::vector<int> kinds;                      // 0 LZ77, else SOUND channels
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            if (it.kind == Item::SoundStart) {
                channels = it.channels;
                // Entering SOUND starts a new sound block, since the number of codes may have
                // changed. lzLeft is left alone, so an LZ77 block can continue after a SOUND or
                // PIC stretch.
                soundLeft = 0;
            } else if (it.kind == Item::Lz) {
                if (lzLeft == 0) {
                    lzBlock = int(blocks.size());
                    blocks.emplace_back();
                    // One array serves two alphabets: 285 main symbols, then 256 match lengths.
                    counts.emplace_back(285 + 256, 0u);
                    kinds.push_back(0);
                    lzLeft = options.lzBlock;
                    first[i] = true;
                }
                --lzLeft;
                blockOf[i] = lzBlock;
                ++blocks[size_t(lzBlock)].count;
                ++counts[size_t(lzBlock)][size_t(it.symbol)];
                if (it.length >= 0) ++counts[size_t(lzBlock)][285 + size_t(it.length)];
            } else if (it.kind == Item::Sound) {
                if (soundLeft == 0) {
                    soundBlock = int(blocks.size());
                    blocks.emplace_back();
                    // Three codes per channel with 290 slots each, indexed by it.code.
                    counts.emplace_back(size_t(3 * channels) * 290, 0u);
                    kinds.push_back(channels);
                    soundLeft = options.soundBlock;
                    first[i] = true;
                }
                --soundLeft;
                blockOf[i] = soundBlock;
                ++blocks[size_t(soundBlock)].count;
                ++counts[size_t(soundBlock)][size_t(it.code) * 290 + size_t(it.symbol)];
            }
        }
        for (size_t b = 0; b < blocks.size(); ++b) {
            const auto& c = counts[b];
            if (kinds[b] == 0) {
                blocks[b].codes.push_back(Code::ForCounts({c.begin(), c.begin() + 285}, 11));
                blocks[b].codes.push_back(Code::ForCounts({c.begin() + 285, c.end()}, 11));
            } else {
                for (int k = 0; k < 3 * kinds[b]; ++k)
                    blocks[b].codes.push_back(Code::ForCounts({c.begin() + k * 290, c.begin() + (k + 1) * 290}, 10));
            }
        }
    }
    BitWriter out;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.kind == Item::Lz || it.kind == Item::Sound) {
            const Block& b = blocks[size_t(blockOf[i])];
            if (first[i]) {
                for (const Code& c : b.codes) c.Write(out);
                // The count has 15 bits, so the block sizes in options must stay below 32768.
                out.Put(b.count, 15);
            }
            b.codes[it.kind == Item::Lz ? 0 : size_t(it.code)].Put(out, it.symbol);
            PutFields(out, it.fields);
            // The length follows the distance bits, and it is sent only for matches.
            if (it.kind == Item::Lz && it.length >= 0) b.codes[1].Put(out, it.length);
        } else {
            PutFields(out, it.fields);
        }
    }
    return out.Bytes();
}

std::string EncodeMember(const std::vector<Stretch>& stretches, const EncodeOptions& options)
{
    return Serialize(Plan(stretches), options);
}

std::string PlainOf(const std::vector<Stretch>& stretches)
{
    std::string s;
    for (const Stretch& st : stretches) s += st.plain;
    return s;
}

// --- archives --------------------------------------------------------------------------------------

uint32_t AceCrc(const std::string& data) { return acelz::AceCrc(data); }

using acelz::Block;
using acelz::Put16;
using acelz::Put32;

// Packs a comment with one code for both literals and copies. A copy names no distance: its source
// is the last position recorded after the same sum of two preceding bytes, so a reader has to keep
// the same table.
std::string EncodeComment(const std::string& text)
{
    // The length is sent in 15 bits; anything beyond 32767 bytes is cut off.
    const size_t m = std::min<size_t>(text.size(), 32767);
    std::vector<int> symbols;
    uint32_t table[511] = {};
    for (size_t i = 0; i < m;) {
        size_t from = 0;
        if (i >= 2) {
            // The sum is at most 510, which fits the 511 slots. Different pairs such as ab and ba
            // share a slot, but the text itself is compared below. An unset slot points at
            // position 0, a valid source once i is above 0.
            const size_t h = size_t(uint8_t(text[i - 1])) + uint8_t(text[i - 2]);
            from = table[h];
            table[h] = uint32_t(i);
        }
        size_t len = 0;
        while (from < i && len < 30 && i + len < m && text[from + len] == text[i + len]) ++len;
        if (len >= 2) {
            // Lengths 2..30 become symbols 256..284, directly above the literals.
            symbols.push_back(int(254 + len));
            i += len;
        } else {
            symbols.push_back(uint8_t(text[i]));
            ++i;
        }
    }
    std::vector<uint32_t> counts(285, 0);
    for (int sym : symbols) ++counts[size_t(sym)];
    const Code code = Code::ForCounts(counts, 11);
    BitWriter out;
    out.Put(uint32_t(m), 15);
    code.Write(out);
    for (int sym : symbols) code.Put(out, sym);
    return out.Bytes();
}

// The comment flag and the comment bytes are set from the same test, so they agree even if the
// caller leaves the flag out.
std::string MainHeader(uint16_t flags, uint8_t volume, const std::string& comment)
{
    std::string m;
    m += char(0);
    if (!comment.empty()) flags |= 0x0002;
    Put16(m, flags | 0x0100);
    m += "**ACE**";
    m += char(20);
    m += char(20);
    m += char(2);
    m += char(volume);
    // A constant rather than the clock, so equal input gives identical archives.
    Put32(m, (46u << 25) | (12u << 21) | (15u << 16) | (12u << 11));
    m += std::string(8, '\0');
    if (!comment.empty()) {
        Put16(m, uint32_t(comment.size()));
        m += comment;
    }
    return Block(m);
}

// Builds the member's header and appends its packed bytes outside the Block call. Name and comment
// are each preceded by a 16-bit length.
std::string FileBlock(const Member& it)
{
    std::string f;
    f += char(1);
    Put16(f, 0x0001 | it.flags | (it.comment.empty() ? 0 : 0x0002));
    Put32(f, uint32_t(it.packed.size()));
    // A non-negative size or crc replaces the value taken from plain, so a header can state
    // something other than what the data holds.
    Put32(f, it.size >= 0 ? uint32_t(it.size) : uint32_t(it.plain.size()));
    Put32(f, (46u << 25) | (12u << 21) | (15u << 16) | (12u << 11));
    Put32(f, 0x20);
    Put32(f, it.crc >= 0 ? uint32_t(it.crc) : AceCrc(it.plain));
    f += char(it.type);
    f += char(it.type ? 3 : 0);
    Put16(f, it.type ? 0x000A : 0);
    Put16(f, 0);
    Put16(f, uint32_t(it.name.size()));
    f += it.name;
    if (!it.comment.empty()) {
        Put16(f, uint32_t(it.comment.size()));
        f += it.comment;
    }
    return Block(f) + it.packed;
}

// Members follow the main header in the order given, with nothing written after the last one.
std::string Archive(const std::vector<Member>& members, uint16_t mainFlags, uint8_t volume, const std::string& comment)
{
    std::string out = MainHeader(mainFlags, volume, comment);
    for (const Member& m : members) out += FileBlock(m);
    return out;
}

}  // namespace vexlo::test::ace

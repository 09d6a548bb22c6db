/*
 * Turns packed bytes into bits, and transmitted widths into Huffman lookup tables, for the
 * decoders built on top. The reader keeps up to 64 bits left-aligned in buf_ and loads a word at a
 * time; SlowWord and Fetch take over at chunk borders and at the end of the input. ReadAceCode
 * first builds a small code for the widths, decodes the real widths with it, and passes those to
 * AceHuffman::Build.
 */
#include "archive/formats/ace/AceBits.h"

#include <algorithm>
#include <utility>

namespace vexlo::archive {

void AceBitReader::Reset(const uint8_t* data, size_t size)
{
    source_ = nullptr;
    data_ = data;
    base_ = 0;
    end_ = size;
    total_ = size;
    // Rounded up to whole 32-bit words: 5 bytes give 64 bits.
    totalBits_ = (uint64_t(size) + 3) / 4 * 32;
    next_ = 0;
    buf_ = 0;
    avail_ = 0;
    // Two loads fill all 64 bits, so that the next Peek finds at least 32 valid ones.
    Refill();
    Refill();
}

void AceBitReader::Reset(AceSource source, uint64_t total)
{
    source_ = std::move(source);
    chunk_.resize(1 << 16);
    data_ = chunk_.data();
    // An empty window sends the first Refill through SlowWord, which fetches the first chunk.
    base_ = end_ = 0;
    total_ = total;
    totalBits_ = (total + 3) / 4 * 32;
    next_ = 0;
    buf_ = 0;
    avail_ = 0;
    Refill();
    Refill();
}

bool AceBitReader::Fetch()
{
    if (!source_ || end_ >= total_) return false;
    const size_t want = size_t(std::min<uint64_t>(chunk_.size(), total_ - end_));
    const size_t got = source_(chunk_.data(), want);
    if (got == 0 || got > want) {
        // The input ended early: what is missing was never there.
        total_ = end_;
        totalBits_ = (total_ + 3) / 4 * 32;
        return false;
    }
    base_ = end_;
    end_ += got;
    data_ = chunk_.data();
    return true;
}

uint32_t AceBitReader::SlowWord()
{
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
        const uint64_t at = next_ + uint64_t(k);
        if (at >= total_) break;
        while (at >= end_)
            if (!Fetch()) return w;
        // Bytes are gathered one by one because a word may straddle two chunks, and Fetch
        // overwrites the first.
        if (at >= base_) w |= uint32_t(data_[at - base_]) << (8 * k);
    }
    return w;
}

uint32_t AceBitReader::ReadRice(int k)
{
    uint64_t v = Read(k);
    const uint64_t step = uint64_t(1) << k;
    for (;;) {
        // Whole runs of 1 bits at a time.
        const uint32_t look = Peek(32);
        // __builtin_clz is undefined for 0, so 32 ones need their own branch.
        if (look == 0xFFFFFFFFu) {
            v += 32 * step;
            Skip(32);
        } else {
            const int ones = __builtin_clz(~look);
            v += uint64_t(ones) * step;
            Skip(ones + 1);
            break;
        }
        if (v > 0x80000000u || Failed()) break;
    }
    if (v > 0x80000000u) {
        // Nothing sensible is coded that way: the input is spent so that the caller stops.
        next_ = totalBits_ / 8 + 16;
        total_ = 0;
        return 0;
    }
    return uint32_t(v);
}

namespace {

void Swap(uint8_t* w, uint16_t* s, int a, int b)
{
    std::swap(w[a], w[b]);
    std::swap(s[a], s[b]);
}

void SortRange(uint8_t* w, uint16_t* s, int lo, int hi)
{
    // The partition is not stable, and the order it leaves equal widths in decides their code
    // words, so its steps must stay exactly as they are.
    const uint8_t v = w[hi];
    int i = lo, j = hi;
    do {
        while (w[i] > v) ++i;
        while (w[j] < v) --j;
        if (i <= j) {
            Swap(w, s, i, j);
            ++i;
            --j;
        }
    } while (i < j);
    if (lo < j) {
        if (j - lo >= 2) SortRange(w, s, lo, j);
        else if (w[lo] < w[j]) Swap(w, s, lo, j);
    }
    if (i < hi) {
        if (hi - i >= 2) SortRange(w, s, i, hi);
        else if (w[i] < w[hi]) Swap(w, s, i, hi);
    }
}

}  // namespace

void SortAceWidths(uint8_t* widths, uint16_t* symbols, int n)
{
    if (n >= 2) SortRange(widths, symbols, 0, n - 1);
}

bool AceHuffman::Build(const uint8_t* widths, int n, int maxWidth)
{
    if (n < 1 || n > 512 || maxWidth < 1 || maxWidth > 12) return false;
    uint8_t w[512];
    uint16_t s[512];
    for (int k = 0; k < n; ++k) {
        w[k] = widths[k];
        s[k] = uint16_t(k);
    }
    SortAceWidths(w, s, n);
    int used = 0;
    while (used < n && w[used] != 0) ++used;
    const uint32_t size = 1u << maxWidth;
    width_ = maxWidth;
    table_.assign(size, 0);
    if (used < 2) {
        // One symbol (or none): it takes one bit whatever its width says.
        if (w[0] > maxWidth) return false;
        const uint32_t run = w[0] == 0 ? size : size >> w[0];
        for (uint32_t k = 0; k < run; ++k) table_[k] = uint32_t(s[0]) << 8 | 1;
        return true;
    }
    uint32_t fill = 0;
    // The shortest codes come first, from the table's low end. Widths 1, 2, 2 with maxWidth 2 give
    // symbol 0 entries 0 and 1, symbol 1 entry 2 and symbol 2 entry 3.
    for (int k = used - 1; k >= 0; --k) {
        if (w[k] > maxWidth) return false;
        const uint32_t run = size >> w[k];
        if (fill + run > size) return false;
        const uint32_t e = uint32_t(s[k]) << 8 | w[k];
        for (uint32_t r = 0; r < run; ++r) table_[fill + r] = e;
        fill += run;
    }
    return true;
}

bool ReadAceCode(AceBitReader& in, AceHuffman& code, int admitted, int maxWidth)
{
    int n = int(in.Read(9)) + 1;
    if (n > admitted) n = admitted;
    const int low = int(in.Read(4));
    // Symbols below m are differences and symbol m is a run. With m = 0 there are no differences,
    // so the modulo below is not reached.
    const int m = int(in.Read(4));
    uint8_t small[16];
    for (int k = 0; k <= m; ++k) small[k] = uint8_t(in.Read(3));
    AceHuffman widthCode;
    if (in.Failed() || !widthCode.Build(small, m + 1, 7)) return false;
    uint8_t widths[512];
    int v = 0;
    for (int got = 0; got < n;) {
        const int d = widthCode.Decode(in);
        if (d < 0 || in.Failed()) return false;
        if (d < m) {
            // With m = 10, low = 2 and v = 8, a difference of 5 gives v = 3 and width 5; v = 0
            // means an unused symbol.
            v = (v + d) % m;
            widths[got++] = uint8_t(v == 0 ? 0 : v + low);
            if (widths[got - 1] > maxWidth) return false;
        } else {
            int run = int(in.Read(4)) + 4;
            if (run > n - got) run = n - got;
            const uint8_t same = uint8_t(v == 0 ? 0 : v + low);
            for (; run > 0; --run) widths[got++] = same;
        }
    }
    if (in.Failed()) return false;
    return code.Build(widths, n, maxWidth);
}

bool ReadAceModeInstruction(AceBitReader& in, AceModeInstruction& mi)
{
    AceModeInstruction r;
    r.Mode = int(in.Read(8));
    if (r.Mode == 1) {
        r.DeltaD = int(in.Read(8));
        r.DeltaL = int(in.Read(17));
    } else if (r.Mode == 2) {
        r.ExeParam = int(in.Read(8));
    }
    if (r.Mode >= 8 || in.Failed()) return false;
    // Written only on success, so a failed read leaves mi as it was.
    mi = r;
    return true;
}

}  // namespace vexlo::archive

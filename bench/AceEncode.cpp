// bench_AceEncode IN OUT.ace: packs one file as an ACE archive with a single LZ77 (type 1) member,
// for the decoding benchmark (bench/ace.sh): greedy matching over hash chains in a 1 MiB
// dictionary, repeated last distances, blocks of 30000 symbols with Huffman codes of at most 11
// bits. Not an archiver: no folders, no solid chains, no options.
#include "tests/archive/AceStreams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <queue>
#include <string>
#include <vector>

using vexlo::test::acelz::AceCrc;
using vexlo::test::acelz::BitWriter;
using vexlo::test::acelz::Block;
using vexlo::test::acelz::MainHeader;
using vexlo::test::acelz::Put16;
using vexlo::test::acelz::Put32;
using vexlo::test::acelz::Code;
using vexlo::test::acelz::PutCode;

namespace {

// Huffman widths of at most `limit` bits (frequencies halved until they fit); at least two symbols
// are used so that the code is never the one-symbol kind.
std::vector<uint8_t> Widths(std::vector<uint64_t> freq, int limit) {
    // freq is a private copy, so filling and halving it leaves the caller's counts alone. With no
    // symbol used at all, as for the lengths of a block without matches, symbols 0 and 1 get width
    // 1 each.
    const size_t n = freq.size();
    int used = 0;
    for (uint64_t f : freq) used += f ? 1 : 0;
    for (size_t k = 0; used < 2 && k < n; ++k)
        if (!freq[k]) {
            freq[k] = 1;
            ++used;
        }
    for (;;) {
        // A leaf has left = -1 and keeps its symbol in right; an inner node keeps two node
        // indexes.
        struct Node {
            uint64_t f;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t k = 0; k < n; ++k)
            if (freq[k]) {
                nodes.push_back({freq[k], -1, int(k)});
                q.push({freq[k], int(nodes.size() - 1)});
            }
        while (q.size() > 1) {
            const auto a = q.top();
            q.pop();
            const auto b = q.top();
            q.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            q.push({a.first + b.first, int(nodes.size() - 1)});
        }
        std::vector<uint8_t> w(n, 0);
        int deepest = 0;
        // Walks the tree from the root with an explicit stack; the depth at which a leaf is
        // reached is its code width.
        std::vector<std::pair<int, int>> stack{{q.top().second, 0}};
        while (!stack.empty()) {
            const auto [i, d] = stack.back();
            stack.pop_back();
            if (nodes[size_t(i)].left < 0) {
                w[size_t(nodes[size_t(i)].right)] = uint8_t(d);
                deepest = std::max(deepest, d);
            } else {
                stack.push_back({nodes[size_t(i)].left, d + 1});
                stack.push_back({nodes[size_t(i)].right, d + 1});
            }
        }
        if (deepest <= limit) return w;
        // Rounding up keeps a used symbol at 1 or more, so none loses its code. The loop ends
        // because the counts flatten towards 1: even 285 equal counts give widths of at most 9.
        for (uint64_t& f : freq)
            if (f) f = (f + 1) / 2;
    }
}

// The widths without the unused symbols at the end: only these are sent, and the code words
// depend on how many are.
std::vector<uint8_t> Trimmed(std::vector<uint8_t> widths) {
    size_t n = widths.size();
    while (n > 1 && widths[n - 1] == 0) --n;
    widths.resize(n);
    return widths;
}

struct Sym {
    // 0 to 255 is a literal byte, 256 repeats the last distance, and 260 + nb is a new distance
    // whose value has nb bits.
    uint16_t main;      // main symbol
    uint8_t len;        // length symbol (matches)
    uint32_t extra;     // distance bits (new distances)
};

int BitLength(uint32_t v) {
    int n = 0;
    while (v >> n) ++n;
    return n;
}
// x is the distance minus one. The result is both the shortest match allowed at that distance and
// the amount taken off the length before it is sent: length 10 at x = 300 goes out as 7.
uint32_t Bonus(uint32_t x) { return x <= 255 ? 2 : x <= 8191 ? 3 : 4; }

std::string Encode(const std::string& data) {
    const size_t n = data.size();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    constexpr uint32_t kDict = 1u << 20, kHash = 1u << 17;
    // head holds the newest position for each hash, prev the position before it with the same
    // hash; -1 ends a chain. prev is a ring of kDict slots, so older positions are overwritten.
    std::vector<int64_t> head(kHash, -1), prev(kDict, -1);
    auto hash = [&](size_t i) { return ((uint32_t(p[i]) << 10) ^ (uint32_t(p[i + 1]) << 5) ^ p[i + 2]) & (kHash - 1); };
    auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions are not indexed.
        if (i + 2 >= n) return;
        const uint32_t h = hash(i);
        prev[i & (kDict - 1)] = head[h];
        head[h] = int64_t(i);
    };
    std::vector<Sym> syms;
    syms.reserve(n / 2);
    uint32_t last = 0;
    for (size_t i = 0; i < n;) {
        uint32_t bestLen = 0, bestX = 0;
        // The last distance first.
        {
            const size_t d = size_t(last) + 1;
            if (d <= i) {
                // The length is sent as one byte after taking off 2, hence the cap of 257.
                uint32_t l = 0;
                while (i + l < n && l < 257 && p[i + l] == p[i + l - d]) ++l;
                if (l >= 2) {
                    bestLen = l;
                    bestX = last;
                }
            }
        }
        if (i + 2 < n) {
            int64_t c = head[hash(i)];
            for (int depth = 0; c >= 0 && depth < 24; ++depth) {
                const size_t d = i - size_t(c);
                // This also keeps the chain valid: the slot of a position further back than kDict
                // has been reused, and its link would lead elsewhere. At exactly kDict it is still
                // intact, since insert(i) runs after the search.
                if (d > kDict) break;
                const uint32_t x = uint32_t(d - 1);
                const uint32_t cap = Bonus(x) + 255;
                uint32_t l = 0;
                while (i + l < n && l < cap && p[i + l] == p[size_t(c) + l]) ++l;
                // A candidate at another distance has to be at least two bytes longer, as it costs
                // extra distance bits: against a best of 5 it needs 7, while the last distance
                // needs only 6.
                if (l >= Bonus(x) && l > bestLen + (x == last ? 0 : 1)) {
                    bestLen = l;
                    bestX = x;
                }
                c = prev[size_t(c) & (kDict - 1)];
            }
        }
        // The chain search can find up to 259 bytes at the last distance, more than symbol 256 can
        // express; such a match is sent as a new distance instead. A two-byte match at another
        // distance falls through to a literal.
        if (bestLen >= 2 && bestX == last && bestLen <= 257) {
            syms.push_back({256, uint8_t(bestLen - 2), 0});
        } else if (bestLen >= Bonus(bestX) && bestLen >= 3) {
            const int nb = BitLength(bestX);
            syms.push_back({uint16_t(260 + nb), uint8_t(bestLen - Bonus(bestX)), bestX});
            last = bestX;
        } else {
            syms.push_back({p[i], 0, 0});
            insert(i);
            ++i;
            continue;
        }
        // Positions inside the match are indexed too, so later matches can start there.
        for (uint32_t k = 0; k < bestLen; ++k) insert(i + k);
        i += bestLen;
    }
    BitWriter out;
    constexpr size_t kBlock = 30000;
    // Each block carries its own two codes, but the last distance runs on across blocks, because
    // syms was built in one pass.
    for (size_t b = 0; b < syms.size(); b += kBlock) {
        const size_t e = std::min(syms.size(), b + kBlock);
        std::vector<uint64_t> fm(285, 0), fl(256, 0);
        for (size_t k = b; k < e; ++k) {
            ++fm[syms[k].main];
            if (syms[k].main >= 256) ++fl[syms[k].len];
        }
        const std::vector<uint8_t> wm = Trimmed(Widths(fm, 11)), wl = Trimmed(Widths(fl, 11));
        const Code cm(wm, 11), cl(wl, 11);
        PutCode(out, wm);
        PutCode(out, wl);
        // 15 bits hold up to 32767, enough for the 30000 symbols of a full block.
        out.Put(uint32_t(e - b), 15);
        for (size_t k = b; k < e; ++k) {
            const Sym& s = syms[k];
            cm.Put(out, s.main);
            if (s.main < 256) continue;
            if (s.main >= 260) {
                const int nb = s.main - 260;
                // The top bit of the distance is implied by nb and not sent: for 300, nb is 9, the
                // symbol is 269 and the low 8 bits are 44. Values 0 and 1 need no extra bits.
                if (nb >= 2) out.Put(s.extra & ((1u << (nb - 1)) - 1), nb - 1);
            }
            cl.Put(out, s.len);
        }
    }
    return out.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_AceEncode IN OUT.ace\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    // Packing comes before the member header is built, because the header states the packed size.
    const std::string packed = Encode(data);
    std::string f;
    f += char(1);
    Put16(f, 0x0001);
    Put32(f, uint32_t(packed.size()));
    Put32(f, uint32_t(data.size()));
    Put32(f, 0x5B8B7600);
    Put32(f, 0x20);
    Put32(f, AceCrc(data));
    f += char(1);
    f += char(3);
    Put16(f, 0x000A);
    Put16(f, 0);
    const std::string name = "data.bin";
    Put16(f, uint32_t(name.size()));
    f += name;
    std::ofstream out(argv[2], std::ios::binary);
    const std::string archive = MainHeader() + Block(f) + packed;
    out.write(archive.data(), std::streamsize(archive.size()));
    return out ? 0 : 1;
}

#include "ZipLegacyEncoders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <queue>
#include <stdexcept>
#include <vector>

#include "LegacyCodecSupport.h"

namespace vexlo::test::legacy {

// ---- shrink -------------------------------------------------------------------------------------
// The writer keeps the reader's table beside its own dictionary and adds each string when the
// reader will: on the code after the one that ends it.

std::string TestShrink(const std::string& data, const ShrinkOptions& opt)
{
    constexpr uint32_t kCodes = 8192;
    constexpr uint16_t kFree = 0xFFFF;
    std::vector<uint16_t> prefix(kCodes, kFree), users(kCodes), freeList(kCodes);
    std::vector<uint8_t> suffix(kCodes);
    for (uint32_t c = 0; c < 257; ++c) prefix[c] = 0;
    for (uint32_t c = 257; c < kCodes; ++c) freeList[c] = uint16_t(c);
    uint32_t nextFree = 257;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;

    BitWriter w;
    unsigned width = 9;
    ShrinkStats st;
    auto put = [&](uint32_t code) {
        while (code >= (1u << width)) {
            w.Put(256, width);
            w.Put(1, width);
            ++width;
        }
        st.maxWidth = width;
        w.Put(code, width);
    };
    auto partialClear = [&]() {
        ++st.clears;
        if (nextFree == kCodes) ++st.fills;
        w.Put(256, width);
        w.Put(2, width);
        std::vector<uint16_t> leaves;
        for (uint32_t c = 257; c < kCodes; ++c)
            if (users[c] == 0) leaves.push_back(uint16_t(c));
        nextFree = kCodes;
        for (auto it = leaves.rbegin(); it != leaves.rend(); ++it) {
            if (prefix[*it] != kFree && prefix[*it] >= 257) --users[prefix[*it]];
            prefix[*it] = kFree;
            users[*it] = 0;
            freeList[--nextFree] = *it;
        }
        dict.clear();
        for (uint32_t c = 257; c < kCodes; ++c)
            if (prefix[c] != kFree) dict.emplace(std::make_pair(uint32_t(prefix[c]), suffix[c]), c);
    };

    const size_t n = data.size();
    int64_t prev = -1;
    size_t prevStart = 0, prevLen = 0, p = 0;
    unsigned fullFor = 0, sent = 0;
    bool forceLiteral = false, clearPending = false;
    while (p < n) {
        uint32_t code = uint8_t(data[p]);
        size_t len = 1;
        if (!forceLiteral) {
            for (auto it = dict.end(); p + len < n && (it = dict.find({code, uint8_t(data[p + len])})) != dict.end(); ++len)
                code = it->second;
            // The string being defined by this very code: the previous one plus its first byte.
            if (prev >= 0 && nextFree < kCodes && prevLen + 1 > len && p + prevLen + 1 <= n &&
                data.compare(p, prevLen, data, prevStart, prevLen) == 0 && data[p + prevLen] == data[prevStart]) {
                code = freeList[nextFree];
                len = prevLen + 1;
                ++st.selfCodes;
            }
        }
        put(code);
        ++sent;
        if (prev >= 0 && nextFree < kCodes) {
            const uint16_t slot = freeList[nextFree++];
            prefix[slot] = uint16_t(prev);
            suffix[slot] = uint8_t(data[p]);
            users[slot] = 0;
            if (prev >= 257) ++users[prev];
            dict.emplace(std::make_pair(uint32_t(prev), uint8_t(data[p])), slot);
        }
        prev = code;
        prevStart = p;
        prevLen = len;
        p += len;
        if (clearPending) {
            // The code before a clear is a literal, so the reader never extends a freed code.
            partialClear();
            clearPending = forceLiteral = false;
            fullFor = 0;
            continue;
        }
        // With clearAfterFull 0 the literal before the clear takes the last free code, so no code is
        // ever read while the table is full (unzip refuses that; 7zz and we accept it).
        const bool fillsNow = opt.clearAfterFull == 0 && nextFree == kCodes - 1;
        if (fillsNow || (nextFree == kCodes && opt.clearAfterFull && ++fullFor >= opt.clearAfterFull) ||
            (opt.earlyClearAt && sent == opt.earlyClearAt)) {
            forceLiteral = clearPending = true;
        }
    }
    if (opt.stats) *opt.stats = st;
    return w.Finish();
}

std::string TestShrinkClassic(const std::string& data, ClassicShrinkStats* stats)
{
    constexpr uint32_t kCodes = 8192;
    constexpr uint16_t kFree = 0xFFFF;
    std::vector<uint16_t> prefix(kCodes, kFree);
    std::vector<uint8_t> suffix(kCodes);
    std::vector<bool> orphan(kCodes);   // made while its prefix code was free
    std::vector<uint16_t> queue;        // codes to give out, in this order
    for (uint32_t c = 257; c < kCodes; ++c) queue.push_back(uint16_t(c));
    size_t next = 0;
    std::map<uint32_t, uint16_t> dict;   // prefix << 8 | byte -> code
    uint32_t lastGiven = 0;
    auto key = [](uint32_t pre, uint8_t b) { return pre << 8 | b; };

    ClassicShrinkStats st;
    BitWriter w;
    unsigned width = 9;
    auto put = [&](uint32_t code) {
        while (code >= (1u << width)) {
            w.Put(256, width);
            w.Put(1, width);
            ++width;
        }
        st.maxWidth = width;
        w.Put(code, width);
    };
    auto clear = [&]() {
        ++st.clears;
        w.Put(256, width);
        w.Put(2, width);
        std::vector<bool> isPrefix(kCodes);
        for (uint32_t c = 257; c < kCodes; ++c)
            if (prefix[c] != kFree) isPrefix[prefix[c]] = true;
        queue.clear();
        next = 0;
        for (uint32_t c = 257; c < kCodes; ++c) {
            if (isPrefix[c]) continue;
            if (c > lastGiven && prefix[c] != kFree) ++st.leavesAboveLast;
            if (prefix[c] != kFree) {
                const auto it = dict.find(key(prefix[c], suffix[c]));
                if (it != dict.end() && it->second == c) dict.erase(it);
                prefix[c] = kFree;
            }
            queue.push_back(uint16_t(c));
        }
    };

    if (data.empty()) return {};
    uint32_t cur = uint8_t(data[0]);
    for (size_t i = 1; i < data.size(); ++i) {
        const uint8_t b = uint8_t(data[i]);
        const auto it = dict.find(key(cur, b));
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        if (cur >= 257 && orphan[cur]) ++st.orphansUsed;
        // A code whose chain runs through the code given out last, below its top: the reader has
        // not made that code yet when it reads this one.
        if (lastGiven >= 257 && cur != lastGiven) {
            unsigned depth = 0;
            for (uint32_t c = cur; c >= 257 && depth < kCodes; c = prefix[c], ++depth)
                if (c == lastGiven) {
                    ++st.pendingUsed;
                    break;
                }
        }
        put(cur);
        if (next == queue.size()) {
            clear();
            if (cur >= 257 && prefix[cur] == kFree) {
                ++st.orphans;
                if (!queue.empty() && queue[0] == cur) ++st.selfRefs;
            }
        }
        if (next < queue.size()) {
            const uint16_t code = queue[next++];
            lastGiven = code;
            orphan[code] = cur >= 257 && prefix[cur] == kFree;
            prefix[code] = uint16_t(cur);
            suffix[code] = b;
            dict[key(cur, b)] = code;
        }
        cur = b;
    }
    put(cur);
    if (stats) *stats = st;
    return w.Finish();
}

// ---- reduce -------------------------------------------------------------------------------------

std::string TestReduce(const std::string& data, unsigned factor, unsigned followerCap)
{
    // Stage 1: bytes with 0x90 escapes for back references.
    const uint32_t maxDist = (1u << factor) * 256, lenMask = 0x7Fu >> (factor - 1);
    const size_t maxLen = 3 + lenMask + 255;
    std::string s;
    std::vector<int64_t> head(1 << 16, -1), chain(data.size(), -1);
    auto hash = [&](size_t i) { return (uint8_t(data[i]) * 251u + uint8_t(data[i + 1]) * 13u + uint8_t(data[i + 2])) & 0xFFFF; };
    auto insert = [&](size_t i) {
        if (i + 2 < data.size()) {
            const uint32_t h = hash(i);
            chain[i] = head[h];
            head[h] = int64_t(i);
        }
    };
    for (size_t i = 0; i < data.size();) {
        size_t bestLen = 0, bestDist = 0;
        if (i + 2 < data.size()) {
            int64_t cand = head[hash(i)];
            for (int depth = 0; cand >= 0 && depth < 48; ++depth, cand = chain[size_t(cand)]) {
                const size_t d = i - size_t(cand);
                if (d > maxDist) break;
                size_t l = 0;
                while (l < maxLen && i + l < data.size() && data[size_t(cand) + l] == data[i + l]) ++l;
                const uint32_t v = uint32_t((d - 1) >> 8) << (8 - factor);
                if (l >= 3 && l > bestLen && !(v == 0 && l == 3)) {
                    bestLen = l;
                    bestDist = d;
                }
            }
        }
        if (bestLen) {
            const uint32_t extra = uint32_t(bestLen - 3);
            const uint32_t low = std::min(extra, lenMask);
            s += char(0x90);
            s += char((uint32_t((bestDist - 1) >> 8) << (8 - factor)) | low);
            if (low == lenMask) s += char(extra - lenMask);
            s += char((bestDist - 1) & 0xFF);
            for (size_t k = 0; k < bestLen; ++k) insert(i + k);
            i += bestLen;
        } else {
            s += data[i];
            if (uint8_t(data[i]) == 0x90) s += char(0);
            insert(i);
            ++i;
        }
    }
    // Stage 2: follower sets, most frequent first; some byte values get small or empty sets.
    std::vector<std::array<uint32_t, 256>> freq(256);
    for (auto& f : freq) f.fill(0);
    uint8_t last = 0;
    for (unsigned char c : s) {
        ++freq[last][c];
        last = c;
    }
    std::vector<std::vector<uint8_t>> sets(256);
    for (unsigned x = 0; x < 256; ++x) {
        std::vector<uint8_t> order;
        for (unsigned c = 0; c < 256; ++c)
            if (freq[x][c]) order.push_back(uint8_t(c));
        std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return freq[x][a] > freq[x][b]; });
        const unsigned cap = std::min(followerCap, x % 7 == 3 ? 0u : x % 5 == 1 ? 3u : 32u);
        if (order.size() > cap) order.resize(cap);
        sets[x] = order;
    }
    BitWriter w;
    for (int x = 255; x >= 0; --x) {
        w.Put(uint32_t(sets[x].size()), 6);
        for (uint8_t c : sets[x]) w.Put(c, 8);
    }
    auto indexBits = [](size_t n) { return n <= 2 ? 1u : n <= 4 ? 2u : n <= 8 ? 3u : n <= 16 ? 4u : 5u; };
    last = 0;
    for (unsigned char c : s) {
        const auto& set = sets[last];
        if (set.empty()) {
            w.Put(c, 8);
        } else {
            const auto it = std::find(set.begin(), set.end(), c);
            if (it == set.end()) {
                w.Put(1, 1);
                w.Put(c, 8);
            } else {
                w.Put(0, 1);
                w.Put(uint32_t(it - set.begin()), indexBits(set.size()));
            }
        }
        last = c;
    }
    return w.Finish();
}

// ---- implode ------------------------------------------------------------------------------------

namespace {

// Huffman code lengths (1..16) for every symbol; the result is always a complete code.
std::vector<uint8_t> CodeLengths(std::vector<uint64_t> freq)
{
    const size_t n = freq.size();
    for (;;) {
        struct Node {
            uint64_t f;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t i = 0; i < n; ++i) {
            nodes.push_back({freq[i] + 1, -1, -1});
            q.push({freq[i] + 1, int(i)});
        }
        while (q.size() > 1) {
            const auto a = q.top();
            q.pop();
            const auto b = q.top();
            q.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            q.push({a.first + b.first, int(nodes.size() - 1)});
        }
        std::vector<uint8_t> len(n);
        std::vector<std::pair<int, unsigned>> stack{{q.top().second, 0}};
        unsigned maxLen = 0;
        while (!stack.empty()) {
            const auto [i, d] = stack.back();
            stack.pop_back();
            if (nodes[i].left < 0) {
                len[size_t(i)] = uint8_t(d);
                maxLen = std::max(maxLen, d);
            } else {
                stack.push_back({nodes[i].left, d + 1});
                stack.push_back({nodes[i].right, d + 1});
            }
        }
        if (maxLen <= 16) return len;
        for (auto& f : freq) f /= 4;
    }
}

struct Code {
    std::vector<uint8_t> len;
    std::vector<uint32_t> code;   // canonical; the stream carries its complement
    explicit Code(const std::vector<uint8_t>& lengths) : len(lengths), code(lengths.size())
    {
        std::array<uint32_t, 18> count{}, next{};
        for (uint8_t l : len) ++count[l];
        uint32_t c = 0;
        for (unsigned l = 1; l <= 16; ++l) {
            c = (c + count[l - 1]) << 1;
            next[l] = c;
        }
        // count[0] is zero (every symbol has a length), so the first code of length 1 is 0.
        for (size_t s = 0; s < len.size(); ++s) code[s] = next[len[s]]++;
    }
    void Put(BitWriter& w, unsigned sym) const
    {
        for (int i = len[sym] - 1; i >= 0; --i) w.Put(((~code[sym]) >> i) & 1u, 1);
    }
    std::string Tree() const
    {
        std::string runs;
        for (size_t i = 0; i < len.size();) {
            size_t j = i;
            while (j < len.size() && j - i < 16 && len[j] == len[i]) ++j;
            runs += char(((j - i - 1) << 4) | (len[i] - 1));
            i = j;
        }
        return char(runs.size() - 1) + runs;
    }
};

}  // namespace

std::string TestImplode(const std::string& data, bool bigWindow, bool literalTree, ImplodeStats* stats)
{
    ImplodeStats st;
    const unsigned lowBits = bigWindow ? 7 : 6;
    const size_t maxDist = size_t(64) << lowBits;
    const size_t minLen = literalTree ? 3 : 2, maxLen = minLen + 63 + 255;
    struct Token {
        uint32_t lit;   // or the length for a match
        uint32_t dist;  // 0 for a literal
    };
    std::vector<Token> tokens;
    std::vector<int64_t> head(1 << 16, -1), chain(data.size(), -1);
    auto hash = [&](size_t i) { return (uint8_t(data[i]) * 2654435761u ^ uint8_t(data[i + 1]) * 40503u) & 0xFFFF; };
    for (size_t i = 0; i < data.size();) {
        size_t bestLen = 0, bestDist = 0;
        if (i + 1 < data.size()) {
            int64_t cand = head[hash(i)];
            for (int depth = 0; cand >= 0 && depth < 48; ++depth, cand = chain[size_t(cand)]) {
                const size_t d = i - size_t(cand);
                if (d > maxDist) break;
                size_t l = 0;
                while (l < maxLen && i + l < data.size() && data[size_t(cand) + l] == data[i + l]) ++l;
                if (l >= minLen && l > bestLen) {
                    bestLen = l;
                    bestDist = d;
                }
            }
        }
        const size_t step = bestLen ? bestLen : 1;
        tokens.push_back(bestLen ? Token{uint32_t(bestLen), uint32_t(bestDist)} : Token{uint8_t(data[i]), 0});
        for (size_t k = 0; k < step; ++k)
            if (i + k + 1 < data.size()) {
                const uint32_t h = hash(i + k);
                chain[i + k] = head[h];
                head[h] = int64_t(i + k);
            }
        i += step;
    }
    std::vector<uint64_t> litF(256), lenF(64), distF(64);
    for (const Token& t : tokens) {
        if (!t.dist) {
            ++litF[t.lit];
            continue;
        }
        ++lenF[std::min<size_t>(t.lit - minLen, 63)];
        ++distF[(t.dist - 1) >> lowBits];
    }
    const Code lit(CodeLengths(litF)), len(CodeLengths(lenF)), dist(CodeLengths(distF));
    std::string out;
    if (literalTree) out += lit.Tree();
    out += len.Tree();
    out += dist.Tree();
    BitWriter w;
    for (const Token& t : tokens) {
        if (!t.dist) {
            w.Put(1, 1);
            if (literalTree) lit.Put(w, t.lit);
            else w.Put(t.lit, 8);
            continue;
        }
        w.Put(0, 1);
        w.Put((t.dist - 1) & ((1u << lowBits) - 1), lowBits);
        dist.Put(w, (t.dist - 1) >> lowBits);
        const uint32_t l = t.lit - uint32_t(minLen);
        len.Put(w, std::min<uint32_t>(l, 63));
        if (l >= 63) {
            w.Put(l - 63, 8);
            ++st.longLengths;
        }
        st.farthest = std::max(st.farthest, t.dist);
    }
    if (stats) *stats = st;
    return out + w.Finish();
}

}  // namespace vexlo::test::legacy

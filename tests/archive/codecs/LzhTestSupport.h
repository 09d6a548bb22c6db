// Helpers of the LZH codec tests: running a decoder or encoder over strings, a bit writer for
// hand-made streams, minimal LHA and ARJ header readers (to find an entry's packed data in an
// archive a peer made) and a minimal LHA writer (to hand our streams to the peers).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/codecs/Codec.h"
#include "archive/codecs/LzhEncoder.h"
#include "archive/codecs/LzhufDecoder.h"

namespace vexlo::test::lzh {

struct Decoded {
    archive::CodecResult r;
    std::string out;
};

// Runs the decoder once over packed. A small chunk forces many refills, and writeHook can refuse a
// write or set the cancel flag from inside the run.
inline Decoded RunDecoder(archive::IDecoder& d, const std::string& packed, uint64_t maxOut, size_t chunk = 4096,
                          const bool* cancel = nullptr, archive::CodecWriteFn writeHook = {})
{
    size_t pos = 0;
    Decoded res;
    archive::CodecReadFn rd = [&](uint8_t* b, size_t cap) {
        // At the end of packed this is 0, which tells the decoder that no input is left. A chunk
        // of 0 would look the same from the start.
        const size_t n = std::min({cap, chunk, packed.size() - pos});
        std::memcpy(b, packed.data() + pos, n);
        pos += n;
        return n;
    };
    archive::CodecWriteFn wr = [&](const uint8_t* p, size_t n) {
        // Appended before the hook is asked, so out also holds a piece that the hook refuses.
        res.out.append(reinterpret_cast<const char*>(p), n);
        return writeHook ? writeHook(p, n) : true;
    };
    res.r = d.Run(rd, wr, maxOut, cancel);
    return res;
}

struct Encoded {
    std::string packed;
    bool unpackable = false;
};

// Feeds `data` in pieces of `piece` bytes (0: all at once).
inline Encoded RunEncoder(archive::LzhEncoder::Params p, const std::string& data, bool giveUp = false,
                          size_t piece = 0)
{
    Encoded e;
    archive::LzhEncoder::Options opt;
    opt.giveUpWhenNotSmaller = giveUp;
    // The callback writes into e.packed through a reference, so e must outlive the encoder's last
    // output, which Finish may still produce.
    archive::LzhEncoder enc(p, [&](const uint8_t* b, size_t n) { e.packed.append(reinterpret_cast<const char*>(b), n); },
                            opt);
    const auto* src = reinterpret_cast<const uint8_t*>(data.data());
    // The loop steps by piece, so it must not be 0, not even for empty data.
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t off = 0; off < data.size(); off += piece) enc.Write(src + off, std::min(piece, data.size() - off));
    // Needed for empty input too. Unpackable is read afterwards, when the outcome is settled.
    enc.Finish();
    e.unpackable = enc.Unpackable();
    return e;
}

// Most significant bit first, as the LZH formats read.
class BitWriter {
public:
    // Writes the low n bits of v, highest first: Put(4, 5) appends 0101. Bits collect in acc_ and
    // move to out_ once eight are there.
    void Put(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = uint8_t((acc_ << 1) | ((v >> i) & 1));
            if (++bits_ == 8) {
                out_.push_back(char(acc_));
                acc_ = 0;
                bits_ = 0;
            }
        }
    }
    // A 3-bit/unary code length as the position and pre-tables write them.
    void PutPtLen(int k)
    {
        // Up to 6 the length is three plain bits. From 7 on it is k - 4 ones and a zero: 7 gives
        // 1110, and 17 gives 14 bits, 0x3FFE.
        if (k <= 6) Put(3, uint32_t(k));
        else Put(k - 3, (1u << (k - 3)) - 2);
    }
    // Pads the last byte with zero bits, so whatever is put afterwards starts on a byte boundary.
    std::string Finish()
    {
        while (bits_ != 0) Put(1, 0);
        return out_;
    }

private:
    std::string out_;
    // Between calls it holds the bits_ newest bits, 0 to 7 of them, at its low end.
    uint8_t acc_ = 0;
    int bits_ = 0;
};

// Reads n bytes, at most 4, as a little-endian number. at() throws on an offset past the end, so a
// damaged header cannot cause a read outside the string.
inline uint32_t Le(const std::string& s, size_t off, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(s.at(off + size_t(i)));
    return v;
}

// Low byte first: 0x1234 in two bytes appends 34, then 12. Bits above n bytes are dropped.
inline void PutLe(std::string& s, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

struct Entry {
    std::string method;   // "-lh5-" or, for ARJ, "m1" .. "m4"
    std::string name;
    // Counted from the start of the archive string, not from the entry's header.
    size_t dataOffset = 0;
    uint32_t packedSize = 0;
    uint32_t size = 0;
    // Filled in by ReadLha; ReadArj leaves it and level at 0.
    uint16_t crc16 = 0;
    int level = 0;
};

// Walks an LHA archive (levels 0, 1 and 2); stops quietly at anything it does not understand.
inline std::vector<Entry> ReadLha(const std::string& a)
{
    std::vector<Entry> list;
    size_t off = 0;
    // 22 bytes reach up to the level and name-length fields read below. A zero first byte is the
    // archive's end mark.
    while (off + 22 <= a.size() && a[off] != 0) {
        Entry e;
        e.method = a.substr(off + 2, 5);
        e.packedSize = Le(a, off + 7, 4);
        e.size = Le(a, off + 11, 4);
        e.level = uint8_t(a[off + 20]);
        size_t next = 0;
        if (e.level == 0 || e.level == 1) {
            const size_t h = uint8_t(a[off]);
            const size_t n = uint8_t(a[off + 21]);
            if (off + 24 + n > a.size()) break;
            e.name = a.substr(off + 22, n);
            e.crc16 = uint16_t(Le(a, off + 22 + n, 2));
            // The size byte h does not count itself or the checksum byte, hence + 2.
            size_t data = off + h + 2;
            uint32_t extTotal = 0;
            if (e.level == 1) {
                // In level 1 the base header ends with the size of the first extended header. Each
                // size includes the two bytes at that header's end which give the next one, so the
                // next size sits at data - 2.
                size_t ext = Le(a, off + h, 2);
                while (ext != 0 && data + ext <= a.size()) {
                    extTotal += uint32_t(ext);
                    data += ext;
                    ext = Le(a, data - 2, 2);
                }
                if (ext != 0) break;
            }
            e.dataOffset = data;
            // The level 1 size field counts the extended headers together with the data; for level
            // 0 extTotal is 0.
            e.packedSize -= extTotal;
            next = data + e.packedSize;
        } else if (e.level == 2) {
            // In level 2 this is the size of the whole header, including the extended ones, so the
            // data starts at off + h.
            const size_t h = Le(a, off, 2);
            e.crc16 = uint16_t(Le(a, off + 21, 2));
            size_t p = off + 24;
            size_t ext = Le(a, p, 2);
            p += 2;
            while (ext >= 3 && p + ext <= off + h) {
                // Type 1 holds the file name. The size covers the type byte, the name and the
                // two-byte next size, hence ext - 3.
                if (a[p] == 1) e.name = a.substr(p + 1, ext - 3);
                p += ext;
                ext = Le(a, p - 2, 2);
            }
            e.dataOffset = off + h;
            next = off + h + e.packedSize;
        } else {
            break;
        }
        // An entry must end inside the archive and move the offset forward, or the loop might not
        // finish.
        if (next > a.size() || next <= off) break;
        list.push_back(e);
        off = next;
    }
    return list;
}

// Walks a one-volume ARJ archive: the main header, then one header per entry.
inline std::vector<Entry> ReadArj(const std::string& a)
{
    std::vector<Entry> list;
    size_t off = 0;
    bool first = true;
    while (off + 4 <= a.size() && uint8_t(a[off]) == 0x60 && uint8_t(a[off + 1]) == 0xEA) {
        const size_t basic = Le(a, off + 2, 2);
        // A header size of 0 marks the end. The 10 bytes around the basic header are the two-byte
        // mark, the size, a four-byte CRC and an extended header size, taken to be 0.
        if (basic == 0 || off + basic + 10 > a.size()) break;
        const size_t firstSize = uint8_t(a[off + 4]);
        Entry e;
        e.method = "m" + std::to_string(int(uint8_t(a[off + 9])));
        e.packedSize = Le(a, off + 16, 4);
        e.size = Le(a, off + 20, 4);
        // The name follows the first part of the header and ends at its zero byte, where the
        // string constructor stops.
        e.name = std::string(a.c_str() + off + 4 + firstSize);
        e.dataOffset = off + basic + 10;
        size_t next = e.dataOffset;
        // The main header describes the archive and has no data behind it, so the first entry
        // header follows directly.
        if (!first) {
            next += e.packedSize;
            list.push_back(e);
        }
        first = false;
        off = next;
    }
    return list;
}

// Works bit by bit from 0, lowest bit first. "123456789" gives 0xBB3D, the usual check value of
// this CRC.
inline uint16_t Crc16Arc(const std::string& s)
{
    uint16_t crc = 0;
    for (unsigned char ch : s) {
        crc ^= ch;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// One entry of a minimal LHA archive: a level-0 or level-2 header, then the data.
inline std::string LhaEntry(const std::string& method, const std::string& name, const std::string& packed,
                            const std::string& original, int level)
{
    // Taken over the unpacked data, because a peer checks what it has extracted.
    const uint16_t crc = Crc16Arc(original);
    std::string h;
    // A level other than 0 gives a level-2 header.
    if (level == 0) {
        std::string body = method;
        PutLe(body, uint32_t(packed.size()), 4);
        PutLe(body, uint32_t(original.size()), 4);
        PutLe(body, 0x5A8A6000, 4);   // DOS date-time 2025-04-10 12:00
        body.push_back(0x20);
        body.push_back(0);
        body.push_back(char(name.size()));
        body += name;
        PutLe(body, crc, 2);
        // The checksum covers what follows the first two bytes. The body is 22 bytes plus the name
        // and its size must fit in one byte, so a name may have at most 233 bytes.
        uint8_t sum = 0;
        for (unsigned char ch : body) sum = uint8_t(sum + ch);
        h.push_back(char(body.size()));
        h.push_back(char(sum));
        h += body;
    } else {
        std::string body = method;
        PutLe(body, uint32_t(packed.size()), 4);
        PutLe(body, uint32_t(original.size()), 4);
        PutLe(body, 1744286400, 4);   // Unix time
        body.push_back(0x20);
        body.push_back(2);
        PutLe(body, crc, 2);
        body.push_back('U');
        // Extended headers: the header's own CRC-16 (filled in below), then the name.
        PutLe(body, 5, 2);
        body.push_back(0);
        const size_t crcAt = body.size();
        // The header CRC is computed with its own field at zero, so zeros hold the place until the
        // header is complete.
        PutLe(body, 0, 2);
        PutLe(body, uint32_t(name.size() + 3), 2);
        body.push_back(1);
        body += name;
        PutLe(body, 0, 2);
        // The size includes its own two bytes: an 11-byte name gives 43 + 2 = 45.
        PutLe(h, uint32_t(body.size() + 2), 2);
        h += body;
        const uint16_t hcrc = Crc16Arc(h);
        // crcAt was measured in body, before the two size bytes were put in front, hence the 2.
        h[2 + crcAt] = char(hcrc & 0xFF);
        h[2 + crcAt + 1] = char(hcrc >> 8);
    }
    return h + packed;
}

// The distance prefix code: the upper six bits v of a distance take lengths 3 (v 0), 4 (1-3),
// 5 (4-11), 6 (12-23), 7 (24-47) and 8 (48-63), codes counting up in that order.
struct LzhufPrefixCode {
    int len[64];
    uint32_t code[64];
    LzhufPrefixCode()
    {
        // Value 0 takes 32 of the 256 slots and gets code 000; value 1 starts at 32 and gets 32 >>
        // 4 = 0010; value 4 starts at 80 and gets 01010. The lengths use up exactly 256 slots.
        uint32_t next = 0;   // as an 8-bit left-aligned value
        for (int v = 0; v < 64; ++v) {
            len[v] = v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
            code[v] = next >> (8 - len[v]);
            next += 1u << (8 - len[v]);
        }
    }
};

// LZHUF coding with a hash-chain match finder over a history that starts as 4,036 blanks; with
// `matchBlanks` false no match reaches back into them.
inline std::string LzhufEncode(const std::string& data, bool matchBlanks = true)
{
    constexpr int kPrefill = archive::LzhufDecoder::kN - archive::LzhufDecoder::kF;
    static const LzhufPrefixCode prefix;
    const std::string hist = std::string(kPrefill, ' ') + data;
    // head gives the newest position for a hash and prev the one before it; -1 ends a chain.
    std::vector<int> head(1 << 16, -1), prev(hist.size(), -1);
    auto hash = [&](size_t p) { return (uint8_t(hist[p]) << 8 ^ uint8_t(hist[p + 1]) << 4 ^ uint8_t(hist[p + 2])) & 0xFFFF; };
    auto insert = [&](size_t p) {
        // The hash reads three bytes, so the last two positions are not entered.
        if (p + 2 < hist.size()) {
            prev[p] = head[hash(p)];
            head[hash(p)] = int(p);
        }
    };
    if (matchBlanks)
        for (size_t p = 0; p < size_t(kPrefill); ++p) insert(p);

    archive::LzhufTree tree;
    tree.Start();
    BitWriter w;
    // The walk from leaf to root yields the bits in reverse, so they are written back to front.
    // Update must come after the write, because the decoder can adapt its tree only once it knows
    // the symbol.
    auto putSymbol = [&](int c) {
        std::vector<int> bitsUp;
        for (int k = tree.prnt[c + archive::LzhufTree::kT]; k != archive::LzhufTree::kR; k = tree.prnt[k]) bitsUp.push_back(k & 1);
        for (auto it = bitsUp.rbegin(); it != bitsUp.rend(); ++it) w.Put(1, uint32_t(*it));
        tree.Update(c);
    };
    size_t p = kPrefill;
    while (p < hist.size()) {
        int bestLen = 0, bestDist = 0;
        const int limit = int(std::min<size_t>(archive::LzhufDecoder::kF, hist.size() - p));
        if (limit >= 3) {
            int chain = 256;
            for (int cand = head[hash(p)]; cand >= 0 && chain-- > 0; cand = prev[size_t(cand)]) {
                const int dist = int(p) - cand;
                // Positions fall along a chain, so the candidates after the first one out of reach
                // are farther still.
                if (dist > archive::LzhufDecoder::kN) break;
                int l = 0;
                while (l < limit && hist[size_t(cand + l)] == hist[p + size_t(l)]) ++l;
                // Chains run from the nearest position outward, and only a longer match replaces
                // the best, so the shortest distance wins a tie.
                if (l > bestLen) bestLen = l, bestDist = dist;
            }
        }
        if (bestLen >= 3) {
            putSymbol(bestLen + 253);
            // Distance 100 gives i = 99: the upper part 1 is written as 0010, the lower six bits,
            // 35, as they are.
            const uint32_t i = uint32_t(bestDist - 1);
            w.Put(prefix.len[i >> 6], prefix.code[i >> 6]);
            w.Put(6, i & 63);
            // Positions inside the match enter the chains too, so later matches can start there.
            for (int k = 0; k < bestLen; ++k) insert(p++);
        } else {
            putSymbol(uint8_t(hist[p]));
            insert(p++);
        }
    }
    return w.Finish();
}

}  // namespace vexlo::test::lzh

// A small writer of ACE coded streams for the tests: the bit output (32-bit little-endian words,
// most significant bit first), codes with their transmitted widths, LZ77 symbols and mode
// instructions. Widths are sent with low = 0 and modulus 12, every difference coded with 4 bits;
// no runs. Enough to build every case a decoder must take or reject.
#pragma once

#include "archive/formats/ace/AceBits.h"
#include "archive/formats/ace/zivUnACE.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::test::acelz {

class BitWriter {
public:
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used_ == 0) words_.push_back(0);
            if ((v >> i) & 1) words_.back() |= 1u << (31 - used_);
            used_ = (used_ + 1) % 32;
        }
    }
    std::string Bytes() const {
        std::string s;
        for (uint32_t w : words_)
            for (int k = 0; k < 4; ++k) s += char((w >> (8 * k)) & 0xFF);
        return s;
    }

private:
    std::vector<uint32_t> words_;
    int used_ = 0;
};

// Code words of a set of widths, assigned as the decoder assigns them.
struct Code {
    std::vector<uint8_t> widths;
    std::vector<uint32_t> words;
    int maxWidth = 11;
    Code() = default;
    Code(std::vector<uint8_t> w, int maxW) : widths(std::move(w)), words(widths.size(), 0), maxWidth(maxW) {
        std::vector<uint8_t> sw = widths;
        std::vector<uint16_t> sym(widths.size());
        for (size_t k = 0; k < sym.size(); ++k) sym[k] = uint16_t(k);
        archive::SortAceWidths(sw.data(), sym.data(), int(sw.size()));
        int used = 0;
        while (used < int(sw.size()) && sw[used] != 0) ++used;
        uint32_t fill = 0;
        for (int k = used - 1; k >= 0; --k) {
            words[sym[k]] = fill >> (maxWidth - sw[k]);
            fill += 1u << (maxWidth - sw[k]);
        }
    }
    void Put(BitWriter& out, int symbol) const { out.Put(words[size_t(symbol)], widths[size_t(symbol)]); }
};

// Sends `widths` as a transmitted code (the count is widths.size()).
inline void PutCode(BitWriter& out, const std::vector<uint8_t>& widths) {
    out.Put(uint32_t(widths.size() - 1), 9);
    out.Put(0, 4);    // low
    out.Put(12, 4);   // M
    const Code small(std::vector<uint8_t>(13, 4), 7);
    for (int k = 0; k < 13; ++k) out.Put(4, 3);
    int v = 0;
    for (uint8_t w : widths) {
        const int e = (int(w) - v + 12) % 12;
        small.Put(out, e);
        v = w;
    }
}

// A main code where every literal and the given other symbols have width 9 (all fit: at most 285
// symbols of 9 bits in an 11-bit table), and a length code of 256 symbols of width 8.
inline std::vector<uint8_t> FlatMain() { return std::vector<uint8_t>(285, 9); }
inline std::vector<uint8_t> FlatLengths() { return std::vector<uint8_t>(256, 8); }

// An LZ77 block writer over flat codes.
class LzWriter {
public:
    explicit LzWriter(uint32_t blockCount, std::vector<uint8_t> main = FlatMain(),
                      std::vector<uint8_t> lens = FlatLengths())
        : main_(main, 11), lens_(lens, 11) {
        PutCode(out, main);
        PutCode(out, lens);
        out.Put(blockCount, 15);
    }
    void Literal(uint8_t b) { main_.Put(out, b); }
    void Literals(const std::string& s) {
        for (char c : s) Literal(uint8_t(c));
    }
    // A match with a new distance code x (distance x + 1) of `len` bytes.
    void Match(uint32_t x, uint32_t len) {
        int n = 0;
        while ((x >> n) != 0) ++n;
        main_.Put(out, 260 + n);
        if (n >= 2) out.Put(x & ((1u << (n - 1)) - 1), n - 1);
        const uint32_t bonus = x <= 255 ? 2 : x <= 8191 ? 3 : 4;
        lens_.Put(out, int(len - bonus));
    }
    void Repeat(int k, uint32_t len) {
        main_.Put(out, 256 + k);
        lens_.Put(out, int(len - (k < 2 ? 2 : 3)));
    }
    void Symbol(int s) { main_.Put(out, s); }
    void Instruction(int mode, int a = 0, int b = 0) {
        main_.Put(out, 283);
        out.Put(uint32_t(mode), 8);
        if (mode == 1) {
            out.Put(uint32_t(a), 8);
            out.Put(uint32_t(b), 17);
        } else if (mode == 2) {
            out.Put(uint32_t(a), 8);
        }
    }
    std::string Bytes() const { return out.Bytes(); }
    BitWriter out;

private:
    Code main_, lens_;
};

// A compressed comment of literals only.
inline std::string CommentBytes(const std::string& text) {
    BitWriter b;
    b.Put(uint32_t(text.size()), 15);
    const std::vector<uint8_t> widths(285, 9);
    PutCode(b, widths);
    const Code c(widths, 11);
    for (char ch : text) c.Put(b, uint8_t(ch));
    return b.Bytes();
}

// --- archive headers ------------------------------------------------------------------------

inline void Put16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A header: its check value (the low half of the CRC-32 register, not inverted, over the body),
// its size, then the body.
inline std::string Block(const std::string& body) {
    const uint32_t reg = ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::string h;
    Put16(h, reg & 0xFFFF);
    Put16(h, uint32_t(body.size()));
    return h + body;
}

inline uint32_t AceCrc(const std::string& data) {
    return ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

inline std::string MainHeader(uint16_t flags = 0, uint8_t volume = 0, const std::string& comment = "") {
    std::string m;
    if (!comment.empty()) flags |= archive::aceMainComment;
    m += char(0);
    Put16(m, flags);
    m += "**ACE**";
    m += char(20);   // version to extract
    m += char(20);   // version of the creator
    m += char(2);    // host: Win32
    m += char(volume);
    Put32(m, 0x5B8B7600);
    m += std::string(8, '\0');
    if (!comment.empty()) {
        Put16(m, uint32_t(comment.size()));
        m += comment;
    }
    return Block(m);
}

}  // namespace vexlo::test::acelz

// Fixture makers for the old DOS formats: ARC/PAK entries of every method (run-length, crunch
// with either hash, dynamic LZW through compress), CRC-16, and small helpers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vexlo::test::legacy {

inline uint16_t Crc16(const std::string& d) {
    uint16_t crc = 0;
    for (unsigned char c : d) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

inline void Le16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}

// ARC run-length coding: runs of 4 to 255 bytes as c 0x90 n; 0x90 itself as 0x90 0.
inline std::string RleEncode(const std::string& d) {
    std::string o;
    for (size_t i = 0; i < d.size();) {
        const char c = d[i];
        if (uint8_t(c) == 0x90) {
            o += "\x90";
            o += '\0';
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < d.size() && d[i + n] == c && n < 255) ++n;
        if (n >= 4) {
            o += c;
            o += "\x90";
            o += char(n);
        } else {
            o.append(n, c);
        }
        i += n;
    }
    return o;
}

// 12-bit LZW of the crunch methods: codes are the slots a hash of (prefix, byte) picks.
class Cruncher {
public:
    explicit Cruncher(bool newHash) : newHash_(newHash) {
        for (unsigned c = 0; c < 256; ++c) Add(kNone, uint8_t(c));
    }
    std::string Encode(const std::string& d) {
        if (d.empty()) return {};
        int w = Find(kNone, uint8_t(d[0]));
        unsigned freeEntries = 4096 - 256;
        for (size_t i = 1; i < d.size(); ++i) {
            const uint8_t c = uint8_t(d[i]);
            const int s = Find(uint16_t(w), c);
            if (s >= 0) {
                w = s;
                continue;
            }
            Emit(unsigned(w));
            if (freeEntries) {
                Add(uint16_t(w), c);
                --freeEntries;
            }
            w = Find(kNone, c);
        }
        Emit(unsigned(w));
        if (half_) out_ += char(acc_ << 4);
        return out_;
    }

private:
    static constexpr uint16_t kNone = 0xFFFF;
    struct Entry {
        bool used = false;
        uint16_t next = 0, pred = 0;
        uint8_t foll = 0;
    };
    unsigned Hash(uint16_t p, uint8_t f) const {
        const uint32_t k = (uint32_t(p) + f) & 0xFFFF;
        if (newHash_) return (k * 15073u) & 4095;
        const uint32_t q = k | 0x0800;
        return ((q * q) >> 6) & 4095;
    }
    int Find(uint16_t p, uint8_t f) const {
        unsigned s = Hash(p, f);
        for (;;) {
            if (t_[s].used && t_[s].pred == p && t_[s].foll == f) return int(s);
            if (!t_[s].used || t_[s].next == 0) return -1;
            s = t_[s].next;
        }
    }
    void Add(uint16_t p, uint8_t f) {
        unsigned s = Hash(p, f);
        if (t_[s].used) {
            unsigned end = s;
            while (t_[end].next) end = t_[end].next;
            s = (end + 101) & 4095;
            while (t_[s].used) s = (s + 1) & 4095;
            t_[end].next = uint16_t(s);
        }
        t_[s] = Entry{true, 0, p, f};
    }
    void Emit(unsigned code) {
        if (!half_) {
            out_ += char(code >> 4);
            acc_ = code & 15;
            half_ = true;
        } else {
            out_ += char((acc_ << 4) | (code >> 8));
            out_ += char(code & 0xFF);
            half_ = false;
        }
    }
    bool newHash_;
    std::array<Entry, 4096> t_{};
    std::string out_;
    unsigned acc_ = 0;
    bool half_ = false;
};

// compress's block-mode LZW of `bits` bits without its 3-byte header (ARC methods 8 and 9).
inline std::string CompressLzw(const std::filesystem::path& dir, const std::string& d, int bits) {
    WriteFile(dir / "lzw.in", d);
    RunResult r = Shell("compress -c -b" + std::to_string(bits) + " lzw.in > lzw.out", dir.string());
    std::string z = ReadFile(dir / "lzw.out");
    return z.size() >= 3 ? z.substr(3) : std::string();
}

// The packed data of `d` for ARC header type `method` (1-9).
inline std::string ArcPack(const std::filesystem::path& dir, int method, const std::string& d) {
    switch (method) {
    case 1: case 2: return d;
    case 3: return RleEncode(d);
    case 5: return Cruncher(false).Encode(d);
    case 6: return Cruncher(false).Encode(RleEncode(d));
    case 7: return Cruncher(true).Encode(RleEncode(d));
    case 8: return std::string(1, '\x0C') + CompressLzw(dir, RleEncode(d), 12);
    case 9: return CompressLzw(dir, d, 13);
    default: return d;
    }
}

// One ARC record: header type, 8.3 name, packed data, the unpacked data's size and CRC.
inline std::string ArcRecord(int type, const std::string& name, const std::string& packed, const std::string& plain,
                             uint16_t date = 0x5A8E, uint16_t time = 0x6000) {
    std::string h = "\x1A";
    h += char(type);
    std::string n = name.substr(0, 12);
    n.resize(13, '\0');
    h += n;
    Le32(h, uint32_t(packed.size()));
    Le16(h, date);
    Le16(h, time);
    Le16(h, Crc16(plain));
    if (type != 1) Le32(h, uint32_t(plain.size()));
    return h + packed;
}

// Compares two trees naming only the entries that differ (the contents can be large).
inline std::string TreeDiff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string d;
    for (auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end()) d += "only left: " + k + "\n";
        else if (it->second != v)
            d += "differs: " + k + " (" + std::to_string(v.size()) + " / " + std::to_string(it->second.size()) + " bytes)\n";
    }
    for (auto& [k, v] : b)
        if (!a.count(k)) d += "only right: " + k + "\n";
    return d;
}

inline std::string ArcEnd() { return std::string("\x1A\0", 2); }

}  // namespace vexlo::test::legacy

// Fixture makers for the old DOS formats: ARC/PAK entries of every method (run-length, crunch
// with either hash, dynamic LZW through compress), CRC-16, and small helpers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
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

// The CRC-16 of LHA headers: the same polynomial as ARC's.
inline uint16_t Crc16Lha(const std::string& d);

inline void Le16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}

inline uint16_t Crc16Lha(const std::string& d) { return Crc16(d); }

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


// Bits packed least significant first.
class LsbWriter {
public:
    void Put(uint32_t v, int n) {
        acc_ |= uint64_t(v) << bits_;
        bits_ += n;
        while (bits_ >= 8) {
            out_ += char(acc_ & 0xFF);
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    std::string Finish() {
        if (bits_) out_ += char(acc_ & 0xFF);
        acc_ = 0;
        bits_ = 0;
        return out_;
    }

private:
    std::string out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// ZOO's LZD: LZW of 9 to 13 bits, 256 clears (sent when the table is full), 257 ends.
inline std::string LzdEncode(const std::string& d) {
    LsbWriter w;
    std::unordered_map<uint32_t, uint16_t> dict;
    unsigned next = 258, width = 9, limit = 512, decNext = 258;
    bool first = true;
    auto send = [&](unsigned code) {
        w.Put(code, int(width));
        // The reader adds a string for every code but the first after a clear.
        if (first) first = false;
        else if (decNext < 8192 && ++decNext >= limit && width < 13) {
            ++width;
            limit <<= 1;
        }
    };
    if (!d.empty()) {
        uint32_t cur = uint8_t(d[0]);
        for (size_t i = 1; i < d.size(); ++i) {
            const uint8_t c = uint8_t(d[i]);
            const uint32_t key = (cur << 8) | c;
            auto it = dict.find(key);
            if (it != dict.end()) {
                cur = it->second;
                continue;
            }
            send(cur);
            if (next < 8192) {
                dict[key] = uint16_t(next++);
            } else {
                w.Put(256, int(width));
                dict.clear();
                next = 258;
                width = 9;
                limit = 512;
                decNext = 258;
                first = true;
            }
            cur = c;
        }
        send(cur);
    }
    w.Put(257, int(width));
    return w.Finish();
}

struct ZooItem {
    int method;           // 0 stored, 1 LZD, 2 -lh5-
    std::string name;     // 8.3 name
    std::string packed;
    std::string plain;
    std::string longName, folder;
    bool deleted = false;
};

// A ZOO archive: the header, then each entry's 58-byte directory record, its long name and folder,
// its data; the chain ends with an empty record whose next position is 0.
inline std::string ZooArchive(const std::vector<ZooItem>& items) {
    std::string a = "ZOO 2.10 Archive.\x1a";
    a.resize(20, '\0');
    Le32(a, 0xFDC4A7DC);
    Le32(a, 42);
    Le32(a, uint32_t(-42));
    a += "\x02\x01\x01";
    Le32(a, 0);
    Le16(a, 0);
    a += '\x01';
    a.resize(42, '\0');
    for (const ZooItem& it : items) {
        const size_t at = a.size();
        const size_t var = it.longName.size() + it.folder.size();
        const uint32_t data = uint32_t(at + 58 + var), next = uint32_t(data + it.packed.size());
        std::string e;
        Le32(e, 0xFDC4A7DC);
        e += '\x02';
        e += char(it.method);
        Le32(e, next);
        Le32(e, data);
        Le16(e, 0x5A8E);
        Le16(e, 0x6000);
        Le16(e, Crc16(it.plain));
        Le32(e, uint32_t(it.plain.size()));
        Le32(e, uint32_t(it.packed.size()));
        e += it.method == 2 ? std::string("\x02\x01", 2) : std::string("\x01\x00", 2);
        e += it.deleted ? '\x01' : '\0';
        e += '\0';
        Le32(e, 0);
        Le16(e, 0);
        std::string n = it.name.substr(0, 12);
        n.resize(13, '\0');
        e += n;
        Le16(e, uint16_t(5 + var));
        e += '\x7F';
        Le16(e, 0);
        e += char(it.longName.size());
        e += char(it.folder.size());
        a += e + it.longName + it.folder + it.packed;
    }
    std::string end;
    Le32(end, 0xFDC4A7DC);
    end.resize(58, '\0');
    return a + end;
}

}  // namespace vexlo::test::legacy

// A small RAR 5 generator for tests: stored files and redirection records (hard links, file
// copies) after the published header layout: signature, main header, file headers with their
// extra area, end header; every header with its CRC-32.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::test {

inline std::string Rar5VInt(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += char(b);
    } while (v);
    return out;
}

inline std::string Rar5Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

inline uint32_t Rar5Crc(const std::string& s) {
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// One header: CRC-32, size, type, flags, extra area size and data size when present, the body,
// the extra area; then the data.
inline std::string Rar5Header(uint64_t type, const std::string& body, const std::string& extra = {},
                              const std::string* data = nullptr) {
    uint64_t flags = 0;
    if (!extra.empty()) flags |= 1;
    if (data) flags |= 2;
    std::string f = Rar5VInt(type) + Rar5VInt(flags);
    if (!extra.empty()) f += Rar5VInt(extra.size());
    if (data) f += Rar5VInt(data->size());
    f += body + extra;
    const std::string sized = Rar5VInt(f.size()) + f;
    return Rar5Le32(Rar5Crc(sized)) + sized + (data ? *data : std::string());
}

struct Rar5Item {
    std::string Name;
    std::string Data;          // stored content (plain files)
    int Redirect = 0;          // 4 hard link, 5 file copy
    std::string Target;        // the entry a redirection names
    uint64_t DeclaredSize = 0; // unpacked size of a redirection (that of its target)
};

inline std::string Rar5Archive(const std::vector<Rar5Item>& items) {
    std::string a("Rar!\x1a\x07\x01\x00", 8);
    a += Rar5Header(1, Rar5VInt(0));
    for (const Rar5Item& it : items) {
        const bool redir = it.Redirect != 0;
        std::string body = Rar5VInt(0x02 | 0x04);   // Unix time and data CRC present
        body += Rar5VInt(redir ? it.DeclaredSize : it.Data.size());
        body += Rar5VInt(0100644);
        body += Rar5Le32(1700000000);
        body += Rar5Le32(Rar5Crc(redir ? std::string() : it.Data));
        body += Rar5VInt(0);   // version 0, stored
        body += Rar5VInt(1);   // Unix
        body += Rar5VInt(it.Name.size()) + it.Name;
        std::string extra;
        if (redir) {
            const std::string rec = Rar5VInt(5) + Rar5VInt(uint64_t(it.Redirect)) + Rar5VInt(0) +
                                    Rar5VInt(it.Target.size()) + it.Target;
            extra = Rar5VInt(rec.size()) + rec;
        }
        const std::string data = redir ? std::string() : it.Data;
        a += Rar5Header(2, body, extra, &data);
    }
    a += Rar5Header(5, Rar5VInt(0));
    return a;
}

// A RAR 4 archive of stored files (marker, main header, file headers, end block; header CRC is the
// low half of the CRC-32 from the type byte on).
inline std::string Rar4StoredArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    auto put16 = [](std::string& s, uint32_t v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    auto header = [&](uint8_t type, uint16_t flags, const std::string& body) {
        std::string rest(1, char(type));
        put16(rest, flags);
        put16(rest, uint32_t(7 + body.size()));
        rest += body;
        std::string h;
        put16(h, Rar5Crc(rest) & 0xFFFF);
        return h + rest;
    };
    std::string a("Rar!\x1a\x07\x00", 7);
    a += header(0x73, 0, std::string(6, '\0'));
    for (const auto& [name, data] : files) {
        std::string body = Rar5Le32(uint32_t(data.size())) + Rar5Le32(uint32_t(data.size()));
        body += char(3);   // Unix
        body += Rar5Le32(Rar5Crc(data)) + Rar5Le32(0x5A8E6000);
        body += char(20);
        body += char(0x30);   // stored
        put16(body, uint32_t(name.size()));
        body += Rar5Le32(0100644u << 16 | 0x20) + name;
        a += header(0x74, 0x8000, body) + data;
    }
    return a + header(0x7B, 0x4000, "");
}

}  // namespace vexlo::test

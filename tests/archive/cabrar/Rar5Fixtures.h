// A small RAR 5 generator for tests: stored files and redirection records (hard links, file
// copies) after the published header layout: signature, main header, file headers with their
// extra area, end header; every header with its CRC-32.
#pragma once

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/pbkdf2.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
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

// A RAR 5 archive whose headers are encrypted (the archive encryption header, then every header
// behind a 16-byte IV, AES-256-CBC padded to the block size); the files' data is stored plainly.
inline std::string Rar5WithEncryptedHeaders(const std::string& password,
                                     const std::vector<std::pair<std::string, std::string>>& files) {
    uint8_t salt[16];
    for (int i = 0; i < 16; ++i) salt[i] = uint8_t(i * 7 + 1);
    uint8_t key[32];
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), 1u << 15, 16, salt, 32, key);
    int ivSeed = 0;
    auto encrypt = [&](const std::string& h) {
        uint8_t iv[16];
        for (int i = 0; i < 16; ++i) iv[i] = uint8_t(ivSeed * 31 + i * 13 + 5);
        ++ivSeed;
        std::string padded = h + std::string((16 - h.size() % 16) % 16, '\0');
        std::string out(padded.size(), '\0');
        struct CBC_CTX(struct aes256_ctx, AES_BLOCK_SIZE) ctx;
        aes256_set_encrypt_key(&ctx.ctx, key);
        CBC_SET_IV(&ctx, iv);
        CBC_ENCRYPT(&ctx, aes256_encrypt, padded.size(), reinterpret_cast<uint8_t*>(out.data()),
                    reinterpret_cast<const uint8_t*>(padded.data()));
        return std::string(reinterpret_cast<char*>(iv), 16) + out;
    };
    std::string a("Rar!\x1a\x07\x01\x00", 8);
    a += Rar5Header(4, Rar5VInt(0) + Rar5VInt(0) + char(15) + std::string(reinterpret_cast<char*>(salt), 16));
    a += encrypt(Rar5Header(1, Rar5VInt(0)));
    for (const auto& [name, data] : files) {
        const std::string body = Rar5VInt(0x04) + Rar5VInt(data.size()) + Rar5VInt(0100644) + Rar5Le32(Rar5Crc(data)) +
                                 Rar5VInt(0) + Rar5VInt(1) + Rar5VInt(name.size()) + name;
        // The header alone is encrypted; its data follows it as it is.
        const std::string h = Rar5Header(2, body, {}, &data);
        a += encrypt(h.substr(0, h.size() - data.size())) + data;
    }
    return a + encrypt(Rar5Header(5, Rar5VInt(0)));
}

}  // namespace vexlo::test

// Small ZIP archives built byte by byte for reader tests (hostile names, symlink entries, lying
// sizes, overlap bombs), where no peer tool would write what the test needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::test {

struct ZipFixtureEntry {
    ZipFixtureEntry(std::string n, std::string d, int h = 3, uint32_t attr = 0100644u << 16, uint16_t m = 0,
                 std::string p = {}, int64_t declared = -1)
        : name(std::move(n)), data(std::move(d)), host(h), externalAttr(attr), method(m), packed(std::move(p)),
          declaredUnpacked(declared) {}
    std::string name;
    std::string data;             // stored as is (method 0) unless `packed` is given
    int host;                     // "version made by" high byte: 0 MS-DOS, 3 Unix
    uint32_t externalAttr;
    uint16_t method;
    std::string packed;           // the data as stored for other methods
    int64_t declaredUnpacked;     // -1: data.size()
};

inline void PutLE(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
}

inline std::string MakeZip(const std::vector<ZipFixtureEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        const std::string& stored = e.method == 0 ? e.data : e.packed;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        const uint64_t unp = e.declaredUnpacked >= 0 ? uint64_t(e.declaredUnpacked) : e.data.size();
        const uint64_t offset = out.size();
        std::string lh;
        PutLE(lh, 0x04034B50, 4);
        PutLE(lh, 20, 2);
        PutLE(lh, 0, 2);
        PutLE(lh, e.method, 2);
        PutLE(lh, 0x5A210000, 4);
        PutLE(lh, crc, 4);
        PutLE(lh, stored.size(), 4);
        PutLE(lh, unp, 4);
        PutLE(lh, e.name.size(), 2);
        PutLE(lh, 0, 2);
        out += lh + e.name + stored;
        std::string ch;
        PutLE(ch, 0x02014B50, 4);
        PutLE(ch, uint64_t(e.host) << 8 | 20, 2);
        PutLE(ch, 20, 2);
        PutLE(ch, 0, 2);
        PutLE(ch, e.method, 2);
        PutLE(ch, 0x5A210000, 4);
        PutLE(ch, crc, 4);
        PutLE(ch, stored.size(), 4);
        PutLE(ch, unp, 4);
        PutLE(ch, e.name.size(), 2);
        PutLE(ch, 0, 2);
        PutLE(ch, 0, 2);
        PutLE(ch, 0, 2);
        PutLE(ch, 0, 2);
        PutLE(ch, e.externalAttr, 4);
        PutLE(ch, offset, 4);
        central += ch + e.name;
    }
    const uint64_t dirOffset = out.size();
    out += central;
    PutLE(out, 0x06054B50, 4);
    PutLE(out, 0, 4);
    PutLE(out, entries.size(), 2);
    PutLE(out, entries.size(), 2);
    PutLE(out, central.size(), 4);
    PutLE(out, dirOffset, 4);
    PutLE(out, 0, 2);
    return out;
}

inline std::string RawDeflateOf(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = uInt(data.size());
    z.next_out = (Bytef*)out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t Crc(const std::string& s) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

inline std::string LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint64_t packed, uint64_t unpacked) {
    std::string h;
    PutLE(h, 0x04034B50, 4);
    PutLE(h, 20, 2);
    PutLE(h, 0, 2);
    PutLE(h, method, 2);
    PutLE(h, 0x5A210000, 4);
    PutLE(h, crc, 4);
    PutLE(h, packed, 4);
    PutLE(h, unpacked, 4);
    PutLE(h, name.size(), 2);
    PutLE(h, 0, 2);
    return h + name;
}

inline std::string CentralRecord(const std::string& name, uint16_t method, uint32_t crc, uint64_t packed, uint64_t unpacked,
                          uint64_t offset, const std::string& extra = {}) {
    std::string c;
    PutLE(c, 0x02014B50, 4);
    PutLE(c, 0x0314, 2);
    PutLE(c, 20, 2);
    PutLE(c, 0, 2);
    PutLE(c, method, 2);
    PutLE(c, 0x5A210000, 4);
    PutLE(c, crc, 4);
    PutLE(c, packed, 4);
    PutLE(c, unpacked, 4);
    PutLE(c, name.size(), 2);
    PutLE(c, extra.size(), 2);
    PutLE(c, 0, 2);
    PutLE(c, 0, 2);
    PutLE(c, 0, 2);
    PutLE(c, 0100644u << 16, 4);
    PutLE(c, offset, 4);
    return c + name + extra;
}

inline std::string EndRecord(size_t entries, size_t dirSize, size_t dirOffset) {
    std::string e;
    PutLE(e, 0x06054B50, 4);
    PutLE(e, 0, 4);
    PutLE(e, entries, 2);
    PutLE(e, entries, 2);
    PutLE(e, dirSize, 4);
    PutLE(e, dirOffset, 4);
    PutLE(e, 0, 2);
    return e;
}

// The overlap bomb: every entry's deflate data first quotes (in a stored block) the local header
// of the next entry, then runs on into the next entry's data; the last holds the one real stream.
// Each entry is a valid deflate stream with a matching CRC, and all of them share the kernel.
inline std::string QuotedOverlapBomb(int entries, size_t kernelSize, uint64_t* totalOut) {
    const std::string zeros(kernelSize, '\0');
    const std::string kernel = RawDeflateOf(zeros);
    std::vector<std::string> names, headers;
    std::vector<uint64_t> packed(static_cast<size_t>(entries)), unpacked(static_cast<size_t>(entries));
    std::vector<uint32_t> crcs(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) names.push_back("bomb" + std::to_string(i));
    headers.resize(size_t(entries));
    // From the last entry backwards: each quotes the header of the one after it.
    for (int i = entries - 1; i >= 0; --i) {
        const size_t k = size_t(i);
        if (i == entries - 1) {
            packed[k] = kernel.size();
            unpacked[k] = zeros.size();
            crcs[k] = Crc(zeros);
        } else {
            const std::string& quoted = headers[k + 1];
            packed[k] = 5 + quoted.size() + packed[k + 1];
            unpacked[k] = quoted.size() + unpacked[k + 1];
            crcs[k] = uint32_t(crc32_combine(Crc(quoted), crcs[k + 1], z_off_t(unpacked[k + 1])));
        }
        headers[k] = LocalHeader(names[k], 8, crcs[k], packed[k], unpacked[k]);
    }
    std::string out, central;
    uint64_t total = 0;
    for (int i = 0; i < entries; ++i) {
        const size_t k = size_t(i);
        central += CentralRecord(names[k], 8, crcs[k], packed[k], unpacked[k], out.size());
        total += unpacked[k];
        out += headers[k];
        if (i + 1 < entries) {
            const std::string& quoted = headers[k + 1];
            out += '\0';   // a stored block, not the last
            PutLE(out, quoted.size(), 2);
            PutLE(out, uint16_t(~quoted.size()), 2);
        }
    }
    out += kernel;
    const size_t dirOffset = out.size();
    out += central + EndRecord(size_t(entries), central.size(), dirOffset);
    if (totalOut) *totalOut = total;
    return out;
}

}  // namespace vexlo::test

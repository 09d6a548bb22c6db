// Small ZIP archives built byte by byte for reader tests (hostile names, symlink entries, lying
// sizes), where no peer tool would write what the test needs.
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

}  // namespace vexlo::test

#include "archive/formats/lha/zivLha_Headers.h"

#include "archive/core/zivBase.h"
#include "archive/core/zivGbls.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {

// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t c = uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8);
        if (c == 0xFFFF) {   // the folder separator of UTF-16 folder names
            out += '/';
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t d = uint32_t(p[i + 2]) | (uint32_t(p[i + 3]) << 8);
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) out += char(c);
        else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
        else { out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
    }
    return out;
}

// Folder names of extended headers: 0xFF (and "\") separate folders.
std::string FolderBytes(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s)
        if (uint8_t(c) == 0xFF) c = '/';
    while (!s.empty() && s.back() == 0) s.pop_back();
    if (!s.empty() && s.back() != '/' && s.back() != '\\') s += '/';
    return s;
}

}  // namespace

char TLzhEntry::MethodChar() const {
    if (Method[0] != '-' || Method[1] != 'l' || Method[2] != 'h' || Method[4] != '-') return 0;
    const char c = Method[3];
    return (c >= '0' && c <= '7') || c == 'd' ? c : 0;
}

uint8_t LhaHeaderChecksum(const uint8_t* header, size_t len) {
    uint8_t sum = 0;
    for (size_t i = 2; i < len; ++i) sum = uint8_t(sum + header[i]);
    return sum;
}

int64_t LhaFirstHeader(TStream32* s, int64_t start, int64_t size) {
    uint8_t b[22];
    if (ReadAt(s, start, b, 1) && b[0] == 0 && start + 128 + 22 <= size && ReadAt(s, start + 128, b, 22) &&
        b[2] == '-' && b[3] == 'l' && b[6] == '-')
        return start + 128;
    return start;
}

LhaStep ReadLhaEntry(TStream32* s, int64_t pos, int64_t size, bool translateOem, TLzhEntry& e) {
    e = TLzhEntry{};
    e.HeaderPos = pos;
    uint8_t h[32];
    if (pos >= size) return LhaStep::End;
    if (!ReadAt(s, pos, h, 1) || h[0] == 0) return LhaStep::End;   // the end mark (or a lone byte)
    if (size - pos < 22 || !ReadAt(s, pos, h, 22)) return LhaStep::Broken;
    memcpy(e.Method, h + 2, 5);
    e.RawPacked = GetLE32(h + 7);
    e.Unpacked = GetLE32(h + 11);
    const uint32_t stamp = GetLE32(h + 15);
    e.Level = h[20];
    std::string dirPart, namePart, uniDir, uniName;
    bool haveUniName = false, haveUniDir = false, haveName = false;
    int64_t unixTime = -1;

    // Extended headers: each holds its type, its data and the size of the next one. The walk is
    // bounded by `limit` (level 1: the packed size; levels 2, 3: the header size) and stops at the
    // first one that does not fit or cannot be read whole.
    auto walkExtended = [&](int64_t at, uint32_t first, int64_t limit, int sizeWidth, int64_t& total) -> bool {
        uint32_t next = first;
        std::vector<uint8_t> buf;
        total = 0;
        while (next != 0) {
            if (next < uint32_t(1 + sizeWidth) || at + int64_t(next) > limit || at + int64_t(next) > size) return false;
            buf.resize(next);
            if (!ReadAt(s, at, buf.data(), int64_t(next))) return false;
            const uint8_t type = buf[0];
            const uint8_t* d = buf.data() + 1;
            const size_t dn = next - 1 - size_t(sizeWidth);
            switch (type) {
            case 0x01: namePart.assign(reinterpret_cast<const char*>(d), dn); haveName = true; break;
            case 0x02: dirPart = FolderBytes(d, dn); break;
            case 0x40: if (dn >= 2) e.Attr = uint8_t(GetLE16(d)); break;
            case 0x44: uniName = Utf16LeToUtf8(d, dn); haveUniName = true; break;
            case 0x45: {
                std::string f = Utf16LeToUtf8(d, dn);
                for (char& c : f)
                    if (uint8_t(c) == 0xFF || c == '\\') c = '/';
                if (!f.empty() && f.back() != '/') f += '/';
                uniDir = f;
                haveUniDir = true;
                break;
            }
            case 0x50: if (dn >= 2) { e.UnixMode = GetLE16(d); e.HasUnixMode = true; } break;
            case 0x54: if (dn >= 4) unixTime = GetLE32(d); break;
            default: break;
            }
            next = sizeWidth == 2 ? GetLE16(buf.data() + next - 2) : GetLE32(buf.data() + next - 4);
            at += int64_t(buf.size());
            total += int64_t(buf.size());
        }
        return true;
    };

    if (e.Level == 0 || e.Level == 1) {
        const int H = h[0];
        const int N = h[21];
        const int64_t baseLen = int64_t(H) + 2;
        const int64_t fixed = 24 + N + (e.Level == 1 ? 3 : 0);
        // Early level-0 headers end with the name and carry no CRC.
        e.HasCrc = !(e.Level == 0 && baseLen == 22 + N);
        if ((baseLen < fixed && e.HasCrc) || pos + baseLen > size) return LhaStep::Broken;
        // A header of 20 bytes holds neither a name nor a CRC: nothing of an entry (a header size
        // below 22 is damage; one-character names of early headers are still read).
        if (!e.HasCrc && N == 0) return LhaStep::Broken;
        std::vector<uint8_t> base(static_cast<size_t>(baseLen));
        if (!ReadAt(s, pos, base.data(), baseLen)) return LhaStep::Broken;
        namePart.assign(reinterpret_cast<const char*>(base.data() + 22), size_t(N));
        haveName = true;
        e.Crc = e.HasCrc ? GetLE16(base.data() + 22 + N) : 0;
        e.Attr = h[19];
        e.DosTime = stamp;
        int64_t extTotal = 0;
        if (e.Level == 1) {
            e.OsId = base[24 + N];
            const uint16_t first = GetLE16(base.data() + baseLen - 2);
            const int64_t limit = pos + baseLen + int64_t(e.RawPacked);
            if (!walkExtended(pos + baseLen, first, limit, 2, extTotal)) return LhaStep::Broken;
            e.Packed = uint32_t(int64_t(e.RawPacked) - extTotal);
        } else {
            e.Packed = e.RawPacked;
            // The Unix extension after the CRC: 'U', a minor version, mtime (4), mode (2), ...
            const int64_t extra = baseLen - (24 + N);
            const uint8_t* x = base.data() + 24 + N;
            if (extra >= 8 && x[0] == 'U') {
                e.OsId = 'U';
                unixTime = GetLE32(x + 2);
                e.UnixMode = GetLE16(x + 6);
                e.HasUnixMode = true;
            }
        }
        e.DataPos = pos + baseLen + extTotal;
    } else if (e.Level == 2 || e.Level == 3) {
        uint8_t f[32];
        const int fixed = e.Level == 2 ? 26 : 32;
        if (pos + fixed > size || !ReadAt(s, pos, f, fixed)) return LhaStep::Broken;
        const int64_t headerSize = e.Level == 2 ? GetLE16(f) : GetLE32(f + 24);
        if (e.Level == 3 && GetLE16(f) != 4) return LhaStep::Broken;
        if (headerSize < fixed || pos + headerSize > size) return LhaStep::Broken;
        e.Crc = GetLE16(f + 21);
        e.OsId = f[23];
        e.Attr = 0x20;
        unixTime = stamp;
        const uint32_t first = e.Level == 2 ? GetLE16(f + 24) : GetLE32(f + 28);
        int64_t extTotal = 0;
        if (!walkExtended(pos + fixed, first, pos + headerSize, e.Level == 2 ? 2 : 4, extTotal)) return LhaStep::Broken;
        e.Packed = e.RawPacked;
        e.DataPos = pos + headerSize;
    } else {
        return LhaStep::Broken;
    }
    if (unixTime >= 0) e.DosTime = UnixToDosTime(unixTime);
    if (e.DataPos + int64_t(e.Packed) > size && e.Packed != 0) {
        // Data cut short: the entry is still read (and fails its check); the walk ends after it.
        e.NextPos = size;
    } else {
        e.NextPos = e.DataPos + int64_t(e.Packed);
    }
    if (e.NextPos <= pos) return LhaStep::Broken;

    // The name: folder part, then the name; 0xFF and "\" separate folders.
    e.RawName = dirPart + namePart;
    std::string name;
    if (haveUniName || haveUniDir) {
        name = (haveUniDir ? uniDir : DecodeEntryName(dirPart, false, translateOem, 0)) +
               (haveUniName ? uniName : DecodeEntryName(namePart, false, translateOem, 0));
    } else {
        std::string raw = e.RawName;
        for (char& c : raw)
            if (uint8_t(c) == 0xFF) c = '/';
        name = DecodeEntryName(raw, false, translateOem, 0);
    }
    for (char& c : name)
        if (c == '\\') c = '/';
    (void)haveName;
    // Unix symbolic links: "name|target", marked by their mode.
    if (e.HasUnixMode && S_ISLNK(e.UnixMode)) {
        const size_t bar = name.find('|');
        if (bar != std::string::npos) {
            e.LinkTarget = name.substr(bar + 1);
            name.resize(bar);
        }
        // A link without its target is unusable (LinkTarget stays empty; the reader refuses it).
        e.IsLink = true;
    }
    if (e.IsDir() && !name.empty() && name.back() != '/') name += '/';
    e.Name = name;
    return LhaStep::Entry;
}

}  // namespace vexlo::archive

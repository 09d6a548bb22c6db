/*
 * Decides whether a RAR archive calls for the outside unar tools, runs them on a pseudo-terminal
 * of their own, and turns what they print into TUnarEntry records. RarNeedsOutsideReader walks the
 * block headers and answers with a reason, or with an empty string when it finds none. UnarList
 * takes the cheapest source first: Rar4Listing from the headers, then lsar's JSON through
 * ParseJson, then the long text listing when a password is wanted. Both lsar runs go through
 * RunOnPrivateTerminal, which blocks its caller but keeps calling the owner's ProcessMessages and
 * GetCancel. The only state kept between calls is the run recorder.
 */
#include "archive/formats/rar/zivRar_Outside.h"
#include "archive/core/zivGbls.h"
#include "archive/formats/rar/zivRar_Walk.h"

#include "archive/core/zivStreams.h"
#include "platform/Process.h"

#include <zlib.h>

#include <dirent.h>
#include <ftw.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace vexlo::archive {

namespace {

// Reported both when lsar is not found and when it is found but cannot be started.
constexpr int E_NO_TOOL = 25103;

// Built byte by byte, so neither alignment nor the host's byte order matters: 34 12 gives 0x1234.
// The caller must have checked that the bytes are there.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends one code point as one to four bytes: 0x20AC becomes E2 82 AC. Both users, the JSON
// escapes and DecodeRar4Name, join surrogate pairs before they call it.
void JsonReaderUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// RAR 1.5 to 4.x: the block chain from the main header on.
std::string ScanRar4(int fd, int64_t size, int64_t pos) {
    std::vector<uint8_t> h;
    // Seven bytes are the fixed part of a block header, so a shorter tail ends the walk. The block
    // limit bounds the time spent on a hostile chain of tiny blocks; reaching it gives no reason,
    // like a normal end.
    for (int blocks = 0; pos + 7 <= size && blocks < 200000; ++blocks) {
        uint8_t b[7];
        if (!ReadFullAt(fd, pos, b, 7)) return {};
        // The layout is CRC at 0, type at 2, flags at 3 and header size at 5. The size counts
        // these seven bytes too, so a smaller value is refused: it would make the CRC length below
        // wrap and could leave pos standing still.
        const uint16_t crc = Le16(b), flags = Le16(b + 3), hsize = Le16(b + 5);
        const uint8_t type = b[2];
        if (hsize < 7 || pos + hsize > size) return {};   // damage: libarchive reports it
        // The header is read again from its first byte, so the offsets used on h below count from
        // the start of the block.
        h.resize(hsize);
        if (!ReadFullAt(fd, pos, h.data(), hsize)) return {};
        // Header CRC: the low half of the CRC-32 from the type byte on (the file header's CRC
        // covers the whole header; RAR 1.5 main headers cover their fixed part only).
        const uint32_t whole = uint32_t(crc32(0L, h.data() + 2, uInt(hsize - 2)));
        const bool crcOk = uint16_t(whole) == crc ||
                           (type == 0x73 && hsize >= 13 && uint16_t(crc32(0L, h.data() + 2, 11)) == crc);
        // A bad check is tolerated on the end block (0x7B), because the walk stops there and takes
        // nothing from it.
        if (!crcOk && type != 0x7B) {
            // A file header of RAR 2.9 or later whose check fails is damage, which libarchive
            // reports as a bad header; unar would take the damaged name or sizes as they are.
            if (type == 0x74 && hsize >= 32 && h[24] >= 29) return {};
            return "a header that libarchive cannot parse (RAR 1.5/2.x layout)";
        }
        // Counts the data bytes that follow the header. It stays zero for blocks that carry none,
        // and the next block then starts right after this header.
        int64_t add = 0;
        if (type == 0x73) {
            // This must be settled at the main header: the blocks after it are ciphertext, and the
            // walk could not read them.
            if (flags & 0x0080) return "encrypted headers";
            if (flags & 0x0008) return "a solid archive";
            if (flags & 0x0002) return "an archive comment";
        } else if (type == 0x74) {
            // The fixed fields of a file header end at offset 32; without this test the reads of
            // the version at 24 and the method at 25 could leave the buffer.
            if (hsize < 32) return {};
            add = Le32(h.data() + 7);
            if (flags & 0x0100) add |= int64_t(Le32(h.data() + 32)) << 32;
            const uint8_t version = h[24], method = h[25];
            if (flags & 0x0004) return "encrypted entries";
            if (flags & 0x0010) return "a solid archive";
            if (flags & 0x0008) return "a file comment";
            // Method 0x30 is stored data, which needs no decoder, so its version does not matter.
            // Otherwise versions 29 to 36 pass, and a version of 20 gives "RAR 2.0 compression".
            if (method != 0x30 && (version < 29 || version > 36))
                return "RAR " + std::to_string(version / 10) + "." + std::to_string(version % 10) + " compression";
        } else if (type == 0x75) {
            return "an archive comment";
        } else if (type == 0x7B) {
            return {};
        } else if (flags & 0x8000) {
            // Flag 0x8000 says that a four-byte data length stands at offset 7, so such a header
            // has at least 11 bytes.
            if (hsize < 11) return {};
            add = Le32(h.data() + 7);
        }
        // A high size word of 0x80000000 or more turns the sum negative, which would move the walk
        // backwards.
        if (add < 0) return {};
        pos += hsize + add;
    }
    return {};
}

// A RAR 3/4 name stored with the "Unicode" flag: the plain bytes, a zero, then the wide name
// coded against them (a high byte, then two-bit commands under a flag byte). Without the zero the
// field is UTF-8. False when the coding runs past its field.
bool DecodeRar4Name(const uint8_t* p, size_t n, std::string& out) {
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(p, 0, n));
    if (!zero) {
        out.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    const size_t plainLen = size_t(zero - p);
    const uint8_t* enc = zero + 1;
    const size_t encLen = n - plainLen - 1;
    std::vector<uint32_t> wide;
    size_t e = 0;
    if (encLen == 0) return false;
    // One high byte is shared by the whole name; commands 1 and 3 put it above a low byte, so that
    // a name in one alphabet needs one byte per character.
    const uint32_t high = enc[e++];
    unsigned flags = 0, flagBits = 0;
    // The plain name fixes the length: decoding stops at one wide unit per plain byte, even if
    // coded bytes remain. The same bound keeps p[wide.size()] inside the plain part.
    while (e < encLen && wide.size() < plainLen) {
        if (flagBits == 0) {
            flags = enc[e++];
            flagBits = 8;
        }
        // The top two bits are the command, and the shift at the end of the loop brings up the
        // next, so one flag byte serves four commands. 0 takes a byte as it is, 1 adds the high
        // byte, 2 takes a full 16-bit unit, 3 is a run. With a high byte of 0x04, command 1 on
        // 0x3F gives 0x043F.
        switch (flags >> 6) {
        case 0:
            if (e >= encLen) return false;
            wide.push_back(enc[e++]);
            break;
        case 1:
            if (e >= encLen) return false;
            wide.push_back(enc[e++] | high << 8);
            break;
        case 2:
            if (e + 1 >= encLen) return false;
            wide.push_back(uint32_t(enc[e]) | uint32_t(enc[e + 1]) << 8);
            e += 2;
            break;
        default: {
            if (e >= encLen) return false;
            // A run takes its characters from the plain name at the current position. 0x03 copies
            // 3 + 2 = 5 of them unchanged; 0x83 also covers five, but adds the correction byte to
            // each, modulo 256, and sets the high byte.
            unsigned len = enc[e++];
            if (len & 0x80) {
                if (e >= encLen) return false;
                const uint8_t corr = enc[e++];
                for (len = (len & 0x7F) + 2; len > 0 && wide.size() < plainLen; --len)
                    wide.push_back(((p[wide.size()] + corr) & 0xFF) | high << 8);
            } else {
                for (len += 2; len > 0 && wide.size() < plainLen; --len) wide.push_back(p[wide.size()]);
            }
        }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    out.clear();
    // The wide units are UTF-16, so a pair is joined first: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A zero or a surrogate without its partner fails the whole name.
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (c == 0 || (c >= 0xD800 && c < 0xE000)) return false;
        JsonReaderUtf8(out, c);
    }
    return true;
}

// Unpacks a DOS date and time, which is local time without a zone; hence mktime, with the daylight
// saving question left to it. Seconds are stored halved and years count from 1980: 0x43314CA5 is
// 2013-09-17 09:37:10.
int64_t DosToUnix(uint32_t dos) {
    struct tm t {};
    t.tm_sec = int(dos & 0x1F) * 2;
    t.tm_min = int(dos >> 5) & 0x3F;
    t.tm_hour = int(dos >> 11) & 0x1F;
    t.tm_mday = int(dos >> 16) & 0x1F;
    t.tm_mon = (int(dos >> 21) & 0x0F) - 1;
    t.tm_year = int(dos >> 25) + 80;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// RAR 5: headers with variable-length fields.
std::string ScanRar5(int fd, int64_t size, int64_t pos) {
    std::vector<uint8_t> h;
    // The smallest block start is a four-byte CRC and one byte of header size. As in ScanRar4,
    // reaching the block limit ends the walk without a reason.
    for (int blocks = 0; pos + 5 <= size && blocks < 200000; ++blocks) {
        uint8_t lead[16] = {};
        const size_t leadLen = size_t(std::min<int64_t>(16, size - pos));
        if (!ReadFullAt(fd, pos, lead, leadLen)) return {};
        // Steps over the CRC, which is not checked here. ReadVInt then moves the position past the
        // size field, whose length varies.
        size_t at = 4;
        uint64_t hsize;
        if (!ReadVInt(lead, leadLen, at, hsize) || hsize == 0 || hsize > (2u << 20)) return {};
        // The header size counts from behind its own field. For a block at 100 with a one-byte
        // size field, the body starts at 105; with 20 header bytes and 1000 data bytes the next
        // block is at 1125.
        const int64_t body = pos + int64_t(at);
        // Compared by subtraction, so that the size read from the file is not added to anything
        // before it has been bounded.
        if (int64_t(hsize) > size - body) return {};
        h.resize(size_t(hsize));
        if (!ReadFullAt(fd, body, h.data(), h.size())) return {};
        size_t q = 0;
        uint64_t type, flags, extraSize = 0, dataSize = 0;
        if (!ReadVInt(h.data(), h.size(), q, type) || !ReadVInt(h.data(), h.size(), q, flags)) return {};
        // The two optional sizes follow in this order and only when their flag is set; otherwise
        // they keep their zeros and the position does not move.
        if ((flags & 1) && !ReadVInt(h.data(), h.size(), q, extraSize)) return {};
        if ((flags & 2) && !ReadVInt(h.data(), h.size(), q, dataSize)) return {};
        if (type == 4) return "encrypted headers";
        if (type == 5) return {};
        // Needed before the subtraction below: the extra area is the tail of the header, and its
        // start is found by counting back from the end.
        if (extraSize > h.size()) return {};
        if (type == 2 || type == 3) {
            // The extra area of a file (or service) header: record 1 is encryption.
            size_t x = h.size() - size_t(extraSize);
            while (x < h.size()) {
                uint64_t recSize, recType;
                // The record size counts from behind its own field, so recEnd is the next record
                // whatever was read of this one. A malformed record ends only the search in this
                // header; the walk over the blocks goes on.
                if (!ReadVInt(h.data(), h.size(), x, recSize) || recSize == 0 || recSize > h.size() - x) break;
                const size_t recEnd = x + size_t(recSize);
                if (ReadVInt(h.data(), recEnd, x, recType) && recType == 1 && type == 2) return "encrypted entries";
                x = recEnd;
            }
        }
        // Bounded while still unsigned: a huge value would turn negative in the conversion below
        // and send the walk backwards.
        if (dataSize > uint64_t(size)) return {};
        pos = body + int64_t(hsize) + int64_t(dataSize);
    }
    return {};
}

// Gives Unix time, or 0 when fewer than the six date and time fields can be read. The zone is
// optional and counts as UTC when absent. The offset is taken away to reach UTC: 09:37:10 +0200
// has off = 200, so 7200 seconds are subtracted, giving 07:37:10.
int64_t ParseDate(const std::string& s) {
    // "2013-09-17 09:37:10 +0000"
    struct tm t {};
    int off = 0;
    char sign = '+';
    if (sscanf(s.c_str(), "%d-%d-%d %d:%d:%d %c%4d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &sign, &off) < 6)
        return 0;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    int64_t v = int64_t(timegm(&t));
    const int64_t offSec = (off / 100) * 3600 + (off % 100) * 60;
    return sign == '-' ? v + offSec : v - offSec;
}

// --- JSON -----------------------------------------------------------------------------------

struct JsonReader {
    // Held by reference: the text must outlive the reader.
    const std::string& s;
    // The next character to read. After a failure it may stand anywhere, which does no harm
    // because one failure ends the whole parse.
    size_t i = 0;
    // Values now open; Value refuses more than 64, so that deeply nested input cannot exhaust the
    // stack. Only the successful way out lowers it again.
    int depth = 0;
    void Space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool Hex4(uint32_t& v) {
        if (i + 4 > s.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Appends the decoded string to out and leaves the cursor behind the closing quote. Bytes
    // other than escapes pass through unchanged, so UTF-8 in the text stays as it is. False when
    // the text ends before the quote or an escape is unknown.
    bool Str(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            const char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t c1;
                if (!Hex4(c1)) return false;
                // Code points above 0xFFFF are written as two escapes. The length test makes sure
                // that six characters, a whole second escape, remain before they are looked at.
                if (c1 >= 0xD800 && c1 < 0xDC00 && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    i += 2;
                    uint32_t c2;
                    if (!Hex4(c2)) return false;
                    if (c2 >= 0xDC00 && c2 < 0xE000) c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                JsonReaderUtf8(out, c1);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    // Reads one value, calling itself for each member or item, and leaves the cursor right behind
    // it. v must be freshly made, since null changes nothing in it. A comma before a closing
    // bracket fails, because a key or a value must follow.
    bool Value(TJson& v) {
        if (++depth > 64) return false;
        Space();
        if (i >= s.size()) return false;
        const char c = s[i];
        bool ok = true;
        if (c == '{') {
            v.Type = TJson::Object;
            ++i;
            Space();
            if (i < s.size() && s[i] == '}') ++i;
            else
                for (;;) {
                    Space();
                    std::string key;
                    if (!Str(key)) return false;
                    Space();
                    if (i >= s.size() || s[i] != ':') return false;
                    ++i;
                    TJson m;
                    if (!Value(m)) return false;
                    // Members keep the order of the text, and a repeated key is stored again; Get
                    // then answers with the first.
                    v.Members.push_back({std::move(key), std::move(m)});
                    Space();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == '}') {
                        ++i;
                        break;
                    }
                    return false;
                }
        } else if (c == '[') {
            v.Type = TJson::Array;
            ++i;
            Space();
            if (i < s.size() && s[i] == ']') ++i;
            else
                for (;;) {
                    TJson m;
                    if (!Value(m)) return false;
                    v.Items.push_back(std::move(m));
                    Space();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == ']') {
                        ++i;
                        break;
                    }
                    return false;
                }
        } else if (c == '"') {
            v.Type = TJson::String;
            ok = Str(v.Str);
        } else if (s.compare(i, 4, "true") == 0) {
            v.Type = TJson::Bool;
            v.Num = 1;
            i += 4;
        } else if (s.compare(i, 5, "false") == 0) {
            v.Type = TJson::Bool;
            i += 5;
        } else if (s.compare(i, 4, "null") == 0) {
            i += 4;
        } else {
            // Numbers are held as doubles, which are exact for integers up to 2^53, enough for the
            // 32-bit CRCs read through Int. A character that starts no value leaves the run empty
            // and fails the parse.
            const size_t start = i;
            while (i < s.size() && (isdigit(uint8_t(s[i])) || strchr("+-.eE", s[i]))) ++i;
            if (i == start) return false;
            v.Type = TJson::Number;
            v.Num = strtod(s.substr(start, i - start).c_str(), nullptr);
        }
        --depth;
        return ok;
    }
};

// Booleans count as numbers, so the yes/no fields of lsar read as 1 or 0. A missing key or a value
// of another type gives dflt.
int64_t Int(const TJson& o, const char* key, int64_t dflt = 0) {
    const TJson* v = o.Get(key);
    return v && (v->Type == TJson::Number || v->Type == TJson::Bool) ? int64_t(v->Num) : dflt;
}

// The number in "20.1 KB (20111 bytes)" or "340 bytes"; in "rw-r--r-- (100644)" the octal one;
// in "(0x0020)" the hexadecimal one.
int64_t NumberIn(const std::string& v, int base) {
    // The last parenthesis is used because the exact figure stands there: "20.1 KB (20111 bytes)"
    // gives 20111, not the rounded 20. strtoll stops at the first character that is not a digit of
    // the base.
    const size_t open = v.rfind('(');
    const std::string s = open == std::string::npos ? v : v.substr(open + 1);
    return int64_t(strtoll(s.c_str(), nullptr, base));
}

// `lsar -L` (which, unlike -json, asks for a password): blocks of "  Key:   value" lines under a
// line naming each entry. Answers False when the text is not such a listing to its end.
bool ParseLongListing(const std::string& text, std::vector<TUnarEntry>& out) {
    // Entries are gathered here and moved to out only at the end, so a False answer leaves out
    // untouched.
    std::vector<TUnarEntry> entries;
    TUnarEntry cur;
    bool inEntry = false, sawIndex = false;
    // Closes the block being read. An entry without a usable "Index in file" line is dropped; cur
    // is reset either way, so no field leaks into the next entry.
    auto flush = [&]() {
        if (inEntry && sawIndex && cur.Index >= 0) entries.push_back(cur);
        cur = TUnarEntry{};
        inEntry = sawIndex = false;
    };
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(from, nl - from);
        from = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("Archive parsing failed") != std::string::npos) return false;
        // Each entry's block begins with its "Name:" line; the lines between blocks (the
        // archive's, the entry's heading) carry nothing the blocks do not.
        if (line.size() < 4 || line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
        // The first colon splits the line, as values may hold colons themselves, such as the time
        // in "Last modified".
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(2, colon - 2);
        size_t vs = colon + 1;
        while (vs < line.size() && line[vs] == ' ') ++vs;
        const std::string value = line.substr(vs);
        if (key == "Name") {
            flush();
            inEntry = true;
            cur.Name = value;
            continue;
        }
        if (!inEntry) continue;
        if (key == "Size") cur.Size = NumberIn(value, 10);
        else if (key == "Compressed size") cur.Packed = NumberIn(value, 10);
        else if (key == "Is a directory") cur.IsDir = value == "Yes";
        else if (key == "Is a link") cur.IsLink = value == "Yes";
        else if (key == "Is encrypted") cur.Encrypted = value == "Yes";
        else if (key == "Last modified") cur.MTime = ParseDate(value);
        else if (key == "Unix permissions") cur.Mode = uint32_t(NumberIn(value, 8));
        else if (key == "Windows file attributes") cur.WinAttr = uint32_t(NumberIn(value, 16));
        else if (key == "Compression type") cur.Method = value;
        else if (key == "Index in file") {
            cur.Index = int(strtol(value.c_str(), nullptr, 10));
            sawIndex = true;
        } else if (key == "RARCRC32" || key == "RAR5CRC32") {
            cur.HasCrc = true;
            cur.Crc = uint32_t(strtoul(value.c_str(), nullptr, 16));
        }
    }
    // The last block has no "Name" line after it to close it.
    flush();
    out = std::move(entries);
    return true;
}

}  // namespace

// Searches in order and gives the first match, or null. The pointer leads into this object and
// holds only as long as its Members are not changed.
const TJson* TJson::Get(const std::string& key) const {
    for (const auto& [k, v] : Members)
        if (k == key) return &v;
    return nullptr;
}

// The text must be one value with nothing but white space behind it. After a False answer, out may
// hold the part that was read.
bool ParseJson(const std::string& text, TJson& out) {
    JsonReader r{text};
    out = TJson{};
    if (!r.Value(out)) return false;
    r.Space();
    return r.i == text.size();
}

// lsar writes binary fields as text of code points 0-255; the UTF-8 of those back to bytes.
static std::string Latin1Bytes(const std::string& utf8) {
    std::string out;
    // A code point from 0x80 to 0xFF takes two UTF-8 bytes: C3 A9 is folded back to E9. A longer
    // sequence cannot stand for one byte, so the answer is then empty.
    for (size_t i = 0; i < utf8.size(); ++i) {
        const uint8_t c = uint8_t(utf8[i]);
        if (c < 0x80) out += char(c);
        else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) out += char(((c & 0x1F) << 6) | (uint8_t(utf8[++i]) & 0x3F));
        else return {};
    }
    return out;
}

std::string UnarTool(const char* name) { return platform::FindExecutable(name); }

// Empty means that no reason was found, which covers a file that cannot be opened or has no RAR
// chain as well as one with plain headers. Otherwise the text names the first feature met.
std::string RarNeedsOutsideReader(const std::string& fileName) {
    const int fd = OpenRegularForReading(fileName);
    if (fd < 0) return {};
    struct stat st;
    std::string why;
    if (fstat(fd, &st) == 0) {
        const int64_t size = st.st_size;
        int64_t pos = 0;
        const int kind = RarChainStart(fd, size, true, pos);
        if (kind == 4) why = ScanRar4(fd, size, pos);
        else if (kind == 5) why = ScanRar5(fd, size, pos);
    }
    close(fd);
    return why;
}

// Lists the entries from the headers alone, all or nothing: on any doubt out is emptied and the
// answer is False, and UnarList then asks lsar. It is therefore stricter than ScanRar4, where
// damage merely ends the walk.
bool Rar4Listing(const std::string& fileName, std::vector<TUnarEntry>& out) {
    out.clear();
    const int fd = OpenRegularForReading(fileName);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    const int64_t size = st.st_size;
    int64_t pos = 0;
    bool ok = RarChainStart(fd, size, true, pos) == 4;
    std::vector<uint8_t> h;
    bool sawMain = false;
    for (int blocks = 0; ok && pos + 7 <= size; ++blocks) {
        // Unlike in ScanRar4, reaching the limit is a failure, since a listing cut short must not
        // pass for a full one.
        if (blocks >= 1000000) {
            ok = false;
            break;
        }
        uint8_t b[7];
        if (!ReadFullAt(fd, pos, b, 7)) {
            ok = false;
            break;
        }
        const uint16_t crc = Le16(b), flags = Le16(b + 3), hsize = Le16(b + 5);
        const uint8_t type = b[2];
        if (hsize < 7 || pos + hsize > size) {
            ok = false;
            break;
        }
        h.resize(hsize);
        if (!ReadFullAt(fd, pos, h.data(), hsize)) {
            ok = false;
            break;
        }
        const uint32_t whole = uint32_t(crc32(0L, h.data() + 2, uInt(hsize - 2)));
        const bool crcOk = uint16_t(whole) == crc ||
                           (type == 0x73 && hsize >= 13 && uint16_t(crc32(0L, h.data() + 2, 11)) == crc);
        if (!crcOk && type != 0x7B) {
            ok = false;
            break;
        }
        int64_t add = 0;
        if (type == 0x73) {
            // Encrypted headers cannot be read here; a volume set is left to lsar, which follows it.
            if (flags & 0x0081) ok = false;
            sawMain = true;
        } else if (type == 0x74) {
            if (!sawMain || hsize < 32) {
                ok = false;
                break;
            }
            const bool large = flags & 0x0100;
            // A large entry has two more words, the high halves of the packed and unpacked sizes
            // at 32 and 36, which push the name to 40.
            const size_t nameAt = large ? 40 : 32;
            const size_t nameLen = Le16(h.data() + 26);
            // The offset is tested before the subtraction, which would wrap otherwise; the same
            // test proves that the words at 32 and 36 exist. Flags 0x0003 mark data continued from
            // or into another volume, which one file cannot describe.
            if (nameAt > hsize || nameLen > hsize - nameAt || nameLen == 0 || (flags & 0x0003)) {
                ok = false;
                break;
            }
            add = Le32(h.data() + 7);
            TUnarEntry e;
            // Numbered by position among the file headers, folders included; other block types do
            // not count.
            e.Index = int(out.size());
            e.Packed = add;
            e.Size = Le32(h.data() + 11);
            if (large) {
                add |= int64_t(Le32(h.data() + 32)) << 32;
                e.Packed = add;
                e.Size |= int64_t(Le32(h.data() + 36)) << 32;
            }
            // The host system decides what the attribute word means: 3 is Unix, where it is the
            // file mode; for others it is kept as Windows attributes.
            const uint8_t host = h[15];
            e.HasCrc = true;
            e.Crc = Le32(h.data() + 16);
            e.MTime = DosToUnix(Le32(h.data() + 20));
            const uint32_t attr = Le32(h.data() + 28);
            const uint8_t* name = h.data() + nameAt;
            if (flags & 0x0200) {
                if (!DecodeRar4Name(name, nameLen, e.Name)) ok = false;
            } else {
                // Legacy code pages are guessed by lsar: only plain ASCII is taken as it is.
                for (size_t i = 0; i < nameLen; ++i)
                    if (name[i] >= 0x80 || name[i] == 0) ok = false;
                e.Name.assign(reinterpret_cast<const char*>(name), nameLen);
            }
            if (!ok) break;
            // Names get forward slashes, and a folder's trailing slash is dropped, as IsDir
            // carries that fact.
            std::replace(e.Name.begin(), e.Name.end(), '\\', '/');
            while (!e.Name.empty() && e.Name.back() == '/') e.Name.pop_back();
            e.Encrypted = flags & 0x0004;
            // A folder is what the dictionary bits say, whatever its attributes (as lsar has it).
            if (host == 3) {
                e.Mode = attr;
                e.IsLink = S_ISLNK(attr);
            } else {
                e.WinAttr = attr;
            }
            e.IsDir = (flags & 0x00E0) == 0x00E0;
            // A folder has no data for a CRC to be compared with.
            if (e.IsDir) e.HasCrc = false;
            e.Method = h[25] == 0x30 ? "None" : "RAR";
            out.push_back(std::move(e));
        } else if (type == 0x7B) {
            // Leaves the block loop. The end block is not required: a chain that simply runs out
            // of bytes is accepted too.
            break;
        } else if (flags & 0x8000) {
            if (hsize < 11) {
                ok = false;
                break;
            }
            add = Le32(h.data() + 7);
        }
        // Keeps the addition below within range, since the size comes from the file.
        if (add < 0 || add > size) {
            ok = false;
            break;
        }
        pos += hsize + add;
    }
    close(fd);
    if (!ok || !sawMain) out.clear();
    return ok && sawMain;
}

namespace {
// A local static, made on first use, so there is one recorder for the whole process.
std::function<void(const std::vector<std::string>&)>& RunRecorder() {
    static std::function<void(const std::vector<std::string>&)> f;
    return f;
}
}  // namespace

namespace {
constexpr char kWorkPrefix[] = ".vexlo-rar-";
}  // namespace

// mkdtemp creates the folder, open to its owner only, and fills in the six X in place, giving a
// name like ".vexlo-rar-4711-aB3xYz". Empty on failure. Removing the folder is left to the caller.
std::string MakeOutsideWorkFolder(const std::string& dir) {
    std::string tmpl = AppendDirTail(dir) + kWorkPrefix + std::to_string(getpid()) + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// An empty function turns recording off again, as each run tests the recorder before calling it.
void SetOutsideRunRecorder(std::function<void(const std::vector<std::string>&)> recorder) {
    RunRecorder() = std::move(recorder);
}

// Runs argv and appends its output and error text to output. Answers the exit status, 128 plus the
// signal number, -1 when no process could be made, -2 when stopped by cancelling or for want of a
// password, -3 when the output grew too large. argv[0] must be a path, since execve does not
// search PATH; a failed exec shows as 127, not -1.
int RunOnPrivateTerminal(TZipCommon& owner, const std::vector<std::string>& argv,
                         const std::function<bool(std::string&)>& answer, std::string& output, bool* prompted) {
    if (RunRecorder()) RunRecorder()(argv);
    if (prompted) *prompted = false;
    // The master side reads the program's output and types the password. O_NOCTTY keeps the
    // terminal from becoming this process's own, and O_CLOEXEC keeps it out of the started
    // program.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char slaveName[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        close(master);
        return -1;
    }
    const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return -1;
    }
    // Raw: the program's output passes unchanged, nothing typed is echoed back.
    struct termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // The program runs in a session of its own whose controlling terminal is this one (the slave
    // is opened again in the child after setsid). It dies with this process: the parent-death
    // signal is set between fork and exec, and a parent that died before it was set is caught by
    // the getppid test. Everything the child needs is made before the fork; the child itself calls
    // only async-signal-safe functions.
    std::vector<std::string> env = platform::EnvironmentWith({"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
    // These arrays point into env and argCopy, which must stay unchanged until the fork.
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = getpid();
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);   // no handler of ours runs in the child
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the defaults are restored for the
        // program.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGHUP, SIGPIPE, SIGTERM, SIGINT}) sigaction(sig, &dfl, nullptr);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        if (setsid() < 0) _exit(127);
        // Opened without O_NOCTTY: a session leader that has no terminal gets this one as its
        // controlling terminal, which is why setsid must come first.
        const int tty = open(slaveName, O_RDWR);
        if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0) _exit(127);
        if (tty > 2) close(tty);
        // The signal mask survives exec. Left blocked, the SIGTERM used below to stop the program
        // would have no effect.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const int rc = pid < 0 ? errno : 0;
    // Only the child's side may stay open; while this copy existed, the master would see no
    // hang-up when the program ends.
    close(slave);
    if (rc != 0) {
        close(master);
        return -1;
    }
    static const char kPrompt[] = "Password (will not be shown):";
    // Offset in output just behind the last prompt dealt with, so that no prompt is answered
    // twice.
    size_t answeredUpTo = 0;
    constexpr size_t kMaxOutput = size_t(256) << 20;
    bool stopped = false, tooLarge = false;
    int status = 0;
    bool ended = false;
    char buf[65536];
    // Takes at most one buffer and tells whether anything came. Timeout, hang-up and error all
    // give False, and the main loop does not end on that: waitpid decides, so a terminal that the
    // child has not opened yet does no harm.
    auto drain = [&](int timeoutMs) {
        struct pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) return false;
        output.append(buf, size_t(got));
        return true;
    };
    size_t scanFrom = 0;   // the prompt is looked for in what came since the last look
    while (!ended) {
        drain(20);
        const size_t at = output.find(kPrompt, std::max(answeredUpTo, scanFrom));
        // Steps back by the length of the prompt, 29 characters, so that one split between two
        // reads is still found: with 1000 bytes of output, the next look starts at 971.
        scanFrom = output.size() >= sizeof kPrompt ? output.size() - (sizeof kPrompt - 1) : 0;
        if (at != std::string::npos) {
            answeredUpTo = at + sizeof kPrompt - 1;
            if (prompted) *prompted = true;
            std::string pw;
            // An empty password counts as a refusal, like a missing answer function.
            if (answer && answer(pw) && !pw.empty()) {
                pw += '\n';
                ssize_t off = 0;
                while (off < ssize_t(pw.size())) {
                    const ssize_t w = write(master, pw.data() + off, pw.size() - size_t(off));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) break;
                    off += w;
                }
                // The copy in this buffer is not kept.
                explicit_bzero(pw.data(), pw.size());
            } else {
                // The loop goes on after the signal until waitpid has collected the program, so no
                // dead process is left behind.
                stopped = true;
                kill(pid, SIGTERM);
            }
        }
        // Called on each turn; as drain waits at most 20 ms, the owner stays responsive and a
        // cancel is noticed soon.
        owner.ProcessMessages();
        if (!stopped && output.size() > kMaxOutput) {
            // lsar's listing of a solid archive grows with the square of its entries: past this
            // bound the program is stopped rather than the memory of this process exhausted.
            stopped = tooLarge = true;
            kill(pid, SIGTERM);
        }
        if (!stopped && owner.GetCancel()) {
            stopped = true;
            kill(pid, SIGTERM);
        }
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) ended = true;
        else if (w < 0 && errno != EINTR) ended = true;
    }
    // Output may still lie in the terminal after the program has ended; it is fetched without
    // waiting, under the same size limit.
    while (output.size() <= kMaxOutput && drain(0)) {
    }
    close(master);
    // Tested before stopped, because both are set in this case. The huge text is replaced by the
    // message.
    if (tooLarge) {
        output = "the program's output passed 256 MiB (a solid archive of very many entries?) and it was stopped";
        return -3;
    }
    if (stopped) return -2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // As shells report it: a program ended by signal 9 gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// False only when lsar is missing or cannot be started. True does not mean success: the caller
// must look at out.Complete, and at Message, GaveUp and WrongPasswords when it is not set.
bool UnarList(TZipCommon& owner, const std::string& fileName, const std::function<bool(std::string&)>& answer,
              TUnarListing& out) {
    out = TUnarListing{};
    // A single RAR 1.5-4.x file with readable headers: its entries come from the headers, in
    // lsar's numbering. lsar -json would describe the whole solid stream again in every entry,
    // which makes its output grow with the square of the entry count.
    if (Rar4Listing(fileName, out.Entries)) {
        out.Complete = true;
        out.Volumes.push_back(fileName);
        return true;
    }
    const std::string tool = UnarTool("lsar");
    if (tool.empty()) {
        owner.DoError(fileName, "lsar not found: install the unar package", owner.VolumeName, E_NO_TOOL);
        return false;
    }
    bool gaveUp = false;
    // Notes a refused question, so that the caller can tell giving up from a wrong password.
    auto ask = [&](std::string& pw) {
        const bool ok = answer && answer(pw);
        if (!ok) gaveUp = true;
        return ok;
    };
    std::string text;
    // -nr: an archive stored inside is an entry like any other.
    out.ExitCode = RunOnPrivateTerminal(owner, {tool, "-nr", "-j", "--", fileName}, ask, text, &out.Prompted);
    out.GaveUp = gaveUp;
    if (out.ExitCode == -1) {
        owner.DoError(fileName, "lsar could not be started", owner.VolumeName, E_NO_TOOL);
        return false;
    }
    // The runtime's own warnings (dated "lsar[pid:tid]" lines, e.g. about an impossible date) share
    // the terminal with the document: they are taken out.
    {
        std::string clean;
        size_t from = 0;
        // Such a line begins with a date, so it has a digit first and a dash in fifth place. The
        // length test also makes line[4] safe to read.
        while (from < text.size()) {
            size_t nl = text.find('\n', from);
            nl = nl == std::string::npos ? text.size() : nl + 1;
            const std::string line = text.substr(from, nl - from);
            const bool warning = line.size() > 24 && isdigit(uint8_t(line[0])) && line[4] == '-' &&
                                 line.find(" lsar[") != std::string::npos;
            if (!warning) clean += line;
            from = nl;
        }
        text.swap(clean);
    }
    // lsar -json takes no password at a prompt: an archive with encrypted headers says so.
    if (text.find("requires a password") != std::string::npos) out.Prompted = true;
    // The JSON document follows whatever lsar said before it.
    const size_t brace = text.find("{\n");
    TJson doc;
    if (brace != std::string::npos) {
        const size_t end = text.rfind('}');
        if (end != std::string::npos && end > brace && ParseJson(text.substr(brace, end - brace + 1), doc)) {
            // A document that parses is not enough: lsar must also have ended with status 0.
            out.Complete = out.ExitCode == 0;
        }
    }
    if (!out.Complete) {
        // An interrupted listing leaves the document unfinished: its entries are not used; its
        // message is the line lsar wrote that is not part of the document.
        size_t from = 0;
        while (from < text.size()) {
            // npos is the largest value, so a last line without a line end runs to the end of the
            // text. The last line that fits becomes the message.
            const size_t nl = std::min(text.find('\n', from), text.size());
            const std::string line = text.substr(from, nl - from);
            if (!line.empty() && line[0] != ' ' && line[0] != '{' && line[0] != '}' && line[0] != ']')
                out.Message = line;
            from = nl + 1;
        }
    }
    while (!out.Message.empty() && (out.Message.back() == '\n' || out.Message.back() == '\r')) out.Message.pop_back();
    if (!out.Complete && out.Prompted) {
        // Encrypted headers: the long listing, which takes the password at its prompt. lsar asks
        // once per run; a wrong password is reported and the listing runs again, as long as the
        // answer gives another password (the owner's attempts bound the questions).
        for (;;) {
            std::string longText;
            bool asked = false;
            // Reset for each run, since the flag must describe the latest question only.
            gaveUp = false;
            out.ExitCode = RunOnPrivateTerminal(owner, {tool, "-nr", "-L", "--", fileName}, ask, longText, &asked);
            out.GaveUp = gaveUp;
            if (out.ExitCode == 0 && ParseLongListing(longText, out.Entries)) {
                out.Complete = true;
                // Nothing of it can be read without the password.
                for (TUnarEntry& e : out.Entries) e.Encrypted = true;
                out.Volumes.push_back(fileName);
                break;
            }
            out.Entries.clear();
            size_t from = 0;
            while (from < longText.size()) {
                const size_t nl = std::min(longText.find('\n', from), longText.size());
                std::string line = longText.substr(from, nl - from);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty() && line[0] != ' ' && line.find("Password (will") == std::string::npos) out.Message = line;
                from = nl + 1;
            }
            // Another round makes sense only when a password was asked for, given and refused.
            // Negative codes cover a program stopped or not started. What passes this line is
            // counted and reported as a wrong password.
            if (!asked || gaveUp || out.ExitCode < 0 || owner.GetCancel()) break;
            ++out.WrongPasswords;
            owner.DoError(fileName, "", owner.VolumeName, E_INVALIDPASSWORD);
        }
        return true;
    }
    // The entries of an incomplete listing are not used; the caller gets the message and the exit
    // code.
    if (!out.Complete) return true;
    if (const TJson* props = doc.Get("lsarProperties"))
        if (const TJson* vols = props->Get("XADVolumes"))
            for (const TJson& v : vols->Items)
                if (v.Type == TJson::String) out.Volumes.push_back(v.Str);
    const TJson* contents = doc.Get("lsarContents");
    if (!contents) return true;
    for (const TJson& o : contents->Items) {
        TUnarEntry e;
        e.Index = int(Int(o, "XADIndex", -1));
        if (const TJson* n = o.Get("XADFileName")) e.Name = n->Str;
        e.IsDir = Int(o, "XADIsDirectory") != 0;
        e.IsLink = Int(o, "XADIsLink") != 0;
        e.Encrypted = Int(o, "XADIsEncrypted") != 0;
        e.Size = Int(o, "XADFileSize");
        e.Packed = Int(o, "XADCompressedSize");
        // RAR 4 and RAR 5 archives name the field differently. Its presence is tested apart from
        // its value, because 0 is a valid CRC.
        if (o.Get("RARCRC32")) {
            e.HasCrc = true;
            e.Crc = uint32_t(Int(o, "RARCRC32"));
        } else if (o.Get("RAR5CRC32")) {
            e.HasCrc = true;
            e.Crc = uint32_t(Int(o, "RAR5CRC32"));
        }
        if (const TJson* d = o.Get("XADLastModificationDate")) e.MTime = ParseDate(d->Str);
        e.Mode = uint32_t(Int(o, "XADPosixPermissions"));
        e.WinAttr = uint32_t(Int(o, "XADWindowsFileAttributes"));
        if (const TJson* m = o.Get("XADCompressionName")) e.Method = m->Str;
        e.EncryptionFlags = uint32_t(Int(o, "RAR5EncryptionFlags"));
        e.KdfLog2 = int(Int(o, "RAR5EncryptionStrength"));
        if (const TJson* salt = o.Get("RAR5EncryptionSalt")) e.Salt = Latin1Bytes(salt->Str);
        // The index identifies an entry to the tools, so one without it (Int then gives -1) could
        // not be asked for later and is left out.
        if (e.Index < 0) continue;
        out.Entries.push_back(std::move(e));
    }
    return true;
}

}  // namespace vexlo::archive

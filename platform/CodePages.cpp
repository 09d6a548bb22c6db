/*
 * Converts text between UTF-8 and two single-byte code pages, splits text files into decoded
 * lines, and replaces invisible characters by visible marks. DecodeUtf8 and AppendUtf8 are the
 * base: the conversions, the validation and the check for cut sequences are built on them.
 * Decoding from a code page indexes a 128-entry table, while encoding looks the character up in a
 * reverse map made from the same table. An invalid sequence shows up as U+FFFD with an advance of
 * one byte, and callers use that advance to tell it from a genuinely encoded U+FFFD.
 */
#include "platform/CodePages.h"

#include <array>
#include <cstdio>
#include <unordered_map>

namespace vexlo::platform {

namespace {

// Upper halves (0x80-0xFF) of the two code pages.
constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The index is the byte minus 0x80: byte 0xC0 is entry 64, U+0410. Byte 0x98 maps to U+0098, which
// keeps the round trip complete.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

const std::array<char16_t, 128>& Upper(CodePage cp) { return cp == CodePage::Cp866 ? kCp866 : kCp1251; }

// Reverse maps are built once, on first use, and only read afterwards.
const std::unordered_map<char32_t, unsigned char>& Reverse(CodePage cp) {
    // Turns a table around: entry i becomes the byte 0x80 + i. ASCII is not in the map, so callers
    // must deal with it before the lookup.
    static const auto build = [](const std::array<char16_t, 128>& t) {
        std::unordered_map<char32_t, unsigned char> m;
        for (size_t i = 0; i < t.size(); ++i) m.emplace(t[i], static_cast<unsigned char>(0x80 + i));
        return m;
    };
    // Function-local statics are initialised once even when several threads arrive together, and
    // the returned reference stays valid for the rest of the run.
    static const auto r866 = build(kCp866);
    static const auto r1251 = build(kCp1251);
    return cp == CodePage::Cp866 ? r866 : r1251;
}

}  // namespace

// The test for ASCII also keeps the index within 0 to 127.
char32_t CodePageChar(CodePage cp, unsigned char byte) {
    return byte < 0x80 ? char32_t(byte) : char32_t(Upper(cp)[byte - 0x80]);
}

std::string CodePageToUtf8(std::string_view bytes, CodePage cp) {
    std::string out;
    // Two bytes per character is an estimate that suits Cyrillic; box-drawing characters take
    // three, and the string then grows by itself.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) AppendUtf8(out, CodePageChar(cp, b));
    return out;
}

bool Utf8ToCodePage(std::string_view utf8, CodePage cp, std::string& out) {
    // The output is cleared before the input is read, so utf8 must not be a view into out.
    out.clear();
    out.reserve(utf8.size());
    bool all = true;
    const auto& rev = Reverse(cp);
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = DecodeUtf8(utf8, i);
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // DecodeUtf8 gives U+FFFD for an invalid byte, and neither table holds it, so each such
        // byte becomes one '?' and makes the result false.
        auto it = rev.find(c);
        if (it != rev.end()) {
            out.push_back(char(it->second));
        } else {
            out.push_back('?');
            all = false;
        }
    }
    return all;
}

bool FitsCodePage(std::string_view utf8, CodePage cp) {
    std::string ignored;
    return Utf8ToCodePage(utf8, cp, ignored);
}

// Needs i < s.size(), as the first byte is read without a check. Each continuation byte adds six
// bits: E2 82 AC starts with 2, becomes 0x82 and ends as U+20AC, with i advanced by 3.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t c, min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; min = 0x10000; }
    else { ++i; return 0xFFFD; }
    // A failed sequence advances by one byte only, so decoding resumes at the next byte and a
    // valid character right after a broken lead is not lost.
    if (i + size_t(len) > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        unsigned char b = byte(i + size_t(k));
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        c = (c << 6) | (b & 0x3F);
    }
    // The minimum for the length rejects overlong forms, and the other two tests reject values
    // above the Unicode range and surrogates.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += size_t(len);
    return c;
}

bool IsValidUtf8(std::string_view s) {
    // ASCII (the whole of most names) needs no decoding: a million names are checked in passing.
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    while (i < s.size()) {
        size_t start = i;
        if (DecodeUtf8(s, i) == 0xFFFD) {
            // U+FFFD itself is valid when it was really encoded (three bytes).
            if (i - start != 3) return false;
        }
    }
    return true;
}

// Writes one to four bytes according to size: U+0416 gives 0x10 and 0x16, so D0 96. The value is
// not checked, so a surrogate passed in would be encoded as it is.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

namespace {

// Valid UTF-8 up to a sequence that the end of the text cuts short (a lead byte followed only by
// continuation bytes, fewer than it announces).
bool CutUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        // Passes over good characters, including a real U+FFFD of three bytes; whatever gets past
        // this line is the first invalid sequence.
        if (DecodeUtf8(s, i) != 0xFFFD || i - start == 3) continue;
        const auto lead = static_cast<unsigned char>(s[start]);
        // Leads that can begin no valid character (80 to C1 and F5 upwards) give 0. For D0 9F D0
        // the last byte announces two bytes with only one left, so the text counts as cut.
        const size_t len = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (len == 0 || s.size() - start >= len) return false;
        for (size_t k = start + 1; k < s.size(); ++k)
            if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
        return true;
    }
    return false;
}

bool Ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

bool HasControlByte(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass for control bytes.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != 0x1A) return true;
    }
    return false;
}

std::vector<TextFileLine> ReadTextFileLines(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<TextFileLine> lines;
    for (size_t i = 0; i < bytes.size();) {
        size_t end = bytes.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = bytes.size();
        lines.push_back({std::string(bytes.substr(i, end - i)), false, int(lines.size()) + 1});
        i = end;
        // Steps onto the LF of a CR LF pair so that the next line passes both as one line end.
        // "a\r\nb" gives two lines; a line end at the very end of the text adds no empty line.
        if (i < bytes.size() && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        if (i < bytes.size()) ++i;
    }
    // The first pass only classifies the lines, because whether a line may be read as CP1251
    // depends on the whole file. Plain ASCII lines and lines with control bytes do not count for
    // either side.
    bool utf8 = false, other = false;
    for (TextFileLine& line : lines) {
        // A line holding a control byte (NUL and the like; tabs and a DOS end-of-file mark aside)
        // is no text in any code page: kept as it is, whatever the other lines are.
        if (HasControlByte(line.text)) {
            line.undecoded = true;
            continue;
        }
        if (Ascii(line.text)) continue;
        line.undecoded = !IsValidUtf8(line.text);
        // A cut line is evidence of UTF-8 but stays undecoded, since its last character is
        // incomplete.
        if (!line.undecoded || CutUtf8(line.text)) utf8 = true;
        else other = true;
    }
    if (other && !utf8) {
        for (TextFileLine& line : lines) {
            if (HasControlByte(line.text)) continue;
            // ASCII lines pass through unchanged, so they need no exception here.
            line.text = CodePageToUtf8(line.text, CodePage::Cp1251);
            line.undecoded = false;
        }
    }
    return lines;
}

bool IsHiddenCharacter(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // Shortcut for ordinary text: past the controls, nothing below U+00AD is hidden, so the table
    // is not searched.
    if (c < 0xAD) return false;
    static constexpr char32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& r : kRanges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

std::string HiddenCharacterMark(char32_t c) {
    std::string out;
    // Handles only values from 0x80 to 0xFFFF, which covers the U+24xx pictures passed to it. A
    // line feed becomes U+240A, written as E2 90 8A.
    auto utf8 = [&out](char32_t u) {
        if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
        }
        out += char(0x80 | (u & 0x3F));
    };
    if (c < 0x20) {
        utf8(0x2400 + c);
    } else if (c == 0x7F) {
        utf8(0x2421);
    } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "[U+%04X]", unsigned(c));
        out = buf;
    }
    return out;
}

bool MarkHiddenCharacters(std::u16string_view text, bool keepControls, std::u16string& out) {
    bool any = false;
    std::u16string marked;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        size_t n = 1;
        // Joins a surrogate pair into one character: D834 DD73 gives U+1D173, marked as
        // "[U+1D173]". An unpaired surrogate is taken by itself and is not hidden, so it is kept.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            n = 2;
        }
        if (!(keepControls && c < 0x20) && IsHiddenCharacter(c)) {
            // The copy begins only at the first hidden character, with the text before it taken
            // over in one piece. Text with nothing to mark is never copied.
            if (!any) marked.assign(text.substr(0, i));
            any = true;
            // The marks are ASCII or one character of the BMP (two or three bytes of UTF-8).
            const std::string mark = HiddenCharacterMark(c);
            if (static_cast<unsigned char>(mark[0]) < 0x80) marked.append(mark.begin(), mark.end());
            else if (mark.size() == 2) marked += char16_t(((mark[0] & 0x1F) << 6) | (mark[1] & 0x3F));
            else marked += char16_t(((mark[0] & 0x0F) << 12) | ((mark[1] & 0x3F) << 6) | (mark[2] & 0x3F));
        } else if (any) {
            marked.append(text.substr(i, n));
        }
        i += n - 1;
    }
    // Assigned only after the loop, so text may be a view into out.
    if (any) out = std::move(marked);
    return any;
}

std::string DisplayText(std::string_view bytes) {
    // The fallback cannot fail, as every byte has an entry: a lone C6 is invalid UTF-8 and is
    // shown as U+0416.
    return IsValidUtf8(bytes) ? std::string(bytes) : CodePageToUtf8(bytes, CodePage::Cp1251);
}

}  // namespace vexlo::platform

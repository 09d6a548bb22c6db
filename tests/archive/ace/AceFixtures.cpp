#include "archive/ace/AceFixtures.h"

#include <cmath>
#include <stdexcept>

#include "support/TestSupport.h"

namespace vexlo::test::ace {

namespace {

struct Random {
    uint32_t x;
    explicit Random(unsigned seed) : x(seed * 2654435761u + 12345u) {}
    uint32_t Next()
    {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    }
    int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
};

Stretch S(int mode, std::string plain)
{
    Stretch s;
    s.mode = mode;
    s.plain = std::move(plain);
    return s;
}

Stretch Delta(int d, int l, std::string plain, int instructionAt = -1)
{
    Stretch s = S(1, std::move(plain));
    s.d = d;
    s.l = l;
    s.instructionAt = instructionAt;
    return s;
}

Stretch Exe(int e, std::string plain)
{
    Stretch s = S(2, std::move(plain));
    s.exe = e;
    return s;
}

Stretch Pic(int width, int planes, std::string plain, std::vector<int> kinds = {})
{
    Stretch s = S(7, std::move(plain));
    s.width = width;
    s.planes = planes;
    s.kinds = std::move(kinds);
    return s;
}

// Code whose last bytes hold one opcode at `tailAt` bytes before the end (0: none), the rest of
// its last 12 bytes free of opcodes, so that the decoder's scan holds back exactly that tail.
std::string CodeEndingWith(size_t n, unsigned seed, size_t tailAt, uint8_t op)
{
    std::string s = Code86(n, seed);
    for (size_t k = n - 12; k < n; ++k)
        if (uint8_t(s[k]) == 0xE8 || uint8_t(s[k]) == 0xE9) s[k] = char(0x90);
    if (tailAt) s[n - tailAt] = char(op);
    return s;
}

}  // namespace

std::string Sound8(size_t n, unsigned seed)
{
    Random r(seed);
    std::string s(n, '\0');
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t part = i * 8 / n;   // a tone, a chord, silence, noise, ...
        double v = 0;
        if (part == 2 || part == 5) v = 0;   // silence: runs
        else if (part == 3) v = r.Range(-90, 90);   // noise: large residuals
        else v = 60 * std::sin(phase) + 25 * std::sin(phase * 3.1) + r.Range(-2, 2);
        phase += 0.07 + 0.01 * double(part);
        s[i] = char(uint8_t(128 + int(std::lround(v))));
    }
    return s;
}

std::string Sound16(size_t frames, int channels, bool bigEndian, unsigned seed)
{
    Random r(seed);
    std::string s;
    double phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        const size_t part = i * 6 / frames;
        for (int c = 0; c < channels; ++c) {
            int v = 0;
            if (part == 2) v = 0;
            else if (part == 4) v = r.Range(-12000, 12000);
            else v = int(std::lround(9000 * std::sin(phase * (1 + 0.5 * c)) + 2500 * std::sin(phase * 5.3))) + r.Range(-40, 40);
            const uint16_t u = uint16_t(int16_t(v));
            if (bigEndian) {
                s += char(u >> 8);
                s += char(u & 0xFF);
            } else {
                s += char(u & 0xFF);
                s += char(u >> 8);
            }
        }
        phase += 0.05;
    }
    return s;
}

std::string Picture(size_t width, size_t rows, size_t planes, unsigned seed)
{
    Random r(seed);
    std::string s;
    for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < width; ++x)
            for (size_t p = 0; p < planes; ++p) {
                int v = int(x * 3 + y * 2 + p * 40) + r.Range(-3, 3);
                if ((x / 8 + y / 6) % 5 == 0) v = 200 - int(p) * 30;   // flat patches
                if (x > width / 2 && y > rows / 2) v += r.Range(-60, 60);   // a noisy corner
                s += char(uint8_t(v));
            }
    return s;
}

std::string Records(size_t n, unsigned seed)
{
    Random r(seed);
    std::string s;
    uint32_t a = 1000, b = 70000;
    while (s.size() < n) {
        a += uint32_t(r.Range(0, 9));
        b += uint32_t(r.Range(-300, 500));
        for (int k = 0; k < 2; ++k) s += char((a >> (8 * k)) & 0xFF);
        for (int k = 0; k < 2; ++k) s += char((b >> (8 * k)) & 0xFF);
    }
    s.resize(n);
    return s;
}

std::string Text(size_t n, unsigned seed)
{
    static const char* const words[] = {"the",  "archive", "member",  "holds", "a",      "stream", "of",
                                        "bits", "which",   "decoder", "reads", "table",  "and",    "every",
                                        "mode", "sound",   "picture", "block", "window", "panel",  "file"};
    Random r(seed);
    std::string s;
    while (s.size() < n) {
        s += words[r.Next() % (sizeof words / sizeof *words)];
        s += (r.Next() % 9 == 0) ? ".\n" : " ";
    }
    s.resize(n);
    return s;
}

std::string Code86(size_t n, unsigned seed)
{
    Random r(seed);
    std::string s;
    while (s.size() < n) {
        const int k = r.Range(0, 9);
        if (k < 2) {   // CALL rel32
            const uint32_t to = uint32_t(r.Range(0, 4000)) - uint32_t(s.size());
            s += char(0xE8);
            for (int b = 0; b < 4; ++b) s += char((to >> (8 * b)) & 0xFF);
        } else if (k == 2) {   // JMP rel16
            const uint16_t to = uint16_t(r.Range(-200, 200));
            s += char(0xE9);
            s += char(to & 0xFF);
            s += char(to >> 8);
        } else if (k < 6) {   // mov/push/pop-like filler that repeats
            static const char* const ops[] = {"\x55\x8B\xEC", "\x5D\xC3", "\x8B\x45\x08", "\x50\x51\x52"};
            s += ops[r.Next() % 4];
        } else {
            s += char(r.Range(0, 0xE7));
        }
    }
    s.resize(n);
    return s;
}

std::vector<FixtureArchive> FixtureArchives()
{
    std::vector<FixtureArchive> all;

    // SOUND, one mode per archive: a stretch, the same mode again (phase restarts, state goes on),
    // and the end in another mode or at SOUND's own limit.
    {
        const std::string a = Sound8(2200, 1);
        all.push_back({"sound3.ace",
                       "SOUND mode 3 (8-bit mono): runs, selector changes, a same-mode instruction; "
                       "a member ending in SOUND",
                       {{"mono8.raw", {S(3, a.substr(0, 1201)), S(3, a.substr(1201)), S(0, "end")}, {}},
                        {"mono8-end.raw", {S(0, "RIFF.."), S(3, Sound8(1600, 2))}, {}}}});
    }
    {
        const std::string a = Sound16(1200, 1, false, 3);
        all.push_back({"sound4.ace",
                       "SOUND mode 4 (16-bit mono, little-endian): runs, a same-mode instruction, SOUND "
                       "blocks of 300 symbols",
                       {{"mono16.raw", {S(4, a.substr(0, 1602)), S(4, a.substr(1602)), S(0, "ok")}, {300, 300}}}});
    }
    {
        const std::string a = Sound16(800, 2, false, 4);
        all.push_back({"sound5.ace",
                       "SOUND mode 5 (16-bit stereo, little-endian) after an LZ77 header, a same-mode "
                       "instruction, ending at SOUND's limit",
                       {{"stereo16le.raw", {S(0, Text(44, 5)), S(5, a.substr(0, 2000)), S(5, a.substr(2000))}, {}}}});
    }
    {
        const std::string a = Sound16(800, 2, true, 6);
        all.push_back({"sound6.ace",
                       "SOUND mode 6 (16-bit stereo, big-endian) from the first symbol, a same-mode "
                       "instruction, an LZ77 tail",
                       {{"stereo16be.raw", {S(6, a.substr(0, 1603)), S(6, a.substr(1603, 1592)), S(0, a.substr(3195) + "!")}, {}}}});
    }
    // PIC: one plane; three planes with all three plane kinds, ending inside a row.
    {
        const std::string g = Picture(64, 40, 1, 7);
        const std::string rgb = Picture(48, 17, 3, 8);
        all.push_back({"pic.ace",
                       "PIC with P = 1 (a same-mode instruction between rows) and P = 3 (plane kinds 0, "
                       "1 and 2; the member ends inside a row)",
                       {{"gray.raw", {S(0, Text(16, 9)), Pic(64, 1, g.substr(0, 64 * 30)), Pic(64, 1, g.substr(64 * 30)),
                                      S(0, Text(20, 10))}, {}},
                        {"rgb.raw", {Pic(144, 3, rgb.substr(0, 144 * 16 + 100), {1, 2, 0, 2, 1, 1})}, {}}}});
    }
    // DELTA: several blocks, then an instruction inside a block (into LZ77, and into PIC whose
    // width is read after the block).
    {
        const std::string r = Records(1200 + 512, 11);
        all.push_back({"delta.ace",
                       "DELTA: three blocks of 400 bytes in 4 planes over small LZ77 blocks; two blocks of "
                       "256 in 2 planes with the next instruction inside the last; DELTA into PIC",
                       {{"table.bin", {S(0, Text(100, 12)), Delta(4, 400, r.substr(0, 1200)), S(0, Text(60, 13)),
                                       Delta(2, 256, r.substr(1200), 100), S(0, Text(30, 14))}, {97, 32767}},
                        {"table-pic.bin", {Delta(3, 300, Records(600, 15), 17), Pic(32, 1, Picture(32, 20, 1, 16))}, {}}}});
    }
    // EXE with parameter 0 (and 1): tails held back across EXE -> EXE and EXE -> LZ77.
    {
        all.push_back({"exe.ace",
                       "EXE with parameter 0: tail bytes held back across EXE -> EXE and EXE -> LZ77, an "
                       "EXE stretch ending the member; EXE with parameter 1 likewise",
                       {{"prog16.bin", {S(0, Text(64, 17)), Exe(0, CodeEndingWith(1000, 18, 2, 0xE8)),
                                        Exe(0, CodeEndingWith(800, 19, 3, 0xE9)), S(0, Text(200, 20)),
                                        Exe(0, CodeEndingWith(500, 21, 1, 0xE8))}, {}},
                        {"prog32.bin", {Exe(1, CodeEndingWith(1500, 22, 3, 0xE8)), S(0, Text(100, 23)),
                                        Exe(1, CodeEndingWith(700, 24, 2, 0xE9)), Exe(0, Code86(300, 25))}, {}}}});
    }
    // Codes of one used symbol (and none: the length code of a member without matches).
    {
        Stretch lone = S(0, std::string(3000, 'A'));
        lone.matches = false;
        Stretch two = S(0, Text(700, 26));
        two.matches = false;
        all.push_back({"codes.ace",
                       "a main code with one used symbol and an empty length code; literals only",
                       {{"lone.txt", {lone}, {}}, {"literals.txt", {two}, {}}}});
    }
    // Modes mixed in one member, with LZ77 blocks going on across the SOUND and PIC stretches
    // and matches reaching back into their output.
    {
        const std::string snd = Sound16(200, 2, false, 27);
        const std::string pic = Picture(20, 15, 2, 28);
        const std::string tail = Text(300, 29) + snd.substr(100, 200) + pic.substr(50, 150) + Text(100, 30);
        const std::vector<Stretch> mix = {S(0, Text(600, 31)), S(4, snd), Pic(40, 2, pic, {2, 1, 0}), S(0, tail)};
        all.push_back({"mixed.ace",
                       "LZ77 -> SOUND (mode 4) -> PIC (P = 2) -> LZ77 copying from the SOUND and PIC output; "
                       "once in one LZ77 block, once in blocks of 50 symbols and SOUND blocks of 100",
                       {{"mixed.bin", mix, {}}, {"mixed-blocks.bin", mix, {50, 100}}}});
    }
    return all;
}

std::string ArchiveOf(const FixtureArchive& a)
{
    std::vector<Member> members;
    for (const FixtureMember& m : a.members) {
        Member x;
        x.name = m.name;
        x.packed = EncodeMember(m.stretches, m.options);
        x.plain = PlainOf(m.stretches);
        members.push_back(std::move(x));
    }
    return Archive(members);
}

namespace {

std::string Stem(const std::string& archive) { return archive.substr(0, archive.rfind('.')); }

// A type 1 member (LZ77 only) and a blocked one of mixed modes, split over four volumes at
// offsets that are not multiples of 4; the parts before the last carry a CRC that is not the
// member's (only the last part's counts).
void VolumeSet(std::vector<FixtureFile>& out)
{
    const std::string text = Text(3000, 50);
    Stretch t;
    t.plain = text;
    Member a;
    a.name = "text.txt";
    a.type = 1;
    a.packed = EncodeMember({t});
    a.plain = text;

    const std::string snd = Sound16(300, 2, false, 51);
    const std::string pic = Picture(24, 20, 3, 52);
    Stretch lz0, sound, picture, lz1;
    lz0.plain = Text(500, 53);
    sound.mode = 5;
    sound.plain = snd;
    picture.mode = 7;
    picture.width = 72;
    picture.planes = 3;
    picture.plain = pic;
    picture.kinds = {1, 2};
    lz1.plain = Text(300, 54) + snd.substr(200, 100);
    const std::vector<Stretch> mix = {lz0, sound, picture, lz1};
    Member b;
    b.name = "mixed.bin";
    b.packed = EncodeMember(mix);
    b.plain = PlainOf(mix);

    auto part = [](const Member& m, size_t from, size_t n, uint16_t flags, bool last) {
        Member p = m;
        p.packed = m.packed.substr(from, n);
        p.flags = flags;
        p.size = int64_t(m.plain.size());
        p.crc = last ? int64_t(AceCrc(m.plain)) : 0x1234567;
        return p;
    };
    // Part sizes of 4k + 1 and 4k + 2 bytes.
    const size_t a1 = a.packed.size() / 2 / 4 * 4 + 1, b1 = b.packed.size() / 3 / 4 * 4 + 1, b2 = b1 + 1;
    const uint16_t mv = 0x0800;
    out.push_back({"volumes.ace", Archive({part(a, 0, a1, 0x2000, false)}, mv, 0),
                   "a volume set (volumes.ace, .c00, .c01, .c02): a type 1 member split " + std::to_string(a1) +
                       " + rest, a blocked member (LZ77, SOUND 5, PIC with 3 planes, LZ77) split " +
                       std::to_string(b1) + " + " + std::to_string(b2) + " + rest; "
                   "the parts before the last hold a wrong CRC"});
    out.push_back({"volumes.c00",
                   Archive({part(a, a1, std::string::npos, 0x1000, true), part(b, 0, b1, 0x2000, false)}, mv, 1), ""});
    out.push_back({"volumes.c01",
                   Archive({part(b, b1, b2, 0x3000, false)}, mv, 2), ""});
    out.push_back({"volumes.c02", Archive({part(b, b1 + b2, std::string::npos, 0x1000, true)}, mv, 3), ""});
    out.push_back({"volumes/text.txt", a.plain, ""});
    out.push_back({"volumes/mixed.bin", b.plain, ""});
}

// Compressed archive and file comments; the second comment's stored length is not a multiple of 4.
void Comments(std::vector<FixtureFile>& out)
{
    const std::string archiveComment = "Test archive with comments.\r\nMade by the test encoder; "
                                       "comments, comments, comments: copies of 2 to 30 bytes.\r\n";
    const std::string fileComment = Text(900, 60);
    const std::string notes = Text(1200, 61);
    Stretch t;
    t.plain = notes;
    Member m;
    m.name = "notes.txt";
    m.packed = EncodeMember({t});
    m.plain = notes;
    m.comment = EncodeComment(fileComment) + std::string(2, '\0');
    out.push_back({"comment.ace", Archive({m}, 0, 0, EncodeComment(archiveComment)),
                   "an archive comment and a file comment, compressed (the file comment's stored length is "
                   "not a multiple of 4)"});
    out.push_back({"comment/notes.txt", notes, ""});
    out.push_back({"comment/#archive-comment.txt", archiveComment, ""});
    out.push_back({"comment/#file-comment.txt", fileComment, ""});
}

}  // namespace

std::vector<FixtureFile> FixtureFiles()
{
    std::vector<FixtureFile> out;
    for (const FixtureArchive& a : FixtureArchives()) {
        out.push_back({a.name, ArchiveOf(a), a.about});
        for (const FixtureMember& m : a.members) out.push_back({Stem(a.name) + "/" + m.name, PlainOf(m.stretches), ""});
    }
    VolumeSet(out);
    Comments(out);
    return out;
}

std::string FixtureManifest(const std::vector<FixtureFile>& files)
{
    std::string m =
        "# ACE archives made by the test encoder (tests/archive/ace), each followed by the plain content\n"
        "# of its members (in the folder of the archive's name; comment texts in files beginning with '#').\n"
        "# SHA-256, size in bytes, path.\n";
    for (const FixtureFile& f : files) {
        if (!f.about.empty()) m += "\n== " + f.about + "\n";
        m += Sha256Hex(f.data) + "  " + std::to_string(f.data.size()) + "  " + f.path + "\n";
    }
    return m;
}

}  // namespace vexlo::test::ace

// The ACE coding pieces on streams made here: bit input, code building (the tie order, one and no
// used symbol), the key and the block cipher, the member decoder with its LZ77, DELTA and EXE
// modes (including an instruction inside a DELTA block and EXE bytes held back across stretches),
// the solid history, compressed comments, and every damage the decoder must refuse.
#include "archive/formats/ace/AceBits.h"
#include "archive/formats/ace/AceCipher.h"
#include "archive/formats/ace/AceDecoder.h"

#include <gtest/gtest.h>

#include "archive/AceStreams.h"

using namespace vexlo::archive;
using namespace vexlo::test::acelz;

namespace {

struct Decoded {
    AceDecoder::Result result;
    std::string out;
    std::string why;
};

Decoded Decode(AceDecoder& d, const std::string& packed, int type, uint64_t size) {
    AceBitReader in(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    Decoded r;
    r.result = d.Decode(in, type, size, [&](const uint8_t* p, size_t n) {
        r.out.append(reinterpret_cast<const char*>(p), n);
        return true;
    });
    r.why = d.Why();
    return r;
}

Decoded Decode(const std::string& packed, int type, uint64_t size) {
    AceDecoder d;
    d.NewChain();
    return Decode(d, packed, type, size);
}

std::string Bin(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += char(b);
    return s;
}

}  // namespace

TEST(AceBits, WordsAreReadFromTheirTopBitAndTheEndIsWatched) {
    const uint8_t data[] = {0xed, 0xa6, 0x1c, 0x89, 0x95, 0xad, 0x29, 0xb6};
    AceBitReader in(data, sizeof data);
    EXPECT_EQ(in.Read(9), 274u);
    EXPECT_EQ(in.Read(4), 3u);
    EXPECT_EQ(in.Read(4), 9u);
    EXPECT_EQ(in.ReadExact(0), 0u);
    EXPECT_EQ(in.ReadExact(1), 1u);
    in.Skip(32);
    EXPECT_FALSE(in.Failed());
    // 15 bits left: looking further sees zeros, consuming them fails.
    EXPECT_EQ(in.Peek(24) & 0x1FF, 0u);
    in.Skip(15);
    EXPECT_FALSE(in.Failed());
    in.Skip(1);
    EXPECT_TRUE(in.Failed());

    // Rice numbers: k-bit field, then one 2^k per 1 bit; the signed form alternates.
    BitWriter w;
    w.Put(0b000, 3);
    for (int i = 0; i < 25; ++i) w.Put(1, 1);
    w.Put(0, 1);        // u = 200
    w.Put(0b1010, 4);   // k = 3: u = 5 + 0... read as signed below
    const std::string b = w.Bytes();
    AceBitReader r(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    EXPECT_EQ(r.ReadRice(3), 200u);
    EXPECT_EQ(r.ReadSignedRice(3), -3);
}

TEST(AceBits, CodesFollowTheTieOrderAndTheOddCases) {
    // The symbol left in front by the sort of an all-zero list.
    for (auto [n, first] : {std::pair{256, 171}, {285, 189}, {290, 192}}) {
        std::vector<uint8_t> w(static_cast<size_t>(n), 0);
        std::vector<uint16_t> s(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) s[size_t(k)] = uint16_t(k);
        SortAceWidths(w.data(), s.data(), n);
        EXPECT_EQ(s[0], first) << n;
    }
    // The width code of the first table of a corpus member: its code words in table order.
    const uint8_t widths[] = {2, 3, 3, 5, 5, 5, 5, 4, 2, 4};
    const Code c(std::vector<uint8_t>(widths, widths + 10), 7);
    EXPECT_EQ(c.words[8], 0b00u);
    EXPECT_EQ(c.words[0], 0b01u);
    EXPECT_EQ(c.words[7], 0b1100u);
    EXPECT_EQ(c.words[9], 0b1101u);
    EXPECT_EQ(c.words[6], 0b11100u);
    EXPECT_EQ(c.words[3], 0b11111u);
    // The decoder's table gives the same symbols back.
    BitWriter bw;
    for (int sym : {8, 0, 1, 7, 3, 6}) c.Put(bw, sym);
    const std::string coded = bw.Bytes();
    AceHuffman built;
    ASSERT_TRUE(built.Build(widths, 10, 7));
    AceBitReader back(reinterpret_cast<const uint8_t*>(coded.data()), coded.size());
    for (int sym : {8, 0, 1, 7, 3, 6}) EXPECT_EQ(built.Decode(back), sym);

    AceHuffman h;
    const uint8_t overfull[] = {1, 1, 1};
    EXPECT_FALSE(h.Build(overfull, 3, 7));
    const uint8_t tooWide[] = {8, 1};
    EXPECT_FALSE(h.Build(tooWide, 2, 7));

    // One used symbol of width 3: one bit per symbol, and only while the next bits are zero.
    const uint8_t one[] = {0, 0, 3};
    ASSERT_TRUE(h.Build(one, 3, 7));
    const uint8_t bits[] = {0x00, 0x00, 0x00, 0x08};   // 0000 1000 ...
    AceBitReader in(bits, 4);
    EXPECT_EQ(h.Decode(in), 2);
    EXPECT_EQ(in.Consumed(), 1u);
    EXPECT_EQ(h.Decode(in), 2);
    EXPECT_EQ(h.Decode(in), -1);   // the next bits start 001: beyond the table
    // No used symbol: the one the sort puts first, everywhere.
    const uint8_t none[] = {0, 0, 0, 0};
    ASSERT_TRUE(h.Build(none, 4, 7));
    EXPECT_EQ(h.Decode(in), 3);
}

TEST(AceCipher, KeyAndBlocksGiveTheKnownValues) {
    struct {
        const char* pw;
        uint32_t k[5];
    } keys[] = {{"test", {0x56FAA4F4, 0x7492C6F7, 0xDF9D39D0, 0xC1E58B5B, 0xFE4AE668}},
                {"123456789", {0xB70ECB9C, 0xC63C99E5, 0xF1E50085, 0x4E0246FE, 0x3571369E}},
                {"", {0x9DD534C4, 0x0DA03299, 0x13748BB8, 0x33058B52, 0x00CE3E29}}};
    for (const auto& c : keys) {
        uint32_t k[5];
        AceKeyFromPassword(c.pw, k);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(k[i], c.k[i]) << c.pw << " word " << i;
    }
    // Only the first 50 bytes of a password count.
    uint32_t a[5], b[5];
    AceKeyFromPassword(std::string(50, 'x'), a);
    AceKeyFromPassword(std::string(80, 'x'), b);
    EXPECT_TRUE(std::equal(a, a + 5, b));

    std::string data = Bin({0x92, 0x89, 0x2d, 0xca, 0x6d, 0x76, 0xf7, 0x14, 0x01, 0x9c, 0x83, 0x6e, 0xaf, 0x9e, 0x58, 0x2b});
    AceCipher c("test");
    c.Decrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(data, Bin({0xef, 0xa4, 0x9c, 0x8d, 0x5b, 0xf9, 0xbf, 0xd1, 0x3e, 0x43, 0x0b, 0x13, 0x98, 0xb2, 0x25, 0x5e}));
}

// Streams that must decode, with the bytes they give.
TEST(AceDecoder, ModesGiveTheirBytes) {
    struct Case {
        const char* what;
        std::string packed;
        int type;
        std::string want;
    };
    std::vector<Case> cases;
    {
        LzWriter w(100);
        w.Literals("abc");
        w.Match(2, 6);     // distance 3
        w.Repeat(0, 3);    // distance 3 again
        w.Literal('X');
        w.Repeat(0, 2);    // 2 bytes from 3 back
        cases.push_back({"literals, a match, repeated distances", w.Bytes(), 1, "abcabcabcabcX" "bc"});
    }
    {
        // A repeated distance before any new one copies from 1 byte back.
        LzWriter w(10);
        w.Literal(' ');
        w.Repeat(0, 32);
        cases.push_back({"repeat before any distance", w.Bytes(), 1, std::string(33, ' ')});
    }
    {
        // DELTA D=2 L=8: summed, then the two planes interleaved.
        LzWriter w(100);
        w.Instruction(1, 2, 8);
        for (int b : {1, 1, 1, 1, 2, 0, 0, 0}) w.Literal(uint8_t(b));
        w.Instruction(0);
        w.Literal('z');
        cases.push_back({"DELTA block", w.Bytes(), 2, Bin({1, 6, 2, 6, 3, 6, 4, 6}) + "z"});
    }
    {
        // An instruction inside a DELTA block waits for the block's end; the sum goes on over
        // another mode.
        LzWriter w(100);
        w.Instruction(1, 1, 4);
        w.Literal(1);
        w.Instruction(0);
        w.Literal(1);
        w.Literal(1);
        w.Literal(1);
        w.Literal('q');
        w.Instruction(1, 1, 1);
        w.Literal(5);
        cases.push_back({"instruction inside a DELTA block", w.Bytes(), 2, Bin({1, 2, 3, 4}) + "q" + Bin({9})});
    }
    {
        // EXE with parameter 0: CALL takes a 16-bit operand too.
        LzWriter w(100);
        w.Instruction(2, 0);
        w.Literals(Bin({0x90, 0xE8, 0x10, 0x00, 0x90, 0x90, 0xE9, 0x08, 0x00, 0x90, 0x90, 0x90}));
        cases.push_back({"EXE parameter 0", w.Bytes(), 2,
                         Bin({0x90, 0xE8, 0x0F, 0x00, 0x90, 0x90, 0xE9, 0x02, 0x00, 0x90, 0x90, 0x90})});
    }
    {
        // EXE bytes held back before a switch: output unchanged by a following LZ77 stretch,
        // converted by a following EXE stretch (at their own position).
        LzWriter w(100);
        w.Instruction(2, 1);
        w.Literals("ABCDEFG" + Bin({0xE8, 0x01, 0x02}));
        w.Instruction(0);
        w.Literals(Bin({0x03, 0x04}));
        w.Instruction(2, 1);
        w.Literals(Bin({0x90, 0xE8, 0x01, 0x02}));
        w.Instruction(2, 1);
        w.Literals(Bin({0x03, 0x04}) + "XYZ");
        cases.push_back({"EXE held-back bytes", w.Bytes(), 2,
                         "ABCDEFG" + Bin({0xE8, 0x01, 0x02, 0x03, 0x04, 0x90}) + Bin({0xE8, 0xF4, 0x01, 0x03, 0x04}) +
                             "XYZ"});
    }
    {
        // A main code with a single used symbol: one bit each; an empty length code.
        std::vector<uint8_t> main(66, 0), lens(1, 0);
        main[65] = 1;
        LzWriter w(5, main, lens);
        for (int i = 0; i < 5; ++i) w.Literal('A');
        cases.push_back({"single-symbol code", w.Bytes(), 1, "AAAAA"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.packed, c.type, c.want.size());
        EXPECT_EQ(d.result, AceDecoder::Result::Ok) << d.why;
        EXPECT_EQ(d.out, c.want);
    }
}

// Damage: each refused with a reason, never more output than the size.
TEST(AceDecoder, DamageIsRefused) {
    struct Case {
        const char* what;
        std::string packed;
        int type;
        uint64_t size;
        const char* why;
    };
    std::vector<Case> cases;
    auto lz = [](uint32_t count, auto body) {
        LzWriter w(count);
        body(w);
        return w.Bytes();
    };
    cases.push_back({"distance before the start", lz(10, [](LzWriter& w) { w.Literal('a'); w.Match(5, 3); }), 1, 4,
                     "before the start"});
    cases.push_back({"match past the end", lz(10, [](LzWriter& w) { w.Literals("ab"); w.Match(1, 10); }), 1, 5,
                     "past the end of the member"});
    cases.push_back({"symbol 284", lz(10, [](LzWriter& w) { w.Symbol(284); }), 2, 5, "invalid symbol"});
    cases.push_back({"instruction in type 1", lz(10, [](LzWriter& w) { w.Instruction(0); }), 1, 5, "invalid symbol"});
    cases.push_back({"block of 0 symbols", lz(0, [](LzWriter& w) { w.Literal('a'); }), 1, 1, "0 symbols"});
    cases.push_back({"data ends early", lz(100, [](LzWriter& w) { w.Literals("abcdef"); }), 1, 400, "ends"});
    cases.push_back({"mode 8", lz(10, [](LzWriter& w) { w.Instruction(8); }), 2, 5, "mode instruction"});
    cases.push_back({"DELTA D=0", lz(10, [](LzWriter& w) { w.Instruction(1, 0, 4); w.Literals("abcd"); }), 2, 4,
                     "DELTA"});
    cases.push_back({"DELTA L not a multiple of D",
                     lz(10, [](LzWriter& w) { w.Instruction(1, 3, 4); w.Literals("abcd"); }), 2, 4, "DELTA"});
    cases.push_back({"two instructions in one DELTA block", lz(20, [](LzWriter& w) {
                         w.Instruction(1, 1, 4);
                         w.Literal('a');
                         w.Instruction(0);
                         w.Literal('b');
                         w.Instruction(0);
                         w.Literals("cd");
                     }),
                     2, 4, "two mode instructions"});
    cases.push_back({"DELTA block past the member's end",
                     lz(10, [](LzWriter& w) { w.Instruction(1, 1, 8); w.Literals("abcd"); }), 2, 4,
                     "DELTA block runs past"});
    {
        // A code table whose width code is over-full.
        BitWriter b;
        b.Put(10, 9);
        b.Put(0, 4);
        b.Put(2, 4);
        for (int k = 0; k < 3; ++k) b.Put(1, 3);
        cases.push_back({"over-full width code", b.Bytes(), 1, 5, "code table"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.packed, c.type, c.size);
        EXPECT_EQ(d.result, AceDecoder::Result::Damaged);
        EXPECT_NE(d.why.find(c.why), std::string::npos) << d.why;
        EXPECT_LE(d.out.size(), c.size);
    }
}

// A solid chain keeps the history across members; a new chain starts empty.
TEST(AceDecoder, SolidHistoryIsCarried) {
    LzWriter first(10);
    first.Literals("hello");
    LzWriter second(10);
    second.Match(4, 5);   // "hello" from the previous member
    AceDecoder d;
    d.NewChain();
    EXPECT_EQ(Decode(d, first.Bytes(), 1, 5).out, "hello");
    const Decoded solid = Decode(d, second.Bytes(), 1, 5);
    EXPECT_EQ(solid.result, AceDecoder::Result::Ok) << solid.why;
    EXPECT_EQ(solid.out, "hello");
    d.AddStored(reinterpret_cast<const uint8_t*>("world"), 5);
    EXPECT_EQ(Decode(d, second.Bytes(), 1, 5).out, "world");
    d.NewChain();
    EXPECT_EQ(Decode(d, second.Bytes(), 1, 5).result, AceDecoder::Result::Damaged);
}

TEST(AceComments, LiteralsAndCopiesFromTheTable) {
    // "abcabcabc": five literals, then a copy of 4 from where "ba" was last followed.
    BitWriter b;
    b.Put(9, 15);
    std::vector<uint8_t> widths(285, 9);
    PutCode(b, widths);
    const Code c(widths, 11);
    for (char ch : std::string("abcab")) c.Put(b, uint8_t(ch));
    c.Put(b, 258);
    std::string bytes = b.Bytes();
    std::string text;
    EXPECT_TRUE(DecodeAceComment(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text));
    EXPECT_EQ(text, "abcabcabc");
    // A cut comment fails.
    EXPECT_FALSE(DecodeAceComment(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 9, text));
}

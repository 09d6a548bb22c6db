// The SOUND and PIC decoders and the test encoder: known values of the coding (the sort's tie
// order, a short SOUND stretch and a PIC row worked out by hand), and members of every mode made
// by the encoder decoded back.
#include "archive/formats/ace/AceDecoder.h"
#include "archive/formats/ace/AcePic.h"
#include "archive/formats/ace/AceSound.h"

#include <gtest/gtest.h>

#include "archive/ace/AceFixtures.h"
#include "archive/ace/AceTestEncoder.h"
#include "support/TestSupport.h"

namespace ace_modes_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::ace;

namespace {

std::string Decode(const std::string& packed, uint64_t size, AceDecoder::Result& result, std::string& why)
{
    AceDecoder d;
    d.NewChain();
    AceBitReader in(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    std::string out;
    result = d.Decode(in, 2, size, [&](const uint8_t* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    });
    why = d.Why();
    return out;
}

}  // namespace

// The sort's tie order: a width code of ten symbols, and the lone symbol of all-zero lists.
TEST(AceTestEncoder, SortGivesTheCodingsTieOrder) {
    const std::vector<uint8_t> widths{2, 3, 3, 5, 5, 5, 5, 4, 2, 4};
    std::vector<uint8_t> sorted = widths;
    std::vector<uint16_t> s(widths.size());
    for (size_t k = 0; k < s.size(); ++k) s[k] = uint16_t(k);
    SortWidths(sorted, s);
    EXPECT_EQ(s, (std::vector<uint16_t>{3, 4, 5, 6, 9, 7, 2, 1, 0, 8}));
    const Code code = Code::FromWidths(widths, 7);
    const std::pair<int, const char*> words[] = {{8, "00"},     {0, "01"},      {1, "100"},     {2, "101"},
                                                 {7, "1100"},   {9, "1101"},    {6, "11100"},   {5, "11101"},
                                                 {4, "11110"},  {3, "11111"}};
    for (const auto& [sym, bits] : words) {
        std::string got;
        for (int b = code.lengths[size_t(sym)] - 1; b >= 0; --b) got += char('0' + ((code.words[size_t(sym)] >> b) & 1));
        EXPECT_EQ(got, bits) << sym;
    }
    for (const auto& [n, lone] : {std::pair{256, 171}, {285, 189}, {290, 192}}) {
        std::vector<uint8_t> zero(static_cast<size_t>(n), 0);
        std::vector<uint16_t> syms(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) syms[size_t(k)] = uint16_t(k);
        SortWidths(zero, syms);
        EXPECT_EQ(syms[0], lone) << n;
    }
}

// SOUND mode 3 from a fresh state: symbols 34, 35, 32, 1, then 4 from the
// third code, then 40 and 33.
TEST(AceSound, SymbolsWorkedOutByHand) {
    std::vector<Item> items;
    Item start;
    start.kind = Item::SoundStart;
    start.channels = 1;
    items.push_back(start);
    for (const auto& [code, sym] : {std::pair{0, 34}, {0, 35}, {0, 32}, {0, 1}, {2, 4}, {0, 40}, {0, 33}}) {
        Item it;
        it.kind = Item::Sound;
        it.code = code;
        it.symbol = sym;
        items.push_back(it);
    }
    const std::string packed = Serialize(items);
    AceBitReader in(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    AceSoundDecoder d;
    d.Enter(3);
    std::string out;
    AceModeInstruction next;
    EXPECT_EQ(d.Run(in, 8, [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }, next),
              AceStop::Limit);
    EXPECT_EQ(out, std::string("\x01\xFF\xFF\xFF\xFF\x01\x05\x04", 8));
}

// PIC with Wd = 4, P = 1: one row 100, 253, 2, 0 from bits worked out by hand; the encoder writes
// the same bits.
TEST(AcePic, RowWorkedOutByHand) {
    BitWriter w;
    w.Put(0b0000000001000, 13);
    w.Put(0b010, 3);
    w.Put(1, 1);
    w.Put(0, 3);
    w.Put(0x1FFFFFF, 25);
    w.Put(0, 1);
    w.Put(0b1010, 4);
    w.Put(0b0010, 4);
    w.Put(0b0000, 4);
    const std::string packed = w.Bytes();
    AceBitReader in(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    AcePicDecoder d;
    ASSERT_TRUE(d.Enter(in));
    std::string out;
    AceModeInstruction next;
    EXPECT_EQ(d.Run(in, 4, [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }, next),
              AceStop::Limit);
    EXPECT_EQ(out, std::string("\x64\xFD\x02\x00", 4));

    // The encoder: an instruction into PIC (mode 0's symbol 283, alone in its block), then the
    // same width, plane count and row bits.
    Stretch pic;
    pic.mode = 7;
    pic.width = 4;
    pic.planes = 1;
    pic.plain = out;
    const std::vector<Item> items = Plan({pic});
    ASSERT_EQ(items.size(), 3u);
    std::vector<Item> tail(items.begin() + 1, items.end());
    EXPECT_EQ(Serialize(tail), packed);
}

// Members of every mode made by the encoder decode to their plain bytes.
TEST(AceTestEncoder, EveryFixtureMemberDecodes) {
    for (const FixtureArchive& a : FixtureArchives()) {
        for (const FixtureMember& m : a.members) {
            SCOPED_TRACE(a.name + " " + m.name);
            const std::string packed = EncodeMember(m.stretches, m.options);
            const std::string plain = PlainOf(m.stretches);
            AceDecoder::Result r;
            std::string why;
            const std::string out = Decode(packed, plain.size(), r, why);
            EXPECT_EQ(r, AceDecoder::Result::Ok) << why;
            EXPECT_EQ(SizeAndHash(out), SizeAndHash(plain));
        }
    }
}

// A SOUND stretch that ends right at its limit (remaining - remaining % 4 bytes) with the member's
// last bytes still missing: the next symbol must be the instruction; anything else is damage.
TEST(AceSound, InstructionAtTheLimit) {
    const std::string snd = Sound8(400, 80);
    Stretch sound;
    sound.mode = 3;
    sound.plain = snd.substr(0, 396);
    sound.atLimit = true;
    Stretch tail;
    tail.plain = snd.substr(396, 3);
    AceDecoder::Result r;
    std::string why;
    EXPECT_EQ(Decode(EncodeMember({sound, tail}), 399, r, why), snd.substr(0, 399));
    EXPECT_EQ(r, AceDecoder::Result::Ok) << why;

    // Entering SOUND with fewer than 4 bytes left: only the instruction can follow.
    Stretch head;
    head.plain = snd.substr(0, 397);
    Stretch empty;
    empty.mode = 4;
    empty.atLimit = true;
    EXPECT_EQ(Decode(EncodeMember({head, empty, tail}), 400, r, why), snd.substr(0, 397) + snd.substr(396, 3));
    EXPECT_EQ(r, AceDecoder::Result::Ok) << why;
}

}  // namespace
}  // namespace ace_modes_test

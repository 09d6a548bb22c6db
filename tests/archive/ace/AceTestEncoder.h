// A small ACE encoder for the tests: whole archives whose members use the blocked coding's modes
// (LZ77, DELTA, EXE, the four SOUND modes and PIC), written from the coding as the decoder reads
// it, so that the decoder can be checked on streams no archiver at hand makes.
//
// Codes are Huffman codes over each block's symbol counts (flat when a Huffman code would be too
// deep), LZ77 matches are found by a plain search of the last 4 KiB, and every choice is fixed so
// that the same script always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::test::ace {

// 32-bit little-endian words, each filled from its most significant bit.
class BitWriter {
public:
    void Put(uint32_t value, int bits);   // bits 0..32; the first bit written is the top one
    void Rice(uint64_t value, int k);
    void SignedRice(int64_t value, int k);
    std::string Bytes() const;            // the last word completed with zero bits
    uint64_t Size() const { return uint64_t(words_.size()) * 32 + fill_; }

private:
    std::vector<uint32_t> words_;
    uint32_t current_ = 0;
    int fill_ = 0;
};

// The reordering of (width, symbol) pairs the decoder makes before it gives out code words.
void SortWidths(std::vector<uint8_t>& widths, std::vector<uint16_t>& symbols);

// A code as transmitted: the widths of symbols 0..n-1 and the code words the decoder assigns them.
struct Code {
    std::vector<uint8_t> widths;   // as transmitted
    std::vector<uint32_t> words;
    std::vector<uint8_t> lengths;  // the bits of each code word (1 for the lone symbol of a
                                   // code with fewer than two widths)
    int maxWidth = 11;
    // A code for symbols counted in `counts` (the alphabet's size): Huffman widths up to maxWidth,
    // one used symbol gets width 1, none gives a single width 0.
    static Code ForCounts(const std::vector<uint32_t>& counts, int maxWidth);
    // The code words the decoder assigns to these widths.
    static Code FromWidths(const std::vector<uint8_t>& widths, int maxWidth);
    void Write(BitWriter& out) const;              // the transmitted widths
    void Put(BitWriter& out, int symbol) const;    // one symbol's code word
};

// One unit of a member's bit stream, in reading order.
struct Item {
    enum Kind { Lz, Sound, SoundStart, Bits } kind = Bits;
    int symbol = 0;       // Lz: main symbol; Sound: the symbol
    int code = 0;         // Sound: code number 0..8
    int length = -1;      // Lz: the length symbol after the fields, or none
    int channels = 0;     // SoundStart: channels of the SOUND mode entered
    std::vector<std::pair<uint32_t, int>> fields;   // fields after the symbol (or the bits of Bits)
};

// One stretch of a member, in the mode it names; a mode instruction comes before every stretch
// but a first one in mode 0.
struct Stretch {
    int mode = 0;             // 0 LZ77, 1 DELTA, 2 EXE, 3..6 SOUND, 7 PIC; others only as damage
    std::string plain;        // the bytes this stretch stands for (the member is their sequence)
    int d = 0, l = 0;         // DELTA: planes and block length (plain is whole blocks)
    int exe = 0;              // EXE parameter
    int width = 0, planes = 0;   // PIC, when entered
    std::vector<int> kinds;   // PIC: the kinds of planes 1.. in turn, row after row (default 1)
    bool matches = true;      // LZ77 matches (else literals only)
    int instructionAt = -1;   // DELTA: the next instruction comes after this many bytes of the
                              // last block (inside it)
    // Damage: the fields written in place of the true ones (-1: the true ones).
    int writeD = -1, writeL = -1, writeWidth = -1, writePlanes = -1;
    bool overLimit = false;   // SOUND: bytes past its limit (the member's last remaining % 4)
    bool atLimit = false;     // SOUND: may end right at its limit, with the instruction after it
};

struct EncodeOptions {
    int lzBlock = 32767;      // main symbols per block
    int soundBlock = 32767;   // SOUND symbols per block
};

// What a plan holds, for tests that check a member covers what it is meant to.
struct PlanStats {
    int runs = 0;              // SOUND run symbols
    int thirdCode = 0;         // SOUND symbols from a channel's third code
    int secondCode = 0;        // SOUND symbols from a channel's second code (A > 40)
    int soundSymbols = 0;
    int conversions = 0;       // EXE operands made absolute
    int heldBack = 0;          // EXE stretches that leave bytes for the next one
    int matches = 0;
    int matchesIntoModes = 0;  // matches copying bytes SOUND or PIC produced
    int picKinds[4] = {};      // planes coded with each kind
};

// The items of a member: the plan is open for tests that damage it before writing.
std::vector<Item> Plan(const std::vector<Stretch>& stretches, PlanStats* stats = nullptr);
std::string Serialize(const std::vector<Item>& items, const EncodeOptions& options = {});
std::string EncodeMember(const std::vector<Stretch>& stretches, const EncodeOptions& options = {});
std::string PlainOf(const std::vector<Stretch>& stretches);

// The CRC-32 register as the format stores it (not inverted).
uint32_t AceCrc(const std::string& data);

// A compressed comment (archive or file): the 15-bit length, one code, literals and copies from
// the position the last two bytes' sum last pointed at.
std::string EncodeComment(const std::string& text);

struct Member {
    std::string name;
    std::string comment;       // compressed file comment (flag 0x0002), or none
    std::string packed;
    std::string plain;
    uint8_t type = 2;          // 0 stored, 1 LZ77, 2 blocked
    int64_t size = -1;         // the size field (-1: the plain's size)
    uint16_t flags = 0;        // besides 0x0001
    int64_t crc = -1;          // -1: the plain's CRC
};
// `comment`: a compressed archive comment (sets flag 0x0002), or none.
std::string MainHeader(uint16_t flags = 0, uint8_t volume = 0, const std::string& comment = {});
std::string FileBlock(const Member& m);
std::string Archive(const std::vector<Member>& members, uint16_t mainFlags = 0, uint8_t volume = 0,
                    const std::string& comment = {});

}  // namespace vexlo::test::ace

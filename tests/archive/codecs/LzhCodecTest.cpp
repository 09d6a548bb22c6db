// The LZH decoder and encoder: round trips through each other, our streams checked by lha (jlha)
// and lhasa, the peers' -lh5-/-lh6-/-lh7- and ARJ method 1-4 streams decoded by us, the corpus
// archives, and damaged, hostile and cancelled streams.
#include "archive/codecs/LzhDecoder.h"
#include "archive/codecs/LzhEncoder.h"

#include <gtest/gtest.h>

#include <random>

#include "archive/core/zivStreams.h"
#include "support/TestSupport.h"
#include "LzhTestSupport.h"

namespace lzh_codec_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test::lzh;
using vexlo::test::TempDir;

namespace {

// The word index comes from raw mt19937 output, whose sequence the C++ standard fixes, so a seed
// gives the same text on each run. The result is exactly n bytes long; the final resize may cut
// the last word short, even inside a multibyte letter.
std::string TextLike(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    // The array holds 14 entries and the draw below uses % 14, so the two must change together. A
    // larger modulus would read past the end of the array.
    const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "Vexlo ", "архив ", "panel ", "entry, ",
                           "the ", "of ", "window ", "0123 ", "\t", "match "};
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) s += words[rng() % 14];
    s.resize(n);
    return s;
}

// Takes the low byte of each generator output. With nothing to match and a flat byte distribution,
// such data gives the encoder no gain, which the tests use for input that must not shrink.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// Text with copies of earlier stretches from near and far (up to 60 KiB back) and random islands.
std::string Mixed(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 4096);
    while (s.size() < n) {
        // One draw picks the next stretch: 0-49 text, 50-74 a far copy, 75-89 a near copy, 90-99
        // random bytes. A copy whose size condition fails falls through, so while the string is at
        // most 70,000 bytes long a draw of 60 makes a near copy, and at most 300 bytes, random
        // bytes. Far copies start 1,000 to 59,999 bytes back, near ones 1 to 300; substr clips a
        // copy at the current end, so one that starts 1 byte back adds a single byte.
        const unsigned k = rng() % 100;
        if (k < 50) s += TextLike(50 + rng() % 200, rng());
        else if (k < 75 && s.size() > 70000) s += s.substr(s.size() - 1000 - rng() % 59000, 100 + rng() % 2000);
        else if (k < 90 && s.size() > 300) s += s.substr(s.size() - 1 - rng() % 300, 3 + rng() % 300);
        else s += RandomBytes(20 + rng() % 300, rng());
    }
    s.resize(n);
    return s;
}

struct Shape {
    const char* name;
    std::string data;
};

// The list is built on the first call and lives until the program ends. ShapeFiles and the peer
// tests keep pointers to the data strings, so the vector must not change after it has been built.
const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes = [] {
        std::vector<Shape> v;
        v.push_back({"empty", ""});
        v.push_back({"one", "x"});
        v.push_back({"two", "xy"});
        v.push_back({"run", std::string(100000, 'a')});
        v.push_back({"run2", std::string(70000, 'a') + std::string(70000, 'b') + "c"});
        v.push_back({"random", RandomBytes(100000, 1)});
        v.push_back({"text", TextLike(50000, 2)});
        v.push_back({"mixed", Mixed(300000, 3)});
        v.push_back({"bytes", [] {
                         std::string s;
                         // 7 and 256 have no common factor, so the values 0, 7, 14 and so on run
                         // through 256 different bytes before the pattern repeats. The data
                         // therefore holds each byte value, yet from offset 256 on it can be coded
                         // as matches at distance 256.
                         for (int i = 0; i < 70000; ++i) s.push_back(char(i * 7 % 256));
                         return s;
                     }()});
        return v;
    }();
    return shapes;
}

// One row ties an LHA method id to the encoder and decoder settings for it; both must describe the
// same format, or the round trips fail. The id is also compared with the method field of archive
// headers, so it keeps its dashes.
struct Method {
    const char* id;
    LzhEncoder::Params enc;
    LzhDecoder::Params dec;
};

const Method kMethods[] = {
    {"-lh4-", {12, 4}, LzhDecoder::kLh4},
    {"-lh5-", LzhEncoder::kLh5, LzhDecoder::kLh5},
    {"-lh6-", LzhEncoder::kLh6, LzhDecoder::kLh6},
    {"-lh7-", LzhEncoder::kLh7, LzhDecoder::kLh7},
};

// Starts from 0, as the CRC field of an LHA entry does, so the result can be compared directly
// with Entry::crc16.
uint16_t Crc16(const std::string& s)
{
    uint16_t c = 0;
    UpdateCRC16(s.data(), int64_t(s.size()), c);
    return c;
}

// The shapes as files in `dir`, for a peer to pack.
struct ShapeFiles {
    // File name and a pointer into Shapes(), which outlives this object. The order is that in
    // which Pack passes the names to the peer.
    std::vector<std::pair<std::string, const std::string*>> files;

    ShapeFiles(const TempDir& dir, bool withEmpty)
    {
        for (const Shape& s : Shapes()) {
            // Without this an empty file would reach a peer whose test passes withEmpty as false
            // and expects one entry per file in the list.
            if (s.data.empty() && !withEmpty) continue;
            const std::string name = std::string(s.name) + ".dat";
            vexlo::test::WriteFile(dir / name, s.data);
            files.push_back({name, &s.data});
        }
    }
    // Answers nullptr for a name that was not written, so callers assert on the result before they
    // use it.
    const std::string* Find(const std::string& name) const
    {
        for (const auto& f : files)
            if (f.first == name) return f.second;
        return nullptr;
    }
    // Runs `argv` followed by the file names in `dir` and answers the archive it made.
    std::string Pack(std::vector<std::string> argv, const TempDir& dir, const std::string& archive) const
    {
        // An add command can extend an archive that already exists, and the LHA test uses the name
        // peer.lzh for its three runs. Removing it first gives each run a fresh archive; if there
        // is none, remove simply returns false.
        std::filesystem::remove(dir / archive);
        for (const auto& f : files) argv.push_back(f.first);
        // The peer runs inside the folder and gets bare file names, so the archive stores names
        // that Find can look up without a path.
        const auto r = vexlo::test::RunProgram(argv, dir.path().string());
        // An ASSERT macro needs a function that returns void, so a failing peer is only recorded
        // here and the caller goes on with whatever the archive file holds.
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return vexlo::test::ReadFile(dir / archive);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(LzhCodec, RoundTripEveryShapeAndMethod)
{
    for (const Method& m : kMethods) {
        LzhDecoder dec(m.dec);   // one object for all entries: nothing may leak from one to the next
        for (const Shape& s : Shapes()) {
            SCOPED_TRACE(std::string(m.id) + " " + s.name);
            const Encoded e = RunEncoder(m.enc, s.data);
            // The encoder runs without permission to give up, so even the random shape must come
            // out as a full stream, larger than its input or not.
            ASSERT_FALSE(e.unpackable);
            // Input arrives in pieces of 777 bytes, which do not line up with powers of two, so
            // refills fall in the middle of tables and codes.
            const Decoded d = RunDecoder(dec, e.packed, s.data.size(), 777);
            EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
            EXPECT_TRUE(d.out == s.data) << "decoded " << d.out.size() << " of " << s.data.size();
            EXPECT_EQ(d.r.bytesOut, s.data.size());
            // The decoder must count the packed bytes exactly: ending early would leave part of
            // the stream unread, and the comparison would show it.
            EXPECT_EQ(d.r.bytesIn, e.packed.size());
            if (s.data.empty()) {
                EXPECT_TRUE(e.packed.empty());
            }
        }
    }
}

TEST(LzhCodec, EncoderOutputDoesNotDependOnHowInputIsFed)
{
    const std::string data = Mixed(200000, 9);
    // The reference is fed in one Write call. Equal bytes for the smaller pieces mean that block
    // limits and match choices depend on the data and not on the size of the calls.
    const std::string whole = RunEncoder(LzhEncoder::kLh5, data).packed;
    for (size_t piece : {1u, 100u, 4096u, 65536u}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(RunEncoder(LzhEncoder::kLh5, data, false, piece).packed == whole);
    }
}

TEST(LzhCodec, InputInOneBytePiecesAndWritesAfterTheEnd)
{
    const std::string data = Mixed(150000, 13);
    const std::string packed = RunEncoder(LzhEncoder::kLh7, data).packed;
    LzhDecoder dec(LzhDecoder::kLh7);
    const Decoded d = RunDecoder(dec, packed, data.size(), 1);
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_TRUE(d.out == data);
    EXPECT_EQ(d.r.bytesIn, packed.size());

    std::string sink;
    LzhEncoder enc(LzhEncoder::kLh5, [&](const uint8_t* b, size_t n) { sink.append(reinterpret_cast<const char*>(b), n); });
    // Only the first 1,000 bytes go in, so BytesIn must answer that number and not the length of
    // data.
    enc.Write(reinterpret_cast<const uint8_t*>(data.data()), 1000);
    enc.Finish();
    EXPECT_FALSE(enc.Unpackable());
    EXPECT_EQ(enc.BytesIn(), 1000u);
    EXPECT_EQ(enc.BytesOut(), sink.size());
    // Finish closes the encoder: a later Write, even of one byte, throws instead of being dropped.
    // The next line checks that unsupported parameters are refused in the constructor, before
    // there is any data.
    EXPECT_THROW(enc.Write(reinterpret_cast<const uint8_t*>(data.data()), 1), std::logic_error);
    EXPECT_THROW(LzhEncoder({17, 5}, [](const uint8_t*, size_t) {}), std::invalid_argument);
}

// The bound of 100 bytes for the run can be worked out: after the first literal, 99,999 bytes need
// 391 matches of at most 256. At about one bit each that is some 49 bytes, which leaves room for
// the block's tables.
TEST(LzhCodec, EncoderCompressesAsExpected)
{
    // One repeated byte: a literal, then matches of 256 at distance 1, a few bytes in all.
    EXPECT_LT(RunEncoder(LzhEncoder::kLh5, std::string(100000, 'z')).packed.size(), 100u);
    // Text shrinks; a larger window finds the far copies of the mixed data.
    const std::string text = TextLike(100000, 5);
    EXPECT_LT(RunEncoder(LzhEncoder::kLh5, text).packed.size(), text.size() / 2);
    const std::string mixed = Mixed(400000, 6);
    EXPECT_LT(RunEncoder(LzhEncoder::kLh7, mixed).packed.size(), RunEncoder(LzhEncoder::kLh5, mixed).packed.size());
}

TEST(LzhCodec, EncoderGivesUpOnIncompressibleInput)
{
    // The third argument lets the encoder stop when the result would not be smaller. Whatever it
    // wrote before it stopped stays in packed, which is why the size can be checked below.
    const Encoded random = RunEncoder(LzhEncoder::kLh5, RandomBytes(500000, 4), true, 65536);
    EXPECT_TRUE(random.unpackable);
    EXPECT_LT(random.packed.size(), 200000u);   // found out within the first blocks
    // Empty output is not smaller than empty input, so an empty entry counts as unpackable in this
    // mode. For two bytes the 16-bit block size alone is already as long as the data.
    EXPECT_TRUE(RunEncoder(LzhEncoder::kLh5, "", true).unpackable);
    EXPECT_TRUE(RunEncoder(LzhEncoder::kLh5, "ab", true).unpackable);
    const std::string text = TextLike(100000, 5);
    // Permission to give up must not harm a stream that does shrink: the text is still coded to
    // its end and decodes to the same bytes.
    const Encoded e = RunEncoder(LzhEncoder::kLh5, text, true, 1000);
    EXPECT_FALSE(e.unpackable);
    LzhDecoder dec(LzhDecoder::kLh5);
    EXPECT_TRUE(RunDecoder(dec, e.packed, text.size()).out == text);
}

// ---------------------------------------------------------------------------------------------
// Our streams in the peers' hands

TEST(LzhCodecPeers, PeersExtractOurStreams)
{
    VEXLO_REQUIRE_TOOL("lha");
    TempDir dir;
    std::string archive;
    std::vector<std::pair<std::string, const std::string*>> expected;
    int level = 0;
    for (const Method& m : kMethods) {
        for (const Shape& s : Shapes()) {
            if (s.data.empty()) continue;   // an empty file is stored, never coded
            // The method goes into the name, as in lh4_one.bin, because the same shape is packed
            // once per method and all entries share one folder after extraction.
            const std::string name = std::string(m.id).substr(1, 3) + "_" + s.name + ".bin";
            archive += LhaEntry(m.id, name, RunEncoder(m.enc, s.data).packed, s.data, level);
            // Flips between 0 and 2, the two levels LhaEntry can write. Each method has eight
            // non-empty shapes, so each is tried with both header forms.
            level = 2 - level;
            expected.push_back({name, &s.data});
        }
    }
    // A zero byte where the next header would start marks the end of an LHA archive; ReadLha stops
    // at the same mark.
    archive.push_back('\0');
    vexlo::test::WriteFile(dir / "ours.lzh", archive);

    auto checkFolder = [&](const std::filesystem::path& folder, const char* tool) {
        for (const auto& [name, data] : expected) {
            SCOPED_TRACE(std::string(tool) + " " + name);
            // A failed ASSERT leaves just this lambda. The remaining files of that tool go
            // unchecked, but the test itself continues with the next tool.
            ASSERT_TRUE(std::filesystem::exists(folder / name));
            EXPECT_TRUE(vexlo::test::ReadFile(folder / name) == *data);
        }
    };
    std::filesystem::create_directory(dir / "lha");
    const auto r = vexlo::test::RunProgram({"lha", "xfw=" + (dir / "lha").string(), (dir / "ours.lzh").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    checkFolder(dir / "lha", "lha");

    // This peer is optional, so its absence does not fail the test. When present, it first tests
    // the archive with its own checks and then extracts it for a byte comparison.
    if (vexlo::test::HaveTool("lhasa")) {
        const auto t = vexlo::test::RunProgram({"lhasa", "t", (dir / "ours.lzh").string()});
        EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
        std::filesystem::create_directory(dir / "lhasa");
        const auto x = vexlo::test::RunProgram({"lhasa", "xfw=" + (dir / "lhasa").string(), (dir / "ours.lzh").string()});
        ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
        checkFolder(dir / "lhasa", "lhasa");
    }
}

// ---------------------------------------------------------------------------------------------
// The peers' streams in our hands

TEST(LzhCodecPeers, WeDecodeLhaArchives)
{
    VEXLO_REQUIRE_TOOL("lha");
    TempDir dir;
    const ShapeFiles files(dir, true);
    // Each method with another header level.
    const struct { const char* opt; const char* method; } runs[] = {
        {"a0o5", "-lh5-"}, {"a1o6", "-lh6-"}, {"a2o7", "-lh7-"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.opt);
        const std::string a = files.Pack({"lha", run.opt, "peer.lzh"}, dir, "peer.lzh");
        const std::vector<Entry> entries = ReadLha(a);
        // The empty file counts too: it has an entry of its own although no coded data belongs to
        // it. A header that ReadLha failed to walk would show up here as a missing entry.
        ASSERT_EQ(entries.size(), files.files.size());
        int coded = 0;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            const std::string* want = files.Find(e.name);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(e.size, want->size());
            if (e.method != run.method) continue;   // stored entries (empty, incompressible)
            ++coded;
            auto dec = LzhDecoder::ForLha(e.method[3]);
            ASSERT_TRUE(dec);
            // The decoder gets just this entry's slice of the archive. A wrong dataOffset or
            // packedSize from ReadLha would therefore show as a decoding error and not as a lucky
            // read into the next entry.
            const Decoded d = RunDecoder(*dec, a.substr(e.dataOffset, e.packedSize), e.size, 1000);
            EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
            EXPECT_TRUE(d.out == *want);
            EXPECT_EQ(Crc16(d.out), e.crc16);
            // Our own coding of the same data stays close to the peer's size.
            const Method* m = nullptr;
            for (const Method& mm : kMethods)
                if (e.method == mm.id) m = &mm;
            // m cannot be null here: the entry's method equals run.method, and the three ids in
            // runs are also in kMethods.
            const size_t ours = RunEncoder(m->enc, *want).packed.size();
            // The allowance is 2 percent plus 16 bytes: for a peer size of 10,000 ours may reach
            // 10,216. The constant part keeps tiny entries from failing over a few bytes.
            EXPECT_LE(ours, e.packedSize + e.packedSize / 50 + 16) << "ours " << ours << " peer " << e.packedSize;
        }
        // Guards against a test that passes because the peer stored its input. run, run2, text,
        // mixed and bytes can shrink, which makes five.
        EXPECT_GE(coded, 5);
    }
}

TEST(LzhCodecPeers, WeDecodeArjMethodsOneToFour)
{
    VEXLO_REQUIRE_TOOL("arj");
    TempDir dir;
    const ShapeFiles files(dir, false);
    for (int method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        const std::string name = "peer" + std::to_string(method) + ".arj";
        const std::string a = files.Pack({"arj", "a", "-y", "-m" + std::to_string(method), name}, dir, name);
        const std::vector<Entry> entries = ReadArj(a);
        ASSERT_EQ(entries.size(), files.files.size());
        int coded = 0;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            const std::string* want = files.Find(e.name);
            ASSERT_NE(want, nullptr);
            if (e.method == "m0") continue;   // stored by arj as incompressible
            // ReadArj builds this string from the method byte of the entry header, so the check
            // proves that arj used the method asked for before the matching decoder is chosen.
            ASSERT_EQ(e.method, "m" + std::to_string(method));
            ++coded;
            auto dec = LzhDecoder::ForArj(method);
            ASSERT_TRUE(dec);
            const Decoded d = RunDecoder(*dec, a.substr(e.dataOffset, e.packedSize), e.size, 3000);
            EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
            EXPECT_TRUE(d.out == *want) << d.out.size() << " of " << want->size();
        }
        EXPECT_GE(coded, 5);
    }
    // Method 0 is stored data and 5 lies past the range, so the factory answers null for both.
    EXPECT_FALSE(LzhDecoder::ForArj(0));
    EXPECT_FALSE(LzhDecoder::ForArj(5));
}

TEST(LzhCodecPeers, CorpusEntriesMatchTheirCrc)
{
    const auto folder = vexlo::test::CorpusDir() / "lha";
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no corpus at " << folder;
    int decoded = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        if (f.path().extension() != ".lzh") continue;
        const std::string a = vexlo::test::ReadFile(f.path());
        const bool hostile = f.path().filename() == "fuzz.lzh";
        for (const Entry& e : ReadLha(a)) {
            SCOPED_TRACE(f.path().filename().string() + " " + e.name + " " + e.method);
            // Only five-character ids that start with -lh reach the factory, which picks by the
            // character at index 3. Null, from here or from ForLha for a method it does not
            // handle, skips the entry.
            auto dec = e.method.size() == 5 && e.method.compare(0, 3, "-lh") == 0 ? LzhDecoder::ForLha(e.method[3]) : nullptr;
            if (!dec) continue;
            const Decoded d = RunDecoder(*dec, a.substr(e.dataOffset, e.packedSize), e.size);
            // Holds for the damaged archive as well: whatever the stream says, the output may not
            // exceed the size in the header.
            EXPECT_LE(d.out.size(), e.size);
            if (hostile) continue;   // any end will do, as long as it ends
            EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
            EXPECT_EQ(Crc16(d.out), e.crc16);
            ++decoded;
        }
    }
    // Without a lower bound, a reader that stopped at the first header of each archive would let
    // the test pass with nothing decoded.
    EXPECT_GE(decoded, 10);
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile streams

namespace {

// A pre-table of four two-bit codes: 0 -> 00 (one zero length), 1 -> 01 (a run of 3 to 18 zeros),
// 2 -> 10 (a run of 20 or more), 3 -> 11 (length 1).
void PutFourCodePreTable(BitWriter& w)
{
    // The five-bit count says that four code lengths follow. Four lengths of 2 fill the code space
    // exactly, 4 x 1/4 = 1, so the table is valid and the codes are 00, 01, 10 and 11 in symbol
    // order.
    w.Put(5, 4);
    for (int i = 0; i < 3; ++i) w.PutPtLen(2);
    // After the third length the pre-table has a two-bit count of zero lengths to skip. It is 0
    // here, so the fourth length follows; without the field the later bits would be read two
    // places off.
    w.Put(2, 0);
    w.PutPtLen(2);
}

// A block header whose pre-table and position table are fine and whose literal/length table
// gives the two symbols `a` and `b` one bit each.
std::string TwoSymbolBlock(int blockSize, int a, int b, int pBit, bool finish, BitWriter& w)
{
    w.Put(16, uint32_t(blockSize));
    PutFourCodePreTable(w);
    // Writes a run of zero lengths with the longest forms that fit: code 2 takes 20 to 531 in nine
    // bits, code 1 takes 3 to 18 in four, code 0 a single one. A run of 19 fits neither long form
    // and becomes 18 plus 1. For 'a' the 97 zeros before it are code 2 with 77.
    auto zeros = [&](int run) {
        while (run > 0) {
            if (run >= 20) {
                const int r = std::min(run, 20 + 511);
                w.Put(2, 2), w.Put(9, uint32_t(r - 20)), run -= r;
            } else if (run >= 3) {
                const int r = std::min(run, 18);
                w.Put(2, 1), w.Put(4, uint32_t(r - 3)), run -= r;
            } else {
                w.Put(2, 0), --run;
            }
        }
    };
    // The count covers the symbols 0 to b, so a must be smaller than b. Two lengths of 1 fill the
    // code space, and the smaller symbol gets bit 0, the larger bit 1.
    w.Put(9, uint32_t(b + 1));
    zeros(a);
    w.Put(2, 3);
    zeros(b - a - 1);
    w.Put(2, 3);
    // Positions: one symbol, code 0 (distance 1) unless told otherwise by the caller's bits.
    w.Put(pBit, 0);
    // A count of 0 is followed by one symbol number in the same width. That symbol then costs no
    // bits, so a match in this block needs nothing after its length code.
    w.Put(pBit, 0);
    // With finish false the writer stays open, possibly in the middle of a byte, so that the
    // caller can append the coded symbols; the returned string is then empty.
    return finish ? w.Finish() : std::string();
}

}  // namespace

TEST(LzhCodecHostile, HandMadeStreamDecodes)
{
    // The helper block itself is sound: 'a' then a match of 5 at distance 1 -> "aaaaaa".
    BitWriter w;
    // Length symbols start at 256 for a match of 3, so a match of n is symbol n + 253 and a match
    // of 5 is 258. The block size 2 counts symbols, one literal and one match, not output bytes.
    TwoSymbolBlock(2, 'a', 5 + 253, 4, false, w);
    w.Put(1, 0);   // 'a'
    w.Put(1, 1);   // length 5, position code 0 (no bits)
    const std::string s = w.Finish();
    LzhDecoder dec(LzhDecoder::kLh5);
    const Decoded d = RunDecoder(dec, s, 6);
    EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
    EXPECT_EQ(d.out, "aaaaaa");
}

TEST(LzhCodecHostile, BadStreamsEndWithAnError)
{
    struct Case {
        const char* name;
        std::string stream;
        uint64_t size;
        CodecStatus want;
    };
    std::vector<Case> cases;
    {   // a match reaching before the first byte of the entry
        BitWriter far;
        far.Put(16, 2);
        // pre-table lengths 2,2,2,(0 run 0),2 as above, literal/length table 'a' and 259, position
        // table with two codes: 0 and 13 (distance 4097..8192).
        PutFourCodePreTable(far);
        far.Put(9, 260);
        far.Put(2, 2), far.Put(9, 'a' - 20);
        far.Put(2, 3);
        far.Put(2, 2), far.Put(9, 259 - 'a' - 1 - 20);
        far.Put(2, 3);
        far.Put(4, 14);
        far.PutPtLen(1);
        // Twelve zero lengths for the codes 1 to 12. Unlike the pre-table, the position table has
        // no skip field after its third length.
        for (int i = 1; i < 13; ++i) far.PutPtLen(0);
        far.PutPtLen(1);
        far.Put(1, 0);                 // 'a'
        far.Put(1, 1), far.Put(1, 1);  // length 6, position code 13
        far.Put(12, 100);              // distance 4096 + 100 + 1
        // The declared size 7 is the literal plus the match of 6, so the size limit cannot be what
        // stops the decoder. The distance is 4,197 while a single byte has been produced.
        cases.push_back({"distance before the start", far.Finish(), 7, CodecStatus::BadData});
    }
    {   // pre-table lengths that overfill the code space
        BitWriter w;
        w.Put(16, 1);
        w.Put(5, 3);
        // Three codes of one bit need 3/2 of the code space, so no prefix code with these lengths
        // exists.
        for (int i = 0; i < 3; ++i) w.PutPtLen(1);
        w.Put(2, 0);
        // The zero bytes after the stream keep the decoder from running out of input before it
        // judges the table, which would report Truncated in place of BadData. The other table
        // cases are padded for the same reason.
        cases.push_back({"overfull pre-table", w.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
    }
    {   // pre-table lengths that leave part of the code space unused
        BitWriter w;
        w.Put(16, 1);
        w.Put(5, 3);
        // Lengths 1, 2 and 3 use 1/2 + 1/4 + 1/8 = 7/8 of the code space, so the bits 111 would
        // belong to no symbol.
        w.PutPtLen(1), w.PutPtLen(2), w.PutPtLen(3);
        w.Put(2, 0);
        cases.push_back({"incomplete pre-table", w.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
    }
    {   // a code length of 17
        BitWriter w;
        w.Put(16, 1);
        w.Put(5, 3);
        w.Put(14, 0x3FFE);   // 7 + 10 one bits, then 0: length 17
        cases.push_back({"length 17", w.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
    }
    {   // a zero run that passes the end of the literal/length table
        BitWriter z;
        z.Put(16, 1);
        PutFourCodePreTable(z);
        z.Put(9, 510);
        z.Put(2, 3);                 // length 1 for symbol 0
        z.Put(2, 2), z.Put(9, 500);  // 520 zeros: past entry 509
        cases.push_back({"zero run past the table", z.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
    }
    {   // a literal/length count above 510
        BitWriter w;
        w.Put(16, 1);
        PutFourCodePreTable(w);
        // Nine bits can hold 511, but the alphabet has 510 symbols: 256 literals and 254 match
        // lengths from 3 to 256.
        w.Put(9, 511);
        cases.push_back({"count 511", w.Finish() + std::string(64, '\0'), 10, CodecStatus::BadData});
    }
    {   // single-symbol forms naming symbols outside their alphabets
        BitWriter w;
        // The fields are the block size, then a count of 0 and a symbol for the pre-table, then
        // the same for the literals. Symbol 510 is the first past the valid range 0 to 509.
        w.Put(16, 1), w.Put(5, 0), w.Put(5, 0), w.Put(9, 0), w.Put(9, 510);
        cases.push_back({"single literal 510", w.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
        BitWriter v;
        v.Put(16, 1), v.Put(5, 0), v.Put(5, 25);
        cases.push_back({"single pre-table 25", v.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
        BitWriter p;
        // Both earlier tables name valid symbols, so the decoder gets as far as the position
        // table. Under -lh5- its codes run from 0 to 13, and 14 is the first one outside.
        p.Put(16, 1), p.Put(5, 0), p.Put(5, 0), p.Put(9, 0), p.Put(9, 'a'), p.Put(4, 0), p.Put(4, 14);
        cases.push_back({"single position 14", p.Finish() + std::string(8, '\0'), 10, CodecStatus::BadData});
    }
    {   // a block of size 0
        cases.push_back({"block size 0", std::string(16, '\0'), 10, CodecStatus::BadData});
    }
    {   // a sound stream cut short
        const std::string data = TextLike(100000, 11);
        const std::string packed = RunEncoder(LzhEncoder::kLh5, data).packed;
        // The part that remains is valid, so the fault is the missing input and the status must be
        // Truncated, not BadData. The empty stream belongs here too, because the declared size is
        // not zero.
        cases.push_back({"cut in half", packed.substr(0, packed.size() / 2), data.size(), CodecStatus::Truncated});
        cases.push_back({"cut to one byte", packed.substr(0, 1), data.size(), CodecStatus::Truncated});
        cases.push_back({"nothing", "", data.size(), CodecStatus::Truncated});
    }
    {   // a match running past the declared size
        BitWriter w;
        TwoSymbolBlock(2, 'a', 5 + 253, 4, false, w);
        w.Put(1, 0);
        w.Put(1, 1);
        // The same block as in HandMadeStreamDecodes yields 1 + 5 = 6 bytes, two more than the 4
        // declared here.
        cases.push_back({"match past the size", w.Finish(), 4, CodecStatus::OutputLimit});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder per case, so a result cannot depend on what the previous damaged stream
        // left behind.
        LzhDecoder dec(LzhDecoder::kLh5);
        const Decoded d = RunDecoder(dec, c.stream, c.size);
        EXPECT_EQ(d.r.status, c.want) << CodecStatusText(d.r.status);
        EXPECT_LE(d.out.size(), c.size);
        // The count in the result must agree with the bytes the sink received, also when the run
        // ends with an error.
        EXPECT_EQ(d.r.bytesOut, d.out.size());
    }
}

TEST(LzhCodecHostile, ArjFastestRefusesDistancesBeforeTheStart)
{
    BitWriter w;
    w.Put(1, 0), w.Put(8, 'q');          // literal
    // The leading 1 sets a match apart from a literal. The unary part 1, 0 selects a one-bit field
    // with base 1, and its bit 0 gives code 1; a match is two longer than its code, hence 3.
    w.Put(1, 1), w.Put(1, 0), w.Put(1, 0);   // length code 1 -> match of 3
    // The first bit 0 selects the shortest distance form, nine bits, and the distance is that
    // value plus 1. Distance 6 is refused because only one byte precedes it.
    w.Put(1, 0), w.Put(9, 5);            // distance 6
    LzhDecoder dec(LzhDecoder::kArjFastest);
    Decoded d = RunDecoder(dec, w.Finish(), 4);
    EXPECT_EQ(d.r.status, CodecStatus::BadData);
    // Bytes decoded before the fault still reach the sink.
    EXPECT_EQ(d.out, "q");

    BitWriter ok;
    ok.Put(1, 0), ok.Put(8, 'q');
    ok.Put(1, 1), ok.Put(1, 0), ok.Put(1, 0);
    ok.Put(1, 0), ok.Put(9, 0);
    // The object that has just failed is used again: Run must start from a clean state, or the
    // single 'q' of the first stream could pass as history.
    d = RunDecoder(dec, ok.Finish(), 4);
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_EQ(d.out, "qqqq");
}

TEST(LzhCodecHostile, GarbageNeverRunsAwayOrWritesPastTheSize)
{
    for (const LzhDecoder::Params& p : {LzhDecoder::kLh5, LzhDecoder::kLh7, LzhDecoder::kArjFastest}) {
        LzhDecoder dec(p);
        for (unsigned seed = 0; seed < 300; ++seed) {
            const std::string junk = RandomBytes(50 + seed * 3, seed + 100);
            // One seed in three claims nearly 4 GiB, the others 5,000 to 5,299 bytes, so both an
            // unreachable limit and one that junk may hit are tried.
            const uint64_t claim = seed % 3 == 0 ? 0xFFFFFFFFull : 5000 + seed;
            const Decoded d = RunDecoder(dec, junk, claim, 64);
            EXPECT_LE(d.out.size(), claim);
            if (claim == 0xFFFFFFFFull) {
                // Junk with this claim has at most 941 bytes, or 7,528 bits. The densest -lh5-
                // block names a single symbol in each table: 52 bits for up to 65,535 matches of
                // 256, about 16.8 million bytes. Even 144 such blocks stay below 2.5 billion, so
                // Ok would mean a wrong count.
                EXPECT_NE(d.r.status, CodecStatus::Ok);
            }
        }
    }
}

TEST(LzhCodec, MethodIdsPickTheirDecoders)
{
    for (char c : std::string("4567")) EXPECT_TRUE(LzhDecoder::ForLha(c)) << c;
    // CorpusEntriesMatchTheirCrc relies on this null answer to pass over entries with such ids.
    for (char c : std::string("0123d8z")) EXPECT_FALSE(LzhDecoder::ForLha(c)) << c;
    for (int m = 1; m <= 4; ++m) EXPECT_TRUE(LzhDecoder::ForArj(m)) << m;
}

TEST(LzhCodec, SizeZeroReadsNothing)
{
    LzhDecoder dec(LzhDecoder::kLh5);
    // With a declared size of 0 the run is complete before the first read, so the bytes on offer
    // are neither judged nor counted.
    const Decoded d = RunDecoder(dec, "garbage", 0);
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_EQ(d.r.bytesIn, 0u);
    EXPECT_TRUE(d.out.empty());
}

TEST(LzhCodec, CancelIsSeenAtAWindowFlushAndWriteFailureStops)
{
    const std::string data = Mixed(400000, 12);
    const std::string packed = RunEncoder(LzhEncoder::kLh6, data).packed;
    LzhDecoder dec(LzhDecoder::kLh6);
    bool cancel = false;
    // The hook accepts the first write and sets the flag, so the decoder has delivered one piece
    // when it next looks. The data must be longer than kWindowSize, or decoding would end before a
    // second flush.
    Decoded d = RunDecoder(dec, packed, data.size(), 4096, &cancel, [&](const uint8_t*, size_t) {
        cancel = true;
        return true;
    });
    EXPECT_EQ(d.r.status, CodecStatus::Cancelled);
    EXPECT_EQ(d.out.size(), LzhDecoder::kWindowSize);
    EXPECT_TRUE(d.out == data.substr(0, d.out.size()));

    d = RunDecoder(dec, packed, data.size(), 4096, nullptr, [](const uint8_t*, size_t) { return false; });
    EXPECT_EQ(d.r.status, CodecStatus::WriteFailed);
    // A refused write is not counted. d.out is not empty at this point, because RunDecoder appends
    // the bytes before it asks the hook, so only bytesOut is checked.
    EXPECT_EQ(d.r.bytesOut, 0u);

    // The same object decodes the next entry whole.
    d = RunDecoder(dec, packed, data.size());
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_TRUE(d.out == data);
}

}  // namespace
}  // namespace lzh_codec_test

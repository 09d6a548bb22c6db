// Unshrink, unreduce and explode against streams from the test writers, each wrapped in a
// one-entry ZIP that unzip and 7zz must accept before our decoder's output is compared with the
// original.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "LegacyCodecSupport.h"
#include "ZipLegacyEncoders.h"
#include "archive/codecs/Explode.h"
#include "archive/codecs/Unreduce.h"
#include "archive/codecs/Unshrink.h"
#include "support/TestSupport.h"

namespace zip_legacy_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::legacy;

namespace {

enum Oracle : unsigned { kUnzip = 1, k7zz = 2 };

// Writes the ZIP and has every named tool test it; the tool's extraction must equal the original.
void CheckWithPeers(const TempDir& t, const std::string& zip, const std::string& data, unsigned oracles)
{
    WriteFile(t / "x.zip", zip);
    if (oracles & kUnzip) {
        const RunResult r = RunProgram({"unzip", "-t", (t / "x.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const RunResult p = RunProgram({"unzip", "-p", (t / "x.zip").string()});
        EXPECT_TRUE(p.out == data) << "unzip -p gives " << p.out.size() << " bytes";
    }
    if (oracles & k7zz) {
        const RunResult r = RunProgram({"7zz", "t", (t / "x.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

void ExpectDecodes(IDecoder& dec, const std::string& packed, const std::string& data)
{
    const Decoded d = RunDecoder(dec, packed, data.size());
    EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
    EXPECT_TRUE(d.out == data) << "decoded " << d.out.size() << " of " << data.size() << ", first difference at "
                               << (std::mismatch(d.out.begin(), d.out.end(), data.begin(), data.end()).first -
                                   d.out.begin());
    EXPECT_LE(d.r.bytesIn, packed.size());
}

bool HavePeers(unsigned oracles)
{
    return (!(oracles & kUnzip) || HaveTool("unzip")) && (!(oracles & k7zz) || HaveTool("7zz"));
}

std::string Repeats()
{
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "ab";
    return s + std::string(4000, 'x') + "abc" + std::string(700, '\x90');
}

}  // namespace

TEST(Unshrink, StreamsCheckedByUnzipAnd7zz)
{
    if (!HavePeers(kUnzip | k7zz)) GTEST_SKIP() << "needs unzip and 7zz";
    TempDir t;
    ShrinkStats stats;
    struct Case {
        const char* what;
        std::string data;
        ShrinkOptions opt;
        unsigned oracles;
    };
    const Case cases[] = {
        // Up to 13 bits, the table filled and partially cleared several times, one early clear.
        {"full table and partial clears", SampleData(400000, 11), {0, 3000, &stats}, kUnzip | k7zz},
        // Codes read while the table stays full: unzip refuses those streams, 7zz reads them.
        {"codes with a full table", SampleData(150000, 12), {700, 0}, k7zz},
        {"string plus its own first byte", Repeats(), {}, kUnzip | k7zz},
        {"one byte", "Z", {}, kUnzip | k7zz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string packed = TestShrink(c.data, c.opt);
        CheckWithPeers(t, MakeZip("data.bin", 1, 0, packed, c.data), c.data, c.oracles);
        Unshrink dec;
        ExpectDecodes(dec, packed, c.data);
    }
    EXPECT_EQ(stats.maxWidth, 13u);
    EXPECT_GE(stats.fills, 2u);
    EXPECT_GE(stats.clears, 3u);
    EXPECT_GT(stats.selfCodes, 0u);
}

// No peer at hand reads reduce (unzip, 7zz and unar all report the method unsupported): the
// writer's streams are checked by our decoder alone here, and the hand-worked streams below pin
// the format itself.
TEST(Unreduce, StreamsOfEveryFactorFromTheTestWriter)
{
    const std::string data = SampleData(120000, 21) + Repeats();
    for (unsigned factor = 1; factor <= 4; ++factor) {
        for (unsigned cap : {32u, 5u}) {
            SCOPED_TRACE("factor " + std::to_string(factor) + " followers " + std::to_string(cap));
            const std::string packed = TestReduce(data, factor, cap);
            Unreduce dec(factor);
            ExpectDecodes(dec, packed, data);
        }
    }
}

TEST(Unreduce, HandWorkedStreams)
{
    // Every follower set empty (256 six-bit zero counts = 192 bytes), then plain 8-bit bytes.
    auto plain = [](const std::string& bytes) { return std::string(192, '\0') + bytes; };
    struct Case {
        const char* what;
        unsigned factor;
        std::string packed;
        std::string want;
    };
    // The set of byte 0 (the byte before the first) holds only 'q': one flag bit 0 and a one-bit
    // index give 'q'; 'q' has no set, so 'z' follows as 8 plain bits.
    BitWriter w;
    for (int x = 255; x > 0; --x) w.Put(0, 6);
    w.Put(1, 6);
    w.Put('q', 8);
    w.Put(0, 1);
    w.Put(0, 1);
    w.Put('z', 8);
    const std::string followers = w.Finish();
    const Case cases[] = {
        {"literals", 1, plain("abc"), "abc"},
        {"follower set of byte 0", 3, followers, "qz"},
        {"escaped 0x90", 2, plain(std::string("a\x90\x00" "b", 4)), "a\x90" "b"},
        // factor 1: V = 0x01 gives length 1 + 3, distance (0 << 8) + 0 + 1: "a" repeated four times.
        {"back reference", 1, plain(std::string("a\x90\x01\x00", 4)), "aaaaa"},
        // factor 4: V = 0x1F has the length bits full (15), so the next byte adds 2: 20 bytes,
        // distance (1 << 8) + 0xFF + 1 = 512 reaches before the start (zeros).
        {"long reference before the start", 4, plain(std::string("\x90\x1F\x02\xFF", 4)), std::string(20, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unreduce dec(c.factor);
        const Decoded d = RunDecoder(dec, c.packed, c.want.size());
        EXPECT_EQ(d.r.status, CodecStatus::Ok);
        EXPECT_EQ(d.out, c.want);
        EXPECT_EQ(Crc32(d.out), Crc32(c.want));
    }
}

TEST(Explode, StreamsCheckedByUnzipAnd7zz)
{
    if (!HavePeers(kUnzip | k7zz)) GTEST_SKIP() << "needs unzip and 7zz";
    TempDir t;
    // Long runs give length code 63 with its extra byte; far repeats use the whole dictionary.
    const std::string data = SampleData(250000, 31) + Repeats();
    for (const bool big : {false, true}) {
        for (const bool lit : {false, true}) {
            SCOPED_TRACE(std::string(big ? "8K" : "4K") + (lit ? " three trees" : " two trees"));
            const uint16_t flags = uint16_t((big ? 2 : 0) | (lit ? 4 : 0));
            ImplodeStats stats;
            const std::string packed = TestImplode(data, big, lit, &stats);
            EXPECT_GT(stats.longLengths, 0u);
            EXPECT_GT(stats.farthest, big ? 4096u : 2048u);
            CheckWithPeers(t, MakeZip("data.bin", 6, flags, packed, data), data, kUnzip | k7zz);
            Explode dec(flags);
            ExpectDecodes(dec, packed, data);
        }
    }
}

TEST(Explode, HandWorkedStreamWithAMatchBeforeTheStart)
{
    // Two trees (lengths, distances) of 64 six-bit codes each: code s is sent as the complement
    // of s, most significant bit first.
    const std::string tree = std::string(1, '\x03') + std::string(4, '\xF5');
    BitWriter w;
    auto sym = [&](unsigned s) {
        for (int i = 5; i >= 0; --i) w.Put(((~s) >> i) & 1u, 1);
    };
    w.Put(0, 1);           // a match
    w.Put(99 & 63, 6);     // distance 100: low six bits of 99...
    sym(99 >> 6);          // ...and its high part
    sym(1);                // length code 1: 2 + 1 = 3 bytes, all before the start
    w.Put(1, 1);           // a literal, eight plain bits
    w.Put('A', 8);
    w.Put(0, 1);           // distance 1, length code 63 plus 200: 2 + 63 + 200 bytes of 'A'
    w.Put(0, 6);
    sym(0);
    sym(63);
    w.Put(200, 8);
    const std::string packed = tree + tree + w.Finish();
    const std::string want = std::string(3, '\0') + std::string(266, 'A');
    if (HavePeers(kUnzip | k7zz)) {
        TempDir t;
        CheckWithPeers(t, MakeZip("data.bin", 6, 0, packed, want), want, kUnzip | k7zz);
    }
    Explode dec(0);
    const Decoded d = RunDecoder(dec, packed, want.size());
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_EQ(d.out, want);
    EXPECT_EQ(Crc32(d.out), Crc32(want));
}

TEST(ZipLegacyCodecs, MalformedStreamsEndWithAnError)
{
    auto codes9 = [](std::initializer_list<uint32_t> list) {
        BitWriter w;
        for (uint32_t c : list) w.Put(c, 9);
        return w.Finish();
    };
    std::string sixSteps;   // 256,1 six times: 9 -> 15 bits
    {
        BitWriter w;
        w.Put('a', 9);
        for (unsigned width = 9; width < 15; ++width) {
            w.Put(256, width);
            w.Put(1, width);
        }
        w.Put('b', 15);
        sixSteps = w.Finish();
    }
    auto followers = [](unsigned count) {
        BitWriter w;
        w.Put(count, 6);   // the set of byte 255
        for (unsigned i = 0; i < 40; ++i) w.Put(i, 8);
        return w.Finish() + std::string(300, '\0');
    };
    std::string pastSet;   // byte 0's set holds 3 bytes (2-bit index); index 3 is past it
    {
        BitWriter w;
        for (int x = 255; x > 0; --x) w.Put(0, 6);
        w.Put(3, 6);
        w.Put('a', 8);
        w.Put('b', 8);
        w.Put('c', 8);
        w.Put(0, 1);
        w.Put(3, 2);
        pastSet = w.Finish() + std::string(4, '\0');
    }
    auto tree = [](std::initializer_list<uint8_t> runs) {
        std::string t(1, char(runs.size() - 1));
        for (uint8_t r : runs) t += char(r);
        return t;
    };
    const std::string len64 = tree({0xF5, 0xF5, 0xF5, 0xF5});        // 64 codes of 6 bits
    const std::string dist64 = len64;
    struct Case {
        const char* what;
        std::function<std::unique_ptr<IDecoder>()> make;
        std::string packed;
        CodecStatus want;
    };
    auto unshrink = [] { return std::make_unique<Unshrink>(); };
    auto unreduce = [] { return std::make_unique<Unreduce>(2); };
    auto explode = [] { return std::make_unique<Explode>(0); };
    const Case cases[] = {
        {"shrink: first code not a literal", unshrink, codes9({300, 'a'}), CodecStatus::BadData},
        {"shrink: control code then 3", unshrink, codes9({'a', 256, 3, 'b'}), CodecStatus::BadData},
        {"shrink: width past 13", unshrink, sixSteps, CodecStatus::BadData},
        // 400 is free: it stands for "a"+"a" (slot 257 gets that string); 500 then walks into 400.
        {"shrink: chain through a free code", unshrink, codes9({'a', 400, 500, 'b'}), CodecStatus::BadData},
        {"shrink: input ends early", unshrink, codes9({'a', 'b'}), CodecStatus::Truncated},
        // 257 ("aa") is a leaf, freed by the partial clear while it is still the previous code; the
        // next entry takes slot 257 with itself as prefix, and decoding 257 would never end.
        {"shrink: a code that is its own prefix (stack overflow)", unshrink, codes9({'a', 257, 256, 2, 'b', 257, 'c'}),
         CodecStatus::BadData},
        {"shrink: the same without the looping code", unshrink, codes9({'a', 257, 256, 2, 'b', 'c'}),
         CodecStatus::Truncated},
        {"reduce: follower count 33", unreduce, followers(33), CodecStatus::BadData},
        {"reduce: index past the set", unreduce, pastSet, CodecStatus::BadData},
        {"reduce: input ends early", unreduce, followers(32).substr(0, 100), CodecStatus::Truncated},
        {"implode: tree runs past 64 codes", explode, tree({0xF5, 0xF5, 0xF5, 0xF5, 0x05}) + dist64 + "xx",
         CodecStatus::BadData},
        {"implode: tree covers 48 codes", explode, tree({0xF5, 0xF5, 0xF5}) + dist64 + "xx", CodecStatus::BadData},
        {"implode: incomplete code", explode, tree({0xF5, 0xF5, 0xF5, 0xF6}) + dist64 + "xx", CodecStatus::BadData},
        {"implode: oversubscribed code", explode, tree({0xF5, 0xF5, 0xF5, 0xF4}) + dist64 + "xx", CodecStatus::BadData},
        {"implode: trees cut", explode, len64.substr(0, 3), CodecStatus::Truncated},
        {"implode: input ends early", explode, len64 + dist64 + "\xFF", CodecStatus::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = c.make();
        const Decoded r = RunDecoder(*d, c.packed, 1000);
        EXPECT_EQ(r.r.status, c.want) << CodecStatusText(r.r.status);
    }
}

TEST(ZipLegacyCodecs, DeclaredSizePadBitsAndCancel)
{
    const std::string data = SampleData(100000, 51);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<IDecoder>()> make;
        std::string packed;
    };
    const Case cases[] = {
        {"unshrink", [] { return std::make_unique<Unshrink>(); }, TestShrink(data)},
        {"unreduce", [] { return std::make_unique<Unreduce>(3); }, TestReduce(data, 3)},
        {"explode", [] { return std::make_unique<Explode>(6); }, TestImplode(data, true, true)},
        {"explode 2 trees 4K", [] { return std::make_unique<Explode>(0); }, TestImplode(data, false, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Trailing bytes (pad bits and more) never become output past the declared size.
            auto d = c.make();
            const Decoded r = RunDecoder(*d, c.packed + std::string(64, '\0'), data.size());
            EXPECT_EQ(r.r.status, CodecStatus::Ok);
            EXPECT_TRUE(r.out == data);
        }
        {
            // A smaller declared size cuts inside a string or match: output stops exactly there.
            auto d = c.make();
            const Decoded r = RunDecoder(*d, c.packed, data.size() - 777);
            EXPECT_EQ(r.r.status, CodecStatus::Ok);
            EXPECT_TRUE(r.out == data.substr(0, data.size() - 777));
        }
        {
            auto d = c.make();
            const bool cancel = true;
            const Decoded r = RunDecoder(*d, c.packed, data.size(), 4096, &cancel);
            EXPECT_EQ(r.r.status, CodecStatus::Cancelled);
            EXPECT_TRUE(r.out.empty());
        }
        {
            auto d = c.make();
            const Decoded r = RunDecoder(*d, c.packed.substr(0, c.packed.size() / 2), data.size());
            EXPECT_EQ(r.r.status, CodecStatus::Truncated);
            EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
        }
    }
}

TEST(ZipLegacyCodecs, RandomMutationsNeverCrashOrHang)
{
    const std::string data = SampleData(6000, 61);
    MutationLoop([] { return std::make_unique<Unshrink>(); }, TestShrink(data, {0, 300}), data.size(), 2500, 1);
    for (unsigned f = 1; f <= 4; ++f)
        MutationLoop([f] { return std::make_unique<Unreduce>(f); }, TestReduce(data, f), data.size(), 700, 2 + f);
    for (uint16_t flags : {0, 2, 4, 6})
        MutationLoop([flags] { return std::make_unique<Explode>(flags); }, TestImplode(data, flags & 2, flags & 4),
                     data.size(), 700, 10 + flags);
}

}  // namespace
}  // namespace zip_legacy_test

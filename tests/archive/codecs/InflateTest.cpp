// The engine's own inflater against zlib (plain deflate) and 7zz (Deflate64), including truncated,
// damaged and bomb-like input.
#include "archive/codecs/Inflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "support/TestSupport.h"

namespace inflate_test {
namespace {

using namespace vexlo::archive;
using vexlo::test::TempDir;

namespace {

// The seeded generator makes a test's data repeatable from run to run. Far copies start only once
// 70000 bytes exist, so smaller samples hold just words and random bytes.
std::string SampleData(size_t n, unsigned seed) {
    // Text-like data with long repeats at near and far distances.
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n);
    const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "Vexlo ", "архив ", "\x01\x02", "zzzz"};
    while (s.size() < n) {
        const unsigned k = rng() % 100;
        // The copy starts 40000 to 64999 bytes back, beyond plain deflate's 32 KiB window but
        // inside the 64 KiB one of Deflate64. The size test also keeps the subtraction from
        // wrapping below zero.
        if (k < 60) s += words[rng() % 8];
        else if (k < 80 && s.size() > 70000) s += s.substr(s.size() - 40000 - rng() % 25000, 200 + rng() % 3000);
        else s += char(rng());
    }
    // The last piece may overshoot n, so the surplus is cut off.
    s.resize(n);
    return s;
}

// Window bits of -15 select raw deflate with a 32 KiB window: no zlib header before the blocks and
// no checksum after them, which is the form the inflater takes.
std::string RawDeflate(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound needs the initialised stream, since the bound depends on its settings. With
    // that much room a single Z_FINISH call can complete the stream, so any result but
    // Z_STREAM_END is a failure.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = uInt(data.size());
    z.next_out = (Bytef*)out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Decoded {
    InflResult r;
    std::string out;
};

// Runs one decode from memory to memory. The chunk size caps each read, so small values make codes
// and block headers straddle reads; maxOut is passed straight to the inflater.
Decoded Inflate(const std::string& packed, bool d64, uint64_t maxOut = UINT64_MAX, size_t chunk = 4096) {
    Inflater inf(d64);
    size_t pos = 0;
    Decoded d;
    Inflater::ReadFn rd = [&](uint8_t* b, size_t cap) {
        // Once pos reaches the end this yields 0, the only sign of end of input that the inflater
        // gets.
        size_t n = std::min({cap, chunk, packed.size() - pos});
        std::memcpy(b, packed.data() + pos, n);
        pos += n;
        return n;
    };
    Inflater::WriteFn wr = [&](const uint8_t* p, size_t n) {
        d.out.append((const char*)p, n);
        // The sink accepts everything, so a WriteFailed status can't come from here.
        return true;
    };
    d.r = inf.Run(rd, wr, maxOut);
    return d;
}

// The data of the first entry of a one-entry ZIP (local header fields, no data descriptor).
std::string FirstEntryData(const std::string& zip) {
    uint16_t nameLen, extraLen;
    uint32_t csize;
    // Sizes are copied out with memcpy because offset 18 is not aligned for a 32-bit load. The
    // fields are little-endian and are used unswapped, so the host must be little-endian too.
    std::memcpy(&csize, zip.data() + 18, 4);
    std::memcpy(&nameLen, zip.data() + 26, 2);
    std::memcpy(&extraLen, zip.data() + 28, 2);
    // The fixed header takes 30 bytes; with a 5-byte name and no extra field the data starts at
    // 35.
    return zip.substr(30 + nameLen + extraLen, csize);
}

}  // namespace

TEST(Inflate, ZlibStreamsAllLevelsAndChunkSizes) {
    const std::string data = SampleData(600000, 1);
    for (int level : {0, 1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
            const std::string packed = RawDeflate(data, level, strategy);
            for (size_t chunk : {size_t(1), size_t(777), size_t(65536)}) {
                // One-byte reads call the reader once per packed byte, so they run for a single
                // level and strategy.
                if (chunk == 1 && (level != 6 || strategy != Z_DEFAULT_STRATEGY)) continue;
                Decoded d = Inflate(packed, false, UINT64_MAX, chunk);
                ASSERT_EQ(d.r.status, InflStatus::Ok) << level << "/" << strategy << "/" << chunk;
                ASSERT_EQ(d.out, data);
                EXPECT_EQ(d.r.bytesIn, packed.size());
            }
        }
    }
}

TEST(Inflate, EmptyAndTinyStreams) {
    // The lengths sit around deflate's longest match of 258: a run of 259 can be coded as one
    // literal plus a full match at distance 1. The empty string gives a stream with no data, only
    // its block framing.
    for (std::string data : {std::string(), std::string("x"), std::string(258, 'a'), std::string(259, 'a')}) {
        Decoded d = Inflate(RawDeflate(data, 9), false);
        EXPECT_EQ(d.r.status, InflStatus::Ok);
        EXPECT_EQ(d.out, data);
    }
}

TEST(Inflate, LeftoverAfterStreamEnd) {
    const std::string data = SampleData(5000, 2);
    // Inflate() would destroy its inflater on return, and Leftover() has to be asked after Run on
    // the same object.
    Inflater inf(false);
    const std::string packed = RawDeflate(data, 6) + "TRAILER!";
    size_t pos = 0;
    std::string out;
    // This reader is limited by cap alone. The check below expects the whole trailer back, so all
    // of it must have been fetched by the time the last block ends.
    auto r = inf.Run([&](uint8_t* b, size_t cap) { size_t n = std::min(cap, packed.size() - pos); std::memcpy(b, packed.data() + pos, n); pos += n; return n; },
                     [&](const uint8_t* p, size_t n) { out.append((const char*)p, n); return true; }, UINT64_MAX);
    ASSERT_EQ(r.status, InflStatus::Ok);
    EXPECT_EQ(out, data);
    auto left = inf.Leftover();
    EXPECT_EQ(std::string((const char*)left.data(), left.size()), "TRAILER!");
}

TEST(Inflate, TruncatedInputIsAnErrorNeverOk) {
    const std::string data = SampleData(70000, 3);
    for (int level : {0, 1, 9}) {
        const std::string packed = RawDeflate(data, level);
        // The stride gives at most 97 cuts whatever the size: 70010 packed bytes give a stride of
        // 722. The first cut is empty input, and the full stream is never reached.
        for (size_t cut = 0; cut < packed.size(); cut += 1 + packed.size() / 97) {
            Decoded d = Inflate(packed.substr(0, cut), false);
            EXPECT_TRUE(d.r.status == InflStatus::Truncated || d.r.status == InflStatus::BadData)
                << "cut " << cut << " status " << InflStatusText(d.r.status);
            EXPECT_LE(d.out.size(), data.size());
            // Data decoded before the cut may already be in the sink, but it must be an exact
            // prefix of the original.
            EXPECT_EQ(d.out, data.substr(0, d.out.size()));
        }
    }
}

TEST(Inflate, BombStopsAtDeclaredSize) {
    const std::string zeros(20 * 1024 * 1024, '\0');
    const std::string packed = RawDeflate(zeros, 9);
    ASSERT_LT(packed.size(), 30000u);
    Decoded d = Inflate(packed, false, 1000);
    EXPECT_EQ(d.r.status, InflStatus::OutputLimit);
    EXPECT_EQ(d.out.size(), 1000u);
    // A limit equal to the real size must still end in Ok: filling the allowance is no error, only
    // going past it is.
    Decoded exact = Inflate(packed, false, zeros.size());
    EXPECT_EQ(exact.r.status, InflStatus::Ok);
    EXPECT_EQ(exact.out.size(), zeros.size());
}

TEST(Inflate, GarbageNeverCrashes) {
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string junk(1 + rng() % 3000, '\0');
        for (auto& c : junk) c = char(rng());
        for (bool d64 : {false, true}) {
            Decoded d = Inflate(junk, d64, 1 << 20);
            EXPECT_NE(d.r.status, InflStatus::WriteFailed);
        }
    }
    // Flip bits in a valid stream.
    const std::string packed = RawDeflate(SampleData(40000, 4), 9);
    for (size_t i = 0; i < packed.size(); i += 13) {
        std::string bad = packed;
        // As 13 and 8 share no factor, the flipped bit moves through all eight positions: bit 0 at
        // byte 0, bit 5 at byte 13, bit 2 at byte 26.
        bad[i] ^= char(1 << (i % 8));
        Decoded d = Inflate(bad, false, 40000);
        // Raw deflate carries no checksum, so a damaged stream may still decode to Ok with wrong
        // bytes. Only the output limit can be asserted.
        EXPECT_LE(d.out.size(), 40000u);
    }
}

TEST(Inflate, PlainDeflateRejectsDeflate64OnlyCodes) {
    // A fixed-code block with distance code 30 (valid only in Deflate64): literal 'a' then
    // length code 257 (3) with distance code 30.
    // Built bit by bit: BFINAL=1, BTYPE=01.
    std::vector<int> bits = {1, 1, 0};
    auto put = [&](unsigned v, int n, bool msbFirst) {
        for (int i = 0; i < n; ++i) bits.push_back(msbFirst ? (v >> (n - 1 - i)) & 1 : (v >> i) & 1);
    };
    put(0x30 + 'a', 8, true);    // literal 'a'
    put(1, 7, true);             // length code 257
    put(30, 5, true);            // distance code 30
    put(0, 14, false);           // extra bits
    put(0, 7, true);             // end of block
    std::string packed((bits.size() + 7) / 8, '\0');
    // The first stream bit goes into bit 0 of a byte. The 3 header bits and the first 5 bits of
    // 'a' (code 0x91) make 0x4B; all 44 bits take 6 bytes.
    for (size_t i = 0; i < bits.size(); ++i) if (bits[i]) packed[i / 8] |= char(1 << (i % 8));
    EXPECT_EQ(Inflate(packed, false).r.status, InflStatus::BadData);
    // In Deflate64 the same code means distance 32769, which lies before the start of the data.
    EXPECT_EQ(Inflate(packed, true).r.status, InflStatus::BadData);
}

TEST(Inflate, Deflate64From7zz) {
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    // Repeats 40-60 KiB back and long runs make 7zz use the 64 KiB window and length code 285.
    std::string data = SampleData(3 * 1024 * 1024, 5);
    data += std::string(200000, 'Q');
    vexlo::test::WriteFile(t / "d.bin", data);
    auto r = vexlo::test::RunProgram({"7zz", "a", "-tzip", "-mm=Deflate64", "-mx=9", (t / "d.zip").string(),
                                      (t / "d.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string zip = vexlo::test::ReadFile(t / "d.zip");
    ASSERT_EQ(zip[8], 9);   // method 9 in the local header
    const std::string packed = FirstEntryData(zip);
    for (size_t chunk : {size_t(1000), size_t(32768)}) {
        Decoded d = Inflate(packed, true, data.size(), chunk);
        ASSERT_EQ(d.r.status, InflStatus::Ok);
        // Comparing inside ASSERT_TRUE keeps a mismatch from printing both 3 MiB strings.
        ASSERT_TRUE(d.out == data);
    }
    // Truncated Deflate64 stream.
    for (size_t cut : {size_t(1), packed.size() / 3, packed.size() - 1}) {
        Decoded d = Inflate(packed.substr(0, cut), true, data.size());
        EXPECT_NE(d.r.status, InflStatus::Ok);
    }
    // A Deflate64 bomb: 16 MiB of one byte capped at 1 MiB.
    vexlo::test::WriteFile(t / "z.bin", std::string(16 << 20, 'z'));
    r = vexlo::test::RunProgram({"7zz", "a", "-tzip", "-mm=Deflate64", (t / "z.zip").string(), (t / "z.bin").string()});
    ASSERT_EQ(r.exitCode, 0);
    Decoded b = Inflate(FirstEntryData(vexlo::test::ReadFile(t / "z.zip")), true, 1 << 20);
    EXPECT_EQ(b.r.status, InflStatus::OutputLimit);
    EXPECT_EQ(b.out.size(), size_t(1) << 20);
}

namespace {

// Writes deflate bit fields: plain values least significant bit first, Huffman codes most
// significant bit first.
struct BitWriter {
    std::string out;
    unsigned bits = 0;
    void Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++bits) {
            // A zero byte is added when its first bit is due, so the unused high bits of the last
            // byte stay zero and no flush is needed.
            if (bits % 8 == 0) out += '\0';
            if ((v >> i) & 1) out.back() = char(out.back() | (1 << (bits % 8)));
        }
    }
    void Code(uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    }
    // Maps a literal or length symbol to its fixed Huffman code. 'a' becomes 0x91 in 8 bits, 257
    // becomes 1 in 7 bits, and 285 becomes 0xC5 in 8 bits.
    void FixedLiteral(unsigned v) {
        if (v < 144) Code(0x30 + v, 8);
        else if (v < 256) Code(0x190 + v - 144, 9);
        else if (v < 280) Code(v - 256, 7);
        else Code(0xC0 + v - 280, 8);
    }
};

}  // namespace

TEST(Inflate, Deflate64LongLengthAndFarDistances) {
    BitWriter w;
    w.Put(1, 1);             // last block
    w.Put(1, 2);             // fixed codes
    w.FixedLiteral('a');
    w.FixedLiteral(285);     // Deflate64: length 3 + 16 extra bits
    // The length is 3 + 40000 = 40003, which with the first literal makes 40004 bytes of 'a'.
    w.Put(40000, 16);
    w.Code(0, 5);            // distance 1
    w.FixedLiteral('b');
    w.FixedLiteral(257);     // length 3
    // At this point 40005 bytes are out, so the distance reaches back to offset 7236, inside the
    // run, and copies "aaa".
    w.Code(30, 5);           // distance 32769 + 14 extra bits
    w.Put(0, 14);
    w.FixedLiteral(256);
    const std::string expect = std::string(40004, 'a') + "b" + "aaa";
    Decoded d = Inflate(w.out, true);
    EXPECT_EQ(d.r.status, InflStatus::Ok);
    EXPECT_TRUE(d.out == expect);
    // The plain decoder takes no extra bits after 285 and so reads the following bits differently.
    // Its status is left open; only the output must differ.
    EXPECT_NE(Inflate(w.out, false).out, expect);

    // In plain deflate, length code 285 is 258 with no extra bits.
    BitWriter p;
    p.Put(1, 1);
    p.Put(1, 2);
    p.FixedLiteral('z');
    p.FixedLiteral(285);
    p.Code(0, 5);
    p.FixedLiteral(256);
    Decoded q = Inflate(p.out, false);
    EXPECT_EQ(q.r.status, InflStatus::Ok);
    EXPECT_EQ(q.out, std::string(259, 'z'));
}

}  // namespace
}  // namespace inflate_test

// The compress (.Z) decoder against ncompress: every width limit, block mode and not, the files of
// the shared corpus, and crafted bad streams.
#include "archive/codecs/LzwDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "LegacyCodecSupport.h"
#include "support/TestSupport.h"

namespace lzw_decoder_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::legacy;

namespace {

std::string Compress(const TempDir& t, const std::string& data, const std::string& opts)
{
    WriteFile(t / "in", data);
    const RunResult r = Shell("compress -c " + opts + " in > in.Z; test -s in.Z", t.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only streams compress reads back are oracles.
    EXPECT_EQ(Shell("compress -dc in.Z | cmp -s - in", t.path().string()).exitCode, 0) << opts;
    return ReadFile(t / "in.Z");
}

// A .Z writer for the settings ncompress 4.2.4.6 itself writes wrongly (-b9 and -C, which neither
// it nor gzip can read back; with -b9 the readers move to 10-bit codes once 512 codes are in use
// and its writer does not): plain LZW, 8-code groups padded at every width change and clear, and
// in block mode a clear each time the table has been full for `clearAfter` codes.
std::string TestCompress(const std::string& data, unsigned maxBits, bool block, unsigned clearAfter)
{
    BitWriter w;
    const uint32_t maxCount = 1u << maxBits, firstFree = block ? 257 : 256;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    unsigned width = 9;
    uint32_t maxCode = 511;
    uint32_t encNext = firstFree, decNext = firstFree, emitted = 0, fullFor = 0;
    size_t groupStart = 0;
    auto pad = [&]() {
        const size_t g = width * 8, used = (w.Bits() - groupStart) % g;
        if (used) w.Put(0, unsigned(g - used));
    };
    auto emit = [&](uint32_t code) {
        if (emitted >= 2 && decNext < maxCount) ++decNext;   // the decoder adds before this code
        if (decNext > maxCode) {
            pad();
            ++width;
            maxCode = width == maxBits ? maxCount : (1u << width) - 1;
            groupStart = w.Bits();
        }
        w.Put(code, width);
        ++emitted;
    };
    if (data.empty()) return std::string("\x1F\x9D", 2) + char(maxBits | (block ? 0x80 : 0));
    uint32_t cur = uint8_t(data[0]);
    for (size_t i = 1; i < data.size(); ++i) {
        const uint8_t c = uint8_t(data[i]);
        auto it = dict.find({cur, c});
        if (it != dict.end()) {
            cur = it->second;
            continue;
        }
        emit(cur);
        if (encNext < maxCount) dict[{cur, c}] = encNext++;
        else if (block && ++fullFor >= clearAfter) {
            emit(256);
            pad();
            width = 9;
            maxCode = 511;
            groupStart = w.Bits();
            dict.clear();
            encNext = decNext = 257;
            emitted = 0;
            fullFor = 0;
        }
        cur = c;
    }
    emit(cur);
    return std::string("\x1F\x9D", 2) + char(maxBits | (block ? 0x80 : 0)) + w.Finish();
}

// Text that fills the table, then noise (compress clears the table when the ratio drops), then text.
std::string MixedData()
{
    std::string data = SampleData(150000, 1);
    std::mt19937 rng(7);
    for (int i = 0; i < 60000; ++i) data += char(rng());
    return data + SampleData(90000, 2);
}

void ExpectDecodes(const std::string& z, const std::string& data)
{
    LzwDecoder dec;
    const Decoded d = RunDecoder(dec, z);
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_EQ(d.r.bytesIn, z.size());
    EXPECT_TRUE(d.out == data) << "decoded " << d.out.size() << " of " << data.size() << ", first difference at "
                               << (std::mismatch(d.out.begin(), d.out.end(), data.begin(), data.end()).first -
                                   d.out.begin());
    // The same codes without the header, through the raw constructor.
    LzwDecoder raw(uint8_t(z[2]) & 0x1F, uint8_t(z[2]) & 0x80);
    EXPECT_TRUE(RunDecoder(raw, z.substr(3), data.size()).out == data);
}

}  // namespace

TEST(LzwDecoder, MatchesCompressForEveryWidth)
{
    VEXLO_REQUIRE_TOOL("compress");
    TempDir t;
    const std::string data = MixedData();
    for (unsigned bits = 10; bits <= 16; ++bits) {
        SCOPED_TRACE(bits);
        const std::string z = Compress(t, data, "-b" + std::to_string(bits));
        ASSERT_GT(z.size(), 3u);
        EXPECT_EQ(uint8_t(z[2]), 0x80 | bits);
        ExpectDecodes(z, data);
    }
}

TEST(LzwDecoder, NineBitsAndNonBlockModeFromTheTestWriter)
{
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir t;
    const std::string data = MixedData();
    struct Case {
        unsigned bits;
        bool block;
        unsigned clearAfter;
    };
    const Case cases[] = {{9, true, 300}, {9, false, 0}, {12, true, 5000}, {12, false, 0}, {16, false, 0}, {16, true, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.block ? " block" : " plain"));
        const std::string z = TestCompress(data, c.bits, c.block, c.clearAfter);
        // gzip's own LZW reader is the referee for what the test writer made.
        WriteFile(t / "t.Z", z);
        const RunResult ref = Shell("gzip -dc < t.Z", t.path().string());
        ASSERT_EQ(ref.exitCode, 0) << ref.err;
        ASSERT_TRUE(ref.out == data);
        ExpectDecodes(z, data);
    }
}

TEST(LzwDecoder, SmallAndEdgeInputs)
{
    VEXLO_REQUIRE_TOOL("compress");
    TempDir t;
    // A string followed by its own first byte (the code being defined) right at the start.
    for (const std::string& data : {std::string("a"), std::string("aaaaaaaaaaaaaaaa"), std::string("abababababab"),
                                   std::string(5000, '\0')}) {
        const std::string z = Compress(t, data, "-f");
        LzwDecoder dec;
        const Decoded d = RunDecoder(dec, z);
        EXPECT_EQ(d.r.status, CodecStatus::Ok);
        EXPECT_EQ(d.out, data);
    }
}

TEST(LzwDecoder, CorpusFilesAgreeWithUncompress)
{
    VEXLO_REQUIRE_TOOL("uncompress");
    const auto dir = CorpusDir() / "compress";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus";
    unsigned files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        const RunResult ref = RunProgram({"uncompress", "-c", e.path().string()});
        ASSERT_EQ(ref.exitCode, 0);
        LzwDecoder dec;
        const Decoded d = RunDecoder(dec, ReadFile(e.path()));
        EXPECT_EQ(d.r.status, CodecStatus::Ok);
        EXPECT_TRUE(d.out == ref.out);
        ++files;
    }
    EXPECT_GT(files, 10u);
}

TEST(LzwDecoder, BadStreamsEndWithAnError)
{
    // 9-bit codes, block mode, 16-bit limit: 'a' (97), then code 300 while the next free is 257.
    BitWriter w;
    w.Put(97, 9);
    w.Put(300, 9);
    const std::string beyond = std::string("\x1F\x9D\x90", 3) + w.Finish();
    BitWriter f;
    f.Put(260, 9);   // a first code that is not a literal
    const std::string firstNotLiteral = std::string("\x1F\x9D\x90", 3) + f.Finish();
    struct Case {
        const char* what;
        std::string data;
        CodecStatus want;
    };
    const Case cases[] = {
        {"code past the next free slot", beyond, CodecStatus::BadData},
        {"first code not a literal", firstNotLiteral, CodecStatus::BadData},
        {"width limit 17", std::string("\x1F\x9D\x91\x61\x00", 5), CodecStatus::BadData},
        {"width limit 31", std::string("\x1F\x9D\x9F\x61\x00", 5), CodecStatus::BadData},
        {"reserved flag bit", std::string("\x1F\x9D\xB0\x61\x00", 5), CodecStatus::BadData},
        {"wrong signature", std::string("\x1F\x8B\x90\x61\x00", 5), CodecStatus::BadData},
        {"header cut", std::string("\x1F\x9D", 2), CodecStatus::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LzwDecoder dec;
        EXPECT_EQ(RunDecoder(dec, c.data).r.status, c.want);
    }
    // The output before the bad code is kept.
    LzwDecoder dec;
    EXPECT_EQ(RunDecoder(dec, beyond).out, "a");
}

TEST(LzwDecoder, DeclaredSizeCancelAndWriteFailure)
{
    VEXLO_REQUIRE_TOOL("compress");
    TempDir t;
    const std::string data = SampleData(200000, 5);
    const std::string z = Compress(t, data, "-b14");
    {
        LzwDecoder dec;   // more data than declared
        const Decoded d = RunDecoder(dec, z, 1000);
        EXPECT_EQ(d.r.status, CodecStatus::OutputLimit);
        EXPECT_EQ(d.out, data.substr(0, 1000));
    }
    {
        LzwDecoder dec;   // less data than declared
        EXPECT_EQ(RunDecoder(dec, z, data.size() + 1).r.status, CodecStatus::Truncated);
    }
    {
        LzwDecoder dec;
        const bool cancel = true;
        const Decoded d = RunDecoder(dec, z, UINT64_MAX, 4096, &cancel);
        EXPECT_EQ(d.r.status, CodecStatus::Cancelled);
        EXPECT_TRUE(d.out.empty());
    }
    {
        LzwDecoder dec;
        size_t pos = 0;
        CodecReadFn rd = [&](uint8_t* b, size_t cap) {
            const size_t n = std::min(cap, z.size() - pos);
            std::memcpy(b, z.data() + pos, n);
            pos += n;
            return n;
        };
        CodecWriteFn wr = [](const uint8_t*, size_t) { return false; };
        EXPECT_EQ(dec.Run(rd, wr, UINT64_MAX).status, CodecStatus::WriteFailed);
    }
}

TEST(LzwDecoder, RandomMutationsNeverCrashOrHang)
{
    const std::string data = SampleData(8000, 71);
    MutationLoop([] { return std::make_unique<LzwDecoder>(); }, TestCompress(data, 9, true, 50), UINT64_MAX, 1500, 1);
    MutationLoop([] { return std::make_unique<LzwDecoder>(); }, TestCompress(data, 12, false, 0), UINT64_MAX, 1500, 2);
    MutationLoop([] { return std::make_unique<LzwDecoder>(13, true); }, TestCompress(data, 13, true, 10).substr(3),
                 data.size(), 1500, 3);
}

// Streams far longer than the decoder's text buffer: strings are copied from where they were last
// written while that is kept, and rebuilt from the table after that (a table that never clears
// keeps strings from megabytes back). Every size and width of output path must give the same bytes.
TEST(LzwDecoder, LongStreamsEqualTheReference)
{
    VEXLO_REQUIRE_TOOL("compress");
    TempDir t;
    std::string data = SampleData(3 << 20, 11);
    std::mt19937 rng(12);
    for (int i = 0; i < (1 << 20); ++i) data += char(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
    data += SampleData(2 << 20, 13) + data.substr(100000, 1 << 20);
    const std::string cases[] = {Compress(t, data, "-b16"), Compress(t, data, "-b12"), TestCompress(data, 16, false, 0),
                                 TestCompress(data, 14, true, 100000)};
    for (const std::string& z : cases) {
        SCOPED_TRACE(uint8_t(z[2]));
        ExpectDecodes(z, data);
        // A declared size ends the output exactly there, however far the buffer runs ahead.
        LzwDecoder dec;
        const Decoded d = RunDecoder(dec, z, data.size() - 12345, 65536);
        EXPECT_EQ(d.r.status, CodecStatus::OutputLimit);
        EXPECT_TRUE(d.out == data.substr(0, data.size() - 12345));
    }
}

}  // namespace
}  // namespace lzw_decoder_test

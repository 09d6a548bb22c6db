// The ZOO LZW (LZD): streams from a test writer, wrapped in a minimal ZOO archive that lsar and
// unar must read back first, then decoded by ours; crafted streams that must end with an error.
#include "archive/codecs/LzdDecoder.h"

#include <gtest/gtest.h>

#include <map>

#include "LegacyCodecSupport.h"
#include "support/TestSupport.h"

namespace lzd_decoder_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::legacy;

namespace {

// LZD: a clear first, 9-bit codes growing to 13, a clear whenever the table is full, the end code
// last. Widths follow the reader, which adds each string one code later than the writer.
std::string TestLzd(const std::string& data)
{
    constexpr uint32_t kCodes = 8192;
    BitWriter w;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    unsigned width = 9;
    uint32_t limit = 512, encNext = 258, decNext = 258, sinceClear = 0;
    auto emit = [&](uint32_t code) {
        w.Put(code, width);
        if (++sinceClear >= 2 && decNext < kCodes && ++decNext >= limit && width < 13) {
            ++width;
            limit <<= 1;
        }
    };
    auto clear = [&]() {
        w.Put(256, width);
        width = 9;
        limit = 512;
        encNext = decNext = 258;
        sinceClear = 0;
        dict.clear();
    };
    clear();
    if (!data.empty()) {
        uint32_t cur = uint8_t(data[0]);
        for (size_t i = 1; i < data.size(); ++i) {
            const uint8_t c = uint8_t(data[i]);
            const auto it = dict.find({cur, c});
            if (it != dict.end()) {
                cur = it->second;
                continue;
            }
            emit(cur);
            if (encNext < kCodes) dict[{cur, c}] = encNext++;
            else clear();
            cur = c;
        }
        emit(cur);
    }
    w.Put(257, width);
    return w.Finish();
}

std::string ZooEntry(uint8_t method, uint32_t next, uint32_t offset, const std::string& name, const std::string& data,
                     const std::string& packed)
{
    std::string e;
    Put32(e, 0xFDC4A7DC);
    e += char(1);   // entry type
    e += char(method);
    Put32(e, next);
    Put32(e, offset);
    Put16(e, 0x5A21);   // date
    Put16(e, 0x6000);   // time
    Put16(e, Crc16(data));
    Put32(e, uint32_t(data.size()));
    Put32(e, uint32_t(packed.size()));
    e += char(2);   // version needed
    e += char(1);
    e += char(0);   // not deleted
    e += char(0);
    Put32(e, 0);    // comment
    Put16(e, 0);
    std::string n = name;
    n.resize(13, '\0');
    return e + n;
}

// A one-entry ZOO archive: header, the entry, its data and the empty entry that ends the chain.
std::string MakeZoo(const std::string& name, uint8_t method, const std::string& data, const std::string& packed)
{
    std::string z = "ZOO 2.10 Archive.\x1A";
    z.resize(20, '\0');
    Put32(z, 0xFDC4A7DC);
    const uint32_t first = 42;
    Put32(z, first);
    Put32(z, uint32_t(-int32_t(first)));
    z += char(2);
    z += char(0);
    z += char(1);   // header type
    Put32(z, 0);    // archive comment
    Put16(z, 0);
    z += char(0);
    const uint32_t entrySize = 51, dataAt = first + entrySize, endAt = dataAt + uint32_t(packed.size());
    z += ZooEntry(method, endAt, dataAt, name, data, packed);
    z += packed;
    z += ZooEntry(0, 0, 0, "", "", "");
    return z;
}

}  // namespace

TEST(LzdDecoder, StreamsCheckedByUnar)
{
    VEXLO_REQUIRE_TOOL("unar");
    VEXLO_REQUIRE_TOOL("lsar");
    TempDir t;
    struct Case {
        const char* what;
        std::string data;
    };
    std::string repeats;
    for (int i = 0; i < 3000; ++i) repeats += "ab";
    const Case cases[] = {
        {"several full tables", SampleData(300000, 41)},
        {"string plus its own first byte", repeats + std::string(5000, 'x')},
        // A run of one byte makes every string one longer than the last: chains past 2,100 codes.
        {"deep chains", std::string(2300000, 'a')},
        {"one byte", "Q"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string packed = TestLzd(c.data);
        WriteFile(t / "x.zoo", MakeZoo("DATA.BIN", 1, c.data, packed));
        const RunResult r = RunProgram({"lsar", "-t", (t / "x.zoo").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::filesystem::remove_all(t / "out");
        const RunResult x = RunProgram({"unar", "-q", "-f", "-o", (t / "out").string(), (t / "x.zoo").string()});
        EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
        EXPECT_TRUE(ReadFile(t / "out" / "DATA.BIN") == c.data);
        LzdDecoder dec;
        const Decoded d = RunDecoder(dec, packed, c.data.size());
        EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
        EXPECT_TRUE(d.out == c.data);
        EXPECT_EQ(d.r.bytesIn, packed.size());
    }
}

TEST(LzdDecoder, BadStreamsEndWithAnError)
{
    auto codes = [](std::initializer_list<uint32_t> list) {
        BitWriter w;
        for (uint32_t c : list) w.Put(c, 9);
        return w.Finish();
    };
    struct Case {
        const char* what;
        std::string packed;
        CodecStatus want;
    };
    const Case cases[] = {
        {"code past the next free slot", codes({256, 'a', 300, 257}), CodecStatus::BadData},
        {"string code where a literal is due", codes({256, 258, 257}), CodecStatus::BadData},
        {"no end code", codes({256, 'a', 'b'}), CodecStatus::Truncated},
        {"empty input", "", CodecStatus::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LzdDecoder dec;
        EXPECT_EQ(RunDecoder(dec, c.packed).r.status, c.want);
    }
    // The code being defined (258 right after 'a'): "a" then "aa".
    LzdDecoder dec;
    const Decoded d = RunDecoder(dec, codes({256, 'a', 258, 257}));
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_EQ(d.out, "aaa");
    // More data than declared.
    LzdDecoder small;
    EXPECT_EQ(RunDecoder(small, codes({256, 'a', 'b', 'c', 257}), 2).r.status, CodecStatus::OutputLimit);
}

TEST(LzdDecoder, RandomMutationsNeverCrashOrHang)
{
    const std::string data = SampleData(30000, 81);
    MutationLoop([] { return std::make_unique<LzdDecoder>(); }, TestLzd(data), data.size(), 3000, 1);
}

TEST(LzdDecoder, CancelAtAFlush)
{
    const std::string data = SampleData(100000, 83);
    LzdDecoder dec;
    const bool cancel = true;
    const Decoded d = RunDecoder(dec, TestLzd(data), data.size(), 4096, &cancel);
    EXPECT_EQ(d.r.status, CodecStatus::Cancelled);
    EXPECT_TRUE(d.out.empty());
}

}  // namespace
}  // namespace lzd_decoder_test

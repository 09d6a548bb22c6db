// LZHUF (-lh1-). No peer at hand writes it, so a small encoder here makes the streams: lha and
// lhasa must extract them byte for byte (which checks the encoder and the shared adaptive tree),
// and our decoder must give the same bytes. Then damaged, hostile and cancelled streams.
#include "archive/codecs/LzhufDecoder.h"

#include <gtest/gtest.h>

#include <random>

#include "support/TestSupport.h"
#include "LzhTestSupport.h"

namespace lzhuf_codec_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test::lzh;
using vexlo::test::TempDir;

namespace {


std::string Text(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* words[] = {"lorem ", "ipsum ", "dolor\n", "sit ", "amet, ", "файл ", "    ", "Vexlo "};
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

std::string Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

struct Shape {
    const char* name;
    std::string data;
};

const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes = {
        {"one", "x"},
        {"blanks_first", std::string(100, ' ') + "after the blanks" + std::string(5000, ' ')},
        {"run", std::string(20000, 'r')},
        {"text", Text(200000, 1)},        // far more than 32,454 symbols: the tree is rebuilt
        {"random", Random(50000, 2)},
        {"binary", [] {
             std::string s;
             for (uint32_t i = 0; i < 60000; ++i) s.push_back(char((i * i) >> 5));
             return s;
         }()},
    };
    return shapes;
}

}  // namespace

TEST(LzhufCodec, OurDecoderReadsTheTestEncoder)
{
    LzhufDecoder dec;   // one object for all: nothing carries over
    for (const Shape& s : Shapes()) {
        SCOPED_TRACE(s.name);
        const std::string packed = LzhufEncode(s.data);
        const Decoded d = RunDecoder(dec, packed, s.data.size(), 1000);
        EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
        EXPECT_TRUE(d.out == s.data) << d.out.size() << " of " << s.data.size();
        EXPECT_EQ(d.r.bytesIn, packed.size());
    }
}

TEST(LzhufCodec, PeersAgreeOnTheSameStreams)
{
    // lhasa starts from the blank window as we do; lha (jlha) starts from zeros, so it gets streams
    // that never reach back before their first byte.
    std::vector<std::pair<std::string, bool>> tools = {{"lha", false}, {"lhasa", true}};
    int ran = 0;
    for (const auto& [tool, blanks] : tools) {
        if (!vexlo::test::HaveTool(tool)) continue;
        ++ran;
        TempDir dir;
        std::string archive;
        int level = 0;
        LzhufDecoder dec;
        for (const Shape& s : Shapes()) {
            const std::string packed = LzhufEncode(s.data, blanks);
            archive += LhaEntry("-lh1-", std::string(s.name) + ".txt", packed, s.data, level);
            level = 2 - level;
            EXPECT_TRUE(RunDecoder(dec, packed, s.data.size()).out == s.data);
        }
        archive.push_back('\0');
        vexlo::test::WriteFile(dir / "lh1.lzh", archive);
        const auto r = vexlo::test::RunProgram({tool, "xfw=" + (dir / "out").string(), (dir / "lh1.lzh").string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const Shape& s : Shapes()) {
            SCOPED_TRACE(tool + " " + s.name);
            EXPECT_TRUE(vexlo::test::ReadFile(dir / "out" / (std::string(s.name) + ".txt")) == s.data);
        }
    }
    if (ran == 0) GTEST_SKIP() << "needs lha or lhasa";
}

TEST(LzhufCodecHostile, ShortInputClaimingFourGigabytesEndsAtOnce)
{
    LzhufDecoder dec;
    for (unsigned seed = 0; seed < 50; ++seed) {
        const Decoded d = RunDecoder(dec, Random(100, seed), 0xFFFFFFFFull);
        EXPECT_EQ(d.r.status, CodecStatus::Truncated) << CodecStatusText(d.r.status);
        EXPECT_LE(d.out.size(), 100u * 8 * 60);   // every symbol takes at least one bit
        EXPECT_EQ(d.r.bytesIn, 100u);
    }
    const Decoded none = RunDecoder(dec, "", 0xFFFFFFFFull);
    EXPECT_EQ(none.r.status, CodecStatus::Truncated);
    EXPECT_TRUE(none.out.empty());
}

TEST(LzhufCodecHostile, CutShortOverlongCancelledAndRefused)
{
    const std::string data = Text(150000, 7);
    const std::string packed = LzhufEncode(data);
    LzhufDecoder dec;

    Decoded d = RunDecoder(dec, packed.substr(0, packed.size() / 2), data.size());
    EXPECT_EQ(d.r.status, CodecStatus::Truncated);
    EXPECT_LT(d.out.size(), data.size());
    EXPECT_TRUE(d.out == data.substr(0, d.out.size()));

    // A declared size that ends inside a match: output stops there.
    const std::string run = std::string(61, 'q');
    d = RunDecoder(dec, LzhufEncode(run), 30);
    EXPECT_EQ(d.r.status, CodecStatus::OutputLimit);
    EXPECT_EQ(d.out, std::string(30, 'q'));

    bool cancel = false;
    d = RunDecoder(dec, packed, data.size(), 4096, &cancel, [&](const uint8_t*, size_t) {
        cancel = true;
        return true;
    });
    EXPECT_EQ(d.r.status, CodecStatus::Cancelled);
    EXPECT_EQ(d.out.size(), LzhufDecoder::kOutSize);
    EXPECT_TRUE(d.out == data.substr(0, d.out.size()));

    d = RunDecoder(dec, packed, data.size(), 4096, nullptr, [](const uint8_t*, size_t) { return false; });
    EXPECT_EQ(d.r.status, CodecStatus::WriteFailed);
    EXPECT_EQ(d.r.bytesOut, 0u);

    d = RunDecoder(dec, "anything", 0);
    EXPECT_EQ(d.r.status, CodecStatus::Ok);
    EXPECT_TRUE(d.out.empty());
}

}  // namespace
}  // namespace lzhuf_codec_test

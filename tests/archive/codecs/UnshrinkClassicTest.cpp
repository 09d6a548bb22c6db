// Unshrink against streams written the way the old DOS packer writes them: the partial clear comes
// when a new string finds no free code, so strings hang off codes the clear has just freed. unzip
// and 7zz must read each stream (which checks the test writer) before our decoder's output is
// compared with the original.
#include <gtest/gtest.h>

#include "LegacyCodecSupport.h"
#include "ZipLegacyEncoders.h"
#include "archive/codecs/Unshrink.h"
#include "support/TestSupport.h"

namespace unshrink_classic_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::legacy;

namespace {

// Program-like bytes: code-ish noise, tables, text and runs of one byte (which tie codes up in
// self-references after each clear).
std::string ProgramLike(size_t n, unsigned seed)
{
    std::string s = SampleData(n / 2, seed);
    std::mt19937 rng(seed * 7 + 1);
    while (s.size() < n) {
        switch (rng() % 4) {
        case 0: s += std::string(200 + rng() % 3000, char(rng() % 3 ? 0 : 0xFF)); break;
        case 1:
            for (int i = 0; i < 400; ++i) s += char(0xE8 + rng() % 4), s += char(rng()), s += char(rng() % 8);
            break;
        case 2:
            for (uint32_t i = 0; i < 256; ++i) s += char(i), s += char(i * 3), s += char(0);
            break;
        default: s += SampleData(2000 + rng() % 6000, rng()); break;
        }
    }
    s.resize(n);
    return s;
}

std::string Mismatch(const std::string& got, const std::string& want)
{
    const size_t at = size_t(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    return "decoded " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " bytes, first difference at " +
           std::to_string(at);
}

}  // namespace

// unzip and 7zz part ways on one point: unzip's partial clear looks only at the codes up to the
// last one it gave out, 7zz (and our reader) at every code. The streams where that matters (a code
// above the last one given out has lost its children) are checked by 7zz alone.
TEST(UnshrinkClassic, StreamsWithOrphanCodes)
{
    const bool haveUnzip = HaveTool("unzip"), have7zz = HaveTool("7zz");
    TempDir t;
    struct Case {
        const char* what;
        std::string data;
        bool unzipToo;
    };
    const Case cases[] = {
        {"orphans adopted and used", ProgramLike(200000, 27), true},
        {"program-like, 23 clears", ProgramLike(400000, 33), true},
        {"text, 17 clears", SampleData(400000, 33), true},
        {"45056 bytes", ProgramLike(45056, 5), true},
        {"orphan through the code the reader makes next", SampleData(400000, 5), false},
        {"program-like, orphans used", ProgramLike(400000, 4), false},
    };
    ClassicShrinkStats all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClassicShrinkStats st;
        const std::string packed = TestShrinkClassic(c.data, &st);
        all.clears += st.clears;
        all.orphans += st.orphans;
        all.selfRefs += st.selfRefs;
        all.orphansUsed += st.orphansUsed;
        all.pendingUsed += st.pendingUsed;
        all.maxWidth = std::max(all.maxWidth, st.maxWidth);
        if (c.unzipToo) EXPECT_EQ(st.leavesAboveLast, 0u) << "the stream is not one unzip reads";
        WriteFile(t / "x.zip", MakeZip("data.bin", 1, 0, packed, c.data));
        if (haveUnzip && c.unzipToo) {
            const RunResult r = RunProgram({"unzip", "-t", (t / "x.zip").string()});
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            const RunResult p = RunProgram({"unzip", "-p", (t / "x.zip").string()});
            EXPECT_TRUE(p.out == c.data) << "unzip: " << Mismatch(p.out, c.data);
        }
        if (have7zz) {
            const RunResult r = RunProgram({"7zz", "t", (t / "x.zip").string()});
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        }
        Unshrink dec;
        const Decoded d = RunDecoder(dec, packed, c.data.size());
        EXPECT_EQ(d.r.status, CodecStatus::Ok) << CodecStatusText(d.r.status);
        EXPECT_TRUE(d.out == c.data) << Mismatch(d.out, c.data);
    }
    // The streams hold what the test is about.
    EXPECT_EQ(all.maxWidth, 13u);
    EXPECT_GE(all.clears, 40u);
    EXPECT_GT(all.orphans, 20u);
    EXPECT_GT(all.orphansUsed, 2u);
    EXPECT_GT(all.pendingUsed, 0u);
}

}  // namespace
}  // namespace unshrink_classic_test

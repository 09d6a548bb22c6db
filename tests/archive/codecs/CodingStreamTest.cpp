// TDecompressStream: zlib raw inflate over an engine stream, bounded and rewindable.
#include "archive/core/zivStreams_Coding.h"

#include <gtest/gtest.h>

#include "archive/StringStream.h"

#include <cstring>

#include "archive/reader/ZipFixtures.h"

using namespace vexlo::archive;

namespace {

using Mem = vexlo::test::StringStream;

}  // namespace

// Packs known text as raw deflate into an in-memory stream and reads it back through
// TDecompressStream, checking both the decoded bytes and where the source is left. The first test
// puts "NEXT" behind the packed data to show that decoding stops at the end of the deflate stream;
// the second lets the decoder have half of its input.
TEST(CodingStreams, DecompressStreamEndsRightAfterItsData) {
    std::string plain;
    for (int i = 0; i < 50000; ++i) plain += char('a' + i % 17);
    const std::string packed = vexlo::test::RawDeflateOf(plain);
    Mem src(packed + "NEXT");
    std::string out(plain.size(), '\0');
    {
        TDecompressStream ds(&src, nullptr);
        int64_t got = 0;
        while (got < int64_t(out.size())) {
            const int64_t n = ds.Read(out.data() + got, 1000);
            ASSERT_GT(n, 0);
            got += n;
        }
        char probe;
        EXPECT_EQ(ds.Read(&probe, 1), 0);
        EXPECT_TRUE(ds.EndOfStream);
        // Seek(0) from the start restarts decoding from the source's start.
        EXPECT_EQ(ds.Seek(0, soFromBeginning), 0);
        std::string again(100, '\0');
        EXPECT_EQ(ds.Read(again.data(), 100), 100);
        EXPECT_EQ(again, plain.substr(0, 100));
        // The position counts decoded bytes, not packed ones.
        EXPECT_EQ(ds.Seek(0, soFromCurrent), 100);
    }
    EXPECT_EQ(out, plain);

    // Freed before the data is used up: the source goes back by the input not consumed.
    Mem src2(packed + "NEXT");
    {
        TDecompressStream ds(&src2, nullptr);
        std::string part(plain.size(), '\0');
        ASSERT_EQ(ds.Read(part.data(), int64_t(part.size())), int64_t(plain.size()));
        char probe;
        // Reads past the last byte so that the decoder meets the end of the deflate data before it
        // is destroyed.
        ds.Read(&probe, 1);
    }
    char next[4];
    ASSERT_EQ(src2.Read(next, 4), 4);
    EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST(CodingStreams, DecompressStreamInputLimitAndTruncation) {
    const std::string plain(100000, 'q');
    const std::string packed = vexlo::test::RawDeflateOf(plain);
    Mem src(packed);
    TDecompressStream ds(&src, nullptr);
    ds.InputLimit = int64_t(packed.size()) / 2;
    std::string out(plain.size(), '\0');
    int64_t got = 0, n = 0;
    while ((n = ds.Read(out.data() + got, 4096)) > 0) got += n;
    // Running out of input gives zlib's negative code, whereas a complete stream ends with 0.
    EXPECT_EQ(n, Z_BUF_ERROR);
    EXPECT_LT(got, int64_t(plain.size()));
    // Reading ahead must respect InputLimit too.
    EXPECT_LE(src.pos, int64_t(packed.size()) / 2);
}

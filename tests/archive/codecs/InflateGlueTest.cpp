// InflateData: the readers' inflate glue, here over a gzip file of two members (the second with a
// name), decoded in one call with each member's trailer checked against what was decoded.
#include "archive/core/zivInflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;

TEST(InflateGlue, GzipMembersInOneCall) {
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir t;
    std::string a(70000, 'a'), b;
    for (int i = 0; i < 20000; ++i) b += std::to_string(i) + ",";
    WriteFile(t / "a", a);
    WriteFile(t / "b", b);
    ASSERT_EQ(Shell("gzip -nc a > x.gz && gzip -c b >> x.gz", t.path().string()).exitCode, 0);
    TZipCommon owner;
    owner.SetArchiveFile((t / "x.gz").string());
    ASSERT_EQ(owner.ArcType(), atGZip);
    TFileStream32 in((t / "x.gz").string(), fmOpenRead);
    in.Seek(10, soFromBeginning);   // the first member's header has no name (-n)
    TMemoryStream32 mem;
    TStream32* out = &mem;
    TEntryInfo info;
    info.PackedSize = in.GetSize() - 10;
    info.UnpackedSize = info.PackedSize;
    std::vector<TGZipTrailer> trailers;
    ASSERT_TRUE(InflateData(owner, out, &in, MakeInflateIO(owner), 16, info, &trailers));
    ASSERT_EQ(trailers.size(), 2u);
    EXPECT_EQ(std::string(static_cast<const char*>(mem.Memory()), size_t(mem.Size())), a + b);
    for (const auto& tr : trailers) {
        EXPECT_EQ(tr.Crc32, tr.ComputedCrc32);
        EXPECT_EQ(uint64_t(tr.Size), tr.ComputedSize);
    }
    EXPECT_EQ(trailers[0].Crc32, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(a.data()), uInt(a.size()))));
}

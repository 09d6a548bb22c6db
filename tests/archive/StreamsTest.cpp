// Streams, CRCs and memory streams of the engine.
#include "archive/core/zivStreams.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vexlo::archive;
using vexlo::test::TempDir;

TEST(Crc, StandardCheckValues) {
    uint32_t c = CrcMask;
    UpdateCRC32("abc", 3, c);
    EXPECT_EQ(c ^ CrcMask, 0x352441C2u);
    uint16_t c16 = 0;
    UpdateCRC16("abc", 3, c16);
    EXPECT_EQ(c16, 0x9738);
    // The byte-wise step agrees with the block routine.
    uint32_t b = CrcMask;
    for (char ch : std::string("abc")) b = CRC32Byte(b, uint8_t(ch));
    EXPECT_EQ(b ^ CrcMask, 0x352441C2u);
    uint32_t unchanged = 123;
    UpdateCRC32("x", 0, unchanged);
    EXPECT_EQ(unchanged, 123u);
}

TEST(FileStream, MissingFileGivesInvalidHandle) {
    TFileStream32 s("/nonexistent/dir/file", fmOpenRead | fmShareDenyWrite);
    EXPECT_LT(s.Handle, 0);
    EXPECT_EQ(s.Read(nullptr, 10), 0);
}

// A FIFO or a folder never opens as a file stream (a FIFO would wait for a writer).
TEST(FileStream, OnlyRegularFilesOpen) {
    TempDir dir;
    ASSERT_EQ(vexlo::test::Shell("mkfifo p && mkdir d", dir.path().string()).exitCode, 0);
    TFileStream32 fifo((dir / "p").string(), fmOpenRead);
    EXPECT_LT(fifo.Handle, 0);
    TFileStream32 folder((dir / "d").string(), fmOpenRead);
    EXPECT_LT(folder.Handle, 0);
}

TEST(FileStream, ReadAheadAgreesWithFileContentAtEveryPosition) {
    TempDir dir;
    std::string data;
    for (int i = 0; i < 300000; ++i) data += char(i * 7 + (i >> 9));
    vexlo::test::WriteFile(dir / "f", data);
    TFileStream32 s((dir / "f").string(), fmOpenRead);
    ASSERT_GE(s.Handle, 0);
    EXPECT_EQ(s.GetSize(), int64_t(data.size()));
    // Small reads around buffer edges, backwards seeks, and one large read.
    std::vector<char> buf(200000);
    for (int64_t pos : {0LL, 65530LL, 65536LL, 131071LL, 10LL, 299990LL}) {
        ASSERT_EQ(s.Seek(pos, soFromBeginning), pos);
        int64_t n = s.Read(buf.data(), 30);
        int64_t want = std::min<int64_t>(30, int64_t(data.size()) - pos);
        ASSERT_EQ(n, want);
        EXPECT_EQ(std::memcmp(buf.data(), data.data() + pos, size_t(n)), 0) << pos;
    }
    s.Seek(5, soFromBeginning);
    ASSERT_EQ(s.Read(buf.data(), 200000), 200000);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 5, 200000), 0);
    EXPECT_EQ(s.Seek(-1, soFromBeginning), -1);
    s.Seek(0, soFromEnd);
    EXPECT_EQ(s.Read(buf.data(), 1), 0);
    // Peek: the bytes at a position without a copy; a piece that would cross the end of the
    // read-ahead block is read again from its start so that it comes whole.
    struct Case {
        int64_t pos, want, atLeast;
    };
    for (const Case& c : {Case{0, 10, 10}, Case{65530, 10, 10}, Case{65536, 70000, 65536}, Case{65000, 2000, 2000},
                          Case{299990, 100, 10}, Case{150000, 1, 1}}) {
        int64_t avail = 0;
        const uint8_t* p = s.Peek(c.pos, c.want, avail);
        ASSERT_NE(p, nullptr) << c.pos;
        EXPECT_GE(avail, c.atLeast) << c.pos;
        EXPECT_LE(c.pos + avail, int64_t(data.size())) << c.pos;
        EXPECT_EQ(std::memcmp(p, data.data() + c.pos, size_t(avail)), 0) << c.pos;
    }
    int64_t avail = 1;
    EXPECT_EQ(s.Peek(int64_t(data.size()), 1, avail), nullptr);
    EXPECT_EQ(avail, 0);
}

TEST(FileStream, WriteAfterReadIsSeenByLaterReads) {
    TempDir dir;
    vexlo::test::WriteFile(dir / "f", std::string(1000, 'a'));
    TFileStream32 s((dir / "f").string(), fmOpenReadWrite);
    char c;
    s.Read(&c, 1);
    s.Seek(500, soFromBeginning);
    s.Write("XYZ", 3);
    s.Seek(499, soFromBeginning);
    char buf[5];
    ASSERT_EQ(s.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "aXYZa");
}

TEST(FileStream, CopyFromWholeSourceAndCancel) {
    TempDir dir;
    std::string data(400000, 'q');
    vexlo::test::WriteFile(dir / "src", data);
    TFileStream32 src((dir / "src").string(), fmOpenRead);
    src.Seek(1234, soFromBeginning);
    {
        TFileStream32 dst((dir / "dst").string(), fmCreate);
        EXPECT_EQ(dst.CopyFrom(src, 0), int64_t(data.size()));
    }
    EXPECT_EQ(vexlo::test::ReadFile(dir / "dst"), data);
    // A cancel set while events are processed stops before the next chunk.
    bool cancel = false;
    TFileStream32 dst2((dir / "dst2").string(), fmCreate);
    dst2.Cancel = &cancel;
    int calls = 0;
    dst2.ProcessEvents = [&] {
        if (++calls == 2) cancel = true;
    };
    EXPECT_EQ(dst2.CopyFrom(src, 0), 131072);
}

TEST(MemoryStream, CapacityGrowsInSteps) {
    TMemoryStream32 m;
    m.SetSize(1);
    EXPECT_EQ(m.Capacity(), 8192);
    m.SetSize(8193);
    EXPECT_EQ(m.Capacity(), 16384);
    m.SetSize(0);
    EXPECT_EQ(m.Capacity(), 0);
    EXPECT_EQ(m.Memory(), nullptr);
    m.Write("hello", 5);
    m.SetPosition(1);
    char b[10];
    EXPECT_EQ(m.Read(b, 10), 4);
    EXPECT_EQ(std::string(b, 4), "ello");
}

TEST(MainCommentStream, ReadsAlwaysFromTheStart) {
    TMemoryStream32 src;
    src.Write("comment text", 12);
    src.SetPosition(0);
    TMainCommentStream c;
    c.LoadComment("a.zip", src, 12);
    char b[20];
    EXPECT_EQ(c.Read(b, 3), 3);
    EXPECT_EQ(c.Read(b, 20), 12);
    EXPECT_EQ(std::string(b, 12), "comment text");
    EXPECT_FALSE(c.Modified);
    c.Write("x", 1);
    EXPECT_TRUE(c.Modified);
}

namespace {
std::unique_ptr<TStream32> MemoryPart(const std::string& text) {
    auto m = std::make_unique<TMemoryStream32>();
    m->Write(text.data(), int64_t(text.size()));
    return m;
}
// A part whose positioning always fails, as a vanished or truncated volume would.
class TUnseekable : public TMemoryStream32 {
public:
    int64_t Seek(int64_t, int) override { return -1; }
};
}  // namespace

TEST(JoinedStream, ReadsAcrossPartsAndSkipsMissingOnes) {
    TJoinedStream32 j;
    j.AddPart(MemoryPart("abc"));
    j.AddPart(nullptr);  // a volume the caller does not need
    j.AddPart(MemoryPart(""));
    j.AddPart(MemoryPart("defg"));
    EXPECT_EQ(j.GetSize(), 7);
    EXPECT_EQ(j.Starts(), (std::vector<int64_t>{0, 3, 3, 3}));
    EXPECT_EQ(j.PartStart(3), 3);
    EXPECT_EQ(j.PartStart(9), 7);

    char b[16] = {};
    EXPECT_EQ(j.Read(b, 16), 7);
    EXPECT_EQ(std::string(b, 7), "abcdefg");
    EXPECT_EQ(j.Read(b, 16), 0);
    EXPECT_EQ(j.Seek(-5, soFromEnd), 2);
    EXPECT_EQ(j.Read(b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "cde");
    EXPECT_EQ(j.Seek(-6, soFromCurrent), -1);
    EXPECT_EQ(j.GetPosition(), 5);
    EXPECT_EQ(j.Write("x", 1), 0);
}

TEST(JoinedStream, StopsWhereAPartCannotBePositioned) {
    TJoinedStream32 j;
    j.AddPart(MemoryPart("abc"));
    auto bad = std::make_unique<TUnseekable>();
    bad->Write("def", 3);
    j.AddPart(std::move(bad));
    char b[8] = {};
    EXPECT_EQ(j.Read(b, 8), 3);
    EXPECT_EQ(std::string(b, 3), "abc");
}

// Zip64: 70,000 entries, and a sparse 5 GiB stored entry followed by an entry beyond 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "WriterFixture.h"

namespace zip_large_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

TEST(ZipLarge, SeventyThousandEntriesAreReadBackByPeers) {
    VEXLO_REQUIRE_TOOL("unzip");
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    for (int d = 0; d < 70; ++d) {
        auto dir = t / ("many/d" + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < 1000; ++i) {
            std::string name = (dir / ("f" + std::to_string(i) + ".txt")).string();
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            std::string body = std::to_string(d * 1000 + i);
            ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
            ::close(fd);
        }
    }
    auto r = Arc({"add", "many.zip", "many"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "70001\n");   // the files and the named folder's own entry
    auto l = RunProgram({"unzip", "-Z1", (t / "many.zip").string()});
    EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), 70001);
    EXPECT_EQ(RunProgram({"unzip", "-p", (t / "many.zip").string(), "many/d69/f999.txt"}).out, "69999");
    auto s = RunProgram({"7zz", "t", (t / "many.zip").string()});
    EXPECT_EQ(s.exitCode, 0) << s.out;
    EXPECT_NE(s.out.find("Files: 70000"), std::string::npos) << s.out;
    // Deleting one entry keeps the Zip64 end records right.
    ASSERT_EQ(Arc({"delete", "many.zip", "many/d0/f0.txt"}, t.path()).exitCode, 0);
    auto l2 = RunProgram({"unzip", "-Z1", (t / "many.zip").string()});
    EXPECT_EQ(std::count(l2.out.begin(), l2.out.end(), '\n'), 70000);
}

TEST(ZipLarge, SparseFiveGibStoredEntry) {
    VEXLO_REQUIRE_TOOL("unzip");
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    fs::create_directories(t / "big");
    {
        int fd = ::open((t / "big/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
        ::close(fd);
    }
    WriteFile(t / "big/z_after.txt", "behind the big one\n");
    auto r = Arc({"add", "big.zip", "-m", "store", "big"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Zeros of the stored entry are holes in the archive too.
    auto zip = (t / "big.zip").string();
    auto l = RunProgram({"unzip", "-l", zip});
    EXPECT_NE(l.out.find("5368709120"), std::string::npos) << l.out;
    // The entry behind 4 GiB is found through its Zip64 offset.
    EXPECT_EQ(RunProgram({"unzip", "-p", zip, "big/z_after.txt"}).out, "behind the big one\n");
    auto s = RunProgram({"7zz", "t", zip});
    EXPECT_EQ(s.exitCode, 0) << s.out;
    auto zi = RunProgram({"zipinfo", "-v", zip, "big/huge.bin"});
    EXPECT_NE(zi.out.find("minimum software version required to extract:   4.5"), std::string::npos) << zi.out;
}

}  // namespace

}  // namespace
}  // namespace zip_large_test

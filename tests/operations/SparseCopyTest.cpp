// A sparse file copied or moved stays sparse: only its data is written, its holes stay holes (as
// many blocks as `cp --sparse=auto` gives the same file), and the copy reads back byte for byte as
// the source, whichever way the data moves and also where the file system cannot say where a
// file's data lies.
#include "operations/FileSystemIO.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace sparse_copy_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FaultyIO;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;

namespace {

constexpr off_t kSparseSize = (16LL << 20) + 123;  // ends in a hole

// 4 KB of data every 128 KB (each in its own 32 KB block, the rest of that block a hole), one run
// of 100,000 bytes starting off any block boundary, and a hole at the end. Answers the contents.
std::string MakeSparse(const std::string& path) {
    std::string expected(static_cast<size_t>(kSparseSize), '\0');
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    const auto put = [&](off_t at, const std::string& data) {
        EXPECT_EQ(::pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
        expected.replace(static_cast<size_t>(at), data.size(), data);
    };
    for (off_t at = 64 << 10; at < (16 << 20); at += 128 << 10) put(at, RandomBytes(4096, static_cast<unsigned>(at >> 12)));
    put((10 << 20) + 5000, RandomBytes(100000, 5));  // over one of the islands
    EXPECT_EQ(::ftruncate(fd, kSparseSize), 0);
    ::close(fd);
    return expected;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The copy holds the source's bytes and about as many blocks as cp's copy of it in the same folder.
void ExpectLikeCp(const std::string& copy, const std::string& source, const std::string& expected) {
    const std::string oracle = copy + ".cp";
    const auto cp = vexlo::test::RunProgram({"cp", "--sparse=auto", source, oracle});
    ASSERT_EQ(cp.exitCode, 0) << cp.err;
    const struct stat ours = StatOf(copy), theirs = StatOf(oracle);
    ::unlink(oracle.c_str());
    EXPECT_EQ(ours.st_size, kSparseSize);
    EXPECT_TRUE(ReadFile(copy) == expected) << "the copy differs from its source";
    // 64 KB of room for the file system's own bookkeeping; a hole filled per data block would add
    // 3.5 MB here.
    EXPECT_LE(ours.st_blocks * 512, theirs.st_blocks * 512 + (64 << 10))
        << "blocks: ours " << ours.st_blocks << ", cp's " << theirs.st_blocks;
    EXPECT_LT(ours.st_blocks * 512, kSparseSize / 8) << "the holes were filled";
}

// The folder's file system keeps holes (cp's copy of the fixture has far fewer blocks than bytes).
bool KeepsHoles(const std::string& source) {
    return StatOf(source).st_blocks * 512 < kSparseSize / 8;
}

struct SparseCase {
    const char* name;
    bool system;       // the system copy instead of the buffered one
    bool noRange;      // copy_file_range refuses (another file system)
    bool noSend;       // sendfile refuses too: through memory
    bool noSeekData;   // lseek knows no SEEK_DATA / SEEK_HOLE
};

void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

class SparseCopy : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseCopy, StaysSparseAndEqual) {
    const SparseCase& c = GetParam();
    if (!vexlo::test::HaveTool("cp")) GTEST_SKIP() << "no cp";
    TempDir dir;
    const std::string src = (dir / "sparse").string();
    const std::string expected = MakeSparse(src);
    if (!KeepsHoles(src)) GTEST_SKIP() << "the test folder's file system keeps no holes";
    FaultyIO io;
    io.noKernelRange = c.noRange;
    io.noKernelSend = c.noSend;
    io.noSeekData = c.noSeekData;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SystemCopyOption = c.system;
    const std::string dst = (dir / "copy").string();
    EXPECT_EQ(TCopyFile().CopyOneFile(w, src, dst, 0, 0, false, false).status, OperationStatus::Done);
    EXPECT_TRUE(answers.Asked().empty());
    ExpectLikeCp(dst, src, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, SparseCopy,
                         ::testing::Values(SparseCase{"Buffered", false, false, false, false},
                                           SparseCase{"BufferedBySendfile", false, true, false, false},
                                           SparseCase{"BufferedThroughMemory", false, true, true, false},
                                           SparseCase{"BufferedWithoutSeekData", false, false, false, true},
                                           SparseCase{"System", true, false, false, false},
                                           SparseCase{"SystemThroughMemory", true, true, true, false},
                                           SparseCase{"SystemWithoutSeekData", true, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A block that cannot be read early in the file: read on byte by byte (protected mode), its bad
// bytes zeros, and the holes after it still left out (not read and written as zeros to the end).
TEST(SparseCopy, ProtectedModeKeepsTheHolesAfterAnUnreadableBlock) {
    if (!vexlo::test::HaveTool("cp")) GTEST_SKIP() << "no cp";
    TempDir dir;
    const std::string src = (dir / "sparse").string();
    std::string expected = MakeSparse(src);
    if (!KeepsHoles(src)) GTEST_SKIP() << "the test folder's file system keeps no holes";
    FaultyIO io;
    io.readFailFrom = (64 << 10) + 100;  // three bytes of the first island
    io.readFailTo = (64 << 10) + 103;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);  // "повторить в защищённом режиме?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    const std::string dst = (dir / "copy").string();
    EXPECT_EQ(TCopyFile().CopyOneFile(w, src, dst, 0, 0, false, false).status, OperationStatus::Done);
    EXPECT_EQ(answers.Asked().size(), 1u);
    for (off_t at = io.readFailFrom; at < io.readFailTo; ++at) expected[static_cast<size_t>(at)] = '\0';
    ExpectLikeCp(dst, src, expected);
}

// A move to another file system (/dev/shm, where the machine has it as one) and back copies the
// data and keeps the holes, both ways.
TEST(SparseCopy, MoveToAnotherFileSystemAndBack) {
    if (!vexlo::test::HaveTool("cp")) GTEST_SKIP() << "no cp";
    TempDir dir;
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    const std::string src = (dir / "sparse").string();
    const std::string expected = MakeSparse(src);
    if (!KeepsHoles(src)) GTEST_SKIP() << "the test folder's file system keeps no holes";
    const std::string away = "/dev/shm/vexlo-sparse-move-" + std::to_string(::getpid());
    const std::string back = (dir / "back").string();
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    for (const auto& [from, to] : {std::pair{src, away}, std::pair{away, back}}) {
        TForm2 window;
        Operation w(window);
        EXPECT_TRUE(MoveItem(w, from, to)) << from << " -> " << to;
        EXPECT_FALSE(fs::exists(from));
        // cp's copy is made from the moved file, beside it.
        ExpectLikeCp(to, to, expected);
    }
    EXPECT_TRUE(answers.Asked().empty());
    ::unlink(away.c_str());
}

}  // namespace

}  // namespace
}  // namespace sparse_copy_test

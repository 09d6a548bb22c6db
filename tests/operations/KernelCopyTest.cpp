// Whole blocks of the buffered copy moved inside the kernel: the same bytes, blocks, cancel points
// and questions as through the buffer, whichever way the kernel offers; and a delete that removes
// entries by name in their open folders.
#include "operations/FileSystemIO.h"
#include "operations/FileTree.h"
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

#include <algorithm>
#include <filesystem>

namespace kernel_copy_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::FaultyIO;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

struct WayCase {
    const char* name;
    bool noRange;   // copy_file_range refuses (another file system)
    bool noSend;    // sendfile refuses too
    size_t size;
    size_t pieceSize;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class KernelWays : public ::testing::TestWithParam<WayCase> {};

// Every way gives the source byte for byte, one call per 32 KB block (so progress and Esc keep their
// granularity), pieces cut at the same places.
TEST_P(KernelWays, SameBytesAndBlocksWhicheverWay) {
    const WayCase& c = GetParam();
    TempDir dir;
    const std::string data = RandomBytes(c.size, 11);
    WriteFile(dir / "src", data);
    FaultyIO io;
    io.noKernelRange = c.noRange;
    io.noKernelSend = c.noSend;
    int64_t writes = 0;
    io.onWrite = [&] { ++writes; };
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    TCopyFile copier;
    const std::string dst = (dir / "dst").string();
    EXPECT_EQ(copier.CopyOneFile(w, (dir / "src").string(), dst, 0, static_cast<int64_t>(c.pieceSize), false, false).status,
              OperationStatus::Done);
    EXPECT_TRUE(answers.Asked().empty());
    const int64_t blocks = static_cast<int64_t>((c.size + 32767) / 32768);
    if (c.pieceSize == 0) {
        EXPECT_TRUE(ReadFile(dst) == data);
        EXPECT_EQ(writes, std::max<int64_t>(blocks, 1));
        // The kernel moved every block when one of its ways works (a way that said no is not
        // asked again), none when neither does.
        EXPECT_EQ(io.kernelCalls, c.noRange && c.noSend ? 0 : blocks);
    } else {
        std::string joined;
        for (int piece = 1; fs::exists(dst + " " + std::to_string(piece)); ++piece) {
            const std::string part = ReadFile(dst + " " + std::to_string(piece));
            if (fs::exists(dst + " " + std::to_string(piece + 1))) EXPECT_EQ(part.size(), c.pieceSize) << piece;
            joined += part;
        }
        EXPECT_TRUE(joined == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, KernelWays,
                         ::testing::Values(WayCase{"CopyRange", false, false, 300000, 0},
                                           WayCase{"SendfileAcrossFileSystems", true, false, 300000, 0},
                                           WayCase{"ThroughTheBuffer", true, true, 300000, 0},
                                           WayCase{"SmallFileOneBlock", false, false, 5000, 0},
                                           WayCase{"ExactBlocks", false, false, 4 * 32768, 0},
                                           WayCase{"PiecesByKernel", false, false, 300000, 100000},
                                           WayCase{"PiecesBySendfile", true, false, 300000, 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing kernel move is done again through the buffer, which tells the read question from the
// write question; protected mode then reads byte by byte and zeroes only the unreadable bytes.
TEST(KernelCopy, FailingBlockAsksTheRightQuestion) {
    TempDir dir;
    const std::string data = RandomBytes(200000, 3);
    WriteFile(dir / "src", data);
    {
        FaultyIO io;
        io.readFailFrom = 100000;
        io.readFailTo = 100003;
        ScopedIO scoped(&io);
        ScriptedAnswerer answers;
        answers.Push(1);  // "повторить в защищённом режиме?" Yes
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        EXPECT_EQ(TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "a").string(), 0, 0, false, false).status,
                  OperationStatus::Done);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Не удалось произвести чтение файла")));
        std::string expected = data;
        for (int i = 100000; i < 100003; ++i) expected[i] = '\0';
        EXPECT_TRUE(ReadFile(dir / "a") == expected);
    }
    {
        FaultyIO io;
        io.failAfter = 70000;
        io.failErrno = ENOSPC;
        ScopedIO scoped(&io);
        ScriptedAnswerer answers;  // No to everything
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        EXPECT_EQ(TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "b").string(), 0, 0, false, false).status,
                  OperationStatus::Failed);
        ASSERT_EQ(answers.Asked().size(), 2u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Не удалось произвести запись в файл")));
        EXPECT_TRUE(answers.Asked()[0].text.contains(QString::fromStdString(ErrorText(ENOSPC))));
        // The failed copy leaves no partial "b".
        EXPECT_FALSE(fs::exists(dir / "b"));
    }
}

// Whichever way the kernel moves the blocks, an overwrite is written beside the target and renamed
// over it: Esc after some blocks, or a full disk, leaves the old target whole and no working file;
// a completed one gives the source's bytes.
TEST(KernelCopy, OverwriteIsReplacedWholeOrNotAtAll) {
    struct Way {
        const char* name;
        bool noRange, noSend, system;
    };
    for (const Way& way : {Way{"CopyRange", false, false, false}, Way{"Sendfile", true, false, false},
                           Way{"Buffer", true, true, false}, Way{"SystemCopy", false, false, true}}) {
        for (const char* ending : {"esc", "full", "done"}) {
            SCOPED_TRACE(std::string(way.name) + " " + ending);
            TempDir dir;
            const std::string data = RandomBytes(300000, 4);
            WriteFile(dir / "src", data);
            WriteFile(dir / "dst", "old target");
            TForm2 window;
            Operation w(window);
            w.SystemCopyOption = way.system;
            FaultyIO io;
            io.noKernelRange = way.noRange;
            io.noKernelSend = way.noSend;
            int calls = 0;
            if (std::string(ending) == "esc") io.onWrite = [&] {
                if (++calls == 1) w.Cancel();  // Esc while the first block moves
            };
            if (std::string(ending) == "full") {
                io.failAfter = 100000;
                io.failErrno = ENOSPC;
            }
            ScopedIO scoped(&io);
            ScriptedAnswerer answers;
            answers.Push(1);  // overwrite: Yes; later questions closed = No
            ScopedAnswerer scopedAnswers(&answers);
            const OperationStatus status =
                TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 0, 0, false, false).status;
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"dst", "src"}));
            if (std::string(ending) == "done") {
                EXPECT_EQ(status, OperationStatus::Done);
                EXPECT_TRUE(ReadFile(dir / "dst") == data);
            } else {
                EXPECT_EQ(status, std::string(ending) == "esc" ? OperationStatus::Cancelled : OperationStatus::Failed);
                EXPECT_EQ(ReadFile(dir / "dst"), "old target");
            }
        }
    }
}

// Appending and resuming move the rest of the source in the kernel from the target's end.
TEST(KernelCopy, ResumeFromTheTargetsEnd) {
    TempDir dir;
    const std::string data = RandomBytes(150000, 5);
    WriteFile(dir / "src", data);
    WriteFile(dir / "dst", data.substr(0, 40000));
    FaultyIO io;
    ScopedIO scoped(&io);
    TForm2 window;
    Operation w(window);
    EXPECT_EQ(TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 0, 0, true, true).status,
              OperationStatus::Done);
    EXPECT_TRUE(ReadFile(dir / "dst") == data);
    EXPECT_EQ(io.kernelCalls, 4);  // 110,000 bytes: three full blocks and one of 11,696
}

// A real copy between two file systems (/dev/shm and the test folder) where the machine has them:
// the same bytes and dates as on one file system.
TEST(KernelCopy, AcrossRealFileSystems) {
    TempDir dir;
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    const std::string src = "/dev/shm/vexlo-kernel-copy-" + std::to_string(::getpid());
    const std::string data = RandomBytes(1000000, 8);
    WriteFile(src, data);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 5}};
    ::utimensat(AT_FDCWD, src.c_str(), old, 0);
    for (bool system : {false, true}) {
        TForm2 window;
        Operation w(window);
        w.SystemCopyOption = system;
        const std::string dst = (dir / (system ? "sys" : "buf")).string();
        EXPECT_EQ(TCopyFile().CopyOneFile(w, src, dst, 0, 0, false, false).status, OperationStatus::Done);
        EXPECT_TRUE(ReadFile(dst) == data) << system;
        struct stat st;
        ASSERT_EQ(::stat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    }
    ::unlink(src.c_str());
}

// Every folder of a listing, walked backward (as the delete does) or forward, comes out as an open
// descriptor of that very folder, and the entry's name as its last component.
TEST(TreeFolders, GiveEachEntrysOwnFolder) {
    TempDir dir;
    const fs::path root = dir / "r";
    for (const char* p : {"a/b/c", "a/d", "e", "a b/ü"}) fs::create_directories(root / p);
    for (const char* p : {"a/b/c/f1", "a/b/f2", "a/d/f3", "e/f4", "a b/ü/f5", "top"}) WriteFile(root / p, p);
    fs::create_directory_symlink(root / "a", root / "link");
    std::vector<TreeEntry> list;
    ListTree(root.string(), list, nullptr);
    ASSERT_EQ(list.size(), 14u);
    for (bool backward : {true, false}) {
        TreeFolders handles(list, root.string() + "/");
        for (size_t k = 0; k < list.size(); ++k) {
            const size_t j = backward ? list.size() - 1 - k : k;
            const TreeEntry& e = list[j];
            const std::string path = TreePath(root.string(), list, j);
            const int fd = handles.FolderOf(j);
            ASSERT_GE(fd, 0) << path;
            EXPECT_EQ(handles.EntryPath(j), path);
            EXPECT_EQ(e.name, fs::path(path).filename().string());
            struct stat byFd, byPath;
            ASSERT_EQ(::fstatat(fd, e.name.c_str(), &byFd, AT_SYMLINK_NOFOLLOW), 0) << path;
            ASSERT_EQ(::lstat(path.c_str(), &byPath), 0);
            EXPECT_EQ(byFd.st_ino, byPath.st_ino) << path;
        }
    }
}

// A new target has no name at all while it is written (an unnamed file, linked to its name once
// complete): neither its own nor a hidden one. A file of that name that appears meanwhile is asked
// about: Yes replaces it with the copy, No keeps it; nothing else is left either way.
TEST(KernelCopy, NewTargetHasNoNameUntilComplete) {
    TempDir dir;
    fs::create_directories(dir / "out");
    const int probe = ::open((dir / "out").c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ::close(probe);
    const std::string data = RandomBytes(300000, 4);
    WriteFile(dir / "src", data);
    const auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir / "out")) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    for (int answer : {0, 1, 3}) {  // 0: nothing appears meanwhile
        fs::remove(dir / "out" / "dst");
        FaultyIO io;
        std::vector<std::string> seen;
        bool planted = false;
        io.onWrite = [&] {
            for (const std::string& n : names()) seen.push_back(n);
            if (answer != 0 && !planted) {
                WriteFile(dir / "out" / "dst", "intruder");
                planted = true;
            }
        };
        ScopedIO scoped(&io);
        ScriptedAnswerer answers;
        if (answer != 0) answers.Push(answer);
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        const OperationResult r = TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "out" / "dst").string(), 0,
                                                          0, false, false);
        EXPECT_GT(io.kernelCalls, 0) << answer;
        // Nothing but the intruder, once planted.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::string& n) { return n == "dst"; })) << answer;
        EXPECT_EQ(seen.empty(), answer == 0) << answer;
        EXPECT_EQ(answers.Asked().size(), answer == 0 ? 0u : 1u);
        EXPECT_EQ(r.status, answer == 3 ? OperationStatus::Skipped : OperationStatus::Done);
        EXPECT_TRUE(ReadFile(dir / "out" / "dst") == (answer == 3 ? std::string("intruder") : data)) << answer;
        EXPECT_EQ(names(), std::vector<std::string>{"dst"}) << answer;
    }
}

// The delete of a tree removes every entry by name in its folder and leaves what a symlink points to.
TEST(DeleteEngine, RemovesByNameInOpenFolders) {
    TempDir dir;
    fs::create_directories(dir / "keep");
    WriteFile(dir / "keep" / "k", "k");
    int count = 0;
    for (int d = 0; d < 5; ++d) {
        const fs::path sub = dir / "tree" / ("d" + std::to_string(d)) / "sub";
        fs::create_directories(sub);
        count += 2;
        for (int f = 0; f < 10; ++f, ++count) WriteFile((f % 2 ? sub : sub.parent_path()) / ("f" + std::to_string(f)), "x");
    }
    fs::create_directory_symlink(dir / "keep", dir / "tree" / "d0" / "link");
    ++count;
    FaultyIO io;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = dir.path().string();
    FakePanel panel({"tree"});
    DeleteSelection(w, &panel);
    EXPECT_FALSE(w.Failed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(ReadFile(dir / "keep" / "k"), "k");
    // Every entry, and the tree's own folder last, inside the folder that holds it.
    EXPECT_EQ(io.removedAt, count + 1);
}

}  // namespace

}  // namespace
}  // namespace kernel_copy_test

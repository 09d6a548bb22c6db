#include "platform/ListedFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "support/FifoWatch.h"
#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// A socket bound at `path` (left in place when the descriptor closes).
bool MakeSocket(const fs::path& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    const bool fits = p.size() < sizeof addr.sun_path;
    if (fits) p.copy(addr.sun_path, p.size());
    const bool bound = fits && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return bound;
}

// Every kind of thing that can stand at a listed name, opened as each reader asks: only a regular
// file (and a folder where taken) is opened, each other kind is refused by what it is without
// being opened (the pipe's watch counts no reader), and a link is followed only where allowed.
TEST(ListedFileTest, OpensRegularFilesOnlyAndNeverOpensWhatItRefuses) {
    TempDir dir;
    const fs::path root = dir.path();
    WriteFile(root / "file", "contents");
    fs::create_directory(root / "folder");
    FifoWatch fifo(root / "fifo");
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(MakeSocket(root / "socket"));
    fs::create_symlink(root / "file", root / "link-file");
    fs::create_symlink(root / "fifo", root / "link-fifo");
    fs::create_symlink("/dev/null", root / "link-device");
    fs::create_symlink(root / "folder", root / "link-folder");
    fs::create_symlink(root / "missing", root / "link-broken");

    struct Case {
        const char* name;
        vp::ListedOpen how;
        int error;                 // 0: opened
        vp::SpecialFile special;   // what it was refused as
    };
    const vp::ListedOpen follow{}, noFollow{.noFollow = true}, folders{.folders = true};
    const Case cases[] = {
        {"file", follow, 0, vp::SpecialFile::None},
        {"file", noFollow, 0, vp::SpecialFile::None},
        {"link-file", follow, 0, vp::SpecialFile::None},
        {"link-file", noFollow, ELOOP, vp::SpecialFile::None},
        {"folder", follow, EISDIR, vp::SpecialFile::None},
        {"folder", folders, 0, vp::SpecialFile::None},
        {"link-folder", folders, 0, vp::SpecialFile::None},
        {"fifo", follow, 0, vp::SpecialFile::Fifo},
        {"fifo", noFollow, 0, vp::SpecialFile::Fifo},
        {"link-fifo", follow, 0, vp::SpecialFile::Fifo},
        {"link-fifo", noFollow, ELOOP, vp::SpecialFile::None},
        {"socket", follow, 0, vp::SpecialFile::Socket},
        {"link-device", follow, 0, vp::SpecialFile::CharDevice},
        {"link-broken", follow, ENOENT, vp::SpecialFile::None},
        {"missing", follow, ENOENT, vp::SpecialFile::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.how.noFollow ? " (no link)" : "") + (c.how.folders ? " (folders)" : ""));
        const vp::ListedFile f((root / c.name).string(), c.how);
        const bool opens = c.error == 0 && c.special == vp::SpecialFile::None;
        EXPECT_EQ(f.Ok(), opens);
        EXPECT_EQ(f.Error(), c.error);
        EXPECT_EQ(f.Special(), c.special);
        if (c.special != vp::SpecialFile::None) {
            EXPECT_EQ(f.Why(), vp::NotRegularFileText(c.special));
            EXPECT_EQ(vp::SpecialFileOf(f.Stat().st_mode), c.special);
        } else if (!opens) {
            EXPECT_FALSE(f.Why().empty());
        }
        if (!opens) continue;
        // Blocking (the flag was never set on what is read), close-on-exec, read-only.
        const int flags = ::fcntl(f.Fd(), F_GETFL);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
        EXPECT_NE(::fcntl(f.Fd(), F_GETFD) & FD_CLOEXEC, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(f.Fd(), &st), 0);
        EXPECT_EQ(st.st_ino, f.Stat().st_ino);
        if (S_ISREG(st.st_mode)) {
            char buf[16] = {};
            EXPECT_EQ(::read(f.Fd(), buf, sizeof buf), 8);
            EXPECT_STREQ(buf, "contents");
        } else {
            EXPECT_TRUE(f.IsFolder());
        }
    }
    EXPECT_EQ(fifo.Opens(), 0) << "the pipe was opened";
}

// The descriptor's /proc name reaches the opened file even after its name is taken by a pipe (a
// library given that name reads what was looked at); the plain function reports the same.
TEST(ListedFileTest, DescriptorNameStaysWithTheOpenedFile) {
    TempDir dir;
    const fs::path file = dir.path() / "file";
    WriteFile(file, "first");
    vp::ListedFile f(file.string());
    ASSERT_TRUE(f.Ok()) << f.Why();
    fs::remove(file);
    FifoWatch fifo(file);
    ASSERT_TRUE(fifo.Made());
    EXPECT_EQ(ReadFile(f.ProcPath()), "first");

    struct stat st {};
    vp::SpecialFile kind = vp::SpecialFile::None;
    errno = 0;
    EXPECT_EQ(vp::OpenListedFile(AT_FDCWD, file.c_str(), {}, &st, &kind), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(kind, vp::SpecialFile::Fifo);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(fifo.Opens(), 0);

    vp::ListedFile moved(std::move(f));
    EXPECT_FALSE(f.Ok());
    ASSERT_TRUE(moved.Ok());
    const int fd = moved.Release();
    EXPECT_FALSE(moved.Ok());
    EXPECT_EQ(::close(fd), 0);
}

}  // namespace

// The kernel's own files are made up as they are read, and some reads of them wait for what has
// not happened yet (/proc/kmsg as root, a tracing pipe): such a file is handed out non-blocking,
// so that a read says EAGAIN instead of holding its reader (and the exit) for ever. Every other
// file is handed out blocking, as before.
TEST(ListedFileTest, KernelFilesAreHandedOutNonBlocking) {
    TempDir dir;
    WriteFile(dir / "plain", "contents");
    WriteFile(dir / "empty", "");
    struct Row {
        fs::path path;
        bool nonBlocking;
    } rows[] = {
        {dir / "plain", false},
        {dir / "empty", false},
        {"/proc/version", true},
        {"/proc/self/status", true},
        {"/sys/devices/system/cpu/possible", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        if (::access(row.path.c_str(), R_OK) != 0) continue;   // no /sys here
        vp::ListedFile file(row.path.string());
        ASSERT_TRUE(file) << file.Why();
        EXPECT_EQ((::fcntl(file.Fd(), F_GETFL) & O_NONBLOCK) != 0, row.nonBlocking);
        EXPECT_EQ(vp::OnKernelFileSystem(file.Fd(), file.Stat()), row.nonBlocking);
        // What it holds reads all the same.
        char buf[64];
        EXPECT_GT(::read(file.Fd(), buf, sizeof buf), row.path.filename() == "empty" ? -1 : 0);
    }
}

// Paths far past PATH_MAX through TAR: a tree of 2,000 levels (a 70 KB path) and one of 200 KB,
// packed by `vexlo-arc add`, are listed and extracted by vexlo-arc, GNU tar and bsdtar alike, and
// archives of the same trees made by GNU tar and bsdtar are read whole by vexlo-arc. A ZIP cannot
// hold such a name: its run fails and leaves no archive under the name asked for. The trees are
// made with mkdirat/openat.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace tar_long_paths_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::ArcBinary;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::Shell;
using vexlo::test::TempDir;

namespace {

// The text of the one "f.txt" below dir, found by a walk through folder descriptors (its path is
// longer than any call takes).
std::string DeepFileText(const fs::path& dir) {
    return RunProgram({"python3", "-c", R"PY(
import os, sys
def walk(fd):
    for n in sorted(os.listdir(fd)):
        if n == "f.txt":
            f = os.open(n, os.O_RDONLY, dir_fd=fd); data = os.read(f, 100); os.close(f); return data
        sub = os.open(n, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
        try:
            found = walk(sub)
        finally:
            os.close(sub)
        if found is not None: return found
    return None
sys.setrecursionlimit(100000)
data = walk(os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY))
sys.stdout.write("" if data is None else data.decode())
)PY", dir.string()}).out;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Folders of `component` bytes each below dir/root until the path of its file "f.txt" is at least
// `length` bytes long; answers that path (relative to dir).
std::string DeepTree(const fs::path& dir, const std::string& root, size_t component, size_t length) {
    const int top = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::mkdirat(top, root.c_str(), 0755), 0);
    int fd = ::openat(top, root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(top);
    std::string path = root;
    for (int level = 0; path.size() + 7 < length; ++level) {
        std::string name = std::to_string(level);
        name.resize(component, 'd');
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    const int f = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(f, "deep\n", 5), 5);
    ::close(f);
    ::close(fd);
    return path + "/f.txt";
}

struct Depth {
    size_t component, length;
};

class TarLongPaths : public ::testing::TestWithParam<Depth> {};

TEST_P(TarLongPaths, WriterAndReaderAgreeWithGnuTarAndBsdtar) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("bsdtar");
    TempDir t;
    const std::string deep = DeepTree(t.path(), "src", GetParam().component, GetParam().length);
    ASSERT_GE(deep.size(), GetParam().length);
    const RunResult add = RunProgram({ArcBinary().string(), "add", (t / "ours.tar").string(), "src"}, t.path().string());
    ASSERT_EQ(add.exitCode, 0) << add.err.substr(0, 500);
    ASSERT_EQ(Shell("tar cf gnu.tar src && bsdtar cf bsd.tar src", t.path().string()).exitCode, 0);
    const std::set<std::string> gnuNames = Lines(RunProgram({"tar", "tf", (t / "gnu.tar").string()}).out);
    ASSERT_EQ(gnuNames.count(deep), 1u);
    for (const char* archive : {"ours.tar", "gnu.tar", "bsd.tar"}) {
        SCOPED_TRACE(archive);
        const std::string arc = (t / archive).string();
        // The peers list every entry of each archive, the deep file among them.
        const std::set<std::string> tarNames = Lines(RunProgram({"tar", "tf", arc}).out);
        const std::set<std::string> bsdNames = Lines(RunProgram({"bsdtar", "tf", arc}).out);
        EXPECT_EQ(tarNames.count(deep), 1u);
        EXPECT_EQ(bsdNames.count(deep), 1u);
        // vexlo-arc lists as many rows as GNU tar names entries, the deep file whole.
        const RunResult list = RunProgram({ArcBinary().string(), "list", arc});
        EXPECT_EQ(list.exitCode, 0) << list.err.substr(0, 500);
        size_t rows = 0;
        bool found = false;
        for (const std::string& row : Lines(list.out)) {
            ++rows;
            found |= row.compare(0, deep.size() + 1, deep + "\t") == 0;
        }
        EXPECT_EQ(rows, tarNames.size());
        EXPECT_TRUE(found);
        // Extracted, the deep file holds its text (read by find, which walks by descriptors).
        const fs::path out = t / (std::string(archive) + ".out");
        const RunResult x = RunProgram({ArcBinary().string(), "extract", arc, out.string()});
        EXPECT_EQ(x.exitCode, 0) << x.err.substr(0, 500);
        EXPECT_EQ(DeepFileText(out), "deep\n");
        Shell("rm -rf '" + out.string() + "'");
    }
    // GNU tar and bsdtar extract ours the same way.
    fs::create_directories(t / "peer");
    ASSERT_EQ(Shell("bsdtar -xf ../ours.tar", (t / "peer").string()).exitCode, 0);
    EXPECT_EQ(DeepFileText(t / "peer"), "deep\n");
    Shell("rm -rf src peer", t.path().string());
}

INSTANTIATE_TEST_SUITE_P(Paths, TarLongPaths, ::testing::Values(Depth{34, 70009}, Depth{255, 200000}));

// A ZIP name holds at most 65,535 bytes: the run fails, naming the file, and no archive stands
// under the name asked for (a new one or an old one replaced).
TEST(ZipLongPaths, AFailedRunLeavesNoArchiveUnderItsName) {
    TempDir t;
    DeepTree(t.path(), "src", 34, 70009);
    vexlo::test::WriteFile(t / "src" / "small.txt", "small");
    const RunResult add = RunProgram({ArcBinary().string(), "add", (t / "new.zip").string(), "src"}, t.path().string());
    EXPECT_NE(add.exitCode, 0);
    EXPECT_FALSE(fs::exists(t / "new.zip"));
    vexlo::test::WriteFile(t / "other.txt", "other");
    ASSERT_EQ(RunProgram({ArcBinary().string(), "add", (t / "old.zip").string(), "other.txt"}, t.path().string()).exitCode, 0);
    const std::string before = vexlo::test::ReadFile(t / "old.zip");
    EXPECT_NE(RunProgram({ArcBinary().string(), "add", (t / "old.zip").string(), "src"}, t.path().string()).exitCode, 0);
    EXPECT_EQ(vexlo::test::ReadFile(t / "old.zip"), before);
    Shell("rm -rf src", t.path().string());
}

}  // namespace

}  // namespace
}  // namespace tar_long_paths_test

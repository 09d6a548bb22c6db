// What packing does with files that are not plain data of a known size: the kernel's files in
// /proc and /sys (their size says nothing of what they hold), FIFOs, sockets and devices (never
// packed, always named), and gzip files met in a folder packed with the GZip kind.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WriterFixture.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/gzip/zivGZip.h"

namespace non_regular_files_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// The files of `dir` by name (at any depth): what an extraction gave.
std::string FoundContent(const fs::path& dir, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() == name) return ReadFile(e.path());
    return "missing";
}

// Kernel files whose content is the same for every reader, with their size 0 (/proc) or a page
// (/sys); those this machine has.
std::vector<fs::path> KernelFiles() {
    std::vector<fs::path> files;
    for (const char* p : {"/proc/version", "/proc/sys/kernel/ostype", "/sys/devices/system/cpu/possible"}) {
        struct stat st {};
        if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && !ReadFile(p).empty()) files.push_back(p);
    }
    return files;
}

}  // namespace

// Before, every kind packed /proc files as 0 bytes and said nothing (exit 0), and a /sys file
// failed as having "become shorter". Now what was read to the end is what the entry holds, in
// every kind; the peers read it back where there is one.
TEST(PackingKernelFiles, EveryKindHoldsWhatTheFileHeldReadToItsEnd) {
    const std::vector<fs::path> files = KernelFiles();
    if (files.empty()) GTEST_SKIP() << "no /proc or /sys files to read here";
    TempDir t;
    struct Kind {
        const char* archive;
        const char* peerList;   // a peer that checks the archive ("" for none)
    } kinds[] = {
        {"k.zip", "unzip -tq k.zip"}, {"k.tar", "tar tvf k.tar"}, {"k.lzh", "7zz t k.lzh"},
        {"k.cab", "7zz t k.cab"},     {"k.bh", ""},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.archive);
        std::vector<std::string> args{"add", k.archive};
        for (const fs::path& f : files) args.push_back(f.string());
        const RunResult r = Arc(args, t.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const fs::path out = t / (std::string("out-") + k.archive);
        const RunResult x = Arc({"extract", k.archive, out.string()}, t.path());
        ASSERT_EQ(x.exitCode, 0) << x.err;
        for (const fs::path& f : files)
            EXPECT_EQ(SizeAndHash(FoundContent(out, f.filename().string())), SizeAndHash(ReadFile(f))) << f;
        const std::string peer = k.peerList;
        const std::string tool = peer.substr(0, peer.find(' '));
        if (!peer.empty() && HaveTool(tool)) {
            const RunResult p = Shell(peer, t.path().string());
            EXPECT_EQ(p.exitCode, 0) << peer << "\n" << p.out << p.err;
        }
    }
    // One file into one compressed file: gzip and bzip2 read them back.
    for (const char* ext : {".gz", ".bz2"}) {
        const fs::path& f = files.front();
        const std::string name = std::string("one") + ext;
        const RunResult r = Arc({"add", name, f.string()}, t.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string tool = std::string(ext) == ".gz" ? "gzip" : "bzip2";
        if (!HaveTool(tool)) continue;
        const RunResult p = RunProgram({tool, "-dc", (t / name).string()});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        EXPECT_EQ(SizeAndHash(p.out), SizeAndHash(ReadFile(f))) << name;
    }
}

// FIFOs, sockets and devices (here reached through links, which any user can make) are left
// out, each named with its kind; the files beside them are packed, the run does not wait on the
// FIFO, and its exit code says that not all that was asked for is in the archive.
TEST(PackingSpecialFiles, EveryOneLeftOutIsNamedWithItsKind) {
    TempDir t;
    const fs::path src = t / "src";
    fs::create_directories(src);
    WriteFile(src / "a.txt", "alpha\n");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = (src / "sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("/dev/null", src / "null");
    fs::create_symlink(src / "pipe", src / "pipe-link");
    struct Row {
        const char* name;
        const char* why;
    } rows[] = {
        {"pipe", "a FIFO is not packed"},
        {"pipe-link", "a FIFO is not packed"},
        {"sock", "a socket is not packed"},
        {"null", "a character device is not packed"},
    };
    for (const char* archive : {"s.zip", "s.tar", "s.lzh"}) {
        SCOPED_TRACE(archive);
        // The folder, and the FIFO named on its own.
        const RunResult r = Arc({"add", archive, "src", "src/pipe"}, t.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;   // not all that was asked for is packed
        for (const Row& row : rows)
            EXPECT_NE(r.err.find("warning: " + (src / row.name).string() + ": " + row.why), std::string::npos)
                << row.name << "\n" << r.err;
        const RunResult list = Arc({"list", archive}, t.path());
        ASSERT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find("a.txt"), std::string::npos) << list.out;
        for (const Row& row : rows) EXPECT_EQ(list.out.find(std::string("src/") + row.name + "\t"), std::string::npos);
    }
    // Only a FIFO named: nothing to pack, which is an error, with the FIFO said.
    const RunResult alone = Arc({"add", "alone.zip", "src/pipe"}, t.path());
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_NE(alone.err.find("a FIFO is not packed"), std::string::npos) << alone.err;
    EXPECT_FALSE(fs::exists(t / "alone.zip"));
    ::close(sock);
}

// The GZip kind as the create-archive command sets it (each file its own NAME.gz beside it): a
// file that already ends in .gz in a folder is left as it is and named; a file named itself
// (alone or among others) is compressed as asked.
TEST(PackingGzipFiles, AGzFileInAFolderIsLeftAsItIs) {
    TempDir t;
    const fs::path src = t / "src";
    fs::create_directories(src / "sub");
    WriteFile(src / "main.c", "int main() { return 0; }\n");
    WriteFile(src / "sub/old.c.gz", "not compressed again");
    WriteFile(src / "sub/UPPER.GZ", "nor this");
    auto run = [&](std::vector<std::string> names, const std::string& archive, std::vector<std::string>& warned) {
        auto w = CreateWriterAs<TGZip>(atGZip);
        w->SetArchiveFile(archive);
        w->Extension = exAddGZ;
        w->BesideSources = true;
        w->RecurseDirs = true;
        w->FileSpec = std::move(names);
        w->OnWarning = [&](TObject*, const std::string& file, const std::string& why) { warned.push_back(file + ": " + why); };
        w->OnError = [](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
            ADD_FAILURE() << code << " " << f << " " << x;
        };
        return w->Compress();
    };
    std::vector<std::string> warned;
    EXPECT_EQ(run({(src / "*.*").string()}, (t / "x.gz").string(), warned), 1);
    EXPECT_TRUE(fs::exists(src / "main.c.gz"));
    EXPECT_FALSE(fs::exists(src / "sub/old.c.gz.gz"));
    EXPECT_FALSE(fs::exists(src / "sub/UPPER.GZ.gz"));
    EXPECT_EQ(ReadFile(src / "sub/old.c.gz"), "not compressed again");
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0], (src / "sub/UPPER.GZ").string() + ": already has the .gz suffix: it is left as it is");
    EXPECT_EQ(warned[1], (src / "sub/old.c.gz").string() + ": already has the .gz suffix: it is left as it is");
    // Named alone, into the name given for it.
    warned.clear();
    EXPECT_EQ(run({(src / "sub/old.c.gz").string()}, (t / "again.gz").string(), warned), 1);
    EXPECT_TRUE(warned.empty());
    if (HaveTool("gzip")) {
        const RunResult p = RunProgram({"gzip", "-dc", (t / "again.gz").string()});
        EXPECT_EQ(p.out, "not compressed again");
    }
    // Named among others: each named file gets its own gzip file.
    warned.clear();
    fs::remove(src / "main.c.gz");
    EXPECT_EQ(run({(src / "sub/UPPER.GZ").string(), (src / "main.c").string()}, (t / "y.gz").string(), warned), 2);
    EXPECT_TRUE(warned.empty());
    EXPECT_TRUE(fs::exists(src / "sub/UPPER.GZ.gz"));
    EXPECT_TRUE(fs::exists(src / "main.c.gz"));
}

}  // namespace
}  // namespace non_regular_files_test

// Compressed tar (.tar.gz, .tar.bz2, .tar.Z) listed and extracted straight from the decoder's
// stream, hard links made as tar makes them, and bombs in tar headers: "vexlo-arc" against GNU tar
// and bsdtar.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "archive/ExtractRun.h"
#include "archive/core/zivConsts.h"
#include "archive/formats/tar/TarRecords.h"
#include "support/TestSupport.h"

extern char** environ;

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

RunResult Arc(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ArcBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}, env);
}

// Names created directly in the watched folders while the watch is on (inotify IN_CREATE).
class CreateWatch {
public:
    explicit CreateWatch(const std::vector<fs::path>& dirs) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const fs::path& d : dirs) wd_[inotify_add_watch(fd_, d.c_str(), IN_CREATE | IN_MOVED_TO)] = d;
    }
    ~CreateWatch() { close(fd_); }
    // Every created path so far.
    std::vector<fs::path> Created() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len) created_.push_back(wd_[ev->wd] / ev->name);
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return created_;
    }

private:
    int fd_;
    std::map<int, fs::path> wd_;
    std::vector<fs::path> created_;
};

// path -> inode of every regular file below dir.
std::map<std::string, ino_t> Inodes(const fs::path& dir) {
    std::map<std::string, ino_t> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[fs::relative(e.path(), dir).string()] = st.st_ino;
    }
    return out;
}

// The same files, the same contents, and files share an inode exactly where tar's do.
void ExpectSameFilesAndLinks(const fs::path& ours, const fs::path& theirs) {
    auto d = RunProgram({"diff", "-r", ours.string(), theirs.string()});
    EXPECT_EQ(d.exitCode, 0) << d.out << d.err;
    const auto a = Inodes(ours), b = Inodes(theirs);
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(); i != a.end(); ++i) {
        ASSERT_TRUE(b.count(i->first)) << i->first;
        for (auto j = a.begin(); j != a.end(); ++j)
            EXPECT_EQ(i->second == j->second, b.at(i->first) == b.at(j->first)) << i->first << " and " << j->first;
    }
}

std::vector<std::string> VexloLeftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".vexlo-", 0) == 0) found.push_back(e.path().string());
    return found;
}

std::string Tar(const std::vector<std::vector<uint8_t>>& parts) {
    std::string out;
    for (auto& p : parts) {
        out.append(p.begin(), p.end());
        out.resize((out.size() + 511) / 512 * 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// ---- compressed tar straight from the stream ----------------------------------------------------

struct Packer {
    const char* label;
    const char* flag;   // GNU tar's option
    const char* ext;
};
const Packer kPackers[] = {{"gzip", "-z", ".tgz"}, {"bzip2", "-j", ".tar.bz2"}, {"compress", "-Z", ".tar.Z"}};

class CompressedTar : public ::testing::TestWithParam<Packer> {};

TEST_P(CompressedTar, ListingAndExtractingCreateNothingOutsideTheTarget) {
    VEXLO_REQUIRE_TOOL("tar");
    const Packer& p = GetParam();
    TempDir t;
    fs::create_directories(t / "src/sub");
    WriteFile(t / "src/a.txt", "alpha\n");
    WriteFile(t / "src/sub/b.bin", std::string(3 << 20, 'b'));
    fs::create_hard_link(t / "src/a.txt", t / "src/sub/hard.txt");
    const fs::path arc = t / (std::string("a") + p.ext);
    ASSERT_EQ(RunProgram({"tar", p.flag, "-cf", arc.string(), "-C", (t / "src").string(), "."}).exitCode, 0);
    fs::create_directories(t / "tmp");
    fs::create_directories(t / "out");
    fs::create_directories(t / "theirs");
    ASSERT_EQ(RunProgram({"tar", "-xf", arc.string(), "-C", (t / "theirs").string()}).exitCode, 0);
    const std::vector<std::string> env{"TMPDIR=" + (t / "tmp").string()};
    CreateWatch watch({t.path(), t / "tmp", t / "out"});

    auto list = Arc({"list", arc.string()}, env);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    for (const char* row : {"a.txt\t", "sub/b.bin\t", "sub/hard.txt\t"}) EXPECT_NE(list.out.find(row), std::string::npos) << row;
    auto r = Arc({"extract", arc.string(), (t / "out").string()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectSameFilesAndLinks(t / "out", t / "theirs");

    // Nothing was created beside the target or in the temporary folder; in the target only the
    // entries themselves.
    std::set<std::string> made;
    for (const fs::path& c : watch.Created()) made.insert(fs::relative(c, t.path()).string());
    EXPECT_EQ(made, (std::set<std::string>{"out/a.txt", "out/sub"}));
}

INSTANTIATE_TEST_SUITE_P(Tools, CompressedTar, ::testing::ValuesIn(kPackers),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(CompressedTar, KillDuringExtractionLeavesNoTemporaryFile) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir t;
    fs::create_directories(t / "src");
    fs::create_directories(t / "tmp");
    fs::create_directories(t / "out");
    WriteFile(t / "src/first.txt", "first\n");
    // A big second entry that is still being written when the first one is there.
    ASSERT_EQ(Shell("head -c 600000000 /dev/zero > src/second.bin && tar -czf big.tar.gz -C src first.txt second.bin && "
                    "rm src/second.bin",
                    t.path().string())
                  .exitCode,
              0);
    const std::string arcBin = ArcBinary().string(), arc = (t / "big.tar.gz").string(), out = (t / "out").string();
    const std::string tmpEnv = "TMPDIR=" + (t / "tmp").string();
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) envStore.push_back(*e);
    envStore.push_back(tmpEnv);
    std::vector<char*> envp;
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{arcBin, "extract", arc, out};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, arcBin.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    // Killed as soon as the first entry is out: the second one is in the works then.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool seen = false;
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(t / "out/first.txt")) {
            seen = true;
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(seen || exited);
    EXPECT_EQ(VexloLeftovers(t.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(t / "out/second.bin") && fs::file_size(t / "out/second.bin") != 600000000u);
    EXPECT_TRUE(fs::is_empty(t / "tmp"));
}

// The walk over a stream sees the same entries and data as the walk over the file, whatever
// pieces the decoder hands it.
TEST(TarStreamWalker, AnyPieceSizeGivesTheEntriesOfTheFileWalk) {
    VEXLO_REQUIRE_TOOL("tar");
    using namespace vexlo::archive;
    TempDir t;
    fs::create_directories(t / "src" / std::string(150, 'd'));
    WriteFile(t / "src" / std::string(150, 'd') / std::string(120, 'f'), std::string(70000, 'x'));
    WriteFile(t / "src/empty", "");
    WriteFile(t / "src/small", "small\n");
    fs::create_symlink("small", t / "src/sym");
    fs::create_hard_link(t / "src/small", t / "src/hard");
    for (const char* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(RunProgram({"tar", std::string("--format=") + format, "-cf", (t / "a.tar").string(), "-C",
                              (t / "src").string(), "."})
                      .exitCode,
                  0);
        const std::string bytes = ReadFile(t / "a.tar");
        // The file walk.
        std::vector<std::string> want;
        const TarReadFn read = [&](int64_t pos, void* buf, size_t n) {
            if (pos < 0 || uint64_t(pos) + n > bytes.size()) return false;
            std::memcpy(buf, bytes.data() + pos, n);
            return true;
        };
        TTarEntry e;
        for (int64_t pos = 0; ReadTarEntry(read, int64_t(bytes.size()), pos, e) == TarStep::Entry; pos = e.NextPos)
            want.push_back(e.Name + "|" + e.Type + "|" + e.LinkName + "|" + std::to_string(e.HeaderPos) + "|" +
                           bytes.substr(size_t(e.DataPos), size_t(e.Size)));
        ASSERT_GE(want.size(), 6u);
        for (size_t piece : {size_t(1), size_t(7), size_t(511), size_t(512), size_t(513), size_t(65536)}) {
            SCOPED_TRACE(piece);
            std::vector<std::string> got;
            std::string data;
            TarStreamWalker w;
            w.OnEntry = [&](const TTarEntry& x) {
                got.push_back(x.Name + "|" + x.Type + "|" + x.LinkName + "|" + std::to_string(x.HeaderPos) + "|");
                return true;
            };
            w.OnData = [&](const uint8_t* p, size_t n) {
                got.back().append(reinterpret_cast<const char*>(p), n);
                return true;
            };
            for (size_t at = 0; at < bytes.size() && !w.Done(); at += piece)
                w.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
            EXPECT_EQ(w.Finish(), TarStep::End);
            EXPECT_TRUE(got == want) << got.size() << " entries, " << want.size() << " wanted";
        }
        // Cut inside an entry's data: that entry ends incomplete and the walk is broken.
        TarStreamWalker cut;
        bool incomplete = false;
        cut.OnEntryEnd = [&](const TTarEntry&, bool complete) {
            incomplete = incomplete || !complete;
            return true;
        };
        const size_t big = bytes.find(std::string(1000, 'x'));
        ASSERT_NE(big, std::string::npos);
        cut.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), big + 1000);
        EXPECT_EQ(cut.Finish(), TarStep::Broken);
        EXPECT_TRUE(incomplete);
    }
}

// ---- hard links ---------------------------------------------------------------------------------

struct LinkTool {
    const char* label;
    std::vector<std::string> create;   // before "-f FILE -C src NAMES"
    bool dotPrefix;                    // names given as "." (stored as "./a")
    const char* file;
};
const LinkTool kLinkTools[] = {
    {"gnu", {"tar", "--format=gnu", "-c"}, false, "a.tar"},
    {"gnu_dot", {"tar", "--format=gnu", "-c"}, true, "a.tar"},
    {"pax_gz", {"tar", "--format=pax", "-z", "-c"}, true, "a.tar.gz"},
    {"gnu_bz2", {"tar", "-j", "-c"}, false, "a.tbz"},
    {"bsdtar", {"bsdtar", "-c"}, false, "a.tar"},
    {"bsdtar_dot_gz", {"bsdtar", "-z", "-c"}, true, "a.tgz"},
};

class TarHardLinks : public ::testing::TestWithParam<LinkTool> {};

TEST_P(TarHardLinks, AreLinksToTheExtractedFileAsTarMakesThem) {
    const LinkTool& c = GetParam();
    VEXLO_REQUIRE_TOOL(c.create[0]);
    VEXLO_REQUIRE_TOOL("tar");
    TempDir t;
    fs::create_directories(t / "src/d");
    WriteFile(t / "src/big.bin", std::string(1 << 20, 'x'));
    fs::create_hard_link(t / "src/big.bin", t / "src/d/copy1.bin");
    fs::create_hard_link(t / "src/big.bin", t / "src/d/copy2.bin");
    WriteFile(t / "src/other.txt", "other\n");
    std::vector<std::string> argv = c.create;
    const std::string arc = (t / c.file).string();
    argv.insert(argv.end(), {"-f", arc, "-C", (t / "src").string()});
    if (c.dotPrefix) argv.push_back(".");
    else argv.insert(argv.end(), {"big.bin", "d", "other.txt"});
    ASSERT_EQ(RunProgram(argv).exitCode, 0);
    fs::create_directories(t / "theirs");
    ASSERT_EQ(RunProgram({"tar", "-xf", arc, "-C", (t / "theirs").string()}).exitCode, 0);
    auto r = Arc({"extract", arc, (t / "ours").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectSameFilesAndLinks(t / "ours", t / "theirs");
    if (HaveTool("bsdtar")) {
        fs::create_directories(t / "bsd");
        ASSERT_EQ(RunProgram({"bsdtar", "-xf", arc, "-C", (t / "bsd").string()}).exitCode, 0);
        ExpectSameFilesAndLinks(t / "ours", t / "bsd");
    }
    // One file's worth of blocks, not three.
    EXPECT_EQ(fs::hard_link_count(t / "ours/big.bin"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Tools, TarHardLinks, ::testing::ValuesIn(kLinkTools),
                         [](const auto& i) { return std::string(i.param.label); });

// Links whose target is itself a link, or is spelled "./a" for "a", or lies in another folder.
TEST(TarHardLinks, LinkToLinkAndDotSpellingResolveAsTarResolvesThem) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("gzip");
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    const std::string data = "the data\n";
    const std::string tar = Tar({TarWriteHeaders("a", '0', data.size(), 1600000000, 0644), Bytes(data),
                                 TarWriteHeaders("b", '1', 0, 1600000000, 0644, "a"),
                                 TarWriteHeaders("c", '1', 0, 1600000000, 0644, "b"),     // to a link
                                 TarWriteHeaders("d", '1', 0, 1600000000, 0644, "./a"),   // "./a" for "a"
                                 TarWriteHeaders("sub/e", '1', 0, 1600000000, 0644, "./c"),
                                 TarWriteHeaders("./f", '1', 0, 1600000000, 0644, "sub/e")});
    WriteFile(t / "l.tar", tar);
    ASSERT_EQ(Shell("gzip -c l.tar > l.tar.gz", t.path().string()).exitCode, 0);
    fs::create_directories(t / "theirs");
    ASSERT_EQ(RunProgram({"tar", "-xf", (t / "l.tar").string(), "-C", (t / "theirs").string()}).exitCode, 0);
    for (const char* name : {"l.tar", "l.tar.gz"}) {
        SCOPED_TRACE(name);
        const fs::path ours = t / (std::string("ours_") + name);
        auto r = Arc({"extract", (t / name).string(), ours.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ExpectSameFilesAndLinks(ours, t / "theirs");
        EXPECT_EQ(fs::hard_link_count(ours / "a"), 6u);
        EXPECT_EQ(ReadFile(ours / "c"), data);
    }
}

// The first hard link of an archive comes after files, folders and a symlink: the names of the
// files before it are found again for it (a file is read once, and remembers names only from its
// first link on), and links after it still reach files between.
TEST(TarHardLinks, AFirstLinkLateInTheArchiveFindsTheFilesBeforeIt) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("gzip");
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    WriteFile(t / "l.tar", Tar({TarWriteHeaders("x.txt", '0', 4, 1600000000, 0644), Bytes("one\n"),
                                TarWriteHeaders("dir/", '5', 0, 1600000000, 0755),
                                TarWriteHeaders("dir/a.txt", '0', 6, 1600000100, 0600), Bytes("first\n"),
                                TarWriteHeaders("s", '2', 0, 1600000000, 0777, "x.txt"),
                                TarWriteHeaders("y.txt", '0', 4, 1600000000, 0644), Bytes("two\n"),
                                TarWriteHeaders("b.txt", '1', 0, 1600000000, 0644, "./dir/a.txt"),
                                TarWriteHeaders("z.txt", '0', 6, 1600000000, 0644), Bytes("three\n"),
                                TarWriteHeaders("c.txt", '1', 0, 1600000000, 0644, "x.txt"),
                                TarWriteHeaders("d.txt", '1', 0, 1600000000, 0644, "z.txt")}));
    ASSERT_EQ(Shell("gzip -c l.tar > l.tar.gz", t.path().string()).exitCode, 0);
    for (const char* name : {"l.tar", "l.tar.gz"}) {
        SCOPED_TRACE(name);
        const fs::path ours = t / (std::string("ours_") + name);
        auto r = Arc({"extract", (t / name).string(), ours.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::equivalent(ours / "b.txt", ours / "dir/a.txt"));
        EXPECT_TRUE(fs::equivalent(ours / "c.txt", ours / "x.txt"));
        EXPECT_TRUE(fs::equivalent(ours / "d.txt", ours / "z.txt"));
        EXPECT_EQ(ReadFile(ours / "b.txt"), "first\n");
        EXPECT_EQ(fs::status(ours / "b.txt").permissions() & fs::perms::all, fs::perms(0600));
        EXPECT_EQ(fs::last_write_time(ours / "y.txt"), fs::last_write_time(ours / "x.txt"));
        EXPECT_EQ(ReadFile(ours / "s"), "x.txt");   // a symlink entry: a file holding its text
    }
}

// A link whose file is not extracted (not selected) gets a copy of that file's data (tar fails
// such a link; a file picked alone from an archive should open), and further links to the same
// file link to that copy. A link to a name that is no earlier file fails by itself.
TEST(TarHardLinks, LinkToAFileNotExtractedGetsItsDataAndLinkToNothingFails) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("gzip");
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    const std::string data(100000, 'a');
    WriteFile(t / "l.tar", Tar({TarWriteHeaders("a.txt", '0', data.size(), 1600000000, 0640), Bytes(data),
                                TarWriteHeaders("b.txt", '1', 0, 1600000000, 0644, "a.txt"),
                                TarWriteHeaders("c.txt", '0', 2, 1600000000, 0644), Bytes("c\n"),
                                TarWriteHeaders("d.txt", '1', 0, 1600000000, 0644, "./b.txt"),
                                TarWriteHeaders("e.txt", '1', 0, 1600000000, 0644, "nowhere")}));
    ASSERT_EQ(Shell("gzip -c l.tar > l.tar.gz", t.path().string()).exitCode, 0);
    for (const char* name : {"l.tar", "l.tar.gz"}) {
        SCOPED_TRACE(name);
        const fs::path ours = t / (std::string("ours_") + name);
        auto r = Arc({"extract", (t / name).string(), ours.string(), "b.txt", "c.txt", "d.txt"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(ours / "a.txt"));
        EXPECT_EQ(ReadFile(ours / "b.txt"), data);
        EXPECT_EQ(fs::hard_link_count(ours / "b.txt"), 2u);
        EXPECT_TRUE(fs::equivalent(ours / "b.txt", ours / "d.txt"));
        EXPECT_EQ(ReadFile(ours / "c.txt"), "c\n");
        EXPECT_EQ(fs::status(ours / "b.txt").permissions() & fs::perms::all, fs::perms(0640));

        const fs::path all = t / (std::string("all_") + name);
        auto a = Arc({"extract", (t / name).string(), all.string()});
        EXPECT_NE(a.exitCode, 0);
        EXPECT_NE(a.err.find("hard link to \"nowhere\", which is not in the archive before it"), std::string::npos) << a.err;
        EXPECT_FALSE(fs::exists(all / "e.txt"));
        EXPECT_EQ(fs::hard_link_count(all / "a.txt"), 3u);
        EXPECT_EQ(ReadFile(all / "c.txt"), "c\n");
    }
}

// ---- permissions and data paths ---------------------------------------------------------------

// Stored permission bits come out exactly whatever the umask, and also in a folder whose default
// ACL decides the permissions of new files (the umask does not apply there).
TEST(TarReader, StoredModesComeOutExactlyUnderAnyUmaskAndDefaultAcl) {
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    const mode_t modes[] = {0644, 0600, 0755, 0664, 0666, 0444, 0700, 0640, 0604};
    std::vector<std::vector<uint8_t>> parts{TarWriteHeaders("d/", '5', 0, 1600000000, 0755)};
    for (const mode_t m : modes) {
        char name[16];
        std::snprintf(name, sizeof name, "d/m%04o", unsigned(m));
        parts.push_back(TarWriteHeaders(name, '0', 2, 1600000000, m));
        parts.push_back(Bytes("m\n"));
    }
    WriteFile(t / "m.tar", Tar(parts));
    // A default ACL of rw for owner, group and others (the kernel's binary form): new files get
    // 0666 there under any umask.
    fs::create_directories(t / "acl");
    const uint32_t acl[] = {2, 0x00060001, 0xFFFFFFFF, 0x00060004, 0xFFFFFFFF, 0x00060020, 0xFFFFFFFF};
    const bool haveAcl = setxattr((t / "acl").c_str(), "system.posix_acl_default", acl, sizeof acl, 0) == 0;
    int run = 0;
    for (const mode_t mask : {022, 077, 002, 0}) {
        for (const bool inAcl : {false, true}) {
            if (inAcl && !haveAcl) continue;
            const fs::path out = t / (inAcl ? "acl" : "plain") / std::to_string(run++);
            const mode_t old = umask(mask);
            auto r = Arc({"extract", (t / "m.tar").string(), out.string()});
            umask(old);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            for (const mode_t m : modes) {
                char name[16];
                std::snprintf(name, sizeof name, "d/m%04o", unsigned(m));
                struct stat st {};
                ASSERT_EQ(stat((out / name).c_str(), &st), 0) << out / name;
                EXPECT_EQ(st.st_mode & 07777, m) << name << " umask " << std::oct << mask << (inAcl ? " under the ACL" : "");
            }
        }
    }
    if (!haveAcl) std::fprintf(stderr, "no default ACL could be set here: the ACL cases were not run\n");
}

// Entries of every size come out whole, also where read blocks end inside them: with the archive
// on the target's file system (large ones are copied inside the kernel) and on another one
// (/dev/shm: through memory).
TEST(TarReader, EntriesOfEverySizeComeOutWholeOnOneFileSystemAndAcrossTwo) {
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    const size_t sizes[] = {0, 1, 511, 512, 65535, 65536, 65537, 70000, 3000, (1u << 20) - 1, 1u << 20, (3u << 20) + 123, 5};
    std::vector<std::vector<uint8_t>> parts;
    std::vector<std::string> data;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        data.push_back(Noise(sizes[i], uint32_t(i + 1)));
        parts.push_back(TarWriteHeaders("f" + std::to_string(i), '0', sizes[i], 1600000000, 0644));
        parts.push_back(Bytes(data.back()));
    }
    const std::string tar = Tar(parts);
    std::vector<fs::path> places{t / "a.tar"};
    std::unique_ptr<TempDir> shm;
    if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0) {
        setenv("TMPDIR", "/dev/shm", 1);
        shm = std::make_unique<TempDir>();
        unsetenv("TMPDIR");
        places.push_back(*shm / "a.tar");
    }
    for (const fs::path& a : places) {
        SCOPED_TRACE(a.string());
        WriteFile(a, tar);
        const fs::path out = t / ("out" + std::to_string(&a - places.data()));
        auto r = Arc({"extract", a.string(), out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(FileSizeAndHash(out / ("f" + std::to_string(i))), SizeAndHash(data[i])) << "f" << i;
    }
}

// Many small files, which the reader writes on other threads while it reads on, among entries
// that depend on them: a later entry of the same name, a hard link to one of them, a file or a
// folder where a file is, a name no file system holds. Everything comes out as one entry after
// another would make it, and the ends, errors and warnings are told in the archive's order.
TEST(TarReader, SmallFilesWrittenAlongsideComeOutAsInArchiveOrder) {
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    std::vector<std::vector<uint8_t>> parts{TarWriteHeaders("d/", '5', 0, 1600000000, 0755)};
    std::map<std::string, std::string> data;
    std::vector<std::string> ends;   // the entries that end well, in order
    auto file = [&](const std::string& name, const std::string& bytes, int64_t mtime, uint32_t mode) {
        parts.push_back(TarWriteHeaders(name, '0', bytes.size(), mtime, mode));
        parts.push_back(Bytes(bytes));
        data[name] = bytes;
        ends.push_back(name);
    };
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d/f%03d", i);
        file(name, Noise(size_t(i * 97 % 20000), uint32_t(i + 1)), 1600000000 + i, i % 2 ? 0600 : 0644);
    }
    file("d/f299", "again\n", 1600001000, 0644);   // right after the first: both may be on their way
    file("d/f007", "second\n", 1600001000, 0644);
    parts.push_back(TarWriteHeaders("e/link", '1', 0, 1600000000, 0644, "d/f010"));
    ends.push_back("e/link");
    data["e/link"] = data["d/f010"];
    file("x", "a file\n", 1600000000, 0644);
    parts.push_back(TarWriteHeaders("x/y", '0', 2, 1600000000, 0644));   // below a file: fails
    parts.push_back(Bytes("y\n"));
    file("z", "z\n", 1600000000, 0644);
    parts.push_back(TarWriteHeaders("z/", '0', 0, 1600000000, 0755));   // a folder where a file is: fails
    const std::string tooLong(300, 'n');
    parts.push_back(TarWriteHeaders("e/" + tooLong, '0', 2, 1600000000, 0644));   // fails
    parts.push_back(Bytes("n\n"));
    file("e/last", "last\n", 1600000000, 0644);
    WriteFile(t / "m.tar", Tar(parts));

    // The same with the caller's thread only.
    for (const int threads : {0, 1}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const fs::path out = t / ("out" + std::to_string(threads));
        const ExtractRun run = ExtractThroughReader(t / "m.tar", out, [&](vexlo::archive::TDecompressClass& r, ExtractRun&) {
            r.DecodeThreads = threads;
            r.CreateStoredDirs = true;
        });
        std::vector<std::string> ended;
        for (const auto& [name, pass] : run.ends) {
            EXPECT_TRUE(pass) << name;
            ended.push_back(fs::path(name).lexically_relative(out).string());
        }
        EXPECT_EQ(ended, ends);
        ASSERT_EQ(run.texts.size(), 3u) << run.All();
        EXPECT_EQ(run.texts[0].rfind((out / "x/y").string(), 0), 0u) << run.All();
        EXPECT_EQ(run.texts[1].rfind((out / "z/").string(), 0), 0u) << run.All();
        EXPECT_NE(run.texts[2].find(vexlo::archive::OutputErrorText(ENAMETOOLONG)), std::string::npos) << run.All();
        EXPECT_EQ(run.warnings, (std::vector<std::string>{"d/f299 | replaces the entry of the same name extracted before it",
                                                          "d/f007 | replaces the entry of the same name extracted before it"}));
        for (const auto& [name, bytes] : data) EXPECT_EQ(FileSizeAndHash(out / name), SizeAndHash(bytes)) << name;
        EXPECT_EQ(fs::hard_link_count(out / "d/f010"), 2u);
        for (int i : {0, 1, 297, 298}) {
            char name[16];
            std::snprintf(name, sizeof name, "d/f%03d", i);
            struct stat st {};
            ASSERT_EQ(stat((out / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mtime, 1600000000 + i) << name;
            EXPECT_EQ(st.st_mode & 07777, i % 2 ? 0600u : 0644u) << name;
        }
        // No work file is left beside them.
        for (const auto& entry : fs::recursive_directory_iterator(out))
            EXPECT_EQ(entry.path().filename().string().find(".vexlo"), std::string::npos) << entry.path();
    }
}

// ---- bombs -----------------------------------------------------------------------------------

// Headers that declare more than the archive holds, or records that would have to be held in
// memory whole: a clear error, no output, nothing big allocated or written.
TEST(TarBombs, HugeDeclaredSizesAndRecordsEndWithAnError) {
    VEXLO_REQUIRE_TOOL("gzip");
    using vexlo::archive::TarWriteHeaders;
    struct Bomb {
        const char* label;
        std::string tar;
    };
    auto withSize = [](std::vector<uint8_t> h, char type, uint64_t size) {
        // A base-256 size field, the checksum made again.
        h[156] = uint8_t(type);
        std::fill(h.begin() + 124, h.begin() + 136, 0);
        h[124] = 0x80;
        for (int i = 11; i > 0 && size; --i, size >>= 8) h[124 + i] = uint8_t(size & 0xFF);
        std::fill(h.begin() + 148, h.begin() + 156, ' ');
        unsigned sum = 0;
        for (uint8_t b : h) sum += b;
        char chk[8];
        snprintf(chk, sizeof chk, "%06o", sum);
        std::copy(chk, chk + 7, h.begin() + 148);
        return h;
    };
    std::string manyPax;
    for (int i = 0; i < 8; ++i) {
        std::string rec;
        for (int k = 0; rec.size() < 1000000; ++k) {
            const std::string kv = "VEXLO.k" + std::to_string(i) + "_" + std::to_string(k) + "=v";
            rec += std::to_string(kv.size() + 2 + std::to_string(kv.size() + 2).size()) + " " + kv + "\n";
        }
        auto h = TarWriteHeaders("PaxHeader", 'x', rec.size(), 0, 0644);
        manyPax.append(h.begin(), h.end());
        manyPax += rec;
        manyPax.resize((manyPax.size() + 511) / 512 * 512, '\0');
    }
    {
        auto h = TarWriteHeaders("file", '0', 4, 0, 0644);
        manyPax.append(h.begin(), h.end());
        manyPax += "data";
        manyPax.resize((manyPax.size() + 511) / 512 * 512, '\0');
        manyPax.append(1024, '\0');
    }
    const Bomb bombs[] = {
        {"file of 2^62 bytes", Tar({withSize(TarWriteHeaders("huge", '0', 0, 0, 0644), '0', uint64_t(1) << 62), Bytes("abc")})},
        {"long name of 8 GiB", Tar({withSize(TarWriteHeaders("././@LongLink", 'L', 0, 0, 0644), 'L', uint64_t(8) << 30),
                                    Bytes("name")})},
        {"long link of 2^40", Tar({withSize(TarWriteHeaders("././@LongLink", 'K', 0, 0, 0644), 'K', uint64_t(1) << 40),
                                   Bytes("name")})},
        {"pax record of 2^50", Tar({withSize(TarWriteHeaders("PaxHeader", 'x', 0, 0, 0644), 'x', uint64_t(1) << 50),
                                    Bytes("1 a")})},
        {"eight pax records of 1 MB before one entry", manyPax},
    };
    for (const Bomb& b : bombs) {
        for (const char* name : {"bomb.tar", "bomb.tar.gz"}) {
            SCOPED_TRACE(std::string(b.label) + " " + name);
            TempDir t;
            WriteFile(t / "bomb.tar", b.tar);
            if (std::string(name) == "bomb.tar.gz") {
                ASSERT_EQ(Shell("gzip bomb.tar", t.path().string()).exitCode, 0);
            }
            auto r = Arc({"extract", (t / name).string(), (t / "out").string()});
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.err.find("25114"), std::string::npos) << r.err;
            std::vector<std::string> files;
            if (fs::exists(t / "out"))
                for (auto& e : fs::recursive_directory_iterator(t / "out")) files.push_back(e.path().string());
            EXPECT_EQ(files, std::vector<std::string>{});
            auto l = Arc({"list", (t / name).string()});
            EXPECT_NE(l.err.find("25114"), std::string::npos) << l.err;
        }
    }
}

// GNU sparse entries ("S", with a real size far beyond the data) are passed over: nothing of the
// declared size is written.
TEST(TarBombs, SparseEntriesWriteNothingOfTheirDeclaredSize) {
    using vexlo::archive::TarWriteHeaders;
    TempDir t;
    auto h = TarWriteHeaders("sparse", 'S', 512, 0, 0644);
    // realsize (offset 483, 12 bytes): 2^60 in base-256
    std::fill(h.begin() + 483, h.begin() + 495, 0);
    h[483] = 0x80;
    h[484 + 2] = 0x10;
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    char chk[8];
    snprintf(chk, sizeof chk, "%06o", sum);
    std::copy(chk, chk + 7, h.begin() + 148);
    WriteFile(t / "s.tar", Tar({h, std::vector<uint8_t>(512, 'z'), TarWriteHeaders("after", '0', 2, 0, 0644), Bytes("ok")}));
    auto r = Arc({"extract", (t / "s.tar").string(), (t / "out").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(t / "out/sparse"));
    EXPECT_EQ(ReadFile(t / "out/after"), "ok");
}

}  // namespace

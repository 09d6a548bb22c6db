// Archives written by "vexlo-arc add" are accepted by the peer tools and hold exactly the files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "WriterFixture.h"

namespace zip_writer_peers_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

struct Case {
    const char* label;
    // Placed between the fixed arguments and "src" on the command line, so each option stands with
    // its value in order.
    std::vector<std::string> options;
    const char* password;        // nullptr: not encrypted
    // Decides whether unzip is tried at all and whether the method names are looked up with 7zz.
    bool aes;
    const char* versionNeeded;   // as zipinfo -v prints it for the non-empty files
};

const Case kCases[] = {
    {"store", {"-m", "store"}, nullptr, false, "2.0"},
    {"deflate1", {"-l", "1"}, nullptr, false, "2.0"},
    {"deflate6", {"-l", "6"}, nullptr, false, "2.0"},
    {"deflate9", {"-l", "9"}, nullptr, false, "2.0"},
    {"bzip2", {"-m", "bzip2"}, nullptr, false, "4.6"},
    {"traditional", {"-e", "zip", "-p", "sesame"}, "sesame", false, "2.0"},
    {"aes128", {"-e", "aes128", "-p", "sesame"}, "sesame", true, "5.1"},
    {"aes192", {"-e", "aes192", "-p", "sesame"}, "sesame", true, "5.1"},
    {"aes256", {"-e", "aes256", "-p", "sesame"}, "sesame", true, "5.1"},
};

// Lets GoogleTest show the label in failure messages in place of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Has no state of its own; TEST_P needs a class that carries the parameter, and each run makes its
// own folder and archive.
class ZipWriterPeers : public ::testing::TestWithParam<Case> {};

TEST_P(ZipWriterPeers, PeersAcceptAndExtractTheSameFiles) {
    VEXLO_REQUIRE_TOOL("7zz");
    VEXLO_REQUIRE_TOOL("unzip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const Case& c = GetParam();
    TempDir t;
    MakeTree(t.path());
    std::vector<std::string> args{"add", "out.zip", "--empty-dirs"};
    // The folder name goes last, after the options of the case. For aes256 the call becomes add
    // out.zip --empty-dirs -e aes256 -p sesame src.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("src");
    auto r = Arc(args, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto zip = (t / "out.zip").string();

    // 7zz checks every entry (AES included) and extracts the tree unchanged.
    std::vector<std::string> test7{"7zz", "t", zip};
    // 7zz wants the password joined to the switch, as in -psesame. Without it an encrypted archive
    // would make the program ask.
    if (c.password) test7.push_back(std::string("-p") + c.password);
    auto seven = RunProgram(test7);
    EXPECT_EQ(seven.exitCode, 0) << seven.out << seven.err;
    std::vector<std::string> x7{"7zz", "x", "-y", "-o" + (t / "x7").string(), zip};
    if (c.password) x7.push_back(std::string("-p") + c.password);
    ASSERT_EQ(RunProgram(x7).exitCode, 0);
    // The lists are compared before the contents, because the loop below goes over the source
    // files and would not notice an extra file in the archive.
    EXPECT_EQ(FilesBelow(t / "x7/src"), FilesBelow(t / "src"));
    for (auto& f : FilesBelow(t / "src")) EXPECT_EQ(ReadFile(t / "x7/src" / f), ReadFile(t / "src" / f)) << f;
    // An empty folder has no contents to compare, so it needs a check of its own.
    EXPECT_TRUE(fs::is_directory(t / "x7/src/empty"));

    // unzip checks everything but AES, which it cannot decipher; -P opens traditional entries.
    if (!c.aes) {
        std::vector<std::string> ut{"unzip", "-tq"};
        // -P and the password have to stand before the archive name, which is why zip is added
        // after them.
        if (c.password) ut.insert(ut.end(), {"-P", c.password});
        ut.push_back(zip);
        auto u = RunProgram(ut);
        EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
        std::vector<std::string> up{"unzip", "-p"};
        if (c.password) up.insert(up.end(), {"-P", c.password});
        up.insert(up.end(), {zip, "src/sub/text.txt"});
        EXPECT_EQ(RunProgram(up).out, ReadFile(t / "src/sub/text.txt"));
    }
    // The engine's own reader agrees.
    std::vector<std::string> own{"test", zip};
    // Here the password is an argument of its own, unlike the joined form for 7zz. This check runs
    // for the AES cases too.
    if (c.password) own.insert(own.end(), {"-p", c.password});
    auto self = Arc(own, t.path());
    EXPECT_EQ(self.exitCode, 0) << self.out << self.err;

    auto b = RunProgram({"bsdtar", "-tf", zip});
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // A name outside ASCII shows whether the encoding written to the archive is read correctly by
    // another program.
    EXPECT_NE(b.out.find("src/sub/Привет мир.txt"), std::string::npos) << b.out;

    // jar reads only stored and deflated entries without encryption.
    if (!c.password && std::string(c.label) != "bzip2" && HaveTool("jar")) {
        auto j = RunProgram({"jar", "tf", zip});
        EXPECT_EQ(j.exitCode, 0) << j.err;
        EXPECT_NE(j.out.find("src/sub/deep/small.txt"), std::string::npos);
    }

    // zipinfo: Unix origin with permissions, the real version needed, internal attributes 0.
    auto zi = RunProgram({"zipinfo", "-v", zip, "src/sub/text.txt"});
    EXPECT_NE(zi.out.find("file system or operating system of origin:      Unix"), std::string::npos) << zi.out;
    // The number follows the method: 2.0 for the stored, deflated and traditionally encrypted
    // cases, 4.6 for bzip2 and 5.1 for AES. The run of spaces belongs to the text zipinfo prints
    // and has to match exactly.
    EXPECT_NE(zi.out.find(std::string("minimum software version required to extract:   ") + c.versionNeeded),
              std::string::npos)
        << zi.out;
    // zipinfo prints "binary" when the text bit of the internal attributes is clear, even for a
    // text file like this one.
    EXPECT_NE(zi.out.find("apparent file type:                             binary"), std::string::npos) << zi.out;
    // 100644 is the file type for a regular file, 100000, together with the permissions 0644.
    EXPECT_NE(zi.out.find("Unix file attributes (100644 octal)"), std::string::npos) << zi.out;
    if (c.aes) {
        // AES entries name the method actually written: the random file falls back to storing.
        auto z7 = RunProgram({"7zz", "l", "-slt", std::string("-p") + c.password, zip});
        // The match stops before the key length, so one check serves all three AES cases.
        EXPECT_NE(z7.out.find("Method = AES"), std::string::npos) << z7.out;
        EXPECT_NE(z7.out.find("Deflate"), std::string::npos) << z7.out;
    }
}

// The labels become the last part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Methods, ZipWriterPeers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Encryption is asked for on purpose. A file without bytes has nothing to encipher, and the CRC-32
// of no data is 0.
TEST(ZipWriter, EmptyFileIsStoredWithCrcZeroAndNoEncryption) {
    VEXLO_REQUIRE_TOOL("zipinfo");
    TempDir t;
    WriteFile(t / "empty.dat", "");
    ASSERT_EQ(Arc({"add", "e.zip", "-e", "zip", "-p", "pw", "empty.dat"}, t.path()).exitCode, 0);
    auto zi = RunProgram({"zipinfo", "-v", (t / "e.zip").string()});
    EXPECT_NE(zi.out.find("compression method:                             none (stored)"), std::string::npos);
    EXPECT_NE(zi.out.find("file security status:                           not encrypted"), std::string::npos)
        << zi.out;
    EXPECT_NE(zi.out.find("32-bit CRC value (hex):                         00000000"), std::string::npos);
}

TEST(ZipWriter, OemOptionWritesCp866NamesWithoutUtf8Flag) {
    VEXLO_REQUIRE_TOOL("bsdtar");
    TempDir t;
    WriteFile(t / "Файл.txt", "data");
    ASSERT_EQ(Arc({"add", "o.zip", "--oem", "Файл.txt"}, t.path()).exitCode, 0);
    std::string raw = ReadFile(t / "o.zip");
    // "Файл" in CP866: 0x94 0xA0 0xA9 0xAB.
    EXPECT_NE(raw.find("\x94\xA0\xA9\xAB.txt"), std::string::npos);
    // The names carry no mark for their encoding, so bsdtar has to be told CP866 before it can
    // turn the four bytes back into "Файл".
    auto l = RunProgram({"bsdtar", "--options", "hdrcharset=CP866", "-tf", (t / "o.zip").string()});
    EXPECT_NE(l.out.find("Файл.txt"), std::string::npos) << l.out;
}

TEST(ZipWriter, ScannerSkipsFifosAndNeverFollowsFolderLinks) {
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    fs::create_directories(t / "d/sub");
    WriteFile(t / "d/sub/f.txt", "f");
    WriteFile(t / "d/.hidden", "h");
    ASSERT_EQ(mkfifo((t / "d/pipe").c_str(), 0600), 0);
    // The link leads from d/sub back to d, so a scanner that went through it would walk
    // d/sub/loop/sub/loop without end.
    fs::create_directory_symlink("..", t / "d/sub/loop");
    // A link to a file is the other case: it is packed under its own name, as the list at the end
    // shows.
    fs::create_symlink("sub/f.txt", t / "d/link.txt");
    auto r = Arc({"add", "s.zip", "d"}, t.path());
    // 1 is the result although the archive was written, so a caller can tell a partial job from a
    // full one.
    ASSERT_EQ(r.exitCode, 1) << r.err;   // the FIFO is left out, and said
    EXPECT_NE(r.err.find("a FIFO is not packed"), std::string::npos) << r.err;
    auto names = RunProgram({"unzip", "-Z1", (t / "s.zip").string()}).out;
    // The whole list is compared, so the pipe, the folder link and the non-empty folder d/sub must
    // all be absent, while the hidden file is there.
    EXPECT_EQ(names, "d/\nd/.hidden\nd/link.txt\nd/sub/f.txt\n");   // the named folder is an entry
}

TEST(Jar, WritesAJarThatJarReadsAndRefusesBzip2) {
    VEXLO_REQUIRE_TOOL("jar");
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Arc({"add", "lib.jar", "src"}, t.path()).exitCode, 0);
    auto j = RunProgram({"jar", "tf", (t / "lib.jar").string()});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    EXPECT_NE(j.out.find("src/a.txt"), std::string::npos);
    // The same tree and command as above except for the method, so the refusal comes from bzip2 in
    // a .jar name.
    EXPECT_NE(Arc({"add", "b.jar", "-m", "bzip2", "src"}, t.path()).exitCode, 0);
    EXPECT_FALSE(fs::exists(t / "b.jar"));
}

}  // namespace

namespace {

TEST(ZipWriter, ExactModificationTimeSurvivesThroughTheTimestampField) {
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    WriteFile(t / "odd.txt", "odd second\n");
    // The DOS time of a zip entry counts in steps of two seconds and cannot hold ...367. The exact
    // value comes back only if the entry also carries a finer timestamp.
    struct timespec times[2] = {{1614834367, 0}, {1614834367, 0}};   // an odd second
    // The first element sets the access time and the second the modification time, which is the
    // one checked at the end.
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "odd.txt").c_str(), times, 0), 0);
    ASSERT_EQ(Arc({"add", "u.zip", "odd.txt"}, t.path()).exitCode, 0);
    ASSERT_EQ(RunProgram({"unzip", "-q", (t / "u.zip").string(), "-d", (t / "out").string()}).exitCode, 0);
    // The word struct is needed because a function is called stat too.
    struct stat st {};
    ASSERT_EQ(::stat((t / "out/odd.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
}

}  // namespace

}  // namespace
}  // namespace zip_writer_peers_test

// Errors that say what happened: a volume or cabinet that is not there is reported as not found,
// by name (nobody cancelled anything), for the volume sets the peer tools write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "archive/cabrar/CabFixtures.h"
#include "support/TestSupport.h"

using namespace vexlo::test;
namespace fs = std::filesystem;

TEST(ErrorReports, AMissingVolumeIsNamedAndNotACancel) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    struct Case {
        const char* name;
        std::vector<std::string> make;   // run in the case's folder
        const char* first;               // the archive opened
        const char* removed;             // the volume taken away
    };
    const std::vector<Case> cases = {
        {"split zip", {"zip", "-q", "-s", "100k", "sp.zip", "big", "small.txt"}, "sp.zip", "sp.z02"},
        {"arj volumes", {"arj", "a", "-v100k", "-y", "set.arj", "big", "small.txt"}, "set.arj", "set.a01"},
        {"cabinet set", {}, "A.cab", "B.cab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = t / c.first;
        fs::create_directories(dir);
        WriteFile(dir / "big", Noise(300000, 5));
        WriteFile(dir / "small.txt", "small\n");
        if (!c.make.empty()) {
            auto made = RunProgram(c.make, dir.string());
            ASSERT_EQ(made.exitCode, 0) << made.err;
        } else {
            WriteFile(dir / "A.cab", MakeStoredCab({{"one.txt", "first\n"}}, "", "B.cab", 9, 0));
            WriteFile(dir / "B.cab", MakeStoredCab({{"two.txt", "second\n"}}, "A.cab", "", 9, 1));
        }
        ASSERT_TRUE(fs::exists(dir / c.removed));
        fs::remove(dir / c.removed);
        auto r = RunProgram({ArcBinary().string(), "extract", (dir / c.first).string(), (dir / "out").string()});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("25192"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.removed), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("User canceled"), std::string::npos) << r.err;
    }
}

// Extracting onto a file system that fills up: a 256 KiB tmpfs in a private mount namespace of its
// own. Every kind says 25160 "Disk full"; the compressed tars (whose tar is decoded on the way) add
// no CRC failure for the entry that could not be written.
TEST(ErrorReports, AFullDiskWhileExtractingIsDiskFullOnly) {
    VEXLO_REQUIRE_TOOL("unshare");
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("gzip");
    TempDir t;
    WriteFile(t / "big", Noise(600000, 3));
    WriteFile(t / "small", "small\n");
    fs::create_directories(t / "mnt");
    ASSERT_EQ(RunProgram({"tar", "czf", "b.tar.gz", "big", "small"}, t.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"tar", "cjf", "b.tar.bz2", "big", "small"}, t.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"tar", "cf", "b.tar", "big", "small"}, t.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"zip", "-q", "b.zip", "big", "small"}, t.path().string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"sh", "-c", "gzip -c big > big.gz"}, t.path().string()).exitCode, 0);
    std::string script =
        "mount -t tmpfs -o size=256k vexlo-test mnt 2>/dev/null || exit 77\n"
        "for a in b.tar.gz b.tar.bz2 b.tar b.zip big.gz; do echo \"== $a\"; '" +
        ArcBinary().string() + "' extract \"$a\" mnt/o 2>&1; echo \"exit=$?\"; rm -rf mnt/o; done\n";
    const RunResult r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, t.path().string());
    if (r.exitCode == 77 || r.exitCode == 1) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    for (const char* a : {"b.tar.gz", "b.tar.bz2", "b.tar", "b.zip", "big.gz"}) {
        SCOPED_TRACE(a);
        const size_t at = r.out.find(std::string("== ") + a + "\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t end = r.out.find("exit=", at);
        const std::string part = r.out.substr(at, end - at + 6);
        EXPECT_NE(part.find("25160"), std::string::npos) << part;
        EXPECT_EQ(part.find("25151"), std::string::npos) << part;
        EXPECT_NE(part.find("exit=1"), std::string::npos) << part;
    }
}

// A header that does not check cannot be read: it is a bad header, named so, never a CRC failure
// of an entry's data (nothing was decoded).
TEST(ErrorReports, AnUnreadableHeaderIsABadHeader) {
    const fs::path sample = CorpusDir() / "rar" / "read_format_rar_compress_normal.rar";
    if (!fs::exists(sample)) GTEST_SKIP() << "no corpus";
    TempDir t;
    std::string d = ReadFile(sample);
    ASSERT_GT(d.size(), 60u);
    d[20 + 34] = char(d[20 + 34] ^ 1);   // a byte of the first file header's name
    WriteFile(t / "h.rar", d);
    auto r = RunProgram({ArcBinary().string(), "extract", (t / "h.rar").string(), (t / "out").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("25114"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("header cannot be read"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("25151"), std::string::npos) << r.err;
}

// Features a reader does not support are named: tar's GNU sparse files (old and pax forms) and
// multi-volume continuations are skipped with a warning that says so (the pax form was extracted
// as its raw sparse map), and an LHA header level above 3 is a bad header that says which.
TEST(ErrorReports, UnsupportedFeaturesAreNamed) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("lha");
    TempDir t;
    const std::string dir = t.path().string();
    ASSERT_EQ(RunProgram({"sh", "-c",
                          "truncate -s 3M sp && printf data | dd of=sp bs=1 seek=2000000 conv=notrunc 2>/dev/null && "
                          "echo plain > plain.txt && tar --sparse -cf gnu.tar sp plain.txt && "
                          "tar --format=pax --sparse -cf pax.tar sp plain.txt"},
                         dir)
                  .exitCode,
              0);
    for (const char* a : {"gnu.tar", "pax.tar"}) {
        SCOPED_TRACE(a);
        const fs::path out = t / (std::string(a) + ".out");
        auto r = RunProgram({ArcBinary().string(), "extract", (t / a).string(), out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: sp: skipped: GNU sparse files are not supported"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(out / "plain.txt"), "plain\n");
        EXPECT_FALSE(fs::exists(out / "sp"));
        size_t count = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) count += e.is_regular_file();
        EXPECT_EQ(count, 1u) << "only plain.txt is written";
    }
    ASSERT_EQ(RunProgram({"lha", "aq", "x.lzh", "plain.txt"}, dir).exitCode, 0);
    std::string lzh = ReadFile(t / "x.lzh");
    ASSERT_GT(lzh.size(), 22u);
    lzh[20] = 4;   // the header level
    WriteFile(t / "l4.lzh", lzh);
    auto r = RunProgram({ArcBinary().string(), "extract", (t / "l4.lzh").string(), (t / "l4").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("25114"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("LHA header level 4 is not supported"), std::string::npos) << r.err;
}

// A stored name that would leave the target folder is cleaned, and the user is told: the entry
// comes out under its safe name inside the target, with a warning naming both. Every reader
// says so, the single-member gzip and .Z readers as well as the archive readers.
TEST(ErrorReports, AStoredNameThatLeavesTheTargetIsCleanedAndSaid) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const std::string dir = t.path().string();
    // gzip's stored name is written by hand: the usual tools keep only a base name.
    const char* make =
        "import gzip, io, struct, tarfile, zipfile, zlib\n"
        "with zipfile.ZipFile('z.zip', 'w') as z: z.writestr('../../zip-evil.txt', 'zip\\n')\n"
        "with tarfile.open('t.tar', 'w') as tf:\n"
        "    data = b'tar\\n'; info = tarfile.TarInfo('../tar-evil.txt'); info.size = len(data)\n"
        "    tf.addfile(info, io.BytesIO(data))\n"
        "data = b'gz\\n'; c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "body = c.compress(data) + c.flush()\n"
        "head = b'\\x1f\\x8b\\x08\\x08' + struct.pack('<I', 0) + b'\\x00\\x03' + b'../../gz-evil.txt\\x00'\n"
        "open('g.gz', 'wb').write(head + body + struct.pack('<II', zlib.crc32(data), len(data)))\n";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, dir).exitCode, 0);
    struct Case {
        const char* archive;
        const char* stored;
        const char* safe;
        const char* content;
    };
    for (const Case& c : {Case{"z.zip", "../../zip-evil.txt", "zip-evil.txt", "zip\n"},
                          Case{"t.tar", "../tar-evil.txt", "tar-evil.txt", "tar\n"},
                          Case{"g.gz", "../../gz-evil.txt", "gz-evil.txt", "gz\n"}}) {
        SCOPED_TRACE(c.archive);
        const fs::path out = t / "out" / c.archive;
        auto r = RunProgram({ArcBinary().string(), "extract", (t / c.archive).string(), out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(out / c.safe), c.content);
        EXPECT_NE(r.err.find(std::string("warning: ") + c.stored + ": extracted as \"" + c.safe + "\""),
                  std::string::npos)
            << r.err;
    }
    size_t outside = 0;
    for (const auto& e : fs::directory_iterator(t.path())) outside += e.path().filename().string().find("-evil") != std::string::npos;
    EXPECT_EQ(outside, 0u) << "nothing is written beside the target";
}

// A folder the system refuses is said as the system refused it, in the tool's language (English,
// whatever the locale): an ordinary user extracting into a folder of root's, and a target below a
// file. Never "Required event not assigned", never a reason in Russian.
TEST(ErrorReports, ARefusedTargetFolderSaysTheSystemsReasonInEnglish) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    WriteFile(t / "one.txt", "one\n");
    ASSERT_EQ(RunProgram({"zip", "-q", "a.zip", "one.txt"}, t.path().string()).exitCode, 0);
    ASSERT_EQ(chmod((t / "a.zip").c_str(), 0644), 0);
    fs::create_directories(t / "roots");
    ASSERT_EQ(chmod((t / "roots").c_str(), 0755), 0);
    WriteFile(t / "plain", "a file, not a folder\n");
    const bool root = geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    struct Case {
        const char* name;
        fs::path target;
        bool asNobody;        // run as uid 65534 (needs root to switch)
        const char* reason;   // the C library's English text
    };
    const Case cases[] = {
        {"a folder of root's, as an ordinary user", t / "roots", true, "Permission denied"},
        {"a folder below a file", t / "plain" / "out", false, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !root) continue;
        std::vector<std::string> argv;
        if (c.asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        for (const std::string& a : {std::string("env"), std::string("LC_ALL=ru_RU.UTF-8"), std::string("LANGUAGE=ru"),
                                     ArcBinary().string(), std::string("extract"), (t / "a.zip").string(), c.target.string()})
            argv.push_back(a);
        const RunResult r = RunProgram(argv, t.path().string());
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("25276"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Required event"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("[") + c.reason + "]"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.target.string()), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\xD0'), std::string::npos) << "a Cyrillic letter in: " << r.err;
        EXPECT_EQ(r.err.find('\xD1'), std::string::npos) << "a Cyrillic letter in: " << r.err;
        EXPECT_FALSE(fs::exists(c.target / "one.txt"));
    }
}

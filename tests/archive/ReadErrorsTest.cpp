// Read errors of the archive itself (a bad block, made at test time by the fault library preloaded
// into vexlo-arc): whichever reader and wherever the block lies, in headers or in data, the
// listing and the extraction fail with exit 1 and a report that names the archive, the offset and
// the system's reason. Before, a tar whose headers could not be read ended there as if complete
// (exit 0, nothing said), and a bad block in an entry's data was a CRC failure of the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/legacy/LegacyFixtures.h"
#include "platform/SystemErrors.h"
#include "support/TestSupport.h"

namespace read_errors_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::legacy;
namespace fs = std::filesystem;

namespace {

#ifdef VEXLO_IO_FAULTS_LIBRARY
const char* const kFaults = VEXLO_IO_FAULTS_LIBRARY;
#else
const char* const kFaults = "";
#endif

// A tree of small files in a few folders, and one larger file: headers lie all over an archive.
void MakeTree(const fs::path& dir) {
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 12; ++f)
            fs::create_directories(dir / ("dir" + std::to_string(d))), WriteFile(dir / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
                      Noise(700 + 97 * f, uint32_t(d * 100 + f)));
    WriteFile(dir / "big.bin", Noise(90000, 7));
}

RunResult RunWithBadBlock(const std::vector<std::string>& argv, const fs::path& archive, uint64_t from, uint64_t to) {
    return RunProgram(argv, {},
                      {std::string("LD_PRELOAD=") + kFaults,
                       "VEXLO_FAIL_READ=" + archive.string() + ":" + std::to_string(from) + ":" + std::to_string(to)});
}

// vexlo-arc speaks English: a reason as it says it.
std::string ArcSaysIt(const std::function<std::string()>& text) {
    const bool was = vexlo::platform::MessagesEnglish();
    vexlo::platform::SetMessagesEnglish(true);
    std::string said = text();
    vexlo::platform::SetMessagesEnglish(was);
    return said;
}

}  // namespace

TEST(ReadErrors, EveryReaderReportsABadBlockWithItsPlaceAndReason) {
    if (!*kFaults || !fs::exists(kFaults)) GTEST_SKIP() << "the fault library is not built";
    for (const char* tool : {"tar", "zip", "gzip", "bzip2", "arj"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    const fs::path tree = t / "tree";
    MakeTree(tree);
    const std::string arc = ArcBinary().string();
    auto sh = [&](const std::string& cmd) {
        const RunResult r = RunProgram({"sh", "-c", cmd}, tree.string());
        ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
    };
    sh("tar cf ../a.tar dir0 dir1 dir2 dir3 dir4 dir5 big.bin");
    sh("tar czf ../a.tgz dir0 dir1 dir2 big.bin");
    sh("tar cjf ../a.tar.bz2 dir0 dir1 dir2 big.bin");
    sh("zip -qr ../a.zip dir0 dir1 dir2 big.bin");
    sh("gzip -c big.bin > ../big.bin.gz");
    sh("bzip2 -c big.bin > ../big.bin.bz2");
    sh("arj a -y ../a.arj dir0/* dir1/* big.bin >/dev/null");
    for (const char* kind : {"a.lzh", "a.cab", "a.bh"}) {
        const RunResult r = RunProgram({arc, "add", (t / kind).string(), "dir0", "dir1", "big.bin"}, tree.string());
        ASSERT_EQ(r.exitCode, 0) << kind << "\n" << r.err;
    }
    {
        std::string a;
        for (int i = 0; i < 8; ++i) {
            const std::string d = Noise(3000 + 211 * i, uint32_t(40 + i));
            a += ArcRecord(2, "F" + std::to_string(i) + ".TXT", d, d);
        }
        WriteFile(t / "a.arc", a + ArcEnd());
        std::vector<ZooItem> items;
        for (int i = 0; i < 8; ++i) {
            const std::string d = Noise(3000 + 211 * i, uint32_t(60 + i));
            items.push_back({0, "F" + std::to_string(i) + ".TXT", d, d});
        }
        WriteFile(t / "a.zoo", ZooArchive(items));
    }
    std::vector<fs::path> archives;
    for (const char* name : {"a.tar", "a.tgz", "a.tar.bz2", "a.zip", "big.bin.gz", "big.bin.bz2", "a.arj", "a.lzh",
                             "a.cab", "a.bh", "a.arc", "a.zoo"})
        archives.push_back(t / name);
    const fs::path corpus = CorpusDir();
    if (fs::exists(corpus / "ace/Ace.method1.ace")) archives.push_back(corpus / "ace/Ace.method1.ace");
    if (fs::exists(corpus / "rar")) {
        // A set of its own: the fault library tells files apart by their inode.
        for (const auto& e : fs::directory_iterator(corpus / "rar"))
            if (e.path().filename().string().rfind("rar_multivolume_multiple_files.part", 0) == 0)
                fs::copy_file(e.path(), t / e.path().filename());
        archives.push_back(t / "rar_multivolume_multiple_files.part1.rar");
    }
    const std::string reason = ArcSaysIt([] { return vexlo::platform::SystemErrorText(EIO); });
    int runs = 0;
    for (const fs::path& a : archives) {
        SCOPED_TRACE(a.filename().string());
        // The archive read whole: what a run that says nothing must give.
        const fs::path clean = t / ("clean-" + std::to_string(++runs));
        const RunResult listed = RunProgram({arc, "list", a.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        ASSERT_EQ(RunProgram({arc, "extract", a.string(), clean.string()}).exitCode, 0);
        const uint64_t size = fs::file_size(a);
        // A block in the first headers, two inside, and one near the end (end records, directories).
        for (const uint64_t at : {uint64_t(size / 8), uint64_t(size / 3), uint64_t(size * 2 / 3), uint64_t(size - 20)}) {
            for (const std::string command : {"list", "extract"}) {
                SCOPED_TRACE(command + " at " + std::to_string(at));
                const fs::path out = t / ("out-" + std::to_string(++runs));
                std::vector<std::string> argv{arc, command, a.string()};
                if (command == "extract") argv.push_back(out.string());
                const RunResult r = RunWithBadBlock(argv, a, at, at + 16);
                if (r.exitCode == 0) {
                    // Nothing said: the block was never needed, and the result is the whole one.
                    if (command == "list") EXPECT_EQ(r.out, listed.out);
                    else EXPECT_EQ(RunProgram({"diff", "-r", clean.string(), out.string()}).exitCode, 0);
                    // Extracting reads every byte of the entries: a block among them is met.
                    EXPECT_TRUE(command == "list" || at == size - 20) << r.err;
                    continue;
                }
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_NE(r.err.find(a.string()), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("offset "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
                // The data is not blamed for what could not be read (a tar keeps no CRC at all).
                EXPECT_EQ(r.err.find("25151"), std::string::npos) << r.err;
            }
        }
    }
}

// The tar of the report: 2,000 files, a bad block inside its headers. The listing and the
// extraction stop with the reason instead of passing for complete; a bad block in an entry's data
// names the archive and the entry, not the output file.
TEST(ReadErrors, ATarWithABadBlockIsNeverComplete) {
    if (!*kFaults || !fs::exists(kFaults)) GTEST_SKIP() << "the fault library is not built";
    VEXLO_REQUIRE_TOOL("tar");
    TempDir t;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 100; ++f)
            fs::create_directories(t / "src" / ("dir" + std::to_string(d))), WriteFile(t / "src" / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".bin"),
                      Noise(100 + f, uint32_t(d * 1000 + f)));
    ASSERT_EQ(RunProgram({"tar", "cf", "../small.tar", "."}, (t / "src").string()).exitCode, 0);
    const fs::path tar = t / "small.tar";
    const std::string arc = ArcBinary().string();
    // A header block (the archive is headers and one-block files, each 1 KiB from the start).
    const uint64_t header = 1024 * 700;
    const RunResult list = RunWithBadBlock({arc, "list", tar.string()}, tar, header, header + 512);
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("offset " + std::to_string(header)), std::string::npos) << list.err;
    const RunResult extract = RunWithBadBlock({arc, "extract", tar.string(), (t / "out").string()}, tar, header, header + 512);
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_NE(extract.err.find(tar.string()), std::string::npos) << extract.err;
    EXPECT_NE(extract.err.find("25236"), std::string::npos) << extract.err;
    // A data block: the entry is named with the archive; no CRC failure and no output named.
    const uint64_t data = 1024 * 900 + 512;
    const RunResult entry = RunWithBadBlock({arc, "extract", tar.string(), (t / "out2").string()}, tar, data, data + 512);
    EXPECT_EQ(entry.exitCode, 1);
    EXPECT_NE(entry.err.find("(" + tar.string() + ") [entry ./dir"), std::string::npos) << entry.err;
    EXPECT_EQ(entry.err.find("25151"), std::string::npos) << entry.err;
    EXPECT_EQ(entry.err.find((t / "out2").string()), std::string::npos) << entry.err;
}

// ZIP and ARJ: a read that fails is said as the read error, never as damage. Before, a bad block
// in a ZIP's last 64 KiB (where the end record is looked for) or a failed read of a local header
// gave "Bad file header" ("cut off ... no end of central directory record") or "Bad offset to
// local header", and a failed read of an ARJ header gave "Bad file header", before or instead of
// the read error. The bad blocks come from the fault library; a read that fails once (strace's
// fault injection into the Nth pread64, where strace can run) takes the places a block cannot.
TEST(ReadErrors, ZipAndArjSayAReadErrorAndNoDamage) {
    if (!*kFaults || !fs::exists(kFaults)) GTEST_SKIP() << "the fault library is not built";
    for (const char* tool : {"zip", "arj"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    const fs::path tree = t / "tree";
    MakeTree(tree);
    ASSERT_EQ(RunProgram({"sh", "-c", "zip -qr ../a.zip dir0 dir1 big.bin && arj a -y ../a.arj dir0/* big.bin >/dev/null"},
                         tree.string()).exitCode, 0);
    const std::string arc = ArcBinary().string();
    const std::string reason = ArcSaysIt([] { return vexlo::platform::SystemErrorText(EIO); });
    auto check = [&](const RunResult& r, const std::string& what) {
        if (r.exitCode == 0) return;   // the failed read was not needed, or was read again whole
        EXPECT_EQ(r.exitCode, 1) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << what << "\n" << r.err;
        for (const char* damage : {"25114", "25115", "25244"})
            EXPECT_EQ(r.err.find(damage), std::string::npos) << what << "\n" << r.err;
    };
    for (const char* name : {"a.zip", "a.arj"}) {
        const fs::path a = t / name;
        const uint64_t size = fs::file_size(a);
        for (const uint64_t i : {2, 5, 8, 9}) {
            const uint64_t at = size * i / 10;
            check(RunWithBadBlock({arc, "list", a.string()}, a, at, at + 16), std::string(name) + " list at " + std::to_string(at));
            check(RunWithBadBlock({arc, "extract", a.string(), (t / "out").string()}, a, at, at + 16),
                  std::string(name) + " extract at " + std::to_string(at));
            fs::remove_all(t / "out");
        }
    }
    // The first reads of each run, failing once.
    if (!HaveTool("strace") || RunProgram({"strace", "-o", "/dev/null", "true"}).exitCode != 0) return;
    for (const char* name : {"a.zip", "a.arj"}) {
        for (int n = 3; n <= 7; ++n) {
            for (const std::string command : {"list", "extract"}) {
                std::vector<std::string> argv{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64",
                                              "-e", "inject=pread64:error=EIO:when=" + std::to_string(n), arc, command,
                                              (t / name).string()};
                if (command == "extract") argv.push_back((t / "out").string());
                check(RunProgram(argv), std::string(name) + " " + command + " read " + std::to_string(n));
                fs::remove_all(t / "out");
            }
        }
    }
}

}  // namespace
}  // namespace read_errors_test

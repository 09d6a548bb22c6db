// TAR, GZIP, BZIP2 and compress (.Z): "vexlo-arc extract" against the peer tools on archives the
// tools make here, the corpus against its manifest, and hostile archives.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "archive/formats/tar/TarRecords.h"
#include "support/TestSupport.h"

namespace unix_streams_test {
namespace {

using namespace vexlo::test;
namespace fs = std::filesystem;

// GTEST_SKIP returns from the function it stands in, so this works only directly in a test body
// and should come before the work that needs the tool. The do/while wrapper makes it one statement
// that takes its own semicolon.
#define REQUIRE_TOOL(tool)                                                 \
    do {                                                                   \
        if (!HaveTool(tool)) GTEST_SKIP() << "needs " << (tool);           \
    } while (0)

namespace {

// The first element of argv is the program itself, then come the caller's arguments. Tests that
// pass bare names such as "out.tar" must also pass dir, the folder those names are resolved in.
RunResult Arc(const std::vector<std::string>& args, const fs::path& dir = {}) {
    std::vector<std::string> argv{ArcBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir.string());
}

// "sha256  ./path" of every regular file below dir, sorted.
std::map<std::string, std::string> Hashes(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // A target folder that was never created counts as an empty one. The failure tests rely on
    // this when they check empty() after an extraction that may have stopped before making the
    // folder; the iterator would throw there.
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        // is_regular_file() follows links, so a link to a file would pass it; the second test is
        // what keeps links out of the map.
        if (!e.is_regular_file() || e.is_symlink()) continue;
        auto r = RunProgram({"sha256sum", e.path().string()});
        // sha256sum prints 64 hex digits before the name. The "./" in front of the key gives it
        // the form of the manifest's paths, so the two maps can be compared as they are.
        out["./" + fs::relative(e.path(), dir).string()] = r.out.substr(0, 64);
    }
    return out;
}

// Goes through a file and the same sha256sum as Hashes, so the two results can be compared as
// strings.
std::string Sha256(const std::string& text) {
    TempDir t;
    WriteFile(t / "x", text);
    return RunProgram({"sha256sum", (t / "x").string()}).out.substr(0, 64);
}

// The peers' tree: long names over 100 and over 255 bytes (not for ustar), Cyrillic names, an
// empty folder, a hard link, binary data.
void MakeTree(const fs::path& root, bool longNames) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "sub/deep");
    WriteFile(root / "a.txt", "hello\n");
    std::string bin;
    // The product stays below 2^32 (299999 * 7919 = 2375692081), so nothing wraps. The low byte of
    // the shifted value is kept: i = 1 gives 7919 >> 3 = 989, stored as 0xDD. The result covers
    // bytes that are not text, zeros included.
    for (unsigned i = 0; i < 300000; ++i) bin.push_back(char((i * 7919u) >> 3));
    WriteFile(root / "sub/deep/b.bin", bin);
    WriteFile(root / "sub/Привет мир.txt", "кириллица\n");
    // ustar: a path over 100 bytes that splits into prefix and name
    fs::create_directories(root / std::string(60, 'p'));
    // 60 + 1 + 54 = 115 bytes, too long for the 100-byte name field, but the slash after the 60
    // letters gives ustar a place to split.
    WriteFile(root / std::string(60, 'p') / (std::string(50, 'q') + ".txt"), "split\n");
    if (longNames) {
        // A single component of 150 bytes has no slash to split at, so ustar cannot hold it; that
        // is why the ustar cases ask for a tree without it.
        WriteFile(root / "sub" / std::string(150, 'n'), "long150\n");
        const std::string d(200, 'd');
        fs::create_directories(root / d);
        // 200 + 1 + 120 = 321 bytes, past the 255 that ustar's prefix and name hold together.
        WriteFile(root / d / std::string(120, 'f'), "long320\n");
    }
    // Must come after a.txt is written. tar stores the second of the two names it meets as a link
    // entry without data, so the reader has to produce the content of one from the other.
    fs::create_hard_link(root / "a.txt", root / "hard.txt");
}

// diff -r reports differing contents and names present on one side alone, empty folders included.
// It does not compare times or modes, nor whether two names are one hard-linked file.
void ExpectSameTree(const fs::path& ours, const fs::path& theirs) {
    auto r = RunProgram({"diff", "-r", ours.string(), theirs.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

struct TarCase {
    const char* label;
    std::vector<std::string> create;   // the tool and its options before "-f FILE -C src ."
    // Passed on to MakeTree; false for the two ustar cases, whose format has no room for the
    // longest names.
    bool longNames;
};

class TarPeers : public ::testing::TestWithParam<TarCase> {};

// One archive is unpacked twice, by GNU tar and by our program, and the two results are compared
// with each other rather than with the source. What tar makes of the format is therefore the
// reference, whichever tool wrote the archive.
TEST_P(TarPeers, ExtractionEqualsTheTools) {
    const TarCase& c = GetParam();
    REQUIRE_TOOL(c.create[0]);
    REQUIRE_TOOL("tar");
    TempDir t;
    MakeTree(t / "src", c.longNames);
    std::vector<std::string> argv = c.create;
    // The "." at the end makes the entry names start with "./", and the root folder itself becomes
    // an entry.
    argv.insert(argv.end(), {"-f", (t / "a.tar").string(), "-C", (t / "src").string(), "."});
    auto made = RunProgram(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // tar's -C needs an existing folder. The folder "ours" is not made here: the program has to
    // create its own target.
    fs::create_directories(t / "theirs");
    ASSERT_EQ(RunProgram({"tar", "-xf", (t / "a.tar").string(), "-C", (t / "theirs").string()}).exitCode, 0);
    auto r = Arc({"extract", (t / "a.tar").string(), (t / "ours").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectSameTree(t / "ours", t / "theirs");
    // The lister shows every entry tar lists (folders with "/", the root "./" too).
    auto list = Arc({"list", (t / "a.tar").string()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    auto tl = RunProgram({"tar", "-tf", (t / "a.tar").string()});
    std::istringstream want(tl.out);
    std::string line;
    int rows = 0;
    while (std::getline(want, line)) {
        ++rows;
        // The tab ends the name column of our list, so a name that was cut short, or that merely
        // begins like a longer one, does not match.
        EXPECT_NE(list.out.find(line + "\t"), std::string::npos) << line;
    }
    // With an empty listing from tar the loop above would check nothing and pass; this makes sure
    // there was something to compare.
    EXPECT_GT(rows, 5);
}

const TarCase kTarCases[] = {
    {"gnu", {"tar", "--format=gnu", "-c"}, true},
    {"ustar", {"tar", "--format=ustar", "-c"}, false},
    {"pax", {"tar", "--format=pax", "-c"}, true},
    {"oldgnu", {"tar", "--format=oldgnu", "-c"}, true},
    {"bsdtar", {"bsdtar", "-c"}, true},
    {"bsdtar_ustar", {"bsdtar", "--format=ustar", "-c"}, false},
};
// The label becomes part of the test's name, where gtest accepts only letters, digits and
// underscores; hence "bsdtar_ustar" and not "bsdtar-ustar". Labels must also be unique.
INSTANTIATE_TEST_SUITE_P(Tools, TarPeers, ::testing::ValuesIn(kTarCases),
                         [](const auto& i) { return std::string(i.param.label); });

// Both links point outside the source folder, one by an absolute path and one by climbing. The
// output must be plain files whose content is the target's path.
TEST(TarReader, SymbolicLinksBecomeFilesHoldingTheirTextAndNothingIsFollowed) {
    REQUIRE_TOOL("tar");
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src/a.txt", "x\n");
    fs::create_symlink("/etc/passwd", t / "src/abs");
    fs::create_symlink("../../outside", t / "src/rel");
    ASSERT_EQ(RunProgram({"tar", "-cf", (t / "l.tar").string(), "-C", (t / "src").string(), "."}).exitCode, 0);
    auto r = Arc({"extract", (t / "l.tar").string(), (t / "out").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // is_symlink looks at the entry itself. The check is needed beside the reads below, because
    // ReadFile opening a real link would read whatever it points to.
    EXPECT_FALSE(fs::is_symlink(t / "out/abs"));
    EXPECT_EQ(ReadFile(t / "out/abs"), "/etc/passwd");
    EXPECT_EQ(ReadFile(t / "out/rel"), "../../outside");
}

// One .gz/.bz2/.Z made by a tool: our output equals the tool's own decoding.
struct StreamCase {
    const char* label;
    const char* make;     // shell snippet turning "data" into "packed"
    const char* unpack;   // shell snippet printing the decoded data of "packed"
};

class StreamPeers : public ::testing::TestWithParam<StreamCase> {};

// The tool's own decoding of "packed" is the reference, compared by hash with the one file our
// program writes. All three tools are required for every parameter, so a machine without one of
// them skips the whole set.
TEST_P(StreamPeers, DecodingEqualsTheTools) {
    const StreamCase& c = GetParam();
    REQUIRE_TOOL("gzip");
    REQUIRE_TOOL("bzip2");
    REQUIRE_TOOL("compress");
    TempDir t;
    std::string data;
    // Numbers from 0 to 999 with a line break where i is a multiple of 13: i = 13 gives 403 and
    // "\n", i = 33 gives 1023 % 1000 = 23 and a space. The 400000 numbers make 1556000 bytes, more
    // than one 900000-byte block of bzip2's default level.
    for (int i = 0; i < 400000; ++i) data += std::to_string(i * 31 % 1000) + (i % 13 ? " " : "\n");
    WriteFile(t / "data", data);
    auto made = Shell(c.make, t.path().string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto ref = Shell(c.unpack, t.path().string());
    ASSERT_EQ(ref.exitCode, 0);
    // No stored name: the output is named after the archive without its extension.
    const std::string name = c.label + std::string(".gz");
    // The rename has to wait until the unpack snippet has run, since that one reads the file as
    // "packed".
    fs::rename(t / "packed", t / name);
    auto r = Arc({"extract", (t / name).string(), (t / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto files = Hashes(t / "out");
    // Exactly one output is required before begin() is used. Its name is left out of the
    // comparison; the hash decides.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, Sha256(ref.out));
    auto test = Arc({"test", (t / name).string()});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
}

// In the cases with two parts, tail -c +1001 starts at the byte after the 1000 that head took, so
// the parts join without a gap or an overlap. A decoder that stops after the first member or
// stream gives a shorter output and fails. The compress cases go through the largest code widths
// from 10 to 16 bits.
const StreamCase kStreamCases[] = {
    {"gzip1", "gzip -1 -n -c data > packed", "gzip -dc packed"},
    {"gzip9", "gzip -9 -c data > packed", "gzip -dc packed"},
    {"gzip_two_members", "head -c 1000 data | gzip -c > packed && tail -c +1001 data | gzip -9 -c >> packed",
     "gzip -dc packed"},
    {"bzip2", "bzip2 -c data > packed", "bzip2 -dc packed"},
    {"bzip2_two_streams", "head -c 5000 data | bzip2 -c > packed && tail -c +5001 data | bzip2 -1 -c >> packed",
     "bzip2 -dc packed"},
    {"compress_b10", "compress -b10 -c data > packed", "uncompress -c packed"},
    {"compress_b11", "compress -b11 -c data > packed", "uncompress -c packed"},
    {"compress_b12", "compress -b12 -c data > packed", "uncompress -c packed"},
    {"compress_b13", "compress -b13 -c data > packed", "uncompress -c packed"},
    {"compress_b14", "compress -b14 -c data > packed", "uncompress -c packed"},
    {"compress_b15", "compress -b15 -c data > packed", "uncompress -c packed"},
    {"compress_b16", "compress -b16 -c data > packed", "uncompress -c packed"},
};
INSTANTIATE_TEST_SUITE_P(Tools, StreamPeers, ::testing::ValuesIn(kStreamCases),
                         [](const auto& i) { return std::string(i.param.label); });

TEST(GZipReader, StoredNameExtraFieldCommentAndHeaderCrcAreRead) {
    TempDir t;
    const std::string payload = "the payload of a member with every optional field\n";
    std::string packed;
    {
        z_stream z{};
        // Window bits of 31 are 15 plus 16, which asks zlib for a gzip wrapper. deflateSetHeader
        // below is refused for other wrappers, and it has to be called before the first deflate.
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
        gz_header h{};
        // The length is given because the field contains zero bytes, at which a plain C string
        // would end. After the two letters come a little-endian length of 2 and two bytes of data.
        std::string extra = std::string("BC\x02\x00\x10\x00", 6);   // bgzip's field
        std::string name = "inner.txt", comment = "a comment";
        // gz_header keeps pointers, not copies: extra, name and comment must stay alive and
        // unchanged until deflate has written the header. Name and comment are read up to their
        // zero byte, which std::string supplies; the extra field needs its explicit length.
        h.extra = reinterpret_cast<Bytef*>(extra.data());
        h.extra_len = uInt(extra.size());
        h.name = reinterpret_cast<Bytef*>(name.data());
        h.comment = reinterpret_cast<Bytef*>(comment.data());
        // Asks zlib for the CRC of the header, which the second half of this test damages.
        h.hcrc = 1;
        h.time = 1600000000;
        ASSERT_EQ(deflateSetHeader(&z, &h), Z_OK);
        std::vector<uint8_t> out(4096);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        z.avail_in = uInt(payload.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // The whole input and enough room for the output are there, so one call finishes the
        // stream; any other result means that the member is incomplete.
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.assign(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        deflateEnd(&z);
    }
    WriteFile(t / "x.gz", packed);
    if (HaveTool("gzip")) EXPECT_EQ(RunProgram({"gzip", "-t", (t / "x.gz").string()}).exitCode, 0);
    auto r = Arc({"extract", (t / "x.gz").string(), (t / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The output is called inner.txt, from the header; without a stored name it would have been
    // named after x.gz.
    EXPECT_EQ(ReadFile(t / "out/inner.txt"), payload);
    EXPECT_EQ(fs::last_write_time(t / "out/inner.txt").time_since_epoch().count() != 0, true);
    auto list = Arc({"list", (t / "x.gz").string()});
    EXPECT_EQ(list.out.substr(0, 10), "inner.txt\t");

    // A flipped header CRC fails the file.
    std::string bad = packed;
    // The sum is 38: the two strings count 9 letters and a zero byte each. The CRC takes bytes 38
    // and 39, and the compressed data starts right behind it. The offset must be recomputed when a
    // field above changes.
    size_t hcrcAt = 10 + 2 + 6 + 10 + 10;   // fixed, XLEN, extra, "inner.txt\0", "a comment\0"
    // XOR with 0xFF changes the byte whatever it was. The data and the trailer stay intact, so a
    // reader that skipped the header CRC would extract this file without complaint.
    bad[hcrcAt] = char(bad[hcrcAt] ^ 0xFF);
    WriteFile(t / "bad.gz", bad);
    // A folder of its own, since "out" already holds the good inner.txt and would hide the result
    // of the last check.
    EXPECT_NE(Arc({"extract", (t / "bad.gz").string(), (t / "out2").string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(t / "out2/inner.txt"));
}

// A stored name is tidied as the archive's own name is: "_tar" at the end of a name without a
// dot becomes ".tar", ".tgz" becomes ".tar", ".gz" goes; the lister shows the name the reader
// writes. The members are gzip's own (it stores the source's name).
TEST(GZipReader, StoredNamesAreTidiedInTheListAndTheOutput) {
    REQUIRE_TOOL("gzip");
    // The first three names change, with the letter case kept. The last three must come out as
    // they are: one has no such ending, one has a dot, and in one "_tar" is not at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"backup_tar", "backup.tar"}, {"BACKUP_TAR", "BACKUP.TAR"}, {"data.tgz", "data.tar"},
        {"notes.txt", "notes.txt"},   {"my_tar.txt", "my_tar.txt"},  {"x_tar_y", "x_tar_y"},
    };
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        TempDir t;
        WriteFile(t / stored, "member data\n");
        // gzip stores the name of the file it is given. The archive itself is called packed.gz, so
        // the expected name can come from the header alone.
        ASSERT_EQ(Shell(std::string("gzip -c '") + stored + "' > packed.gz", t.path().string()).exitCode, 0);
        auto list = Arc({"list", (t / "packed.gz").string()});
        ASSERT_EQ(list.exitCode, 0) << list.err;
        EXPECT_EQ(list.out.substr(0, list.out.find('\t')), shown);
        auto x = Arc({"extract", (t / "packed.gz").string(), (t / "out").string()});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        EXPECT_EQ(ReadFile(t / "out" / shown), "member data\n");
    }
}

TEST(NestedTar, TarGzAndTarBz2UnpackTheirTreeInOneOperation) {
    REQUIRE_TOOL("tar");
    TempDir t;
    MakeTree(t / "src", true);
    // gzip, bzip2 and compress in turn, all under the extension ".tgz": both programs must tell
    // the compression from the content.
    for (const char* flag : {"-z", "-j", "-Z"}) {
        SCOPED_TRACE(flag);
        const fs::path arc = t / (std::string("a") + flag + ".tgz");
        ASSERT_EQ(RunProgram({"tar", flag, "-cf", arc.string(), "-C", (t / "src").string(), "."}).exitCode, 0);
        const fs::path theirs = t / (std::string("theirs") + flag), ours = t / (std::string("ours") + flag);
        fs::create_directories(theirs);
        ASSERT_EQ(RunProgram({"tar", "-xf", arc.string(), "-C", theirs.string()}).exitCode, 0);
        auto r = Arc({"extract", arc.string(), ours.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ExpectSameTree(ours, theirs);
        // No temporary file is left behind.
        for (auto& e : fs::directory_iterator(ours)) EXPECT_EQ(e.path().filename().string().rfind(".vexlo-", 0), std::string::npos);
    }
}

// ---- hostile archives ------------------------------------------------------------------------

std::string TarOf(const std::vector<std::pair<std::string, std::string>>& files, const std::string& pax = {}) {
    std::string out;
    if (!pax.empty()) {
        // A pax header of type 'x' applies to the next entry alone, so the records given here
        // affect the first file and not the later ones.
        auto h = vexlo::archive::TarWriteHeaders("PaxHeader", 'x', pax.size(), 0, 0644);
        out.append(h.begin(), h.end());
        out += pax;
        // Rounds up to whole 512-byte blocks: 1000 bytes become 1511 / 512 * 512 = 1024, while
        // 1024 stays 1024. Rounding the whole string works because everything before it already
        // ends on a block.
        out.resize((out.size() + 511) / 512 * 512, '\0');
    }
    for (auto& [name, data] : files) {
        auto h = vexlo::archive::TarWriteHeaders(name, '0', data.size(), 1600000000, 0644);
        out.append(h.begin(), h.end());
        out += data;
        out.resize((out.size() + 511) / 512 * 512, '\0');
    }
    // Two blocks of zeros mark the end of the archive.
    out.append(1024, '\0');
    return out;
}

std::string PaxRecord(const std::string& kv) {
    // "LEN key=value\n" where LEN counts itself
    for (size_t len = kv.size() + 3;; ++len) {
        std::string r = std::to_string(len) + " " + kv + "\n";
        // The loop starts at the length with a one-digit number and grows until the number equals
        // the size it produces. For the 22 bytes of "path=../../pax_escaped" it tries 25, which
        // gives a record of 26 bytes, then 26, which fits.
        if (r.size() == len) return r;
    }
}

// Everything below `root` except the archive and the target folder's content.
std::vector<std::string> Outside(const fs::path& root) {
    // The walk starts at root and sees nothing above it. An entry that climbs higher must be
    // checked by the test itself. Folders are listed too, so a stray folder counts as an escape.
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // The prefix test skips the target folder and everything in it, but also any neighbour
        // whose name starts with "target". An archive under a name not listed here would be
        // reported as an escaped file.
        if (rel.rfind("target", 0) == 0 || rel == "evil.tar" || rel == "evil.gz" || rel == "evil.bz2" || rel == "evil.Z")
            continue;
        names.push_back(rel);
    }
    return names;
}

TEST(Hostile, TraversalNamesInTarStayInsideTheTarget) {
    TempDir t;
    // The extra level gives escapes a place to land inside the temporary folder: one step up from
    // the target is "work", two steps up is t.
    fs::create_directories(t / "work");
    // Seen from the target, the first and third names lead to "work" and the last one to the
    // folder above t; the second is absolute.
    WriteFile(t / "work/evil.tar", TarOf({{"../escaped", "1"}, {"/tmp/abs_escaped", "2"}, {"a/../../up", "3"},
                                          {"ok/../../../../x", "4"}}));
    auto r = Arc({"extract", (t / "work/evil.tar").string(), (t / "work/target").string()});
    (void)r;
    EXPECT_TRUE(Outside(t / "work").empty());
    // This is where "../escaped" would land if it were resolved from the archive's folder instead
    // of the target.
    EXPECT_FALSE(fs::exists(t / "escaped"));
    // Such entries are kept, not dropped: the leading ".." and, below, the leading "/" go, and the
    // rest of the name is created inside the target.
    EXPECT_EQ(ReadFile(t / "work/target/escaped"), "1");
    EXPECT_EQ(ReadFile(t / "work/target/tmp/abs_escaped"), "2");
}

TEST(Hostile, PaxNamesGoThroughThePathSafetyToo) {
    TempDir t;
    fs::create_directories(t / "work");
    // The entry's own header carries a plain name; the climbing one comes from the pax record,
    // which takes its place. A check made on the header's name before that would miss it.
    WriteFile(t / "work/evil.tar", TarOf({{"harmless", "5"}}, PaxRecord("path=../../pax_escaped")));
    Arc({"extract", (t / "work/evil.tar").string(), (t / "work/target").string()});
    EXPECT_TRUE(Outside(t / "work").empty());
    // Two steps up from the target is t, which the walk over "work" does not reach, so finding the
    // file inside the target is what decides here.
    EXPECT_EQ(ReadFile(t / "work/target/pax_escaped"), "5");
}

TEST(Hostile, BrokenHeadersEndWithAnErrorAndNoOutput) {
    struct Bad {
        const char* label;
        std::string tar;
    };
    std::string truncated = TarOf({{"big", std::string(5000, 'b')}});
    // The full archive has 512 + 5120 + 1024 = 6656 bytes. 2048 leaves the header and 1536 of the
    // 5000 data bytes.
    truncated.resize(2048);
    std::string badLong = TarOf({{"x", "1"}});
    // 2^63 is one more than a signed 64-bit number holds. The second size fits a number but not
    // this archive of 3072 bytes. The malformed record claims 99999 bytes where 13 are present.
    const Bad cases[] = {
        {"pax size 2^63", TarOf({{"file", "data"}}, PaxRecord("size=9223372036854775808"))},
        {"pax size past the end", TarOf({{"file", "data"}}, PaxRecord("size=1000000"))},
        {"malformed pax record", TarOf({{"file", "data"}}, "99999 path=x\n")},
        {"data cut short", truncated},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        fs::create_directories(t / "work");
        WriteFile(t / "work/evil.tar", c.tar);
        auto r = Arc({"extract", (t / "work/evil.tar").string(), (t / "work/target").string()});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(Outside(t / "work").empty());
        // Not even a partly written file may stay. Hashes lists regular files, so a target folder
        // left empty is accepted.
        EXPECT_TRUE(Hashes(t / "work/target").empty());
    }
}

TEST(Hostile, GZipStoredNameCanNameNeitherAnotherFolderNorTheArchive) {
    TempDir t;
    fs::create_directories(t / "work");
    // The zlib results are not checked in here: gtest's ASSERT macros need a function that returns
    // void, and this one returns the member's bytes.
    auto member = [](const std::string& name, const std::string& payload) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        gz_header h{};
        // The header wants a pointer to writable bytes, so the name is copied; the copy has to
        // live until deflate has run.
        std::string n = name;
        h.name = reinterpret_cast<Bytef*>(n.data());
        deflateSetHeader(&z, &h);
        std::vector<uint8_t> out(4096);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        z.avail_in = uInt(payload.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        std::string s(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        deflateEnd(&z);
        return s;
    };
    WriteFile(t / "work/evil.gz", member("../x", "payload"));
    auto r = Arc({"extract", (t / "work/evil.gz").string(), (t / "work/target").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Outside(t / "work").empty());
    // The folder part of the stored name is dropped and the last component is used, so this is a
    // success and not an error.
    EXPECT_EQ(ReadFile(t / "work/target/x"), "payload");

    // A stored name that names the archive itself (once tidied: "self.gz.gz" loses one ".gz"),
    // extracted into the archive's folder.
    WriteFile(t / "work/self.gz", member("self.gz.gz", "overwrite me"));
    const std::string before = ReadFile(t / "work/self.gz");
    // Archive and target share a folder here, so the tidied name "self.gz" is the path of the file
    // being read. Opening it for writing would destroy the input, so the program must refuse
    // first.
    auto same = Arc({"extract", (t / "work/self.gz").string(), (t / "work").string()});
    EXPECT_NE(same.exitCode, 0);
    EXPECT_NE(same.err.find("25191"), std::string::npos) << same.err;
    // The exit code alone would not show an archive that was emptied before the error was raised.
    EXPECT_EQ(ReadFile(t / "work/self.gz"), before);
}

TEST(Hostile, TruncatedAndDamagedStreamsFailAndLeaveNoFile) {
    REQUIRE_TOOL("gzip");
    REQUIRE_TOOL("bzip2");
    TempDir t;
    std::string data;
    for (int i = 0; i < 200000; ++i) data += std::to_string(i);
    WriteFile(t / "data", data);
    ASSERT_EQ(Shell("gzip -c data > d.gz && bzip2 -c data > d.bz2 && cat d.gz d.gz > two.gz", t.path().string()).exitCode, 0);
    const std::string gz = ReadFile(t / "d.gz"), bz = ReadFile(t / "d.bz2"), two = ReadFile(t / "two.gz");
    std::string flipped = gz;
    // Damages the compressed data itself, halfway through the file.
    flipped[gz.size() / 2] = char(flipped[gz.size() / 2] ^ 0x55);
    std::string badCrc = gz;
    // A gzip member ends with four bytes of CRC and four bytes of length. This is the third byte
    // of the CRC: the data still inflates correctly and the trailer alone disagrees.
    badCrc[gz.size() - 6] = char(badCrc[gz.size() - 6] ^ 1);
    std::string badSize = gz;
    // The third byte of the length, which puts it off by 65536 while the CRC stays right. A reader
    // that checks the CRC alone would accept it.
    badSize[gz.size() - 2] = char(badSize[gz.size() - 2] ^ 1);
    struct Bad {
        const char* name;
        std::string bytes;
    };
    // The cuts fall in the data, inside the trailer and, with gz.size() + 40, in a second member
    // after a complete first one. In that last case the first member's output must go as well. The
    // names have to be among those Outside skips, or the archive itself would count as a stray
    // file.
    const Bad cases[] = {
        {"evil.gz", gz.substr(0, gz.size() / 2)},
        {"evil.gz", gz.substr(0, gz.size() - 4)},
        {"evil.gz", two.substr(0, gz.size() + 40)},   // the second member breaks off
        {"evil.gz", flipped},
        {"evil.gz", badCrc},
        {"evil.gz", badSize},
        {"evil.bz2", bz.substr(0, bz.size() / 2)},
        {"evil.bz2", bz.substr(0, bz.size() - 3)},
        {"evil.Z", std::string("\x1f\x9d\x90", 3) + std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},   // codes past the table
        {"evil.Z", std::string("\x1f\x9d\x91", 3) + "abcdefgh"},   // 17-bit limit
    };
    int i = 0;
    for (const Bad& c : cases) {
        // The number tells the cases apart, since several share a name.
        SCOPED_TRACE(std::to_string(i++) + " " + c.name);
        // A new folder for each case, so that nothing left by one can be taken for the output of
        // the next.
        TempDir w;
        WriteFile(w / c.name, c.bytes);
        auto r = Arc({"extract", (w / c.name).string(), (w / "target").string()});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(Hashes(w / "target").empty());
        EXPECT_TRUE(Outside(w.path()).empty());
    }
}

// ---- the corpus ---------------------------------------------------------------------------------

// What the manifest says of one archive: file hashes, link lines, and whether bsdtar failed.
struct Expected {
    std::map<std::string, std::string> files;   // "./path" -> sha256
    // For an archive not listed among the disagreements, our exit code must be nonzero exactly
    // when this is set.
    bool error = false;
};

std::map<std::string, Expected> ReadManifest(const fs::path& file) {
    std::map<std::string, Expected> m;
    std::ifstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0) {
            current = line.substr(3);
            // Creates the entry even if no line follows, so an archive without files is still
            // known to the manifest.
            m[current];
            continue;
        }
        if (current.empty()) continue;
        // Drops the indentation. On a blank line the search returns npos, which min() turns into
        // the line's length; the body is then empty and matches none of the branches below.
        const std::string body = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (body.rfind("bsdtar-error", 0) == 0) {
            m[current].error = true;
        } else if (body.rfind("link ", 0) == 0) {
            // A symbolic link: our reader writes a file holding the link text.
            const size_t arrow = body.find(" -> ");
            // 5 is the length of "link " and 4 that of " -> ". The hash is taken of the target's
            // text, the content our reader gives such a file.
            m[current].files[body.substr(5, arrow - 5)] = Sha256(body.substr(arrow + 4));
        } else if (body.rfind("partial ", 0) == 0) {
            // After the 8 letters of "partial " come 64 hex digits and two separators, so the path
            // starts at 74.
            m[current].files[body.substr(8 + 66)] = body.substr(8, 64);
        } else if (body.size() > 66) {
            // The same layout without a keyword: hash, two separators, path from 66. This branch
            // must stay last, because a long "link" or "partial" line would also pass its length
            // test.
            m[current].files[body.substr(66)] = body.substr(0, 64);
        }
    }
    return m;
}

TEST(Corpus, EveryTarGzipBzip2AndCompressFileAgreesWithTheManifest) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus / "MANIFEST.txt")) GTEST_SKIP() << "no corpus at " << corpus;
    auto manifest = ReadManifest(corpus / "MANIFEST.txt");
    // Where we differ from the manifest, and why.
    const std::map<std::string, const char*> disagreements = {
        // GNU sparse files (old "S" entries and pax sparse 1.0) are not expanded: they are
        // skipped with a warning that names them (their stored data, the sparse map and the data
        // blocks, is never written as if it were the file).
        {"./compress/read_format_gtar_sparse_length.tar.Z", "sparse"},
        // bsdtar refuses a damaged sparse entry; without sparse support we skip and name both.
        {"./compress/read_format_gtar_sparse_skip_entry.tar.Z", "sparse"},
        // A plain .Z that is no tar: bsdtar has no raw format for it; we write the decoded file.
        {"./compress/archive_string_conversion.txt.Z", "raw"},
        // The same for a very short .Z (eight bytes): bsdtar finds no archive in it.
        {"./compress/read_format_raw.data.Z", "raw"},
        // An entry with an empty name: bsdtar reports it; we pass over it silently.
        {"./tar/read_format_tar_empty_filename.tar", "emptyname"},
        // The name is not valid UTF-8: bsdtar cannot convert it to its locale and stops; we keep
        // the bytes, so the file bsdtar wrote partly is written whole (same content).
        {"./tar/pax_filename_encoding.tar", "bytes"},
    };
    int checked = 0;
    for (const char* folder : {"tar", "gzip", "bzip2", "compress"}) {
        for (auto& e : fs::directory_iterator(corpus / folder)) {
            const std::string key = std::string("./") + folder + "/" + e.path().filename().string();
            SCOPED_TRACE(key);
            // Must come before manifest[key], which would silently add an empty entry for an
            // unknown archive. A failure here ends the whole test, not just this archive.
            ASSERT_TRUE(manifest.count(key)) << "not in the manifest";
            const Expected& want = manifest[key];
            TempDir t;
            auto r = Arc({"extract", e.path().string(), (t / "out").string()});
            auto got = Hashes(t / "out");
            ++checked;
            auto d = disagreements.find(key);
            if (d == disagreements.end()) {
                // Both directions count: an error where bsdtar had none fails, and so does a
                // success where bsdtar reported one.
                EXPECT_EQ(r.exitCode != 0, want.error) << r.err;
                // Also compared when an error is expected, so the files written before the failure
                // must match the manifest too.
                EXPECT_EQ(got, want.files);
                continue;
            }
            const std::string why = d->second;
            if (why == "sparse") {
                // The exit code is left open for sparse archives; what is required is the warning,
                // and that no stored sparse data appears under the name GNU tar gives it.
                EXPECT_NE(r.err.find("GNU sparse files are not supported"), std::string::npos) << r.err;
                for (const auto& [name, hash] : got) EXPECT_EQ(name.find("GNUSparseFile"), std::string::npos) << name;
            } else if (why == "raw") {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                auto ref = RunProgram({"uncompress", "-c", e.path().string()});
                ASSERT_EQ(got.size(), 1u);
                // The manifest has no content for these, so the reference is what uncompress makes
                // of the same file.
                EXPECT_EQ(got.begin()->second, Sha256(ref.out));
            } else if (why == "emptyname") {
                EXPECT_TRUE(got.empty());
            } else if (why == "bytes") {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(got, want.files);
            }
        }
    }
    // The loops would pass over nearly empty folders without a complaint; this makes sure that a
    // real corpus was read.
    EXPECT_GE(checked, 30);
}

}  // namespace

// ---- writers ------------------------------------------------------------------------------------

namespace {

TEST(TarWriter, PeersListAndExtractOurArchiveUnchanged) {
    REQUIRE_TOOL("tar");
    REQUIRE_TOOL("bsdtar");
    TempDir t;
    MakeTree(t / "src", true);
    // Run inside t with relative names, so the entries start with "src/" and the extracted trees
    // are found under that folder below.
    auto r = Arc({"add", "out.tar", "--empty-dirs", "src"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string tar = (t / "out.tar").string();
    auto tv = RunProgram({"tar", "-tvf", tar});
    EXPECT_EQ(tv.exitCode, 0) << tv.err;
    EXPECT_NE(tv.out.find(std::string(200, 'd') + "/" + std::string(120, 'f')), std::string::npos);
    EXPECT_EQ(RunProgram({"bsdtar", "-tf", tar}).exitCode, 0);
    for (const char* tool : {"tar", "bsdtar"}) {
        SCOPED_TRACE(tool);
        const fs::path x = t / (std::string("x_") + tool);
        fs::create_directories(x);
        auto e = RunProgram({tool, "-xf", tar, "-C", x.string()});
        EXPECT_EQ(e.exitCode, 0) << e.err;
        // The comparison is with the source itself: here our writer is under test and the two
        // tools are the judges.
        ExpectSameTree(x / "src", t / "src");
    }
    auto ours = Arc({"extract", tar, (t / "ours").string()});
    EXPECT_EQ(ours.exitCode, 0) << ours.err;
    ExpectSameTree(t / "ours/src", t / "src");
    // The archive is padded with zeros to a whole record of 10240 bytes.
    const std::string bytes = ReadFile(t / "out.tar");
    // An empty file would pass the remainder test below, since 0 is a multiple of 10240.
    ASSERT_GE(bytes.size(), 10240u);
    EXPECT_EQ(bytes.size() % 10240, 0u);
}

// The end of a tar archive: zeros up to the next multiple of 10240 bytes after the last entry (at
// least two blocks of them: GNU tar warns of a lone zero block), and nothing when the last entry
// ends on it; the tools and our reader read them all.
TEST(TarWriter, ArchivesArePaddedToWholeRecordsOfTenKilobytes) {
    REQUIRE_TOOL("tar");
    REQUIRE_TOOL("bsdtar");
    // The expected sizes follow from a 512-byte header plus the data in whole blocks. 1000 bytes
    // take 512 + 1024 = 1536, filled up to 10240. 9728 bytes end exactly on 10240 and get nothing.
    // 9216 bytes end at 9728, where one block is left, so a second record is added. 10240 bytes
    // end at 10752 and also need 20480.
    struct Case {
        const char* what;
        size_t size;       // of the one file
        size_t archive;    // bytes of the archive
    } cases[] = {
        {"a file of 1000 bytes", 1000, 10240},
        {"an entry that ends on the record", 10240 - 512, 10240},
        {"an entry that leaves one block of the record", 10240 - 1024, 20480},   // never one zero block
        {"an entry one block past it", 10240, 20480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string content(c.size, '\0');
        // Letters from 'a' to 'w', never a zero, so the data cannot be mistaken for the padding
        // behind it.
        for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
        WriteFile(t / "f.bin", content);
        auto r = Arc({"add", "out.tar", "f.bin"}, t.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string bytes = ReadFile(t / "out.tar");
        ASSERT_EQ(bytes.size(), c.archive);
        const size_t end = 512 + (c.size + 511) / 512 * 512;
        EXPECT_EQ(bytes.substr(512, c.size), content);
        // Everything after the data must be zero: the rest of its last block as well as the fill
        // of the record.
        EXPECT_EQ(bytes.substr(512 + c.size), std::string(bytes.size() - 512 - c.size, '\0'));
        EXPECT_LE(end, bytes.size());
        for (const char* tool : {"tar", "bsdtar"}) {
            const fs::path x = t / (std::string("x_") + tool);
            fs::create_directories(x);
            auto e = RunProgram({tool, "-xf", (t / "out.tar").string(), "-C", x.string()});
            EXPECT_EQ(e.exitCode, 0) << tool << ": " << e.err;
            // The exit code is not enough, because GNU tar's remark about a lone zero block is a
            // warning and leaves it at 0.
            EXPECT_EQ(e.err, "") << tool;
            EXPECT_EQ(ReadFile(x / "f.bin"), content) << tool;
        }
        auto ours = Arc({"extract", (t / "out.tar").string(), (t / "ours").string()});
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        EXPECT_EQ(ReadFile(t / "ours/f.bin"), content);
    }
}

// A gzip member whose header says it is encrypted (flag 0x20) is not read: 25290 "Password
// protected", no output.
TEST(GZipReader, EncryptedMemberIsPasswordProtected) {
    TempDir t;
    const std::string payload = "a member marked as encrypted\n";
    std::string packed;
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<uint8_t> out(4096);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        z.avail_in = uInt(payload.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.assign(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        deflateEnd(&z);
    }
    // Byte 3 of a gzip header holds the flags. Nothing else changes, so the data would still
    // inflate, and a reader that ignored the bit would write it out.
    packed[3] = char(uint8_t(packed[3]) | 0x20);
    WriteFile(t / "enc.gz", packed);
    auto r = Arc({"extract", (t / "enc.gz").string(), (t / "out").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("error 25290: Password protected"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("25146"), std::string::npos) << r.err;
    // No name is stored in this member, so an output would be called "enc", after the archive.
    EXPECT_FALSE(fs::exists(t / "out/enc"));
}

TEST(TarWriter, UpdateKeepsOldEntriesAndDeleteDropsOnlyTheNamedOne) {
    REQUIRE_TOOL("tar");
    TempDir t;
    fs::create_directories(t / "one");
    WriteFile(t / "one/a.txt", "first\n");
    WriteFile(t / "one/b.txt", "second\n");
    // An archive made by GNU tar (with a long name) gets a file added by us.
    const std::string longName = "one/" + std::string(180, 'L');
    WriteFile(t / longName, "long\n");
    ASSERT_EQ(RunProgram({"tar", "--format=gnu", "-cf", "t.tar", "one"}, t.path().string()).exitCode, 0);
    WriteFile(t / "c.txt", "third\n");
    auto add = Arc({"add", "t.tar", "c.txt"}, t.path());
    ASSERT_EQ(add.exitCode, 0) << add.err;
    auto list = RunProgram({"tar", "-tf", "t.tar"}, t.path().string());
    EXPECT_EQ(list.exitCode, 0) << list.err;
    for (const std::string& n : std::vector<std::string>{"one/a.txt", "one/b.txt", "c.txt", longName}) EXPECT_NE(list.out.find(n + "\n"), std::string::npos) << n;
    auto del = Arc({"delete", "t.tar", "one/a.txt"}, t.path());
    EXPECT_EQ(del.exitCode, 0) << del.err;
    list = RunProgram({"tar", "-tf", "t.tar"}, t.path().string());
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out.find("one/a.txt\n"), std::string::npos);
    EXPECT_NE(list.out.find(longName + "\n"), std::string::npos);
    fs::create_directories(t / "x");
    ASSERT_EQ(RunProgram({"tar", "-xf", "t.tar", "-C", "x"}, t.path().string()).exitCode, 0);
    // Read after both changes to the archive, so it shows that the old entry's data and long name
    // survived an add and a delete.
    EXPECT_EQ(ReadFile(t / "x" / longName), "long\n");
    EXPECT_EQ(ReadFile(t / "x/c.txt"), "third\n");
}

TEST(TarWriter, SizesOfEightGiBAndMoreAreWrittenInBase256) {
    REQUIRE_TOOL("tar");
    using namespace vexlo::archive;
    // The size field is 12 bytes, 11 octal digits and an end mark, which reach 8^11 - 1, one byte
    // below 8 GiB. The first two sizes are the two sides of that limit.
    for (uint64_t size : {uint64_t(8) << 30, (uint64_t(8) << 30) - 1, uint64_t(1) << 40}) {
        SCOPED_TRACE(size);
        auto h = TarWriteHeaders("big", '0', size, 1600000000, 0644);
        ASSERT_EQ(h.size(), 512u);
        int64_t back = 0;
        // 124 is the offset of the size field in a tar header.
        ASSERT_TRUE(TarNumber(h.data() + 124, 12, back));
        EXPECT_EQ(uint64_t(back), size);
        // The top bit of the field's first byte marks a base-256 number; below the limit the field
        // must stay octal.
        EXPECT_EQ((h[124] & 0x80) != 0, size >= (uint64_t(8) << 30));
        // GNU tar reads the header the same way (the data itself is not there).
        TempDir t;
        WriteFile(t / "h.tar", std::string(h.begin(), h.end()));
        auto r = RunProgram({"tar", "-tvf", (t / "h.tar").string()});
        // The exit code is not checked, since the data is absent. The spaces around the number
        // keep it from matching inside a longer one.
        EXPECT_NE(r.out.find(" " + std::to_string(size) + " "), std::string::npos) << r.out << r.err;
    }
    // The reader refuses a size the archive cannot hold instead of wrapping it.
    int64_t v = 0;
    // The first byte marks base 256; the second has ten bytes after it, so the value is 2^7 * 2^80
    // = 2^87, far beyond a signed 64-bit number.
    const uint8_t huge[12] = {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(TarNumber(huge, 12, v));
}

TEST(StreamWriters, GZipAndBZip2FilesPassTheToolsAndRoundTrip) {
    REQUIRE_TOOL("gzip");
    REQUIRE_TOOL("bzip2");
    TempDir t;
    std::string data;
    // The numbers repeat after 143 steps, since 7 * 143 = 1001, so the data compresses well.
    for (int i = 0; i < 300000; ++i) data += std::to_string(i * 7 % 1001) + ",";
    WriteFile(t / "data.txt", data);
    WriteFile(t / "empty", "");
    struct Case {
        const char* archive;
        const char* source;
        // The path of the archive is appended to check and decode before they run, so they must
        // end where a file name can follow; options go between the archive and the source.
        std::vector<std::string> check;
        std::vector<std::string> decode;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"d.gz", "data.txt", {"gzip", "-t"}, {"gzip", "-dc"}, {}},
        {"d1.gz", "data.txt", {"gzip", "-t"}, {"gzip", "-dc"}, {"-l", "1"}},
        {"d9.gz", "data.txt", {"gzip", "-t"}, {"gzip", "-dc"}, {"-l", "9"}},
        {"e.gz", "empty", {"gzip", "-t"}, {"gzip", "-dc"}, {}},
        {"d.bz2", "data.txt", {"bzip2", "-t"}, {"bzip2", "-dc"}, {}},
        {"e.bz2", "empty", {"bzip2", "-t"}, {"bzip2", "-dc"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::vector<std::string> args{"add", c.archive};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.source);
        auto r = Arc(args, t.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto check = c.check;
        check.push_back((t / c.archive).string());
        EXPECT_EQ(RunProgram(check).exitCode, 0);
        auto decode = c.decode;
        decode.push_back((t / c.archive).string());
        EXPECT_EQ(RunProgram(decode).out, ReadFile(t / c.source));
        const fs::path out = t / (std::string("out_") + c.archive);
        auto x = Arc({"extract", (t / c.archive).string(), out.string()});
        EXPECT_EQ(x.exitCode, 0) << x.err;
        auto files = Hashes(out);
        ASSERT_EQ(files.size(), 1u);
        // The empty source matters here too: the reader must still write one file, of no bytes,
        // and not treat the archive as having no content.
        EXPECT_EQ(files.begin()->second, Sha256(ReadFile(t / c.source)));
        if (std::string(c.archive).find(".gz") != std::string::npos) {
            // The header's XFL: 2 for data (at any level), 4 for an empty source; OS 0.
            const std::string gz = ReadFile(t / c.archive);
            // Stops the test before the fixed offsets below are read from a file too short for
            // them.
            ASSERT_GT(gz.size(), 10u);
            EXPECT_EQ(int(uint8_t(gz[8])), std::string(c.source) == "empty" ? 4 : 2);
            EXPECT_EQ(int(uint8_t(gz[9])), 0);
            if (HaveTool("file")) EXPECT_NE(RunProgram({"file", (t / c.archive).string()}).out.find("gzip compressed data"), std::string::npos);
        }
    }
    // gzip keeps our stored name.
    auto named = RunProgram({"gzip", "-dN", "-c", (t / "d.gz").string()});
    EXPECT_EQ(named.exitCode, 0);
    auto lister = Arc({"list", (t / "d.gz").string()});
    // Nine characters: the eight of the source's name and the tab. The name comes from the header,
    // since the archive is called d.gz.
    EXPECT_EQ(lister.out.substr(0, 9), "data.txt\t");
}

}  // namespace

}  // namespace
}  // namespace unix_streams_test

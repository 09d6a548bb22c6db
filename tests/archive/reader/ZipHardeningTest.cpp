// The ZIP reader and lister on archives that peers make but the engine got wrong ("./" entries,
// FAT folders without "/", the Unicode path field), on hostile ones (overlapping entries, absurd
// Zip64 sizes) and on damaged ones where nothing can be recovered.
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip_Directory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <set>

#include "archive/codecs/LegacyCodecSupport.h"
#include "archive/codecs/ZipLegacyEncoders.h"
#include "archive/reader/ZipExtractRun.h"
#include "archive/reader/ZipFixtures.h"
#include "support/TestSupport.h"

namespace zip_hardening_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ListNames(const fs::path& zip, std::vector<int>* codes = nullptr) {
    TRuzOV lister;
    std::vector<std::string> names;
    lister.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        if (codes) codes->push_back(code);
    };
    lister.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    lister.OnRead = [&](TObject*, int64_t, int) { names.push_back(lister.FileName); };
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(zip.string());
    lister.Activate();
    return names;
}

}  // namespace

// bsdtar writes the folder being packed as a first entry "./": it is the extraction folder itself.
TEST(ZipHardening, DotEntriesAreTheTargetFolder) {
    TempDir t;
    for (const char* name : {"./", ".", "././", ".//"}) {
        SCOPED_TRACE(name);
        const fs::path out = t / ("o" + std::to_string(std::string(name).size()));
        WriteFile(t / "d.zip", MakeZip({{name, ""}, {"./a.txt", "text"}}));
        const ZipOutcome o = ExtractZip(t / "d.zip", out);
        EXPECT_TRUE(o.codes.empty()) << o.codes.front();
        EXPECT_EQ(PathsBelow(out), (std::set<std::string>{"a.txt"}));
    }
    // A name that cleans to nothing but is not the folder itself is still refused.
    WriteFile(t / "p.zip", MakeZip({{"..", "x"}}));
    EXPECT_TRUE(ExtractZip(t / "p.zip", t / "p").HasCode(E_INVALIDNAME));

    VEXLO_REQUIRE_TOOL("bsdtar");
    fs::create_directories(t / "src" / "sub" / "deeper");
    WriteFile(t / "src" / "a.txt", "alpha\n");
    WriteFile(t / "src" / "sub" / "b.bin", std::string(70000, '\x07'));
    WriteFile(t / "src" / "sub" / "deeper" / "c", "");
    ASSERT_EQ(Shell("bsdtar --format zip -cf ../x.zip .", (t / "src").string()).exitCode, 0);
    ASSERT_NE(ReadFile(t / "x.zip").find("./"), std::string::npos);
    const RunResult r = RunProgram({ArcBinary().string(), "extract", (t / "x.zip").string(), (t / "bout").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RunProgram({"diff", "-r", (t / "src").string(), (t / "bout").string()}).exitCode, 0);
}

// FAT hosts mark folders with the attribute 0x10 and may leave out the trailing "/".
TEST(ZipHardening, FolderAttributeWithoutSlashMakesAFolder) {
    struct Case {
        const char* what;
        int host;
        uint32_t attr;
        bool folder;
    };
    const Case cases[] = {
        {"MS-DOS folder attribute", 0, 0x10, true},
        {"Unix folder mode and attribute", 3, (040755u << 16) | 0x10, true},
        {"Unix regular file with a stray folder bit", 3, (0100644u << 16) | 0x10, false},
        {"MS-DOS plain file", 0, 0x20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "f.zip", MakeZip({{"def", "", c.host, c.attr}, {"def/foo", "inside", 0, 0x20}}));
        const ZipOutcome o = ExtractZip(t / "f.zip", t / "out");
        if (c.folder) {
            EXPECT_TRUE(o.codes.empty());
            EXPECT_TRUE(fs::is_directory(t / "out" / "def"));
            EXPECT_EQ(ReadFile(t / "out" / "def" / "foo"), "inside");
        } else {
            EXPECT_TRUE(fs::is_regular_file(t / "out" / "def"));
            EXPECT_FALSE(fs::exists(t / "out" / "def" / "foo"));
        }
    }
    const fs::path corpus = CorpusDir() / "zip" / "read_format_zip_msdos.zip";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
    TempDir t;
    const ZipOutcome o = ExtractZip(corpus, t / "out");
    EXPECT_TRUE(o.codes.empty());
    EXPECT_EQ(PathsBelow(t / "out"),
              (std::set<std::string>{"abc", "def/", "def/foo", "ghi/", "jkl/", "mno/"}));
}

TEST(ZipHardening, UnicodePathFieldWhenItsCrcMatches) {
    auto field = [](const std::string& stored, const std::string& utf8, uint32_t crc) {
        std::string f;
        PutLE(f, 0x5455, 2);   // another field first
        PutLE(f, 5, 2);
        f += std::string("\x01\0\0\0\0", 5);
        PutLE(f, 0x7075, 2);
        PutLE(f, 5 + utf8.size(), 2);
        f += '\x01';
        PutLE(f, crc, 4);
        (void)stored;
        return f + utf8;
    };
    const std::string stored = "File \x94.txt";   // CP437 bytes of "File ö.txt"
    std::string name;
    std::string f = field(stored, "File ö.txt", Crc(stored));
    EXPECT_TRUE(UnicodePathField(reinterpret_cast<const uint8_t*>(f.data()), f.size(), stored, name));
    EXPECT_EQ(name, "File ö.txt");
    // A stale field (the entry was renamed), a version other than 1, invalid UTF-8: ignored.
    f = field(stored, "File ö.txt", Crc(stored) ^ 1);
    EXPECT_FALSE(UnicodePathField(reinterpret_cast<const uint8_t*>(f.data()), f.size(), stored, name));
    f = field(stored, "File \xC3.txt", Crc(stored));
    EXPECT_FALSE(UnicodePathField(reinterpret_cast<const uint8_t*>(f.data()), f.size(), stored, name));
    f = field(stored, "File ö.txt", Crc(stored));
    f[10] = 2;
    EXPECT_FALSE(UnicodePathField(reinterpret_cast<const uint8_t*>(f.data()), f.size(), stored, name));

    // Through the directory walk: the lister and the reader both take the field's name.
    TempDir t;
    std::string out = LocalHeader(stored, 0, Crc("data"), 4, 4) + "data";
    const std::string good = field(stored, "File ö.txt", Crc(stored));
    const std::string central = CentralRecord(stored, 0, Crc("data"), 4, 4, 0, good);
    const size_t dirOffset = out.size();
    out += central + EndRecord(1, central.size(), dirOffset);
    WriteFile(t / "u.zip", out);
    EXPECT_EQ(ListNames(t / "u.zip"), std::vector<std::string>{"File ö.txt"});
    ExtractZip(t / "u.zip", t / "out");
    EXPECT_EQ(ReadFile(t / "out" / "File ö.txt"), "data");

    const fs::path corpus = CorpusDir() / "zip" / "read_format_zip_7075_utf8_paths.zip";
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
    // Only the fourth entry's field carries the CRC of its stored name; the fields of the second
    // and third do not (unzip and 7zz warn "Unicode Path checksum invalid" and ignore them too), so
    // those names stay decoded from the stored bytes (a DOS host: CP866).
    const auto names = ListNames(corpus);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"File 1.txt", "File 2 - Ф.txt", "File 3 - Д.txt", "File 4 - å.txt"}));
}

// Entries whose data ranges overlap are refused before a byte is written: the quoted-overlap
// bomb (each entry's data runs through all later entries into one deflate stream) and many
// directory records naming one local header.
TEST(ZipHardening, OverlappingEntriesAreRefusedBeforeWriting) {
    TempDir t;
    uint64_t total = 0;
    const std::string bomb = QuotedOverlapBomb(250, 100000, &total);
    EXPECT_LT(bomb.size(), 60000u);
    EXPECT_GT(total, 250u * 100000u);
    WriteFile(t / "quoted.zip", bomb);
    if (HaveTool("unzip")) {
        // Every entry is valid on its own: peers that do not look for overlaps would expand it.
        const RunResult u = RunProgram({"unzip", "-t", (t / "quoted.zip").string()});
        EXPECT_NE(u.exitCode, 0);
        EXPECT_NE((u.out + u.err).find("overlap"), std::string::npos) << u.out << u.err;
    }

    std::string same = LocalHeader("one", 8, Crc(std::string(100000, '\0')), 0, 100000);
    const std::string kernel = RawDeflateOf(std::string(100000, '\0'));
    same = LocalHeader("one", 8, Crc(std::string(100000, '\0')), kernel.size(), 100000) + kernel;
    std::string central;
    for (int i = 0; i < 250; ++i)
        central += CentralRecord("copy" + std::to_string(i), 8, Crc(std::string(100000, '\0')), kernel.size(), 100000, 0);
    const size_t dirOffset = same.size();
    same += central + EndRecord(250, central.size(), dirOffset);
    WriteFile(t / "same.zip", same);

    for (const char* z : {"quoted.zip", "same.zip"}) {
        SCOPED_TRACE(z);
        const fs::path out = t / (std::string(z) + ".out");
        const ZipOutcome o = ExtractZip(t / z, out);
        EXPECT_EQ(o.result, 0);
        EXPECT_TRUE(o.HasCode(E_BADOFFSET));
        ASSERT_FALSE(o.extended.empty());
        EXPECT_NE(o.extended.front().find("ZIP bomb"), std::string::npos);
        EXPECT_EQ(PathsBelow(out), std::set<std::string>{});
        const ZipOutcome tested = ExtractZip(t / z, out, true);
        EXPECT_EQ(tested.passed, 0);
        EXPECT_TRUE(tested.HasCode(E_BADOFFSET));
        const RunResult r = RunProgram({ArcBinary().string(), "extract", (t / z).string(), out.string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("possible ZIP bomb"), std::string::npos) << r.err;
    }

    // Entries that only touch (one ends where the next begins) are fine.
    WriteFile(t / "ok.zip", MakeZip({{"a", "1"}, {"b", ""}, {"c", "3"}}));
    const ZipOutcome ok = ExtractZip(t / "ok.zip", t / "ok");
    EXPECT_TRUE(ok.codes.empty());
    EXPECT_EQ(ok.result, 3);
}

// A damaged archive from which no entry can be read is an error for every command.
TEST(ZipHardening, DamagedArchiveWithoutEntriesFailsEveryCommand) {
    TempDir t;
    std::string junk = "PK\x03\x04" + std::string(26, '\xFF');
    for (int i = 0; i < 10; ++i) junk += "junk";
    ASSERT_EQ(junk.size(), 70u);
    WriteFile(t / "d.zip", junk);
    // A central directory whose one record cannot be read.
    // A directory whose one record cannot be read (its name runs past the file).
    std::string noDir = MakeZip({{"a", "1"}});
    noDir[noDir.find("PK\x01\x02") + 28] = '\xFF';
    noDir[noDir.find("PK\x01\x02") + 29] = '\xFF';
    WriteFile(t / "c.zip", noDir);
    for (const char* z : {"d.zip", "c.zip"}) {
        SCOPED_TRACE(z);
        const ZipOutcome o = ExtractZip(t / z, t / "out", true);
        EXPECT_TRUE(o.HasCode(E_BADHEADER));
        for (const char* cmd : {"test", "extract", "list"}) {
            SCOPED_TRACE(cmd);
            std::vector<std::string> argv = {ArcBinary().string(), cmd, (t / z).string()};
            if (std::string(cmd) == "extract") argv.push_back((t / "x").string());
            const RunResult r = RunProgram(argv);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("25114"), std::string::npos) << r.err;
        }
    }
    // An intact empty archive is no error.
    WriteFile(t / "e.zip", EndRecord(0, 0, 0));
    EXPECT_EQ(RunProgram({ArcBinary().string(), "test", (t / "e.zip").string()}).exitCode, 0);
}

// Zip64 sizes and offsets set to values no archive can hold: the headers are refused (never listed
// with a negative size), and no sum of header values overflows (the sanitizer build checks).
TEST(ZipHardening, AbsurdZip64ValuesAreBadHeaders) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "a.txt", std::string(5000, 'a'));
    WriteFile(t / "src" / "b.txt", "bee\n");
    // -fz: Zip64 fields in every header, a Zip64 end record and locator.
    ASSERT_EQ(Shell("zip -q -fz z.zip src/a.txt src/b.txt", t.path().string()).exitCode, 0);
    const std::string whole = ReadFile(t / "z.zip");
    // Where the 8-byte Zip64 values lie: in the extra fields (id 0x0001) and in the end record.
    std::vector<size_t> slots;
    for (size_t p = 0; p + 4 <= whole.size(); ++p) {
        if (whole.compare(p, 2, std::string("\x01\x00", 2)) == 0 && p + 4 <= whole.size()) {
            const size_t n = uint8_t(whole[p + 2]) | uint8_t(whole[p + 3]) << 8;
            if (n % 8 == 0 && n > 0 && n <= 28 && p + 4 + n <= whole.size())
                for (size_t k = 0; k < n; k += 8) slots.push_back(p + 4 + k);
        }
        if (whole.compare(p, 4, "PK\x06\x06") == 0)
            for (size_t k : {24u, 32u, 40u, 48u}) slots.push_back(p + k);
        if (whole.compare(p, 4, "PK\x06\x07") == 0) slots.push_back(p + 8);
    }
    ASSERT_GE(slots.size(), 8u);
    const uint64_t absurd[] = {~0ull, 1ull << 63, (1ull << 63) - 1, (1ull << 63) + 1, 1ull << 62, 0x100000000ull,
                               uint64_t(whole.size()) + 1, 0};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string bad = whole;
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = slots[rng() % slots.size()];
            uint64_t v = rng() % 3 == 0 ? (uint64_t(rng()) << 32 | rng()) : absurd[rng() % std::size(absurd)];
            for (int b = 0; b < 8; ++b) bad[at + size_t(b)] = char(v >> (8 * b));
        }
        WriteFile(t / "m.zip", bad);
        TRuzOV lister;
        lister.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
        lister.OnRead = [&](TObject*, int64_t, int) {
            EXPECT_GE(lister.PackedSize, 0);
            EXPECT_GE(lister.UnpackedSize, 0);
            EXPECT_LE(lister.PackedSize, int64_t(bad.size()));
        };
        lister.ShowEmptyDirs = true;
        lister.FileSpec = {"*.*"};
        lister.SetArchiveFile((t / "m.zip").string());
        lister.Activate();
        const fs::path out = t / "out" / std::to_string(round);
        ExtractZip(t / "m.zip", out);
        ExtractZip(t / "m.zip", out, true);
        for (const std::string& f : PathsBelow(out))
            if (f.back() != '/') {
                const std::string data = ReadFile(out / f);
                EXPECT_TRUE(data.empty() || data == std::string(5000, 'a') || data == "bee\n") << f;
            }
    }
}

// The old methods (shrink, reduce 1-4, implode) through the real reader, from the streams of the
// test writers the codec tests check against peers.
TEST(ZipHardening, OldMethodsThroughTheReader) {
    using namespace vexlo::test::legacy;
    const std::string data = SampleData(60000, 5) + std::string(3000, 'x') + "tail";
    struct Case {
        const char* what;
        uint16_t method, flags;
        std::string packed;
    };
    const Case cases[] = {
        {"shrink", 1, 0, TestShrink(data)},
        {"reduce 1", 2, 0, TestReduce(data, 1)},
        {"reduce 2", 3, 0, TestReduce(data, 2)},
        {"reduce 3", 4, 0, TestReduce(data, 3)},
        {"reduce 4", 5, 0, TestReduce(data, 4)},
        {"implode 4K two trees", 6, 0, TestImplode(data, false, false)},
        {"implode 8K three trees", 6, 6, TestImplode(data, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "o.zip", legacy::MakeZip("data.bin", c.method, c.flags, c.packed, data));
        const ZipOutcome o = ExtractZip(t / "o.zip", t / "out");
        EXPECT_TRUE(o.codes.empty());
        EXPECT_EQ(o.result, 1);
        EXPECT_TRUE(ReadFile(t / "out" / "data.bin") == data);
        // A damaged stream fails the entry and leaves no file.
        std::string cut = c.packed.substr(0, c.packed.size() / 2);
        WriteFile(t / "c.zip", legacy::MakeZip("data.bin", c.method, c.flags, cut, data));
        const ZipOutcome bad = ExtractZip(t / "c.zip", t / "cut");
        EXPECT_EQ(bad.failed, 1);
        EXPECT_FALSE(fs::exists(t / "cut" / "data.bin"));
        const RunResult r = RunProgram({ArcBinary().string(), "test", (t / "o.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

}  // namespace
}  // namespace zip_hardening_test

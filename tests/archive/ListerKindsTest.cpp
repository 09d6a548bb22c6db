// The lister's rows of the kinds without a reader of their own (HA and the InstallShield-style
// kind atMsGZ, from archives built here after the public format descriptions: no program on this
// machine writes either), of ARJ volume sets made by arj, of tiny compress files, and of the
// one-entry GZIP and BZIP2 kinds.
#include "archive/core/zivRuzOV.h"

#include "codecs/LegacyCodecSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace lister_kinds_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::archive;
using namespace vexlo::test;
using vexlo::test::legacy::Crc32;
using vexlo::test::legacy::Put16;
using vexlo::test::legacy::Put32;

namespace {

struct ListedRow {
    std::string name;
    int64_t unpacked = 0, packed = 0, offset = 0;
    uint32_t crc = 0;
    uint16_t attr = 0;
    std::string method;
    TDateTime time = 0;
};

struct Listing {
    bool ok = false;
    TArcType kind = atNA;
    std::vector<ListedRow> rows;
    std::vector<int> errors;
    int64_t totalUnpacked = 0, totalPacked = 0;
    int files = 0;
};

Listing List(const fs::path& file, bool refuseVolumes = false) {
    Listing res;
    TRuzOV l;
    l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { res.errors.push_back(c); };
    l.OnRead = [&](TObject*, int64_t offset, int) {
        res.rows.push_back({l.FileName, l.UnpackedSize, l.PackedSize, offset, l.EntryCRC, l.FileAttr, l.MethodName,
                            l.FileDateTime});
    };
    l.OnTotals = [&](TObject*, int64_t u, int64_t p, int, int n) {
        res.totalUnpacked = u;
        res.totalPacked = p;
        res.files = n;
    };
    l.OnNextVolume = [&](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = refuseVolumes || !exists; };
    l.ShowEmptyDirs = true;
    l.FileSpec = {"*"};
    l.SetArchiveFile(file.string());
    res.kind = l.ArcType();
    res.ok = l.Activate();
    return res;
}

// ---- HA -----------------------------------------------------------------------------------------

struct HaEntry {
    std::string path, name, data;
    unsigned method = 0;   // 0 stored, 14 folder
    uint32_t time = 0;
    std::string mdi = std::string("\x20\x00", 2);
};

std::string MakeHa(const std::vector<HaEntry>& entries) {
    std::string s = "HA";
    Put16(s, uint32_t(entries.size()));
    for (const HaEntry& e : entries) {
        s += char(0x20 | e.method);   // version 2
        Put32(s, uint32_t(e.data.size()));
        Put32(s, uint32_t(e.data.size()));
        Put32(s, e.method == 14 ? 0 : Crc32(e.data));
        Put32(s, e.time);
        s += e.path + '\0' + e.name + '\0';
        s += char(e.mdi.size());
        s += e.mdi;
        s += e.data;
    }
    return s;
}

// ---- atMsGZ -------------------------------------------------------------------------------------

struct MsFile {
    unsigned dir;
    std::string name;
    uint32_t unpacked, packed;
    uint16_t date, time, attr;
};

std::string MakeMsGZ(const std::vector<std::string>& dirs, const std::vector<MsFile>& files, std::string& dataPart) {
    std::string s(255, '\0');
    const uint8_t sig[] = {0x13, 0x5D, 0x65, 0x8C, 0x3A, 0x01, 0x02, 0x00};
    s.replace(0, 8, reinterpret_cast<const char*>(sig), 8);
    s[12] = char(files.size());
    s += dataPart;
    const uint32_t dirList = uint32_t(s.size());
    for (const std::string& d : dirs) {
        Put16(s, 1);
        Put16(s, uint32_t(6 + d.size() + 2));
        Put16(s, uint32_t(d.size()));
        s += d + std::string(2, '\0');
    }
    const uint32_t fileList = uint32_t(s.size());
    uint32_t dataPos = 255;
    for (const MsFile& f : files) {
        std::string r(30, '\0');
        r[1] = char(f.dir);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) r[at + size_t(i)] = char(v >> (8 * i));
        };
        auto put16 = [&](size_t at, uint32_t v) {
            r[at] = char(v);
            r[at + 1] = char(v >> 8);
        };
        put32(3, f.unpacked);
        put32(7, f.packed);
        put32(11, dataPos);
        put16(15, f.date);
        put16(17, f.time);
        put16(19, f.attr);
        put16(23, uint32_t(30 + f.name.size() + 3));
        r[29] = char(f.name.size());
        s += r + f.name + std::string(3, '\0');
        dataPos += f.packed;
    }
    auto put32At = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
    };
    put32At(41, dirList);
    put32At(45, fileList - dirList);
    s[49] = char(dirs.size());
    put32At(51, fileList);
    return s;
}

}  // namespace

TEST(ListerKinds, HaArchive) {
    TempDir t;
    const uint32_t when = 1500000000;   // 2017-07-14 02:40:00 UTC
    const std::string big(70000, 'q');
    const std::vector<HaEntry> entries = {
        {"", "readme.txt", "hello, world\n", 0, when},
        {"", "docs", "", 14, when},
        {std::string("docs\xFFsub", 8), "note.txt", big, 0, when + 60},
        // A longer machine-specific part than usual: the next entry is still found.
        {"", "last.bin", "xyz", 0, when, std::string("\x01\x02\x03\x04\x05", 5)},
    };
    WriteFile(t / "a.ha", MakeHa(entries));
    const Listing l = List(t / "a.ha");
    EXPECT_EQ(l.kind, atHA);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(l.errors.empty());
    ASSERT_EQ(l.rows.size(), 4u);
    EXPECT_EQ(l.rows[0].name, "readme.txt");
    EXPECT_EQ(l.rows[0].unpacked, 13);
    EXPECT_EQ(l.rows[0].crc, Crc32("hello, world\n"));
    EXPECT_EQ(l.rows[0].method, "Cpy");
    EXPECT_EQ(l.rows[0].offset, 4);
    EXPECT_EQ(FormatDateTime(l.rows[0].time), FormatDateTime(UnixToDateTime(when)));
    EXPECT_EQ(l.rows[1].name, "docs/");
    EXPECT_TRUE(l.rows[1].attr & 0x10);
    EXPECT_EQ(l.rows[2].name, "docs/sub/note.txt");
    EXPECT_EQ(l.rows[2].unpacked, 70000);
    EXPECT_EQ(l.rows[2].packed, 70000);
    EXPECT_EQ(l.rows[3].name, "last.bin");
    EXPECT_EQ(l.rows[3].crc, Crc32("xyz"));
    EXPECT_EQ(l.files, 4);
    EXPECT_EQ(l.totalUnpacked, 13 + 70000 + 3);

    // A cut archive lists what comes before the cut and says it is damaged.
    std::string cut = MakeHa(entries);
    cut.resize(40 + 13);
    WriteFile(t / "cut.ha", cut);
    const Listing c = List(t / "cut.ha");
    ASSERT_GE(c.rows.size(), 1u);
    EXPECT_EQ(c.rows[0].name, "readme.txt");
    EXPECT_LT(c.rows.size(), 4u);
}

TEST(ListerKinds, MsGZArchive) {
    TempDir t;
    std::string data(300, 'd');
    const std::vector<MsFile> files = {
        {0, "SETUP.EXE", 1000, 200, uint16_t((15 << 9) | (6 << 5) | 12), uint16_t((12 << 11) | (17 << 5) | 28), 0x20},
        {1, "HELP.HLP", 5000, 100, uint16_t((16 << 9) | (3 << 5) | 8), uint16_t((21 << 11) | (24 << 5) | 17), 0x21},
    };
    WriteFile(t / "data.z", MakeMsGZ({"", "HELP\\EN"}, files, data));
    const Listing l = List(t / "data.z");
    EXPECT_EQ(l.kind, atMsGZ);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(l.errors.empty());
    ASSERT_EQ(l.rows.size(), 2u);
    EXPECT_EQ(l.rows[0].name, "SETUP.EXE");
    EXPECT_EQ(l.rows[0].unpacked, 1000);
    EXPECT_EQ(l.rows[0].packed, 200);
    EXPECT_EQ(l.rows[0].offset, 255);
    EXPECT_EQ(FormatDateTime(l.rows[0].time), "1995-06-12 12:17:56");
    EXPECT_EQ(l.rows[1].name, "HELP/EN/HELP.HLP");
    EXPECT_EQ(l.rows[1].unpacked, 5000);
    EXPECT_EQ(l.rows[1].offset, 455);
    EXPECT_EQ(l.rows[1].attr, 0x21);
    EXPECT_EQ(FormatDateTime(l.rows[1].time), "1996-03-08 21:24:34");
    EXPECT_EQ(l.files, 2);
    EXPECT_EQ(l.totalPacked, 300);
}

// ---- ARJ volume sets --------------------------------------------------------------------------------

namespace {

bool MakeArjSet(const fs::path& dir, const std::string& volume, const std::vector<std::string>& files) {
    std::vector<std::string> argv{"arj", "a", "-v" + volume, "-y", "set.arj"};
    argv.insert(argv.end(), files.begin(), files.end());
    const RunResult r = RunProgram(argv, dir.string());
    return r.exitCode == 0;
}

}  // namespace

TEST(ListerKinds, ArjVolumeSetListedWhole) {
    if (!HaveTool("arj")) GTEST_SKIP() << "needs arj";
    TempDir t;
    WriteFile(t / "big.bin", Noise(300000, 1));
    WriteFile(t / "mid.bin", Noise(50000, 2));
    WriteFile(t / "small.txt", "hello\n");
    ASSERT_TRUE(MakeArjSet(t.path(), "120K", {"big.bin", "mid.bin", "small.txt"}));
    ASSERT_TRUE(fs::exists(t / "set.a02"));   // three volumes: big.bin spans all of them
    const Listing l = List(t / "set.arj");
    EXPECT_EQ(l.kind, atArj);
    EXPECT_TRUE(l.ok);
    EXPECT_TRUE(l.errors.empty());
    ASSERT_EQ(l.rows.size(), 3u);
    EXPECT_EQ(l.rows[0].name, "big.bin");
    EXPECT_EQ(l.rows[0].unpacked, 300000);
    EXPECT_GE(l.rows[0].packed, 300000);   // stored: noise does not pack
    EXPECT_EQ(l.rows[1].name, "mid.bin");
    EXPECT_EQ(l.rows[1].unpacked, 50000);
    EXPECT_EQ(l.rows[2].name, "small.txt");
    EXPECT_EQ(l.rows[2].unpacked, 6);
    EXPECT_EQ(l.files, 3);
    EXPECT_EQ(l.totalUnpacked, 350006);

    // The same through vexlo-arc.
    const RunResult r = RunProgram({ArcBinary().string(), "list", (t / "set.arj").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("big.bin\t300000\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("small.txt\t6\t"), std::string::npos) << r.out;

    // A refused volume ends the listing without the file that needed it.
    const Listing refused = List(t / "set.arj", true);
    EXPECT_TRUE(refused.rows.empty());

    // A set whose second file spans: the first volume's own file, then the spanning one.
    TempDir u;
    WriteFile(u / "a.bin", Noise(60000, 3));
    WriteFile(u / "b.bin", Noise(90000, 4));
    ASSERT_TRUE(MakeArjSet(u.path(), "100K", {"a.bin", "b.bin"}));
    const Listing two = List(u / "set.arj");
    ASSERT_EQ(two.rows.size(), 2u);
    EXPECT_EQ(two.rows[0].unpacked, 60000);
    EXPECT_EQ(two.rows[1].name, "b.bin");
    EXPECT_EQ(two.rows[1].unpacked, 90000);
}

// ---- compress, GZIP, BZIP2 -----------------------------------------------------------------------

TEST(ListerKinds, TinyCompressFilesList) {
    if (!HaveTool("compress")) GTEST_SKIP() << "needs compress";
    TempDir t;
    const std::string inputs[] = {"", "a", "abc", "abcd", std::string(100000, 'z') + "tail"};
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.size());
        WriteFile(t / "in", in);
        const RunResult c = RunProgram({"compress", "-f", "-c", (t / "in").string()});
        ASSERT_EQ(c.exitCode, 0) << c.err;
        WriteFile(t / "x.Z", c.out);
        const Listing l = List(t / "x.Z");
        EXPECT_TRUE(l.ok);
        EXPECT_TRUE(l.errors.empty());
        ASSERT_EQ(l.rows.size(), 1u) << c.out.size() << "-byte .Z";
        EXPECT_EQ(l.rows[0].name, "x");
        EXPECT_EQ(l.rows[0].unpacked, int64_t(in.size()));
        EXPECT_EQ(l.rows[0].packed, int64_t(c.out.size()) - 3);
    }
}

// The trailer's ISIZE keeps the size modulo 4 GiB. A stream short enough is counted by decoding; a
// longer one takes ISIZE only where the packed size leaves no other value (more than 1,032 bytes
// per packed byte cannot come out of deflate, fewer than the packed size less the stored blocks'
// headers cannot either), else the size is not known (-1).
TEST(ListerKinds, GZipSizeNeverTakenFromAWrongTrailer) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "needs gzip";
    TempDir t;
    auto gz = [&](const std::string& data, const char* level) {
        WriteFile(t / "in", data);
        const RunResult r = RunProgram({"gzip", level, "-n", "-c", (t / "in").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    auto setIsize = [](std::string g, uint32_t v) {
        for (int i = 0; i < 4; ++i) g[g.size() - 4 + size_t(i)] = char(v >> (8 * i));
        return g;
    };
    // Small: counted.
    const std::string small = gz(std::string(5000, 'a') + "end", "-6");
    WriteFile(t / "s.gz", small);
    Listing l = List(t / "s.gz");
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].unpacked, 5003);
    // Two members: the trailer holds the last member's size only; counting sees both.
    WriteFile(t / "two.gz", small + gz("second member\n", "-6"));
    l = List(t / "two.gz");
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].unpacked, 5003 + 14);
    EXPECT_EQ(l.totalUnpacked, 5003 + 14);
    // A small member whose trailer lies is damaged: its size is not known, not the trailer's.
    WriteFile(t / "lie.gz", setIsize(small, 7));
    l = List(t / "lie.gz");
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].unpacked, -1);

    // 260 MiB of zeros: past the count limit, packed about 1.2 MB. ISIZE is the only value the
    // packed size can hold.
    {
        std::ofstream f(t / "zeros", std::ios::binary);
        const std::string mib(size_t(1) << 20, '\0');
        for (int i = 0; i < 260; ++i) f.write(mib.data(), std::streamsize(mib.size()));
    }
    const RunResult zr = RunProgram({"gzip", "-1", "-n", "-c", (t / "zeros").string()});
    ASSERT_EQ(zr.exitCode, 0) << zr.err;
    fs::remove(t / "zeros");
    const std::string& zeros = zr.out;
    const int64_t packed = int64_t(zeros.size()) - 18;
    ASSERT_LT(packed * 1032 + 1032, (int64_t(1) << 32));
    WriteFile(t / "z.gz", zeros);
    l = List(t / "z.gz");
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].unpacked, int64_t(260) << 20);
    EXPECT_EQ(l.rows[0].packed, packed);
    // The same member whose ISIZE is smaller than its packed data can hold: not known.
    WriteFile(t / "z-small.gz", setIsize(zeros, 1000));
    l = List(t / "z-small.gz");
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].unpacked, -1);
    EXPECT_EQ(l.totalUnpacked, 0);
}

TEST(ListerKinds, BZip2RowShowsTheUnpackedSize) {
    if (!HaveTool("bzip2")) GTEST_SKIP() << "needs bzip2";
    TempDir t;
    std::string data;
    for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i % 97) + "\n";
    WriteFile(t / "notes.txt", data);
    const RunResult r = RunProgram({"bzip2", "-k", "-f", (t / "notes.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Listing l = List(t / "notes.txt.bz2");
    EXPECT_TRUE(l.ok);
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].name, "notes.txt");
    EXPECT_EQ(l.rows[0].unpacked, int64_t(data.size()));
    EXPECT_EQ(l.rows[0].packed, int64_t(fs::file_size(t / "notes.txt.bz2")) - 10);
    EXPECT_LT(l.rows[0].packed, l.rows[0].unpacked);
    EXPECT_EQ(l.totalUnpacked, int64_t(data.size()));
}

// Damaged HA and atMsGZ archives end their listing (any rows, any errors), never loop or crash.
TEST(ListerKinds, MutatedHaAndMsGZArchivesEnd) {
    TempDir t;
    std::string data(200, 'd');
    const std::string ha = MakeHa({{"", "a.txt", "alpha", 0, 1}, {std::string("x\xFFy", 3), "b.txt", data, 0, 2}});
    const std::string ms = MakeMsGZ({"", "SUB"}, {{0, "A.EXE", 10, 100, 0x1F21, 0x6000, 0x20}, {1, "B.DLL", 20, 100, 0x1F21, 0x6000, 0x20}}, data);
    std::mt19937 rng(7);
    for (int it = 0; it < 400; ++it) {
        std::string m = it % 2 ? ha : ms;
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % m.size();
            if (rng() % 5 == 0) m.resize(std::max<size_t>(at, 4));
            else m[at] = char(rng());
        }
        const fs::path f = t / (it % 2 ? "m.ha" : "m.z");
        WriteFile(f, m);
        const Listing l = List(f);
        EXPECT_LE(l.rows.size(), 2u);
    }
}

}  // namespace
}  // namespace lister_kinds_test

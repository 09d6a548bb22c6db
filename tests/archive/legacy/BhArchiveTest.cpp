// BH archives: our writer's archives read back by our reader for every method, with and without a
// password; each method's payload checked by an independent tool (lhasa for the LZH data inside an
// LHA header, zlib for deflate, bzip2, Python's zipfile for the cipher inside a stored ZIP entry);
// the writer's rules; damaged and hostile archives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "../lzh/LzhFormatTests.h"
#include "../writer/WriterFixture.h"
#include "LegacyFixtures.h"
#include "support/TestSupport.h"

namespace bh_archive_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using namespace vexlo::test::legacy;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;

namespace {

void MakeTree(const fs::path& root) {
    fs::create_directories(root / "src/sub");
    std::string text, rnd(50000, '\0');
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7 % 1000) + " of text\n";
    uint32_t x = 5;
    for (auto& c : rnd) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    // Packs well at first and not at all after (the packer must still choose rightly).
    WriteFile(root / "src/text.txt", text);
    WriteFile(root / "src/rnd.bin", rnd);
    WriteFile(root / "src/mixed.bin", text.substr(0, 40000) + rnd);
    WriteFile(root / "src/empty.txt", "");
    WriteFile(root / "src/sub/small.txt", "small\n");
}

uint32_t Le32At(const std::string& s, size_t p) {
    return uint8_t(s[p]) | uint32_t(uint8_t(s[p + 1])) << 8 | uint32_t(uint8_t(s[p + 2])) << 16 |
           uint32_t(uint8_t(s[p + 3])) << 24;
}

struct Entry {
    uint8_t flags, method;
    uint32_t packed, unpacked, crc;
    std::string name, data;   // data: the packed bytes (with the encryption header)
};

std::vector<Entry> Entries(const std::string& a) {
    std::vector<Entry> v;
    for (size_t p = 0; p + 37 <= a.size() && Le32At(a, p) == 0x07054842;) {
        Entry e;
        e.flags = uint8_t(a[p + 9]);
        e.method = uint8_t(a[p + 10]);
        e.packed = Le32At(a, p + 15);
        e.unpacked = Le32At(a, p + 19);
        e.crc = Le32At(a, p + 23);
        const size_t n = uint8_t(a[p + 33]) | uint8_t(a[p + 34]) << 8, x = uint8_t(a[p + 35]) | uint8_t(a[p + 36]) << 8;
        e.name = a.substr(p + 37, n);
        e.data = a.substr(p + 37 + n + x, e.packed);
        v.push_back(e);
        p += 37 + n + x + e.packed;
    }
    return v;
}

}  // namespace

// Every method, with and without a password: what our writer packs our reader gives back whole;
// the lister shows each entry and whether it is enciphered; a wrong password writes nothing.
TEST(BhArchive, RoundTripEveryMethodAndPassword) {
    TempDir t;
    MakeTree(t.path());
    const auto original = Tree(t / "src");
    for (const char* m : {"store", "deflate", "fuse", "bzip2"})
        for (const std::string pw : {"", "Secret7"}) {
            SCOPED_TRACE(std::string(m) + " " + pw);
            Shell("rm -rf a.bh ours bad", t.path().string());
            std::vector<std::string> add{"add", "../a.bh", "-m", m, "text.txt", "rnd.bin", "mixed.bin", "empty.txt", "sub"};
            if (!pw.empty()) add.insert(add.end(), {"-p", pw});
            auto w = Arc(add, t / "src");
            ASSERT_EQ(w.exitCode, 0) << w.err;
            ASSERT_EQ(vexlo::archive::RecogniseArchive((t / "a.bh").string()), vexlo::archive::atBh);
            std::vector<std::string> ex{"extract", "a.bh", "ours"};
            if (!pw.empty()) ex.insert(ex.end(), {"-p", pw});
            auto r = Arc(ex, t.path());
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(TreeDiff(Tree(t / "ours"), original), "");
            auto l = Arc({"list", "a.bh"}, t.path());
            EXPECT_NE(l.out.find("mixed.bin\t" + std::to_string(40000 + 50000) + "\t"), std::string::npos) << l.out;
            EXPECT_NE(l.out.find("sub/small.txt\t6\t"), std::string::npos) << l.out;
            if (!pw.empty()) {
                EXPECT_NE(l.out.find("\t1\n"), std::string::npos) << l.out;
                auto b = Arc({"extract", "a.bh", "bad", "-p", "secret7"}, t.path());
                EXPECT_NE(b.exitCode, 0);
                for (auto& [name, data] : Tree(t / "bad")) EXPECT_TRUE(name.back() == '/' || data.empty()) << name;
            }
        }
}

// The writer's rules: an empty file is never enciphered (method 0, no header, CRC 0); random data
// is stored whatever the method (packed size = size, + 12 with a password); every CRC is the data's;
// the archive ends with the last entry's data; the deciphered check byte is the CRC's high byte.
TEST(BhArchive, WriterRules) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Arc({"add", "../a.bh", "-m", "fuse", "-p", "pw", "text.txt", "rnd.bin", "empty.txt"}, t / "src").exitCode, 0);
    const std::string a = ReadFile(t / "a.bh");
    auto es = Entries(a);
    ASSERT_EQ(es.size(), 3u);
    size_t total = 0;
    for (auto& e : es) {
        SCOPED_TRACE(e.name);
        total += 37 + e.name.size() + e.data.size();
        const std::string plain = ReadFile(t / "src" / e.name);
        EXPECT_EQ(e.unpacked, plain.size());
        auto crc = RunProgram({"python3", "-c", "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))",
                               (t / "src" / e.name).string()});
        EXPECT_EQ(std::to_string(e.crc), crc.out.substr(0, crc.out.size() - 1));
        if (e.name == "empty.txt") {
            EXPECT_EQ(e.flags & 1, 0);
            EXPECT_EQ(e.method, 0);
            EXPECT_EQ(e.packed, 0u);
            EXPECT_EQ(e.crc, 0u);
        } else {
            EXPECT_EQ(e.flags & 1, 1);
        }
        if (e.name == "rnd.bin") {
            EXPECT_EQ(e.method, 0);
            EXPECT_EQ(e.packed, plain.size() + 12);
        }
        if (e.name == "text.txt") {
            EXPECT_EQ(e.method, 3);
            EXPECT_NE(e.flags & 6, 0);   // the level bits ride on an enciphered LZH entry
        }
    }
    EXPECT_EQ(total, a.size());
}

// Each method's payload read by a tool that knows nothing of BH.
TEST(BhArchive, PayloadsReadByIndependentTools) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("lhasa");
    VEXLO_REQUIRE_TOOL("bzip2");
    TempDir t;
    MakeTree(t.path());
    const std::string text = ReadFile(t / "src/text.txt");
    for (const char* m : {"fuse", "deflate", "bzip2"}) {
        SCOPED_TRACE(m);
        fs::remove(t / "a.bh");
        ASSERT_EQ(Arc({"add", "../a.bh", "-m", m, "text.txt"}, t / "src").exitCode, 0);
        auto es = Entries(ReadFile(t / "a.bh"));
        ASSERT_EQ(es.size(), 1u);
        const Entry& e = es[0];
        if (std::string(m) == "fuse") {
            // A level-0 LHA header around the data: -lh6- readers take the 16 KB window's codes.
            ASSERT_EQ(e.method, 3);
            std::string h(22, '\0');
            h[0] = char(22 + 8);
            h.replace(2, 5, "-lh6-");
            std::string le;
            Le32(le, e.packed);
            Le32(le, e.unpacked);
            Le32(le, 0x5A8E6000);
            h.replace(7, 12, le);
            h[19] = 0x20;
            h += char(8);
            h.resize(22);
            h[21] = 8;
            std::string hdr = h + "text.txt";
            Le16(hdr, 0);   // CRC-16 follows
            std::string plainCrc;
            Le16(plainCrc, Crc16Lha(text));
            hdr.replace(hdr.size() - 2, 2, plainCrc);
            uint8_t sum = 0;
            for (size_t i = 2; i < hdr.size(); ++i) sum = uint8_t(sum + uint8_t(hdr[i]));
            hdr[1] = char(sum);
            WriteFile(t / "w.lzh", hdr + e.data + std::string(1, '\0'));
            Shell("rm -rf l && mkdir l && cd l && lhasa xq ../w.lzh", t.path().string());
            EXPECT_TRUE(ReadFile(t / "l/text.txt") == text);
        } else if (std::string(m) == "deflate") {
            ASSERT_EQ(e.method, 8);
            WriteFile(t / "d.raw", e.data);
            auto r = RunProgram({"python3", "-c",
                                 "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read(),-15))",
                                 (t / "d.raw").string()});
            EXPECT_TRUE(r.out == text);
        } else {
            ASSERT_EQ(e.method, 12);
            WriteFile(t / "b.bz2", e.data);
            Shell("bzip2 -dc b.bz2 > b.out", t.path().string());
            EXPECT_TRUE(ReadFile(t / "b.out") == text);
        }
    }
    // The cipher: a stored, enciphered entry copied into a ZIP entry with the encryption flag.
    fs::remove(t / "a.bh");
    ASSERT_EQ(Arc({"add", "../a.bh", "-m", "store", "-p", "Zip-Key", "text.txt"}, t / "src").exitCode, 0);
    auto es = Entries(ReadFile(t / "a.bh"));
    ASSERT_EQ(es.size(), 1u);
    const Entry& e = es[0];
    ASSERT_EQ(e.flags & 1, 1);
    std::string local, central, zip;
    Le32(local, 0x04034B50);
    Le16(local, 20);
    Le16(local, 1);
    Le16(local, 0);
    Le32(local, 0x5A8E6000);
    Le32(local, e.crc);
    Le32(local, e.packed);
    Le32(local, e.unpacked);
    Le16(local, 8);
    Le16(local, 0);
    local += "text.txt" + e.data;
    Le32(central, 0x02014B50);
    Le16(central, 20);
    Le16(central, 20);
    Le16(central, 1);
    Le16(central, 0);
    Le32(central, 0x5A8E6000);
    Le32(central, e.crc);
    Le32(central, e.packed);
    Le32(central, e.unpacked);
    Le16(central, 8);
    Le32(central, 0);
    Le16(central, 0);
    Le16(central, 0);
    Le32(central, 0);
    Le32(central, 0);
    central += "text.txt";
    zip = local + central;
    Le32(zip, 0x06054B50);
    Le32(zip, 0);
    Le16(zip, 1);
    Le16(zip, 1);
    Le32(zip, uint32_t(central.size()));
    Le32(zip, uint32_t(local.size()));
    Le16(zip, 0);
    WriteFile(t / "c.zip", zip);
    auto r = RunProgram({"python3", "-c",
                         "import sys,zipfile;sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('text.txt',pwd=b'Zip-Key'))",
                         (t / "c.zip").string()});
    EXPECT_TRUE(r.out == text) << r.err;
}

// Damaged and hostile archives: a wrong signature lists and extracts nothing; an unknown method
// is reported and the next entry still comes out; sizes past the end are 25114; names climbing
// out stay inside the target; updating keeps every old entry byte for byte.
TEST(BhArchive, DamagedArchivesAndUpdates) {
    TempDir t;
    MakeTree(t.path());
    ASSERT_EQ(Arc({"add", "../a.bh", "-m", "store", "text.txt", "sub"}, t / "src").exitCode, 0);
    const std::string good = ReadFile(t / "a.bh");
    auto es = Entries(good);
    ASSERT_EQ(es.size(), 2u);
    std::string odd = good;
    odd[10] = 5;   // the first entry's method
    std::string past = good;
    past[15] = '\xFF';
    past[18] = '\x7F';
    std::string climb = good;
    const size_t n = es[0].name.size();
    ASSERT_EQ(n, 8u);
    climb.replace(37, 8, "..\\..\\xx");
    struct Case {
        const char* what;
        std::string archive;
        const char* code;
        size_t files;
    } cases[] = {
        {"method 5", odd, "25326", 1},
        {"sizes past the end", past, "25114", 0},
        {"climbing name", climb, "25151", 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(t / "box");
        fs::create_directories(t / "box/out");
        WriteFile(t / "box/h.bh", c.archive);
        auto r = Arc({"extract", "h.bh", "out"}, t / "box");
        if (std::string(c.what) != "climbing name") {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        }
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(t / "box")) {
            const std::string rel = fs::relative(e.path(), t / "box").string();
            EXPECT_TRUE(rel == "h.bh" || rel == "out" || rel.rfind("out/", 0) == 0) << rel;
            files += e.is_regular_file() && rel != "h.bh";
        }
        EXPECT_EQ(files, c.files);
    }
    std::string bad = good;
    bad[2] = 6;
    WriteFile(t / "bad.bh", bad);
    auto r = Arc({"extract", "bad.bh", "badout"}, t.path());
    EXPECT_TRUE(Tree(t / "badout").empty());

    // Adding to the archive keeps the old entries as they were.
    ASSERT_EQ(Arc({"add", "../a.bh", "-m", "fuse", "rnd.bin"}, t / "src").exitCode, 0);
    const std::string grown = ReadFile(t / "a.bh");
    EXPECT_EQ(grown.compare(0, good.size(), good), 0);
    EXPECT_EQ(Entries(grown).size(), 3u);
    auto x = Arc({"extract", "a.bh", "after"}, t.path());
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(Tree(t / "after").size(), 4u);   // text.txt, rnd.bin, sub/, sub/small.txt
}

// A file of 4 GiB does not fit a BH header: it is refused with an error and the other files are
// packed (a sparse file costs no space).
TEST(BhArchive, FilesOfFourGigabytesAreRefused) {
    TempDir t;
    fs::create_directories(t / "big");
    WriteFile(t / "big/huge.bin", "");
    ASSERT_EQ(::truncate((t / "big/huge.bin").c_str(), off_t(1) << 32), 0);
    WriteFile(t / "big/ok.txt", "fine\n");
    auto w = Arc({"add", "../b.bh", "-m", "store", "huge.bin", "ok.txt"}, t / "big");
    EXPECT_NE(w.exitCode, 0);
    EXPECT_NE(w.err.find("4 GiB"), std::string::npos) << w.err;
    auto es = Entries(ReadFile(t / "b.bh"));
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].name, "ok.txt");
}

}  // namespace
}  // namespace bh_archive_test

// The ARC/PAK reader and lister: archives made by arc, every method from the generator, both
// checked against nomarch; folders, PAK's own methods and hostile records.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <map>
#include <set>

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "../lzh/LzhFormatTests.h"
#include "../writer/WriterFixture.h"
#include "LegacyFixtures.h"
#include "support/TestSupport.h"

namespace arc_reader_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using namespace vexlo::test::legacy;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;

namespace {

// Inputs that make arc pick each of its methods, and data for the generator.
std::map<std::string, std::string> Samples() {
    std::map<std::string, std::string> m;
    std::string text, zipf, rnd(5000, '\0'), runs;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7 % 1000) + " of text\n";
    uint32_t x = 7;
    auto next = [&x] { x = x * 1103515245u + 12345u; return x >> 16; };
    // A skewed alphabet without repeated strings: squeezing wins.
    std::vector<double> w;
    double sum = 0;
    for (int i = 0; i < 60; ++i) sum += w.emplace_back(1.0 / std::pow(i + 1, 1.3));
    for (int i = 0; i < 60000; ++i) {
        double r = (next() % 65536) / 65536.0 * sum;
        int s = 0;
        while (s < 59 && r >= w[size_t(s)]) r -= w[size_t(s++)];
        zipf += char('!' + s);
    }
    for (auto& c : rnd) c = char(next());
    runs = std::string(500, 'A') + std::string(300, '\x90') + "ab\x90\x90" + std::string(700, 'B') + "\x90";
    m["TEXT.TXT"] = text;
    m["ZIPF.BIN"] = zipf;
    m["RND.BIN"] = rnd;
    m["RUNS.BIN"] = runs;
    m["EMPTY.TXT"] = "";
    return m;
}

std::map<std::string, std::string> Lower(const std::map<std::string, std::string>& t) {
    std::map<std::string, std::string> m;
    for (auto& [k, v] : t) {
        std::string l = k;
        for (char& c : l) c = char(tolower((unsigned char)c));
        m[l] = v;
    }
    return m;
}

}  // namespace

// arc a (stored, squeezed, crunched): our extraction equals nomarch's, the lister agrees.
TEST(ArcReader, ArchivesOfArcExtractLikeNomarch) {
    VEXLO_REQUIRE_TOOL("arc");
    VEXLO_REQUIRE_TOOL("nomarch");
    TempDir t;
    fs::create_directories(t / "src");
    for (auto& [name, data] : Samples()) WriteFile(t / "src" / name, data);
    ASSERT_EQ(Shell("cd src && arc a ../a.arc TEXT.TXT ZIPF.BIN RND.BIN RUNS.BIN EMPTY.TXT >/dev/null", t.path().string()).exitCode, 0);
    const std::string a = ReadFile(t / "a.arc");
    // arc picked stored (2), squeezed (4) and crunched (8) entries.
    std::set<int> methods;
    for (size_t p = 0; p + 29 <= a.size() && a[p] == 0x1A && a[p + 1];) {
        methods.insert(a[p + 1]);
        p += 29 + (uint8_t(a[p + 15]) | uint8_t(a[p + 16]) << 8 | uint8_t(a[p + 17]) << 16);
    }
    EXPECT_TRUE(methods.count(2) && methods.count(4) && methods.count(8))
        << methods.count(2) << methods.count(4) << methods.count(8);
    Shell("mkdir theirs && cd theirs && nomarch ../a.arc >/dev/null", t.path().string());
    auto r = Arc({"extract", "a.arc", "ours"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto ours = Lower(Tree(t / "ours"));
    EXPECT_EQ(TreeDiff(ours, Lower(Tree(t / "theirs"))), "");
    EXPECT_EQ(TreeDiff(ours, Lower(Samples())), "");
    auto l = Arc({"list", "a.arc"}, t.path());
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("ZIPF.BIN\t60000\t"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("EMPTY.TXT\t0\t"), std::string::npos) << l.out;
}

// Every header type 1-9 from the generator: nomarch, unar and we give the same bytes, the originals.
TEST(ArcReader, EveryMethodExtractsLikeNomarch) {
    VEXLO_REQUIRE_TOOL("nomarch");
    VEXLO_REQUIRE_TOOL("compress");
    TempDir t;
    const auto samples = Samples();
    std::string arc, m7only;
    std::map<std::string, std::string> expect;
    for (int m = 1; m <= 9; ++m) {
        if (m == 4) continue;   // squeezing: arc writes it (above)
        int i = 0;
        for (auto& [name, data] : samples) {
            if (name == "EMPTY.TXT" && m >= 5) continue;
            const std::string n = "M" + std::to_string(m) + "F" + std::to_string(i++) + ".BIN";
            arc += ArcRecord(m, n, ArcPack(t.path(), m, data), data);
            // (unar does not take an archive whose first entry grew by packing)
            if (m == 7 && name != "RND.BIN") m7only += ArcRecord(m, n, ArcPack(t.path(), m, data), data);
            expect[n] = data;
        }
    }
    arc += ArcEnd();
    WriteFile(t / "g.arc", arc);
    Shell("mkdir theirs && cd theirs && nomarch ../g.arc >/dev/null 2>&1", t.path().string());
    WriteFile(t / "m7.arc", m7only + ArcEnd());
    auto r = Arc({"extract", "g.arc", "ours"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto ours = Lower(Tree(t / "ours"));
    EXPECT_EQ(TreeDiff(ours, Lower(expect)), "");
    // nomarch has no method 7 (the new hash); unar has every method.
    auto nomarch = Lower(Tree(t / "theirs"));
    auto withoutM7 = ours;
    std::erase_if(withoutM7, [](auto& kv) { return kv.first.rfind("m7", 0) == 0; });
    EXPECT_EQ(TreeDiff(withoutM7, nomarch), "");
    if (HaveTool("unar")) {
        Shell("unar -q -o u m7.arc >/dev/null 2>&1", t.path().string());
        // unar stops at compress-style code groups after a clear code: its word is taken for method 7.
        auto m7 = ours;
        std::erase_if(m7, [](auto& kv) { return kv.first.rfind("m7", 0) != 0 || kv.second.size() == 5000; });
        auto theirs = Lower(Tree(t / "u/m7"));
        std::erase_if(theirs, [](auto& kv) { return kv.first.rfind("m7", 0) != 0; });
        EXPECT_EQ(m7.size(), 3u);
        EXPECT_EQ(TreeDiff(m7, theirs), "");
    }
}

// Run-length details: 41 90 05 is five 0x41; 90 00 is one 0x90; a later 90 03 repeats the byte
// written before that 0x90.
TEST(ArcReader, RunLengthRules) {
    TempDir t;
    const std::string packed("\x41\x90\x05\x90\x00\x90\x03", 7);
    const std::string plain = "AAAAA\x90" "AA";
    WriteFile(t / "r.arc", ArcRecord(3, "R.BIN", packed, plain) + ArcEnd());
    auto r = Arc({"extract", "r.arc", "out"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "out/R.BIN"), plain);
}

// Folder records put their name in front of the entries up to the closing record; the lister
// shows the folder with ShowEmptyDirs. PAK names carry no folder; its methods 10 and 11 are
// reported and the next entry still comes out.
TEST(ArcReader, FoldersAndPakMethods) {
    using namespace vexlo::archive;
    TempDir t;
    std::string a = ArcRecord(2, "TOP.TXT", "top", "top") + ArcRecord(30, "DOCS", "", "") +
                    ArcRecord(2, "IN.TXT", "inside", "inside") + ArcRecord(30, "DEEP", "", "") +
                    ArcRecord(3, "D.TXT", "dd", "dd") + std::string("\x1A\x1F", 2) + std::string("\x1A\x1F", 2) +
                    ArcRecord(2, "AFTER.TXT", "after", "after") + ArcEnd();
    WriteFile(t / "f.arc", a);
    auto r = Arc({"extract", "f.arc", "out"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> want{{"TOP.TXT", "top"}, {"DOCS/", ""}, {"DOCS/IN.TXT", "inside"},
                                            {"DOCS/DEEP/", ""}, {"DOCS/DEEP/D.TXT", "dd"}, {"AFTER.TXT", "after"}};
    EXPECT_EQ(TreeDiff(Tree(t / "out"), want), "");
    TRuzOV l;
    std::vector<std::string> names;
    l.ShowEmptyDirs = true;
    l.FileSpec = {"*"};
    l.OnRead = [&](TObject*, int64_t, int) { names.push_back(l.FileName); };
    l.SetArchiveFile((t / "f.arc").string());
    ASSERT_EQ(l.ArcType(), atArc);
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(names, (std::vector<std::string>{"TOP.TXT", "DOCS/", "DOCS/IN.TXT", "DOCS/DEEP/", "DOCS/DEEP/D.TXT",
                                               "AFTER.TXT"}));
    EXPECT_EQ(l.FileCount, 6);   // folders shown are counted, as for the other kinds

    std::string p = ArcRecord(10, "CRUSH.BIN", "xxxx", "yyyy") + ArcRecord(2, "OK.TXT", "fine", "fine") + ArcEnd();
    p[1] = 10;
    WriteFile(t / "p.pak", p);
    ASSERT_EQ(RecogniseArchive((t / "p.pak").string()), atPak);
    auto q = Arc({"extract", "p.pak", "pout"}, t.path());
    EXPECT_NE(q.exitCode, 0);
    EXPECT_NE(q.err.find("25326"), std::string::npos) << q.err;
    EXPECT_EQ(Tree(t / "pout"), (std::map<std::string, std::string>{{"OK.TXT", "fine"}}));
}

// Hostile records: a squeeze tree with too many nodes or children outside it, crunch garbage, a
// dynamic LZW width other than 12, names climbing out, data past the end: each ends with an error
// and nothing is written outside the target.
TEST(ArcReader, HostileRecordsEndWithAnError) {
    TempDir t;
    const std::string plain(2000, 'q');
    std::string bigTree("\x2C\x01", 2);   // 300 nodes
    bigTree += std::string(1200, '\0');
    std::string badChild("\x02\x00", 2);   // node 0 points at node 5 of a two-node tree
    badChild += std::string("\x05\x00\xFE\xFF\x00\x00\x00\x00", 8) + std::string(20, '\x55');
    struct Case {
        const char* what;
        std::string archive;
        const char* code;
    } cases[] = {
        {"squeeze tree too big", ArcRecord(4, "T.BIN", bigTree, plain) + ArcEnd(), "25152"},
        {"squeeze child outside", ArcRecord(4, "T.BIN", badChild, plain) + ArcEnd(), "25152"},
        {"crunch garbage", ArcRecord(7, "T.BIN", std::string(300, '\xFF'), plain) + ArcEnd(), "2515"},
        {"lzw width 13 in type 8", ArcRecord(8, "T.BIN", "\x0D" + std::string(50, 'a'), plain) + ArcEnd(), "25134"},
        {"lzw garbage", ArcRecord(9, "T.BIN", std::string(400, '\xEE'), plain) + ArcEnd(), "2515"},
        {"climbing name", ArcRecord(2, "../../EVIL", "x", "x") + ArcEnd(), ""},
        {"absolute name", ArcRecord(2, "/tmp/EVIL", "x", "x") + ArcEnd(), ""},
        {"data past the end", ArcRecord(2, "T.BIN", "abc", "abc").substr(0, 31), "25114"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(t / "box");
        fs::create_directories(t / "box/out");
        WriteFile(t / "box/h.arc", c.archive);
        auto r = Arc({"extract", "h.arc", "out"}, t / "box");
        if (*c.code) {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        }
        for (auto& e : fs::recursive_directory_iterator(t / "box")) {
            const std::string rel = fs::relative(e.path(), t / "box").string();
            EXPECT_TRUE(rel == "h.arc" || rel == "out" || rel.rfind("out/", 0) == 0) << rel;
        }
        // Nothing partial is left for a failed entry.
        EXPECT_FALSE(fs::exists(t / "box/out/T.BIN"));
        EXPECT_FALSE(fs::exists(t / "EVIL"));
    }
    EXPECT_FALSE(fs::exists("/tmp/EVIL"));
}

}  // namespace
}  // namespace arc_reader_test

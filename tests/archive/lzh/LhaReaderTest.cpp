// The LHA reader and lister: archives made by jlha (every method it writes, header levels 0-2),
// fixtures made here (-lh1-, -lh4-, long level-2 headers, long extended headers) checked by lhasa,
// the corpus against its manifest, and hostile archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/lha/zivLha_Headers.h"
#include "../codecs/LzhTestSupport.h"
#include "support/TestSupport.h"
#include "LzhFormatTests.h"
#include "../writer/WriterFixture.h"

namespace lha_reader_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using vexlo::test::lzhformats::Tree;
using namespace vexlo::test::lzh;
using vexlo::test::writer::Arc;
using vexlo::test::writer::MakeTree;

namespace {

// A level-2 entry with extended headers of the caller's choice after the name (type, data).
std::string Level2Entry(const std::string& method, const std::string& name, const std::string& packed,
                        const std::string& original, const std::vector<std::pair<uint8_t, std::string>>& ext) {
    std::string body = method;
    PutLe(body, uint32_t(packed.size()), 4);
    PutLe(body, uint32_t(original.size()), 4);
    PutLe(body, 1744286400, 4);
    body.push_back(0x20);
    body.push_back(2);
    PutLe(body, Crc16Arc(original), 2);
    body.push_back('U');
    std::vector<std::pair<uint8_t, std::string>> all{{1, name}};
    all.insert(all.end(), ext.begin(), ext.end());
    for (auto& [type, data] : all) {
        PutLe(body, uint32_t(data.size() + 3), 2);
        body.push_back(char(type));
        body += data;
    }
    PutLe(body, 0, 2);
    std::string h;
    PutLe(h, uint32_t(body.size() + 2), 2);
    return h + body + packed;
}

std::string Text(size_t n, uint32_t seed) {
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 97) + ((x >> 8) % 7 == 0 ? "\n" : " ");
    }
    s.resize(n);
    return s;
}

}  // namespace

// jlha's archives of every method and header level: our extraction equals lha's and lhasa's.
TEST(LhaReader, JlhaArchivesExtractLikeTheTools) {
    for (const char* tool : {"lha", "lhasa"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    MakeTree(t.path());
    WriteFile(t / "src/sub/big.txt", Text(300000, 7));   // reaches past every window size
    for (const char* sw : {"ao5", "ao6", "ao7", "az", "ao50", "ao51", "ao52", "ao72", "az0"}) {
        SCOPED_TRACE(sw);
        Shell("rm -rf a.lzh ours theirs lhasa && mkdir theirs lhasa", t.path().string());
        ASSERT_EQ(Shell(std::string("lha ") + sw + " a.lzh src >/dev/null 2>&1", t.path().string()).exitCode, 0);
        auto r = Arc({"extract", "a.lzh", "ours"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Shell("cd theirs && lha x ../a.lzh >/dev/null 2>&1; cd ../lhasa && lhasa xq ../a.lzh", t.path().string());
        const auto ours = Tree(t / "ours");
        EXPECT_EQ(ours, Tree(t / "theirs"));
        EXPECT_EQ(ours, Tree(t / "lhasa"));
        EXPECT_EQ(ours.at("src/sub/big.txt").size(), 300000u);
        // The lister shows the same files with their sizes.
        auto l = Arc({"list", "a.lzh"}, t.path());
        EXPECT_EQ(l.exitCode, 0) << l.err;
        for (auto& [name, data] : ours) {
            if (name.back() == '/') continue;
            EXPECT_NE(l.out.find(name + "\t" + std::to_string(data.size()) + "\t"), std::string::npos) << name;
        }
    }
}

// Methods and headers jlha does not write, made here and checked by lhasa first.
TEST(LhaReader, GeneratedFixturesAgreeWithLhasa) {
    VEXLO_REQUIRE_TOOL("lhasa");
    TempDir t;
    const std::string a = Text(20000, 1), b = Text(9000, 2), c = Text(5000, 3), d = Text(3000, 4);
    const std::string lh4 = RunEncoder({12, 4}, a).packed;
    const std::string lh1 = LzhufEncode(b, false);
    const std::string lh5 = RunEncoder(vexlo::archive::LzhEncoder::kLh5, c).packed;
    // A folder extended header long enough to make the level-2 header pass 300 bytes, and one
    // unknown extended header of 300 bytes.
    const std::string longDir = std::string(120, 'd') + "\xff" + std::string(150, 'e');
    std::string arc;
    arc += LhaEntry("-lh4-", "four.txt", lh4, a, 0);
    arc += LhaEntry("-lh1-", "one.txt", lh1, b, 0);
    arc += Level2Entry("-lh5-", "deep.txt", lh5, c, {{2, longDir}});
    arc += Level2Entry("-lh1-", "ext.txt", LzhufEncode(d, false), d, {{0x7E, std::string(300, 'x')}});
    arc += LhaEntry("-lh4-", "two.txt", lh4, a, 2);
    arc.push_back('\0');
    WriteFile(t / "gen.lzh", arc);
    ASSERT_EQ(Shell("lhasa tq gen.lzh", t.path().string()).exitCode, 0);
    Shell("mkdir lhasa && cd lhasa && lhasa xq ../gen.lzh", t.path().string());
    auto r = Arc({"extract", "gen.lzh", "ours"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto ours = Tree(t / "ours");
    EXPECT_EQ(ours, Tree(t / "lhasa"));
    const std::string deep = std::string(120, 'd') + "/" + std::string(150, 'e') + "/deep.txt";
    ASSERT_TRUE(ours.count(deep));
    EXPECT_EQ(ours.at(deep), c);
    EXPECT_EQ(ours.at("four.txt"), a);
    EXPECT_EQ(ours.at("one.txt"), b);
    EXPECT_EQ(ours.at("ext.txt"), d);
    EXPECT_EQ(ours.at("two.txt"), a);
    auto l = Arc({"list", "gen.lzh"}, t.path());
    EXPECT_NE(l.out.find("ext.txt\t3000\t"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("two.txt\t20000\t"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("Frozen-1"), std::string::npos);
    EXPECT_NE(l.out.find("Frozen-4"), std::string::npos);
}

// Method ids are told apart whole: "-lz5-" and "-lh2-" are reported and the others extracted.
TEST(LhaReader, UnknownMethodIdsAreReportedAndPassedOver) {
    TempDir t;
    const std::string c = Text(4000, 9);
    const std::string lh5 = RunEncoder(vexlo::archive::LzhEncoder::kLh5, c).packed;
    std::string arc = LhaEntry("-lz5-", "lz5.txt", lh5, c, 0) + LhaEntry("-lh2-", "lh2.txt", lh5, c, 0) +
                      LhaEntry("-lh5-", "ok.txt", lh5, c, 0) + std::string(1, '\0');
    WriteFile(t / "m.lzh", arc);
    auto r = Arc({"extract", "m.lzh", "out"}, t.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("25326"), std::string::npos) << r.err;
    const auto out = Tree(t / "out");
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out.at("ok.txt"), c);
}

// Every LZH file of the corpus: the files, their bytes and links as the manifest says; where the
// manifest records an error, we report one too.
TEST(LhaReader, CorpusAgreesWithManifest) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus / "lha")) GTEST_SKIP() << "no corpus";
    std::ifstream mf(corpus / "MANIFEST.txt");
    std::string line, current;
    std::map<std::string, std::vector<std::string>> expect;
    while (std::getline(mf, line)) {
        if (line.rfind("== ./lha/", 0) == 0) current = line.substr(9);
        else if (line.rfind("== ", 0) == 0) current.clear();
        else if (!current.empty()) expect[current].push_back(line);
    }
    ASSERT_FALSE(expect.empty());
    // Names in Japanese code pages are not decoded (the OEM code page is CP866): only the bytes
    // of those files are compared.
    const std::set<std::string> bytesOnly{"read_format_lha_filename_cp932.lzh", "read_format_lha_filename_utf16.lzh"};
    for (auto& [file, lines] : expect) {
        SCOPED_TRACE(file);
        TempDir t;
        auto r = RunProgram({ArcBinary().string(), "extract", (corpus / "lha" / file).string(), (t / "x").string()});
        const auto ours = Tree(t / "x");
        std::multiset<std::string> theirHashes;
        bool error = false;
        for (std::string l : lines) {
            l.erase(0, l.find_first_not_of(' '));
            if (l.rfind("bsdtar-error", 0) == 0) {
                error = true;
                continue;
            }
            if (l.rfind("partial ", 0) == 0) l.erase(0, 8);
            if (l.rfind("link ", 0) == 0) {
                // "link ./dir2/symlink1 -> ../file1": kept as a file holding the target.
                const size_t arrow = l.find(" -> ");
                const std::string name = l.substr(7, arrow - 7), target = l.substr(arrow + 4);
                ASSERT_TRUE(ours.count(name)) << name;
                EXPECT_EQ(ours.at(name), target);
                continue;
            }
            const std::string hash = l.substr(0, 64), name = l.substr(68);
            theirHashes.insert(hash);
            if (bytesOnly.count(file)) continue;
            ASSERT_TRUE(ours.count(name)) << name;
            auto h = RunProgram({"sha256sum", (t / "x" / name).string()});
            EXPECT_EQ(h.out.substr(0, 64), hash) << name;
        }
        if (bytesOnly.count(file)) {
            std::multiset<std::string> got;
            for (auto& [n, d] : ours)
                if (n.back() != '/') got.insert(RunProgram({"sha256sum", (t / "x" / n).string()}).out.substr(0, 64));
            EXPECT_EQ(got, theirHashes);
        }
        if (error) EXPECT_NE(r.exitCode, 0);
        else EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// Hostile archives end with an error, quickly, and write nothing outside the target.
TEST(LhaReader, HostileArchivesEndWithAnErrorInsideTheTarget) {
    TempDir t;
    const std::string c = Text(6000, 5);
    const std::string lh5 = RunEncoder(vexlo::archive::LzhEncoder::kLh5, c).packed;
    // Level 1 with its first extended header running past the end of the file.
    std::string extAtEof = LhaEntry("-lh0-", "x.txt", "abc", "abc", 0);
    extAtEof[20] = 1;   // level 1: the CRC is followed by the OS id and the extended size
    {
        std::string body = extAtEof.substr(2, extAtEof.size() - 2 - 3);
        body.push_back('U');
        PutLe(body, 0x7000, 2);
        std::string h(1, char(body.size()));
        uint8_t sum = 0;
        for (unsigned char ch : body) sum = uint8_t(sum + ch);
        h.push_back(char(sum));
        extAtEof = h + body + "abc";
    }
    std::string badLengths = lh5;
    for (size_t i = 0; i < 8 && i < badLengths.size(); ++i) badLengths[i] = char(0xFF);
    const struct Case {
        const char* name;
        std::string archive;
        bool error = true;   // names are cleaned, not refused: ".." alone is no error
    } cases[] = {
        {"dot-dot names", LhaEntry("-lh0-", "../../evil.txt", "evil", "evil", 0) +
                              LhaEntry("-lh0-", "..\\..\\evil2.txt", "evil", "evil", 0) +
                              LhaEntry("-lh0-", "/tmp/abs.txt", "evil", "evil", 2) + std::string(1, '\0'),
         false},
        {"extended header at end of file", extAtEof},
        {"bad code lengths", LhaEntry("-lh5-", "bad.txt", badLengths, c, 0)},
        {"-lh1- claiming 4 GiB", [] {
             std::string e = LhaEntry("-lh1-", "huge.bin", std::string(100, '\x55'), "", 0);
             e[11] = e[12] = e[13] = e[14] = char(0xFF);
             return e;
         }()},
        {"truncated data", LhaEntry("-lh5-", "cut.txt", lh5.substr(0, lh5.size() / 2), c, 0)},
        {"header size byte too small", std::string("\x05\x00-lh0-", 7) + std::string(40, 'a')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Shell("rm -rf h.lzh box && mkdir -p box/target", t.path().string());
        WriteFile(t / "h.lzh", k.archive);
        auto r = Arc({"extract", "h.lzh", "box/target"}, t.path());
        EXPECT_EQ(r.exitCode != 0, k.error) << r.err;
        // Nothing beside the target, nothing in /tmp.
        for (auto& e : fs::recursive_directory_iterator(t / "box")) {
            const std::string rel = fs::relative(e.path(), t / "box").string();
            EXPECT_EQ(rel.rfind("target", 0), 0u) << rel;
        }
        EXPECT_FALSE(fs::exists(t / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
        auto l = Arc({"list", "h.lzh"}, t.path());
        (void)l;
    }
    // The names with ".." land inside the target.
    Shell("rm -rf box && mkdir -p box/target", t.path().string());
    WriteFile(t / "h.lzh", cases[0].archive);
    Arc({"extract", "h.lzh", "box/target"}, t.path());
    EXPECT_TRUE(fs::exists(t / "box/target/evil.txt"));
    EXPECT_TRUE(fs::exists(t / "box/target/tmp/abs.txt"));
}

// The lister: an HA archive is not an LHA archive; a 128-byte block in front is skipped.
// HA is listed only: an HA file that holds an LHA header instead of its entries lists as damaged,
// and nothing extracts it.
TEST(LhaLister, HaIsListedOnlyAndPrefixedArchivesList) {
    TempDir t;
    WriteFile(t / "a.ha", std::string("HA\x01\x00", 4) + std::string("\x20-lh0-", 6) + std::string(40, 'x'));
    EXPECT_EQ(vexlo::archive::RecogniseArchive((t / "a.ha").string()), vexlo::archive::atHA);
    auto r = Arc({"list", "a.ha"}, t.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("25114"), std::string::npos) << r.err;
    auto e = Arc({"extract", "a.ha", "out"}, t.path());
    EXPECT_NE(e.exitCode, 0);
    EXPECT_NE(e.err.find("25244"), std::string::npos) << e.err;
    EXPECT_EQ(vexlo::archive::CreateReader(vexlo::archive::atHA), nullptr);

    const std::string c = Text(3000, 8);
    WriteFile(t / "p.lzh", std::string(128, '\0') + LhaEntry("-lh0-", "p.txt", c, c, 0) + std::string(1, '\0'));
    auto l = Arc({"list", "p.lzh"}, t.path());
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("p.txt\t3000\t3000\t"), std::string::npos) << l.out;
    auto x = Arc({"extract", "p.lzh", "out"}, t.path());
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(ReadFile(t / "out/p.txt"), c);
}

// The header walk stops at a header whose lengths do not fit, never loops.
TEST(LhaHeaders, WalkRefusesHeadersThatDoNotFit) {
    using namespace vexlo::archive;
    const std::string c = "data";
    std::string good = LhaEntry("-lh0-", "n", c, c, 2);
    // The level-2 header size made smaller than its fixed part.
    std::string small = good;
    small[0] = 10;
    small[1] = 0;
    // The first extended header's size pointing past the header size.
    std::string over = good;
    over[24] = char(0xF0);
    for (const std::string& a : {small, over}) {
        TMemoryStream32 s;
        s.Write(a.data(), int64_t(a.size()));
        TLzhEntry e;
        EXPECT_EQ(ReadLhaEntry(&s, 0, int64_t(a.size()), false, e), LhaStep::Broken);
    }
    TMemoryStream32 s;
    s.Write(good.data(), int64_t(good.size()));
    TLzhEntry e;
    ASSERT_EQ(ReadLhaEntry(&s, 0, int64_t(good.size()), false, e), LhaStep::Entry);
    EXPECT_EQ(e.Name, "n");
    EXPECT_EQ(e.Packed, 4u);
    EXPECT_EQ(e.NextPos, int64_t(good.size()));
    EXPECT_EQ(ReadLhaEntry(&s, e.NextPos, int64_t(good.size()), false, e), LhaStep::End);
}

}  // namespace
}  // namespace lha_reader_test

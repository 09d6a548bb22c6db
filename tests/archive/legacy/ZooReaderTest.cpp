// The ZOO reader and lister against unar: stored, LZD and -lh5- entries from the generator,
// long names and folders, deleted entries, and hostile chains.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/codecs/LzhEncoder.h"
#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "../lzh/LzhFormatTests.h"
#include "../writer/WriterFixture.h"
#include "LegacyFixtures.h"
#include "support/TestSupport.h"

namespace zoo_reader_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using namespace vexlo::test::legacy;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;

namespace {

std::string Lh5(const std::string& d) {
    using vexlo::archive::LzhEncoder;
    std::string out;
    LzhEncoder::Options o;
    o.giveUpWhenNotSmaller = false;
    LzhEncoder enc(LzhEncoder::kLh5, [&out](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }, o);
    enc.Write(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    enc.Finish();
    return out;
}

std::string Pack(int method, const std::string& d) {
    return method == 0 ? d : method == 1 ? LzdEncode(d) : Lh5(d);
}

std::map<std::string, std::string> Samples() {
    std::string text, rnd(40000, '\0'), big;
    for (int i = 0; i < 20000; ++i) text += "zoo line " + std::to_string(i * 13 % 977) + "\n";
    uint32_t x = 11;
    for (auto& c : rnd) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    // Long enough for LZD to fill its table and clear it more than once.
    for (int i = 0; i < 400; ++i) big += rnd.substr(size_t(i * 37 % 30000), 300) + text.substr(size_t(i * 101), 200);
    return {{"TEXT.TXT", text}, {"RND.BIN", rnd}, {"BIG.BIN", big}, {"EMPTY.TXT", ""}, {"ONE.TXT", "x"}};
}

}  // namespace

// Every method, checked by lsar and unar first; our extraction equals unar's and the originals;
// long names and folders come from the variable part; the lister agrees.
TEST(ZooReader, GeneratedArchivesExtractLikeUnar) {
    VEXLO_REQUIRE_TOOL("unar");
    VEXLO_REQUIRE_TOOL("lsar");
    TempDir t;
    std::vector<ZooItem> items;
    std::map<std::string, std::string> expect;
    for (int m = 0; m <= 2; ++m)
        for (auto& [name, data] : Samples()) {
            const std::string n = "M" + std::to_string(m) + name.substr(0, 4) + ".BIN";
            items.push_back({m, n, Pack(m, data), data, "", ""});
            expect[n] = data;
        }
    items.push_back({1, "LONGNA~1.TXT", Pack(1, "long name\n"), "long name\n", "Long name.text", "docs/sub"});
    expect["docs/sub/Long name.text"] = "long name\n";
    WriteFile(t / "g.zoo", ZooArchive(items));
    auto ls = RunProgram({"lsar", "-t", (t / "g.zoo").string()});
    EXPECT_EQ(ls.exitCode, 0) << ls.out << ls.err;
    auto r = Arc({"extract", "g.zoo", "ours"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto ours = Tree(t / "ours");
    std::map<std::string, std::string> files;
    for (auto& [k, v] : ours)
        if (k.back() != '/') files[k] = v;
    EXPECT_EQ(TreeDiff(files, expect), "");
    // unar carries LZD state from one entry to the next (it fails or crashes on some sequences), so
    // it checks every entry in an archive of its own.
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string n = "e" + std::to_string(i);
        WriteFile(t / (n + ".zoo"), ZooArchive({items[i]}));
        Shell("unar -q -o " + n + " " + n + ".zoo >/dev/null 2>&1", t.path().string());
        const auto theirs = Tree(t / n);
        const std::string want = items[i].longName.empty() ? items[i].name : items[i].folder + "/" + items[i].longName;
        ASSERT_TRUE(theirs.count(want)) << want;
        EXPECT_TRUE(theirs.at(want) == files[want]) << want;
    }
    auto l = Arc({"list", "g.zoo"}, t.path());
    EXPECT_EQ(l.exitCode, 0) << l.err;
    EXPECT_NE(l.out.find("M1BIG..BIN\t"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("docs/sub/Long name.text\t10\t"), std::string::npos) << l.out;
}

// Deleted entries are passed over by the lister and the reader; an unknown method is reported and
// the next entry still comes out; header fields that disagree list and extract nothing.
TEST(ZooReader, DeletedEntriesMethodsAndHeaders) {
    using namespace vexlo::archive;
    TempDir t;
    std::vector<ZooItem> items{{0, "A.TXT", "alive", "alive", "", ""},
                               {0, "GONE.TXT", "gone", "gone", "", "", true},
                               {7, "ODD.BIN", "zzzz", "zzzz", "", ""},
                               {1, "B.TXT", LzdEncode("bbbbbbbbbb"), "bbbbbbbbbb", "", ""}};
    WriteFile(t / "d.zoo", ZooArchive(items));
    auto r = Arc({"extract", "d.zoo", "out"}, t.path());
    EXPECT_NE(r.err.find("25326"), std::string::npos) << r.err;
    EXPECT_EQ(TreeDiff(Tree(t / "out"), {{"A.TXT", "alive"}, {"B.TXT", "bbbbbbbbbb"}}), "");
    TRuzOV l;
    std::vector<std::string> names;
    l.FileSpec = {"*"};
    l.OnRead = [&](TObject*, int64_t, int n) { names.push_back(l.FileName + "#" + std::to_string(n)); };
    l.SetArchiveFile((t / "d.zoo").string());
    ASSERT_EQ(l.ArcType(), atZoo);
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT#1", "ODD.BIN#2", "B.TXT#3"}));

    std::string bad = ZooArchive(items);
    bad[28] ^= 1;   // the negated first-entry field no longer agrees
    WriteFile(t / "bad.zoo", bad);
    r = Arc({"extract", "bad.zoo", "out2"}, t.path());
    EXPECT_FALSE(fs::exists(t / "out2/A.TXT"));
}

// Hostile chains and data: a chain that comes back to an earlier entry, an entry pointing past the
// end, LZD codes past the table, names climbing out: an error, no hang, nothing outside the target.
TEST(ZooReader, HostileArchivesEndWithAnError) {
    TempDir t;
    const std::string plain(3000, 'z');
    std::vector<ZooItem> two{{0, "A.TXT", "aaaa", "aaaa", "", ""}, {0, "B.TXT", "bbbb", "bbbb", "", ""}};
    std::string cyclic = ZooArchive(two);
    // B's next position points back at A.
    const size_t b = 42 + 58 + 4;
    cyclic.replace(b + 6, 4, std::string("\x2A\x00\x00\x00", 4));
    std::string past = ZooArchive(two);
    past.replace(42 + 24, 4, std::string("\xFF\xFF\xFF\x00", 4));
    std::string lzd = ZooArchive({{1, "L.BIN", std::string(600, '\xFF'), plain, "", ""}});
    std::string climb = ZooArchive({{0, "X.TXT", "evil", "evil", "x.txt", "../../.."}});
    struct Case {
        const char* what;
        std::string archive;
        const char* code;
    } cases[] = {
        {"cyclic chain", cyclic, "25114"},
        {"data past the end", past, "25114"},
        {"LZD garbage", lzd, "2515"},
        {"climbing folder", climb, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(t / "box");
        fs::create_directories(t / "box/out");
        WriteFile(t / "box/h.zoo", c.archive);
        auto r = Arc({"extract", "h.zoo", "out"}, t / "box");
        if (*c.code) {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        }
        auto l = Arc({"list", "h.zoo"}, t / "box");
        for (auto& e : fs::recursive_directory_iterator(t / "box")) {
            const std::string rel = fs::relative(e.path(), t / "box").string();
            EXPECT_TRUE(rel == "h.zoo" || rel == "out" || rel.rfind("out/", 0) == 0) << rel;
        }
        EXPECT_FALSE(fs::exists(t / "box/out/L.BIN"));
    }
    EXPECT_FALSE(fs::exists(t / "x.txt"));
}

// Entries whose packed data lie over one another (every entry pointing at the same LZD stream, or
// one starting inside another's data) would expand a small archive many times over: the archive
// is refused with an error and nothing is written.
TEST(ZooReader, OverlappingEntryDataIsRefusedBeforeAnythingIsWritten) {
    TempDir t;
    const std::string plain(200000, 'z');
    const std::string packed = LzdEncode(plain);
    std::vector<ZooItem> items;
    for (int i = 0; i < 40; ++i) items.push_back({1, "B" + std::to_string(i) + ".BIN", packed, plain, "", ""});
    // Entry i's header lies at 42 + i * (58 + packed); its data position field at +10.
    const size_t step = 58 + packed.size();
    auto dataField = [&](size_t i) { return 42 + i * step + 10; };
    std::string same = ZooArchive(items);
    for (size_t i = 1; i < items.size(); ++i) {
        std::string v;
        Le32(v, uint32_t(42 + 58));
        same.replace(dataField(i), 4, v);
    }
    std::string partial = ZooArchive({items[0], items[1]});
    std::string v;
    Le32(v, uint32_t(42 + 58 + packed.size() / 2));
    partial.replace(dataField(1), 4, v);
    const struct {
        const char* what;
        std::string archive;
    } cases[] = {{"same data", same}, {"partial overlap", partial}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.archive.size(), 100000u);
        fs::remove_all(t / "box");
        fs::create_directories(t / "box/out");
        WriteFile(t / "box/b.zoo", c.archive);
        auto r = Arc({"extract", "b.zoo", "out"}, t / "box");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("25115"), std::string::npos) << r.err;
        size_t written = 0;
        for (auto& e : fs::recursive_directory_iterator(t / "box/out")) written += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(written, 0u);
    }
    // The same entries each with its own data come out whole.
    WriteFile(t / "ok.zoo", ZooArchive({items[0], items[1]}));
    auto ok = Arc({"extract", "ok.zoo", "ok"}, t.path());
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(fs::file_size(t / "ok/B1.BIN"), plain.size());
}

}  // namespace
}  // namespace zoo_reader_test

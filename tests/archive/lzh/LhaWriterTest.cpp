// The LHA writer: archives that lhasa, 7zz and lha accept and extract like us; updates that keep
// every other entry byte for byte; names and sizes that do not fit refused with an error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "archive/core/zivRuzOV.h"
#include "archive/core/zivStreams.h"
#include "archive/formats/lha/zivLha_Headers.h"
#include "../writer/WriterFixture.h"
#include "support/TestSupport.h"
#include "LzhFormatTests.h"

namespace lha_writer_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;
using vexlo::test::writer::MakeTree;

namespace {

// Every entry of an archive as "name -> its header and data bytes", and the headers' levels.
std::map<std::string, std::string> EntryBytes(const fs::path& file, std::vector<int>* levels = nullptr) {
    using namespace vexlo::archive;
    std::map<std::string, std::string> m;
    const std::string a = ReadFile(file);
    TMemoryStream32 s;
    s.Write(a.data(), int64_t(a.size()));
    int64_t pos = 0;
    TLzhEntry e;
    while (ReadLhaEntry(&s, pos, int64_t(a.size()), false, e) == LhaStep::Entry) {
        m[e.Name] = a.substr(size_t(e.HeaderPos), size_t(e.NextPos - e.HeaderPos));
        if (levels) levels->push_back(e.Level);
        pos = e.NextPos;
    }
    return m;
}

}  // namespace

// Our archives (-lh5-, -lh6-, stored, empty folders, Cyrillic names) pass lhasa t and 7zz t and
// extract the same with them as with us; every header's checksum is right.
TEST(LhaWriter, PeersAcceptAndExtractTheSameFiles) {
    for (const char* tool : {"lhasa", "7zz"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    MakeTree(t.path());
    for (const char* method : {"lh5", "lh6", "store"}) {
        SCOPED_TRACE(method);
        Shell("rm -rf a.lzh ours lhasa z && mkdir lhasa z", t.path().string());
        auto w = Arc({"add", "a.lzh", "-m", method, "--empty-dirs", "src"}, t.path());
        ASSERT_EQ(w.exitCode, 0) << w.err;
        EXPECT_EQ(Shell("lhasa tq a.lzh", t.path().string()).exitCode, 0);
        EXPECT_EQ(Shell("7zz t -bd a.lzh >/dev/null", t.path().string()).exitCode, 0);
        Shell("cd lhasa && lhasa xq ../a.lzh; cd ../z && 7zz x -bd ../a.lzh >/dev/null", t.path().string());
        auto x = Arc({"extract", "a.lzh", "ours"}, t.path());
        EXPECT_EQ(x.exitCode, 0) << x.err;
        const auto ours = Tree(t / "ours");
        EXPECT_EQ(ours, Tree(t / "lhasa"));
        EXPECT_EQ(ours, Tree(t / "z"));
        EXPECT_EQ(Tree(t / "ours/src"), Tree(t / "src"));
        EXPECT_TRUE(ours.count("src/empty/"));
        EXPECT_TRUE(ours.count("src/sub/Привет мир.txt"));
        // Methods as asked (incompressible files stored), checksums right.
        const std::string a = ReadFile(t / "a.lzh");
        const std::string id = std::string("-") + (method[0] == 's' ? "lh0" : method) + "-";
        EXPECT_NE(a.find(id), std::string::npos);
        std::vector<int> levels;
        auto entries = EntryBytes(t / "a.lzh", &levels);
        for (int l : levels) EXPECT_EQ(l, 0);
        for (auto& [name, bytes] : entries) {
            const size_t len = uint8_t(bytes[0]) + 2;
            EXPECT_EQ(uint8_t(bytes[1]), vexlo::archive::LhaHeaderChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), len))
                << name;
        }
        EXPECT_EQ(a.back(), '\0');
    }
}

// jlha reads our -lh5-/-lh6- archives (ASCII names; jlha does not decode UTF-8 names).
TEST(LhaWriter, JlhaExtractsOurArchives) {
    VEXLO_REQUIRE_TOOL("lha");
    TempDir t;
    fs::create_directories(t / "src/d");
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "row " + std::to_string(i % 313) + "\n";
    WriteFile(t / "src/text.txt", text);
    WriteFile(t / "src/d/small.txt", "small\n");
    for (const char* method : {"lh5", "lh6"}) {
        SCOPED_TRACE(method);
        Shell("rm -rf a.lzh theirs && mkdir theirs", t.path().string());
        ASSERT_EQ(Arc({"add", "a.lzh", "-m", method, "src"}, t.path()).exitCode, 0);
        Shell("cd theirs && lha x ../a.lzh >/dev/null 2>&1", t.path().string());
        EXPECT_EQ(Tree(t / "theirs/src"), Tree(t / "src"));
    }
}

// Adding, refreshing and deleting keep every other entry byte for byte, also entries that another
// tool wrote with level-1 and level-2 headers.
TEST(LhaWriter, UpdatesKeepOtherEntriesByteIdentical) {
    VEXLO_REQUIRE_TOOL("lha");
    TempDir t;
    fs::create_directories(t / "src");
    for (int i = 0; i < 4; ++i) WriteFile(t / ("src/f" + std::to_string(i) + ".txt"), std::string(5000 + i * 100, char('a' + i)));
    for (const char* level : {"ao52", "ao51", "ao50"}) {
        SCOPED_TRACE(level);
        Shell("rm -f a.lzh && lha " + std::string(level) + " a.lzh src/f0.txt src/f1.txt src/f2.txt >/dev/null 2>&1",
              t.path().string());
        const auto before = EntryBytes(t / "a.lzh");
        ASSERT_EQ(before.size(), 3u);
        // Add a file.
        ASSERT_EQ(Arc({"add", "a.lzh", "src/f3.txt"}, t.path()).exitCode, 0);
        auto after = EntryBytes(t / "a.lzh");
        ASSERT_EQ(after.size(), 4u);
        for (auto& [n, b] : before) EXPECT_EQ(after.at(n), b) << n;
        // Replace one (newer content), the others stay.
        WriteFile(t / "src/f1.txt", std::string(7000, 'z'));
        ASSERT_EQ(Arc({"add", "a.lzh", "src/f1.txt"}, t.path()).exitCode, 0);
        after = EntryBytes(t / "a.lzh");
        for (const char* n : {"src/f0.txt", "src/f2.txt"}) EXPECT_EQ(after.at(n), before.at(n)) << n;
        // Delete one.
        ASSERT_EQ(Arc({"delete", "a.lzh", "src/f2.txt"}, t.path()).exitCode, 0);
        auto del = EntryBytes(t / "a.lzh");
        EXPECT_EQ(del.size(), 3u);
        EXPECT_FALSE(del.count("src/f2.txt"));
        for (auto& [n, b] : del) EXPECT_EQ(b, after.at(n)) << n;
        auto x = Arc({"extract", "a.lzh", "out"}, t.path());
        EXPECT_EQ(x.exitCode, 0) << x.err;
        EXPECT_EQ(ReadFile(t / "out/src/f1.txt"), std::string(7000, 'z'));
        Shell("rm -rf out", t.path().string());
        WriteFile(t / "src/f1.txt", std::string(5100, 'b'));
    }
    // Deleting everything leaves just the end mark.
    ASSERT_EQ(Arc({"delete", "a.lzh", "*"}, t.path()).exitCode, 0);
    EXPECT_EQ(ReadFile(t / "a.lzh"), std::string(1, '\0'));
}

// A name longer than a level-0 header holds and a file of 4 GiB are refused with an error; the
// other files are packed.
TEST(LhaWriter, NamesAndSizesThatDoNotFitAreRefused) {
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src/ok.txt", "fine\n");
    const std::string longName = std::string(240, 'n') + ".txt";
    WriteFile(t / "src" / longName, "long\n");
    auto w = Arc({"add", "a.lzh", "src"}, t.path());
    EXPECT_NE(w.exitCode, 0);
    EXPECT_NE(w.err.find("25245"), std::string::npos) << w.err;
    // The folder named to be packed has an entry of its own (its mode): the file entries are
    // the one that fits.
    auto entries = EntryBytes(t / "a.lzh");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count("src/"));
    EXPECT_TRUE(entries.count("src/ok.txt"));

    // A sparse file of exactly 4 GiB costs no space.
    {
        const fs::path big = t / "big/huge.bin";
        fs::create_directories(big.parent_path());
        WriteFile(big, "");
        ASSERT_EQ(::truncate(big.c_str(), off_t(1) << 32), 0);
    }
    auto b = Arc({"add", "b.lzh", "-m", "store", "big", "src/ok.txt"}, t.path());
    EXPECT_NE(b.exitCode, 0);
    EXPECT_NE(b.err.find("4 GiB"), std::string::npos) << b.err;
    auto be = EntryBytes(t / "b.lzh");
    EXPECT_EQ(be.size(), 2u);
    EXPECT_TRUE(be.count("big/"));
    EXPECT_TRUE(be.count("src/ok.txt"));
}

// A file that starts with incompressible bytes but packs well after them is packed, not stored.
TEST(LhaWriter, FileStartingIncompressibleIsStillPacked) {
    TempDir t;
    std::string data(70000, '\0');
    uint32_t x = 7;
    for (auto& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (int i = 0; i < 20000; ++i) data += "the same line again and again\n";
    fs::create_directories(t / "src");
    WriteFile(t / "src/mixed.bin", data);
    ASSERT_EQ(Arc({"add", "a.lzh", "-m", "lh5", "src"}, t.path()).exitCode, 0);
    // The file's entry and the named folder's own ("-lhd-", which keeps its mode).
    const auto entries = EntryBytes(t / "a.lzh");
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_TRUE(entries.count("src/"));
    EXPECT_EQ(entries.at("src/").substr(2, 5), "-lhd-");
    ASSERT_TRUE(entries.count("src/mixed.bin"));
    const std::string& e = entries.at("src/mixed.bin");
    EXPECT_EQ(e.substr(2, 5), "-lh5-");
    EXPECT_LT(e.size(), data.size() / 2);
    auto x2 = Arc({"extract", "a.lzh", "out"}, t.path());
    EXPECT_EQ(x2.exitCode, 0) << x2.err;
    EXPECT_EQ(ReadFile(t / "out/src/mixed.bin"), data);
}

}  // namespace
}  // namespace lha_writer_test

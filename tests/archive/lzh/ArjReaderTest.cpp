// The ARJ reader and lister against arj itself: every method, garbled entries, volume sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/arj/zivUnArj.h"
#include "../writer/WriterFixture.h"
#include "support/TestSupport.h"
#include "LzhFormatTests.h"

namespace arj_reader_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;
using vexlo::test::lzhformats::Tree;
using vexlo::test::writer::Arc;

namespace {

// src/ with text, random bytes (incompressible), an empty file and a subfolder.
void MakeArjTree(const fs::path& root) {
    fs::create_directories(root / "src/sub");
    std::string text, rnd(90000, '\0');
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7 % 1000) + " of text\n";
    uint32_t x = 99;
    for (auto& c : rnd) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    WriteFile(root / "src/text.txt", text);
    WriteFile(root / "src/random.bin", rnd);
    WriteFile(root / "src/empty.txt", "");
    WriteFile(root / "src/sub/small.txt", "small\n");
}

}  // namespace

// arj a -m0 .. -m4: our extraction equals arj x.
TEST(ArjReader, EveryMethodExtractsLikeArj) {
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    MakeArjTree(t.path());
    for (int m = 0; m <= 4; ++m) {
        SCOPED_TRACE(m);
        Shell("rm -rf a.arj ours theirs && mkdir theirs", t.path().string());
        ASSERT_EQ(Shell("cd src && arj a -y -r -m" + std::to_string(m) + " ../a.arj '*' >/dev/null", t.path().string()).exitCode, 0);
        auto r = Arc({"extract", "a.arj", "ours"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Shell("cd theirs && arj x -y ../a.arj >/dev/null", t.path().string());
        const auto ours = Tree(t / "ours");
        EXPECT_EQ(ours, Tree(t / "theirs"));
        EXPECT_EQ(ours.size(), 5u);
        auto l = Arc({"list", "a.arj"}, t.path());
        EXPECT_EQ(l.exitCode, 0) << l.err;
        EXPECT_NE(l.out.find("sub/small.txt\t6\t"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("random.bin\t90000\t"), std::string::npos) << l.out;
    }
}

// Garbled entries: the right password gives arj's bytes (the keystream starts with the password's
// first byte in every entry); a wrong one fails every entry with data (CRC) and writes nothing.
TEST(ArjReader, GarbledEntriesNeedTheRightPassword) {
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    MakeArjTree(t.path());
    for (int m : {0, 1, 4}) {
        SCOPED_TRACE(m);
        Shell("rm -rf a.arj ours bad theirs && mkdir theirs", t.path().string());
        ASSERT_EQ(Shell("cd src && arj a -y -r -gLongerSecret9 -m" + std::to_string(m) + " ../a.arj '*' >/dev/null",
                        t.path().string()).exitCode, 0);
        auto r = Arc({"extract", "a.arj", "ours", "-p", "LongerSecret9"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Shell("cd theirs && arj x -y -gLongerSecret9 ../a.arj >/dev/null", t.path().string());
        EXPECT_EQ(Tree(t / "ours"), Tree(t / "theirs"));
        auto l = Arc({"list", "a.arj"}, t.path());
        EXPECT_NE(l.out.find("\t1\n"), std::string::npos) << l.out;   // listed as encrypted
        auto w = Arc({"extract", "a.arj", "bad", "-p", "longerSecret9"}, t.path());
        EXPECT_NE(w.exitCode, 0);
        EXPECT_NE(w.err.find("25151"), std::string::npos) << w.err;
        // Only the empty file (no data to tell a password by) comes out.
        for (auto& [name, data] : Tree(t / "bad")) EXPECT_TRUE(name.back() == '/' || name == "empty.txt") << name;
    }
}

// A set of three volumes: the file split over them comes out whole; the lister lists the first
// volume's files once.
TEST(ArjReader, VolumeSetsExtractLikeArj) {
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    MakeArjTree(t.path());
    ASSERT_EQ(Shell("cd src && arj a -y -r -m1 -v50K ../v.arj '*' >/dev/null", t.path().string()).exitCode, 0);
    ASSERT_TRUE(fs::exists(t / "v.a01"));
    ASSERT_TRUE(fs::exists(t / "v.a02"));
    Shell("mkdir theirs && cd theirs && arj x -y -v ../v.arj >/dev/null", t.path().string());
    auto r = Arc({"extract", "v.arj", "ours"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Tree(t / "ours"), Tree(t / "theirs"));
    EXPECT_EQ(Tree(t / "ours").at("random.bin").size(), 90000u);
    EXPECT_EQ(vexlo::archive::TUnARJ::ArjVolumeName("/x/v.arj", 1), "/x/v.a01");
    EXPECT_EQ(vexlo::archive::TUnARJ::ArjVolumeName("/x/v.arj", 12), "/x/v.a12");
}

// A missing volume is asked for through OnNextVolume; Cancel stops cleanly and the file that
// needed it is not left behind.
TEST(ArjReader, MissingVolumeAsksAndCancelStops) {
    VEXLO_REQUIRE_TOOL("arj");
    using namespace vexlo::archive;
    TempDir t;
    MakeArjTree(t.path());
    ASSERT_EQ(Shell("cd src && arj a -y -r -m1 -v50K ../v.arj '*' >/dev/null && mkdir ../lone && mv ../v.arj ../lone/",
                    t.path().string()).exitCode, 0);
    auto reader = CreateReader(RecogniseArchive((t / "lone/v.arj").string()));
    ASSERT_NE(reader, nullptr);
    reader->SetArchiveFile((t / "lone/v.arj").string());
    reader->SetExtractDir((t / "out").string());
    int asked = 0, errors = 0;
    std::string askedName;
    reader->OnNextVolume = [&](TObject*, std::string& name, int, bool, bool& cancel) {
        ++asked;
        askedName = name;
        cancel = true;
    };
    reader->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int) { ++errors; };
    reader->Extract();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedName, (t / "lone/v.a01").string());
    EXPECT_GT(errors, 0);
    // Only files that lie wholly in the first volume are there, no partial file.
    for (auto& [name, data] : Tree(t / "out")) {
        if (name.back() == '/') continue;
        EXPECT_NE(name.find(".vexlo-"), 0u) << name;
        if (name == "random.bin") EXPECT_EQ(data.size(), 90000u);
    }
    EXPECT_FALSE(fs::exists(t / "out/random.bin") && ReadFile(t / "out/random.bin").size() != 90000u);
}

// Damaged headers end the walk with an error; a truncated entry fails; nothing outside the target.
TEST(ArjReader, DamagedArchivesEndWithAnError) {
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    MakeArjTree(t.path());
    ASSERT_EQ(Shell("cd src && arj a -y -m1 ../a.arj text.txt >/dev/null", t.path().string()).exitCode, 0);
    const std::string good = ReadFile(t / "a.arj");
    std::string flipped = good;
    flipped[50] = char(flipped[50] ^ 0x40);   // inside the first file header: its CRC no longer fits
    const std::string cut = good.substr(0, good.size() / 2);
    std::string garbage = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) garbage[i] = char(0xFF);
    for (const std::string& a : {flipped, cut, garbage}) {
        Shell("rm -rf box && mkdir -p box/target", t.path().string());
        WriteFile(t / "d.arj", a);
        auto r = Arc({"extract", "d.arj", "box/target"}, t.path());
        EXPECT_NE(r.exitCode, 0);
        for (auto& e : fs::recursive_directory_iterator(t / "box"))
            EXPECT_EQ(fs::relative(e.path(), t / "box").string().rfind("target", 0), 0u);
        EXPECT_FALSE(fs::exists(t / "box/target/text.txt") &&
                     ReadFile(t / "box/target/text.txt") != ReadFile(t / "src/text.txt"));
    }
}

// arj on this system stores Unix seconds: odd seconds are kept, in the listing and on the
// extracted files, as arj x keeps them.
TEST(ArjReader, UnixTimesKeepTheirOddSeconds) {
    VEXLO_REQUIRE_TOOL("arj");
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src/odd.txt", "odd\n");
    WriteFile(t / "src/even.txt", "even\n");
    ASSERT_EQ(Shell("touch -d '2024-03-01 16:34:55' src/odd.txt && touch -d '2024-03-01 16:34:54' src/even.txt",
                    t.path().string()).exitCode, 0);
    ASSERT_EQ(Shell("cd src && arj a -y ../t.arj odd.txt even.txt >/dev/null", t.path().string()).exitCode, 0);
    ASSERT_EQ(Shell("mkdir theirs && cd theirs && arj x -y ../t.arj >/dev/null", t.path().string()).exitCode, 0);
    auto r = Arc({"extract", "t.arj", "ours"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto l = Arc({"list", "t.arj"}, t.path());
    for (const char* name : {"odd.txt", "even.txt"}) {
        SCOPED_TRACE(name);
        const auto want = fs::last_write_time(t / "src" / name);
        EXPECT_EQ(fs::last_write_time(t / "theirs" / name), want);   // the oracle
        EXPECT_EQ(fs::last_write_time(t / "ours" / name), want);
    }
    EXPECT_NE(l.out.find("odd.txt\t4\t"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("2024-03-01 16:34:55"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("2024-03-01 16:34:54"), std::string::npos) << l.out;
}

}  // namespace
}  // namespace arj_reader_test

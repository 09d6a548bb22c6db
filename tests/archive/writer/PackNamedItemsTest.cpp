// vexlo-arc add packs each name given as that file or folder, never as a mask, for every kind it
// writes; it makes a real compressed tar of ".tar.gz"; it refuses a password for a kind without
// encryption; and a run that fails leaves an existing archive as it was, byte for byte.
#include <algorithm>

#include "support/PeerListings.h"
#include "tests/archive/writer/WriterFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

namespace pack_named_items_test {
namespace {

namespace {

// A file with its folders.
void Put(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    vexlo::test::WriteFile(p, data);
}

namespace fs = std::filesystem;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
using vexlo::test::writer::Arc;
using namespace vexlo::test::listings;

struct Kind {
    const char* ext;
    std::vector<std::string> list;   // the system's tool, the archive appended
    Names (*parse)(const std::string&);
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {".zip", {"unzip", "-Z1"}, FileLines},   {".tar", {"tar", "-tf"}, FileLines},
        {".tar.gz", {"tar", "-tzf"}, FileLines}, {".tgz", {"tar", "-tzf"}, FileLines},
        {".tar.bz2", {"tar", "-tjf"}, FileLines}, {".lzh", {"lhasa", "l"}, LhaNames},
        {".cab", {"cabextract", "-l"}, CabNames},
    };
    return kinds;
}

void MakeFolder(const fs::path& l) {
    fs::create_directories(l / "Docs" / "sub");
    Put(l / "Docs" / "one.txt", "one");
    Put(l / "Docs" / "sub" / "three.txt", "three");
    // Hidden ones are part of the folder too.
    Put(l / "Docs" / ".dotfile", "dot");
    Put(l / "Docs" / ".hid" / "h.txt", "hidden folder's file");
    Put(l / "readme.txt", "public readme");
    Put(l / "other folder" / "readme.txt", "private text");
    for (const char* n : {"a?.txt", "ab.txt", "ac.txt", "b*.txt", "bb.txt", "[x].txt", "x.txt", "-n.txt", "n.txt"})
        Put(l / n, std::string("text of ") + n);
}

}  // namespace

TEST(PackNamedItems, EveryKindTakesTheNamesGivenAndNothingElse) {
    struct Selection {
        std::vector<std::string> names;
        Names expected;
    };
    const std::vector<Selection> selections = {
        {{"Docs", "readme.txt"}, {"Docs/.dotfile", "Docs/.hid/h.txt", "Docs/one.txt", "Docs/sub/three.txt", "readme.txt"}},
        {{"a?.txt"}, {"a?.txt"}},
        {{"--", "b*.txt", "[x].txt", "-n.txt"}, {"b*.txt", "[x].txt", "-n.txt"}},
    };
    TempDir t;
    MakeFolder(t.path());
    int n = 0;
    for (const Kind& kind : Kinds()) {
        if (!vexlo::test::HaveTool(kind.list[0])) continue;
        for (const Selection& s : selections) {
            const std::string archive = (t.path() / ("out" + std::to_string(++n) + kind.ext)).string();
            SCOPED_TRACE(archive);
            std::vector<std::string> args{"add", archive};
            args.insert(args.end(), s.names.begin(), s.names.end());
            const auto r = Arc(args, t.path());
            EXPECT_EQ(r.exitCode, 0) << r.err;
            std::vector<std::string> list = kind.list;
            list.push_back(archive);
            const Names got = kind.parse(RunProgram(list).out);
            EXPECT_EQ(got, s.expected) << Joined(got);
        }
    }
}

// What cannot be done as asked is refused with exit 2 and the reason, and nothing is made or
// changed: a name whose kind is not written here (never a ZIP under it), adding to an existing
// compressed file, several names or a folder for a file that holds one.
TEST(PackNamedItems, WhatCannotBeDoneAsAskedIsRefusedAndNothingMade) {
    struct Case {
        std::string archive;
        std::vector<std::string> names;
        bool exists;          // made beforehand: gzip or bzip2 of "g"
        const char* said;     // in the message
    };
    const std::vector<Case> cases = {
        {"u.7z", {"readme.txt"}, false, "\".7z\""},
        {"p.7z", {"-p", "pw", "readme.txt"}, false, "\".7z\""},
        {"u.rar", {"readme.txt"}, false, "\".rar\""},
        {"u.tar.xz", {"readme.txt"}, false, "\".tar.xz\""},
        {"u.txz", {"readme.txt"}, false, "\".txz\""},
        {"u.xz", {"readme.txt"}, false, "\".xz\""},
        {"u.zst", {"readme.txt"}, false, "\".zst\""},
        {"u.tar.zst", {"readme.txt"}, false, "\".tar.zst\""},
        {"u.iso", {"readme.txt"}, false, "\".iso\""},
        {"u.arj", {"readme.txt"}, false, "\".arj\""},
        {"u.foo", {"readme.txt"}, false, "\".foo\""},
        {"noextension", {"readme.txt"}, false, "no archive extension"},
        {"old.gz", {"new.txt"}, true, "existing compressed file"},
        {"old.bz2", {"new.txt"}, true, "existing compressed file"},
        {"two.gz", {"readme.txt", "new.txt"}, false, "holds one file"},
        {"dir.gz", {"Docs"}, false, "holds one file"},
        {"two.bz2", {"readme.txt", "new.txt"}, false, "holds one file"},
    };
    auto listing = [](const fs::path& dir) {
        Names out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir t;
        MakeFolder(t.path());
        Put(t / "new.txt", "n");
        const fs::path archive = t / c.archive;
        if (c.exists) {
            Put(t / "g", "g");
            const bool gz = archive.extension() == ".gz";
            ASSERT_EQ(RunProgram({"sh", "-c", std::string(gz ? "gzip" : "bzip2") + " -c g > " + archive.filename().string()},
                                 t.path().string()).exitCode, 0);
        }
        const Names before = listing(t.path());
        const std::string sum = c.exists ? vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive)) : std::string();
        std::vector<std::string> args{"add", archive.string()};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const auto r = Arc(args, t.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(listing(t.path()), before) << "nothing made beside the sources";
        if (c.exists) EXPECT_EQ(vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive)), sum);
        else EXPECT_FALSE(fs::exists(archive));
    }
    // The kinds written here, in any case of the extension, and one file into a .gz or .bz2.
    TempDir t;
    MakeFolder(t.path());
    for (const char* name : {"w.ZIP", "w.Tar", "w.JAR", "w.LZH", "w.CAB", "w.BH", "w.TGZ", "one.gz", "one.bz2"}) {
        SCOPED_TRACE(name);
        const auto r = Arc({"add", (t / name).string(), "readme.txt"}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(t / name));
    }
    if (vexlo::test::HaveTool("unzip")) EXPECT_EQ(RunProgram({"unzip", "-Z1", (t / "w.ZIP").string()}).out, "readme.txt\n");
    EXPECT_EQ(RunProgram({"tar", "-tf", (t / "w.Tar").string()}).out, "readme.txt\n");
    EXPECT_EQ(RunProgram({"tar", "-tzf", (t / "w.TGZ").string()}).out, "readme.txt\n");
    EXPECT_EQ(RunProgram({"gzip", "-dc", (t / "one.gz").string()}).out, "public readme");
    EXPECT_EQ(RunProgram({"bzip2", "-dc", (t / "one.bz2").string()}).out, "public readme");
}

// A password for a kind that cannot encrypt: refused with the reason, non-zero, nothing made; ZIP
// keeps it.
TEST(PackNamedItems, PasswordForAKindWithoutEncryptionIsRefused) {
    TempDir t;
    Put(t / "a.txt", "secret");
    for (const char* ext : {".tar", ".tar.gz", ".lzh", ".cab", ".gz", ".bz2"}) {
        SCOPED_TRACE(ext);
        const fs::path archive = t / (std::string("p") + ext);
        const auto r = Arc({"add", archive.string(), "-p", "pw", "a.txt"}, t.path());
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("cannot be protected by a password"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(archive));
    }
    const auto r = Arc({"add", (t / "p.zip").string(), "-p", "pw", "a.txt"}, t.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (vexlo::test::HaveTool("7zz")) {
        EXPECT_NE(RunProgram({"7zz", "t", "-pwrong", (t / "p.zip").string()}).exitCode, 0);
        EXPECT_EQ(RunProgram({"7zz", "e", "-so", "-ppw", (t / "p.zip").string(), "a.txt"}).out, "secret");
    }
}

// Names that are not there, and names longer than the kind holds: the run fails, and an existing
// archive of every kind vexlo-arc writes is left byte for byte as it was.
TEST(PackNamedItems, AFailingRunLeavesAnExistingArchiveAsItWas) {
    TempDir t;
    Put(t / "old.txt", "old entry");
    Put(t / "new.txt", "new entry");
    const std::string longDir(200, 'd'), longFile(100, 'f');
    Put(t / "deep" / longDir / longFile, "deep");
    Put(t / "deep" / "short.txt", "fits");
    struct Case {
        const char* ext;
        bool longNamesFail;   // the kind holds no name of 300 bytes
    };
    for (const Case& c : {Case{".zip", false}, Case{".jar", false}, Case{".tar", false}, Case{".lzh", true},
                          Case{".cab", true}, Case{".bh", false}}) {
        const std::string archive = (t / (std::string("old") + c.ext)).string();
        SCOPED_TRACE(archive);
        ASSERT_EQ(Arc({"add", archive, "old.txt"}, t.path()).exitCode, 0);
        const std::string before = vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive));
        const auto missing = Arc({"add", archive, "new.txt", "not-there.txt"}, t.path());
        EXPECT_NE(missing.exitCode, 0);
        EXPECT_EQ(vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive)), before) << "a name that is not there";
        if (c.longNamesFail) {
            const auto deep = Arc({"add", archive, "deep"}, t.path());
            EXPECT_NE(deep.exitCode, 0);
            EXPECT_EQ(vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive)), before) << "a name the kind cannot hold";
        }
        const auto whole = Arc({"add", archive, "new.txt"}, t.path());
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        EXPECT_NE(vexlo::test::Sha256Hex(vexlo::test::ReadFile(archive)), before) << "a run that succeeds changes it";
    }
    // An existing compressed tar is not changed here: said, non-zero, left as it was.
    ASSERT_EQ(Arc({"add", (t / "old.tar.gz").string(), "old.txt"}, t.path()).exitCode, 0);
    const std::string before = vexlo::test::Sha256Hex(vexlo::test::ReadFile(t / "old.tar.gz"));
    EXPECT_NE(Arc({"add", (t / "old.tar.gz").string(), "new.txt"}, t.path()).exitCode, 0);
    EXPECT_EQ(vexlo::test::Sha256Hex(vexlo::test::ReadFile(t / "old.tar.gz")), before);
}

// ZIP names a name longer than its entries hold as such, in both languages.
TEST(PackNamedItems, ZipSaysTheNameDoesNotFitAnEntry) {
    TempDir t;
    // A path of 70,000 bytes below "deep".
    fs::create_directories(t / "deep");
    const int top = ::open(t.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    const std::string file = vexlo::test::MakeFolderChain(top, "deep", 'z', 70000, "leaf");
    ::close(top);
    const auto r = Arc({"add", (t / "l.zip").string(), "deep"}, t.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("does not fit a ZIP entry"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find("Error opening file"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_GT(file.size(), 65535u);
}

}  // namespace
}  // namespace pack_named_items_test

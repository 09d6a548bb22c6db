// The ACE reader: the shared corpus's archives (stored, solid, a two-volume set, LZ77, ACE 2.0,
// enciphered) checked against MANIFEST.txt's SHA-256 values; the password question; compressed
// and enciphered members split over volumes; comments; damaged and hostile archives made here
// (header check values, cut data and headers, wrong CRCs, damaged coded data, missing or misplaced
// volumes, hostile names and sizes).
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/ace/AceCipher.h"
#include "archive/formats/ace/zivUnACE.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/AceStreams.h"
#include "archive/ace/AceTestEncoder.h"
#include "archive/ExtractRun.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;
using vexlo::test::acelz::AceCrc;
using vexlo::test::acelz::Block;
using vexlo::test::acelz::MainHeader;
using vexlo::test::acelz::Put16;
using vexlo::test::acelz::Put32;

namespace {

// MANIFEST.txt's blocks of the ace folder: archive name -> ("./path" -> SHA-256).
std::map<std::string, std::map<std::string, std::string>> AceManifest() {
    std::ifstream in(CorpusDir() / "MANIFEST.txt");
    std::map<std::string, std::map<std::string, std::string>> blocks;
    std::string line, current;
    const std::string head = "== ./ace/";
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0) {
            current = line.rfind(head, 0) == 0 ? line.substr(head.size()) : std::string();
            if (!current.empty()) blocks[current];
            continue;
        }
        const size_t b = line.find_first_not_of(' ');
        if (current.empty() || b == std::string::npos || line[b] == '(') continue;
        const std::string s = line.substr(b);
        const size_t sp = s.find("  ");
        if (sp == std::string::npos) continue;
        blocks[current][s.substr(sp + 2)] = s.substr(0, sp);
    }
    return blocks;
}

std::map<std::string, std::string> TreeHashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got["./" + fs::relative(e.path(), dir).string()] = Sha256Hex(ReadFile(e.path()));
    return got;
}

using AceRun = ExtractRun;

// Extracts through the format table's reader, as the file operations do.
template <class Setup>
AceRun Extract(const fs::path& archive, const fs::path& dir, Setup setup) {
    return ExtractThroughReader(archive, dir, [&](TDecompressClass& r, ExtractRun&) { setup(r); });
}
AceRun Extract(const fs::path& archive, const fs::path& dir) {
    return Extract(archive, dir, [](TDecompressClass&) {});
}

// --- archives made here ----------------------------------------------------------------------

struct Item {
    std::string name;
    std::string data;           // the packed data as stored
    uint32_t attr = 0x20;
    uint8_t method = 0;
    uint16_t flags = 0;         // besides the size flag
    int64_t unpacked = -1;      // -1: the data's size
    int64_t crc = -1;           // -1: the data's CRC
    int64_t packed = -1;        // -1: the data's size
    std::string comment = {};   // compressed file comment (flag 0x0002 when not empty)
    bool wide = false;          // a block of type 3: 64-bit sizes (flag 0x0004)
};

std::string FileBlock(const Item& it) {
    std::string f;
    f += char(it.wide ? 3 : 1);
    Put16(f, 0x0001 | it.flags | (it.wide ? aceFileWide : 0));
    const uint64_t packed = it.packed >= 0 ? uint64_t(it.packed) : it.data.size();
    const uint64_t unpacked = it.unpacked >= 0 ? uint64_t(it.unpacked) : it.data.size();
    Put32(f, uint32_t(packed));
    if (it.wide) Put32(f, uint32_t(packed >> 32));
    Put32(f, uint32_t(unpacked));
    if (it.wide) Put32(f, uint32_t(unpacked >> 32));
    Put32(f, (45u << 25) | (6u << 21) | (15u << 16) | (12u << 11));
    Put32(f, it.attr);
    Put32(f, it.crc >= 0 ? uint32_t(it.crc) : AceCrc(it.data));
    f += char(it.method);
    f += char(it.method ? 3 : 0);
    Put16(f, it.method ? 0x000A : 0);
    Put16(f, 0);
    Put16(f, uint32_t(it.name.size()));
    f += it.name;
    if (!it.comment.empty()) {
        f[1] = char(uint8_t(f[1]) | 0x02);
        Put16(f, uint32_t(it.comment.size()));
        f += it.comment;
    }
    return Block(f) + it.data;
}

std::string MakeAce(const std::vector<Item>& items, uint16_t mainFlags = 0, uint8_t volume = 0) {
    std::string out = MainHeader(mainFlags, volume);
    for (const Item& it : items) out += FileBlock(it);
    return out;
}

std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

}  // namespace

// Every stored archive of the corpus (solid, and the two-volume set) gives MANIFEST's files.
TEST(AceCorpus, StoredArchivesGiveTheManifestFiles) {
    VEXLO_REQUIRE_CORPUS();
    const auto manifest = AceManifest();
    for (const char* name : {"Ace.store.ace", "Ace.store.split.ace"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(manifest.count(name)) << "MANIFEST.txt has no block for " << name;
        TempDir t;
        const AceRun run = Extract(CorpusDir() / "ace" / name, t / "out");
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), manifest.at(name));
        EXPECT_EQ(run.result, 3);
        ASSERT_EQ(run.ends.size(), 5u);   // two folders, three files
        for (const auto& [n, pass] : run.ends) EXPECT_TRUE(pass) << n;
    }
}

// Every archive of the corpus, compressed, solid and enciphered ones too, gives MANIFEST's files,
// and a test run passes every CRC.
TEST(AceCorpus, EveryArchiveGivesTheManifestFilesAndPassesItsTest) {
    VEXLO_REQUIRE_CORPUS();
    const auto manifest = AceManifest();
    for (const auto& [name, files] : manifest) {
        SCOPED_TRACE(name);
        TempDir t;
        const AceRun run = Extract(CorpusDir() / "ace" / name, t / "out", [](TDecompressClass& r) { r.SetPassword("test"); });
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), files);

        auto r = CreateReader(atAce);
        int passed = 0, failed = 0;
        r->OnEnd = [&](TObject*, const std::string&, bool pass) { ++(pass ? passed : failed); };
        r->SetArchiveFile((CorpusDir() / "ace" / name).string());
        r->SetPassword("test");
        r->FileSpec = {"*"};
        r->ExtractNested();
        EXPECT_EQ(passed, 5);   // two folders, three files
        EXPECT_EQ(failed, 0);
    }
    EXPECT_EQ(manifest.size(), 7u);
}

// One member picked out of a solid archive: the members before it are decoded for it, not written.
TEST(AceCorpus, OneMemberOfASolidArchive) {
    VEXLO_REQUIRE_CORPUS();
    const auto manifest = AceManifest();
    for (const char* name : {"Ace.method2-solid.ace", "Ace.method1-solid.ace", "Ace.encrypted.ace"}) {
        SCOPED_TRACE(name);
        TempDir t;
        const std::string last = std::string(name) == "Ace.encrypted.ace" ? "Tect.txt" : "Tect.txt.txt";
        const AceRun run = Extract(CorpusDir() / "ace" / name, t / "out", [&](TDecompressClass& r) {
            r.SetPassword("test");
            r.FileSpec = {last};
        });
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), (std::map<std::string, std::string>{{"./" + last, manifest.at(name).at("./" + last)}}));
    }
}

// The password through the question: a good answer, a wrong one (each member "wrong password or
// damaged data", nothing kept, the run goes on), a cancel (26517) and empty answers until the
// tries run out (26522).
TEST(AceReader, PasswordQuestion) {
    VEXLO_REQUIRE_CORPUS();
    const fs::path archive = CorpusDir() / "ace" / "Ace.encrypted.ace";
    struct Case {
        const char* what;
        std::vector<std::string> answers;   // "" = empty, "!" = cancel
        int asked;
        std::vector<int> codes;
        size_t kept;
    };
    const Case cases[] = {
        {"right", {"test"}, 1, {}, 3},
        {"wrong", {"wrong"}, 1, {E_CORRUPT, E_CORRUPT, E_CORRUPT}, 0},
        {"cancelled", {"!"}, 1, {E_INVALIDPASSWORD, E_USERCANCEL}, 0},
        {"empty until the tries run out", {"", "", ""}, 3, {E_PASSWORDFAILED, E_USERCANCEL}, 0},
        {"empty, then right", {"", "test"}, 2, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        int asked = 0;
        std::vector<std::string> names;
        const AceRun run = Extract(archive, t / "out", [&](TDecompressClass& r) {
            r.OnGetPassword = [&](TObject*, const std::string& entry, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                                  bool& tryAgain) {
                names.push_back(entry);
                const std::string& a = c.answers[size_t(asked++) % c.answers.size()];
                if (a == "!") tryAgain = false;
                else pw = a;
            };
        });
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(run.codes, c.codes) << run.All();
        EXPECT_EQ(TreeHashes(t / "out").size(), c.kept);
        if (!names.empty()) {
            EXPECT_EQ(names[0], "exe/test.exe");
        }
        if (std::string(c.what) == "wrong") {
            for (const std::string& text : run.texts) EXPECT_NE(text.find("wrong password or damaged data"), std::string::npos) << text;
        }
    }
}

// The lister agrees with the reader about the corpus's set: three files, the split one once.
TEST(AceCorpus, ListerShowsTheFilesOfTheFirstVolume) {
    VEXLO_REQUIRE_CORPUS();
    TRuzOV l;
    std::vector<std::string> names;
    l.OnRead = [&](TObject*, int64_t, int) { names.push_back(l.FileName); };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((CorpusDir() / "ace" / "Ace.store.ace").string());
    ASSERT_TRUE(l.Activate());
    EXPECT_EQ(names, (std::vector<std::string>{"exe/test.exe", "jpg/test.jpg", "Tect.txt.txt"}));
}

// A stored archive made here with folders, an empty file and a file of some size: every byte and
// every CRC checked; test mode writes nothing.
TEST(AceReader, StoredArchiveMadeHereExtracts) {
    TempDir t;
    const std::string big = Pattern(300000, 7);
    WriteFile(t / "x.ace", MakeAce({{"dir", "", 0x10}, {"dir\\big.bin", big}, {"empty.txt", ""},
                                     {"hello.txt", "hello, world\n"}},
                                    aceMainSolid));
    ASSERT_EQ(RecogniseArchive((t / "x.ace").string()), atAce);
    const AceRun run = Extract(t / "x.ace", t / "out", [](TDecompressClass& r) { r.CreateStoredDirs = true; });
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(FileSizeAndHash(t / "out" / "dir" / "big.bin"), SizeAndHash(big));
    EXPECT_EQ(ReadFile(t / "out" / "hello.txt"), "hello, world\n");
    EXPECT_TRUE(fs::is_regular_file(t / "out" / "empty.txt"));
    EXPECT_EQ(run.result, 3);

    auto r = CreateReader(atAce);
    std::vector<std::pair<std::string, bool>> ends;
    std::vector<int> codes;
    r->OnEnd = [&](TObject*, const std::string& n, bool pass) { ends.emplace_back(n, pass); };
    r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    r->SetArchiveFile((t / "x.ace").string());
    r->SetExtractDir((t / "tested").string());
    r->FileSpec = {"*"};
    r->ExtractNested();
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(ends.size(), 4u);
    for (const auto& [n, pass] : ends) EXPECT_TRUE(pass) << n;
    EXPECT_TRUE(TreeHashes(t / "tested").empty());
}

// A self-extracting archive: the archive after a program stub.
TEST(AceReader, SelfExtractingArchiveExtracts) {
    TempDir t;
    const std::string data = Pattern(20000, 5);
    // A program of 20000 bytes (its DOS image one 512-byte page); the archive follows it.
    std::string stub(20000, 'm');
    stub.replace(0, 6, std::string("MZ\0\2\1\0", 6));
    WriteFile(t / "x.exe", stub + MakeAce({{"sfx\\data.bin", data}}, aceMainSfx));
    ASSERT_EQ(RecogniseArchive((t / "x.exe").string()), atAceExe);
    const AceRun run = Extract(t / "x.exe", t / "out");
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(FileSizeAndHash(t / "out" / "sfx" / "data.bin"), SizeAndHash(data));
}

// Damage found by the checks: a header's check value, a file's CRC, a cut archive, sizes that
// disagree, sizes far past the file. Each is reported in words; entries before the damage are
// still written, a failed file never stays in the target.
TEST(AceReader, DamageIsReportedAndNothingBadIsKept) {
    const std::string a = Pattern(5000, 1), b = Pattern(7000, 2), c = Pattern(3000, 3);
    const std::string good = MakeAce({{"a.bin", a}, {"b.bin", b}, {"c.bin", c}});
    const size_t bHead = MainHeader().size() + FileBlock({"a.bin", a}).size();
    const size_t bData = bHead + FileBlock({"b.bin", ""}).size();
    struct Case {
        const char* what;
        std::string archive;
        int code;
        const char* text;
        std::set<std::string> kept;
    };
    std::string badHeader = good;
    badHeader[bHead + 20] ^= 0x40;   // inside b.bin's header: its check value no longer matches
    std::string badData = good;
    badData[bData + 100] ^= 0x01;
    std::string cut = good.substr(0, bData + 10);
    std::string sizes = MakeAce({{"a.bin", a}, {"b.bin", b, 0x20, 0, 0, int64_t(b.size()) + 1, -1}, {"c.bin", c}});
    std::string huge = MakeAce({{"a.bin", a}, {"b.bin", b, 0x20, 0, 0, -1, -1, 0xFFFFFFF0ll}});
    const Case cases[] = {
        {"header check value", badHeader, E_BADHEADER, "check value", {"./a.bin"}},
        {"data CRC", badData, E_CRC, "", {"./a.bin", "./c.bin"}},
        {"cut short", cut, E_BADHEADER, "cut short", {"./a.bin"}},
        {"sizes disagree", sizes, E_CORRUPT, "shorter", {"./a.bin", "./c.bin"}},
        {"packed size past the end", huge, E_BADHEADER, "past the end", {"./a.bin"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        TempDir t;
        WriteFile(t / "x.ace", cs.archive);
        const AceRun run = Extract(t / "x.ace", t / "out");
        EXPECT_EQ(run.codes, std::vector<int>{cs.code}) << run.All();
        if (!run.texts.empty()) {
            EXPECT_NE(run.texts[0].find(cs.text), std::string::npos) << run.texts[0];
        }
        std::set<std::string> kept;
        for (const auto& [n, h] : TreeHashes(t / "out")) kept.insert(n);
        EXPECT_EQ(kept, cs.kept);
        if (kept.count("./a.bin")) {
            EXPECT_EQ(FileSizeAndHash(t / "out" / "a.bin"), SizeAndHash(a));
        }
    }
}

// The two-volume set: the second volume missing (no question handler, a handler that cancels),
// the set opened at its second volume, and a second volume that belongs elsewhere in the set.
TEST(AceReader, VolumeSetsFollowedAndTheirGapsNamed) {
    VEXLO_REQUIRE_CORPUS();
    const fs::path corpus = CorpusDir() / "ace";
    const auto manifest = AceManifest().at("Ace.store.split.ace");
    {
        SCOPED_TRACE("second volume missing, nobody to ask");
        TempDir t;
        fs::copy_file(corpus / "Ace.store.split.ace", t / "s.ace");
        const AceRun run = Extract(t / "s.ace", t / "out");
        EXPECT_TRUE(run.Has(E_FILENOTFOUND)) << run.All();
        EXPECT_NE(run.All().find((t / "s.c00").string()), std::string::npos) << run.All();
        EXPECT_FALSE(run.Has(E_CRC)) << run.All();
        const auto got = TreeHashes(t / "out");
        EXPECT_EQ(got, (std::map<std::string, std::string>{{"./exe/test.exe", manifest.at("./exe/test.exe")}}));
    }
    {
        SCOPED_TRACE("second volume missing, the question is cancelled");
        TempDir t;
        fs::copy_file(corpus / "Ace.store.split.ace", t / "s.ace");
        std::vector<int> asked;
        const AceRun run = Extract(t / "s.ace", t / "out", [&](TDecompressClass& r) {
            r.OnNextVolume = [&](TObject*, std::string&, int n, bool, bool& cancel) {
                asked.push_back(n);
                cancel = true;
            };
        });
        EXPECT_EQ(asked, std::vector<int>{1});
        // The missing file is named before the cancel turns reports into "User canceled".
        ASSERT_FALSE(run.codes.empty());
        EXPECT_EQ(run.codes[0], E_FILENOTFOUND) << run.All();
        EXPECT_NE(run.texts[0].find((t / "s.c00").string()), std::string::npos) << run.All();
        EXPECT_FALSE(run.Has(E_CRC)) << run.All();
        EXPECT_EQ(TreeHashes(t / "out").size(), 1u);
    }
    {
        SCOPED_TRACE("the question names a copy elsewhere");
        TempDir t;
        fs::create_directories(t / "elsewhere");
        fs::copy_file(corpus / "Ace.store.split.ace", t / "s.ace");
        fs::copy_file(corpus / "Ace.store.split.c00", t / "elsewhere" / "part2");
        const AceRun run = Extract(t / "s.ace", t / "out", [&](TDecompressClass& r) {
            r.OnNextVolume = [&](TObject*, std::string& name, int, bool, bool&) {
                name = (t / "elsewhere" / "part2").string();
            };
        });
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), manifest);
    }
    {
        SCOPED_TRACE("opened at the second volume: the set is read from its first");
        TempDir t;
        const AceRun run = Extract(corpus / "Ace.store.split.c00", t / "out");
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), manifest);
    }
    {
        SCOPED_TRACE("the next volume is another set's first");
        TempDir t;
        fs::copy_file(corpus / "Ace.store.split.ace", t / "s.ace");
        fs::copy_file(corpus / "Ace.store.split.ace", t / "s.c00");
        const AceRun run = Extract(t / "s.ace", t / "out");
        EXPECT_TRUE(run.Has(E_OUTOFSEQUENCE)) << run.All();
        EXPECT_FALSE(run.Has(E_CRC)) << run.All();
        EXPECT_EQ(TreeHashes(t / "out").size(), 1u);
    }
}

// A set made here with a file over three volumes and a volume that ends between files.
TEST(AceReader, FileOverThreeVolumes) {
    TempDir t;
    const std::string big = Pattern(90000, 9), small = "small file\n";
    const uint16_t mv = aceMainMultiVolume;
    WriteFile(t / "m.ace", MakeAce({{"first.txt", small}, {"big.bin", big.substr(0, 30000), 0x20, 0, aceFileToNext,
                                                           int64_t(big.size()), AceCrc(big)}},
                                   mv, 0));
    WriteFile(t / "m.c00", MakeAce({{"big.bin", big.substr(30000, 30000), 0x20, 0, aceFileFromPrev | aceFileToNext,
                                     int64_t(big.size()), AceCrc(big)}},
                                   mv, 1));
    WriteFile(t / "m.c01", MakeAce({{"big.bin", big.substr(60000), 0x20, 0, aceFileFromPrev, int64_t(big.size()),
                                     AceCrc(big)},
                                    {"last.txt", small}},
                                   mv, 2));
    WriteFile(t / "m.c02", MakeAce({{"after.txt", small}}, mv, 3));
    const AceRun run = Extract(t / "m.ace", t / "out");
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(FileSizeAndHash(t / "out" / "big.bin"), SizeAndHash(big));
    EXPECT_EQ(ReadFile(t / "out" / "after.txt"), small);
    EXPECT_EQ(run.result, 4);
}

// Names that climb out of the target, rooted names, drive letters: everything lands inside it.
TEST(AceReader, HostileNamesNeverLeaveTheTarget) {
    TempDir t;
    fs::create_directories(t / "in");
    WriteFile(t / "in" / "h.ace", MakeAce({{"ok.txt", "ok"},
                                           {"..\\..\\..\\evil1.txt", "x"},
                                           {"\\etc\\evil2.txt", "y"},
                                           {"C:\\evil3.txt", "z"},
                                           {"a/../../evil4.txt", "w"}}));
    const AceRun run = Extract(t / "in" / "h.ace", t / "out" / "target");
    for (auto& e : fs::recursive_directory_iterator(t.path())) {
        const std::string rel = fs::relative(e.path(), t.path()).string();
        EXPECT_TRUE(rel.rfind("in", 0) == 0 || rel.rfind("out", 0) == 0) << rel;
        if (rel.rfind("out/", 0) == 0) {
            EXPECT_EQ(rel.rfind("out/target", 0), 0u) << rel;
        }
    }
    EXPECT_EQ(ReadFile(t / "out" / "target" / "ok.txt"), "ok");
    EXPECT_FALSE(run.Has(E_CRC)) << run.All();
    // Each cleaned name is said once, with the name it was extracted under.
    std::string said;
    for (const auto& w : run.warnings) said += w + "\n";
    EXPECT_EQ(run.warnings.size(), 4u) << said;
    for (const char* n : {"evil1.txt", "etc/evil2.txt", "evil3.txt", "a/evil4.txt"})
        EXPECT_NE(said.find(std::string("extracted as \"") + n + "\""), std::string::npos) << n << "\n" << said;
}

// Random damage to a stored archive and to the corpus's compressed ones: never a crash, never a
// file outside the target, every run ends.
TEST(AceReader, MutatedArchivesNeverCrash) {
    TempDir t;
    // A stored archive and a compressed one: the corpus's, or one coded here when it is absent.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i % 37) + " of the mutated member\n";
    Item coded{"t.txt", vexlo::test::ace::EncodeMember({{0, text}}), 0x20, 2};
    coded.unpacked = int64_t(text.size());
    coded.crc = AceCrc(text);
    std::vector<std::string> seeds{MakeAce({{"d", "", 0x10}, {"d\\a.bin", Pattern(3000, 4)}, {"b.txt", "text"}},
                                           aceMainSolid),
                                   HaveCorpus() ? ReadFile(CorpusDir() / "ace" / "Ace.method2.ace") : MakeAce({coded})};
    for (const std::string& seed : seeds) ASSERT_GT(seed.size(), 14u);
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    for (int i = 0; i < 300; ++i) {
        std::string s = seeds[i % seeds.size()];
        const int flips = 1 + int(next() % 4);
        for (int k = 0; k < flips; ++k) {
            const size_t at = next() % s.size();
            if (at < 14) continue;   // keep it recognisable
            s[at] = char(next());
        }
        if (next() % 5 == 0) s.resize(14 + next() % (s.size() - 14));
        WriteFile(t / "m.ace", s);
        Extract(t / "m.ace", t / "out");
        for (auto& e : fs::recursive_directory_iterator(t.path())) {
            const std::string rel = fs::relative(e.path(), t.path()).string();
            ASSERT_TRUE(rel == "m.ace" || rel.rfind("out", 0) == 0) << rel;
        }
        fs::remove_all(t / "out");
    }
}

namespace {

// The members of a corpus archive: each file block with its packed data.
std::vector<std::pair<TAceEntry, std::string>> CorpusMembers(const std::string& name) {
    const std::string bytes = ReadFile(CorpusDir() / "ace" / name);
    TFileStream32 s((CorpusDir() / "ace" / name).string(), fmOpenRead | fmShareDenyWrite);
    TAceMain m;
    std::string why;
    std::vector<std::pair<TAceEntry, std::string>> out;
    if (!ReadAceMain(&s, 0, s.GetSize(), m, why)) return out;
    for (int64_t pos = m.NextPos;;) {
        TAceEntry e;
        if (ReadAceBlock(&s, pos, s.GetSize(), e, why) != AceStep::File) break;
        out.emplace_back(e, bytes.substr(size_t(e.DataPos), e.Packed));
        pos = e.NextPos;
    }
    return out;
}

// CBC with a zero start vector over whole blocks (the plain data padded with zeros).
std::string Encipher(const std::string& password, std::string plain) {
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    AceCipher c(password);
    uint32_t pl = 0, pr = 0;
    auto le = [&](size_t at) {
        return uint32_t(uint8_t(plain[at])) | uint32_t(uint8_t(plain[at + 1])) << 8 |
               uint32_t(uint8_t(plain[at + 2])) << 16 | uint32_t(uint8_t(plain[at + 3])) << 24;
    };
    std::string out;
    for (size_t at = 0; at < plain.size(); at += 8) {
        uint32_t l = le(at) ^ pl, r = le(at + 4) ^ pr;
        c.EncryptBlock(l, r);
        Put32(out, l);
        Put32(out, r);
        pl = l;
        pr = r;
    }
    return out;
}

}  // namespace

// Compressed and enciphered members of a solid archive split over three volumes: part sizes that
// are not whole words, one stream over the joins, the CRC from the last part (the earlier parts
// carry a wrong one), the chain going on through the volumes.
TEST(AceReader, CompressedMembersSplitOverVolumes) {
    VEXLO_REQUIRE_CORPUS();
    const auto manifest = AceManifest();
    for (const char* name : {"Ace.method2-solid.ace", "Ace.method1-solid.ace", "Ace.encrypted.ace"}) {
        SCOPED_TRACE(name);
        const auto members = CorpusMembers(name);
        std::vector<std::pair<TAceEntry, std::string>> files;
        for (const auto& m : members)
            if (!m.first.IsDir()) files.push_back(m);
        ASSERT_EQ(files.size(), 3u);
        auto item = [](const TAceEntry& e, const std::string& data, uint16_t flags, uint32_t crc) {
            Item it{e.Name, data, e.Attributes, e.Method, uint16_t((e.Flags & aceFileEncrypted) | flags)};
            it.unpacked = e.Unpacked;
            it.crc = crc;
            return it;
        };
        const auto& [jpg, jpgData] = files[1];
        const std::string p1 = jpgData.substr(0, 5001), p2 = jpgData.substr(5001, 7003), p3 = jpgData.substr(12004);
        const uint16_t mv = aceMainMultiVolume | aceMainSolid;
        TempDir t;
        WriteFile(t / "v.ace", MakeAce({item(files[0].first, files[0].second, 0, files[0].first.Crc),
                                        item(jpg, p1, aceFileToNext, 0x12345678)},
                                       mv, 0));
        WriteFile(t / "v.c00", MakeAce({item(jpg, p2, aceFileFromPrev | aceFileToNext, 0x0BADF00D)}, mv, 1));
        WriteFile(t / "v.c01", MakeAce({item(jpg, p3, aceFileFromPrev, jpg.Crc),
                                        item(files[2].first, files[2].second, 0, files[2].first.Crc)},
                                       mv, 2));
        const AceRun run = Extract(t / "v.ace", t / "out", [](TDecompressClass& r) { r.SetPassword("test"); });
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(TreeHashes(t / "out"), manifest.at(name));
    }
}

// Enciphered members (stored and coded) beside a plain one: with the right password all come out;
// with a wrong one each enciphered member fails by its name in the archive, nothing is kept of it,
// the plain one comes out.
TEST(AceReader, EncipheredStoredMemberAndAWrongPassword) {
    const std::string secret = Pattern(3001, 11), plain = "plain text\n";
    Item enc{"secret.bin", Encipher("pass word", secret), 0x20, 0, aceFileEncrypted};
    enc.unpacked = int64_t(secret.size());
    enc.crc = AceCrc(secret);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "coded line " + std::to_string(i % 11) + "\n";
    Item coded{"docs\\coded.txt", Encipher("pass word", vexlo::test::ace::EncodeMember({{0, text}})), 0x20, 2,
               aceFileEncrypted};
    coded.unpacked = int64_t(text.size());
    coded.crc = AceCrc(text);
    TempDir t;
    WriteFile(t / "e.ace", MakeAce({enc, {"plain.txt", plain}, coded}));
    for (const char* pw : {"pass word", "pass wore"}) {
        SCOPED_TRACE(pw);
        const bool right = std::string(pw) == "pass word";
        const AceRun run = Extract(t / "e.ace", t / pw, [&](TDecompressClass& r) { r.SetPassword(pw); });
        EXPECT_EQ(ReadFile(t / pw / "plain.txt"), plain);
        if (right) {
            EXPECT_TRUE(run.codes.empty()) << run.All();
            EXPECT_EQ(FileSizeAndHash(t / pw / "secret.bin"), SizeAndHash(secret));
            EXPECT_EQ(ReadFile(t / pw / "docs/coded.txt"), text);
        } else {
            ASSERT_EQ(run.codes.size(), 2u) << run.All();
            EXPECT_EQ(run.codes[0], E_CRC) << run.All();
            EXPECT_TRUE(run.codes[1] == E_CRC || run.codes[1] == E_CORRUPT) << run.All();
            EXPECT_NE(run.All().find("wrong password or damaged data in secret.bin"), std::string::npos) << run.All();
            EXPECT_FALSE(fs::exists(t / pw / "secret.bin"));
            EXPECT_FALSE(fs::exists(t / pw / "docs/coded.txt"));
            // The report names the entry in the archive, not the file it would have made.
            ASSERT_EQ(run.texts.size(), 2u);
            EXPECT_EQ(run.texts[0].substr(0, run.texts[0].find(" | ")), "secret.bin") << run.All();
            EXPECT_EQ(run.texts[1].substr(0, run.texts[1].find(" | ")), "docs/coded.txt") << run.All();
        }
    }
}

// Damaged coded data and archives cut inside a header or a member: a report naming the member,
// what was read before kept, and vexlo-arc ends with a non-zero code.
TEST(AceReader, DamagedCodedDataIsNamedAndTheRestExtracts) {
    VEXLO_REQUIRE_CORPUS();
    const fs::path src = CorpusDir() / "ace" / "Ace.method2.ace";
    const std::string good = ReadFile(src);
    const auto members = CorpusMembers("Ace.method2.ace");
    const TAceEntry* jpg = nullptr;
    for (const auto& m : members)
        if (m.first.Name == "jpg\\test.jpg") jpg = &m.first;
    ASSERT_NE(jpg, nullptr);
    std::string flipped = good;
    flipped[size_t(jpg->DataPos) + 2000] ^= 0x5A;
    struct Case {
        const char* what;
        std::string archive;
        const char* named;
        std::set<std::string> kept;
    };
    const Case cases[] = {
        {"coded data damaged", flipped, "jpg/test.jpg", {"./exe/test.exe", "./Tect.txt.txt"}},
        {"cut inside a member's data", good.substr(0, size_t(jpg->DataPos) + 100), "jpg/test.jpg", {"./exe/test.exe"}},
        {"cut inside a header's first bytes", good.substr(0, size_t(jpg->HeaderPos) + 2), "cut short", {"./exe/test.exe"}},
        {"cut inside a header", good.substr(0, size_t(jpg->HeaderPos) + 20), "cut short", {"./exe/test.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "d.ace", c.archive);
        const AceRun run = Extract(t / "d.ace", t / "out");
        ASSERT_FALSE(run.codes.empty());
        EXPECT_NE(run.All().find(c.named), std::string::npos) << run.All();
        std::set<std::string> kept;
        for (const auto& [n, h] : TreeHashes(t / "out")) kept.insert(n);
        EXPECT_EQ(kept, c.kept);
        const auto cli = RunProgram({ArcBinary().string(), "extract", (t / "d.ace").string(), (t / "cli").string()});
        EXPECT_EQ(cli.exitCode, 1) << cli.err;
        EXPECT_NE(cli.err.find(c.named), std::string::npos) << cli.err;
        const auto list = RunProgram({ArcBinary().string(), "list", (t / "d.ace").string()});
        EXPECT_NE(list.out.find("exe/test.exe"), std::string::npos) << list.out;
    }
}

// Compressed comments of the archive and of a file reach the lister.
TEST(AceReader, CommentsAreDecodedForTheLister) {
    using vexlo::test::acelz::CommentBytes;
    TempDir t;
    Item withComment{"a.txt", "text"};
    withComment.comment = CommentBytes("about a.txt");
    std::string archive = MainHeader(0, 0, CommentBytes("the archive's comment"));
    archive += FileBlock(withComment) + FileBlock({"b.txt", "more"});
    WriteFile(t / "c.ace", archive);
    TRuzOV l;
    std::map<std::string, std::string> comments;
    l.OnRead = [&](TObject*, int64_t, int) { comments[l.FileName] = l.EntryComment; };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((t / "c.ace").string());
    ASSERT_TRUE(l.Activate());
    EXPECT_EQ(comments, (std::map<std::string, std::string>{{"a.txt", "about a.txt"}, {"b.txt", ""}}));
    ASSERT_NE(l.CommentStream, nullptr);
    std::string text(size_t(l.CommentStream->GetSize()), '\0');
    l.CommentStream->Read(text.data(), int64_t(text.size()));
    EXPECT_EQ(text, "the archive's comment");
    const AceRun run = Extract(t / "c.ace", t / "out");
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(ReadFile(t / "out" / "a.txt"), "text");
}

// File blocks of type 3 (64-bit sizes, every later field 8 bytes further on) beside ordinary ones:
// listed and extracted alike; a 64-bit packed size past the file is damage, not a huge read.
TEST(AceReader, FileBlocksWithWideSizes) {
    const std::string a = Pattern(7000, 21), b = "wide block\n";
    Item wide{"wide.txt", b};
    wide.wide = true;
    TempDir t;
    WriteFile(t / "w.ace", MakeAce({{"a.bin", a}, wide, {"c.txt", "after\n"}}));
    const AceRun run = Extract(t / "w.ace", t / "out");
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(FileSizeAndHash(t / "out" / "a.bin"), SizeAndHash(a));
    EXPECT_EQ(ReadFile(t / "out" / "wide.txt"), b);
    EXPECT_EQ(ReadFile(t / "out" / "c.txt"), "after\n");
    const auto list = RunProgram({ArcBinary().string(), "list", (t / "w.ace").string()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("wide.txt\t11\t11\t"), std::string::npos) << list.out;

    Item huge{"huge.bin", b};
    huge.wide = true;
    huge.packed = int64_t(1) << 40;
    WriteFile(t / "h.ace", MakeAce({{"a.bin", a}, huge}));
    const AceRun cut = Extract(t / "h.ace", t / "out2");
    EXPECT_EQ(cut.codes, std::vector<int>{E_BADHEADER}) << cut.All();
    EXPECT_NE(cut.All().find("huge.bin"), std::string::npos) << cut.All();
    EXPECT_EQ(FileSizeAndHash(t / "out2" / "a.bin"), SizeAndHash(a));
}

// The ACE reader: the shared corpus's archives (stored, solid, a two-volume set; LZ77, ACE 2.0
// and enciphered entries, which are refused by name) checked against MANIFEST.txt's SHA-256
// values; damaged and hostile archives made here (header check values, cut data, wrong CRCs,
// missing or misplaced volumes, hostile names and sizes).
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/ace/zivUnACE.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/ExtractRun.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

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

void Put16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A header: its check value (the low half of the CRC-32 register, not inverted, over the body),
// its size, then the body.
std::string Block(const std::string& body) {
    const uint32_t reg = ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::string h;
    Put16(h, reg & 0xFFFF);
    Put16(h, uint32_t(body.size()));
    return h + body;
}

uint32_t AceCrc(const std::string& data) {
    return ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

std::string MainHeader(uint16_t flags = 0, uint8_t volume = 0) {
    std::string m;
    m += char(0);
    Put16(m, flags);
    m += "**ACE**";
    m += char(20);   // version to extract
    m += char(20);   // version of the creator
    m += char(2);    // host: Win32
    m += char(volume);
    Put32(m, 0x5B8B7600);
    m += std::string(8, '\0');
    return Block(m);
}

struct Item {
    std::string name;
    std::string data;           // the packed data as stored
    uint32_t attr = 0x20;
    uint8_t method = 0;
    uint16_t flags = 0;         // besides the size flag
    int64_t unpacked = -1;      // -1: the data's size
    int64_t crc = -1;           // -1: the data's CRC
    int64_t packed = -1;        // -1: the data's size
};

std::string FileBlock(const Item& it) {
    std::string f;
    f += char(1);
    Put16(f, 0x0001 | it.flags);
    Put32(f, it.packed >= 0 ? uint32_t(it.packed) : uint32_t(it.data.size()));
    Put32(f, it.unpacked >= 0 ? uint32_t(it.unpacked) : uint32_t(it.data.size()));
    Put32(f, (45u << 25) | (6u << 21) | (15u << 16) | (12u << 11));
    Put32(f, it.attr);
    Put32(f, it.crc >= 0 ? uint32_t(it.crc) : AceCrc(it.data));
    f += char(it.method);
    f += char(it.method ? 3 : 0);
    Put16(f, it.method ? 0x000A : 0);
    Put16(f, 0);
    Put16(f, uint32_t(it.name.size()));
    f += it.name;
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

// The compressed methods and the cipher are refused entry by entry, naming the missing feature;
// no entry is reported as a CRC failure and nothing is written.
TEST(AceCorpus, CompressedAndEncryptedEntriesAreRefusedByName) {
    struct Case {
        const char* archive;
        int code;
        const char* feature;
    };
    const Case cases[] = {
        {"Ace.method1.ace", E_UNSUPPORTED_METHOD, "the LZ77 compression of ACE 1.0 is not supported"},
        {"Ace.method1-solid.ace", E_UNSUPPORTED_METHOD, "the LZ77 compression of ACE 1.0 is not supported"},
        {"Ace.method2.ace", E_UNSUPPORTED_METHOD, "the compression of ACE 2.0"},
        {"Ace.method2-solid.ace", E_UNSUPPORTED_METHOD, "the compression of ACE 2.0"},
        {"Ace.encrypted.ace", E_UNSUPPORTED_PASSWORD, "encrypted entries are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir t;
        int asked = 0;
        const AceRun run = Extract(CorpusDir() / "ace" / c.archive, t / "out", [&](TDecompressClass& r) {
            r.SetPassword("test");
            r.OnGetPassword = [&](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                                  bool&) {
                ++asked;
                pw = "test";
            };
        });
        EXPECT_EQ(run.codes, std::vector<int>(3, c.code)) << run.All();
        for (const std::string& text : run.texts) EXPECT_NE(text.find(c.feature), std::string::npos) << text;
        EXPECT_FALSE(run.Has(E_CRC));
        EXPECT_TRUE(TreeHashes(t / "out").empty());
        EXPECT_EQ(asked, 0);
        // Folders pass; each refused file ends as failed.
        int failed = 0;
        for (const auto& [n, pass] : run.ends) {
            EXPECT_EQ(pass, n.back() == '/') << n;
            failed += pass ? 0 : 1;
        }
        EXPECT_EQ(failed, 3);
    }
}

// The lister agrees with the reader about the corpus's set: three files, the split one once.
TEST(AceCorpus, ListerShowsTheFilesOfTheFirstVolume) {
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
        {"sizes disagree", sizes, E_CRC, "", {"./a.bin", "./c.bin"}},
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
    std::vector<std::string> seeds{MakeAce({{"d", "", 0x10}, {"d\\a.bin", Pattern(3000, 4)}, {"b.txt", "text"}},
                                           aceMainSolid),
                                   ReadFile(CorpusDir() / "ace" / "Ace.method2.ace")};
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

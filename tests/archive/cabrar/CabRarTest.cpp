// Cabinets and RAR archives: the readers against the corpus and peer tools (cabextract, 7zz, gcab),
// cabinet sets and their cycles, hostile and truncated cabinets, the cabinet writer checked by the
// peers, and the lister's rows for both kinds.
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "archive/formats/cab/zivUnCab.h"
#include "archive/formats/rar/zivRar_Walk.h"
#include "archive/formats/rar/zivUnRar.h"

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/cabrar/CabFixtures.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::string Sha256(const std::string& data) {
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t d[32];
    sha256_digest(&c, 32, d);
    static const char* hx = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += hx[b >> 4];
        s += hx[b & 15];
    }
    return s;
}

struct ExtractRun {
    std::vector<int> codes;
    std::vector<std::pair<std::string, bool>> ends;
    std::vector<int> volumesAsked;
    std::vector<std::string> texts;
    int result = 0;
    bool Has(int c) const { return std::find(codes.begin(), codes.end(), c) != codes.end(); }
};

// Extracts through the format table's reader, as the file operations do; volumes that are there
// are taken (each is asked for first).
template <class Setup>
ExtractRun Extract(const fs::path& archive, const fs::path& dir, Setup setup) {
    ExtractRun run;
    auto r = CreateReader(RecogniseArchive(archive.string()));
    if (!r) {
        run.codes.push_back(-1);
        return run;
    }
    r->SetArchiveFile(archive.string());
    r->OnError = [&](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        run.codes.push_back(code);
        run.texts.push_back(f + " " + x);
    };
    r->OnEnd = [&](TObject*, const std::string& n, bool pass) { run.ends.emplace_back(n, pass); };
    r->OnNextVolume = [&](TObject*, std::string&, int n, bool exists, bool& cancel) {
        run.volumesAsked.push_back(n);
        cancel = !exists;
    };
    r->CreateStoredDirs = true;
    r->SetExtractDir(dir.string());
    r->FileSpec = {"*"};
    setup(*r);
    run.result = r->Extract();
    return run;
}
ExtractRun Extract(const fs::path& archive, const fs::path& dir) {
    return Extract(archive, dir, [](TDecompressClass&) {});
}

std::map<std::string, std::string> TreeHashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got["./" + fs::relative(e.path(), dir).string()] = Sha256(ReadFile(e.path()));
    return got;
}

std::string TreeDiff(const fs::path& a, const fs::path& b) {
    auto r = RunProgram({"diff", "-r", "--no-dereference", a.string(), b.string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

// Every file name below a folder (for "nothing outside the target" checks).
std::set<std::string> AllNames(const fs::path& dir) {
    std::set<std::string> s;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir)) s.insert(fs::relative(e.path(), dir).string());
    return s;
}

struct ManifestBlock {
    std::map<std::string, std::string> full, partial;
    bool error = false;
};

std::map<std::string, ManifestBlock> ReadManifest(const std::string& folder) {
    std::ifstream in(CorpusDir() / "MANIFEST.txt");
    std::string line, current;
    std::map<std::string, ManifestBlock> blocks;
    const std::string head = "== ./" + folder + "/";
    while (std::getline(in, line)) {
        if (line.rfind(head, 0) == 0) {
            current = line.substr(head.size());
            blocks[current];
            continue;
        }
        if (line.rfind("== ", 0) == 0) {
            current.clear();
            continue;
        }
        if (current.empty()) continue;
        ManifestBlock& b = blocks[current];
        std::string s = line.substr(line.find_first_not_of(' '));
        if (s.rfind("bsdtar-error", 0) == 0) {
            b.error = true;
            continue;
        }
        const bool isPartial = s.rfind("partial ", 0) == 0;
        if (isPartial) s = s.substr(8);
        if (s.rfind("link ", 0) == 0) {
            // Symlink entries are written as plain files holding the link text.
            const auto arrow = s.find(" -> ");
            b.full[s.substr(5, arrow - 5)] = Sha256(s.substr(arrow + 4));
            continue;
        }
        if (!s.empty() && s[0] == '\\') s = s.substr(1);
        if (s.size() < 66) continue;
        (isPartial ? b.partial : b.full)[s.substr(66)] = s.substr(0, 64);
    }
    return blocks;
}

// Our output agrees with the manifest: every complete file is there with its bytes, nothing else
// is written but what bsdtar also wrote (partially); an error of bsdtar's is an error of ours.
bool Agrees(const ManifestBlock& m, const std::map<std::string, std::string>& got, const ExtractRun& run) {
    bool agree = true;
    for (const auto& [n, h] : m.full) agree &= got.count(n) && got.at(n) == h;
    for (const auto& [n, h] : got) agree &= m.full.count(n) > 0;
    if (m.error) agree &= !run.codes.empty();
    else agree &= run.codes.empty();
    return agree;
}

void Write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    WriteFile(p, data);
}

// A source tree with nested folders, an empty file and data that compresses and data that does not.
fs::path MakeTree(const TempDir& t) {
    const fs::path src = t / "src";
    Write(src / "top.txt", "hello cabinet\n");
    std::string seq;
    for (int i = 0; i < 40000; ++i) seq += std::to_string(i) + "\n";
    Write(src / "a" / "b" / "seq.txt", seq);
    std::string noise(150000, '\0');
    uint32_t x = 12345;
    for (auto& c : noise) {
        x = x * 1103515245 + 12345;
        c = char(x >> 24);
    }
    Write(src / "a" / "noise.bin", noise);
    Write(src / "empty", "");
    return src;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RAR

TEST(RarReader, CorpusAgreesWithManifest) {
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(CorpusDir() / "MANIFEST.txt")) GTEST_SKIP() << "no corpus";
    const auto blocks = ReadManifest("rar");
    ASSERT_GE(blocks.size(), 40u);
    // Disagreements, and why:
    const std::map<std::string, std::string> expected = {
        // The first volume of a set is read with the volumes beside it (bsdtar reads one file
        // alone and reports a truncated entry): the whole files come out.
        {"rar_multivolume_multiple_files.part1.rar", "set"},
        {"rar_multivolume_single_file.part1.rar", "set"},
        {"rar_multivolume_uncompressed_files.part01.rar", "set"},
        // The same for the first volume of this set, whose PPMd entry libarchive 3.6 fails with a
        // CRC error also across the volumes; the other entries come out whole.
        {"read_format_rar_multivolume.part0001.rar", "set"},
        // The plain entry after the encrypted one comes out; bsdtar stops at the encrypted one.
        {"read_format_rar_encryption_partially.rar", "goes on"},
    };
    TempDir t;
    int n = 0;
    for (const auto& [file, m] : blocks) {
        SCOPED_TRACE(file);
        const fs::path out = t / ("o" + std::to_string(n++));
        ExtractRun run = Extract(rar / file, out);
        // A later volume opened on its own begins inside an entry: an error, whatever the
        // following volumes then give.
        const auto part = file.find(".part");
        if (part != std::string::npos && std::atoi(file.c_str() + part + 5) != 1) {
            EXPECT_FALSE(run.codes.empty());
            continue;
        }
        const bool agree = Agrees(m, TreeHashes(out), run);
        if (expected.count(file)) EXPECT_FALSE(agree) << "now agrees: drop it from the table";
        else EXPECT_TRUE(agree) << (run.codes.empty() ? 0 : run.codes[0]);
    }
}

TEST(RarReader, VolumeSetsAreReadWholeAndEveryVolumeIsAskedFirst) {
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    ExtractRun run = Extract(rar / "rar_multivolume_multiple_files.part1.rar", t / "o");
    EXPECT_TRUE(run.codes.empty());
    EXPECT_EQ(run.volumesAsked, (std::vector<int>{2, 3, 4, 5, 6}));
    const auto got = TreeHashes(t / "o");
    const std::string html = "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad";
    EXPECT_EQ(got.at("./LibarchiveAddingTest.html"), html);
    EXPECT_EQ(got.at("./LibarchiveAddingTest2.html"), html);

    // A refused volume ends with the broken-chain error; the entry is not written.
    ExtractRun refused = Extract(rar / "rar_multivolume_single_file.part1.rar", t / "r", [](TDecompressClass& r) {
        r.OnNextVolume = [](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    });
    EXPECT_FALSE(refused.codes.empty());
    EXPECT_TRUE(TreeHashes(t / "r").empty());
}

TEST(RarReader, VolumeNamesFollowBothNamingRules) {
    struct Case { const char* in; const char* next; };
    const Case cases[] = {
        {"/x/a.part1.rar", "/x/a.part2.rar"},
        {"/x/a.part09.rar", "/x/a.part10.rar"},
        {"/x/a.part0099.rar", "/x/a.part0100.rar"},
        {"/x/a.rar", "/x/a.r00"},
        {"/x/A.RAR", "/x/A.R00"},
        {"/x/a.r00", "/x/a.r01"},
        {"/x/a.r41", "/x/a.r42"},
        {"/x/a.r99", ""},
        {"/x/a.zip", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NextRarVolumeName(c.in), c.next) << c.in;
}

TEST(RarReader, EncryptedEntriesAndHeadersEndWithThePasswordError) {
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    for (const char* f : {"read_format_rar_encryption_data.rar", "read_format_rar_encryption_header.rar"}) {
        SCOPED_TRACE(f);
        const fs::path out = t / f;
        ExtractRun run = Extract(rar / f, out);
        EXPECT_TRUE(run.Has(E_INVALIDPASSWORD));
        EXPECT_TRUE(TreeHashes(out).empty());
    }
    // The partially encrypted archive: its plain entry comes out, the encrypted one fails.
    ExtractRun part = Extract(rar / "read_format_rar_encryption_partially.rar", t / "p");
    EXPECT_TRUE(part.Has(E_INVALIDPASSWORD));
    EXPECT_EQ(TreeHashes(t / "p").count("./foo.txt"), 0u);
}

TEST(RarReader, ListerShowsEntriesNamesAndEncryption) {
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    struct Row { std::string name; int64_t size; uint16_t attr; bool enc; };
    auto list = [](const fs::path& file, std::vector<int>& codes) {
        std::vector<Row> rows;
        TRuzOV l;
        l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
        l.OnRead = [&](TObject*, int64_t, int) { rows.push_back({l.FileName, l.UnpackedSize, l.FileAttr, l.EntryEncrypted}); };
        l.ShowEmptyDirs = true;
        l.FileSpec = {"*.*"};
        l.SetArchiveFile(file.string());
        EXPECT_TRUE(l.Activate() || !codes.empty());
        return rows;
    };
    std::vector<int> codes;
    auto rows = list(rar / "read_format_rar_unicode.rar", codes);
    EXPECT_TRUE(codes.empty());
    std::set<std::string> names;
    for (auto& r : rows) names.insert(r.name);
    EXPECT_TRUE(names.count("abcdefghijklmnopqrsテスト.txt"));
    EXPECT_TRUE(names.count("表だよ/新しいフォルダ/"));
    for (auto& r : rows)
        if (!r.name.empty() && r.name.back() == '/') EXPECT_EQ(r.attr & 0x10, 0x10);

    rows = list(rar / "read_format_rar_encryption_data.rar", codes);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].enc && rows[1].enc);
    EXPECT_EQ(rows[0].size, 16);

    codes.clear();
    rows = list(rar / "read_format_rar_encryption_header.rar", codes);
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(std::find(codes.begin(), codes.end(), E_INVALIDPASSWORD), codes.end());

    // A self-extracting RAR is listed through the same walk.
    codes.clear();
    rows = list(rar / "read_format_rar_sfx.exe", codes);
    EXPECT_EQ(rows.size(), 5u);
}

TEST(RarReader, PeersAgreeOnTheCorpusArchives) {
    VEXLO_REQUIRE_TOOL("unar");
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    for (const char* f : {"read_format_rar_compress_normal.rar", "read_format_rar_filter.rar", "read_format_rar_windows.rar"}) {
        SCOPED_TRACE(f);
        auto ours = RunProgram({ArcBinary().string(), "extract", (rar / f).string(), (t / f / "ours").string()});
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        auto peer = RunProgram({"unar", "-q", "-f", "-D", "-o", (t / f / "peer").string(), (rar / f).string()});
        ASSERT_EQ(peer.exitCode, 0) << peer.err;
        // unar makes symlinks where we write the link text: compare regular files.
        for (const auto& [n, h] : TreeHashes(t / f / "peer")) EXPECT_EQ(TreeHashes(t / f / "ours")[n], h) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Cabinets: reader

TEST(CabReader, CorpusAgreesWithManifest) {
    const fs::path cab = CorpusDir() / "cab";
    if (!fs::exists(CorpusDir() / "MANIFEST.txt")) GTEST_SKIP() << "no corpus";
    const auto blocks = ReadManifest("cab");
    ASSERT_GE(blocks.size(), 10u);
    const std::map<std::string, std::string> expected = {
        // Names in a DOS code page whose second bytes are "\": bsdtar keeps the bytes, we split
        // folders at "\" as the format says (cabextract does too). Same contents.
        {"read_format_cab_filename_cp932.cab", "names"},
        // libmspack decodes this 16-bit LZX stream, and cabextract -t passes it; bsdtar fails.
        {"read_format_cab_lzx_16bit.cab", "bsdtar fails"},
        // libmspack, cabextract and 7zz all refuse this history; bsdtar decodes it.
        {"read_format_cab_lzx_invalid_history.cab", "bsdtar decodes"},
    };
    TempDir t;
    int n = 0;
    for (const auto& [file, m] : blocks) {
        SCOPED_TRACE(file);
        const fs::path out = t / ("o" + std::to_string(n++));
        ExtractRun run = Extract(cab / file, out);
        const bool agree = Agrees(m, TreeHashes(out), run);
        if (expected.count(file)) EXPECT_FALSE(agree) << "now agrees: drop it from the table";
        else EXPECT_TRUE(agree) << (run.codes.empty() ? 0 : run.codes[0]);
    }
}

TEST(CabReader, GcabCabinetsExtractLikeCabextractAnd7zz) {
    VEXLO_REQUIRE_TOOL("gcab");
    VEXLO_REQUIRE_TOOL("cabextract");
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    const fs::path src = MakeTree(t);
    for (const char* kind : {"stored", "mszip"}) {
        SCOPED_TRACE(kind);
        const fs::path cab = t / (std::string(kind) + ".cab");
        std::vector<std::string> argv = {"gcab", "-c"};
        if (std::string(kind) == "mszip") argv.push_back("-z");
        argv.insert(argv.end(), {cab.string(), "top.txt", "a/b/seq.txt", "a/noise.bin", "empty"});
        ASSERT_EQ(RunProgram(argv, src.string()).exitCode, 0);
        const fs::path ours = t / kind / "ours", ce = t / kind / "ce", sz = t / kind / "sz";
        auto r = RunProgram({ArcBinary().string(), "extract", cab.string(), ours.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", ce.string(), cab.string()}).exitCode, 0);
        ASSERT_EQ(RunProgram({"7zz", "x", "-y", "-o" + sz.string(), cab.string()}).exitCode, 0);
        EXPECT_EQ(TreeDiff(ours, ce), "");
        EXPECT_EQ(TreeDiff(ours, sz), "");
        EXPECT_EQ(TreeDiff(ours, src), "");
    }
}

TEST(CabReader, LzxCabinetFromAGeneratorExtractsLikeThePeers) {
    VEXLO_REQUIRE_TOOL("cabextract");
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    std::string data;
    for (int i = 0; data.size() < 9001; ++i) data += "LZX uncompressed block, line " + std::to_string(i) + "\n";
    data.resize(9001);   // an odd count: the block ends with a pad byte
    WriteFile(t / "l.cab", MakeLzxCab("lzx.txt", data));
    // The peers accept the fixture before it is used.
    ASSERT_EQ(RunProgram({"cabextract", "-t", (t / "l.cab").string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"7zz", "t", (t / "l.cab").string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "ce").string(), (t / "l.cab").string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"7zz", "x", "-y", "-o" + (t / "sz").string(), (t / "l.cab").string()}).exitCode, 0);
    auto r = RunProgram({ArcBinary().string(), "extract", (t / "l.cab").string(), (t / "ours").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(t / "ours" / "lzx.txt"), data);
    EXPECT_EQ(TreeDiff(t / "ours", t / "ce"), "");
    EXPECT_EQ(TreeDiff(t / "ours", t / "sz"), "");
    auto list = RunProgram({ArcBinary().string(), "list", (t / "l.cab").string()});
    EXPECT_NE(list.out.find("\tLzx\t"), std::string::npos) << list.out;
}

TEST(CabReader, CabinetBehindAProgramStub) {
    VEXLO_REQUIRE_TOOL("gcab");
    VEXLO_REQUIRE_TOOL("cabextract");
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({"gcab", "-c", "-z", cab.string(), "top.txt", "a/b/seq.txt"}, src.string()).exitCode, 0);
    // A DOS program of 60000 bytes in front, as a self-extractor has.
    std::string stub(60000, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    WriteFile(t / "x.exe", stub + ReadFile(cab));
    EXPECT_EQ(RecogniseArchive((t / "x.exe").string()), atCabExe);
    ExtractRun run = Extract(t / "x.exe", t / "ours");
    EXPECT_TRUE(run.codes.empty());
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "ce").string(), (t / "x.exe").string()}).exitCode, 0);
    EXPECT_EQ(TreeDiff(t / "ours", t / "ce"), "");
}

TEST(CabReader, TwoCabinetSetIsJoinedAndTheNextCabinetIsAsked) {
    VEXLO_REQUIRE_TOOL("cabextract");
    TempDir t;
    // A file of each cabinet plus the set's order: A names B as the next cabinet.
    Write(t / "A.cab", MakeStoredCab({{"one.txt", "first cabinet\n"}}, "", "B.cab", 9, 0));
    Write(t / "B.cab", MakeStoredCab({{"dir\\two.txt", std::string(70000, 'b')}}, "A.cab", "", 9, 1));
    ExtractRun run = Extract(t / "A.cab", t / "ours");
    EXPECT_TRUE(run.codes.empty()) << run.texts[0];
    EXPECT_EQ(run.volumesAsked, std::vector<int>{2});
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "ce").string(), (t / "A.cab").string()}).exitCode, 0);
    EXPECT_EQ(TreeDiff(t / "ours", t / "ce"), "");
    EXPECT_EQ(ReadFile(t / "ours" / "dir" / "two.txt").size(), 70000u);

    // Refused: the operation is cancelled, nothing of the set is written.
    ExtractRun refused = Extract(t / "A.cab", t / "r", [](TDecompressClass& r) {
        r.OnNextVolume = [](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    });
    EXPECT_TRUE(AllNames(t / "r").empty());
}

TEST(CabReader, CyclicSetEndsWithAnErrorAndNothingOutside) {
    TempDir t;
    Write(t / "in" / "A.cab", MakeStoredCab({{"a.txt", "aaa"}}, "", "B.cab", 5, 0));
    Write(t / "in" / "B.cab", MakeStoredCab({{"b.txt", "bbb"}}, "A.cab", "A.cab", 5, 1));
    ExtractRun run = Extract(t / "in" / "A.cab", t / "out" / "x");
    EXPECT_TRUE(run.Has(25135));
    for (const auto& n : AllNames(t / "out")) EXPECT_EQ(n.rfind("x", 0), 0u) << n;
    // The lister stops the same way.
    std::vector<int> codes;
    TRuzOV l;
    int rows = 0;
    l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    l.OnRead = [&](TObject*, int64_t, int) { ++rows; };
    l.OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((t / "in" / "A.cab").string());
    l.Activate();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 25135), codes.end());
    EXPECT_LE(rows, 2);
}

TEST(CabReader, HostileNamesStayInsideTheTarget) {
    TempDir t;
    Write(t / "h.cab", MakeStoredCab({{"..\\..\\evil1.txt", "1"},
                                      {"\\abs\\evil2.txt", "2"},
                                      {"C:\\evil3.txt", "3"},
                                      {"ok\\..\\..\\evil4.txt", "4"},
                                      {"good.txt", "5"}}));
    ExtractRun run = Extract(t / "h.cab", t / "out" / "target");
    for (const auto& n : AllNames(t / "out")) EXPECT_EQ(n.rfind("target", 0), 0u) << n;
    EXPECT_TRUE(fs::exists(t / "out" / "target" / "good.txt"));
    EXPECT_FALSE(fs::exists(t / "evil1.txt"));
}

TEST(CabReader, TruncatedCabinetsEndWithAnErrorAndKeepNoPartialFile) {
    VEXLO_REQUIRE_TOOL("gcab");
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({"gcab", "-c", "-z", cab.string(), "top.txt", "a/noise.bin", "a/b/seq.txt"}, src.string()).exitCode, 0);
    const std::string whole = ReadFile(cab);
    for (size_t cut : {size_t(10), size_t(40), size_t(120), whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        const fs::path part = t / ("cut" + std::to_string(cut) + ".cab");
        WriteFile(part, whole.substr(0, cut));
        const fs::path out = t / ("o" + std::to_string(cut));
        ExtractRun run = Extract(part, out);
        EXPECT_FALSE(run.codes.empty());
        // Whatever came out is a complete file of the source.
        for (const auto& [n, h] : TreeHashes(out)) EXPECT_EQ(Sha256(ReadFile(src / n.substr(2))), h) << n;
    }
}

TEST(CabReader, CancelStopsTheDecoderThroughTheWritePath) {
    VEXLO_REQUIRE_TOOL("gcab");
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({"gcab", "-c", "-z", cab.string(), "a/b/seq.txt", "a/noise.bin"}, src.string()).exitCode, 0);
    ExtractRun run = Extract(cab, t / "o", [](TDecompressClass& r) {
        TDecompressClass* self = &r;
        r.OnProgress = [self](TObject*, uint8_t, uint8_t) { self->SetCancel(true); };
    });
    EXPECT_TRUE(TreeHashes(t / "o").empty());
}

TEST(CabReader, ListerRows) {
    VEXLO_REQUIRE_TOOL("gcab");
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({"gcab", "-c", "-z", cab.string(), "top.txt", "a/b/seq.txt"}, src.string()).exitCode, 0);
    TRuzOV l;
    std::vector<std::tuple<std::string, int64_t, std::string>> rows;
    l.OnRead = [&](TObject*, int64_t, int) { rows.emplace_back(l.FileName, l.UnpackedSize, l.MethodName); };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile(cab.string());
    ASSERT_TRUE(l.Activate());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<0>(rows[0]), "top.txt");
    EXPECT_EQ(std::get<0>(rows[1]), "a/b/seq.txt");
    EXPECT_EQ(std::get<1>(rows[1]), int64_t(fs::file_size(src / "a" / "b" / "seq.txt")));
    EXPECT_EQ(std::get<2>(rows[0]), "MsZIP");
    EXPECT_EQ(l.FileCount, 2);
}

// ---------------------------------------------------------------------------------------------
// Cabinets: writer

TEST(CabWriter, OurCabinetsPassThePeersAndExtractIdentically) {
    VEXLO_REQUIRE_TOOL("cabextract");
    VEXLO_REQUIRE_TOOL("gcab");
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    const fs::path src = MakeTree(t);
    for (const char* method : {"store", "mszip", "lzx"}) {
        SCOPED_TRACE(method);
        const fs::path cab = t / (std::string(method) + ".cab");
        auto r = RunProgram({ArcBinary().string(), "add", cab.string(), "-m", method, "top.txt", "a", "empty"}, src.string());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(RunProgram({"cabextract", "-t", cab.string()}).exitCode, 0);
        EXPECT_EQ(RunProgram({"gcab", "-t", cab.string()}).exitCode, 0);
        EXPECT_EQ(RunProgram({"7zz", "t", cab.string()}).exitCode, 0);
        const fs::path ce = t / method / "ce", sz = t / method / "sz", ours = t / method / "ours";
        ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", ce.string(), cab.string()}).exitCode, 0);
        ASSERT_EQ(RunProgram({"7zz", "x", "-y", "-o" + sz.string(), cab.string()}).exitCode, 0);
        EXPECT_TRUE(Extract(cab, ours).codes.empty());
        EXPECT_EQ(TreeDiff(ce, src), "");
        EXPECT_EQ(TreeDiff(sz, src), "");
        EXPECT_EQ(TreeDiff(ours, src), "");
        // The listing names the folder compression actually written (no LZX compressor: MSZIP).
        auto list = RunProgram({ArcBinary().string(), "list", cab.string()});
        EXPECT_NE(list.out.find(std::string(method) == "store" ? "\tStored\t" : "\tMsZIP\t"), std::string::npos) << list.out;
    }
}

TEST(CabWriter, PackingIntoAnExistingCabinetKeepsItsEntries) {
    VEXLO_REQUIRE_TOOL("cabextract");
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({ArcBinary().string(), "add", cab.string(), "top.txt", "a"}, src.string()).exitCode, 0);
    Write(t / "more" / "new.txt", "new file\n");
    Write(t / "more" / "top.txt", "replaced top\n");
    auto r = RunProgram({ArcBinary().string(), "add", cab.string(), "new.txt", "top.txt"}, (t / "more").string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "ce").string(), cab.string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(t / "ce" / "new.txt"), "new file\n");
    EXPECT_EQ(ReadFile(t / "ce" / "top.txt"), "replaced top\n");
    EXPECT_EQ(ReadFile(t / "ce" / "a" / "b" / "seq.txt"), ReadFile(src / "a" / "b" / "seq.txt"));
    EXPECT_EQ(ReadFile(t / "ce" / "a" / "noise.bin"), ReadFile(src / "a" / "noise.bin"));
    // A cabinet whose old entries cannot be read is left as it was.
    const std::string before = ReadFile(cab);
    std::string damaged = before;
    damaged.resize(damaged.size() - 100);
    WriteFile(cab, damaged);
    r = RunProgram({ArcBinary().string(), "add", cab.string(), "new.txt"}, (t / "more").string());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(ReadFile(cab), damaged);
}

TEST(CabWriter, DeletingIsRefusedAndTheCabinetStays) {
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({ArcBinary().string(), "add", cab.string(), "top.txt"}, src.string()).exitCode, 0);
    const std::string before = ReadFile(cab);
    auto w = CreateWriterAs<TMakeCab>(atCab);
    ASSERT_TRUE(w);
    std::vector<int> codes;
    w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    w->SetArchiveFile(cab.string());
    w->FileSpec = {"top.txt"};
    w->Switch = swDelete;
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_EQ(codes, std::vector<int>{E_INVALIDARC});
    EXPECT_EQ(ReadFile(cab), before);
}

TEST(CabWriter, CompressionTypeValuesAndLevels) {
    TMakeCab w;
    w.SetLzxLevel(30);
    EXPECT_EQ(w.LzxLevel(), 21);
    w.SetLzxLevel(3);
    EXPECT_EQ(w.LzxLevel(), 15);
    w.SetQuantumLevel(0);
    EXPECT_EQ(w.QuantumLevel(), 1);
    w.SetQuantumMemory(5);
    EXPECT_EQ(w.QuantumMemory(), 10);
    w.SetLzxLevel(21);
    w.SetCompressMethod(cmLzx);
    EXPECT_EQ(w.RequestedCompressionType(), 0x1503);
    EXPECT_EQ(w.WrittenCompressionType(), 1);
    w.SetCompressMethod(cmQuantum);
    w.QuantumType = ctLzx;
    w.SetQuantumLevel(7);
    w.SetQuantumMemory(21);
    EXPECT_EQ(w.RequestedCompressionType(), 0x1573);
    w.SetCompressMethod(cmDeflate);   // not a cabinet method: the previous one stays
    EXPECT_EQ(w.CompressMethod, cmQuantum);
    w.SetCompressMethod(cmStore);
    EXPECT_EQ(w.WrittenCompressionType(), 0);
    EXPECT_EQ(CompressionTypeFromLzxWindow(16), 0x1003);
    EXPECT_EQ(CompressionTypeFromLevelMemory(1, 4, 12), 0x0C41);
}

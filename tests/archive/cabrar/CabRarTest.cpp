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
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive/ExtractRun.h"
#include "archive/cabrar/CabFixtures.h"
#include "archive/cabrar/Rar5Fixtures.h"
#include "support/TestSupport.h"

namespace cab_rar_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Extracts through the format table's reader, as the file operations do; volumes that are there
// are taken (each is asked for first).
template <class Setup>
ExtractRun Extract(const fs::path& archive, const fs::path& dir, Setup setup) {
    return ExtractThroughReader(archive, dir, [&](TDecompressClass& r, ExtractRun& run) {
        r.OnNextVolume = [&run](TObject*, std::string&, int n, bool exists, bool& cancel) {
            run.volumesAsked.push_back(n);
            cancel = !exists;
        };
        r.CreateStoredDirs = true;
        setup(r);
    });
}
ExtractRun Extract(const fs::path& archive, const fs::path& dir) {
    return Extract(archive, dir, [](TDecompressClass&) {});
}

std::map<std::string, std::string> TreeHashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got["./" + fs::relative(e.path(), dir).string()] = Sha256Hex(ReadFile(e.path()));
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
            b.full[s.substr(5, arrow - 5)] = Sha256Hex(s.substr(arrow + 4));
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
        // libarchive's decoder fails its CRC; unar decodes it (the same bytes as unar's own
        // output, checked in RarOutside tests).
        {"read_format_rar_multi_lzss_blocks.rar", "unar"},
        // An archive cut into pieces by a splitter: the pieces beside it are joined.
        {"read_splitted_rar_aa", "pieces"},
        {"splitted_rar_seek_support_aa", "pieces"},
    };
    TempDir t;
    int n = 0;
    std::map<std::string, std::pair<std::vector<int>, std::map<std::string, std::string>>> fromFirst;
    for (const auto& [file, m] : blocks) {
        SCOPED_TRACE(file);
        const fs::path out = t / ("o" + std::to_string(n++));
        // A later volume is read from the first volume of its set: what the first gives (the
        // set's last volume is extracted; the others are seen to lead to the first).
        const auto part = file.find(".part");
        if (part != std::string::npos && std::atoi(file.c_str() + part + 5) != 1) {
            const size_t d = part + 5, e = file.find('.', d);
            std::string first = file;
            first.replace(d, e - d, std::string(e - d - 1, '0') + "1");
            EXPECT_EQ(VolumeSetStart((rar / file).string(), atRar).First, (rar / first).string());
            if (fs::exists(NextRarVolumeName((rar / file).string()))) continue;
            ExtractRun run = Extract(rar / file, out);
            if (!fromFirst.count(first)) {
                const fs::path ref = t / ("ref" + std::to_string(n));
                fromFirst[first] = {Extract(rar / first, ref).codes, TreeHashes(ref)};
            }
            EXPECT_EQ(run.codes, fromFirst[first].first);
            EXPECT_EQ(TreeHashes(out), fromFirst[first].second);
            EXPECT_FALSE(TreeHashes(out).empty());
            continue;
        }
        ExtractRun run = Extract(rar / file, out);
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

// RAR 5 hard links and file copies carry no data of their own: each gets the content of the entry
// it names (a hard link becomes a real link to it inside the target); one whose entry was not
// extracted in the run is an error for that entry and leaves no file, never an empty one.
TEST(RarReader, HardLinksAndFileCopiesGetTheirTargetsContent) {
    TempDir t;
    std::string content;
    for (int i = 0; i < 9000; ++i) content += "line " + std::to_string(i) + "\n";
    const uint64_t n = content.size();
    Write(t / "links.rar", Rar5Archive({{"dir/orig.txt", content},
                                        {"copy.txt", "", 5, "dir/orig.txt", n},
                                        {"sub/hard.txt", "", 4, "dir/orig.txt", n},
                                        {"lost.txt", "", 5, "not/there.txt", 10},
                                        {"climb.txt", "", 4, "../../../etc/passwd", 10}}));
    if (RunProgram({"lsar", "--version"}).exitCode == 0) {
        // The fixture is a RAR 5 archive another reader accepts.
        auto l = RunProgram({"lsar", (t / "links.rar").string()});
        EXPECT_NE(l.out.find("copy.txt"), std::string::npos) << l.out << l.err;
    }
    ExtractRun run = Extract(t / "links.rar", t / "out" / "x");
    EXPECT_EQ(ReadFile(t / "out/x/dir/orig.txt"), content);
    const std::string copy = ReadFile(t / "out/x/copy.txt");
    EXPECT_TRUE(copy == content) << copy.size() << " bytes " << Sha256Hex(copy);
    const std::string hard = ReadFile(t / "out/x/sub/hard.txt");
    EXPECT_TRUE(hard == content) << hard.size() << " bytes " << Sha256Hex(hard);
    struct stat a {}, b {};
    ASSERT_EQ(stat((t / "out/x/dir/orig.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((t / "out/x/sub/hard.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link, not a copy";
    // The two whose entries are not in the run: an error each, nothing written for them.
    EXPECT_EQ(std::count(run.codes.begin(), run.codes.end(), int(E_FILENOTFOUND)), 2) << ::testing::PrintToString(run.texts);
    EXPECT_FALSE(fs::exists(t / "out/x/lost.txt"));
    EXPECT_FALSE(fs::exists(t / "out/x/climb.txt"));
    for (const auto& nm : AllNames(t / "out")) EXPECT_EQ(nm.rfind("x", 0), 0u) << nm;
    int failedEnds = 0;
    for (const auto& [name, pass] : run.ends) failedEnds += !pass;
    EXPECT_EQ(failedEnds, 2);

    // A copy selected without its target: an error, no empty file.
    ExtractRun only = Extract(t / "links.rar", t / "only", [](TDecompressClass& r) { r.FileSpec = {"copy.txt"}; });
    EXPECT_TRUE(only.Has(E_FILENOTFOUND));
    EXPECT_FALSE(fs::exists(t / "only/copy.txt"));

    // Testing passes the redirections whose targets pass.
    Write(t / "good.rar", Rar5Archive({{"orig.txt", content}, {"copy.txt", "", 5, "orig.txt", n}, {"hard.txt", "", 4, "orig.txt", n}}));
    auto tested = RunProgram({ArcBinary().string(), "test", (t / "good.rar").string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;

    // A RAR 4 archive storing that RAR 5 archive: the inner one's records are not the outer's.
    Write(t / "outer.rar", Rar4StoredArchive({{"inner.rar", ReadFile(t / "links.rar")}, {"copy.txt", "plain\n"}}));
    ExtractRun outer = Extract(t / "outer.rar", t / "outer");
    EXPECT_TRUE(outer.codes.empty()) << ::testing::PrintToString(outer.texts);
    EXPECT_EQ(ReadFile(t / "outer/copy.txt"), "plain\n");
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

// The next cabinet's name comes from the cabinet: only a plain name in the cabinet's own folder is
// taken, a FIFO there is refused without waiting on it, and a name in other letter case than the
// file finds the file (as cabextract does); a missing one is named in the error.
TEST(CabReader, NextCabinetIsAPlainRegularFileBesideTheFirst) {
    VEXLO_REQUIRE_TOOL("cabextract");
    TempDir t;
    // Outside the cabinets' folder: a valid cabinet a hostile name could reach.
    Write(t / "evil.cab", MakeStoredCab({{"evil.txt", "outside"}}, "A.cab", "", 5, 1));
    for (const std::string hostile : {"../evil.cab", "..\\evil.cab", "sub/B.cab", ".."}) {
        SCOPED_TRACE(hostile);
        const fs::path box = t / "h";
        fs::remove_all(box);
        Write(box / "in" / "A.cab", MakeStoredCab({{"a.txt", "aaa"}}, "", hostile, 5, 0));
        Write(box / "in" / "sub" / "B.cab", MakeStoredCab({{"b.txt", "bbb"}}, "A.cab", "", 5, 1));
        ExtractRun run = Extract(box / "in" / "A.cab", box / "out");
        EXPECT_TRUE(run.Has(25135)) << ::testing::PrintToString(run.texts);
        EXPECT_TRUE(run.volumesAsked.empty());
        EXPECT_FALSE(fs::exists(box / "out" / "evil.txt"));
        EXPECT_FALSE(fs::exists(box / "out" / "b.txt"));
        EXPECT_EQ(ReadFile(box / "out" / "a.txt"), "aaa");
    }

    // A FIFO as the next cabinet: an error at once, no wait for a writer (bounded by timeout(1)).
    fs::create_directories(t / "f");
    Write(t / "f" / "A.cab", MakeStoredCab({{"a.txt", "aaa"}}, "", "B.cab", 5, 0));
    ASSERT_EQ(mkfifo((t / "f" / "B.cab").c_str(), 0600), 0);
    auto fifo = RunProgram({"timeout", "60", ArcBinary().string(), "extract", (t / "f" / "A.cab").string(),
                            (t / "f" / "out").string()});
    EXPECT_NE(fifo.exitCode, 124) << "blocked on the FIFO";
    EXPECT_NE(fifo.exitCode, 0);
    EXPECT_NE(fifo.err.find("B.cab"), std::string::npos) << fifo.err;

    // The set names "b.CAB", the disk holds "B.cab": the set is joined like cabextract joins it.
    Write(t / "c" / "A.cab", MakeStoredCab({{"one.txt", "first\n"}}, "", "b.CAB", 9, 0));
    Write(t / "c" / "B.cab", MakeStoredCab({{"two.txt", std::string(40000, 't')}}, "a.CAB", "", 9, 1));
    ExtractRun cased = Extract(t / "c" / "A.cab", t / "c-ours");
    EXPECT_TRUE(cased.codes.empty()) << ::testing::PrintToString(cased.texts);
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "c-ce").string(), (t / "c" / "A.cab").string()}).exitCode, 0);
    EXPECT_TRUE(fs::exists(t / "c-ce" / "two.txt"));
    EXPECT_EQ(TreeDiff(t / "c-ours", t / "c-ce"), "");

    // Not there at all: the error names the missing cabinet.
    Write(t / "m" / "A.cab", MakeStoredCab({{"one.txt", "first\n"}}, "", "Missing2.cab", 9, 0));
    ExtractRun missing = Extract(t / "m" / "A.cab", t / "m-ours");
    ASSERT_TRUE(missing.Has(E_FILENOTFOUND)) << ::testing::PrintToString(missing.texts);
    bool named = false;
    for (const auto& x : missing.texts) named |= x.find("Missing2.cab") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(missing.texts);
}

// Records over the same bytes of a folder (or past what its blocks unpack to) would turn a few
// kilobytes into gigabytes: the cabinet is refused with an error and nothing is written.
TEST(CabReader, OverlappingFileRecordsAreRefusedBeforeAnythingIsWritten) {
    TempDir t;
    const std::string data(30000, 'q');
    std::vector<CabRecord> same, partial, past;
    for (int i = 0; i < 300; ++i) same.push_back({"f" + std::to_string(i) + ".bin", 30000, 0});
    partial = {{"a.bin", 20000, 0}, {"b.bin", 20000, 10000}};
    past = {{"big.bin", 3000000, 0}};
    const struct {
        const char* what;
        std::vector<CabRecord> recs;
    } cases[] = {{"same range", same}, {"partial overlap", partial}, {"past the folder", past}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cab = t / (std::string(c.what) + ".cab");
        Write(cab, MakeStoredCabRecords(data, c.recs));
        ASSERT_LT(fs::file_size(cab), 50000u);
        const fs::path out = t / (std::string(c.what) + "-out");
        ExtractRun run = Extract(cab, out);
        EXPECT_TRUE(run.Has(E_BADOFFSET)) << ::testing::PrintToString(run.texts);
        EXPECT_TRUE(AllNames(out).empty()) << AllNames(out).size() << " files written";
    }
    // Records that share a folder back to back are an ordinary cabinet.
    const fs::path ok = t / "ok.cab";
    Write(ok, MakeStoredCabRecords(data, {{"a.bin", 10000, 0}, {"b.bin", 0, 10000}, {"c.bin", 20000, 10000}}));
    ExtractRun run = Extract(ok, t / "ok-out");
    EXPECT_TRUE(run.codes.empty()) << ::testing::PrintToString(run.texts);
    EXPECT_EQ(ReadFile(t / "ok-out" / "c.bin"), std::string(20000, 'q'));

    // A file split over two cabinets (its folder and one data block going on in the second) is
    // one file of the joined set, not an overlap: it comes out as cabextract extracts it.
    VEXLO_REQUIRE_TOOL("cabextract");
    std::string big;
    for (int i = 0; i < 50000; ++i) big += char(i * 7 % 251);
    Write(t / "set" / "T1.cab", MakeSetCabinet(CabStoredBlock(big.substr(0, 20000), 0), 1,
                                               {{"head.txt", 0, 0, 0}, {"big.bin", 50000, 0, 0xFFFE}}, "", "T2.cab", 0));
    Write(t / "set" / "T2.cab",
          MakeSetCabinet(CabStoredBlock(big.substr(20000, 12768), 32768) + CabStoredBlock(big.substr(32768), 50000 - 32768),
                         2, {{"big.bin", 50000, 0, 0xFFFD}}, "T1.cab", "", 1));
    ExtractRun split = Extract(t / "set" / "T1.cab", t / "set-ours");
    EXPECT_TRUE(split.codes.empty()) << ::testing::PrintToString(split.texts);
    ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", (t / "set-ce").string(), (t / "set" / "T1.cab").string()}).exitCode, 0);
    EXPECT_EQ(TreeDiff(t / "set-ours", t / "set-ce"), "");
    EXPECT_TRUE(ReadFile(t / "set-ours" / "big.bin") == big);
}

// Folder records over the same data blocks (or one starting inside another's) each decode them
// again, one whole-folder file each: the cabinet is refused with an error, by the reader before
// anything is written and by the lister, while folders that lie apart are an ordinary cabinet.
TEST(CabReader, FoldersSharingDataBlocksAreRefused) {
    TempDir t;
    const std::vector<std::string> parts = {std::string(32768, 'a'), std::string(32768, 'b'), std::string(1000, 'c')};
    std::vector<CabFolderSpan> hundred(100, CabFolderSpan{0, 3});
    const struct {
        const char* what;
        std::vector<CabFolderSpan> folders;
        bool refused;
    } cases[] = {
        {"one hundred folders over the same blocks", hundred, true},
        {"two folders over the same blocks", {{0, 2}, {0, 2}}, true},
        {"second folder starts inside the first", {{0, 2}, {1, 2}}, true},
        {"same start, fewer blocks", {{0, 3}, {0, 1}}, true},
        {"folders side by side", {{0, 1}, {1, 2}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path cab = t / (std::string(c.what) + ".cab");
        Write(cab, MakeFoldersOverBlocks(parts, c.folders));
        const fs::path out = t / (std::string(c.what) + "-out");
        ExtractRun run = Extract(cab, out);
        std::vector<int> listed;
        TRuzOV l;
        int rows = 0;
        l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) { listed.push_back(code); };
        l.OnRead = [&](TObject*, int64_t, int) { ++rows; };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile(cab.string());
        l.Activate();
        if (c.refused) {
            EXPECT_TRUE(run.Has(E_BADOFFSET)) << ::testing::PrintToString(run.texts);
            EXPECT_TRUE(AllNames(out).empty()) << AllNames(out).size() << " files written";
            EXPECT_NE(std::find(listed.begin(), listed.end(), int(E_BADOFFSET)), listed.end());
            EXPECT_EQ(rows, 0);
        } else {
            EXPECT_TRUE(run.codes.empty()) << ::testing::PrintToString(run.texts);
            EXPECT_EQ(ReadFile(out / "f0.bin"), parts[0]);
            EXPECT_EQ(ReadFile(out / "f1.bin"), parts[1] + parts[2]);
            EXPECT_TRUE(listed.empty()) << ::testing::PrintToString(listed);
            EXPECT_EQ(rows, 2);
        }
    }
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
        for (const auto& [n, h] : TreeHashes(out)) EXPECT_EQ(Sha256Hex(ReadFile(src / n.substr(2))), h) << n;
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
        // The listing names the folder compression actually written.
        auto list = RunProgram({ArcBinary().string(), "list", cab.string()});
        const std::string m = method;
        EXPECT_NE(list.out.find(m == "store" ? "\tStored\t" : m == "lzx" ? "\tLzx\t" : "\tMsZIP\t"), std::string::npos) << list.out;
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

// An existing cabinet marked read-only: without a handler to ask, 25136 "Error writing to file"
// and the cabinet stays; a handler that declines leaves it silently; one that agrees has the
// mark taken off and the cabinet written.
TEST(CabWriter, ReadOnlyCabinetIsAskedAboutOrReportedAndKept) {
    TempDir t;
    const fs::path src = MakeTree(t);
    const fs::path cab = t / "x.cab";
    ASSERT_EQ(RunProgram({ArcBinary().string(), "add", cab.string(), "top.txt"}, src.string()).exitCode, 0);
    const std::string before = ReadFile(cab);
    const struct {
        const char* what;
        int handler;   // -1 none, 0 declines, 1 agrees
        std::vector<int> codes;
        bool written;
    } cases[] = {{"no handler", -1, {E_WRITE}, false}, {"declined", 0, {}, false}, {"agreed", 1, {}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(cab, before);
        fs::permissions(cab, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        auto w = CreateWriterAs<TMakeCab>(atCab);
        ASSERT_TRUE(w);
        std::vector<int> codes;
        int asked = 0;
        w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) { codes.push_back(code); };
        if (c.handler >= 0)
            w->OnNonWriteableArchive = [&](TObject*, const std::string&, bool& writeToFile) {
                ++asked;
                writeToFile = c.handler == 1;
            };
        w->SetArchiveFile(cab.string());
        w->DefaultDir = src.string();
        w->FileSpec = {(src / "a" / "b" / "seq.txt").string()};
        w->Compress();
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(asked, c.handler >= 0 ? 1 : 0);
        EXPECT_EQ(ReadFile(cab) != before, c.written);
        fs::permissions(cab, fs::perms::owner_all);
    }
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
    EXPECT_EQ(w.WrittenCompressionType(), 0x1503);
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

}  // namespace
}  // namespace cab_rar_test

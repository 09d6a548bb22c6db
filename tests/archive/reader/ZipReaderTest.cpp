// The ZIP reader against peer tools, the corpus, passwords, hostile names and damaged input.
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "archive/reader/ZipFixtures.h"
#include "support/TestSupport.h"

namespace zip_reader_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

struct ReaderRun {
    std::vector<int> codes;
    std::vector<std::pair<std::string, bool>> ends;
    int asks = 0;
    int begins = 0;
    int result = 0;
    bool HasCode(int c) const { return std::find(codes.begin(), codes.end(), c) != codes.end(); }
};

template <class Setup>
ReaderRun ExtractZip(const fs::path& zip, const fs::path& dir, Setup setup) {
    ReaderRun run;
    auto rp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& r = *rp;
    r.SetArchiveFile(zip.string());
    r.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        run.codes.push_back(code);
    };
    r.OnEnd = [&](TObject*, const std::string& n, bool pass) { run.ends.emplace_back(n, pass); };
    r.OnBegin = [&](TObject*, const std::string&, int, bool&) { ++run.begins; };
    r.CreateStoredDirs = true;
    r.SetExtractDir(dir.string());
    r.FileSpec = {"*"};
    setup(r, run);
    run.result = r.Extract();
    return run;
}
ReaderRun ExtractZip(const fs::path& zip, const fs::path& dir) {
    return ExtractZip(zip, dir, [](TUnZip&, ReaderRun&) {});
}

// Same tree, same bytes (regular files only; folders must exist on both sides).
std::string TreeDiff(const fs::path& a, const fs::path& b) {
    auto r = RunProgram({"diff", "-r", "--no-dereference", a.string(), b.string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

void MakeSource(const fs::path& src) {
    fs::create_directories(src / "sub" / "deeper");
    std::mt19937 rng(11);
    std::string rnd(150000, '\0');
    for (auto& c : rnd) c = char(rng());
    WriteFile(src / "random.bin", rnd);
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i % 977) + " of some text\n";
    WriteFile(src / "text.txt", text);
    WriteFile(src / "sub" / "empty", "");
    WriteFile(src / "sub" / "deeper" / "файл.txt", "UTF-8 name\n");
    WriteFile(src / ".hidden", "dot file\n");
}

}  // namespace

// Archives made by the peers; vexlo-arc extract must give the same bytes as the source tree and
// as 7zz's own extraction.
TEST(ZipReader, PeerArchivesExtractByteIdentical) {
    for (const char* tool : {"zip", "7zz", "bsdtar", "jar"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    MakeSource(t / "src");
    struct Case {
        const char* name;
        const char* make;       // run in t; makes a.zip (or a.jar) from src
        const char* password;
        bool sevenZipOracle;    // also compare with 7zz x
    };
    const Case cases[] = {
        {"zip stored", "zip -qr -0 a.zip src", "", true},
        {"zip deflate -1", "zip -qr -1 a.zip src", "", true},
        {"zip deflate -9", "zip -qr -9 a.zip src", "", true},
        {"zip bzip2", "zip -qr -Z bzip2 a.zip src", "", true},
        {"zip traditional", "zip -qr -e -P secret a.zip src", "secret", true},
        {"7zz Deflate64", "7zz a -bd -tzip -mm=Deflate64 a.zip src >/dev/null", "", true},
        {"7zz BZip2", "7zz a -bd -tzip -mm=BZip2 a.zip src >/dev/null", "", true},
        {"7zz AES-128", "7zz a -bd -tzip -psecret -mem=AES128 a.zip src >/dev/null", "secret", true},
        {"7zz AES-256 Deflate64", "7zz a -bd -tzip -psecret -mem=AES256 -mm=Deflate64 a.zip src >/dev/null", "secret", true},
        {"7zz ZipCrypto", "7zz a -bd -tzip -psecret -mem=ZipCrypto a.zip src >/dev/null", "secret", true},
        {"bsdtar AES-128 data descriptors",
         "bsdtar --format zip --options zip:encryption=aes128 --passphrase secret -cf a.zip src", "secret", true},
        {"bsdtar traditional", "bsdtar --format zip --options zip:encryption=traditional --passphrase secret -cf a.zip src",
         "secret", true},
        {"jar (bit 3, UTF-8 names)", "jar cf a.jar src && cp a.jar a.zip", "", true},
        {"zip -s split set", "zip -qr -s 64k a.zip src", "", false},
        {"raw self-extractor", "zip -qr x.zip src && head -c 7000 /dev/urandom > stub && cat stub x.zip > a.zip", "", false},
        {"adjusted self-extractor",
         "zip -qr x.zip src && head -c 7000 /dev/urandom > stub && cat stub x.zip > a.zip && zip -qA a.zip", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("rm -rf a.zip a.jar a.z0* x.zip stub ours ours-jar theirs", t.path().string());
        auto mk = Shell(c.make, t.path().string());
        ASSERT_EQ(mk.exitCode, 0) << mk.err;
        std::vector<std::string> argv = {ArcBinary().string(), "extract", (t / "a.zip").string(), (t / "ours").string()};
        if (*c.password) {
            argv.push_back("-p");
            argv.push_back(c.password);
        }
        auto r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (std::string(c.name).rfind("jar", 0) == 0) {
            // The same archive under its own extension is a JAR and goes through TUnJar.
            auto j = RunProgram({ArcBinary().string(), "extract", (t / "a.jar").string(), (t / "ours-jar").string()});
            EXPECT_EQ(j.exitCode, 0) << j.err;
            EXPECT_EQ(TreeDiff(t / "src", t / "ours-jar" / "src"), "");
            fs::remove_all(t / "ours" / "META-INF");
        }
        EXPECT_EQ(TreeDiff(t / "src", t / "ours" / "src"), "");
        if (c.sevenZipOracle) {
            auto x = RunProgram({"7zz", "x", "-bd", "-y", std::string("-p") + c.password, "-o" + (t / "theirs").string(),
                                 (t / "a.zip").string()});
            ASSERT_EQ(x.exitCode, 0) << x.out;
            fs::remove_all(t / "theirs" / "META-INF");
            fs::remove_all(t / "ours" / "META-INF");
            EXPECT_EQ(TreeDiff(t / "theirs", t / "ours"), "");
        }
        auto test = RunProgram({ArcBinary().string(), "test", (t / "a.zip").string(), "-p", c.password});
        EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    }
}

// Every ZIP of the corpus against what bsdtar extracted (MANIFEST.txt). Where we disagree on
// purpose the table below says why.
TEST(ZipReader, CorpusAgreesWithManifest) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus / "MANIFEST.txt")) GTEST_SKIP() << "no corpus";
    // Disagreements, and why:
    const std::map<std::string, std::string> expectedDifferences = {
        // Names without the UTF-8 flag are decoded by our rule (CP866 for DOS hosts, CP1251 for the
        // rest, UTF-8 when valid); bsdtar keeps the raw bytes. Same content, other names.
        {"read_format_zip_filename_cp866.zip", "names"},
        {"read_format_zip_filename_koi8r.zip", "names"},
        {"read_format_zip_filename_cp932.zip", "names"},
        {"read_format_zip_filename_utf8_ru2.zip", "names"},
        // Two of its Unicode Path fields (0x7075) carry a CRC that is not the CRC of the stored
        // name: we (like unzip and 7zz) ignore such stale fields, bsdtar takes them.
        {"read_format_zip_7075_utf8_paths.zip", "names"},
        // The declared unpacked size is 4 GiB too large; we write the 5 stored bytes, whose CRC
        // matches the entry's; bsdtar wrote other bytes.
        {"read_format_zip_uncompressed_size_off_by_4gib.zip", "size"},
    };
    std::ifstream in(corpus / "MANIFEST.txt");
    std::string line, current;
    std::map<std::string, std::vector<std::string>> blocks;
    while (std::getline(in, line)) {
        if (line.rfind("== ./zip/", 0) == 0) current = line.substr(9);
        else if (line.rfind("== ", 0) == 0) current.clear();
        else if (!current.empty()) blocks[current].push_back(line);
    }
    ASSERT_GE(blocks.size(), 50u);
    TempDir t;
    int checked = 0;
    for (const auto& [file, lines] : blocks) {
        SCOPED_TRACE(file);
        const fs::path out = t / ("o" + std::to_string(checked++));
        ExtractZip(corpus / "zip" / file, out, [](TUnZip& r, ReaderRun&) {
            r.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
        });
        std::map<std::string, std::string> got;
        if (fs::exists(out))
            for (auto& e : fs::recursive_directory_iterator(out))
                if (e.is_regular_file()) got["./" + fs::relative(e.path(), out).string()] = Sha256Hex(ReadFile(e.path()));
        std::map<std::string, std::string> full, partial;
        for (const auto& l : lines) {
            std::string s = l.substr(l.find_first_not_of(' '));
            if (s.rfind("bsdtar-error", 0) == 0) continue;
            bool isPartial = s.rfind("partial ", 0) == 0;
            if (isPartial) s = s.substr(8);
            if (s.rfind("link ", 0) == 0) {
                // Symlink entries are written as plain files holding the link text.
                const auto arrow = s.find(" -> ");
                full[s.substr(5, arrow - 5)] = Sha256Hex(s.substr(arrow + 4));
                continue;
            }
            if (!s.empty() && s[0] == '\\') s = s.substr(1);
            if (s.size() < 66) continue;
            (isPartial ? partial : full)[s.substr(66)] = s.substr(0, 64);
        }
        bool agree = true;
        for (const auto& [n, h] : full) agree &= got.count(n) && got[n] == h;
        for (const auto& [n, h] : got) agree &= full.count(n) || (partial.count(n) && partial[n] == h);
        if (expectedDifferences.count(file)) {
            EXPECT_FALSE(agree) << "now agrees: drop it from the table";
        } else {
            EXPECT_TRUE(agree);
        }
    }
}

TEST(ZipReader, CorpusEncryptedEntriesWithTheirPasswords) {
    const fs::path z = CorpusDir() / "zip";
    if (!fs::exists(z)) GTEST_SKIP() << "no corpus";
    struct Case { const char* file; const char* password; int files; };
    const Case cases[] = {
        {"read_format_zip_winzip_aes128.zip", "password", 1},
        {"read_format_zip_winzip_aes256.zip", "password", 1},
        {"read_format_zip_winzip_aes256_stored.zip", "password", 1},
        {"read_format_zip_winzip_aes256_large.zip", "password", 0},
        {"read_format_zip_winzip_aes256_large_bzip2.zip", "password", 0},
        {"read_format_zip_traditional_encryption_data.zip", "12345678", 2},
    };
    TempDir t;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = t / std::to_string(n++);
        ReaderRun run = ExtractZip(z / c.file, out, [&](TUnZip& r, ReaderRun&) { r.SetPassword(c.password); });
        EXPECT_TRUE(run.codes.empty());
        for (auto& [name, pass] : run.ends) EXPECT_TRUE(pass) << name;
        if (c.files) EXPECT_EQ(run.result, c.files);
        else EXPECT_GT(run.result, 3);
    }
}

// A wrong password: asked at most PasswordAttempts times for the first entry, each failure
// reported as 26517; later encrypted entries are skipped without asking; nothing is written.
TEST(ZipReader, WrongPasswordAndCancel) {
    // AES entries: their 2-byte verifier makes a wrong password pass only once in 65536 tries (the
    // traditional cipher's one check byte would let 1 in 256 through, which the CRC then catches).
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    WriteFile(t / "a.txt", "first");
    WriteFile(t / "b.txt", "second");
    WriteFile(t / "c.txt", "third");
    ASSERT_EQ(Shell("7zz a -bd -tzip -pright -mem=AES256 e.zip a.txt b.txt c.txt >/dev/null", t.path().string()).exitCode, 0);

    ReaderRun wrong = ExtractZip(t / "e.zip", t / "w", [](TUnZip& r, ReaderRun& run) {
        r.SetPassword("nope");
        r.OnGetPassword = [&run](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                                 bool& tryAgain) {
            ++run.asks;
            pw = "still wrong";
            tryAgain = true;
        };
    });
    EXPECT_EQ(wrong.asks, 3);
    EXPECT_EQ(std::count(wrong.codes.begin(), wrong.codes.end(), int(E_INVALIDPASSWORD)), 3);
    EXPECT_EQ(wrong.result, 0);
    ASSERT_EQ(wrong.ends.size(), 3u);
    for (auto& [n, pass] : wrong.ends) EXPECT_FALSE(pass);
    EXPECT_FALSE(fs::exists(t / "w" / "a.txt"));
    EXPECT_TRUE(fs::is_empty(t / "w"));

    // The right password on the second try is used for every following entry.
    ReaderRun typed = ExtractZip(t / "e.zip", t / "r", [](TUnZip& r, ReaderRun& run) {
        r.OnGetPassword = [&run](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                                 bool&) { pw = ++run.asks == 1 ? "bad" : "right"; };
    });
    EXPECT_EQ(typed.asks, 2);
    EXPECT_EQ(typed.result, 3);
    EXPECT_EQ(ReadFile(t / "r" / "c.txt"), "third");

    // Giving up: 26517 with the cancel text, one question only.
    ReaderRun gaveUp = ExtractZip(t / "e.zip", t / "g", [](TUnZip& r, ReaderRun& run) {
        r.OnGetPassword = [&run](TObject*, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                                 bool& tryAgain) {
            ++run.asks;
            tryAgain = false;
        };
    });
    EXPECT_EQ(gaveUp.asks, 1);
    EXPECT_TRUE(gaveUp.HasCode(E_INVALIDPASSWORD));
    EXPECT_EQ(gaveUp.result, 0);

    // No question handler at all: 25276 once, then the entries are skipped.
    ReaderRun noHandler = ExtractZip(t / "e.zip", t / "n");
    EXPECT_EQ(std::count(noHandler.codes.begin(), noHandler.codes.end(), int(E_REQUIREDEVENT)), 1);
    EXPECT_EQ(noHandler.result, 0);

    // Cancel in the bad-password event stops the whole run: no further entry is begun.
    ReaderRun cancelled = ExtractZip(t / "e.zip", t / "c", [](TUnZip& r, ReaderRun&) {
        r.PasswordAttempts = 0;
        r.OnGetPassword = [](TObject*, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&, bool&) {};
        r.OnBadPassword = [](TObject*, const std::string&, bool& cancel) { cancel = true; };
    });
    EXPECT_EQ(cancelled.begins, 1);
    EXPECT_TRUE(cancelled.HasCode(E_USERCANCEL));
    EXPECT_EQ(cancelled.result, 0);
}

// Hostile names never lead outside the extraction folder.
TEST(ZipReader, HostileNamesStayInside) {
    struct Case {
        const char* name;
        int host;
        const char* landsAt;   // relative to the extraction folder; "" = refused
    };
    const Case cases[] = {
        {"../x", 3, "x"},
        {"a/../../x", 3, "a/x"},
        {"/etc/x", 3, "etc/x"},
        {"C:..\\x", 0, "x"},
        {"a\\..\\..\\x", 0, "a/x"},
        {"../../../../../../tmp/x", 3, "tmp/x"},
        {"./.config", 3, ".config"},
        {"..", 3, ""},
        {"a\\..\\b", 3, "a\\..\\b"},   // a Unix name may hold "\": one harmless component
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        fs::create_directories(t / "out");
        WriteFile(t / "h.zip", MakeZip({{c.name, "payload", c.host, c.host == 3 ? (0100644u << 16) : 0x20u}}));
        ReaderRun run = ExtractZip(t / "h.zip", t / "out");
        std::set<std::string> everything;
        for (auto& e : fs::recursive_directory_iterator(t.path()))
            if (e.is_regular_file()) everything.insert(fs::relative(e.path(), t.path()).string());
        std::set<std::string> expect = {"h.zip"};
        if (*c.landsAt) expect.insert(std::string("out/") + c.landsAt);
        EXPECT_EQ(everything, expect);
        if (*c.landsAt) {
            EXPECT_EQ(ReadFile(t / "out" / c.landsAt), "payload");
        }
    }
}

TEST(ZipReader, SymlinkEntriesAndPlantedSymlinks) {
    TempDir t;
    fs::create_directories(t / "out");
    fs::create_directories(t / "outside");
    // A symlink planted in the target before extraction.
    fs::create_directory_symlink(t / "outside", t / "out" / "planted");
    const uint32_t linkMode = 0120777u << 16;
    WriteFile(t / "s.zip", MakeZip({
                               {"link", "../outside", 3, linkMode},     // symlink entry
                               {"link/evil", "through the link", 3},    // a file through it
                               {"planted/evil", "through the planted link", 3},
                               {"abs", "/etc/passwd", 3, linkMode},
                           }));
    ReaderRun run = ExtractZip(t / "s.zip", t / "out");
    EXPECT_TRUE(fs::is_empty(t / "outside"));
    // Symlink entries are plain files holding the link text.
    EXPECT_FALSE(fs::is_symlink(t / "out" / "link"));
    EXPECT_EQ(ReadFile(t / "out" / "link"), "../outside");
    EXPECT_EQ(ReadFile(t / "out" / "abs"), "/etc/passwd");
    EXPECT_TRUE(run.HasCode(E_OPEN));
    EXPECT_TRUE(fs::is_symlink(t / "out" / "planted"));
    // An entry named like the planted link replaces the link itself, not what it points to.
    WriteFile(t / "p.zip", MakeZip({{"planted", "replaced", 3}}));
    ExtractZip(t / "p.zip", t / "out");
    EXPECT_FALSE(fs::is_symlink(t / "out" / "planted"));
    EXPECT_EQ(ReadFile(t / "out" / "planted"), "replaced");
    EXPECT_TRUE(fs::is_empty(t / "outside"));
}

// A failed entry leaves an existing file untouched; a good one replaces it.
TEST(ZipReader, FailedEntryKeepsOldFile) {
    TempDir t;
    fs::create_directories(t / "out");
    WriteFile(t / "out" / "keep.txt", "OLD");
    const std::string data(5000, 'n');
    std::string packed = RawDeflateOf(data);
    packed[packed.size() / 2] ^= 0x55;
    WriteFile(t / "bad.zip", MakeZip({{"keep.txt", data, 3, 0100644u << 16, 8, packed}}));
    ReaderRun bad = ExtractZip(t / "bad.zip", t / "out");
    EXPECT_EQ(ReadFile(t / "out" / "keep.txt"), "OLD");
    ASSERT_EQ(bad.ends.size(), 1u);
    EXPECT_FALSE(bad.ends[0].second);
    EXPECT_TRUE(bad.HasCode(E_CRC));
    for (auto& e : fs::directory_iterator(t / "out")) EXPECT_EQ(e.path().filename(), "keep.txt");

    WriteFile(t / "good.zip", MakeZip({{"keep.txt", data, 3, 0100644u << 16, 8, RawDeflateOf(data)}}));
    ReaderRun good = ExtractZip(t / "good.zip", t / "out");
    EXPECT_EQ(ReadFile(t / "out" / "keep.txt"), data);
}

// Truncated archives and entries that expand beyond their declared size: errors, never a crash,
// a hang or more output than declared.
TEST(ZipReader, TruncatedAndBombEntries) {
    for (const char* tool : {"zip", "7zz"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    MakeSource(t / "src");
    ASSERT_EQ(Shell("zip -qr -9 d.zip src && zip -qr -Z bzip2 b.zip src && "
                    "7zz a -bd -tzip -mm=Deflate64 -psecret -mem=AES256 x.zip src >/dev/null && "
                    "zip -qr -e -P secret e.zip src",
                    t.path().string())
                  .exitCode,
              0);
    int n = 0;
    for (const char* z : {"d.zip", "b.zip", "x.zip", "e.zip"}) {
        const std::string whole = ReadFile(t / z);
        for (size_t cut : {whole.size() / 5, whole.size() / 2, whole.size() - 30, whole.size() - 1}) {
            SCOPED_TRACE(std::string(z) + " cut " + std::to_string(cut));
            WriteFile(t / "cut.zip", whole.substr(0, cut));
            const fs::path out = t / ("c" + std::to_string(n++));
            ExtractZip(t / "cut.zip", out, [](TUnZip& r, ReaderRun&) {
                r.SetPassword("secret");
                r.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
            });
            // Whatever was written is whole and right.
            if (fs::exists(out))
                for (auto& e : fs::recursive_directory_iterator(out)) {
                    if (e.is_regular_file()) {
                        EXPECT_EQ(ReadFile(e.path()), ReadFile(t / fs::relative(e.path(), out)));
                    }
                }
        }
    }
    // Declared 1000 bytes, 8 MiB in the deflate stream; also the same with a lying stored size.
    const std::string big(8 << 20, 'B');
    WriteFile(t / "bomb.zip", MakeZip({{"bomb", big, 3, 0100644u << 16, 8, RawDeflateOf(big), 1000},
                                       {"small", std::string(100, 's'), 3, 0100644u << 16, 0, "", 10}}));
    ReaderRun bomb = ExtractZip(t / "bomb.zip", t / "bo");
    ASSERT_EQ(bomb.ends.size(), 2u);
    EXPECT_FALSE(bomb.ends[0].second);
    EXPECT_FALSE(bomb.ends[1].second);
    EXPECT_TRUE(!fs::exists(t / "bo") || fs::is_empty(t / "bo"));
}

TEST(ZipReader, MasksSelectEntriesAndTestModeWritesNothing) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    MakeSource(t / "src");
    ASSERT_EQ(Shell("zip -qr a.zip src", t.path().string()).exitCode, 0);
    auto r = RunProgram({ArcBinary().string(), "extract", (t / "a.zip").string(), (t / "o").string(), "*.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(t / "o" / "src" / "text.txt"));
    EXPECT_FALSE(fs::exists(t / "o" / "src" / "random.bin"));
    auto tst = RunProgram({ArcBinary().string(), "test", (t / "a.zip").string()});
    EXPECT_EQ(tst.exitCode, 0);
    EXPECT_NE(tst.out.find("OK\tsrc/random.bin"), std::string::npos) << tst.out;
    EXPECT_FALSE(fs::exists(t / "src" / "src"));
}

// Randomly damaged archives (bytes changed in headers and data): the reader reports, never crashes,
// never writes outside its folder, and whatever it keeps passed its check.
TEST(ZipReader, MutatedArchivesNeverMisbehave) {
    for (const char* tool : {"zip", "7zz"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    fs::create_directories(t / "src" / "d");
    WriteFile(t / "src" / "a.txt", std::string(3000, 'a') + "tail");
    WriteFile(t / "src" / "d" / "b.bin", std::string(5000, '\x01'));
    ASSERT_EQ(Shell("zip -qr -0 s.zip src && zip -qr -9 d.zip src && zip -qr -Z bzip2 b.zip src && "
                    "7zz a -bd -tzip -mm=Deflate64 x.zip src >/dev/null && "
                    "7zz a -bd -tzip -psecret -mem=AES256 e.zip src >/dev/null",
                    t.path().string())
                  .exitCode,
              0);
    std::mt19937 rng(99);
    int round = 0;
    for (const char* z : {"s.zip", "d.zip", "b.zip", "x.zip", "e.zip"}) {
        const std::string whole = ReadFile(t / z);
        for (int i = 0; i < 40; ++i) {
            std::string bad = whole;
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = char(rng());
            WriteFile(t / "m.zip", bad);
            const fs::path out = t / "out" / std::to_string(round++);
            ExtractZip(t / "m.zip", out, [](TUnZip& r, ReaderRun&) {
                r.SetPassword("secret");
                r.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
            });
            if (!fs::exists(out)) continue;
            for (auto& e : fs::recursive_directory_iterator(out)) {
                if (!e.is_regular_file()) continue;
                const std::string rel = fs::relative(e.path(), out).string();
                EXPECT_EQ(rel.find(".vexlo-"), std::string::npos) << rel;
                // A kept file is one of the originals, whole (its name may be damaged), or empty (a
                // folder entry whose name lost its trailing "/").
                const std::string data = ReadFile(e.path());
                EXPECT_TRUE(data.empty() || data == ReadFile(t / "src" / "a.txt") ||
                            data == ReadFile(t / "src" / "d" / "b.bin"))
                    << z << " " << rel << " " << data.size();
            }
        }
    }
    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(t.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"src", "s.zip", "d.zip", "b.zip", "x.zip", "e.zip", "m.zip", "out"}));
}

// Without its central directory (a cut download), an archive whose entries carry data descriptors
// is read from the local headers: deflated data is decoded once to find its end, stored data ends
// at the descriptor whose size matches.
TEST(ZipReader, LocalHeadersWithDataDescriptors) {
    for (const char* tool : {"jar", "zip"}) VEXLO_REQUIRE_TOOL(tool);
    TempDir t;
    MakeSource(t / "src");
    ASSERT_EQ(Shell("jar cf a.jar src && zip -q -0 -r - src | cat > s.zip",
                    t.path().string())
                  .exitCode,
              0);
    for (const char* z : {"a.jar", "s.zip"}) {
        SCOPED_TRACE(z);
        std::string whole = ReadFile(t / z);
        // Cut at the first central header.
        const size_t first = whole.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(first, std::string::npos);
        WriteFile(t / "cut.zip", whole.substr(0, first + 10));
        fs::remove_all(t / "o");
        ReaderRun run = ExtractZip(t / "cut.zip", t / "o", [](TUnZip& r, ReaderRun&) {
            r.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
        });
        for (auto& [n, pass] : run.ends) EXPECT_TRUE(pass) << n;
        EXPECT_EQ(TreeDiff(t / "src", t / "o" / "src"), "");
    }
}

}  // namespace
}  // namespace zip_reader_test

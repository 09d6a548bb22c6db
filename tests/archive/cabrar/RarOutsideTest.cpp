// RAR archives libarchive cannot read, read through lsar and unar: solid archives and archives
// with a comment (fixtures in the published RAR 4 layout), data libarchive's decoder gets wrong
// (the corpus, checked against unar's own output), volume sets under both namings with their
// last and missing volumes, and the password handed over on a private terminal.
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/rar/zivRar_Outside.h"
#include "archive/formats/rar/zivUnRar.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "archive/cabrar/Rar5Fixtures.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::string Sha(const std::string& data) {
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

struct RarRun {
    std::vector<int> codes;
    std::vector<std::string> files;   // file names of the reports
    std::vector<int> asked;
    bool Has(int c) const { return std::find(codes.begin(), codes.end(), c) != codes.end(); }
};

RarRun ExtractTo(const fs::path& archive, const fs::path& dir, std::vector<std::string> masks = {"*"},
              const std::string& password = {}) {
    RarRun run;
    auto r = CreateReader(RecogniseArchive(archive.string()));
    if (!r) {
        run.codes.push_back(-1);
        return run;
    }
    r->SetArchiveFile(archive.string());
    r->OnError = [&](TObject*, const std::string& f, const std::string&, const std::string&, int code) {
        run.codes.push_back(code);
        run.files.push_back(f);
    };
    r->OnNextVolume = [&](TObject*, std::string&, int n, bool exists, bool& cancel) {
        run.asked.push_back(n);
        cancel = !exists;
    };
    r->CreateStoredDirs = true;
    r->SetExtractDir(dir.string());
    r->FileSpec = masks;
    if (!password.empty()) r->SetPassword(password);
    r->Extract();
    return run;
}

std::map<std::string, std::string> Hashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got[fs::relative(e.path(), dir).string()] = Sha(ReadFile(e.path()));
    return got;
}

std::string Le(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// A RAR 4 archive of stored files with the main header's flags given (0x08 solid, 0x02 comment);
// in a solid archive every file after the first carries the "uses the data before" flag.
std::string Rar4Stored(uint16_t mainFlags, const std::vector<std::pair<std::string, std::string>>& files,
                       const std::map<std::string, uint32_t>& modes = {}) {
    auto header = [](uint8_t type, uint16_t flags, const std::string& body) {
        const std::string rest = std::string(1, char(type)) + Le(flags, 2) + Le(uint32_t(7 + body.size()), 2) + body;
        return Le(uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size()))) & 0xFFFF, 2) + rest;
    };
    std::string a("Rar!\x1a\x07\x00", 7);
    a += header(0x73, mainFlags, std::string(6, '\0'));
    bool first = true;
    for (const auto& [name, data] : files) {
        const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        std::string body = Le(uint32_t(data.size()), 4) + Le(uint32_t(data.size()), 4) + char(3) + Le(crc, 4) +
                           Le(0x5A8E6000, 4) + char(20) + char(0x30) + Le(uint32_t(name.size()), 2) +
                           Le(modes.count(name) ? modes.at(name) : 0100644u, 4) + name;
        const uint16_t flags = uint16_t(0x8000 | ((mainFlags & 0x08) && !first ? 0x10 : 0));
        a += header(0x74, flags, body) + data;
        first = false;
    }
    return a + header(0x7B, 0x4000, "");
}

// One file of a hand-built RAR 4 archive: the name field as stored, extra flags, host system and
// attributes.
struct Rar4File {
    std::string NameField;
    std::string Data;
    uint16_t Flags = 0;
    uint8_t Host = 3;
    uint32_t Attr = 0100644u;
};

std::string Rar4Raw(uint16_t mainFlags, const std::vector<Rar4File>& files) {
    auto header = [](uint8_t type, uint16_t flags, const std::string& body) {
        const std::string rest = std::string(1, char(type)) + Le(flags, 2) + Le(uint32_t(7 + body.size()), 2) + body;
        return Le(uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size()))) & 0xFFFF, 2) + rest;
    };
    std::string a("Rar!\x1a\x07\x00", 7);
    a += header(0x73, mainFlags, std::string(6, '\0'));
    bool first = true;
    for (const Rar4File& f : files) {
        const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(f.Data.data()), uInt(f.Data.size())));
        const std::string body = Le(uint32_t(f.Data.size()), 4) + Le(uint32_t(f.Data.size()), 4) + char(f.Host) +
                                 Le(crc, 4) + Le(0x5A8E6000, 4) + char(20) + char(0x30) +
                                 Le(uint32_t(f.NameField.size()), 2) + Le(f.Attr, 4) + f.NameField;
        const uint16_t flags = uint16_t(0x8000 | f.Flags | ((mainFlags & 0x08) && !first ? 0x10 : 0));
        a += header(0x74, flags, body) + f.Data;
        first = false;
    }
    return a + header(0x7B, 0x4000, "");
}

// The "Unicode" name field of RAR 3/4: the plain name, a zero, then the wide name coded against
// it with all four commands (a byte, a byte under the high byte, two bytes, a run copied from the
// plain name).
std::string Rar4WideName(const std::u16string& wide) {
    std::string plain;
    for (char16_t c : wide) plain += c < 0x80 ? char(c) : '_';
    std::map<int, int> highs;
    for (char16_t c : wide)
        if (c >= 0x100) ++highs[c >> 8];
    int high = 0;
    for (auto [h, n] : highs)
        if (n > highs[high]) high = h;
    std::vector<std::pair<int, std::string>> cmds;   // command, its bytes
    for (size_t i = 0; i < wide.size();) {
        size_t run = 0;
        while (i + run < wide.size() && wide[i + run] < 0x80 && run < 129) ++run;
        if (run >= 3) {
            cmds.push_back({3, std::string(1, char(run - 2))});
            i += run;
            continue;
        }
        const char16_t c = wide[i++];
        if (c < 0x100) cmds.push_back({0, std::string(1, char(c))});
        else if ((c >> 8) == high) cmds.push_back({1, std::string(1, char(c & 0xFF))});
        else cmds.push_back({2, std::string(1, char(c & 0xFF)) + char(c >> 8)});
    }
    std::string enc(1, char(high));
    for (size_t g = 0; g < cmds.size(); g += 4) {
        uint8_t flags = 0;
        std::string bytes;
        for (size_t k = 0; k < 4; ++k) {
            const int cmd = g + k < cmds.size() ? cmds[g + k].first : 0;
            flags = uint8_t(flags | cmd << (6 - 2 * k));
            if (g + k < cmds.size()) bytes += cmds[g + k].second;
        }
        enc += char(flags) + bytes;
    }
    return plain + std::string(1, '\0') + enc;
}

// lsar's own JSON listing, read straight from the program (the oracle for the header walk).
std::vector<TUnarEntry> LsarJson(const fs::path& file) {
    std::vector<TUnarEntry> out;
    const std::string cmd = "LC_ALL=C.UTF-8 lsar -nr -j -- '" + file.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    const size_t brace = text.find("{\n");
    TJson doc;
    if (brace == std::string::npos || !ParseJson(text.substr(brace), doc)) return out;
    const TJson* contents = doc.Get("lsarContents");
    if (!contents) return out;
    for (const TJson& o : contents->Items) {
        TUnarEntry e;
        auto num = [&](const char* k) { const TJson* v = o.Get(k); return v ? int64_t(v->Num) : int64_t(0); };
        e.Index = int(num("XADIndex"));
        if (const TJson* v = o.Get("XADFileName")) e.Name = v->Str;
        e.IsDir = num("XADIsDirectory") != 0;
        e.IsLink = num("XADIsLink") != 0;
        e.Encrypted = num("XADIsEncrypted") != 0;
        e.Size = num("XADFileSize");
        e.HasCrc = o.Get("RARCRC32") != nullptr;
        e.Crc = uint32_t(num("RARCRC32"));
        out.push_back(e);
    }
    return out;
}

std::string Row(const TUnarEntry& e) {
    return std::to_string(e.Index) + " " + e.Name + " " + std::to_string(e.Size) + (e.IsDir ? " dir" : "") +
           (e.IsLink ? " link" : "") + (e.Encrypted ? " enc" : "") +
           (e.HasCrc && !e.IsDir ? " " + std::to_string(e.Crc) : "");
}

// A RAR 5 archive of stored files, the first one encrypted after the published layout: the
// file header's encryption record (version 0, no check value, 2^15 rounds, salt, IV), the key
// PBKDF2-HMAC-SHA256 of the password, the data AES-256-CBC padded to the block size.
std::string Rar5WithEncryptedEntry(const std::string& password, const std::string& secret, const std::string& plain) {
    std::string a("Rar!\x1a\x07\x01\x00", 8);
    a += Rar5Header(1, Rar5VInt(0));
    uint8_t salt[16], iv[16];
    for (int i = 0; i < 16; ++i) {
        salt[i] = uint8_t(17 * i + 3);
        iv[i] = uint8_t(29 * i + 7);
    }
    uint8_t key[32];
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), 1u << 15, 16, salt, 32, key);
    auto file = [&](const std::string& name, const std::string& data, bool encrypt) {
        std::string body = Rar5VInt(0x04) + Rar5VInt(data.size()) + Rar5VInt(0100644) + Rar5Le32(Rar5Crc(data)) +
                           Rar5VInt(0) + Rar5VInt(1) + Rar5VInt(name.size()) + name;
        std::string extra, stored = data;
        if (encrypt) {
            const std::string rec = Rar5VInt(1) + Rar5VInt(0) + Rar5VInt(0) + char(15) +
                                    std::string(reinterpret_cast<char*>(salt), 16) + std::string(reinterpret_cast<char*>(iv), 16);
            extra = Rar5VInt(rec.size()) + rec;
            std::string padded = data + std::string((16 - data.size() % 16) % 16, '\0');
            stored.assign(padded.size(), '\0');
            struct CBC_CTX(struct aes256_ctx, AES_BLOCK_SIZE) ctx;
            aes256_set_encrypt_key(&ctx.ctx, key);
            CBC_SET_IV(&ctx, iv);
            CBC_ENCRYPT(&ctx, aes256_encrypt, padded.size(), reinterpret_cast<uint8_t*>(stored.data()),
                        reinterpret_cast<const uint8_t*>(padded.data()));
        }
        return Rar5Header(2, body, extra, &stored);
    };
    a += file("secret.txt", secret, true);
    a += file("plain.txt", plain, false);
    return a + Rar5Header(5, Rar5VInt(0));
}

std::vector<std::string> AllNamesBelow(const fs::path& dir) {
    std::vector<std::string> v;
    for (auto& e : fs::recursive_directory_iterator(dir)) v.push_back(fs::relative(e.path(), dir).string());
    std::sort(v.begin(), v.end());
    return v;
}

std::string UnarOwnOutput(const fs::path& archive, int index) {
    auto r = RunProgram({"sh", "-c", "unar -o - -i \"$0\" \"$1\" 2>/dev/null | sha256sum", archive.string(),
                         std::to_string(index)});
    return r.out.substr(0, 64);
}

}  // namespace

// Solid archives and archives with a comment: libarchive refuses to skip an entry of a solid
// archive ("RAR solid archive support unavailable"); they are read in order through unar.
TEST(RarOutside, SolidAndCommentedArchivesAreReadInOrder) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", std::string(3000, 'a')}, {"dir/b.txt", "bravo\n"}, {"c.txt", "charlie\n"}};
    struct Case {
        const char* name;
        uint16_t flags;
    } cases[] = {{"solid.rar", 0x08}, {"comment.rar", 0x02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(t / c.name, Rar4Stored(c.flags, files));
        EXPECT_FALSE(RarNeedsOutsideReader((t / c.name).string()).empty());
        RarRun all = ExtractTo(t / c.name, t / (std::string(c.name) + ".all"));
        EXPECT_TRUE(all.codes.empty()) << ::testing::PrintToString(all.codes);
        const auto got = Hashes(t / (std::string(c.name) + ".all"));
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [n, d] : files) EXPECT_EQ(got.at(n), Sha(d)) << n;
        // Only the last entry: the ones before are decoded, not skipped.
        RarRun one = ExtractTo(t / c.name, t / (std::string(c.name) + ".one"), {"c.txt"});
        EXPECT_TRUE(one.codes.empty()) << ::testing::PrintToString(one.codes);
        const auto only = Hashes(t / (std::string(c.name) + ".one"));
        ASSERT_EQ(only.size(), 1u);
        EXPECT_EQ(only.begin()->second, Sha("charlie\n"));
        // The lister shows the entries.
        std::vector<std::string> rows;
        TRuzOV l;
        std::vector<int> codes;
        l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) { codes.push_back(code); };
        l.OnRead = [&](TObject*, int64_t, int) { rows.push_back(l.FileName); };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile((t / c.name).string());
        l.Activate();
        EXPECT_TRUE(codes.empty());
        EXPECT_EQ(rows, (std::vector<std::string>{"a.txt", "dir/b.txt", "c.txt"}));
    }
}

// The RAR 4 blocks of an archive: the main header made solid (its check value made anew), or the
// first byte of one file header's name changed (its check value left as it was).
std::string Rar4MadeSolid(std::string a) {
    const size_t at = a.find(std::string("Rar!\x1a\x07\x00", 7)) + 7;
    a[at + 3] = char(uint8_t(a[at + 3]) | 0x08);
    const size_t size = uint8_t(a[at + 5]) | uint8_t(a[at + 6]) << 8;
    const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(a.data() + at + 2), uInt(size - 2)));
    a[at] = char(crc & 0xFF);
    a[at + 1] = char((crc >> 8) & 0xFF);
    return a;
}

std::string Rar4NameDamaged(std::string a, const std::string& name) {
    size_t at = a.find(std::string("Rar!\x1a\x07\x00", 7)) + 7;
    auto le = [&](size_t p, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(a[p + i]);
        return v;
    };
    while (at + 7 <= a.size()) {
        const uint8_t type = uint8_t(a[at + 2]);
        const uint16_t flags = uint16_t(le(at + 3, 2)), size = uint16_t(le(at + 5, 2));
        uint64_t add = (type == 0x74 || (flags & 0x8000)) ? le(at + 7, 4) : 0;
        if (type == 0x74 && a.compare(at + 32, name.size(), name) == 0 && le(at + 26, 2) == name.size()) {
            a[at + 32] = char(a[at + 32] ^ 0x01);
            return a;
        }
        at += size + add;
    }
    ADD_FAILURE() << "no header named " << name;
    return a;
}

// A header whose check value fails is damage, whichever reader reads the archive: libarchive (a
// plain archive) or unar (a solid one, or a symlink's header of the older layout). The entries
// before it are extracted and listed, then 25114 is reported; nothing comes out under the damaged
// name. bsdtar says "Header CRC error" on each of these archives.
TEST(RarOutside, DamagedHeadersAreReportedWhicheverReaderReads) {
    VEXLO_REQUIRE_CORPUS();
    VEXLO_REQUIRE_TOOL("unar");
    VEXLO_REQUIRE_TOOL("bsdtar");
    TempDir t;
    const std::string plain = ReadFile(CorpusDir() / "rar" / "read_format_rar_compress_normal.rar");
    ASSERT_FALSE(plain.empty());
    const std::string solid = Rar4MadeSolid(plain);
    const std::vector<std::string> all = {"LibarchiveAddingTest.html", "testlink", "testdir/test.txt",
                                          "testdir/LibarchiveAddingTest.html"};
    const struct {
        const char* what;
        std::string archive;
        std::vector<std::string> before;   // the files that come out
    } cases[] = {
        {"plain, file header", Rar4NameDamaged(plain, "LibarchiveAddingTest.html"), {}},
        {"plain, symlink header", Rar4NameDamaged(plain, "testlink"), {all[0]}},
        {"solid, file header", Rar4NameDamaged(solid, "testdir\\test.txt"), {all[0], all[1]}},
        {"solid, symlink header", Rar4NameDamaged(solid, "testlink"), {all[0]}},
        {"solid, undamaged", solid, all},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool damaged = c.before.size() < all.size();
        const fs::path rar = t / ("case" + std::to_string(n++) + ".rar");
        WriteFile(rar, c.archive);
        const auto peer = RunProgram({"bsdtar", "-tf", rar.string()});
        EXPECT_EQ(peer.err.find("Header CRC error") != std::string::npos, damaged) << peer.err;

        RarRun run = ExtractTo(rar, rar.string() + ".out");
        EXPECT_EQ(run.Has(E_BADHEADER), damaged) << ::testing::PrintToString(run.codes);
        if (!damaged) {
            EXPECT_TRUE(run.codes.empty()) << ::testing::PrintToString(run.codes);
        }
        std::vector<std::string> files;
        if (fs::exists(rar.string() + ".out"))
            for (auto& [name, hash] : Hashes(rar.string() + ".out")) files.push_back(name);
        std::vector<std::string> want = c.before;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files, want);

        std::vector<std::string> rows;
        std::vector<int> codes;
        TRuzOV l;
        l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) { codes.push_back(code); };
        l.OnRead = [&](TObject*, int64_t, int) {
            if (l.FileName.back() != '/') rows.push_back(l.FileName);
        };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile(rar.string());
        l.Activate();
        EXPECT_EQ(std::find(codes.begin(), codes.end(), int(E_BADHEADER)) != codes.end(), damaged);
        EXPECT_EQ(rows, c.before);
    }
}

// A PPMd member that follows LZSS blocks, and an entry of several LZSS blocks: libarchive fails
// their CRC; the bytes that come out are unar's own.
TEST(RarOutside, DataLibarchiveDecodesWronglyComesOutAsUnarDecodesIt) {
    VEXLO_REQUIRE_TOOL("unar");
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    RarRun lz = ExtractTo(rar / "read_format_rar_multi_lzss_blocks.rar", t / "lz");
    EXPECT_TRUE(lz.codes.empty()) << ::testing::PrintToString(lz.codes);
    EXPECT_EQ(Hashes(t / "lz")["multi_lzss_blocks_test.txt"], UnarOwnOutput(rar / "read_format_rar_multi_lzss_blocks.rar", 0));

    RarRun ppmd = ExtractTo(rar / "read_format_rar_multivolume.part0001.rar", t / "ppmd");
    EXPECT_TRUE(ppmd.codes.empty()) << ::testing::PrintToString(ppmd.codes);
    EXPECT_EQ(ppmd.asked, (std::vector<int>{2, 3, 4}));
    const auto got = Hashes(t / "ppmd");
    EXPECT_EQ(got.at("ppmd_lzss_conversion_test.txt"), UnarOwnOutput(rar / "read_format_rar_multivolume.part0001.rar", 0));
    EXPECT_EQ(got.at("LibarchiveAddingTest.html"), "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad");
}

// Volume sets: the old naming (NAME.rar, NAME.r00, ...) reads whole; nothing is asked after the
// last volume, even with a stray file of the next name beside it; a volume that is missing is
// named in the error.
TEST(RarOutside, VolumeSetsEndAtTheirLastVolumeAndAMissingOneIsNamed) {
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    const std::string html = "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad";
    fs::create_directories(t / "old");
    const char* tails[] = {".rar", ".r00", ".r01", ".r02", ".r03", ".r04"};
    for (int i = 0; i < 6; ++i)
        fs::copy_file(rar / ("rar_multivolume_multiple_files.part" + std::to_string(i + 1) + ".rar"), t / "old" / (std::string("set") + tails[i]));
    // A file of the next name after the last volume is no volume of this set.
    WriteFile(t / "old" / "set.r05", "not a volume");
    RarRun old = ExtractTo(t / "old" / "set.rar", t / "oldout");
    EXPECT_TRUE(old.codes.empty()) << ::testing::PrintToString(old.codes) << ::testing::PrintToString(old.files);
    EXPECT_EQ(old.asked, (std::vector<int>{2, 3, 4, 5, 6}));
    auto got = Hashes(t / "oldout");
    EXPECT_EQ(got["LibarchiveAddingTest.html"], html);
    EXPECT_EQ(got["LibarchiveAddingTest2.html"], html);

    // The new naming with a stray part7 beside the last volume.
    fs::create_directories(t / "new");
    for (int i = 1; i <= 6; ++i) {
        const std::string n = "rar_multivolume_multiple_files.part" + std::to_string(i) + ".rar";
        fs::copy_file(rar / n, t / "new" / n);
    }
    WriteFile(t / "new" / "rar_multivolume_multiple_files.part7.rar", "stray");
    RarRun fresh = ExtractTo(t / "new" / "rar_multivolume_multiple_files.part1.rar", t / "newout");
    EXPECT_TRUE(fresh.codes.empty()) << ::testing::PrintToString(fresh.codes);
    EXPECT_EQ(fresh.asked, (std::vector<int>{2, 3, 4, 5, 6}));

    // The last volume is missing: the error names it, and no file is left half-written.
    fs::remove(t / "new" / "rar_multivolume_multiple_files.part6.rar");
    fs::remove(t / "new" / "rar_multivolume_multiple_files.part7.rar");
    RarRun cut = ExtractTo(t / "new" / "rar_multivolume_multiple_files.part1.rar", t / "cutout");
    EXPECT_TRUE(cut.Has(E_FILENOTFOUND)) << ::testing::PrintToString(cut.codes);
    bool named = false;
    for (const auto& f : cut.files) named |= f.find("rar_multivolume_multiple_files.part6.rar") != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(cut.files);
    EXPECT_EQ(Hashes(t / "cutout").count("LibarchiveAddingTest.html"), 0u);
}

// The password reaches the program on its terminal only: never in its arguments or its
// environment; a program that asks when no password is at hand is stopped.
TEST(RarOutside, PasswordGoesThroughThePrivateTerminalOnly) {
    TempDir t;
    const fs::path script = t / "asks.sh";
    WriteFile(script,
              "#!/bin/sh\n"
              "printf 'Password (will not be shown): '\n"
              "read pw\n"
              "echo \"got:$pw\"\n"
              "tr '\\0' ' ' < /proc/$$/cmdline; echo\n"
              "env | grep -c s3cret-pw || true\n"
              "test -t 0 && echo stdin-is-a-terminal\n");
    fs::permissions(script, fs::perms::owner_all);
    TRuzOV owner;
    std::string out;
    int asked = 0;
    auto answer = [&](std::string& pw) {
        ++asked;
        pw = "s3cret-pw";
        return true;
    };
    bool prompted = false;
    const int rc = RunOnPrivateTerminal(owner, {"/bin/sh", script.string()}, answer, out, &prompted);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(prompted);
    EXPECT_EQ(asked, 1);
    EXPECT_NE(out.find("got:s3cret-pw"), std::string::npos) << out;
    EXPECT_NE(out.find("stdin-is-a-terminal"), std::string::npos) << out;
    // The command line the program saw, and its environment, hold no password.
    const size_t cmd = out.find(script.string());
    ASSERT_NE(cmd, std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret-pw", cmd), std::string::npos) << out;

    std::string out2;
    auto refuse = [](std::string&) { return false; };
    EXPECT_EQ(RunOnPrivateTerminal(owner, {"/bin/sh", script.string()}, refuse, out2), -2);
    EXPECT_EQ(out2.find("got:"), std::string::npos);
}

// The outside program never outlives us: when this process dies mid-run (killed, crashed), its
// terminal hangs up and the program is stopped instead of going on writing files nobody asked for.
TEST(RarOutside, TheOutsideProgramEndsWithItsCaller) {
    TempDir t;
    const fs::path script = t / "lingers.sh";
    const fs::path pidFile = t / "pid";
    WriteFile(script, "#!/bin/sh\necho $$ > '" + pidFile.string() + ".new'\nmv '" + pidFile.string() + ".new' '" +
                          pidFile.string() + "'\nexec sleep 600\n");
    fs::permissions(script, fs::perms::owner_all);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        TRuzOV owner;
        std::string out;
        RunOnPrivateTerminal(owner, {"/bin/sh", script.string()}, {}, out);
        _exit(0);
    }
    // Wait (generously) until the program runs, then kill its caller outright.
    pid_t program = 0;
    for (int i = 0; i < 6000 && program == 0; ++i) {
        std::ifstream in(pidFile);
        if (!(in >> program)) {
            program = 0;
            usleep(10000);
        }
    }
    kill(caller, SIGKILL);
    int status = 0;
    waitpid(caller, &status, 0);
    ASSERT_GT(program, 0) << "the program never started";
    auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i) {
        gone = !running();
        if (!gone) usleep(10000);
    }
    if (!gone) kill(program, SIGKILL);
    EXPECT_TRUE(gone) << "the program outlived its caller";
}

// Encrypted entries without a password: each says so, and the plain entries beside them come out.
TEST(RarOutside, EncryptedEntriesWithoutAPasswordLeaveThePlainOnesReadable) {
    VEXLO_REQUIRE_TOOL("unar");
    const fs::path rar = CorpusDir() / "rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    RarRun r = ExtractTo(rar / "read_format_rar_encryption_partially.rar", t / "p");
    EXPECT_TRUE(r.Has(E_INVALIDPASSWORD));
    const auto got = Hashes(t / "p");
    EXPECT_EQ(got.count("foo.txt"), 0u);
    ASSERT_EQ(got.count("bar.txt"), 1u);
    EXPECT_EQ(got.at("bar.txt"), UnarOwnOutput(rar / "read_format_rar_encryption_partially.rar", 1));
}

TEST(RarOutside, JsonReaderTakesLsarOutput) {
    TJson j;
    ASSERT_TRUE(ParseJson("{\"a\": [1, 2.5, \"x\\u00e9\\ud83d\\ude00\"], \"b\": {\"c\": true, \"d\": null}}", j));
    ASSERT_NE(j.Get("a"), nullptr);
    EXPECT_EQ(j.Get("a")->Items.size(), 3u);
    EXPECT_EQ(j.Get("a")->Items[2].Str, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(j.Get("b")->Get("c")->Num, 1);
    EXPECT_FALSE(ParseJson("{\"a\": [1, 2", j));
    EXPECT_FALSE(ParseJson(std::string(200, '['), j));
}

// An encrypted RAR 5 entry is read with its password (given, or asked for once); a wrong or
// missing password is said so for that entry alone and nothing is written for it.
TEST(RarOutside, EncryptedRar5EntryIsReadWithItsPassword) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    std::string secret;
    for (int i = 0; i < 500; ++i) secret += "secret line " + std::to_string(i) + "\n";
    const std::string plain = "nothing to hide\n";
    WriteFile(t / "enc.rar", Rar5WithEncryptedEntry("pass 123", secret, plain));
    EXPECT_EQ(RarNeedsOutsideReader((t / "enc.rar").string()), "encrypted entries");

    RarRun good = ExtractTo(t / "enc.rar", t / "good", {"*"}, "pass 123");
    EXPECT_TRUE(good.codes.empty()) << ::testing::PrintToString(good.codes);
    auto got = Hashes(t / "good");
    EXPECT_EQ(got["secret.txt"], Sha(secret));
    EXPECT_EQ(got["plain.txt"], Sha(plain));

    // Asked for through the event: once for the run.
    {
        auto r = CreateReader(RecogniseArchive((t / "enc.rar").string()));
        ASSERT_TRUE(r);
        r->SetArchiveFile((t / "enc.rar").string());
        int asked = 0;
        std::vector<int> codes;
        r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
        r->OnGetPassword = [&](TObject*, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&, bool& again) {
            ++asked;
            pw = "pass 123";
            again = true;
        };
        r->SetExtractDir((t / "asked").string());
        r->FileSpec = {"*"};
        r->Extract();
        EXPECT_TRUE(codes.empty()) << ::testing::PrintToString(codes);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Hashes(t / "asked")["secret.txt"], Sha(secret));
    }

    for (const char* pw : {"wrong", ""}) {
        SCOPED_TRACE(pw);
        const fs::path out = t / ("bad" + std::string(pw));
        RarRun bad = ExtractTo(t / "enc.rar", out, {"*"}, pw);
        EXPECT_TRUE(bad.Has(E_INVALIDPASSWORD)) << ::testing::PrintToString(bad.codes);
        got = Hashes(out);
        EXPECT_EQ(got.count("secret.txt"), 0u);
        EXPECT_EQ(got["plain.txt"], Sha(plain));
    }

    // The lister shows both, the first one encrypted.
    std::vector<std::pair<std::string, bool>> rows;
    TRuzOV l;
    l.OnRead = [&](TObject*, int64_t, int) { rows.emplace_back(l.FileName, l.EntryEncrypted); };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((t / "enc.rar").string());
    l.Activate();
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{"secret.txt", true}, {"plain.txt", false}}));
}

// A RAR 5 archive of one stored, enciphered file whose encryption record has flag 0x0002: the
// header carries the checksum keyed by the password (the HMAC-SHA256, under the hash key that
// continues the key's PBKDF2 chain 16 rounds, of the CRC-32, folded to 32 bits) in place of the
// data's CRC-32. unar, the peer, reads it with the right password and refuses it with any other.
std::string Rar5WithKeyedChecksum(const std::string& password, const std::string& data) {
    uint8_t salt[16], iv[16];
    for (int i = 0; i < 16; ++i) {
        salt[i] = uint8_t(11 * i + 5);
        iv[i] = uint8_t(23 * i + 1);
    }
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
    uint8_t u[32], acc[32], key[32];
    hmac_sha256_update(&mac, 16, salt);
    hmac_sha256_update(&mac, 4, reinterpret_cast<const uint8_t*>("\0\0\0\1"));
    hmac_sha256_digest(&mac, 32, u);
    memcpy(acc, u, 32);
    for (uint32_t i = 1; i < (1u << 15) + 16; ++i) {
        if (i == (1u << 15)) memcpy(key, acc, 32);
        hmac_sha256_update(&mac, 32, u);
        hmac_sha256_digest(&mac, 32, u);
        for (int k = 0; k < 32; ++k) acc[k] ^= u[k];
    }
    hmac_sha256_set_key(&mac, 32, acc);
    const std::string crc = Rar5Le32(Rar5Crc(data));
    hmac_sha256_update(&mac, 4, reinterpret_cast<const uint8_t*>(crc.data()));
    uint8_t d[32];
    hmac_sha256_digest(&mac, 32, d);
    uint32_t keyed = 0;
    for (int i = 0; i < 32; ++i) keyed ^= uint32_t(d[i]) << ((i & 3) * 8);
    const std::string name = "keyed.txt";
    const std::string body = Rar5VInt(0x04) + Rar5VInt(data.size()) + Rar5VInt(0100644) + Rar5Le32(keyed) + Rar5VInt(0) +
                             Rar5VInt(1) + Rar5VInt(name.size()) + name;
    const std::string rec = Rar5VInt(1) + Rar5VInt(0) + Rar5VInt(0x0002) + char(15) +
                            std::string(reinterpret_cast<char*>(salt), 16) + std::string(reinterpret_cast<char*>(iv), 16);
    std::string padded = data + std::string((16 - data.size() % 16) % 16, '\0'), stored(padded.size(), '\0');
    struct CBC_CTX(struct aes256_ctx, AES_BLOCK_SIZE) ctx;
    aes256_set_encrypt_key(&ctx.ctx, key);
    CBC_SET_IV(&ctx, iv);
    CBC_ENCRYPT(&ctx, aes256_encrypt, padded.size(), reinterpret_cast<uint8_t*>(stored.data()),
                reinterpret_cast<const uint8_t*>(padded.data()));
    return std::string("Rar!\x1a\x07\x01\x00", 8) + Rar5Header(1, Rar5VInt(0)) +
           Rar5Header(2, body, Rar5VInt(rec.size()) + rec, &stored) + Rar5Header(5, Rar5VInt(0));
}

// The right password extracts such an entry without a word; a wrong one is reported as a wrong
// password and writes nothing; damaged data with the right password is not taken either.
TEST(RarOutside, ChecksumKeyedByThePasswordIsCheckedThroughTheKey) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    std::string data;
    for (int i = 0; i < 300; ++i) data += "keyed line " + std::to_string(i) + "\n";
    WriteFile(t / "keyed.rar", Rar5WithKeyedChecksum("pass 123", data));
    std::string damaged = ReadFile(t / "keyed.rar");
    damaged[damaged.size() - 40] = char(damaged[damaged.size() - 40] ^ 0x10);
    WriteFile(t / "damaged.rar", damaged);
    // The peer's verdicts on the fixture.
    ASSERT_EQ(RunProgram({"unar", "-q", "-p", "pass 123", "-o", (t / "unar").string(), (t / "keyed.rar").string()}).exitCode, 0);
    ASSERT_EQ(ReadFile(t / "unar" / "keyed.txt"), data);
    const auto peerWrong = RunProgram({"unar", "-p", "wrong", "-o", (t / "unar-wrong").string(), (t / "keyed.rar").string()});
    EXPECT_NE((peerWrong.out + peerWrong.err).find("Wrong checksum"), std::string::npos);

    RarRun good = ExtractTo(t / "keyed.rar", t / "good", {"*"}, "pass 123");
    EXPECT_TRUE(good.codes.empty()) << ::testing::PrintToString(good.codes);
    EXPECT_EQ(Hashes(t / "good")["keyed.txt"], Sha(data));

    RarRun wrong = ExtractTo(t / "keyed.rar", t / "wrong", {"*"}, "wrong");
    EXPECT_TRUE(wrong.Has(E_INVALIDPASSWORD)) << ::testing::PrintToString(wrong.codes);
    EXPECT_TRUE(Hashes(t / "wrong").empty());

    RarRun bad = ExtractTo(t / "damaged.rar", t / "bad", {"*"}, "pass 123");
    EXPECT_FALSE(bad.codes.empty());
    EXPECT_TRUE(Hashes(t / "bad").empty());
}

// Encrypted headers: listed (lsar's long listing, which asks for the password on the terminal)
// and extracted with the password; without it, or with a wrong one, nothing is written and the
// password error is reported.
TEST(RarOutside, EncryptedHeadersAreListedAndReadWithThePassword) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    const std::vector<std::pair<std::string, std::string>> files = {{"dir/hidden.txt", std::string(700, 'h')},
                                                                    {"two.txt", "second\n"}};
    WriteFile(t / "hp.rar", Rar5WithEncryptedHeaders("pw 9", files));
    EXPECT_EQ(RarNeedsOutsideReader((t / "hp.rar").string()), "encrypted headers");

    RarRun good = ExtractTo(t / "hp.rar", t / "good", {"*"}, "pw 9");
    EXPECT_TRUE(good.codes.empty()) << ::testing::PrintToString(good.codes);
    const auto got = Hashes(t / "good");
    ASSERT_EQ(got.size(), 2u);
    for (const auto& [n, d] : files) EXPECT_EQ(got.at(n), Sha(d)) << n;

    for (const char* pw : {"wrong", ""}) {
        SCOPED_TRACE(pw);
        RarRun bad = ExtractTo(t / "hp.rar", t / ("bad" + std::string(pw)), {"*"}, pw);
        EXPECT_TRUE(bad.Has(E_INVALIDPASSWORD)) << ::testing::PrintToString(bad.codes);
        EXPECT_TRUE(Hashes(t / ("bad" + std::string(pw))).empty());
    }

    std::vector<std::string> rows;
    TRuzOV l;
    std::vector<int> codes;
    l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    l.OnRead = [&](TObject*, int64_t, int) { rows.push_back(l.FileName); };
    l.FileSpec = {"*.*"};
    l.SetPassword("pw 9");
    l.SetArchiveFile((t / "hp.rar").string());
    l.Activate();
    EXPECT_TRUE(codes.empty()) << ::testing::PrintToString(codes);
    EXPECT_EQ(rows, (std::vector<std::string>{"dir/hidden.txt", "two.txt"}));
}

// unar's exit code is not the verdict: for this damaged entry it writes an empty file where 48
// bytes are declared and exits 0; the entry is reported and nothing is kept.
TEST(RarOutside, WhatUnarWroteIsCheckedWhateverItsExitCode) {
    VEXLO_REQUIRE_TOOL("unar");
    const fs::path rar = CorpusDir() / "rar" / "read_format_rar_overflow.rar";
    if (!fs::exists(rar)) GTEST_SKIP() << "no corpus";
    TempDir t;
    auto peer = RunProgram({"unar", "-q", "-f", "-D", "-o", (t / "peer").string(), rar.string()});
    EXPECT_EQ(peer.exitCode, 0);
    RarRun ours = ExtractTo(rar, t / "ours");
    EXPECT_FALSE(ours.codes.empty());
    EXPECT_TRUE(Hashes(t / "ours").empty());
    // The second reader's try is the same entry, not a second one of its name: no question about
    // replacing it and no warning, into an empty folder.
    auto r = CreateReader(RecogniseArchive(rar.string()));
    ASSERT_TRUE(r);
    r->SetArchiveFile(rar.string());
    std::vector<std::string> said;
    r->OnError = [](TObject*, const std::string&, const std::string&, const std::string&, int) {};
    r->OnWarning = [&](TObject*, const std::string& entry, const std::string& text) { said.push_back(entry + ": " + text); };
    r->OnExtractFileExists = [&](TObject*, const std::string& file, std::string&, TOverwriteMode& mode) {
        said.push_back("asked about " + file);
        mode = omSkip;
    };
    r->ConfirmOverwrites = true;
    r->SetExtractDir((t / "asked").string());
    r->FileSpec = {"*"};
    r->Extract();
    EXPECT_EQ(said, std::vector<std::string>{});
}

// Archives libarchive reads are listed without the outside programs; one that needs them says
// which program is missing and why it is needed.
TEST(RarOutside, ListingNeedsTheOutsideProgramsOnlyWhereLibarchiveCannot) {
    const fs::path normal = CorpusDir() / "rar" / "read_format_rar_compress_normal.rar";
    if (!fs::exists(normal)) GTEST_SKIP() << "no corpus";
    TempDir t;
    WriteFile(t / "solid.rar", Rar4Stored(0x08, {{"a.txt", "a"}, {"b.txt", "b"}}));
    fs::create_directories(t / "nothing");
    const char* old = getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", (t / "nothing").c_str(), 1);
    auto list = [](const fs::path& file, std::vector<int>& codes, std::vector<std::string>& texts) {
        int rows = 0;
        TRuzOV l;
        l.OnError = [&](TObject*, const std::string&, const std::string& x, const std::string&, int c) {
            codes.push_back(c);
            texts.push_back(x);
        };
        l.OnRead = [&](TObject*, int64_t, int) { ++rows; };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile(file.string());
        l.Activate();
        return rows;
    };
    std::vector<int> codes;
    std::vector<std::string> texts;
    const int normalRows = list(normal, codes, texts);
    const bool normalClean = codes.empty();
    // A solid archive lists from its own headers; encrypted headers need lsar.
    std::vector<int> solidCodes;
    std::vector<std::string> solidTexts;
    const int solidRows = list(t / "solid.rar", solidCodes, solidTexts);
    std::vector<int> lockedCodes;
    std::vector<std::string> lockedTexts;
    const int lockedRows = list(CorpusDir() / "rar" / "read_format_rar_encryption_header.rar", lockedCodes, lockedTexts);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(normalRows, 4);
    EXPECT_TRUE(normalClean);
    EXPECT_EQ(solidRows, 2);
    EXPECT_TRUE(solidCodes.empty()) << ::testing::PrintToString(solidTexts);
    EXPECT_EQ(lockedRows, 0);
    ASSERT_EQ(lockedCodes.size(), 1u);
    EXPECT_EQ(lockedCodes[0], 25103);
    EXPECT_NE(lockedTexts[0].find("lsar"), std::string::npos) << lockedTexts[0];
    EXPECT_NE(lockedTexts[0].find("encrypted headers"), std::string::npos) << lockedTexts[0];
}

// The header walk that replaces lsar's listing of single RAR 4 files gives the entries lsar
// gives, in lsar's numbering: every corpus archive it takes, and hand-built ones with wide
// (Unicode) names, backslash separators, folders and a solid stream.
TEST(RarOutside, HeaderWalkListsAsLsarDoes) {
    VEXLO_REQUIRE_TOOL("lsar");
    TempDir t;
    std::vector<fs::path> files;
    if (fs::exists(CorpusDir() / "rar"))
        for (auto& e : fs::directory_iterator(CorpusDir() / "rar"))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Rar4File> wide = {
        {Rar4WideName(u"Gr\u00FC\u00DFe\\\u65E5\u672C\u8A9E-\u6587\u5B57.txt"), "wide\n", 0x0200, 2, 0x20},
        {Rar4WideName(u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B"), "", 0x0200 | 0x00E0, 2, 0x10},
        {Rar4WideName(u"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B\\plain-ascii-name.txt"), "x", 0x0200, 2, 0x20},
        {"win\\sub\\file.txt", "windows\n", 0, 2, 0x21},
        {"unix/dir", "", 0, 3, 040755},
        {"unix/dir/link", "target", 0, 3, 0120777},
    };
    WriteFile(t / "wide.rar", Rar4Raw(0, wide));
    WriteFile(t / "wide-solid.rar", Rar4Raw(0x08, wide));
    files.push_back(t / "wide.rar");
    files.push_back(t / "wide-solid.rar");
    int compared = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        std::vector<TUnarEntry> ours;
        if (!Rar4Listing(f.string(), ours)) {
            EXPECT_NE(f.parent_path(), t.path()) << "the hand-built archive is not walked";
            continue;
        }
        ++compared;
        const std::vector<TUnarEntry> theirs = LsarJson(f);
        std::vector<std::string> a, b;
        for (const auto& e : ours) a.push_back(Row(e));
        for (const auto& e : theirs) b.push_back(Row(e));
        EXPECT_EQ(a, b);
    }
    // The corpus's RAR 1.5-4.x files when it is there, else the two built here.
    EXPECT_GE(compared, HaveCorpus() ? 10 : 2);
}

// A solid RAR 4 of 2,000 entries: lsar -json would write about 1 GB describing the solid stream
// again in every entry. The lister runs no outside program; extraction runs unar without lsar's
// JSON listing, and every file comes out whole.
TEST(RarOutside, LargeSolidArchiveNeedsNoJsonListing) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    // Stored with RAR's own separator, the backslash.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<Rar4File> stored;
    for (int i = 0; i < 2000; ++i) {
        std::string data;
        for (int k = 0; k <= i % 7; ++k) data += "entry " + std::to_string(i) + "\n";
        char name[32];
        snprintf(name, sizeof name, "d%02d/f%04d.txt", i % 10, i);
        files.emplace_back(name, data);
        std::string field = name;
        std::replace(field.begin(), field.end(), '/', '\\');
        stored.push_back({field, data});
    }
    WriteFile(t / "big.rar", Rar4Raw(0x08, stored));
    std::vector<std::vector<std::string>> runs;
    SetOutsideRunRecorder([&](const std::vector<std::string>& argv) { runs.push_back(argv); });
    std::vector<std::string> rows;
    std::vector<int> codes;
    {
        TRuzOV l;
        l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) { codes.push_back(code); };
        l.OnRead = [&](TObject*, int64_t, int) { rows.push_back(l.FileName); };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile((t / "big.rar").string());
        l.Activate();
    }
    const size_t listRuns = runs.size();
    RarRun all = ExtractTo(t / "big.rar", t / "out");
    RarRun one = ExtractTo(t / "big.rar", t / "one", {"d09/f1999.txt"});
    SetOutsideRunRecorder(nullptr);
    EXPECT_TRUE(codes.empty()) << ::testing::PrintToString(codes);
    ASSERT_EQ(rows.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(rows[i], files[i].first) << i;
    EXPECT_EQ(listRuns, 0u);
    for (const auto& argv : runs) {
        ASSERT_FALSE(argv.empty());
        const bool json = std::find(argv.begin(), argv.end(), "-j") != argv.end() ||
                          std::find(argv.begin(), argv.end(), "-json") != argv.end();
        EXPECT_FALSE(json) << ::testing::PrintToString(argv);
    }
    EXPECT_TRUE(all.codes.empty()) << ::testing::PrintToString(all.codes);
    const auto got = Hashes(t / "out");
    ASSERT_EQ(got.size(), files.size());
    size_t same = 0;
    for (const auto& [n, d] : files) same += got.count(n) && got.at(n) == Sha(d);
    EXPECT_EQ(same, files.size());
    EXPECT_TRUE(one.codes.empty()) << ::testing::PrintToString(one.codes);
    const auto only = Hashes(t / "one");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only.begin()->second, Sha(files.back().second));
}

// A link the archive plants cannot lead the files of the same run anywhere: links are made apart,
// a file is taken only where it lies with no link on its way, and nothing appears outside.
TEST(RarOutside, PlantedLinksLeadNoFileAstray) {
    VEXLO_REQUIRE_TOOL("unar");
    TempDir t;
    fs::create_directories(t / "outside");
    WriteFile(t / "outside" / "x", "untouched\n");
    const std::string target = (t / "outside").string();
    WriteFile(t / "links.rar", Rar4Stored(0x08, {{"d", target}, {"d/x", "inside\n"}, {"y", "plain\n"}}, {{"d", 0120777u}}));
    RarRun run = ExtractTo(t / "links.rar", t / "out");
    EXPECT_EQ(ReadFile(t / "outside" / "x"), "untouched\n");
    EXPECT_EQ(AllNamesBelow(t / "outside"), (std::vector<std::string>{"x"}));
    const auto got = Hashes(t / "out");
    EXPECT_EQ(got.at("y"), Sha("plain\n"));
    // The link is written as its text; whatever became of d/x, it is never the outside file.
    if (got.count("d/x")) EXPECT_EQ(got.at("d/x"), Sha("inside\n"));
    if (got.count("d")) EXPECT_EQ(got.at("d"), Sha(target));
}

namespace {

// Polls (bounded: a minute) until `done` holds; no timing is relied on, only the bound.
template <class F>
bool WaitUntil(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

bool ProcessRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> v;
    if (fs::exists(dir))
        for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// vexlo-arc killed outright while unar writes an entry: unar dies with it, nothing is left in
// $TMPDIR, the partial output lies in a hidden folder of the target named with the dead process's
// id, and the next run removes that folder. The unar here is a stand-in that ignores the
// terminal's hangup, writes part of the entry where it was told to, says so through a marker file
// and then waits.
TEST(RarOutside, AKilledExtractionLeavesNoChildAndTheNextRunSweepsItsPartialOutput) {
    VEXLO_REQUIRE_TOOL("unar");
    VEXLO_REQUIRE_TOOL("lsar");
    TempDir t;
    const fs::path bin = t / "bin", tmp = t / "tmp", out = t / "out", marker = t / "marker";
    fs::create_directories(bin);
    fs::create_directories(tmp);
    WriteFile(bin / "unar",
              "#!/bin/sh\ntrap '' HUP\nout=''; prev=''\nfor a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
              "mkdir -p \"$out\" && head -c 3000000 /dev/zero > \"$out/big.bin\"\n"
              "echo $$ > '" + marker.string() + ".new' && mv '" + marker.string() + ".new' '" + marker.string() +
              "'\nexec sleep 600\n");
    fs::permissions(bin / "unar", fs::perms::owner_all);
    const std::string big(8 << 20, 'v');
    WriteFile(t / "solid.rar", Rar4Stored(0x08, {{"big.bin", big}}));
    const std::string arc = (BinaryDir() / "vexlo-arc").string();
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    auto start = [&](const std::string& pathVar) {
        const pid_t p = fork();
        if (p == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("PATH", pathVar.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(arc.c_str(), arc.c_str(), "extract", (t / "solid.rar").c_str(), out.c_str(), nullptr);
            _exit(127);
        }
        return p;
    };
    const pid_t run = start(bin.string() + ":" + path);
    ASSERT_GT(run, 0);
    pid_t child = 0;
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(marker);
        return bool(in >> child);
    })) << "the stand-in never wrote";
    kill(run, SIGKILL);
    int status = 0;
    waitpid(run, &status, 0);
    const bool gone = WaitUntil([&] { return !ProcessRunning(child); });
    if (!gone) kill(child, SIGKILL);
    EXPECT_TRUE(gone) << "unar outlived vexlo-arc";
    EXPECT_TRUE(NamesIn(tmp).empty()) << ::testing::PrintToString(NamesIn(tmp));
    const std::vector<std::string> left = NamesIn(out);
    ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0].rfind(".vexlo-rar-" + std::to_string(run) + "-", 0), 0u) << left[0];
    uintmax_t partial = 0;
    for (auto& e : fs::recursive_directory_iterator(out / left[0]))
        if (e.is_regular_file()) partial += e.file_size();
    EXPECT_EQ(partial, 3000000u);

    // The next run (the real unar) writes the entry; the dead run's folder stays where it is, as
    // any folder of that name would: nothing is removed for its name alone.
    const pid_t again = start(path);
    waitpid(again, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(NamesIn(out), (std::vector<std::string>{left[0], "big.bin"}));
    EXPECT_EQ(ReadFile(out / "big.bin") == big, true);
    EXPECT_TRUE(NamesIn(tmp).empty());
}

// Folders beside the target named like the extraction's work folder (of a process that is gone,
// or of an id no process can have) are the person's: an extraction through unar leaves them whole.
TEST(RarOutside, FoldersNamedLikeTheWorkFolderAreLeftWhole) {
    VEXLO_REQUIRE_TOOL("unar");
    VEXLO_REQUIRE_TOOL("lsar");
    TempDir t;
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const fs::path out = t / "out";
    const std::vector<std::string> names = {".vexlo-rar-" + std::to_string(dead) + "-abc123", ".vexlo-rar-99999-abcdef",
                                            ".vexlo-rar-4000000-Ab12Cd"};
    for (const std::string& n : names) {
        fs::create_directories(out / n);
        WriteFile(out / n / "thesis.txt", "precious " + n);
    }
    const std::string big(1 << 20, 'v');
    WriteFile(t / "solid.rar", Rar4Stored(0x08, {{"big.bin", big}}));
    const auto r = RunProgram({(BinaryDir() / "vexlo-arc").string(), "extract", (t / "solid.rar").string(), out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out / "big.bin") == big, true);
    for (const std::string& n : names) EXPECT_EQ(ReadFile(out / n / "thesis.txt"), "precious " + n) << n;
}

// Recognition of archive kinds: every file of the shared corpus, archives made here by the peer
// tools, and crafted edge cases.
#include "archive/core/zivBase.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace vexlo::archive;
using namespace vexlo::test;

namespace {

// "atZip\t<offset>" from the driver.
std::string KindOf(const fs::path& file) {
    RunResult r = RunProgram({ArcBinary().string(), "kind", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\t'));
}

}  // namespace

// Every corpus file gets the kind of its folder, except the files listed with their reason.
TEST(Recognition, EveryCorpusFile) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    const std::map<std::string, std::string> byFolder = {
        {"ace", "atAce"}, {"bzip2", "atBz2"}, {"cab", "atCab"}, {"compress", "atGZip"}, {"gzip", "atGZip"}, {"lha", "atLha"},
        {"rar", "atRar"},   {"tar", "atTar"}, {"uue", "atUUE"},       {"zip", "atZip"},
    };
    const std::map<std::string, std::string> exceptions = {
        // 19 bytes or less are examined only for the single-stream kinds (compress, gzip, bzip2).
        {"rar/read_format_rar_endarc_huge.rar", "atNA"},
        // Later pieces of a file cut with split(1) carry no signature of their own.
        {"rar/read_large_splitted_rar_ab", "atNA"}, {"rar/read_large_splitted_rar_ac", "atNA"},
        {"rar/read_large_splitted_rar_ad", "atNA"}, {"rar/read_large_splitted_rar_ae", "atNA"},
        {"rar/read_splitted_rar_ab", "atNA"},       {"rar/read_splitted_rar_ac", "atNA"},
        {"rar/read_splitted_rar_ad", "atNA"},       {"rar/splitted_rar_seek_support_ab", "atNA"},
        {"rar/splitted_rar_seek_support_ac", "atNA"},
        // A program stub followed by a RAR archive.
        {"rar/read_format_rar_sfx.exe", "atRarExe"},
        // compress(1) data that happens to hold uuencoded files once unpacked.
        {"uue/compat_uudecode_large.tar.Z", "atGZip"},
        // Plain text without a begin line (bsdtar refuses them too).
        {"uue/read_filter_uudecode_base64_raw", "atNA"}, {"uue/read_filter_uudecode_raw", "atNA"},
        // Named .jar.
        {"zip/read_format_zip_jar.jar", "atJar"},
    };
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), corpus).string();
        const std::string folder = rel.substr(0, rel.find('/'));
        if (folder == rel) continue;   // README, MANIFEST, licence
        auto ex = exceptions.find(rel);
        const std::string want = ex != exceptions.end() ? ex->second : byFolder.at(folder);
        EXPECT_EQ(KindOf(entry.path()), want) << rel;
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

// Archives made by the peer tools.
TEST(Recognition, ArchivesMadeByPeers) {
    for (const char* tool : {"zip", "7zz", "jar", "bsdtar", "tar", "gzip", "bzip2", "arj", "lha", "gcab", "uuencode",
                             "arc", "unzipsfx", "compress"})
        VEXLO_REQUIRE_TOOL(tool);
    TempDir dir;
    // Fixtures: a few small files, then one archive per tool and option.
    RunResult r = Shell(R"SH(
        set -e
        mkdir -p src/sub && printf 'hello\n' > src/a.txt && seq 1 3000 > src/sub/b.txt
        cd src
        zip -q -r ../z.zip a.txt sub
        head -c 100000 /dev/urandom > big.bin && zip -q -s 64k ../split.zip big.bin
        zip -q -P secret ../ze.zip a.txt
        7zz a -bd -tzip ../7.zip a.txt >/dev/null
        7zz a -bd -tzip -mem=AES256 -psecret ../7aes.zip a.txt >/dev/null
        7zz a -bd ../7.7z a.txt >/dev/null
        jar cf ../j.jar a.txt
        bsdtar -cf ../b.tar a.txt sub
        bsdtar --format zip -cf ../b.zip a.txt sub
        bsdtar -cjf ../b.tbz a.txt
        tar -cf ../t.tar a.txt sub
        tar -czf ../t.tgz a.txt
        gzip -c a.txt > ../a.gz
        bzip2 -c sub/b.txt > ../b.bz2
        compress -c sub/b.txt > ../b.Z
        arj a ../x.arj a.txt >/dev/null
        lha -aq ../x.lzh a.txt
        gcab -c ../x.cab a.txt
        uuencode a.txt a.txt > ../a.uue
        uuencode -m a.txt a.txt > ../a.b64
        arc a ../x.arc a.txt >/dev/null 2>&1
        cd ..
        cat "$(command -v unzipsfx)" z.zip > sfx
        cp sfx sfx-adjusted && zip -q -A sfx-adjusted
        cp z.zip copy.JAR
        printf 'MIME-Version: 1.0\nContent-Transfer-Encoding: base64\n\naGVsbG8K\n' > m.eml
    )SH", dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::pair<const char*, const char*> cases[] = {
        {"z.zip", "atZip"},       {"ze.zip", "atZip"},     {"7.zip", "atZip"},      {"7aes.zip", "atZip"},
        {"7.7z", "atNA"},         // 7-Zip archives go to the outside 7zz program, not to recognition
        {"j.jar", "atJar"},       {"copy.JAR", "atJar"},   {"b.tar", "atTar"},      {"b.zip", "atZip"},
        {"b.tbz", "atBz2"},       {"t.tar", "atTar"},      {"t.tgz", "atGZip"},     {"a.gz", "atGZip"},
        {"b.bz2", "atBz2"},       {"b.Z", "atGZip"},       {"x.arj", "atArj"},      {"x.lzh", "atLha"},
        {"x.cab", "atCab"},       {"a.uue", "atUUE"},      {"a.b64", "atB64"},      {"m.eml", "atB64"},
        {"x.arc", "atArc"},       {"sfx", "atZipExe"},     {"sfx-adjusted", "atZipExe"},
        {"split.z01", "atZipMV"}, {"split.zip", "atZipMV"},
    };
    for (const auto& [file, kind] : cases) EXPECT_EQ(KindOf(dir / file), kind) << file;
}

// Recognition on crafted bytes, through the component as the file operations use it.
TEST(Recognition, CraftedFiles) {
    TempDir dir;
    auto kindOf = [&](const std::string& name, const std::string& bytes, int64_t* offset = nullptr) {
        WriteFile(dir / name, bytes);
        TRuzOV l;
        l.SetArchiveFile((dir / name).string());
        if (offset) *offset = l.ArchiveOffset;
        return std::string(ArcTypeName(l.ArcType()));
    };
    const std::string emptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    int64_t off = -2;
    EXPECT_EQ(kindOf("empty.zip", emptyZip, &off), "atZip");
    EXPECT_EQ(off, 0);
    EXPECT_EQ(kindOf("empty.jar", emptyZip), "atJar");
    // 19 bytes are not examined; 20 are.
    std::string arj19 = std::string("\x60\xEA", 2) + std::string(17, 'x');
    EXPECT_EQ(kindOf("a19", arj19), "atNA");
    EXPECT_EQ(kindOf("a20", arj19 + "x"), "atArj");
    // 128 zero bytes in front of an LHA header.
    std::string lha = std::string(128, '\0') + std::string("\x20\x00-lh0-", 8) + std::string(200, 'x');
    EXPECT_EQ(kindOf("z.lzh", lha, &off), "atLha");
    EXPECT_EQ(off, 128);
    // A TAR block with a wrong checksum is not a TAR.
    std::string tar(1024, '\0');
    tar.replace(0, 5, "hello");
    tar.replace(148, 8, "0000000 ");
    EXPECT_EQ(kindOf("bad.tar", tar), "atNA");
    // Text-encoded files.
    EXPECT_EQ(kindOf("u.uue", "some text\nbegin 644 name.txt\nM86)C\nend\n"), "atUUE");
    EXPECT_EQ(kindOf("m.b64", "From: x\ncontent-transfer-encoding: base64\n\naGVsbG8K aGVsbG8K aGVsbG8K\n"), "atB64");
    // ACE: "**ACE**" at offset 7.
    EXPECT_EQ(kindOf("x.ace", std::string(7, 'A') + "**ACE**" + std::string(30, 'z')), "atAce");
    // One head per signature of the kinds no peer here writes.
    const std::pair<std::string, const char*> heads[] = {
        {std::string("BH\x05\x07", 4), "atBh"},   {"ZOO 2.10 Archive.", "atZoo"},
        {std::string("\x1A\x0A", 2), "atPak"},    {std::string("\x1A\x08", 2), "atArc"},
        {"HA\x02\x00", "atHA"},                   {std::string("\x13\x5D\x65\x8C", 4), "atMsGZ"},
        {"PKG5", "atUnknown"},                      {"Rar!\x1A\x07", "atRar"},
        {std::string("MSCF\0\0\0\0", 8), "atCab"}, {std::string("\x1F\x8B\x08", 3), "atGZip"},
    };
    for (const auto& [head, kind] : heads) EXPECT_EQ(kindOf("h", head + std::string(100, 'p')), kind) << kind;
    // Program stubs: known stub sizes, the end of the DOS image, and the scan from 17000 on.
    auto program = [](size_t size) {
        std::string p(size, 'm');
        p[0] = 'M';
        p[1] = 'Z';
        p[2] = 0; p[3] = 2;   // last page 512 bytes
        p[4] = 1; p[5] = 0;   // one page: the image ends at 512
        return p;
    };
    std::string arcExe = program(8000);
    arcExe.replace(6674, 2, "\x1A\x08");
    EXPECT_EQ(kindOf("arc.exe", arcExe, &off), "atArcExe");
    EXPECT_EQ(off, 6674);
    std::string lhaExe = program(3000);
    lhaExe.replace(1947, 5, "-lh5-");
    EXPECT_EQ(kindOf("lha.exe", lhaExe, &off), "atLhaExe");
    EXPECT_EQ(off, 1945);
    for (const auto& [sig, kind] : std::vector<std::pair<std::string, const char*>>{
             {"Rar!", "atRarExe"}, {std::string("BH\x05\x07", 4), "atBhExe"}, {"MSCF", "atCabExe"},
             {std::string("\x60\xEA\x20\x00", 4), "atArjExe"}}) {
        std::string exe = program(2000);
        exe.replace(512, sig.size(), sig);
        EXPECT_EQ(kindOf("s.exe", exe, &off), kind) << kind;
        EXPECT_EQ(off, 512) << kind;
    }
    std::string aceExe = program(30000);
    aceExe.replace(20007, 7, "**ACE**");
    EXPECT_EQ(kindOf("ace.exe", aceExe, &off), "atAceExe");
    EXPECT_EQ(off, 20000);
    // A missing file and a folder.
    TRuzOV l;
    l.SetArchiveFile((dir / "missing").string());
    EXPECT_EQ(l.ArcType(), atNA);
    EXPECT_TRUE(l.ArchiveFile().empty());
    l.SetArchiveFile(dir.path().string());
    EXPECT_EQ(l.ArcType(), atNA);
}

// A DOS program stub whose image ends where a ZIP begins.
TEST(Recognition, MzStubFollowedByZip) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir dir;
    ASSERT_EQ(Shell("printf 'hi\\n' > a.txt && zip -q z.zip a.txt", dir.path().string()).exitCode, 0);
    std::string stub(512, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = 0;   // bytes on the last page: 512 -> (1 - 1) * 512 + 512
    stub[3] = 2;
    stub[4] = 1;   // one page
    WriteFile(dir / "setup.exe", stub + ReadFile(dir / "z.zip"));
    TRuzOV l;
    l.SetArchiveFile((dir / "setup.exe").string());
    EXPECT_EQ(l.ArcType(), atZipExe);
    EXPECT_TRUE(l.ZipFlags & zfProgram);
    EXPECT_EQ(l.HeaderShift, 512) << "offsets of a raw concatenation are displaced by the stub";
    // A ZIP behind a stub named .jar stays a self-extractor.
    WriteFile(dir / "setup.jar", stub + ReadFile(dir / "z.zip"));
    l.SetArchiveFile((dir / "setup.jar").string());
    EXPECT_EQ(l.ArcType(), atZipExe);
}

// The table of kinds covers every value, in order, and its recognisers agree with recognition on
// the peer-independent crafted heads.
TEST(Recognition, KindTableIsComplete) {
    size_t n = 0;
    const TFormatInfo* table = FormatTable(n);
    ASSERT_EQ(n, size_t(kArcTypeCount));
    ASSERT_EQ(kArcTypeCount, 38);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(size_t(table[i].Kind), i);
        EXPECT_NE(std::string(table[i].Name), "");
        EXPECT_EQ(IsArchiveKind(table[i].Kind), i > 3);
    }
    EXPECT_TRUE(FormatInfo(atZip).Capabilities & capList);
    EXPECT_TRUE(FormatInfo(atTar).Capabilities & capList);
    EXPECT_TRUE(FormatInfo(atZoo).Capabilities & capList);
    EXPECT_TRUE(FormatInfo(atHA).Capabilities & capList);
    EXPECT_FALSE(FormatInfo(atUnknown).Capabilities & capList);
    const uint8_t zip[] = {'P', 'K', 3, 4};
    EXPECT_TRUE(FormatInfo(atZip).Recogniser(zip, 4));
    EXPECT_FALSE(FormatInfo(atRar).Recogniser(zip, 4));
}

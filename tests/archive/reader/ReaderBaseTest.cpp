// The reader base's per-entry decisions (overwrite questions, cancel), names and volumes.
#include "archive/core/ExtractPath.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "archive/reader/ZipFixtures.h"
#include "support/TestSupport.h"

namespace reader_base_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

TEST(ExtractPath, SafeRelativePathTable) {
    struct Case {
        const char* name;
        bool backslash;
        const char* expect;
    };
    const Case cases[] = {
        {"a/b/c.txt", false, "a/b/c.txt"},   {"../x", false, "x"},          {"a/../../x", false, "a/x"},
        {"/etc/x", false, "etc/x"},          {"C:..\\x", true, "x"},        {"a\\..\\..\\x", true, "a/x"},
        {"a\\..\\b", false, "a\\..\\b"},     {"./.config/x", false, ".config/x"}, {"..", false, ""},
        {"//a//b/", false, "a/b"},           {"c:/win/x", false, "win/x"},  {"...", false, "..."},
        // Names that are clean already, and ones that only look so.
        {"dir\\big.bin", true, "dir/big.bin"}, {"a/b\\c", true, "a/b/c"}, {"a/b/", false, "a/b"},
        {"a/.b/..c", false, "a/.b/..c"},     {"a/./b", false, "a/b"},       {"a/b/..", false, "a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeRelativePath(c.name, c.backslash), c.expect) << c.name;
    bool isDir = false;
    EXPECT_EQ(SafeRelativePath("dir/sub/", false, &isDir), "dir/sub");
    EXPECT_TRUE(isDir);
    EXPECT_EQ(SafeRelativePath(std::string("a\0b", 3), false), "");
}

namespace {

struct Outcome {
    int result = 0;
    int asked = 0;
    std::vector<int> codes;
};

// A path through a plain file (entries "x", then "x/y") is "not a folder"; only a symlink in the
// way is "too many levels of symbolic links" (it is never followed). Both ways to the folders.
TEST(ExtractPath, APlainFileInThePathIsNotAFolderAndASymlinkIsRefused) {
    TempDir dir;
    WriteFile(dir / "x", "a plain file");
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    struct Case {
        const char* rel;
        int error;
    } const cases[] = {{"x/y", ENOTDIR}, {"x/y/z", ENOTDIR}, {"link/y", ELOOP}, {"ok/y", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(SafeMakeDirs(dir.path().string(), c.rel), c.error);
        TDirCache cache;
        EXPECT_EQ(SafeMakeDirs(cache, dir.path().string(), c.rel), c.error);
    }
    EXPECT_TRUE(fs::is_empty(dir / "real"));
}

template <class Setup>
Outcome RunReader(const fs::path& zip, const fs::path& dir, Setup setup) {
    Outcome o;
    auto rp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& r = *rp;
    r.SetArchiveFile(zip.string());
    r.SetExtractDir(dir.string());
    r.FileSpec = {"*"};
    r.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { o.codes.push_back(c); };
    setup(r, o);
    o.result = r.Extract();
    return o;
}

}  // namespace

TEST(ReaderBase, OverwriteDecisions) {
    TempDir t;
    WriteFile(t / "a.zip", MakeZip({{"f.txt", "NEW"}, {"g.txt", "NEWG"}}));
    auto fresh = [&](const char* d) {
        fs::remove_all(t / d);
        fs::create_directories(t / d);
        WriteFile(t / d / "f.txt", "OLD");
        return t / d;
    };
    // omSkip without questions extracts nothing, not even into an empty folder.
    Outcome skip = RunReader(t / "a.zip", t / "empty", [](TUnZip& r, Outcome&) { r.OverwriteMode = omSkip; });
    EXPECT_EQ(skip.result, 0);
    EXPECT_FALSE(fs::exists(t / "empty" / "g.txt"));
    // Questions on: no question for an absent target; "skip" keeps the old file.
    fs::path d = fresh("q");
    Outcome q = RunReader(t / "a.zip", d, [](TUnZip& r, Outcome& o) {
        r.ConfirmOverwrites = true;
        r.OnExtractFileExists = [&o](TObject*, const std::string&, std::string&, TOverwriteMode& m) {
            ++o.asked;
            m = omSkip;
        };
    });
    EXPECT_EQ(q.asked, 1);
    EXPECT_EQ(q.result, 1);
    EXPECT_EQ(ReadFile(d / "f.txt"), "OLD");
    EXPECT_EQ(ReadFile(d / "g.txt"), "NEWG");
    // A new name without a folder goes beside the first target; asked again while it exists.
    d = fresh("n");
    WriteFile(d / "taken.txt", "T");
    Outcome n = RunReader(t / "a.zip", d, [](TUnZip& r, Outcome& o) {
        r.ConfirmOverwrites = true;
        r.OnExtractFileExists = [&o](TObject*, const std::string&, std::string& nn, TOverwriteMode& m) {
            nn = ++o.asked == 1 ? "taken.txt" : "renamed.txt";
            m = omSkip;   // with a different name this still extracts
        };
    });
    EXPECT_EQ(n.asked, 2);
    EXPECT_EQ(ReadFile(d / "renamed.txt"), "NEW");
    EXPECT_EQ(ReadFile(d / "f.txt"), "OLD");
    EXPECT_EQ(ReadFile(d / "taken.txt"), "T");
    // No question handler: 25276 and the entry is skipped.
    d = fresh("h");
    Outcome h = RunReader(t / "a.zip", d, [](TUnZip& r, Outcome&) { r.ConfirmOverwrites = true; });
    EXPECT_NE(std::find(h.codes.begin(), h.codes.end(), int(E_REQUIREDEVENT)), h.codes.end());
    EXPECT_EQ(ReadFile(d / "f.txt"), "OLD");
}

TEST(ReaderBase, CancelStopsCleanly) {
    TempDir t;
    std::vector<ZipFixtureEntry> many;
    for (int i = 0; i < 10; ++i) many.emplace_back("f" + std::to_string(i), std::string(1000, char('a' + i)));
    WriteFile(t / "m.zip", MakeZip(many));
    Outcome o = RunReader(t / "m.zip", t / "out", [](TUnZip& r, Outcome& o) {
        r.OnBegin = [&r, &o](TObject*, const std::string&, int count, bool&) {
            if (++o.asked == 3) r.SetCancel(true);
        };
    });
    EXPECT_EQ(o.asked, 3);
    EXPECT_EQ(o.result, 2);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(t / "out")) {
        ++files;
        EXPECT_EQ(e.path().filename().string().rfind(".vexlo-", 0), std::string::npos);
    }
    EXPECT_EQ(files, 2u);
}

TEST(ReaderBase, MissingSplitPartIsAskedFor) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    std::string big;
    for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919 % 100003) + "\n";
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "big.txt", big);
    ASSERT_EQ(Shell("zip -qr -0 -s 64k s.zip src && mkdir moved && mv s.z02 moved/", t.path().string()).exitCode, 0);
    std::vector<std::string> asked;
    Outcome o = RunReader(t / "s.zip", t / "out", [&](TUnZip& r, Outcome&) {
        r.OnNextVolume = [&](TObject*, std::string& name, int, bool exists, bool& cancel) {
            asked.push_back(name);
            EXPECT_FALSE(exists);
            name = (t / "moved" / "s.z02").string();
            cancel = false;
        };
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(fs::path(asked[0]).filename(), "s.z02");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(ReadFile(t / "out" / "src" / "big.txt"), big);
    // Giving up on the missing part ends the run with nothing extracted; the part is reported as
    // not found (it is missing: that is what happened), not as a cancel.
    Outcome c = RunReader(t / "s.zip", t / "out2", [&](TUnZip& r, Outcome&) {
        r.OnNextVolume = [&](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), int(E_FILENOTFOUND)), c.codes.end());
    EXPECT_EQ(std::find(c.codes.begin(), c.codes.end(), int(E_USERCANCEL)), c.codes.end());
}

TEST(ReaderBase, DatesAndAttributesRestored) {
    TempDir t;
    WriteFile(t / "a.zip", MakeZip({{"unix600", "x", 3, 0100600u << 16},
                                    {"dosro", "y", 0, 0x21},
                                    {"plain", "z", 0, 0x20},
                                    {"suid", "s", 3, 0104755u << 16}}));
    Outcome o = RunReader(t / "a.zip", t / "out", [](TUnZip&, Outcome&) {});
    EXPECT_EQ(o.result, 4);
    auto mode = [&](const char* n) { return fs::status(t / "out" / n).permissions(); };
    EXPECT_EQ(mode("unix600"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode("dosro") & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_NE(mode("plain") & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(mode("suid") & fs::perms::set_uid, fs::perms::none);
    // The header's DOS date 0x5A210000 is 2025-01-01 00:00:00 local time.
    struct stat st;
    ASSERT_EQ(stat((t / "out" / "plain").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtime), DosTimeToUnix(0x5A210000));
}

// A stub put in front of an archive whose directory offset was adjusted but whose entry offsets
// were not: the first local header is searched for once and its shift serves every entry.
TEST(ReaderBase, ShiftedLocalOffsetsFoundOnce) {
    TempDir t;
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 20; ++i) entries.emplace_back("e" + std::to_string(i), std::string(100 + i, char('A' + i)));
    std::string zip = MakeZip(entries);
    const std::string stub(5000, 'S');
    // End record: directory offset at +16 of the last 22 bytes.
    const size_t end = zip.size() - 22;
    uint32_t dirOffset = uint8_t(zip[end + 16]) | uint8_t(zip[end + 17]) << 8 | uint8_t(zip[end + 18]) << 16 |
                         uint32_t(uint8_t(zip[end + 19])) << 24;
    dirOffset += uint32_t(stub.size());
    for (int k = 0; k < 4; ++k) zip[end + 16 + k] = char(dirOffset >> (8 * k));
    WriteFile(t / "s.zip", stub + zip);
    Outcome o = RunReader(t / "s.zip", t / "out", [](TUnZip&, Outcome&) {});
    EXPECT_EQ(o.result, 20);
    EXPECT_TRUE(o.codes.empty());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ReadFile(t / "out" / ("e" + std::to_string(i))), std::string(100 + i, char('A' + i)));
}

TEST(ReaderBase, SharedRoutines) {
    uint8_t block[512] = {};
    EXPECT_EQ(TarHeaderChecksum(block), 256u);
    std::memcpy(block + 148, "000400\0 ", 8);   // 256 in octal
    EXPECT_TRUE(IsTarHeaderBlock(block));
    EXPECT_EQ(ShiftChars(false, "abc", 1), "bcd");
    EXPECT_EQ(ShiftChars(true, std::string("\x00", 1), 1), "\xff");
    EXPECT_EQ(AttributesToFileAttr(AttrBit(fsReadOnly) | AttrBit(fsDirectory) | AttrBit(fsArchive)), 0x31u);
    EXPECT_EQ(AttributesToFileAttr(AttrBit(fsZeroAttr)), 0u);
    // Dates below the DOS minimum are taken as 1980-01-01 00:01:00.
    auto zp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& z = *zp;
    EXPECT_DOUBLE_EQ(z.ConvertDate(0), z.ConvertDate(0x00210020));
}

}  // namespace
}  // namespace reader_base_test

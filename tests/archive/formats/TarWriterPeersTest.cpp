// Archives made by "vexlo-arc add NAME.tar" read by GNU tar and bsdtar: a tree with names over 100
// bytes (long-name records), a link to a file (packed as that file), empty folders, empty files,
// a file of several megabytes with blocks of zeros (holes of the temporary archive) and small
// files right after a large one (the writer keeps one data buffer for the whole pass: nothing of
// the large file may show through in the small ones). Files that change between the scan and
// their packing are stored as they are when opened, in the order of the scan.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"
#include "support/TestSupport.h"

namespace tar_writer_peers_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::archive;
namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 24) % 26);
    }
    return s;
}

// Every regular file below dir (relative) with its size and hash, and every empty folder.
std::vector<std::string> Contents(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = e.path().lexically_relative(dir).string();   // a link keeps its own name
        if (e.is_regular_file()) out.push_back(rel + " " + FileSizeAndHash(e.path()));
        else if (e.is_directory() && fs::is_empty(e.path())) out.push_back(rel + "/");
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(TarWriterPeers, GnuTarAndBsdtarReadTheTreeBack) {
    VEXLO_REQUIRE_TOOL("tar");
    VEXLO_REQUIRE_TOOL("bsdtar");
    TempDir t;
    const fs::path src = t / "src";
    const std::string longDir(120, 'd');
    const std::string longName = std::string(150, 'n') + ".txt";
    fs::create_directories(src / longDir / "empty");
    fs::create_directories(src / "e1");
    WriteFile(src / longDir / longName, Pattern(5000, 1));
    // Two and a half megabytes: zeros, text, zeros (whole 64 KB blocks of zeros become holes).
    std::string big(1 << 20, '\0');
    big += Pattern(512 * 1024, 2);
    big += std::string(1 << 20, '\0');
    WriteFile(src / "a_big.bin", big);
    // Small files after the large one, the first shorter than a block, one of exactly a block.
    WriteFile(src / "b_small.txt", "hi");
    WriteFile(src / "c_block.txt", Pattern(512, 3));
    WriteFile(src / "d_odd.txt", Pattern(1000, 4));
    WriteFile(src / "e_zero.txt", "");
    std::error_code ec;
    fs::create_symlink("b_small.txt", src / "f_link", ec);
    ASSERT_FALSE(ec) << ec.message();

    const fs::path arc = t / "out.tar";
    const RunResult add = RunProgram({ArcBinary().string(), "add", arc.string(), "src", "--empty-dirs"}, t.path().string());
    ASSERT_EQ(add.exitCode, 0) << add.err;

    // What we expect: the tree, the link as the file it points to (a file of its own name).
    const std::vector<std::string> expected = Contents(src);
    ASSERT_EQ(expected.size(), 9u);
    ASSERT_NE(std::find(expected.begin(), expected.end(), "f_link " + FileSizeAndHash(src / "b_small.txt")), expected.end());

    struct Reader {
        const char* name;
        std::vector<std::string> argv;
    };
    const fs::path gnuOut = t / "gnu", bsdOut = t / "bsd";
    fs::create_directories(gnuOut);
    fs::create_directories(bsdOut);
    const Reader readers[] = {
        {"GNU tar", {"tar", "-xf", arc.string(), "-C", gnuOut.string()}},
        {"bsdtar", {"bsdtar", "-xf", arc.string(), "-C", bsdOut.string()}},
    };
    for (const Reader& r : readers) {
        const RunResult x = RunProgram(r.argv);
        EXPECT_EQ(x.exitCode, 0) << r.name << ": " << x.err;
    }
    EXPECT_EQ(Contents(gnuOut / "src"), expected) << "GNU tar";
    EXPECT_EQ(Contents(bsdOut / "src"), expected) << "bsdtar";
    // Both list the same names, the long ones whole.
    const RunResult gl = RunProgram({"tar", "-tf", arc.string()});
    const RunResult bl = RunProgram({"bsdtar", "-tf", arc.string()});
    EXPECT_EQ(gl.out, bl.out);
    EXPECT_NE(gl.out.find("src/" + longDir + "/" + longName + "\n"), std::string::npos);
    // The archive is a whole number of 10240-byte records (zeros after its last entry).
    const std::string bytes = ReadFile(arc);
    ASSERT_EQ(bytes.size() % 10240, 0u);
    // The big file's two megabytes of zeros are holes of the archive where the file system has
    // holes (a probe file of one unwritten megabyte shows whether it does).
    const fs::path probe = t / "probe";
    WriteFile(probe, "");
    fs::resize_file(probe, 1 << 20);
    struct stat ps {}, as {};
    ASSERT_EQ(::stat(probe.c_str(), &ps), 0);
    ASSERT_EQ(::stat(arc.c_str(), &as), 0);
    if (ps.st_blocks == 0) {
        EXPECT_LT(uint64_t(as.st_blocks) * 512, bytes.size() - (3u << 19)) << "allocated " << as.st_blocks * 512 << " of " << bytes.size();
    }
}

TEST(TarWriterPeers, FilesThatChangeBetweenScanAndPackingAreStoredAsOpened) {
    VEXLO_REQUIRE_TOOL("tar");
    TempDir t;
    const fs::path w = t / "w";
    fs::create_directories(w);
    // Name -> size at the scan, what the file holds when its turn comes ("-": removed).
    struct Change {
        size_t before;
        std::string after;
    };
    const std::map<std::string, Change> changes = {
        {"a_grows.txt", {100, Pattern(3000, 11)}},
        {"b_shrinks.txt", {3000, Pattern(100, 12)}},
        {"c_vanishes.txt", {700, "-"}},
        {"d_big_now.bin", {10, Pattern(700 * 1024, 13)}},     // past what is read in one piece
        {"e_same.txt", {512, Pattern(512, 14)}},              // not touched
        {"f_fills.txt", {0, Pattern(50, 15)}},
        {"g_empties.txt", {50, ""}},
        {"h_grows_by_one.txt", {511, Pattern(512, 16)}},      // one byte more: the read must see it
        {"i_big_shrinks.bin", {900 * 1024, Pattern(20, 17)}},
    };
    for (const auto& [name, c] : changes)
        WriteFile(w / name, name == "e_same.txt" ? c.after : Pattern(c.before, 99));
    const fs::path arc = t / "out.tar";
    auto writer = CreateWriterAs<TCompBase>(atTar);
    ASSERT_TRUE(writer);
    writer->SetArchiveFile(arc.string());
    writer->StoredDirNames = sdExplorer_UserDefineDefaultDir;
    writer->DefaultDir = w.string();
    writer->FileSpec = {(w / "*").string()};
    std::vector<int> errors;
    writer->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        errors.push_back(code);
    };
    std::vector<std::string> begun;
    writer->OnBegin = [&](TObject*, const std::string& name, int, bool&) {
        begun.push_back(name);
        const Change& c = changes.at(name);
        if (c.after == "-") fs::remove(w / name);
        else if (name != "e_same.txt") WriteFile(w / name, c.after);
    };
    EXPECT_EQ(writer->Compress(), int(changes.size()) - 1);
    EXPECT_EQ(errors, std::vector<int>{E_OPEN});   // the removed file, as when it is gone at its open
    // Every file came up in name order; the archive keeps that order.
    std::vector<std::string> names;
    for (const auto& [name, c] : changes) names.push_back(name);
    EXPECT_EQ(begun, names);
    std::string listing;
    for (const auto& [name, c] : changes)
        if (c.after != "-") listing += name + "\n";
    EXPECT_EQ(RunProgram({"tar", "-tf", arc.string()}).out, listing);
    // GNU tar takes every entry back as the file was when it was packed.
    const fs::path out = t / "x";
    fs::create_directories(out);
    const RunResult x = RunProgram({"tar", "-xf", arc.string(), "-C", out.string()});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    for (const auto& [name, c] : changes) {
        if (c.after == "-") {
            EXPECT_FALSE(fs::exists(out / name)) << name;
            continue;
        }
        const std::string got = fs::exists(out / name) ? ReadFile(out / name) : std::string("(missing)");
        EXPECT_EQ(got.size(), c.after.size()) << name;
        EXPECT_TRUE(got == c.after) << name << ": " << FileSizeAndHash(out / name);
    }
}

}  // namespace

}  // namespace
}  // namespace tar_writer_peers_test

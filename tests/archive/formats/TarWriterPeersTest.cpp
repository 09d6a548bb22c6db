// Archives made by "vexlo-arc add NAME.tar" read by GNU tar and bsdtar: a tree with names over 100
// bytes (long-name records), a link to a file (packed as that file), empty folders, empty files,
// a file of several megabytes with blocks of zeros (holes of the temporary archive) and small
// files right after a large one (the writer keeps one data buffer for the whole pass: nothing of
// the large file may show through in the small ones).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace vexlo::test;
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
    // The archive is a whole number of 512-byte records with its two zero records at the end.
    const std::string bytes = ReadFile(arc);
    ASSERT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
}

}  // namespace

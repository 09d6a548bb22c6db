// Archives of hostile shapes against the engine's readers: deep paths (ZIP, TAR with GNU long names
// and pax paths, LHA level-2 folders), nested folder entries with modes, 100,000 entries in one
// folder (ZIP, TAR.GZ, LHA, and a cabinet's many files), names of 64 KB. Each row runs `vexlo-arc
// extract`, `list` and `test` in a child under an address-space limit of 256 MB + 8 times the
// archive's size: the run ends whole (the tree, the listing, the count the archive holds) or fails
// with a named error and a non-zero exit; the rows a sound reader can finish must finish. The
// fixtures are written at test time by tests/archive/shapes/make_shapes.py, whose manifests are
// checked against a peer's listing (bsdtar -tf).
//
// Then the allocation-failure table: one larger ZIP extracted under a row of address-space limits;
// every run ends whole or with a non-zero exit and its error, never exit 0 with an entry missing
// or cut. And the same rule on every thread of a run, the engine's workers' included, for every
// command (extract, test, list, add) on the shapes that keep those workers busy.
#include "platform/WorkFiles.h"
#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace hostile_shapes_test {
namespace {

namespace {

using namespace vexlo::test;
namespace fs = std::filesystem;

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

uint64_t Fnv(std::string_view data, uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// One file or folder of a tree, told by its depth and a hash of its path: a deep tree's paths,
// written out whole, would take the square of its depth.
struct Item {
    char kind;   // 'd', 'f', 'o' (anything else)
    size_t depth;
    uint64_t path;
    uint64_t size;
    uint64_t content;
    bool operator<(const Item& o) const {
        return std::tie(kind, depth, path, size, content) < std::tie(o.kind, o.depth, o.path, o.size, o.content);
    }
    bool operator==(const Item& o) const {
        return std::tie(kind, depth, path, size, content) == std::tie(o.kind, o.depth, o.path, o.size, o.content);
    }
};

uint64_t Step(uint64_t parent, std::string_view name) { return Fnv(name, Fnv("/", parent)); }

struct Manifest {
    std::vector<Item> tree;            // what extracting it makes
    std::set<std::string> names;       // the names its entries carry (folders without the "/")
    size_t files = 0;
};

Manifest ReadManifest(const fs::path& p) {
    Manifest m;
    std::set<Item> items;
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t t1 = line.find('\t');
        const char kind = line[0];
        const size_t t2 = line.find('\t', t1 + 1);
        const std::string path = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        const std::string content = kind == 'f' ? line.substr(t2 + 1) : std::string();
        m.names.insert(path);
        uint64_t h = 1;
        size_t depth = 0, start = 0;
        for (;;) {
            const size_t slash = path.find('/', start);
            const std::string_view comp = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            h = Step(h, comp);
            ++depth;
            if (slash == std::string::npos) break;
            items.insert({'d', depth, h, 0, 0});
            start = slash + 1;
        }
        if (kind == 'd') items.insert({'d', depth, h, 0, 0});
        else {
            items.insert({'f', depth, h, content.size(), Fnv(content)});
            ++m.files;
        }
    }
    m.tree.assign(items.begin(), items.end());
    return m;
}

std::vector<std::string> Names(int fd) {
    std::vector<std::string> v;
    DIR* d = fdopendir(dup(fd));
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") v.emplace_back(n);
    }
    closedir(d);
    return v;
}

// The tree below `root`, walked one folder at a time through descriptors (down by name, up by
// ".."), so that no path is ever spelled out whole.
std::vector<Item> Walk(const fs::path& root) {
    std::vector<Item> items;
    int cur = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return items;
    struct Frame {
        std::vector<std::string> names;
        uint64_t hash;
    };
    std::vector<Frame> stack;
    stack.push_back({Names(cur), 1});
    while (!stack.empty()) {
        if (stack.back().names.empty()) {
            stack.pop_back();
            if (stack.empty()) break;
            const int up = openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(cur);
            cur = up;
            if (cur < 0) break;
            continue;
        }
        const std::string name = std::move(stack.back().names.back());
        stack.back().names.pop_back();
        const uint64_t h = Step(stack.back().hash, name);
        const size_t depth = stack.size();
        struct stat st {};
        if (fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            items.push_back({'d', depth, h, 0, 0});
            const int down = openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (down < 0) continue;
            close(cur);
            cur = down;
            stack.push_back({Names(cur), h});
        } else if (S_ISREG(st.st_mode)) {
            std::string data;
            const int f = openat(cur, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f >= 0) {
                char buf[65536];
                ssize_t n;
                while ((n = read(f, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
                close(f);
            }
            items.push_back({'f', depth, h, uint64_t(st.st_size), Fnv(data)});
        } else {
            items.push_back({'o', depth, h, 0, 0});
        }
    }
    if (cur >= 0) close(cur);
    std::sort(items.begin(), items.end());
    return items;
}

// One line about two trees that differ (never the trees).
std::string TreeDifference(const std::vector<Item>& want, const std::vector<Item>& got) {
    std::vector<Item> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::ostringstream s;
    s << want.size() << " items wanted, " << got.size() << " made; " << missing.size() << " missing or different, "
      << extra.size() << " not wanted";
    if (!missing.empty()) s << "; first missing: " << missing[0].kind << " at depth " << missing[0].depth;
    return s.str();
}

// The first line of `err` that names an engine error ("error CODE: ..."), cut short; empty: none.
std::string NamedError(const std::string& err) {
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("error ", 0) == 0 && line.size() > 6 && std::isdigit(static_cast<unsigned char>(line[6])))
            return line.substr(0, 160);
    return {};
}

RunResult RunLimited(uint64_t limit, std::vector<std::string> args) {
    std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(limit), "--", ArcBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

struct Shape {
    const char* name;
    bool mustFinish;   // a sound reader extracts it whole (the others hold names no file system takes)
    int testCount;     // what `vexlo-arc test` counts (-1: the files)
};

const Shape kShapes[] = {
    {"zip-deep", true, -1},          {"tar-gnu-deep", true, -1},     {"tar-pax-deep", true, -1},
    {"lha-deep", true, -1},          {"tar-deep-folders", true, -1}, {"zip-deep-folders", true, -1},
    {"zip-many", true, -1},          {"tgz-many", true, 1},          {"lha-many", true, -1},
    {"cab-many", true, -1},          {"zip-long-name", false, -1},   {"tar-pax-long-name", false, -1},
};

class HostileShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(HostileShapes, EveryCommandFinishesWholeOrFailsNamedWithinTheLimit) {
    VEXLO_REQUIRE_TOOL("prlimit");
    VEXLO_REQUIRE_TOOL("bsdtar");
    const Shape& shape = GetParam();
    if (std::string_view(shape.name).rfind("cab", 0) == 0) VEXLO_REQUIRE_TOOL("gcab");
    TempDir dir;
    const fs::path archive = dir / (std::string(shape.name) + ".arc");
    const fs::path manifestFile = dir / "manifest.txt";
    const RunResult made = RunProgram({Python(), (SourceDir() / "tests/archive/shapes/make_shapes.py").string(), shape.name,
                                       archive.string(), manifestFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Manifest manifest = ReadManifest(manifestFile);
    const uint64_t size = fs::file_size(archive);
    const uint64_t limit = (256ull << 20) + 8 * size;

    // The manifest is what a peer reads out of the archive.
    {
        const RunResult peer = RunProgram({"bsdtar", "-tf", archive.string()});
        if (peer.exitCode == 0) {
            std::set<std::string> listed;
            std::istringstream in(peer.out);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '/') line.pop_back();
                listed.insert(line);
            }
            EXPECT_TRUE(std::includes(listed.begin(), listed.end(), manifest.names.begin(), manifest.names.end()))
                << shape.name << ": bsdtar lists " << listed.size() << " names, the manifest " << manifest.names.size();
        }
    }

    // Extraction.
    {
        const fs::path out = dir / "out";
        const RunResult r = RunLimited(limit, {"extract", archive.string(), out.string()});
        if (r.exitCode == 0) {
            const std::vector<Item> got = Walk(out);
            EXPECT_TRUE(got == manifest.tree) << shape.name << " extract (exit 0): " << TreeDifference(manifest.tree, got);
        } else {
            EXPECT_EQ(r.exitCode, 1) << shape.name << " extract: killed or crashed; " << r.err.substr(0, 300);
            EXPECT_FALSE(NamedError(r.err).empty()) << shape.name << " extract failed without a named error";
            EXPECT_FALSE(shape.mustFinish) << shape.name << " extract: " << NamedError(r.err);
        }
        // A deep tree goes with rm, which walks it by descriptors (removing it by paths takes the
        // square of its depth).
        RunProgram({"rm", "-rf", out.string()});
    }
    // Listing: every entry's name.
    {
        const RunResult r = RunLimited(limit, {"list", archive.string()});
        EXPECT_EQ(r.exitCode, 0) << shape.name << " list: " << NamedError(r.err);
        std::set<std::string> listed;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            std::string name = line.substr(0, line.find('\t'));
            if (!name.empty() && name.back() == '/') name.pop_back();
            listed.insert(std::move(name));
        }
        EXPECT_TRUE(std::includes(listed.begin(), listed.end(), manifest.names.begin(), manifest.names.end()))
            << shape.name << " list: " << listed.size() << " names listed, " << manifest.names.size() << " in the archive";
    }
    // Test: every entry decoded and checked.
    {
        const RunResult r = RunLimited(limit, {"test", archive.string()});
        EXPECT_EQ(r.exitCode, 0) << shape.name << " test: " << NamedError(r.err);
        const size_t count = shape.testCount < 0 ? manifest.files : size_t(shape.testCount);
        EXPECT_NE(r.out.find(std::to_string(count) + " passed, 0 failed"), std::string::npos)
            << shape.name << " test: " << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, HostileShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A larger ZIP (24 entries of 128-640 KB in nested folders, 2,000 small ones) extracted under a
// row of address-space limits, from too little to start the decoding workers to plenty: each run
// ends with the whole tree, or with exit 1 and a named error.
TEST(AllocationFailures, EveryLimitEndsWholeOrFailsNamed) {
    VEXLO_REQUIRE_TOOL("prlimit");
    TempDir dir;
    const fs::path archive = dir / "big.zip";
    const fs::path manifestFile = dir / "manifest.txt";
    const RunResult made = RunProgram({Python(), (SourceDir() / "tests/archive/shapes/make_shapes.py").string(), "zip-big",
                                       archive.string(), manifestFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The whole tree, from a run with no limit.
    const fs::path whole = dir / "whole";
    const RunResult first = RunProgram({ArcBinary().string(), "extract", archive.string(), whole.string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::vector<Item> want = Walk(whole);
    ASSERT_EQ(size_t(std::count_if(want.begin(), want.end(), [](const Item& i) { return i.kind == 'f'; })),
              ReadManifest(manifestFile).files);
    int failed = 0, finished = 0;
    for (const uint64_t mb : {8, 10, 12, 16, 20, 24, 32, 48, 64, 96}) {
        const fs::path out = dir / ("out" + std::to_string(mb));
        const RunResult r = RunLimited(mb << 20, {"extract", archive.string(), out.string()});
        if (r.exitCode == 0) {
            ++finished;
            const std::vector<Item> got = Walk(out);
            EXPECT_TRUE(got == want) << mb << " MB, exit 0: " << TreeDifference(want, got);
        } else {
            ++failed;
            EXPECT_EQ(r.exitCode, 1) << mb << " MB: killed or crashed; " << r.err.substr(0, 300);
            EXPECT_FALSE(NamedError(r.err).empty()) << mb << " MB: failed without a named error: " << r.err.substr(0, 300);
        }
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    // Both ends of the row were reached: some limits are too small, the largest is enough.
    EXPECT_GT(failed, 0);
    EXPECT_GT(finished, 0);
}

}  // namespace

// Every thread of a run under one rule: shapes that keep the engine's workers busy (30,000 small
// deflated ZIP entries, a TAR of 40,000 empty files, 100,000 one-byte bzip2 streams) read by every
// command, and four large texts packed by `add` into a new and an existing ZIP, a new TAR.GZ and a
// new TAR.BZ2, each under a row of address-space limits from one too small to start to one that is
// enough. Every run ends whole (as the unlimited run) or with exit 1 and "Out of memory", never by
// a signal, and leaves no work file.
namespace {

struct MemoryRow {
    const char* name;
    const char* command;   // extract, list, test or add
    const char* shape;     // a make_shapes.py shape to read, or null: packing
    const char* archive;   // the archive's file name
    bool existing;         // packing into an archive that holds one entry already
    const char* scale = "1";   // the shape's scale
    // When set, the runs are not limited: instead the mapping of this library (opened at the first
    // stream that needs it) fails, as it does under a limit, at its first use, its first two or
    // only its second (the first use's retry).
    const char* library = nullptr;
};

const MemoryRow kMemoryRows[] = {
    {"zip_small_deflated_extract", "extract", "zip-small-deflated", "small.zip", false},
    {"zip_small_deflated_list", "list", "zip-small-deflated", "small.zip", false},
    {"zip_small_deflated_test", "test", "zip-small-deflated", "small.zip", false},
    {"tar_empty_files_extract", "extract", "tar-empty", "empty.tar", false},
    {"tar_empty_files_list", "list", "tar-empty", "empty.tar", false},
    {"tar_empty_files_test", "test", "tar-empty", "empty.tar", false},
    {"bz2_one_byte_streams_extract", "extract", "bz2-streams", "streams.bz2", false},
    {"bz2_one_byte_streams_list", "list", "bz2-streams", "streams.bz2", false},
    {"bz2_one_byte_streams_test", "test", "bz2-streams", "streams.bz2", false},
    {"add_new_zip", "add", nullptr, "pk.zip", false},
    {"add_existing_zip", "add", nullptr, "pk.zip", true},
    {"add_new_tar_gz", "add", nullptr, "pk.tar.gz", false},
    {"add_new_tar_bz2", "add", nullptr, "pk.tar.bz2", false},
    // One stream of 60 MiB of zeros: blocks of tens of megabytes each.
    {"bz2_zeros_extract", "extract", "bz2-zeros", "zeros.bz2", false, "0.2"},
    {"bz2_zeros_list", "list", "bz2-zeros", "zeros.bz2", false, "0.2"},
    {"bz2_zeros_test", "test", "bz2-zeros", "zeros.bz2", false, "0.2"},
    {"gz_zeros_test", "test", "gz-zeros", "zeros.gz", false, "0.2"},
    {"tbz_zeros_extract", "extract", "tbz-zeros", "zeros.tar.bz2", false, "0.2"},
    {"zip_zeros_extract", "extract", "zip-zeros", "zeros.zip", false, "0.2"},
    {"zip_zeros_test", "test", "zip-zeros", "zeros.zip", false, "0.2"},
    // A tar inside a compressed file whose decoder's library could not be mapped while its head
    // was probed: the input is never taken for a plain compressed file (its tar written as one).
    {"tbz_library_unmapped_extract", "extract", "tbz-zeros", "zeros.tar.bz2", false, "0.01", "libbz2.so.1.0"},
    {"tbz_library_unmapped_list", "list", "tbz-zeros", "zeros.tar.bz2", false, "0.01", "libbz2.so.1.0"},
    {"tbz_library_unmapped_test", "test", "tbz-zeros", "zeros.tar.bz2", false, "0.01", "libbz2.so.1.0"},
    {"tgz_library_unmapped_extract", "extract", "tgz-many", "many.tgz", false, "0.05", "libisal.so.2"},
    {"tgz_library_unmapped_list", "list", "tgz-many", "many.tgz", false, "0.05", "libisal.so.2"},
    {"tgz_library_unmapped_test", "test", "tgz-many", "many.tgz", false, "0.05", "libisal.so.2"},
};

const uint64_t kLimitsMb[] = {8, 24, 32, 48, 64, 80, 100, 256};
// The library rows' strace injections (mapping calls of the library's file that fail), in place
// of limits.
const char* const kMapFailures[] = {"1", "1..2", "2"};

// The file a library's name leads to (strace follows a descriptor to its file).
std::string LibraryFile(const char* soname) {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib64/", "/usr/lib/"}) {
        std::error_code ec;
        const fs::path found = fs::canonical(fs::path(dir) / soname, ec);
        if (!ec) return found.string();
    }
    return {};
}

// Names in `dir` (not below) that are one of the program's work-file forms.
std::vector<std::string> WorkFilesIn(const fs::path& dir) {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (vexlo::platform::IsWorkFileName(e.path().filename().string())) left.push_back(e.path().filename().string());
    return left;
}

// Four texts of 4 MB: words in lines, as large as a packing worker's pieces are many.
void WriteTexts(const fs::path& dir) {
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"};
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < 4; ++k) {
        std::string text;
        text.reserve(4u << 20);
        for (uint64_t line = 0; text.size() < (4u << 20); ++line) {
            for (int w = 0; w < 12; ++w) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                text += words[x % 10];
                text += ' ';
            }
            text += std::to_string(line);
            text += '\n';
        }
        text.resize(4u << 20);
        std::ofstream(dir / ("t" + std::to_string(k) + ".txt"), std::ios::binary) << text;
    }
}

class AllocationFailuresOnEveryThread : public ::testing::TestWithParam<MemoryRow> {};

TEST_P(AllocationFailuresOnEveryThread, EveryThreadsFailureEndsTheRunNamedNeverTheProcess) {
    VEXLO_REQUIRE_TOOL("prlimit");
    const MemoryRow& row = GetParam();
    const std::string library = row.library ? LibraryFile(row.library) : std::string();
    if (row.library) {
        VEXLO_REQUIRE_TOOL("strace");
        if (library.empty()) GTEST_SKIP() << row.library << " is not installed";
    }
    TempDir dir;
    // Work files take names (one left would show), except for the extraction of thousands of
    // files (each named and renamed: the row would take minutes), whose unnamed files cannot stay.
    const bool manyFiles = row.shape && std::string_view(row.command) == "extract" &&
                           std::string_view(row.shape) != "bz2-streams";
    const std::vector<std::string> namedWork = manyFiles ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"VEXLO_NAMED_WORK_FILES=1"};
    auto run = [&](uint64_t mb, std::vector<std::string> args, const fs::path& cwd = {}) {
        std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(mb << 20), "--", ArcBinary().string()};
        if (!mb) argv.erase(argv.begin(), argv.begin() + 3);
        if (mb && row.library)
            argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", library, "-e", "trace=mmap",
                    std::string("-e") + "inject=mmap:error=ENOMEM:when=" + kMapFailures[mb - 1], ArcBinary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, cwd.string(), namedWork);
    };
    // What one limit's run of one command ended with.
    struct Seen {
        int failed = 0, finished = 0;
        bool firstFailed = false, lastFinished = false;
    };
    // The limits in MB, or for a library row the numbers (from 1) of its injections.
    std::vector<uint64_t> limits(std::begin(kLimitsMb), std::end(kLimitsMb));
    if (row.library) {
        limits.clear();
        for (uint64_t k = 1; k <= std::size(kMapFailures); ++k) limits.push_back(k);
    }
    auto judge = [&](Seen& seen, uint64_t mb, const std::string& what, const RunResult& r, bool whole) {
        if (r.exitCode == 0) {
            ++seen.finished;
            EXPECT_TRUE(whole) << what << " at " << mb << " MB ended with exit 0 but not whole";
        } else {
            ++seen.failed;
            EXPECT_NE(r.exitCode, -1) << what << " at " << mb << " MB: killed by a signal; " << r.err.substr(0, 300);
            EXPECT_EQ(r.exitCode, 1) << what << " at " << mb << " MB; " << r.err.substr(0, 300);
            EXPECT_NE(r.err.find("Out of memory"), std::string::npos)
                << what << " at " << mb << " MB failed without \"Out of memory\": " << r.err.substr(0, 300);
            // Data the run never finished is not said to be wrong.
            for (const char* fault : {"25151", "25146", "25114", "25176"})
                EXPECT_EQ(r.err.find(fault), std::string::npos)
                    << what << " at " << mb << " MB said a data fault beside running out of memory: " << r.err.substr(0, 300);
        }
        if (mb == limits.front()) seen.firstFailed = r.exitCode != 0;
        if (mb == limits.back()) seen.lastFinished = r.exitCode == 0;
    };
    auto ends = [&](const Seen& seen, const std::string& what) {
        // The row runs from a limit too small to start to one that is enough; a library that
        // cannot be mapped at its first use fails the run.
        EXPECT_TRUE(seen.firstFailed) << what << ": " << limits.front() << " MB was enough";
        if (!row.library) EXPECT_TRUE(seen.lastFinished) << what << ": " << limits.back() << " MB was not enough";
    };

    if (row.shape) {
        const fs::path archive = dir / row.archive;
        const RunResult made = RunProgram({Python(), (SourceDir() / "tests/archive/shapes/make_shapes.py").string(),
                                           row.shape, archive.string(), (dir / "manifest.txt").string(), row.scale});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string command = row.command;
        // The whole result, from a run with no limit.
        std::vector<Item> want;
        RunResult whole;
        if (command == "extract") {
            const fs::path out = dir / "whole";
            whole = run(0, {"extract", archive.string(), out.string()});
            want = Walk(out);
            ASSERT_EQ(size_t(std::count_if(want.begin(), want.end(), [](const Item& i) { return i.kind == 'f'; })),
                      ReadManifest(dir / "manifest.txt").files);
            RunProgram({"rm", "-rf", out.string()});
        } else {
            whole = run(0, {command, archive.string()});
        }
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        Seen seen;
        for (const uint64_t mb : limits) {
            if (command == "extract") {
                const fs::path out = dir / ("out" + std::to_string(mb));
                const RunResult e = run(mb, {"extract", archive.string(), out.string()});
                judge(seen, mb, row.name, e, e.exitCode == 0 && Walk(out) == want);
                EXPECT_TRUE(WorkFilesIn(out).empty()) << row.name << " at " << mb << " MB left " << WorkFilesIn(out)[0];
                // What a failed run wrote is part of what the whole run writes, never the input
                // taken for something else.
                if (e.exitCode != 0)
                    for (const Item& i : Walk(out))
                        EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](const Item& w) { return w.path == i.path; }))
                            << row.name << " at " << mb << " MB wrote " << i.path;
                RunProgram({"rm", "-rf", out.string()});
            } else {
                const RunResult r = run(mb, {command, archive.string()});
                judge(seen, mb, row.name, r, r.out == whole.out);
                // A failed listing names only entries the whole one names (a size it could not
                // find may be missing).
                if (r.exitCode != 0 && command == "list") {
                    std::istringstream lines(r.out);
                    for (std::string line; std::getline(lines, line);) {
                        const std::string name = line.substr(0, line.find('\t'));
                        EXPECT_TRUE(whole.out.rfind(name + "\t", 0) == 0 || whole.out.find("\n" + name + "\t") != std::string::npos)
                            << row.name << " at " << mb << " MB listed \"" << line << "\", not in the whole run";
                    }
                }
            }
        }
        ends(seen, row.name);
    } else {
        const fs::path texts = dir / "texts";
        fs::create_directories(texts);
        WriteTexts(texts);
        Seen add;
        for (const uint64_t mb : limits) {
            const fs::path at = dir / ("a" + std::to_string(mb));
            fs::create_directories(at);
            const fs::path archive = at / row.archive;
            std::string before;
            if (row.existing) {
                std::ofstream(at / "first.txt") << "first";
                ASSERT_EQ(run(0, {"add", archive.string(), "first.txt"}, at).exitCode, 0);
                fs::remove(at / "first.txt");
                before = ReadFile(archive);
            }
            const RunResult r = run(mb, {"add", archive.string(), "t0.txt", "t1.txt", "t2.txt", "t3.txt"}, texts);
            bool whole = false;
            if (r.exitCode == 0) {
                // Every entry checks out, and every text is there at its size (a compressed tar
                // tests as its one stream).
                const RunResult t = run(0, {"test", archive.string()});
                const RunResult l = run(0, {"list", archive.string()});
                whole = t.exitCode == 0 && t.out.find(" passed, 0 failed") != std::string::npos && l.exitCode == 0;
                for (int k = 0; k < 4; ++k)
                    whole = whole && l.out.find("t" + std::to_string(k) + ".txt\t4194304\t") != std::string::npos;
                if (row.existing) whole = whole && l.out.find("first.txt\t5\t") != std::string::npos;
            } else if (row.existing) {
                EXPECT_EQ(ReadFile(archive), before) << row.name << " at " << mb << " MB: the archive changed";
            } else {
                EXPECT_FALSE(fs::exists(archive)) << row.name << " at " << mb << " MB: a failed run left the archive";
            }
            judge(add, mb, std::string(row.name), r, whole);
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(at))
                if (e.path().filename() != row.archive) left.push_back(e.path().filename().string());
            EXPECT_TRUE(left.empty()) << row.name << " at " << mb << " MB left " << left[0];
            RunProgram({"rm", "-rf", at.string()});
        }
        ends(add, row.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, AllocationFailuresOnEveryThread, ::testing::ValuesIn(kMemoryRows),
                         [](const ::testing::TestParamInfo<MemoryRow>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace
}  // namespace hostile_shapes_test

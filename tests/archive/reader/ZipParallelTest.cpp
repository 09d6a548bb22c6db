// The ZIP reader decoding entries on worker threads gives exactly what a single-threaded run gives:
// the same files (bytes, dates, modes), the same events in the same order, the same failures, and
// never a partial file under an entry's name, also when an entry fails or the run is cancelled.
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "archive/reader/ZipFixtures.h"
#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

struct ParRun {
    std::vector<std::pair<std::string, bool>> ends;
    std::vector<int> codes;
    int asks = 0;
    int result = 0;
};

struct Options {
    int threads = 1;
    std::string password;
    int cancelAfterEnds = -1;
    bool confirm = false;
};

ParRun Extract(const fs::path& zip, const fs::path& dir, const Options& o) {
    ParRun run;
    auto rp = CreateReaderAs<TUnZip>(atZip);
    TUnZip& r = *rp;
    r.SetArchiveFile(zip.string());
    r.DecodeThreads = o.threads;
    r.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        run.codes.push_back(code);
    };
    const std::string base = dir.string() + "/";
    r.OnEnd = [&run, &r, &o, base](TObject*, const std::string& n, bool pass) {
        // Names relative to the target, so runs into different folders compare.
        run.ends.emplace_back(n.rfind(base, 0) == 0 ? n.substr(base.size()) : n, pass);
        if (o.cancelAfterEnds >= 0 && int(run.ends.size()) >= o.cancelAfterEnds) r.SetCancel(true);
    };
    r.OnGetPassword = [](TObject*, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                         bool& tryAgain) { tryAgain = false; };
    r.ConfirmOverwrites = o.confirm;
    r.OnExtractFileExists = [&](TObject*, const std::string&, std::string&, TOverwriteMode& mode) {
        ++run.asks;
        mode = omOverwrite;
    };
    if (!o.password.empty()) r.SetPassword(o.password);
    r.CreateStoredDirs = true;
    r.SetExtractDir(dir.string());
    r.FileSpec = {"*"};
    run.result = r.Extract();
    return run;
}

// Every regular file below `dir` with its bytes, permission bits and modification time.
struct FileState {
    std::string data;
    mode_t mode;
    time_t mtime;
    bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> Snapshot(const fs::path& dir) {
    std::map<std::string, FileState> m;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        struct stat st;
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
        m[fs::relative(e.path(), dir).string()] = {ReadFile(e.path()), st.st_mode & 07777, st.st_mtime};
    }
    return m;
}

// Names left behind by an interrupted output (none may ever remain).
std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".vexlo-", 0) == 0) v.push_back(e.path().string());
    return v;
}

// A tree of many small text files in several folders, some read-only or executable, one large
// file (decoded in place) and an empty file.
void MakeTree(const fs::path& src, int files, bool large) {
    std::mt19937 rng(7);
    for (int k = 0; k < files; ++k) {
        const fs::path d = src / ("d" + std::to_string(k % 17)) / ("s" + std::to_string(k % 3));
        fs::create_directories(d);
        std::string text;
        const int len = 1 + int(rng() % 6000);
        while (int(text.size()) < len) text += "word" + std::to_string(rng() % 300) + (rng() % 9 ? " " : "\n");
        const fs::path f = d / ("f" + std::to_string(k) + ".txt");
        WriteFile(f, text);
        if (k % 11 == 0) fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
        if (k % 13 == 0) fs::permissions(f, fs::perms::owner_all | fs::perms::group_read);
    }
    WriteFile(src / "empty", "");
    if (large) {
        std::string big(20 << 20, '\0');
        for (size_t i = 0; i < big.size(); i += 64) big[i] = char(rng());
        WriteFile(src / "big.bin", big);
    }
}

}  // namespace

// Peer-made archives (deflated, stored, with a large entry, traditionally encrypted): the parallel
// run's files and events equal the single-threaded run's, and both equal the peer's extraction.
TEST(ZipParallel, SameFilesAndEventsAsOneThread) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    MakeTree(t / "src", 1200, true);
    struct Case {
        const char* name;
        std::vector<std::string> zipArgs;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"deflate", {"-qr", "-6"}, ""},
        {"stored", {"-qr", "-0"}, ""},
        {"fast", {"-qr", "-1"}, ""},
        {"encrypted", {"-qr", "-6", "-P", "secret"}, "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = t / (std::string(c.name) + ".zip");
        std::vector<std::string> argv{"zip"};
        argv.insert(argv.end(), c.zipArgs.begin(), c.zipArgs.end());
        argv.insert(argv.end(), {zip.string(), "."});
        ASSERT_EQ(RunProgram(argv, (t / "src").string()).exitCode, 0);
        const fs::path one = t / (std::string(c.name) + "-1"), many = t / (std::string(c.name) + "-8"),
                       peer = t / (std::string(c.name) + "-peer");
        Options o;
        o.password = c.password;
        o.threads = 1;
        const ParRun r1 = Extract(zip, one, o);
        o.threads = 8;
        const ParRun r8 = Extract(zip, many, o);
        EXPECT_EQ(r1.result, r8.result);
        EXPECT_EQ(r1.ends, r8.ends);
        EXPECT_EQ(r1.codes, r8.codes);
        EXPECT_TRUE(r1.codes.empty());
        const auto s1 = Snapshot(one), s8 = Snapshot(many);
        EXPECT_EQ(s1.size(), 1202u);
        EXPECT_TRUE(s1 == s8);
        std::vector<std::string> unzipArgs{"unzip", "-qo"};
        if (!c.password.empty()) unzipArgs.insert(unzipArgs.end(), {"-P", c.password});
        unzipArgs.insert(unzipArgs.end(), {zip.string(), "-d", peer.string()});
        ASSERT_EQ(RunProgram(unzipArgs).exitCode, 0);
        const auto sp = Snapshot(peer);
        ASSERT_EQ(sp.size(), s8.size());
        for (const auto& [name, st] : sp) {
            ASSERT_TRUE(s8.count(name)) << name;
            EXPECT_EQ(s8.at(name).data, st.data) << name;
            EXPECT_EQ(s8.at(name).mode, st.mode) << name;
        }
        EXPECT_TRUE(Leftovers(many).empty());
    }
}

// Entries that fail inside a worker (wrong CRC, broken deflate data, data cut short) are reported
// as failed, in order, exactly as on one thread; no file appears under their names, an existing
// file of such a name stays as it was, and the good entries around them are written.
TEST(ZipParallel, FailedEntriesLeaveNothingBehind) {
    TempDir t;
    std::vector<ZipFixtureEntry> entries;
    std::map<std::string, std::string> good;
    for (int i = 0; i < 60; ++i) {
        std::string data;
        for (int k = 0; k < 200 + i * 37; ++k) data += char('a' + (k * 7 + i) % 26);
        const std::string name = "dir" + std::to_string(i % 4) + "/g" + std::to_string(i) + ".txt";
        if (i == 10) {
            // Wrong CRC: the packed data decodes fine but to other bytes.
            std::string other = data;
            other[5] ^= 1;
            entries.emplace_back(name, data, 3, 0100644u << 16, 8, RawDeflateOf(other));
        } else if (i == 20) {
            std::string broken = RawDeflateOf(data);
            for (size_t k = 2; k < broken.size(); k += 3) broken[k] = char(0xFF);
            entries.emplace_back(name, data, 3, 0100644u << 16, 8, broken);
        } else if (i == 30) {
            std::string cut = RawDeflateOf(data);
            cut.resize(cut.size() / 2);
            entries.emplace_back(name, data, 3, 0100644u << 16, 8, cut);
        } else {
            entries.emplace_back(name, data, 3, 0100644u << 16, 8, RawDeflateOf(data));
            good[name] = data;
        }
    }
    const fs::path zip = t / "bad.zip";
    WriteFile(zip, MakeZip(entries));
    std::map<int, ParRun> runs;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const fs::path out = t / ("out" + std::to_string(threads));
        fs::create_directories(out / "dir2");
        WriteFile(out / "dir2" / "g10.txt", "old contents");   // entry 10 fails: this stays
        Options o;
        o.threads = threads;
        runs[threads] = Extract(zip, out, o);
        const ParRun& r = runs[threads];
        ASSERT_EQ(r.ends.size(), 60u);
        for (int i = 0; i < 60; ++i) EXPECT_EQ(r.ends[size_t(i)].second, i != 10 && i != 20 && i != 30) << i;
        EXPECT_EQ(ReadFile(out / "dir2" / "g10.txt"), "old contents");
        EXPECT_FALSE(fs::exists(out / "dir0" / "g20.txt"));
        EXPECT_FALSE(fs::exists(out / "dir2" / "g30.txt"));
        for (const auto& [name, data] : good) EXPECT_EQ(ReadFile(out / name), data) << name;
        EXPECT_TRUE(Leftovers(out).empty());
    }
    EXPECT_EQ(runs[1].ends, runs[8].ends);
    EXPECT_EQ(runs[1].codes, runs[8].codes);
    EXPECT_EQ(runs[1].result, runs[8].result);
}

// Cancelling in the middle: every file that exists is whole (its source's bytes), every entry
// reported as passed is there, and nothing half-written or temporary remains.
TEST(ZipParallel, CancelLeavesOnlyWholeFiles) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    MakeTree(t / "src", 800, false);
    const fs::path zip = t / "a.zip";
    ASSERT_EQ(RunProgram({"zip", "-qr", "-6", zip.string(), "."}, (t / "src").string()).exitCode, 0);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const fs::path out = t / ("out" + std::to_string(threads));
        Options o;
        o.threads = threads;
        o.cancelAfterEnds = 150;
        const ParRun r = Extract(zip, out, o);
        EXPECT_GE(r.ends.size(), 150u);
        EXPECT_LT(r.ends.size(), 801u);
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            ++files;
            const fs::path rel = fs::relative(e.path(), out);
            EXPECT_EQ(ReadFile(e.path()), ReadFile(t / "src" / rel)) << rel;
        }
        size_t passed = 0;
        for (const auto& [name, pass] : r.ends) {
            if (!pass || name.empty() || name.back() == '/') continue;   // folders
            ++passed;
            EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
        }
        EXPECT_GE(files, passed);
        EXPECT_TRUE(Leftovers(out).empty());
    }
}

// Two entries of one name: the second one's overwrite question sees the first one's file, with
// workers as without.
TEST(ZipParallel, RepeatedNameIsAskedAboutOnce) {
    TempDir t;
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const std::string data(300 + i, char('a' + i % 26));
        entries.emplace_back(i == 25 ? std::string("f5.txt") : "f" + std::to_string(i) + ".txt", data, 3,
                          0100644u << 16, 8, RawDeflateOf(data));
    }
    const fs::path zip = t / "dup.zip";
    WriteFile(zip, MakeZip(entries));
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        Options o;
        o.threads = threads;
        o.confirm = true;
        const fs::path out = t / ("out" + std::to_string(threads));
        const ParRun r = Extract(zip, out, o);
        EXPECT_EQ(r.asks, 1);
        EXPECT_EQ(ReadFile(out / "f5.txt"), std::string(325, char('a' + 25 % 26)));
        EXPECT_TRUE(Leftovers(out).empty());
    }
}

// More folders than the run keeps open at once: folders are opened again as needed, and files
// whose folder the run has let go of are still named in the right place.
TEST(ZipParallel, ManyFoldersBeyondTheOpenFolderCache) {
    TempDir t;
    std::vector<ZipFixtureEntry> entries;
    for (int i = 0; i < 900; ++i) {
        const std::string data = "file " + std::to_string(i) + std::string(size_t(i % 50), 'x');
        entries.emplace_back("top" + std::to_string(i % 3) + "/f" + std::to_string(i) + "/g" + std::to_string(i % 7) +
                              "/x.txt",
                          data, 3, 0100644u << 16, 8, RawDeflateOf(data));
    }
    const fs::path zip = t / "folders.zip";
    WriteFile(zip, MakeZip(entries));
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const fs::path out = t / ("out" + std::to_string(threads));
        Options o;
        o.threads = threads;
        const ParRun r = Extract(zip, out, o);
        EXPECT_TRUE(r.codes.empty());
        ASSERT_EQ(r.ends.size(), 900u);
        for (int i = 0; i < 900; ++i)
            EXPECT_EQ(ReadFile(out / ("top" + std::to_string(i % 3)) / ("f" + std::to_string(i)) /
                               ("g" + std::to_string(i % 7)) / "x.txt"),
                      "file " + std::to_string(i) + std::string(size_t(i % 50), 'x'))
                << i;
        EXPECT_TRUE(Leftovers(out).empty());
    }
}

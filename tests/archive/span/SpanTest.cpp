// Spanned ZIP sets on stand-in floppy disks (folders with a byte budget, a serial number and a
// label): the writer asks for each disk, the reader asks for the disks it needs; the volumes,
// copied to name.z01, name.z02, name.zip, are a split set the peers test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip.h"
#include "platform/RemovableMedia.h"
#include "support/TestSupport.h"

namespace span_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;
namespace vp = vexlo::platform;

namespace {

constexpr int64_t kFloppy = 1457664;   // a 1.44 MB diskette's data area

// Three (or more) disks in t/disks/N, the drive t/A showing one of them.
struct Floppies {
    explicit Floppies(const TempDir& t, int count = 3) : t_(t) {
        for (int i = 1; i <= count; ++i) {
            const fs::path d = t / ("disk" + std::to_string(i));
            fs::create_directories(d);
            media.AddDisk(d.string(), kFloppy, 0xC0DE0000u + uint32_t(i));
            disks.push_back(d);
        }
        media.SetDrive((t / "A").string());
        media.Insert(disks[0].string());
        vp::InstallMedia(&media);
    }
    ~Floppies() { vp::InstallMedia(nullptr); }
    void Insert(int n) { ASSERT_TRUE(media.Insert(disks[size_t(n - 1)].string())); }
    fs::path Drive() const { return t_ / "A"; }

    vp::FolderDisks media;
    std::vector<fs::path> disks;
    const TempDir& t_;
};

std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// About 3.3 MB of files that do not compress: three disks' worth.
void MakeSource(const fs::path& src) {
    fs::create_directories(src / "sub");
    WriteFile(src / "one.bin", Random(1600000, 1));
    WriteFile(src / "sub" / "two.bin", Random(1500000, 2));
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a text\n";
    WriteFile(src / "sub" / "text.txt", text);
    WriteFile(src / "small.txt", "small\n");
}

struct WriteRun {
    std::vector<int> codes;
    std::vector<std::string> prompts;   // disk numbers asked for
    int result = 0;
    int disks = 0;
};

// Packs src into the drive's set.zip; `onDisk` answers each prompt (true: the disk is in).
WriteRun WriteSet(Floppies& f, const fs::path& src, const std::function<bool(int)>& onDisk,
                  std::function<void(TZip&)> setup = {}) {
    WriteRun run;
    auto w = CreateWriterAs<TZip>(atZip);
    w->SetArchiveFile((f.Drive() / "set.zip").string());
    w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
    w->DefaultDir = src.string();
    w->FileSpec = {(src / "*.*").string()};
    w->RecurseDirs = true;
    w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) {
        run.codes.push_back(c);
    };
    w->OnInsertDisk = [&](TObject*, const std::string& n, bool& cancel) {
        run.prompts.push_back(n);
        cancel = !onDisk(std::stoi(n));
    };
    w->OnDiskSpanFileExists = [](TObject*, const std::string&, TDateTime, TOverwriteMode& m) { m = omOverwrite; };
    if (setup) setup(*w);
    run.result = w->Compress();
    run.disks = w->DisksWritten;
    return run;
}

struct ReadRun {
    std::vector<int> codes;
    std::vector<std::string> prompts;   // "last", "first", "2", ...
    int result = 0;
    std::vector<std::pair<std::string, bool>> ends;
};

// Extracts the set from the drive into dir; `onPrompt` answers each disk prompt.
ReadRun ReadSet(const std::string& archive, const fs::path& dir, const std::function<bool(const std::string&)>& onPrompt,
                const std::string& password = {}) {
    ReadRun run;
    const TArcType kind = RecogniseArchive(archive);
    auto r = CreateReaderAs<TUnZip>(kind);
    EXPECT_TRUE(r) << "kind " << int(kind);
    if (!r) return run;
    r->SetArchiveFile(archive);
    r->SetExtractDir(dir.string());
    r->CreateStoredDirs = true;
    r->FileSpec = {"*"};
    if (!password.empty()) r->SetPassword(password);
    r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { run.codes.push_back(c); };
    r->OnEnd = [&](TObject*, const std::string& n, bool pass) { run.ends.emplace_back(n, pass); };
    auto ask = [&](const std::string& what, bool& cancel) {
        run.prompts.push_back(what);
        cancel = !onPrompt(what);
    };
    r->OnGetZipLastDisk = [&](TObject*, bool& cancel) { ask("last", cancel); };
    r->OnGetZipFirstDisk = [&](TObject*, bool& cancel) { ask("first", cancel); };
    r->OnGetZipNextDisk = [&](TObject*, const std::string& n, bool& cancel) { ask(n, cancel); };
    run.result = r->Extract();
    return run;
}

std::string TreeDiff(const fs::path& a, const fs::path& b) {
    auto r = RunProgram({"diff", "-r", a.string(), b.string()});
    return r.exitCode == 0 ? std::string() : r.out + r.err;
}

uint16_t Le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }

}  // namespace

// Three disks: each asked for, labelled, filled to its budget; the end record names disk 2 and
// the first disk starts with the span signature. Copied to .z01/.z02/.zip the volumes pass the
// peers; read back from the disks through the prompts they extract byte for byte.
TEST(Spanning, ThreeFloppiesWrittenCheckedAndReadBack) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    const WriteRun w = WriteSet(f, t / "src", [&](int n) {
        f.Insert(n);
        return true;
    });
    EXPECT_TRUE(w.codes.empty()) << w.codes.front();
    EXPECT_EQ(w.result, 4);
    EXPECT_EQ(w.disks, 3);
    EXPECT_EQ(w.prompts, (std::vector<std::string>{"1", "2", "3"}));
    for (int i = 1; i <= 3; ++i) {
        char label[16];
        snprintf(label, sizeof label, "PKBACK# %03d", i);
        EXPECT_EQ(f.media.Label(f.disks[size_t(i - 1)].string()), label);
        const auto size = fs::file_size(f.disks[size_t(i - 1)] / "set.zip");
        EXPECT_LE(int64_t(size), kFloppy);
        if (i < 3) EXPECT_EQ(int64_t(size), kFloppy);   // full disks
    }
    const std::string first = ReadFile(f.disks[0] / "set.zip");
    EXPECT_EQ(first.substr(0, 4), std::string("PK\x07\x08", 4));
    const std::string last = ReadFile(f.disks[2] / "set.zip");
    ASSERT_GE(last.size(), 22u);
    const size_t end = last.size() - 22;
    EXPECT_EQ(last.substr(end, 4), std::string("PK\x05\x06", 4));
    EXPECT_EQ(Le16(last, end + 4), 2);   // the number of this disk

    // The volumes as a split set: the peers read them.
    fs::create_directories(t / "split");
    fs::copy_file(f.disks[0] / "set.zip", t / "split" / "set.z01");
    fs::copy_file(f.disks[1] / "set.zip", t / "split" / "set.z02");
    fs::copy_file(f.disks[2] / "set.zip", t / "split" / "set.zip");
    if (HaveTool("7zz")) {
        const RunResult r = RunProgram({"7zz", "t", (t / "split" / "set.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const RunResult x = RunProgram({"7zz", "x", "-y", "-o" + (t / "by7zz").string(), (t / "split" / "set.zip").string()});
        EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
        EXPECT_EQ(TreeDiff(t / "src", t / "by7zz"), "");
    }
    // ... and so does our reader, as a split set.
    const ReadRun split = ReadSet((t / "split" / "set.zip").string(), t / "fromsplit", [](const std::string&) { return false; });
    EXPECT_TRUE(split.codes.empty());
    EXPECT_EQ(TreeDiff(t / "src", t / "fromsplit"), "");

    // From the disks: the last disk is in the drive; the reader asks for the first and the next.
    f.Insert(3);
    const ReadRun r = ReadSet((f.Drive() / "set.zip").string(), t / "out", [&](const std::string& what) {
        if (what == "first") f.Insert(1);
        else if (what == "last") f.Insert(3);
        else f.Insert(std::stoi(what));
        return true;
    });
    EXPECT_TRUE(r.codes.empty()) << r.codes.front();
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
    // The third disk holds the end record: it is asked for as the last disk.
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"first", "2", "last"}));
}

// An archive that fits on the first disk (with the reserve and the space left free) has no span
// signature and one volume whose records all name disk 0; the first disk keeps
// LeaveSpaceOnFirstDisk free.
TEST(Spanning, ArchiveThatFitsIsOneVolumeAndKeepsTheSpaceAskedFor) {
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "a.bin", Random(300000, 5));
    Floppies f(t);
    WriteRun w = WriteSet(
        f, t / "src", [&](int n) { f.Insert(n); return true; }, [](TZip& z) { z.LeaveSpaceOnFirstDisk = 1000000; });
    EXPECT_TRUE(w.codes.empty());
    EXPECT_EQ(w.disks, 1);
    const std::string v = ReadFile(f.disks[0] / "set.zip");
    EXPECT_EQ(v.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(Le16(v, v.size() - 22 + 4), 0);
    if (HaveTool("unzip")) {
        const RunResult r = RunProgram({"unzip", "-t", (f.disks[0] / "set.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    // 700 KB more does not fit beside the 1,000,000 bytes left free: two disks, the first
    // keeping that space.
    WriteFile(t / "src" / "b.bin", Random(700000, 6));
    fs::remove(f.disks[0] / "set.zip");
    w = WriteSet(
        f, t / "src", [&](int n) { f.Insert(n); return true; }, [](TZip& z) { z.LeaveSpaceOnFirstDisk = 1000000; });
    EXPECT_TRUE(w.codes.empty());
    EXPECT_EQ(w.disks, 2);
    EXPECT_EQ(int64_t(fs::file_size(f.disks[0] / "set.zip")), kFloppy - 1000000);
}

// The disk just written, inserted again, is asked for again; Cancel at a prompt leaves no volume
// on the disk in the drive and the writer reports nothing written.
TEST(Spanning, SameDiskAgainIsRefusedAndCancelLeavesNothing) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    int asked2 = 0;
    WriteRun w = WriteSet(f, t / "src", [&](int n) {
        if (n == 2 && asked2++ == 0) return true;   // disk 1 is still in the drive
        f.Insert(n);
        return true;
    });
    EXPECT_EQ(w.prompts, (std::vector<std::string>{"1", "2", "2", "3"}));
    EXPECT_EQ(w.disks, 3);
    // Disk 1, offered again, kept its volume: the set is whole.
    for (auto& d : f.disks) EXPECT_TRUE(fs::exists(d / "set.zip")) << d;
    for (auto& d : f.disks) fs::remove(d / "set.zip");

    // Cancel at the prompt for disk 2 (disk 1, just finished, is still in the drive).
    w = WriteSet(f, t / "src", [&](int n) {
        if (n == 2) return false;
        f.Insert(n);
        return true;
    });
    EXPECT_EQ(w.result, 0);
    for (auto& d : f.disks) EXPECT_FALSE(fs::exists(d / "set.zip")) << d;

    // Reading: Cancel at the prompt for disk 2 leaves no half-written file behind.
    w = WriteSet(f, t / "src", [&](int n) { f.Insert(n); return true; });
    ASSERT_EQ(w.disks, 3);
    const ReadRun r = ReadSet((f.Drive() / "set.zip").string(), t / "out", [&](const std::string& what) {
        if (what == "first") {
            f.Insert(1);
            return true;
        }
        return false;
    });
    // one.bin runs from disk 1 onto disk 2: it fails and leaves no file; nothing after it is read.
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"first", "2"}));
    EXPECT_FALSE(fs::exists(t / "out" / "one.bin"));
    EXPECT_LE(r.result, 1);
    for (const auto& [name, pass] : r.ends) EXPECT_TRUE(pass || name.find("one.bin") != std::string::npos) << name;
    if (fs::exists(t / "out"))
        for (auto& e : fs::recursive_directory_iterator(t / "out"))
            if (e.is_regular_file()) {
                const std::string name = e.path().filename().string();
                const std::string rel = fs::relative(e.path(), t / "out").string();
                EXPECT_EQ(ReadFile(e.path()), ReadFile(t / "src" / rel)) << rel;
            }
}

// Labels that cannot be set (as on Linux) are reported as 25154 and the disks are used all
// the same; a disk is then known by what is on it.
TEST(Spanning, UnsettableLabelsAreReportedAndTheSetStillReads) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    f.media.labelsWritable = false;
    const WriteRun w = WriteSet(f, t / "src", [&](int n) { f.Insert(n); return true; });
    EXPECT_EQ(std::count(w.codes.begin(), w.codes.end(), 25154), 3);
    EXPECT_EQ(w.disks, 3);
    f.Insert(3);
    const ReadRun r = ReadSet((f.Drive() / "set.zip").string(), t / "out", [&](const std::string& what) {
        f.Insert(what == "first" ? 1 : what == "last" ? 3 : std::stoi(what));
        return true;
    });
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
}

// A disk prompt may be answered with a folder that holds the disk instead of the drive.
TEST(Spanning, DiskFoldersNamedAtThePrompts) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    const WriteRun run = WriteSet(f, t / "src", [&](int) { return true; }, [&](TZip& z) {
        z.OnInsertDisk = [&z, &f](TObject*, const std::string& n, bool& cancel) {
            z.DiskFolder = f.disks[size_t(std::stoi(n) - 1)].string();
            cancel = false;
        };
    });
    EXPECT_TRUE(run.codes.empty());
    EXPECT_EQ(run.disks, 3);
    f.Insert(3);
    const TArcType kind = RecogniseArchive((f.Drive() / "set.zip").string());
    EXPECT_EQ(kind, atZipDS);
    auto r = CreateReaderAs<TUnZip>(kind);
    r->SetArchiveFile((f.Drive() / "set.zip").string());
    r->SetExtractDir((t / "out").string());
    r->CreateStoredDirs = true;
    r->FileSpec = {"*"};
    auto* rp = r.get();
    r->OnGetZipFirstDisk = [&](TObject*, bool& cancel) {
        rp->DiskFolder = f.disks[0].string();
        cancel = false;
    };
    r->OnGetZipNextDisk = [&](TObject*, const std::string& n, bool& cancel) {
        rp->DiskFolder = f.disks[size_t(std::stoi(n) - 1)].string();
        cancel = false;
    };
    r->OnGetZipLastDisk = [&](TObject*, bool& cancel) {
        rp->DiskFolder = f.disks[2].string();
        cancel = false;
    };
    EXPECT_EQ(r->Extract(), 4);
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
}

// zip -s 100k split sets and our spanned sets go through the one reader.
TEST(Spanning, SplitSetsOfZipReadThroughTheSameReader) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "r.bin", Random(350000, 9));
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "text line " + std::to_string(i) + "\n";
    WriteFile(t / "src" / "t.txt", text);
    const RunResult z = RunProgram({"zip", "-q", "-r", "-s", "100k", (t / "s.zip").string(), "."}, (t / "src").string());
    ASSERT_EQ(z.exitCode, 0) << z.err;
    ASSERT_TRUE(fs::exists(t / "s.z03"));
    EXPECT_EQ(RecogniseArchive((t / "s.zip").string()), atZipMV);
    const ReadRun r = ReadSet((t / "s.zip").string(), t / "out", [](const std::string&) { return false; });
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
}

namespace {

struct CentralRecord {
    uint16_t method = 0, disk = 0, nameLen = 0;
    uint32_t offset = 0;
};

// The central records of a set whose directory lies wholly on its last disk.
std::vector<CentralRecord> Directory(const std::string& last) {
    std::vector<CentralRecord> out;
    const size_t end = last.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return out;
    const uint32_t dirOffset = uint32_t(uint8_t(last[end + 16])) | uint32_t(uint8_t(last[end + 17])) << 8 |
                               uint32_t(uint8_t(last[end + 18])) << 16 | uint32_t(uint8_t(last[end + 19])) << 24;
    for (size_t p = dirOffset; p + 46 <= end && last.compare(p, 4, std::string("PK\x01\x02", 4)) == 0;) {
        CentralRecord c;
        c.method = Le16(last, p + 10);
        c.nameLen = Le16(last, p + 28);
        c.disk = Le16(last, p + 34);
        c.offset = uint32_t(Le16(last, p + 42)) | uint32_t(Le16(last, p + 44)) << 16;
        out.push_back(c);
        p += 46 + c.nameLen + Le16(last, p + 30) + Le16(last, p + 32);
    }
    return out;
}

}  // namespace

// A disk that would end inside a local header or its name is left for the next disk: the
// header starts the next volume, and every record's header and name lie whole on its disk.
TEST(Spanning, LocalHeaderAndNameNeverStraddleTwoDisks) {
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "a.bin", Random(30000, 21));
    WriteFile(t / "src" / "b-with-a-longer-name.bin", Random(30000, 22));
    WriteFile(t / "src" / "c.bin", Random(30000, 23));
    // Where b's header lands when everything fits on one disk (after the 4-byte signature when
    // spanned).
    uint32_t bAt = 0;
    {
        TempDir one;
        Floppies f(one, 1);
        const WriteRun w = WriteSet(f, t / "src", [](int) { return true; });
        ASSERT_EQ(w.disks, 1);
        const auto dir = Directory(ReadFile(f.disks[0] / "set.zip"));
        ASSERT_EQ(dir.size(), 3u);
        bAt = dir[1].offset;
    }
    // Disk 1 ends 10 bytes into b's local header.
    TempDir two;
    vp::FolderDisks media;
    std::vector<fs::path> disks;
    for (int i = 1; i <= 3; ++i) {
        disks.push_back(two / ("d" + std::to_string(i)));
        fs::create_directories(disks.back());
        media.AddDisk(disks.back().string(), i == 1 ? int64_t(bAt) + 4 + 10 : kFloppy, 0x51000000u + uint32_t(i));
    }
    vp::InstallMedia(&media);
    auto w = CreateWriterAs<TZip>(atZip);
    w->SetArchiveFile((disks[0] / "set.zip").string());
    w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
    w->DefaultDir = (t / "src").string();
    w->FileSpec = {(t / "src" / "*.*").string()};
    std::vector<int> codes;
    w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    TZip* wp = w.get();
    w->OnInsertDisk = [&](TObject*, const std::string& n, bool& cancel) {
        wp->DiskFolder = disks[size_t(std::stoi(n) - 1)].string();
        cancel = false;
    };
    EXPECT_EQ(w->Compress(), 3);
    vp::InstallMedia(nullptr);
    EXPECT_TRUE(codes.empty());
    ASSERT_EQ(w->DisksWritten, 2);
    EXPECT_EQ(fs::file_size(disks[0] / "set.zip"), bAt + 4);   // the 10 bytes stay free
    const auto dir = Directory(ReadFile(disks[1] / "set.zip"));
    ASSERT_EQ(dir.size(), 3u);
    EXPECT_EQ(dir[1].disk, 1);
    EXPECT_EQ(dir[1].offset, 0u);
    for (const auto& c : dir)
        EXPECT_LE(c.offset + 30u + c.nameLen, fs::file_size(disks[c.disk] / "set.zip"));
    if (HaveTool("7zz")) {
        fs::copy_file(disks[0] / "set.zip", two / "set.z01");
        fs::copy_file(disks[1] / "set.zip", two / "set.zip");
        const RunResult r = RunProgram({"7zz", "t", (two / "set.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

// AES entries stay AES on the disks (method 99 in every record) and read back with the password.
TEST(Spanning, AesIsKeptOnTheDisks) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    const WriteRun w = WriteSet(
        f, t / "src", [&](int n) { f.Insert(n); return true; },
        [](TZip& z) {
            z.SetPassword("disk secret");
            z.SetEncryptionMethod(emAes2_256);
        });
    EXPECT_TRUE(w.codes.empty());
    ASSERT_EQ(w.disks, 3);
    for (const auto& c : Directory(ReadFile(f.disks[2] / "set.zip"))) EXPECT_EQ(c.method, 99);
    f.Insert(3);
    const ReadRun r = ReadSet(
        (f.Drive() / "set.zip").string(), t / "out",
        [&](const std::string& what) {
            f.Insert(what == "first" ? 1 : what == "last" ? 3 : std::stoi(what));
            return true;
        },
        "disk secret");
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
}

// Adding to an archive on a disk asks for the disk and whether to replace the archive there;
// "no" keeps it as it was. A set of several disks is never rewritten from its last disk.
TEST(Spanning, AddingToAnArchiveOnADiskAsksFirst) {
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "a.txt", "first file\n");
    Floppies f(t);
    WriteRun w = WriteSet(f, t / "src", [](int) { return true; });
    ASSERT_EQ(w.disks, 1);
    const std::string before = ReadFile(f.disks[0] / "set.zip");
    WriteFile(t / "src" / "b.txt", "second file\n");
    int asked = 0;
    w = WriteSet(f, t / "src", [](int) { return true; }, [&](TZip& z) {
        z.OnDiskSpanFileExists = [&](TObject*, const std::string&, TDateTime, TOverwriteMode& m) {
            ++asked;
            m = omSkip;
        };
    });
    EXPECT_EQ(w.prompts, std::vector<std::string>{"1"});
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(ReadFile(f.disks[0] / "set.zip"), before);
    w = WriteSet(f, t / "src", [](int) { return true; });
    EXPECT_EQ(w.prompts, std::vector<std::string>{"1"});
    EXPECT_EQ(w.disks, 1);
    if (HaveTool("unzip")) {
        const RunResult r = RunProgram({"unzip", "-l", (f.disks[0] / "set.zip").string()});
        EXPECT_NE(r.out.find("a.txt"), std::string::npos);
        EXPECT_NE(r.out.find("b.txt"), std::string::npos);
    }

    // The last disk of a three-disk set: refused, nothing asked, nothing written.
    TempDir u;
    MakeSource(u / "src");
    Floppies g(u);
    ASSERT_EQ(WriteSet(g, u / "src", [&](int n) { g.Insert(n); return true; }).disks, 3);
    const std::string last = ReadFile(g.disks[2] / "set.zip");
    WriteFile(u / "src" / "more.txt", "more\n");
    w = WriteSet(g, u / "src", [](int) { return true; });
    EXPECT_TRUE(w.prompts.empty());
    EXPECT_EQ(w.result, 0);
    EXPECT_NE(std::find(w.codes.begin(), w.codes.end(), E_INVALIDARC), w.codes.end());
    EXPECT_EQ(ReadFile(g.disks[2] / "set.zip"), last);
}

// Unpacking with the first disk in the drive: the last disk is asked for first (it holds the
// directory), then the disks in their order.
TEST(Spanning, ReadingStartedFromTheFirstDiskAsksForTheLastOne) {
    TempDir t;
    MakeSource(t / "src");
    Floppies f(t);
    ASSERT_EQ(WriteSet(f, t / "src", [&](int n) { f.Insert(n); return true; }).disks, 3);
    f.Insert(1);
    EXPECT_EQ(RecogniseArchive((f.Drive() / "set.zip").string()), atZipDS);
    const ReadRun r = ReadSet((f.Drive() / "set.zip").string(), t / "out", [&](const std::string& what) {
        f.Insert(what == "first" ? 1 : what == "last" ? 3 : std::stoi(what));
        return true;
    });
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"last", "first", "2", "last"}));
    EXPECT_EQ(TreeDiff(t / "src", t / "out"), "");
}

// Damaged volumes (random bytes changed anywhere, volumes cut short) end every read with a
// result, never a crash or a hang; the prompts stay bounded.
TEST(Spanning, RandomlyDamagedVolumesNeverCrashOrHang) {
    TempDir t;
    fs::create_directories(t / "src");
    WriteFile(t / "src" / "r.bin", Random(40000, 31));
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i) + "\n";
    WriteFile(t / "src" / "t.txt", text);
    vp::FolderDisks media;
    std::vector<fs::path> disks;
    for (int i = 1; i <= 4; ++i) {
        disks.push_back(t / ("d" + std::to_string(i)));
        fs::create_directories(disks.back());
        media.AddDisk(disks.back().string(), 20000, 0xBAD00000u + uint32_t(i));
    }
    media.SetDrive((t / "A").string());
    media.Insert(disks[0].string());
    vp::InstallMedia(&media);
    struct Uninstall {
        ~Uninstall() { vp::InstallMedia(nullptr); }
    } uninstall;
    auto w = CreateWriterAs<TZip>(atZip);
    w->SetArchiveFile((t / "A" / "set.zip").string());
    w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
    w->DefaultDir = (t / "src").string();
    w->FileSpec = {(t / "src" / "*.*").string()};
    w->OnInsertDisk = [&](TObject*, const std::string& n, bool& cancel) {
        cancel = !media.Insert(disks[size_t(std::stoi(n) - 1)].string());
    };
    ASSERT_EQ(w->Compress(), 2);
    const int used = w->DisksWritten;
    ASSERT_GE(used, 3);
    std::vector<std::string> good;
    for (int i = 0; i < used; ++i) good.push_back(ReadFile(disks[size_t(i)] / "set.zip"));
    std::mt19937 rng(77);
    for (int round = 0; round < 150; ++round) {
        for (int i = 0; i < used; ++i) {
            std::string v = good[size_t(i)];
            if (rng() % 3 == 0) {
                for (int k = 0; k < 1 + int(rng() % 8); ++k) v[rng() % v.size()] = char(rng());
            }
            if (rng() % 10 == 0) v.resize(rng() % v.size());
            WriteFile(disks[size_t(i)] / "set.zip", v);
        }
        media.Insert(disks[size_t(used - 1)].string());
        int prompts = 0;
        const ReadRun r = ReadSet((t / "A" / "set.zip").string(), t / "out" / std::to_string(round), [&](const std::string& what) {
            if (++prompts > 20) return false;
            const int n = what == "first" ? 1 : what == "last" ? used : std::stoi(what);
            return n >= 1 && n <= used && media.Insert(disks[size_t(n - 1)].string());
        });
        EXPECT_LE(prompts, 21);
        EXPECT_LE(r.result, 2);
    }
}

}  // namespace
}  // namespace span_test

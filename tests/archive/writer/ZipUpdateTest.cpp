// Delete and update keep every other entry byte for byte, for archives of several makers, and a
// cancel or a full disk leaves the old archive exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "WriterFixture.h"

namespace zip_update_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// Keeps the listing order, which the delete test relies on when it compares whole vectors. Blank
// lines are dropped.
std::vector<std::string> Names(const fs::path& zip) {
    auto r = RunProgram({"unzip", "-Z1", zip.string()});
    std::vector<std::string> out;
    std::string line;
    for (char c : r.out) {
        if (c == '\n') {
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Takes only the printed contents and does not look at the exit code. A folder entry such as
// "sub/" has no contents, so it compares as empty on both sides.
std::string Entry(const fs::path& zip, const std::string& name) {
    return RunProgram({"unzip", "-p", zip.string(), name}).out;
}

// A tree with ASCII names (unzip -p takes them as they are).
void MakeAsciiTree(const fs::path& root) {
    fs::create_directories(root / "p/sub");
    WriteFile(root / "p/a.txt", "first file\n");
    std::string text;
    // The rows come to 60 + 630 + 7,200 + 36,000 = 43,890 bytes for one, two, three and four digit
    // numbers.
    for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + "\n";
    WriteFile(root / "p/b.txt", text);
    WriteFile(root / "p/sub/c.txt", text + "tail\n");
    WriteFile(root / "p/sub/d.bin", std::string(3000, '\x7f'));
}

struct Maker {
    // Used as the last part of the test name, and by the delete test to pick out the archives with
    // bytes in front.
    const char* label;
    // Must not be null, since SetUp looks at its first character to choose between the shell and
    // Arc.
    const char* script;   // run in the folder that holds p/, writes old.zip
    // A null pointer means that no outside program is needed, so the case is not skipped for want
    // of one.
    const char* tool;
};

// The commands that make the old archives (bsdtar and jar write data descriptors; the
// self-extractor is a program stub with a zip behind it, offsets adjusted by zip -A).
const Maker kMakers[] = {
    {"zip", "cd p && zip -qr ../old.zip a.txt b.txt sub", "zip"},
    {"bsdtar", "cd p && bsdtar --format zip -cf ../old.zip a.txt b.txt sub", "bsdtar"},
    {"jar", "cd p && jar cfM ../old.zip a.txt b.txt sub", "jar"},
    {"sfx", "cd p && zip -qr ../inner.zip a.txt b.txt sub && cd .. && cat /bin/true inner.zip > old.zip && zip -qA old.zip",
     "zip"},
    {"prefix", "cd p && zip -qr ../inner.zip a.txt b.txt sub && cd .. && head -c 777 /bin/true > old.zip && cat inner.zip >> old.zip",
     "zip"},
    {"vexlo", "", nullptr},
};

// GoogleTest finds this by argument type and prints the label in its messages instead of the raw
// bytes of the struct.
void PrintTo(const Maker& m, std::ostream* os) { *os << m.label; }

class ZipUpdate : public ::testing::TestWithParam<Maker> {
protected:
    // A skip or a failed ASSERT in here keeps the test body from running, so the bodies can count
    // on old being there.
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("unzip");
        // The null check comes first because both HaveTool and the skip message use the pointer.
        if (GetParam().tool && !HaveTool(GetParam().tool)) GTEST_SKIP() << "needs " << GetParam().tool;
        MakeAsciiTree(t.path());
        if (*GetParam().script) {
            auto r = Shell(GetParam().script, t.path().string());
            ASSERT_EQ(r.exitCode, 0) << r.err;
        } else {
            // Run inside p so that the stored names have no "p/" in front, the same names the
            // scripts get by "cd p".
            ASSERT_EQ(Arc({"add", "../old.zip", "a.txt", "b.txt", "sub"}, t / "p").exitCode, 0);
        }
        old = t / "old.zip";
    }
    TempDir t;
    // The tests change copies of this archive and read it as the reference, so it has to stay as
    // SetUp made it.
    fs::path old;
};

TEST_P(ZipUpdate, DeleteKeepsEveryOtherEntry) {
    fs::copy_file(old, t / "d.zip");
    auto r = Arc({"delete", "d.zip", "b.txt"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    auto before = Names(old), after = Names(t / "d.zip");
    // The expected list is the old one minus the deleted name. Comparing vectors makes a changed
    // order fail too.
    before.erase(std::remove(before.begin(), before.end(), "b.txt"), before.end());
    EXPECT_EQ(after, before);
    for (auto& n : after) EXPECT_EQ(Entry(t / "d.zip", n), Entry(old, n)) << n;
    EXPECT_EQ(RunProgram({"unzip", "-tq", (t / "d.zip").string()}).exitCode, 0);
    // The two cases differ in their offsets: zip -A has adjusted them for "sfx", while in "prefix"
    // they still count from the start of the inner zip.
    if (std::string(GetParam().label) == "sfx" || std::string(GetParam().label) == "prefix") {
        // The program in front stays.
        std::string o = ReadFile(old), n = ReadFile(t / "d.zip");
        // 700 lies inside the 777 bytes that the "prefix" script puts in front, so no zip data
        // enters the comparison.
        EXPECT_EQ(n.substr(0, 700), o.substr(0, 700));
    }
    if (HaveTool("7zz")) {
        EXPECT_EQ(RunProgram({"7zz", "t", (t / "d.zip").string()}).exitCode, 0);
    }
}

TEST_P(ZipUpdate, UpdateReplacesOnlyTheChangedFile) {
    fs::copy_file(old, t / "u.zip");
    WriteFile(t / "p/a.txt", "first file, changed\n");
    // The new contents may be written within the same clock step as the archive, and zip times can
    // be as coarse as two seconds. An hour ahead makes the file newer beyond doubt.
    fs::last_write_time(t / "p/a.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    auto r = Arc({"update", "../u.zip", "a.txt", "b.txt", "sub"}, t / "p");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Three arguments are named, but just one entry is replaced: b.txt and the files in sub have
    // not changed since the archive was made.
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(Entry(t / "u.zip", "a.txt"), "first file, changed\n");
    // The loop goes over the old names, so an entry lost by the update shows up as a difference in
    // contents.
    for (auto& n : Names(old)) {
        if (n != "a.txt") {
            EXPECT_EQ(Entry(t / "u.zip", n), Entry(old, n)) << n;
        }
    }
    EXPECT_EQ(RunProgram({"unzip", "-tq", (t / "u.zip").string()}).exitCode, 0);
    if (HaveTool("7zz")) {
        EXPECT_EQ(RunProgram({"7zz", "t", (t / "u.zip").string()}).exitCode, 0);
    }
}

// The label ends the test name, as in Makers/ZipUpdate.DeleteKeepsEveryOtherEntry/sfx, so labels
// must be unique and hold only characters that GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(Makers, ZipUpdate, ::testing::ValuesIn(kMakers),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipUpdateSafety, DeletingEveryEntryLeavesABareEndRecord) {
    TempDir t;
    MakeAsciiTree(t.path());
    ASSERT_EQ(Arc({"add", "../all.zip", "a.txt"}, t / "p").exitCode, 0);
    ASSERT_EQ(Arc({"delete", "all.zip", "*"}, t.path()).exitCode, 0);
    // An end record without a comment has a 4-byte signature, four 2-byte numbers, two 4-byte
    // numbers and a 2-byte comment length: 4 + 8 + 8 + 2 = 22.
    EXPECT_EQ(fs::file_size(t / "all.zip"), 22u);
}

TEST(ZipUpdateSafety, CancelAndFullDiskLeaveTheOldArchiveByteIdentical) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    MakeAsciiTree(t.path());
    ASSERT_EQ(Shell("cd p && zip -qr ../old.zip a.txt sub", t.path().string()).exitCode, 0);
    ::chmod((t / "old.zip").c_str(), 0640);
    // Taken before the first failing run; each later check compares the whole archive with it, not
    // just its entries.
    const std::string original = ReadFile(t / "old.zip");
    // Stored without compression, e.txt, f.txt and the 43,890 bytes of b.txt make 443,890 bytes of
    // new data, more than either limit below. The two files also bring the folder to seven: four
    // from the tree, these two and old.zip.
    WriteFile(t / "p/e.txt", std::string(200000, 'e'));
    WriteFile(t / "p/f.txt", std::string(200000, 'f'));

    // Cancelled after the first new entry.
    auto c = Arc({"add", "../old.zip", "--cancel-after", "1", "-m", "store", "b.txt", "e.txt", "f.txt"}, t / "p");
    // The failure is recognised by its number in the error text, so the wording around it may
    // change.
    EXPECT_NE(c.err.find("25443"), std::string::npos) << c.err;
    EXPECT_EQ(ReadFile(t / "old.zip"), original);
    // A disk that fills up in the middle of the new archive, then one that fills up while the
    // central directory is written.
    for (const char* limit : {"5000", "350000"}) {
        auto d = Arc({"add", "../old.zip", "--fail-after", limit, "-m", "store", "b.txt", "e.txt", "f.txt"}, t / "p");
        EXPECT_NE(d.err.find("25160"), std::string::npos) << d.err;
        EXPECT_EQ(ReadFile(t / "old.zip"), original) << limit;
    }
    // Deleting has to write as well, so it gets the same check with a limit of 100 bytes.
    auto x = Arc({"delete", "old.zip", "--fail-after", "100", "a.txt"}, t.path());
    EXPECT_NE(x.err.find("25160"), std::string::npos) << x.err;
    EXPECT_EQ(ReadFile(t / "old.zip"), original);
    // No temporary file is left behind, and the archive keeps its permissions after a real update.
    EXPECT_EQ(FilesBelow(t.path()).size(), 7u);
    ASSERT_EQ(Arc({"add", "../old.zip", "b.txt"}, t / "p").exitCode, 0);
    // This is the 0640 set above: read and write for the owner, read for the group. The mask keeps
    // just the nine permission bits and leaves out set-id and sticky bits.
    EXPECT_EQ(fs::status(t / "old.zip").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ZipUpdateSafety, MoveDeletesSourcesOnlyAfterTheArchiveIsInPlace) {
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    MakeAsciiTree(t.path());
    // A full disk: nothing is deleted.
    auto d = Arc({"add", "../m.zip", "--move", "--fail-after", "1000", "a.txt", "b.txt"}, t / "p");
    EXPECT_NE(d.exitCode, 0);
    EXPECT_TRUE(fs::exists(t / "p/a.txt"));
    EXPECT_TRUE(fs::exists(t / "p/b.txt"));
    // There was no m.zip before this run, so a failed first attempt must not leave one.
    EXPECT_FALSE(fs::exists(t / "m.zip"));
    auto m = Arc({"add", "../m.zip", "--move", "a.txt", "b.txt"}, t / "p");
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_FALSE(fs::exists(t / "p/a.txt"));
    EXPECT_FALSE(fs::exists(t / "p/b.txt"));
    EXPECT_EQ(Entry(t / "m.zip", "a.txt"), "first file\n");
    // A file that is already in the archive unchanged goes too, and the archive stays as it is.
    ASSERT_EQ(RunProgram({"unzip", "-q", (t / "m.zip").string(), "b.txt", "-d", (t / "p").string()}).exitCode, 0);
    // Read after b.txt has been unpacked again, so the file on disk and the entry agree in
    // contents when the second move starts.
    std::string bytes = ReadFile(t / "m.zip");
    Arc({"add", "../m.zip", "--move", "b.txt"}, t / "p");
    EXPECT_FALSE(fs::exists(t / "p/b.txt"));
    EXPECT_EQ(ReadFile(t / "m.zip"), bytes);
}

}  // namespace

namespace {

TEST(ZipUpdateSafety, AnArchiveBehindASymlinkIsUpdatedWhereItLives) {
    VEXLO_REQUIRE_TOOL("unzip");
    TempDir t;
    fs::create_directories(t / "real");
    WriteFile(t / "a.txt", "a\n");
    WriteFile(t / "b.txt", "b\n");
    ASSERT_EQ(Arc({"add", "real/x.zip", "a.txt"}, t.path()).exitCode, 0);
    // The target is relative and is resolved from the folder of the link, so it leads to
    // real/x.zip below t.
    fs::create_symlink("real/x.zip", t / "link.zip");
    ASSERT_EQ(Arc({"add", "link.zip", "b.txt"}, t.path()).exitCode, 0);
    // is_symlink looks at the link itself. If the new archive had been renamed over link.zip, a
    // plain file would stand here.
    EXPECT_TRUE(fs::is_symlink(t / "link.zip"));
    // Read through the real path, which shows that the target took the new entry and that a.txt
    // stayed in front of it.
    EXPECT_EQ(RunProgram({"unzip", "-Z1", (t / "real/x.zip").string()}).out, "a.txt\nb.txt\n");
}

}  // namespace

namespace {

TEST(ZipUpdateSafety, ADamagedDirectoryIsNeverRewritten) {
    TempDir t;
    MakeAsciiTree(t.path());
    ASSERT_EQ(Arc({"add", "../d.zip", "a.txt", "b.txt", "sub"}, t / "p").exitCode, 0);
    std::string bytes = ReadFile(t / "d.zip");
    // Break the second central header's signature: the entries behind it could not be kept.
    size_t first = bytes.find("PK\x01\x02");
    // Starts four bytes further on, past the first signature, or the same place would be found
    // again.
    size_t second = bytes.find("PK\x01\x02", first + 4);
    // Must stop the test here, because the next line uses the position as an index.
    ASSERT_NE(second, std::string::npos);
    bytes[second + 2] = 'X';
    WriteFile(t / "d.zip", bytes);
    auto r = Arc({"delete", "d.zip", "a.txt"}, t.path());
    EXPECT_NE(r.err.find("25244"), std::string::npos) << r.err;
    // The refusal has to come before anything is written: the file still holds the damaged bytes
    // exactly.
    EXPECT_EQ(ReadFile(t / "d.zip"), bytes);
}

}  // namespace

namespace {

TEST(ZipUpdateSafety, KeptAesEntriesStayAesAndOpen) {
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir t;
    MakeAsciiTree(t.path());
    ASSERT_EQ(Shell("cd p && 7zz a -tzip -mem=AES256 -psecret ../aes.zip a.txt b.txt sub >/dev/null", t.path().string())
                  .exitCode,
              0);
    // No password is given, so the kept entries have to be carried over in their encrypted form.
    auto r = Arc({"delete", "aes.zip", "a.txt"}, t.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto test = RunProgram({"7zz", "t", "-psecret", (t / "aes.zip").string()});
    EXPECT_EQ(test.exitCode, 0) << test.out;
    auto slt = RunProgram({"7zz", "l", "-slt", (t / "aes.zip").string()});
    // The listing also prints a Path line for the archive itself, but that one ends in aes.zip and
    // does not match.
    EXPECT_EQ(slt.out.find("Path = a.txt"), std::string::npos);
    EXPECT_NE(slt.out.find("Method = AES-256"), std::string::npos) << slt.out;
    // Testing proves that the entry opens; unpacking to standard output with -so also lets the
    // plain text be compared with the source file.
    auto x = RunProgram({"7zz", "e", "-so", "-psecret", (t / "aes.zip").string(), "b.txt"});
    EXPECT_EQ(x.out, ReadFile(t / "p/b.txt"));
}

}  // namespace

}  // namespace
}  // namespace zip_update_test

// The writer base in process: stored names, file decisions, refresh, rename of duplicates, cancel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "WriterFixture.h"
#include "archive/core/zivStoredNames.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivZip.h"

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// Each row gives one full path, one policy and the name that must come out, so a new policy or
// edge case needs only another row. A trailing slash marks a folder and has to survive: "/w/sub/"
// under sdNone becomes "sub/". No result starts with a slash, not even under sdAbsolute.
TEST(StoredNames, Policies) {
    struct Row {
        TStoredDirNames policy;
        const char* name;
        // The prefix that sdRelative cuts: with "/w/", "/w/sub/f.txt" becomes "sub/f.txt". A path
        // outside it, such as "/x/f.txt", loses only its leading slash. sdRelativeStoreStart also
        // keeps the last folder of the base, so "/a/b/" yields "b/x/f.txt".
        const char* base;
        const char* defaultDir;
        const char* specRoot;
        const char* expected;
    } rows[] = {
        {sdNone, "/w/sub/f.txt", "/w/", "", "", "f.txt"},
        {sdNone, "/w/sub/", "/w/", "", "", "sub/"},
        {sdAbsolute, "/w/sub/f.txt", "/w/", "", "", "w/sub/f.txt"},
        {sdAbsoluteNoRoot, "/w/sub/f.txt", "/w/", "", "", "w/sub/f.txt"},
        {sdRelative, "/w/sub/f.txt", "/w/", "", "", "sub/f.txt"},
        {sdRelative, "/x/f.txt", "/w/", "", "", "x/f.txt"},
        {sdRelativeStoreStart, "/a/b/x/f.txt", "/a/b/", "", "", "b/x/f.txt"},
        {sdExplorer_UserDefineDefaultDir, "/Work/sub/deep/y.txt", "/Work/sub/", "/Work", "/Work/", "sub/deep/y.txt"},
        {sdExplorer_UserDefineDefaultDir, "/Work/a.txt", "/Work/", "/Work", "/Work/", "a.txt"},
        // Linux names are case-sensitive: /work is not inside /Work, and nothing is cut blindly.
        {sdExplorer_UserDefineDefaultDir, "/work/a.txt", "/work/", "/Work", "/Work/", "work/a.txt"},
    };
    for (const auto& r : rows) {
        TStoredNamePolicy p{r.policy, r.defaultDir, r.specRoot};
        EXPECT_EQ(StoredName(r.name, r.base, p), r.expected) << r.name << " policy " << int(r.policy);
    }
    // "/a/" and "/q/" are equally shallow here, and the later one is expected to win; the order of
    // the specs therefore matters. The deeper "/a/b/c/" is out in any case.
    EXPECT_EQ(ShallowestSpecFolder({"/a/b/c/*.*", "/a/x.txt", "/q/y.txt"}), "/q/");
    // The shared part ends at a whole folder: "/A/B/" and "/A/C/" have "/A/" in common.
    EXPECT_EQ(CommonFolder({"/A/B/x.txt", "/A/C/y.txt"}), "/A/");
}

// Gives each test its own temporary tree and an archive path at which nothing exists yet. Writers
// are made afresh for each run and meet only through the archive on disk, so a second run has to
// learn the earlier entries by reading them back. The error codes of writers made by Writer()
// gather in one list that is not cleared between runs.
class WriterBase : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(t / "w/sub");
        WriteFile(t / "w/a.txt", "alpha\n");
        WriteFile(t / "w/sub/b.txt", std::string(50000, 'b'));
        zip = (t / "arc.zip").string();
    }
    // Reads the zip member when called, so a test that wants another archive path must set it
    // first. With DefaultDir at the w folder the entries are stored as "a.txt" and "sub/b.txt".
    // The error handler captures the fixture, which therefore has to outlive the writer.
    std::unique_ptr<TZip> Writer(std::vector<std::string> fileSpec) {
        auto w = CreateWriterAs<TZip>(atZip);
        w->SetArchiveFile(zip);
        w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
        w->DefaultDir = (t / "w").string();
        w->FileSpec = std::move(fileSpec);
        w->OnError = [this](TObject*, const std::string&, const std::string&, const std::string&, int code) {
            errors.push_back(code);
        };
        return w;
    }
    std::string InTree(const std::string& rel) { return (t / "w" / rel).string(); }
    TempDir t;
    std::string zip;
    std::vector<int> errors;
};

TEST_F(WriterBase, UnchangedFilesLeaveTheArchiveUntouched) {
    ASSERT_EQ(Writer({InTree("a.txt"), InTree("sub/*.*")})->Compress(), 2);
    // The bytes alone would not show a rewrite that produced an identical archive; the unchanged
    // write time does.
    auto before = fs::last_write_time(zip);
    std::string bytes = ReadFile(zip);
    auto w = Writer({InTree("a.txt"), InTree("sub/*.*")});
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_EQ(ReadFile(zip), bytes);
    EXPECT_EQ(fs::last_write_time(zip), before);
}

// Covers both answers to a changed file whose name is already in the archive: a plain refusal,
// which packs nothing, and a refusal followed by a rename, which moves the old entry to a new name
// and packs the file under its own.
TEST_F(WriterBase, ReplaceRefusedKeepsOldEntryAndRenameDupeKeepsBoth) {
    ASSERT_EQ(Writer({InTree("a.txt")})->Compress(), 1);
    WriteFile(t / "w/a.txt", "alpha, second version\n");
    std::string original = ReadFile(zip);

    auto w = Writer({InTree("a.txt")});
    std::string askedName, askedNew;
    // Start at -1, a size no file can have, so a callback that is not called cannot pass the
    // checks below.
    int64_t oldSize = -1, newSize = -1;
    w->OnReplaceFile = [&](TObject*, const std::string& n, const std::string& nn, TDateTime, TDateTime, int64_t s,
                           int64_t ns, int, int, bool& replace) {
        askedName = n;
        askedNew = nn;
        oldSize = s;
        newSize = ns;
        replace = false;
    };
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_EQ(askedName, "a.txt");
    EXPECT_EQ(askedNew, InTree("a.txt"));
    // The stored "alpha\n" is 6 bytes and the text now on disk is 22, which shows that the old
    // size is passed before the new one.
    EXPECT_EQ(oldSize, 6);
    EXPECT_EQ(newSize, 22);
    EXPECT_EQ(ReadFile(zip), original);

    auto r = Writer({InTree("a.txt")});
    r->OnReplaceFile = [](TObject*, const std::string&, const std::string&, TDateTime, TDateTime, int64_t, int64_t, int,
                          int, bool& replace) { replace = false; };
    // Steers the rename callback over two runs. In the first it goes from 0 to 1, so the last
    // assignment applies and "A.TXT" is handed back. Set to 1 before the second run, it goes to 2
    // and "a-old.txt" stands.
    int asked = 0;
    r->OnRenameDupeFile = [&](TObject*, const std::string&, std::string& newName, bool& rename) {
        // First an existing name (asked again), then a fresh one.
        newName = asked++ == 0 ? "a.txt" : "a-old.txt";
        rename = true;
        if (asked == 1) newName = "A.TXT";  // the old name in another case: answers "keep"
    };
    EXPECT_EQ(r->Compress(), 0);  // the old name came back: nothing renamed, nothing packed
    asked = 1;
    EXPECT_EQ(r->Compress(), 1);
    auto names = RunProgram({"unzip", "-Z1", zip}).out;
    // The renamed old entry keeps its place at the front and the new one follows it.
    EXPECT_EQ(names, "a-old.txt\na.txt\n");
    EXPECT_EQ(RunProgram({"unzip", "-p", zip, "a-old.txt"}).out, "alpha\n");
    EXPECT_EQ(RunProgram({"unzip", "-p", zip, "a.txt"}).out, "alpha, second version\n");
}

// The specs also match sub/b.txt, but the archive has no such entry, so a refresh must pass over
// it: one file is packed, not two.
TEST_F(WriterBase, RefreshPacksOnlyNewerFilesAndAddsNothing) {
    ASSERT_EQ(Writer({InTree("a.txt")})->Compress(), 1);
    WriteFile(t / "w/a.txt", "alpha refreshed\n");
    // Both versions are written within moments of each other, and ZIP's DOS times move in steps of
    // two seconds. Two hours ahead makes the file newer beyond doubt.
    fs::last_write_time(t / "w/a.txt", fs::file_time_type::clock::now() + std::chrono::hours(2));
    auto w = Writer({InTree("a.txt"), InTree("sub/*.*")});
    w->RecurseDirs = true;
    w->Switch = swRefresh;
    EXPECT_EQ(w->Compress(), 1);
    EXPECT_EQ(RunProgram({"unzip", "-Z1", zip}).out, "a.txt\n");
    EXPECT_EQ(RunProgram({"unzip", "-p", zip, "a.txt"}).out, "alpha refreshed\n");
}

TEST_F(WriterBase, AFileThatCannotBeReadNeverCostsTheEntryItReplaces) {
    ASSERT_EQ(Writer({InTree("a.txt")})->Compress(), 1);
    WriteFile(t / "w/a.txt", "new text that will be gone\n");
    auto w = Writer({InTree("a.txt"), InTree("sub/*.*")});  // sub/b.txt is new, so the archive is rewritten
    // The file vanishes between the scan and its packing.
    w->OnBegin = [this](TObject*, const std::string&, int, bool&) { fs::remove(t / "w/a.txt"); };
    w->OnReplaceFile = [](TObject*, const std::string&, const std::string&, TDateTime, TDateTime, int64_t, int64_t, int,
                          int, bool& replace) { replace = true; };
    const std::string before = ReadFile(zip);
    w->Compress();
    // Searches the list instead of comparing it whole, so other errors reported in the same run do
    // not matter.
    EXPECT_NE(std::find(errors.begin(), errors.end(), E_OPEN), errors.end());
    EXPECT_EQ(RunProgram({"unzip", "-p", zip, "a.txt"}).out, "alpha\n");
    // The update failed, so the archive stays as it was: the new sub/b.txt is not added either.
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_EQ(RunProgram({"unzip", "-Z1", zip}).out, "a.txt\n");
    EXPECT_EQ(RunProgram({"unzip", "-tq", zip}).exitCode, 0);
}

// The cancel has to arrive while a file is half packed, which takes an input large enough to
// report progress on the way: 3 MiB of varied bytes, cancelled at the first report of 30 percent
// or more.
TEST_F(WriterBase, CancelFromProgressLeavesTheArchiveAsItWas) {
    ASSERT_EQ(Writer({InTree("a.txt")})->Compress(), 1);
    std::string original = ReadFile(zip);
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(t / "w/big.bin", big);
    auto w = Writer({InTree("big.bin"), InTree("sub/*.*")});
    w->RecurseDirs = true;
    TZip* self = w.get();
    w->OnProgress = [self](TObject*, uint8_t byFile, uint8_t) {
        if (byFile >= 30) self->SetCancel(true);
    };
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_EQ(ReadFile(zip), original);
    EXPECT_NE(std::find(errors.begin(), errors.end(), E_USERCANCEL), errors.end());
    // The archive lies directly in this folder, so a temporary file left beside it would show
    // here.
    for (auto& e : fs::directory_iterator(t.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(WriterBase, AesPasswordLongerThan128BytesIsNeverWrittenWeaker) {
    auto w = Writer({InTree("a.txt")});
    // One byte past the 128 named in the test, the smallest length that has to be refused.
    w->SetPassword(std::string(129, 'p'));
    w->SetEncryptionMethod(emAes2_256);
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_NE(std::find(errors.begin(), errors.end(), E_PASSWORD_TOO_LONG), errors.end());
    EXPECT_FALSE(fs::exists(zip));
}

}  // namespace

namespace {

TEST_F(WriterBase, TheArchiveIsNeverPackedIntoItself) {
    // Must come before the first Writer() call, which copies the path. The archive now lies in the
    // very folder that the mask scans.
    zip = (t / "w/self.zip").string();
    auto first = Writer({InTree("*.*")});
    first->RecurseDirs = true;
    first->Attributes |= AttrBit(fsHidden);
    ASSERT_EQ(first->Compress(), 2);
    WriteFile(t / "w/c.txt", "third\n");
    auto second = Writer({InTree("*.*")});
    second->RecurseDirs = true;
    second->Attributes |= AttrBit(fsHidden);
    // By now self.zip exists and "*.*" matches it as well; a count of 1 means that only c.txt was
    // taken.
    EXPECT_EQ(second->Compress(), 1);
    EXPECT_EQ(RunProgram({"unzip", "-Z1", zip}).out, "a.txt\nsub/b.txt\nc.txt\n");
}

TEST_F(WriterBase, ReadSwitchListsEntriesAndWritesNothing) {
    ASSERT_EQ(Writer({InTree("a.txt"), InTree("sub/b.txt")})->Compress(), 2);
    std::string bytes = ReadFile(zip);
    auto w = Writer({});
    w->Switch = swRead;
    std::vector<std::string> seen;
    TZip* self = w.get();
    // The entry's name is not an argument: it is read from the writer's FileName during the
    // callback. The numbers passed here start at 1.
    w->OnRead = [&](TObject*, int64_t, int n) { seen.push_back(std::to_string(n) + ":" + self->FileName); };
    w->Compress();
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a.txt", "2:sub/b.txt"}));
    EXPECT_EQ(ReadFile(zip), bytes);
}

TEST_F(WriterBase, EncryptionWithoutPasswordNeverWritesPlainEntries) {
    auto w = Writer({InTree("a.txt")});
    w->SetEncryptionMethod(emZip_V2);
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_NE(std::find(errors.begin(), errors.end(), E_UNSUPPORTED_PASSWORD), errors.end());
}

}  // namespace

namespace {

TEST_F(WriterBase, DirectoryEditChangesCommentsOnly) {
    VEXLO_REQUIRE_TOOL("unzip");
    ASSERT_EQ(Writer({InTree("a.txt"), InTree("sub/b.txt")})->Compress(), 2);
    std::string before = ReadFile(zip);
    auto editp = CreateWriterAs<TZip>(atZip);
    TZip& edit = *editp;
    edit.SetArchiveFile(zip);
    // Returns the number of entries found. The comment calls below count from 0, so index 1 is the
    // second entry, sub/b.txt.
    ASSERT_EQ(edit.OpenOldArchive(), 2);
    // A value other than empty, so the check proves that the call really set the string to "".
    std::string comment = "unset";
    ASSERT_TRUE(edit.GetEntryComment(1, comment));
    EXPECT_EQ(comment, "");
    edit.SetEntryComment(1, "the b file");
    edit.SetArchiveComment("archive note");
    EXPECT_TRUE(edit.IsArchiveChanged());
    ASSERT_TRUE(edit.ReadArchiveDir(true));

    EXPECT_EQ(RunProgram({"unzip", "-tq", zip}).exitCode, 0);
    EXPECT_NE(RunProgram({"unzip", "-z", zip}).out.find("archive note"), std::string::npos);
    EXPECT_NE(RunProgram({"zipinfo", "-v", zip, "sub/b.txt"}).out.find("the b file"), std::string::npos);
    // The entries themselves are the same bytes as before.
    std::string after = ReadFile(zip);
    // The signature of a ZIP central directory record. What precedes its first occurrence is the
    // local headers and packed data, which an edit of comments must leave alone; the directory
    // behind it is expected to differ.
    size_t cd = before.find("PK\x01\x02");
    EXPECT_EQ(after.substr(0, cd), before.substr(0, cd));

    // A second object has nothing of the first in memory, so the comments it returns must come
    // from the file.
    auto againp = CreateWriterAs<TZip>(atZip);
    TZip& again = *againp;
    again.SetArchiveFile(zip);
    ASSERT_EQ(again.OpenOldArchive(), 2);
    ASSERT_TRUE(again.GetEntryComment(1, comment));
    EXPECT_EQ(comment, "the b file");
    EXPECT_EQ(std::string(again.ArchiveComment.begin(), again.ArchiveComment.end()), "archive note");
    again.ReadArchiveDir(true);   // nothing changed: nothing written
    EXPECT_EQ(ReadFile(zip), after);
}

}  // namespace

// Enciphered headers would hide the names only behind the engine's fixed keys: the setting is
// refused with a clear error instead of being ignored, and nothing is written.
TEST_F(WriterBase, EncryptHeadersIsRefusedNotIgnored) {
    auto w = Writer({InTree("a.txt")});
    std::vector<std::string> extended;
    // Replaces the handler set by Writer(), because this test also needs the text that names the
    // refused setting. Both lists grow together, so the exact check of errors below also
    // guarantees that extended has a first element.
    w->OnError = [&](TObject*, const std::string&, const std::string& x, const std::string&, int code) {
        errors.push_back(code);
        extended.push_back(x);
    };
    w->EncryptHeaders = true;
    EXPECT_EQ(w->Compress(), 0);
    EXPECT_FALSE(fs::exists(zip));
    ASSERT_EQ(errors, std::vector<int>{E_INVALIDARC});
    EXPECT_NE(extended.front().find("EncryptHeaders"), std::string::npos);
    w->EncryptHeaders = false;
    // The same writer works once the setting is off, so a refusal leaves nothing behind in it that
    // blocks a later run.
    EXPECT_EQ(w->Compress(), 1);
}

namespace {

// The whole-archive share of the progress climbs with the bytes packed and ends at 100, whatever
// the format: a tar pass of small files and of one large file no less than a ZIP one.
TEST(WriterProgress, ByArchiveClimbsToTheEndForEveryWriter) {
    TempDir t;
    fs::create_directories(t / "w");
    for (int i = 0; i < 40; ++i) WriteFile(t / "w" / ("s" + std::to_string(i) + ".txt"), std::string(3000, char('a' + i % 26)));
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(t / "w" / "big.bin", big);
    for (TArcType kind : {atZip, atTar, atLha, atBh, atCab}) {
        SCOPED_TRACE(int(kind));
        auto w = CreateWriter(kind);
        ASSERT_TRUE(w);
        w->SetArchiveFile((t / ("arc" + std::to_string(int(kind)))).string());
        // Stores bare file names; the 40 small files and big.bin all have different ones, so the
        // expected count is 41.
        w->StoredDirNames = sdNone;
        w->FileSpec = {(t / "w" / "*.*").string()};
        std::vector<int> seen;
        w->OnProgress = [&](TObject*, uint8_t, uint8_t byArchive) { seen.push_back(byArchive); };
        EXPECT_EQ(w->Compress(), 41);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // A jump from 0 straight to 100 would also be sorted and end at 100; at least one value in
        // between is required.
        EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }), 0);
        EXPECT_EQ(seen.back(), 100);
    }
}

}  // namespace

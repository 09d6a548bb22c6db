// The archive location's rows and what stands behind them: an archive holding one name twice
// shows two rows, and each row's local copy is its own entry; an archive put in place of the one
// listed (by another program, with the same size and time) is read again; the archive's folder is
// what a folder monitor watches. Fixtures are made with python3's zipfile and tarfile.
#include "locations/ArchiveSource.h"
#include "locations/LocationSource.h"

#include "support/DuplicateNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vexlo::locations;
using vexlo::test::TempDir;

namespace {

Location At(const fs::path& file, const char* inner = "/") {
    return Location(LocationKind::Archive, QByteArray::fromStdString(file.string()), inner);
}

std::vector<std::string> Rows(const LocationListing& l) {
    std::vector<std::string> rows;
    for (const LocationEntry& e : l.files)
        rows.push_back(e.nameBytes.toStdString() + " " + std::to_string(e.size) + " #" + std::to_string(e.occurrence));
    return rows;
}

TEST(ArchiveEntries, EachRowOfANameHeldTwiceIsItsOwnEntry) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    vexlo::test::MakeDuplicateNameArchives(t.path(), "d/");
    const std::unique_ptr<LocationSource> source = MakeArchiveSource();
    for (const char* archive : {"dup.zip", "dup.tar"}) {
        SCOPED_TRACE(archive);
        const Location at = At(t / archive, "/d/");
        const LocationListing l = source->List(at, {});
        ASSERT_TRUE(l.ok());
        EXPECT_EQ(Rows(l), (std::vector<std::string>{"dup.txt 9 #0", "other.txt 5 #0", "dup.txt 10 #1"}));
        const fs::path copies = t / (std::string(archive) + ".copies");
        fs::create_directories(copies);
        const QByteArray first = source->MakeLocalCopy(at, "dup.txt", QByteArray::fromStdString(copies.string() + "/"), 0);
        const QByteArray second = source->MakeLocalCopy(at, "dup.txt", QByteArray::fromStdString(copies.string() + "/"), 1);
        EXPECT_EQ(vexlo::test::ReadFile(first.toStdString()), "DUP-FIRST");
        EXPECT_EQ(vexlo::test::ReadFile(second.toStdString()), "DUP-SECOND");
        // A row whose entry the archive no longer holds gets no copy (its caller says so).
        EXPECT_TRUE(source->MakeLocalCopy(at, "dup.txt", QByteArray::fromStdString(copies.string() + "/"), 2).isEmpty());
    }
}

// Another archive renamed over the listed one, with the listed one's size and times: the rows are
// those of the new archive.
TEST(ArchiveEntries, AnArchiveReplacedWithTheSameSizeAndTimeIsReadAgain) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const char* make =
        "import zipfile\n"
        "for name, entry in [('a.zip', 'old.txt'), ('b.zip', 'new.txt')]:\n"
        "    with zipfile.ZipFile(name, 'w') as z:\n"
        "        z.writestr(zipfile.ZipInfo(entry, (2020, 1, 2, 3, 4, 6)), b'same size')\n";
    ASSERT_EQ(vexlo::test::RunProgram({"python3", "-c", make}, t.path().string()).exitCode, 0);
    ASSERT_EQ(fs::file_size(t / "a.zip"), fs::file_size(t / "b.zip"));
    const std::unique_ptr<LocationSource> source = MakeArchiveSource();
    const Location at = At(t / "a.zip");
    EXPECT_EQ(Rows(source->List(at, {})), std::vector<std::string>{"old.txt 9 #0"});
    struct stat st {};
    ASSERT_EQ(::stat((t / "a.zip").c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "b.zip").c_str(), times, 0), 0);
    fs::rename(t / "b.zip", t / "a.zip");
    struct stat now {};
    ASSERT_EQ(::stat((t / "a.zip").c_str(), &now), 0);
    ASSERT_EQ(now.st_size, st.st_size);
    ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(Rows(source->List(at, {})), std::vector<std::string>{"new.txt 9 #0"});
    // The archive's folder is watched for it.
    EXPECT_TRUE(source->Capabilities(at) & CanMonitor);
    EXPECT_EQ(source->MonitoredFolder(at).toStdString(), t.path().string());
}

}  // namespace

// The count of what an archive folder holds at every depth (the quick view's summary) is the one
// a walk through its folders level by level finds: folders made up from deeper entries, stored
// empty and stored twice, and a name held twice.
TEST(ArchiveEntries, AFolderCountedInOnePassHoldsWhatItsLevelsList) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const char* make =
        "import zipfile\n"
        "with zipfile.ZipFile('n.zip', 'w') as z:\n"
        "    for name, data in [('d/a.txt', b'abc'), ('d/e/b.txt', b'bbbbb'), ('d/e/f/', b''), ('d/g/h/c.txt', b'1234567'),\n"
        "                       ('d/a.txt', b'xy'), ('d/e/', b''), ('d/e/f/', b''), ('other/x.txt', b'outside'), ('dd/y.txt', b'no')]:\n"
        "        z.writestr(name, data)\n";
    ASSERT_EQ(vexlo::test::RunProgram({"python3", "-c", make}, t.path().string()).exitCode, 0);
    const std::unique_ptr<LocationSource> source = MakeArchiveSource();
    const Location root = At(t / "n.zip");
    int64_t files = 0, folders = 0, bytes = 0;
    std::vector<Location> todo{source->Enter(root, "d")};
    while (!todo.empty()) {
        const Location here = todo.back();
        todo.pop_back();
        const LocationListing l = source->List(here, {});
        ASSERT_TRUE(l.ok());
        for (const LocationEntry& f : l.folders) ++folders, todo.push_back(source->Enter(here, f.nameBytes));
        for (const LocationEntry& f : l.files) ++files, bytes += f.size;
    }
    LocationSource::FolderCount count;
    ASSERT_TRUE(source->CountBelow(root, "d", count));
    EXPECT_EQ(count.files, files);
    EXPECT_EQ(count.folders, folders);
    EXPECT_EQ(count.bytes, bytes);
    EXPECT_EQ(files, 4);
    EXPECT_EQ(folders, 4);
    EXPECT_EQ(bytes, 17);
}

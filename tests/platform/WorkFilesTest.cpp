// Work files: their names, and the sweep that removes those a killed writer left while leaving
// alone what a live writer holds and whatever merely looks like a work file.
#include "platform/IniFile.h"
#include "platform/WorkFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(WorkFiles, NamesAreRecognisedExactly) {
    struct Case {
        const char* name;
        bool ours;
    } const cases[] = {
        {".report.doc.vexlo-0123abcd", true},
        {".a.vexlo-ffffffff", true},
        {"..bashrc.vexlo-00000000", true},   // the work file of a hidden file
        {".vexlo-0123456789ab.part", true},
        {".scrivlet-aZ09xY", true},
        {".report.doc.vexlo-0123ABCD", false},  // upper-case hex is not ours
        {".report.doc.vexlo-0123abc", false},   // seven digits
        {".report.doc.vexlo-0123abcde", false}, // nine digits
        {"report.doc.vexlo-0123abcd", false},   // not hidden
        {".vexlo-0123abcd", false},             // no name before the suffix
        {"..vexlo-0123abcd", false},
        {".vexlo-0123456789a.part", false},
        {".vexlo-0123456789abc.part", false},
        {".vexlo-0123456789ag.part", false},
        {".scrivlet-abc12", false},
        {".scrivlet-abc1234", false},
        {".scrivlet-abc_12", false},
        {".Vexlo.ini.AbC123", false},           // a settings temporary: swept under its own lock
        {"notes.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::IsWorkFileName(c.name), c.ours) << c.name;
    for (const std::string target : {std::string("a.txt"), std::string(250, 'n'), std::string(255, 'x')}) {
        const std::string name = vp::WorkFileName(target);
        EXPECT_TRUE(vp::IsWorkFileName(name)) << name;
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(0, 1 + std::min<size_t>(target.size(), 10)), "." + target.substr(0, 10));
    }
    EXPECT_NE(vp::WorkFileName("a"), vp::WorkFileName("a"));
    EXPECT_TRUE(vp::IsWorkFileName(vp::PartFileName()));
}

// The sweep removes the work files of a killed writer and nothing else: not one a live writer
// holds, nor look-alikes, nor work file names on other kinds of entries.
TEST(WorkFiles, SweepRemovesOnlyWhatAKilledWriterLeft) {
    TempDir dir;
    const fs::path folder = dir.path();
    ASSERT_EQ(InAKilledProcess([&] {
                  for (const std::string name : {vp::WorkFileName("big.bin"), vp::PartFileName(), std::string(".scrivlet-Qw12Er")}) {
                      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                      if (fd < 0 || !vp::HoldWorkFile(fd, true) || ::write(fd, "partial", 7) != 7) ::_exit(1);
                  }
                  return std::string("made");
              }),
              "made");
    ASSERT_EQ(FolderNames(folder).size(), 3u);

    // A live writer's (locked), another folder's, look-alikes, and a folder and a symlink with
    // work file names.
    const std::string live = vp::WorkFileName("live.bin");
    const int liveFd = ::open((folder / live).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(liveFd, 0);
    ASSERT_TRUE(vp::HoldWorkFile(liveFd, true));
    const std::string aFolder = vp::WorkFileName("folder"), aLink = vp::WorkFileName("link");
    const std::set<std::string> kept = {live, ".notes.vexlo-XYZ12345", ".notes.vexlo-0123abc", "notes.vexlo-0123abcd",
                                        ".scrivlet-abc", aFolder, aLink};
    for (const char* n : {".notes.vexlo-XYZ12345", ".notes.vexlo-0123abc", "notes.vexlo-0123abcd", ".scrivlet-abc"})
        WriteFile(folder / n, "user file");
    fs::create_directory(folder / aFolder);
    fs::create_symlink("/nonexistent", folder / aLink);

    EXPECT_EQ(vp::RemoveStaleWorkFiles(folder.string()), 3);
    EXPECT_EQ(FolderNames(folder), kept);
    // Once its writer is gone, the live one is stale too.
    ::close(liveFd);
    EXPECT_EQ(vp::RemoveStaleWorkFiles(folder.string()), 1);
    EXPECT_FALSE(fs::exists(folder / live));
}

// A writer that creates its hidden work file and loses it to a sweep before taking the lock is
// told so (and makes another one); a file another process holds cannot be taken.
TEST(WorkFiles, HoldingAFileSweptOrHeldElsewhereFails) {
    TempDir dir;
    const fs::path p = dir / vp::WorkFileName("x");
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vp::RemoveStaleWorkFiles(dir.path().string()), 1);  // swept before it was held
    EXPECT_FALSE(vp::HoldWorkFile(fd, true));
    ::close(fd);

    const int mine = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(vp::HoldWorkFile(mine, true));
    const int other = ::open(p.c_str(), O_RDONLY);  // another open of it: a lock of its own
    EXPECT_FALSE(vp::HoldWorkFile(other, true));
    ::close(other);
    ::close(mine);
}

// Settings files are written through ".NAME.XXXXXX" under the lock file "NAME.lock": the start's
// sweep removes what a killed write left, but waits for no lock and leaves a write in progress
// (and names without a lock file) alone.
TEST(WorkFiles, SettingsTemporariesOfAKilledWriteGoAtTheNextStart) {
    TempDir dir;
    const fs::path ini = dir / "Vexlo.ini";
    {
        vp::TIniFile file(ini.string());
        ASSERT_TRUE(file.WriteString("Param", "Lang", "0"));
    }
    ASSERT_TRUE(fs::exists(dir / "Vexlo.ini.lock"));
    // A write killed after it made its temporary, its lock taken as every write takes it.
    ASSERT_EQ(InAKilledProcess([&] {
                  const int lock = ::open((dir / "Vexlo.ini.lock").c_str(), O_RDWR);
                  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
                  const int fd = ::open((dir / ".Vexlo.ini.k1LLed").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                  if (fd < 0 || ::write(fd, "[Param]\n", 8) != 8) ::_exit(1);
                  return std::string("made");
              }),
              "made");
    WriteFile(dir / ".Other.ini.AbCdEf", "no lock file beside it: not a settings temporary");
    WriteFile(dir / ".Vexlo.ini.toolong", "not the temporary's form");
    EXPECT_EQ(vp::RemoveStaleSettingsTemporaries(dir.path().string()), 1);
    EXPECT_FALSE(fs::exists(dir / ".Vexlo.ini.k1LLed"));
    EXPECT_TRUE(fs::exists(dir / ".Other.ini.AbCdEf"));
    EXPECT_TRUE(fs::exists(dir / ".Vexlo.ini.toolong"));

    // A write in progress holds the lock: its temporary stays.
    const int lock = ::open((dir / "Vexlo.ini.lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    WriteFile(dir / ".Vexlo.ini.Wr1t3s", "being written");
    EXPECT_EQ(vp::RemoveStaleSettingsTemporaries(dir.path().string()), 0);
    EXPECT_TRUE(fs::exists(dir / ".Vexlo.ini.Wr1t3s"));
    ::close(lock);
    EXPECT_EQ(vp::RemoveStaleSettingsTemporaries(dir.path().string()), 1);
    EXPECT_EQ(vp::TIniFile(ini.string()).ReadString("Param", "Lang", "?"), "0");
}

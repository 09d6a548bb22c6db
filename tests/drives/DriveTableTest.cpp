// The program's drive table and the letter component: letters for folders and volumes, kept in a
// settings file, assigned, removed and changed.
#include "platform/DriveTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace drive_table_test {
namespace {

using namespace vexlo::platform;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// A mount table with one data volume at `mountPoint` (and "/").
std::string MountInfo(const fs::path& mountPoint) {
    return "21 1 254:0 / / rw,relatime - ext4 /dev/vdz rw\n"
           "40 21 8:17 / " + mountPoint.string() + " rw,nosuid - vfat /dev/sdz1 rw\n"
           "41 21 8:17 /sub /srv/bound rw - vfat /dev/sdz1 rw\n"
           "42 21 0:5 / /dev/pts rw - devpts devpts rw\n";
}

}  // namespace

TEST(DriveLetters, NormalizeDriveKeepsOnlyALetterAndColon) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"q:", "q:"}, {"Q:", "Q:"}, {"z:", "z:"}, {"1:", ""}, {"Q", ""}, {"", ""}, {"\\\\Q:", "Q:"},
        {"Q:\\", "Q:\\"}, {":Q", ""}, {"ЯQ:", ""}, {"ЯЯQ:", "Q:"}, {"ab:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeDrive(c.in), c.out) << c.in;
}

TEST(DriveLetters, TableKeepsLettersInItsFileAcrossObjects) {
    TempDir home, a, b;
    const std::string file = (home / "VexloDrives.ini").string();
    {
        DriveTable t(file);
        EXPECT_TRUE(t.Assign('q', a.path().string() + "/"));
        EXPECT_FALSE(t.Assign('Q', b.path().string())) << "a taken letter";
        EXPECT_FALSE(t.Assign('1', b.path().string()));
        EXPECT_FALSE(t.Assign('R', "relative/path"));
        EXPECT_FALSE(t.Assign('R', b.path().string() + "\nS=/etc"));
        EXPECT_TRUE(t.Assign('B', b.path().string()));
    }
    DriveTable again(file);
    const std::vector<LetterEntry> letters = again.Letters();
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0].letter, 'B');
    EXPECT_EQ(letters[1].letter, 'Q');
    EXPECT_EQ(letters[1].target, a.path().string()) << "kept without the trailing slash";
    EXPECT_EQ(DriveTable::RootOf(letters[1], {}), a.path().string() + "/");
    EXPECT_EQ(again.LetterHolding(a.path().string() + "/deeper/", true), 'Q');
    EXPECT_EQ(again.LetterHolding("/nowhere/", true), 0);
    EXPECT_TRUE(again.Remove('q'));
    EXPECT_FALSE(again.Remove('Q'));
    EXPECT_EQ(DriveTable(file).TargetOf('Q'), "");
    EXPECT_EQ(DriveTable(file).TargetOf('b'), b.path().string());
    // A folder that is gone has no root: its letter is not shown as a drive.
    fs::remove_all(b.path());
    EXPECT_EQ(DriveTable::RootOf(DriveTable(file).Letters()[0], {}), "");
}

TEST(DriveLetters, ComponentListsDrivesAndVolumesAndIgnoresBadLetters) {
    TempDir home, folder, media;
    const fs::path mountinfo = home / "mountinfo";
    WriteFile(mountinfo, MountInfo(media.path()));
    const std::string file = (home / "VexloDrives.ini").string();
    ASSERT_TRUE(DriveTable(file).Assign('Q', folder.path().string()));
    TKADriveLetter k(file, mountinfo.string());
    EXPECT_EQ(k.Drives, (std::vector<std::string>{"Q:=" + folder.path().string()}));
    EXPECT_EQ(k.Volumes, (std::vector<std::string>{"/dev/vdz", "/dev/sdz1"}));
    EXPECT_EQ(k.PartitionOf("Q:"), folder.path().string());
    EXPECT_EQ(k.PartitionOf("R:"), "");
    // OldDrive takes only a letter that exists, NewDrive only a free one; otherwise the earlier value stays.
    k.SetOldDrive("R:");
    EXPECT_EQ(k.OldDrive(), "");
    k.SetOldDrive("q:");
    EXPECT_EQ(k.OldDrive(), "q:");
    k.SetOldDrive("S:");
    EXPECT_EQ(k.OldDrive(), "q:");
    k.SetNewDrive("Q:");
    EXPECT_EQ(k.NewDrive(), "");
    k.SetNewDrive("m:");
    k.SetNewDrive("Q:");
    EXPECT_EQ(k.NewDrive(), "m:");

    // Assign a letter to the volume: its root is the mount of the whole file system.
    k.Action = TKADriveLetter::DoAssign;
    k.SetPartition("/dev/sdz1");
    k.SetActivate(true);
    EXPECT_TRUE(k.Activate());
    EXPECT_EQ(k.Drives.size(), 2u);
    EXPECT_EQ(k.PartitionOf("M:"), "/dev/sdz1");
    const std::vector<LetterEntry> letters = DriveTable(file).Letters();
    EXPECT_EQ(DriveTable::RootOf(letters[0], k.Mounts()), media.path().string() + "/");
    // A device that is no volume of the system is refused.
    TKADriveLetter other(file, mountinfo.string());
    other.SetNewDrive("N:");
    other.SetPartition("/dev/sdq9");
    other.SetActivate(true);
    EXPECT_FALSE(other.Activate());
    EXPECT_EQ(DriveTable(file).TargetOf('N'), "");
}

TEST(DriveLetters, ChangeMovesTheTargetAndAFailedRemovalAssignsNothing) {
    TempDir home, folder;
    const fs::path mountinfo = home / "mountinfo";
    WriteFile(mountinfo, MountInfo(folder.path()));
    const std::string file = (home / "VexloDrives.ini").string();
    ASSERT_TRUE(DriveTable(file).Assign('D', folder.path().string()));
    {
        TKADriveLetter k(file, mountinfo.string());
        k.SetOldDrive("D:");
        k.SetNewDrive("Q:");
        k.Action = TKADriveLetter::DoChange;
        k.SetActivate(true);
        EXPECT_TRUE(k.Activate());
        EXPECT_EQ(k.Drives, (std::vector<std::string>{"Q:=" + folder.path().string()}));
    }
    {
        // D: no longer exists: OldDrive stays empty, the removal fails, Q: is not touched and R: not made.
        TKADriveLetter k(file, mountinfo.string());
        k.SetOldDrive("D:");
        k.SetNewDrive("R:");
        k.Action = TKADriveLetter::DoChange;
        k.SetActivate(true);
        EXPECT_FALSE(k.Activate());
        EXPECT_EQ(k.Drives, (std::vector<std::string>{"Q:=" + folder.path().string()}));
    }
    {
        // A change to a letter that cannot be given keeps the old letter.
        ASSERT_TRUE(DriveTable(file).Assign('S', "/"));
        TKADriveLetter k(file, mountinfo.string());
        k.SetOldDrive("Q:");
        k.SetNewDrive("S:");  // taken: refused, NewDrive stays empty
        k.Action = TKADriveLetter::DoChange;
        k.SetActivate(true);
        EXPECT_FALSE(k.Activate());
        EXPECT_EQ(DriveTable(file).TargetOf('Q'), folder.path().string());
    }
    {
        TKADriveLetter k(file, mountinfo.string());
        k.SetOldDrive("Q:");
        k.Action = TKADriveLetter::DoRemove;
        k.SetActivate(true);
        EXPECT_TRUE(k.Activate());
        EXPECT_EQ(k.Drives, (std::vector<std::string>{"S:=/"}));
    }
}

}  // namespace
}  // namespace drive_table_test

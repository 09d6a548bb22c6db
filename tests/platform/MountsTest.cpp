/*
 * Checks how a Linux mount table becomes a list of drives and how a path finds its drive. A fixed
 * table in the mountinfo format is parsed into entries, which are combined with a home folder and
 * a set of device callbacks to build the list; lookups then run against that list. With the table
 * and the callbacks both fixed, those results don't depend on the machine. The last two tests
 * query the running system instead, so they assert general properties rather than exact lists.
 */
#include "platform/Mounts.h"

#include <gtest/gtest.h>

namespace vp = vexlo::platform;

namespace {

// A mount table as a desktop system shows it, trimmed; made by hand from `cat /proc/self/mountinfo`
// on such systems with the interesting cases added.
const char* kMountInfo =
    "22 28 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "24 28 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8000000k\n"
    "26 28 0:24 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1600000k\n"
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "30 24 0:26 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw\n"
    "31 26 0:27 / /run/user/1000 rw,nosuid,nodev,relatime shared:300 - tmpfs tmpfs rw,size=1600000k,mode=700\n"
    "40 28 259:1 / /boot/efi rw,relatime shared:30 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "41 28 259:3 / /home rw,relatime shared:31 - ext4 /dev/nvme0n1p3 rw\n"
    "42 28 0:40 / /tmp rw,nosuid,nodev shared:32 - tmpfs tmpfs rw\n"
    "50 28 8:17 / /media/u/USB\\040STICK rw,nosuid,nodev,relatime shared:400 - vfat /dev/sdb1 rw,uid=1000\n"
    "51 28 11:0 / /media/u/DISC ro,nosuid,nodev,relatime shared:401 - iso9660 /dev/sr0 ro\n"
    "52 28 0:50 / /mnt/share rw,relatime shared:402 - cifs //server/share rw,vers=3.0\n"
    "53 28 0:51 / /mnt/nfs rw,relatime shared:403 - nfs4 server:/export rw\n"
    "54 41 0:52 / /home/u/remote rw,nosuid,nodev,relatime shared:404 - fuse.sshfs u@host:/ rw\n"
    "55 28 2:0 / /mnt/floppy rw,relatime shared:405 - vfat /dev/fd0 rw\n"
    "56 28 8:33 / /mnt/data rw,relatime shared:406 - ext4 /dev/sdc1 rw\n"
    "57 28 7:0 / /mnt/tiny rw,relatime shared:407 - vfat /dev/loop0 rw\n"
    "58 22 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw\n"
    "59 28 0:53 / /mnt/data rw,relatime shared:408 - ext4 /dev/sdd1 rw\n"   // mounted over the earlier one
    "bad line\n"
    "60 28 0:54 / /proc/sys/fs/binfmt_misc rw,relatime - binfmt_misc binfmt_misc rw\n";

// Stands in for the device queries, so the devices named in the table need not exist. Device 8:17,
// the USB stick, is the one reported as removable.
vp::DeviceFacts FakeFacts() {
    vp::DeviceFacts f;
    f.removable = [](unsigned major, unsigned minor) { return major == 8 && minor == 17; };
    // Major 7 is the loop device behind /mnt/tiny, given 1474560 bytes; other devices get 1 << 34
    // bytes (16 GiB), far above the floppy limit.
    f.sizeBytes = [](unsigned major, unsigned) -> int64_t { return major == 7 ? 1474560 : int64_t(1) << 34; };
    f.label = [](const std::string& src) { return src == "/dev/sdb1" ? std::string("USB STICK") : std::string(); };
    // Accepts any mount point as a folder, since paths such as /mnt/nfs need not exist where the
    // test runs.
    f.isFolder = [](const std::string&) { return true; };
    return f;
}

}  // namespace

TEST(Mounts, ParsesFieldsAndEscapes) {
    auto m = vp::ParseMountInfo(kMountInfo);
    ASSERT_EQ(m.size(), 21u);  // the bad line is skipped
    // Entries keep the table's order, so index 10 is the USB stick and 11 the disc; a line
    // inserted above them shifts both.
    const vp::MountEntry& usb = m[10];
    EXPECT_EQ(usb.mountPoint, "/media/u/USB STICK");
    EXPECT_EQ(usb.fsType, "vfat");
    EXPECT_EQ(usb.source, "/dev/sdb1");
    EXPECT_EQ(usb.devMajor, 8u);
    EXPECT_EQ(usb.devMinor, 17u);
    EXPECT_FALSE(usb.readOnly);
    EXPECT_TRUE(m[11].readOnly);
    // Mount fields use octal escapes: 011 is a tab, 134 a backslash, 012 a newline. Udev names use
    // hexadecimal ones, so x20 is a space.
    EXPECT_EQ(vp::DecodeMountField("a\\011b\\134c\\012"), "a\tb\\c\n");
    EXPECT_EQ(vp::DecodeUdevName("My\\x20Disk"), "My Disk");
}

TEST(Mounts, DriveListOrderKindsAndPseudoSystems) {
    auto drives = vp::BuildDriveList(vp::ParseMountInfo(kMountInfo), "/home/u", FakeFacts());
    struct Want { const char* root; vp::DriveKind kind; bool floppy; };
    // Of the 21 parsed entries, nine system mounts (such as /proc, /run and /boot/efi) are dropped
    // and the two on /mnt/data merge into one, leaving 11; the home entry makes 12. Root comes
    // first, home second, and the rest follow in path order.
    const Want want[] = {
        {"/", vp::DriveKind::Fixed, false},
        {"/home/u/", vp::DriveKind::Fixed, false},   // the home pseudo-drive, on /home's disk
        {"/home/", vp::DriveKind::Fixed, false},
        {"/home/u/remote/", vp::DriveKind::Network, false},
        {"/media/u/DISC/", vp::DriveKind::CdDvd, false},
        {"/media/u/USB STICK/", vp::DriveKind::Removable, false},
        {"/mnt/data/", vp::DriveKind::Fixed, false},
        {"/mnt/floppy/", vp::DriveKind::Removable, true},
        {"/mnt/nfs/", vp::DriveKind::Network, false},
        {"/mnt/share/", vp::DriveKind::Network, false},
        {"/mnt/tiny/", vp::DriveKind::Fixed, true},   // a 1.44 MB image: floppy-class for spanning
        {"/tmp/", vp::DriveKind::Ram, false},
    };
    // Must stop the test on a mismatch, because the loop indexes want by the position in drives.
    ASSERT_EQ(drives.size(), std::size(want));
    for (size_t i = 0; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i].root, want[i].root) << i;
        EXPECT_EQ(drives[i].kind, want[i].kind) << drives[i].root;
        EXPECT_EQ(drives[i].floppyClass, want[i].floppy) << drives[i].root;
    }
    EXPECT_TRUE(drives[1].home);
    EXPECT_EQ(drives[5].label, "USB STICK");
    EXPECT_EQ(drives[6].source, "/dev/sdd1");  // the later mount on /mnt/data hides the earlier one
    EXPECT_TRUE(drives[4].readOnly);
}

TEST(Mounts, DriveOfTakesLongestPrefix) {
    // Home is given with a trailing slash here and without one in the previous test; both forms
    // yield the root /home/u/.
    auto drives = vp::BuildDriveList(vp::ParseMountInfo(kMountInfo), "/home/u/", FakeFacts());
    struct Case { const char* loc; const char* drive; };
    // Matching respects whole path components: /home/user2/ belongs to /home/, not /home/u/, and
    // /mnt/sharex/ falls back to /. A location without its final slash, /home/u, still finds its
    // own drive.
    const Case cases[] = {
        {"/", "/"}, {"/etc/", "/"}, {"/home/", "/home/"}, {"/home/other/", "/home/"},
        {"/home/u/", "/home/u/"}, {"/home/u", "/home/u/"}, {"/home/u/docs/", "/home/u/"},
        {"/home/u/remote/x/", "/home/u/remote/"}, {"/home/user2/", "/home/"},
        {"/mnt/sharex/", "/"}, {"/media/u/USB STICK/a/", "/media/u/USB STICK/"},
    };
    for (const Case& c : cases) {
        const vp::Drive* d = vp::DriveOf(c.loc, drives);
        ASSERT_NE(d, nullptr) << c.loc;
        EXPECT_EQ(d->root, c.drive) << c.loc;
    }
    // A location that doesn't start with a slash has no drive, even though / is in the list.
    EXPECT_EQ(vp::DriveOf("Архив:/x.zip", drives), nullptr);
}

TEST(Mounts, FloppyClass) {
    // An fd device counts by its name, even with a size of -1. Other devices go by size, with 4
    // MiB (4194304 bytes) still included and 512 bytes more excluded. A source that is no device
    // path, like tmpfs, doesn't qualify however small it is.
    EXPECT_TRUE(vp::IsFloppyClass("/dev/fd0", -1));
    EXPECT_TRUE(vp::IsFloppyClass("/dev/sdb", 4 * 1024 * 1024));
    EXPECT_FALSE(vp::IsFloppyClass("/dev/sdb", 4 * 1024 * 1024 + 512));
    EXPECT_FALSE(vp::IsFloppyClass("/dev/sdb", -1));
    EXPECT_FALSE(vp::IsFloppyClass("tmpfs", 1024));
}

TEST(Mounts, RealTableHasRootFirst) {
    auto drives = vp::Drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].root, "/");
    EXPECT_EQ(vp::DriveOf("/"), "/");
    for (auto& d : drives) EXPECT_NE(d.fsType, "proc") << d.root;
}

TEST(Mounts, VolumeInfoOfThisSystem) {
    vp::VolumeInfo v = vp::VolumeInfoOf("/");
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.root, "/");
    EXPECT_EQ(v.mountPoint, "/");
    EXPECT_FALSE(v.fileSystemName.empty());
    EXPECT_GT(v.totalBytes, 0);
    EXPECT_GE(v.freeBytes, 0);
    EXPECT_GT(v.maxComponentLength, 0u);
    EXPECT_NE(v.engineKind, vp::DriveKind::Removable);  // the system disk is never a floppy
    // A path that doesn't exist gives an invalid result instead of the details of the root file
    // system above it.
    EXPECT_FALSE(vp::VolumeInfoOf("/no/such/place").valid);
}

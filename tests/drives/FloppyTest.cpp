// Floppy images in the platform layer: which devices count as floppies, and reading and writing
// whole images against FAT images made by mkfs.vfat standing in for the disk.
#include "platform/Floppy.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace floppy_test {
namespace {

using namespace vexlo::platform;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

void Sectors(const fs::path& sysBlock, const std::string& dev, long long sectors) {
    fs::create_directories(sysBlock / dev);
    WriteFile(sysBlock / dev / "size", std::to_string(sectors) + "\n");
}

}  // namespace

TEST(Floppy, FloppySizesAndDrivesFoundInSysfs) {
    for (int64_t kb : {160, 180, 320, 360, 720, 1200, 1440, 2880}) EXPECT_TRUE(IsFloppySize(kb * 1024)) << kb;
    for (int64_t bytes : {int64_t(0), int64_t(1474559), int64_t(1474561), int64_t(4) << 20, int64_t(64) << 20})
        EXPECT_FALSE(IsFloppySize(bytes)) << bytes;

    TempDir sys;
    Sectors(sys.path(), "fd1", 2880);
    Sectors(sys.path(), "fd0", 0);          // a drive without a disk
    Sectors(sys.path(), "sdc", 2880);       // a USB floppy drive
    Sectors(sys.path(), "sdb", 131072);     // a 64 MB USB stick: never a floppy
    Sectors(sys.path(), "sda", 4194304);
    Sectors(sys.path(), "loop0", 2880);     // a floppy-sized file attached by someone: no drive
    EXPECT_EQ(FloppyDrivesIn(sys.path().string(), "/dev"),
              (std::vector<std::string>{"/dev/fd0", "/dev/fd1", "/dev/sdc"}));
}

TEST(Floppy, StandInDeviceMustHaveAFloppySize) {
    TempDir dir;
    const fs::path usb = dir / "usb.img", small = dir / "odd.img";
    WriteFile(small, std::string(1000, 'x'));
    ASSERT_EQ(RunProgram({"truncate", "-s", "64M", usb.string()}).exitCode, 0);
    FloppyDevice d;
    std::string error;
    {
        ScopedEnv env("VEXLO_FLOPPY_DEVICE", usb.string());
        EXPECT_FALSE(FindFloppyDevice(d, error));
        EXPECT_NE(error.find("не дискета"), std::string::npos) << error;
        EXPECT_NE(error.find(usb.string()), std::string::npos) << error;
    }
    {
        ScopedEnv env("VEXLO_FLOPPY_DEVICE", (dir / "missing.img").string());
        EXPECT_FALSE(FindFloppyDevice(d, error));
    }
    // Asked directly, a USB-sized device is refused both ways, and nothing is written.
    const FloppyDevice stick{usb.string(), int64_t(64) << 20, true};
    EXPECT_FALSE(ReadFloppyImage(stick, (dir / "A.ima").string(), error));
    EXPECT_FALSE(fs::exists(dir / "A.ima"));
    EXPECT_FALSE(WriteFloppyImage(small.string(), stick, error));
    EXPECT_NE(error.find("не дискета"), std::string::npos) << error;
    // A drive that answers with no size holds no readable disk.
    const fs::path empty = dir / "empty";
    WriteFile(empty, "");
    EXPECT_FALSE(ReadFloppyImage(FloppyDevice{empty.string(), -1, false}, (dir / "B.ima").string(), error));
    EXPECT_NE(error.find("нет дискеты"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "B.ima"));
}

TEST(Floppy, ReadAndWriteWholeImagesOfAFatDisk) {
    VEXLO_REQUIRE_TOOL("mkfs.vfat");
    VEXLO_REQUIRE_TOOL("mcopy");
    TempDir dir;
    const fs::path disk = dir / "disk.img", other = dir / "other.img";
    WriteFile(dir / "readme.txt", "on the disk\n");
    WriteFile(dir / "new.txt", "written later\n");
    ASSERT_EQ(RunProgram({"mkfs.vfat", "-C", disk.string(), "1440"}).exitCode, 0);
    ASSERT_EQ(RunProgram({"mcopy", "-i", disk.string(), (dir / "readme.txt").string(), "::"}).exitCode, 0);
    ASSERT_EQ(RunProgram({"mkfs.vfat", "-C", other.string(), "1440"}).exitCode, 0);
    ASSERT_EQ(RunProgram({"mcopy", "-i", other.string(), (dir / "new.txt").string(), "::"}).exitCode, 0);

    ScopedEnv env("VEXLO_FLOPPY_DEVICE", disk.string());
    FloppyDevice d;
    std::string error;
    ASSERT_TRUE(FindFloppyDevice(d, error)) << error;
    EXPECT_EQ(d.size, 1474560);
    EXPECT_TRUE(d.standIn);

    int calls = 0;
    int64_t last = 0;
    const fs::path image = dir / "A.ima";
    ASSERT_TRUE(ReadFloppyImage(d, image.string(), error, [&](int64_t done, int64_t total) {
        ++calls;
        EXPECT_GT(done, last);
        EXPECT_EQ(total, 1474560);
        last = done;
    })) << error;
    EXPECT_GT(calls, 1);
    EXPECT_EQ(RunProgram({"cmp", disk.string(), image.string()}).exitCode, 0);
    EXPECT_NE(RunProgram({"mdir", "-i", image.string(), "::"}).out.find("readme"), std::string::npos);
    // No temporary file stays beside the image.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0);

    ASSERT_TRUE(WriteFloppyImage(other.string(), d, error)) << error;
    EXPECT_EQ(RunProgram({"cmp", disk.string(), other.string()}).exitCode, 0);
    const std::string listing = RunProgram({"mdir", "-i", disk.string(), "::"}).out;
    EXPECT_NE(listing.find("new"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("readme"), std::string::npos) << listing;

    // An image of another size is refused and the disk is left as it was.
    const fs::path wrong = dir / "720.img";
    ASSERT_EQ(RunProgram({"mkfs.vfat", "-C", wrong.string(), "720"}).exitCode, 0);
    EXPECT_FALSE(WriteFloppyImage(wrong.string(), d, error));
    EXPECT_NE(error.find("Размер образа"), std::string::npos) << error;
    EXPECT_EQ(RunProgram({"cmp", disk.string(), other.string()}).exitCode, 0);
}

TEST(Floppy, RealDriveIsOnlyRecordedInSafeMode) {
    TempDir dir;
    const fs::path image = dir / "img";
    WriteFile(image, std::string(1474560, '\0'));
    ScopedEnv log("VEXLO_SAFE_LOG", (dir / "safe.log").string());
    // A floppy-sized file not named by VEXLO_FLOPPY_DEVICE plays a real drive.
    const fs::path fake = dir / "fd0";
    WriteFile(fake, std::string(1474560, 'x'));
    std::string error;
    ASSERT_TRUE(WriteFloppyImage(image.string(), FloppyDevice{fake.string(), 1474560, false}, error)) << error;
    EXPECT_EQ(ReadFile(fake), std::string(1474560, 'x')) << "nothing written in safe mode";
    EXPECT_NE(ReadFile(dir / "safe.log").find("WriteFloppyImage"), std::string::npos);
}

// The image read by a child that strace kills at the moment the image takes its name.
TEST(FloppyHelper, DISABLED_ReadsAnImage) {
    const char* image = std::getenv("VEXLO_TEST_IMAGE");
    if (!image) GTEST_SKIP();
    FloppyDevice d;
    std::string error;
    ASSERT_TRUE(FindFloppyDevice(d, error)) << error;
    ASSERT_TRUE(ReadFloppyImage(d, image, error)) << error;
}

// An image read over a private file of another user keeps its mode and owner (it was root's and
// world-readable before), and a read killed as the image takes its name leaves the old file whole
// and nothing that others could read beside it.
TEST(Floppy, AnImageReadOverAPrivateFileKeepsItsModeAndOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives the image to another user (uid 65534): needs root";
    VEXLO_REQUIRE_TOOL("strace");
    TempDir dir;
    const fs::path disk = dir / "disk.img", image = dir / "A.ima";
    std::string bytes(1474560, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 512);
    WriteFile(disk, bytes);
    auto oldImage = [&] {
        WriteFile(image, "the person's old image\n");
        ASSERT_EQ(::chown(image.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(image.c_str(), 0600), 0);
    };
    oldImage();
    ScopedEnv env("VEXLO_FLOPPY_DEVICE", disk.string());
    FloppyDevice d;
    std::string error;
    ASSERT_TRUE(FindFloppyDevice(d, error)) << error;
    ASSERT_TRUE(ReadFloppyImage(d, image.string(), error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_TRUE(ReadFile(image) == bytes);

    oldImage();
    const vexlo::test::RunResult r =
        RunProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                    "inject=rename,renameat,renameat2:signal=KILL", fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_also_run_disabled_tests", "--gtest_filter=FloppyHelper.DISABLED_ReadsAnImage"},
                   {}, {"VEXLO_FLOPPY_DEVICE=" + disk.string(), "VEXLO_TEST_IMAGE=" + image.string()});
    EXPECT_NE(r.exitCode, 0) << "the read was not killed: " << r.out;
    EXPECT_EQ(ReadFile(image), "the person's old image\n");
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path() == disk || e.path() == image) continue;
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << e.path() << " is readable by others: " << std::oct << (st.st_mode & 07777);
    }
}

}  // namespace
}  // namespace floppy_test

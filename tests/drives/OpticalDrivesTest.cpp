// The optical drive's own text, read from a sysfs tree made by the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/OpticalDrives.h"
#include "support/TestSupport.h"

namespace optical_drives_test {
namespace {

using vexlo::platform::OpticalDeviceText;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

TEST(OpticalDrives, DeviceTextJoinsVendorModelAndRevision) {
    TempDir sys;
    const fs::path dev = sys / "dev/block/11:0/device";
    fs::create_directories(dev);
    vexlo::test::WriteFile(dev / "vendor", "HL-DT-ST\n");
    vexlo::test::WriteFile(dev / "model", "DVDRAM GH24NSD1 \n");
    vexlo::test::WriteFile(dev / "rev", "LG00\n");
    EXPECT_EQ(OpticalDeviceText(11, 0, sys.path().string()), "HL-DT-ST DVDRAM GH24NSD1 LG00");
    // A part missing or blank is left out; a device without any gives "".
    fs::remove(dev / "rev");
    vexlo::test::WriteFile(dev / "vendor", "   \n");
    EXPECT_EQ(OpticalDeviceText(11, 0, sys.path().string()), "DVDRAM GH24NSD1");
    EXPECT_EQ(OpticalDeviceText(11, 1, sys.path().string()), "");
}

}  // namespace
}  // namespace optical_drives_test

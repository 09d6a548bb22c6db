// What an optical drive's device says about itself: its maker, model and firmware revision, as
// the kernel reports them for the block device.
#pragma once

#include <string>

namespace vexlo::platform {

// "vendor model revision" of the block device major:minor (each part trimmed, empty parts left
// out), read under `sysRoot` (normally "/sys"); empty when the device reports none.
std::string OpticalDeviceText(unsigned major, unsigned minor, const std::string& sysRoot = "/sys");

}  // namespace vexlo::platform

// Floppy images: a whole floppy disk copied byte for byte into a file, and a file copied back onto
// a disk. Only floppy-class devices take part: a /dev/fd* drive, or a block device whose size is
// one of the floppy sizes (a USB floppy drive). A USB stick or a hard disk is never one.
//
// VEXLO_FLOPPY_DEVICE names the device to use instead of looking for one; it may be a plain file
// (an image standing in for the disk, as the tests use). It must still have a floppy size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::platform {

// 160 KB to 2.88 MB: the sizes of formatted floppy disks (5.25" and 3.5").
bool IsFloppySize(int64_t bytes);
// The size of a block device (BLKGETSIZE64) or of a regular file; -1 when it cannot be opened.
int64_t DeviceSize(const std::string& path);

struct FloppyDevice {
    std::string path;        // "/dev/fd0", "/dev/sdc", or the VEXLO_FLOPPY_DEVICE file
    int64_t size = -1;       // bytes
    bool standIn = false;    // named by VEXLO_FLOPPY_DEVICE
};

// Floppy drives of the system: /dev/fdN for each /sys/block/fdN, then block devices whose size
// (sysfs, 512-byte sectors) is a floppy size. `sysBlock` and `dev` are for tests.
std::vector<std::string> FloppyDrivesIn(const std::string& sysBlock = "/sys/block", const std::string& dev = "/dev");

// The floppy device to use. False, with `error` set to one line for the person, when there is
// none, or when the device named by VEXLO_FLOPPY_DEVICE is missing or not floppy-sized.
bool FindFloppyDevice(FloppyDevice& device, std::string& error);

// True when `device` is mounted (by its path in /proc/self/mountinfo).
bool IsDeviceMounted(const std::string& device);

// Called after each block with the bytes done; the caller keeps its window answering.
using FloppyProgress = std::function<void(int64_t done, int64_t total)>;

// Reads the whole device into `imagePath`: written to a temporary file beside it, which replaces
// `imagePath` only when every byte was read. False with a one-line error.
bool ReadFloppyImage(const FloppyDevice& device, const std::string& imagePath, std::string& error,
                     const FloppyProgress& progress = {});
// Writes `imagePath` onto the device. Refused unless the image is exactly as large as the device
// and the device is not mounted. False with a one-line error.
bool WriteFloppyImage(const std::string& imagePath, const FloppyDevice& device, std::string& error,
                      const FloppyProgress& progress = {});

}  // namespace vexlo::platform

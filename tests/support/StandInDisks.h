#pragma once
// Stand-in floppy disks for the spanning tests: folders root/disk1..N with a floppy's room and
// serials of their own, and a drive root/A showing the first disk. They are the machine's removable
// media until the object goes.

#include "platform/RemovableMedia.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::test {

struct StandInDisks {
    StandInDisks(const std::filesystem::path& root, int count) : drive(root / "A") {
        for (int i = 1; i <= count; ++i) {
            disks.push_back(root / ("disk" + std::to_string(i)));
            std::filesystem::create_directories(disks.back());
            media.AddDisk(disks.back().string(), 1457664, 0xD15C0000u + uint32_t(i));
        }
        media.SetDrive(drive.string());
        media.Insert(disks[0].string());
        platform::InstallMedia(&media);
    }
    ~StandInDisks() { platform::InstallMedia(nullptr); }
    StandInDisks(const StandInDisks&) = delete;
    StandInDisks& operator=(const StandInDisks&) = delete;

    platform::FolderDisks media;
    std::vector<std::filesystem::path> disks;
    const std::filesystem::path drive;
};

}  // namespace vexlo::test

// The disks of a spanned ZIP set read as one stream. Only one disk is in the drive at a time, so
// a position names a disk and an offset on it (disk << 40 | offset); reading past the end of a
// disk's file goes on at the start of the next disk, and a position past a disk whose size is
// known lands on the next one. Whenever another disk is needed the opener is asked for it (the
// reader's disk prompts); when it gives none, reads answer 0 from then on.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vexlo::archive {

class TDiskSetStream : public TStream32 {
public:
    static constexpr int kShift = 40;
    static int64_t At(uint32_t disk, uint64_t offset) { return (int64_t(disk) << kShift) + int64_t(offset); }

    using Opener = std::function<std::unique_ptr<TStream32>(uint32_t disk)>;
    TDiskSetStream(uint32_t lastDisk, Opener open) : last_(lastDisk), open_(std::move(open)) {}

    int64_t GetSize() override { return At(last_ + 1, 0); }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override;
    bool Failed() const { return failed_; }
    uint32_t CurrentDisk() const { return current_; }

private:
    bool Need(uint32_t disk);
    uint32_t last_;
    Opener open_;
    std::map<uint32_t, int64_t> sizes_;
    std::unique_ptr<TStream32> stream_;
    uint32_t current_ = UINT32_MAX;
    int64_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace vexlo::archive

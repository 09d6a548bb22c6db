// Split ZIP sets (name.z01, name.z02, ..., name.zip) are read as one joined stream: every part is
// found (asking OnNextVolume for a missing one) before extraction starts, so an entry's data runs
// across part boundaries without the decoders noticing.
#include "archive/core/zivUnZIP.h"

#include <algorithm>

namespace vexlo::archive {

namespace {

// Presents the parts of a split archive as one read-only stream whose offsets run on from part to
// part. It owns the part streams; starts_ holds each part's first offset in the joined numbering,
// in step with parts_.
class TJoinedStream : public TStream32 {
public:
    void Add(std::unique_ptr<TFileStream32> part) {
        // A negative size counts as 0, so starts_ stays in ascending order, which the binary
        // search in Read needs.
        const int64_t size = part->GetSize();
        starts_.push_back(total_);
        total_ += std::max<int64_t>(size, 0);
        parts_.push_back(std::move(part));
    }
    int64_t GetSize() override { return total_; }
    int64_t Read(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count && pos_ < total_) {
            // Picks the last part that starts at or before pos_. Parts of 100, 0 and 50 bytes give
            // starts 0, 100, 100; at pos_ 100 the index is 3 - 1 = 2, so the empty part is passed
            // over.
            size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos_) - starts_.begin()) - 1;
            const int64_t partEnd = i + 1 < starts_.size() ? starts_[i + 1] : total_;
            // A read stops at the part's end and the loop goes on in the next part: with parts of
            // 100 and 50 bytes, 60 bytes from offset 80 come as 20 and then 40.
            const int64_t want = std::min(count - done, partEnd - pos_);
            if (parts_[i]->Seek(pos_ - starts_[i], soFromBeginning) < 0) break;
            const int64_t got = parts_[i]->Read(out + done, want);
            // A failed or empty read ends the loop, and the caller gets the count reached so far,
            // never a negative number.
            if (got <= 0) break;
            done += got;
            pos_ += got;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    // A target before the start is refused and leaves the position alone; one past the end is
    // accepted, and Read then answers 0.
    int64_t Seek(int64_t offset, int origin) override {
        int64_t p = origin == soFromBeginning ? offset : origin == soFromCurrent ? pos_ + offset : total_ + offset;
        if (p < 0) return -1;
        pos_ = p;
        return pos_;
    }
    const std::vector<int64_t>& Starts() const { return starts_; }

private:
    std::vector<std::unique_ptr<TFileStream32>> parts_;
    std::vector<int64_t> starts_;
    int64_t total_ = 0, pos_ = 0;
};

}  // namespace

bool TUnZip::OpenVolumeSet() {
    // The last part's disk number counts from 0, so ThisDisk 2 means three parts: two with split
    // names, then archiveFile_ itself.
    int last = (ZipFlags & zfLocator) ? int(Zip64Locator.TotalDisks) : int(EndRecord.ThisDisk) + 1;
    if (last < 1 || last > 1000) {
        DoError(archiveFile_, "", archiveFile_, E_INVALIDARC);
        return false;
    }
    auto joined = std::make_unique<TJoinedStream>();
    int counter = 0;
    for (int part = 0; part < last; ++part) {
        std::string name = part + 1 == last ? archiveFile_ : MakeSplitVolumeName(part + 1, archiveFile_);
        counter = part + 1;
        bool exists = FileExistsAttr(name);
        // The handler is asked again until the part exists or it cancels.
        while (!exists) {
            if (!OnNextVolume) {
                DoError(FileName, "OnNextVolume", name, E_REQUIREDEVENT);
                Cancel = true;
                return false;
            }
            bool cancel = false;
            {
                TimerPause pause(Timer);
                OnNextVolume(this, name, counter, exists, cancel);
            }
            if (cancel) {
                SetCancel(true);
                return false;
            }
            exists = FileExistsAttr(name);
        }
        auto s = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
        if (s->Handle < 0) {
            DoError(FileName, "", name, E_OPEN);
            return false;
        }
        joined->Add(std::move(s));
    }
    // Taken before the move below empties `joined`. The members change only here, once every part
    // is open; an earlier return closes the parts opened so far and leaves these members as they
    // were.
    partStart_ = joined->Starts();
    VolumeNumber = last - 1;
    joined_ = std::move(joined);
    return true;
}

}  // namespace vexlo::archive

// Split ZIP sets (name.z01, name.z02, ..., name.zip) are read as one joined stream: every part is
// found (asking OnNextVolume for a missing one) before extraction starts, so an entry's data runs
// across part boundaries without the decoders noticing.
#include "archive/formats/zip/zivUnZIP.h"

namespace vexlo::archive {

bool TUnZip::OpenVolumeSet() {
    int last = (ZipFlags & zfLocator) ? int(Zip64Locator.TotalDisks) : int(EndRecord.ThisDisk) + 1;
    if (last < 1 || last > 1000) {
        DoError(archiveFile_, "", archiveFile_, E_INVALIDARC);
        return false;
    }
    auto joined = std::make_unique<TJoinedStream32>();
    int counter = 0;
    for (int part = 0; part < last; ++part) {
        std::string name = part + 1 == last ? archiveFile_ : MakeSplitVolumeName(part + 1, archiveFile_);
        counter = part + 1;
        bool exists = FileExistsAttr(name);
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
                VolumeRefused(name);
                return false;
            }
            exists = FileExistsAttr(name);
        }
        auto s = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
        if (s->Handle < 0) {
            DoError(FileName, "", name, E_OPEN);
            return false;
        }
        joined->AddPart(std::move(s));
    }
    partStart_ = joined->Starts();
    VolumeNumber = last - 1;
    joined_ = std::move(joined);
    return true;
}

}  // namespace vexlo::archive

// TUnZoo: the ZOO reader. A scan over the one entry walk (zivZoo_Headers) selects the entries;
// the extraction pass decodes each: stored, LZD (LzdDecoder) or -lh5- (LzhDecoder with ZOO's 8 KB
// window). Any other method is reported (25326) and passed over.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/zoo/zivZoo_Headers.h"

#include <vector>

namespace vexlo::archive {

class TUnZoo : public TUnBase {
public:
    TUnZoo();
    ~TUnZoo() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

protected:
    int ReadDirectory(TStream32* in);
    void ExtractEntry(TStream32* in, TStream32*& out, const TZooEntry& e);
    bool RefuseOverlaps(const std::vector<TZooEntry>& live);

    std::vector<TZooEntry> entries_;
};

}  // namespace vexlo::archive

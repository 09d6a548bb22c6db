// TUnArc: the ARC and PAK reader (plain archives and self-extractors). A scan over the one header
// walk (zivArc_Headers) selects the entries, keeping each one's full name; the extraction pass
// decodes them with ArcDecoder (methods 1-9). PAK's own methods 10 and 11 are reported (25326)
// and passed over. Folder records make their folder.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/arc/zivArc_Headers.h"

#include <vector>

namespace vexlo::archive {

class TUnArc : public TUnBase {
public:
    TUnArc();
    ~TUnArc() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

protected:
    int ReadDirectory(TStream32* in);
    void ExtractEntries(TStream32* in, TStream32*& out);
    void ExtractEntry(TStream32* in, TStream32*& out, const TArcEntry& e);

    std::vector<TArcEntry> entries_;   // the selected entries, with the names the scan gave them
};

}  // namespace vexlo::archive

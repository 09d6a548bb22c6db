// TUnLha: the LHA/LZH reader (plain archives, self-extractors, archives behind a 128-byte block).
// Two passes over the one header walk (zivLha_Headers): the scan selects entries, the extraction
// pass reads each header again and decodes its data: -lh0- stored, -lh1- LZHUF, -lh4- .. -lh7-
// static Huffman, -lhd- folders. Any other method id is reported (25326) and passed over.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/lha/zivLha_Headers.h"

#include <vector>

namespace vexlo::archive {

class TUnLha : public TUnBase {
public:
    TUnLha();
    ~TUnLha() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

protected:
    int ReadDirectory(TStream32* in);
    void ExtractEntries(TStream32* in, TStream32*& out);
    void ExtractEntry(TStream32* in, TStream32*& out, const TLzhEntry& e);
    bool DecodeData(TStream32* in, TStream32*& out, const TLzhEntry& e);

    std::vector<int64_t> headers_;   // header offsets of the selected entries
};

}  // namespace vexlo::archive

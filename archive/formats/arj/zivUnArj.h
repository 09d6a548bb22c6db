// TUnARJ: the ARJ reader (plain and self-extracting archives, sets of volumes, garbled entries).
// Per volume: the scan collects the selected entries of the one header walk (zivArj_Headers), the
// extraction pass decodes them: method 0 stored, 1-3 static Huffman, 4 the fastest method, all
// through the LZH decoder. A file split over volumes is written into one output that stays open
// from its first piece to its last; every piece is checked against its own CRC-32.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/arj/zivArj_Headers.h"

#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class TUnARJ : public TUnBase {
public:
    TUnARJ();
    ~TUnARJ() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    // The name of volume n (1 for the first following volume) of the set whose first volume is
    // `first`: the extension becomes its first letter and two digits (A01, A02, ...).
    static std::string ArjVolumeName(const std::string& first, int n);

protected:
    int ReadDirectory(TStream32* in, int64_t start);
    void ExtractEntries(TStream32* in, TStream32*& out);
    void ExtractEntry(TStream32* in, TStream32*& out, const TArjEntry& e);
    bool DecodePiece(TStream32* in, TStream32*& out, const TArjEntry& e, const std::string& key);
    bool GetArjPassword(std::string& password);
    void FinishPending(bool ok);

    std::vector<int64_t> headers_;
    bool multiVolume_ = false;
    // A file that continues in the next volume: its output stays open.
    bool pending_ = false;
    bool pendingOk_ = true;
    std::string pendingName_;
    TArjEntry pendingEntry_;
    TStream32* pendingOut_ = nullptr;
};

}  // namespace vexlo::archive

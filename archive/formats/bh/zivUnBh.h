// TUnBh: the BH reader. A scan over the one header walk (zivBh_Headers) selects the entries; the
// extraction pass decodes each: stored, LZH with an 8 KB (method 1) or 32 KB window (method 3),
// raw deflate (methods 2 and 8) or bzip2 (12). Encrypted entries use the traditional ZIP cipher:
// the 12-byte header is checked against the password; from format version 3 on the keys run on
// from the header into the data, below 3 they start again from the password.
#pragma once

#include "archive/core/zivBase_Reader.h"
#include "archive/formats/bh/zivBh_Headers.h"

#include <vector>

namespace vexlo::archive {

class TUnBh : public TUnBase {
public:
    TUnBh();
    ~TUnBh() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;
    bool CheckPassword(uint8_t* header) override;

protected:
    int ReadDirectory(TStream32* in);
    void ExtractEntry(TStream32* in, TStream32*& out, const TBhEntry& e);

    std::vector<int64_t> headers_;
    const TBhEntry* current_ = nullptr;
};

}  // namespace vexlo::archive

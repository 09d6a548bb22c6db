// TUnBZip: the reader of bzip2 files, every stream of a multi-stream file (pbzip2, cat a.bz2 b.bz2)
// decoded in turn; a stream cut short or failing its CRC fails the entry. A .tar.bz2 or .tbz
// unpacks its inner tree in one operation.
#pragma once

#include "archive/core/zivUnStream.h"

namespace vexlo::archive {

class TUnBZip : public TUnStream {
public:
    TUnBZip();

protected:
    CodecStatus Decode(TStream32* in, const CodecWriteFn& write, std::string& why) override;
    std::string TidyName(const std::string& archiveName) const override;
};

// ".bz", ".bz2", ".bzip", ".bzip2" dropped; ".tbz", ".tbz2" become ".tar".
std::string TidyBZipName(const std::string& name);

}  // namespace vexlo::archive

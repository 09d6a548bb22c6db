// TBZip: one file into one bzip2 stream through CompressBZip2.
#pragma once

#include "archive/core/zivPackStream.h"

namespace vexlo::archive {

class TBZip : public TPackStream {
public:
    TBZip();

protected:
    bool PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) override;
};

}  // namespace vexlo::archive

// TGZip: one file into one gzip member (RFC 1952: FNAME, MTIME, deflate, CRC-32 and ISIZE).
#pragma once

#include "archive/core/zivPackStream.h"

namespace vexlo::archive {

class TGZip : public TPackStream {
public:
    TGZip();

protected:
    bool PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) override;
};

}  // namespace vexlo::archive

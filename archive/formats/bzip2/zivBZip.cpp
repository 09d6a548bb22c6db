#include "archive/formats/bzip2/zivBZip.h"

#include "archive/core/zivUnBZip_Stream.h"

namespace vexlo::archive {

TBZip::TBZip() {
    SupportedMethods = 1u << cmBz2;
    arcType_ = atBz2;
    CompressMethod = cmBz2;
    ownDefaultExt_ = ".bz2";
    defaultExt_ = ".bz2";
}

bool TBZip::PackFile(int fd, uint64_t size, const std::string&, int64_t, TTempFileStream& out) {
    if (size == 0) {
        // CompressBZip2 writes nothing for no data; a .bz2 file still needs its (empty) stream,
        // or bzip2 and every other reader refuse it.
        static const uint8_t kEmpty[] = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
        out.Write(kEmpty, sizeof kEmpty);
        Crc32Val = 0;
        return true;
    }
    return CompressBZip2(*this, fd, [&out](const uint8_t* p, size_t n) { out.Write(p, n); }, size, Bzip2BlockSize());
}

}  // namespace vexlo::archive

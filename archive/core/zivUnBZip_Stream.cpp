#include "archive/core/zivUnBZip_Stream.h"

#include <algorithm>

namespace vexlo::archive {

uint32_t DecompressBZip2(TZipCommon& owner, TStream32* source, TStream32*& dest, int64_t packedSize,
                         int64_t unpackedSize, const TDecipherProc& decipher, TBz2Outcome* outcome) {
    TBz2Outcome local;
    TBz2Outcome& out = outcome ? *outcome : local;
    out = {};
    if (packedSize <= 0) return CrcMask;
    int64_t left = packedSize;
    BZip2Decoder bz;
    auto r = bz.Run(
        [&](uint8_t* b, size_t cap) -> size_t {
            const int want = int(std::min<int64_t>(int64_t(cap), left));
            if (want <= 0) return 0;
            const int got = owner.ReadProc(source, b, false, 0, want);
            if (got <= 0) return 0;
            left -= got;
            if (decipher) decipher(b, got);
            return size_t(got);
        },
        [&](const uint8_t* p, size_t n) {
            const int w = owner.WriteProc(dest, const_cast<uint8_t*>(p), false, 32, int(n), true);
            if (w != int(n)) {
                owner.DoError("", "", "0", E_WRITE);
                return false;
            }
            owner.BytesLeft -= int64_t(n);
            owner.ProcessMessages();
            return true;
        },
        uint64_t(unpackedSize < 0 ? 0 : unpackedSize), &owner.Cancel);
    out.Status = r.status;
    out.Written = int64_t(r.bytesOut);
    if (r.status != BzStatus::Ok && r.bytesOut == 0) return CrcMask;
    return owner.Crc32Val;
}

}  // namespace vexlo::archive

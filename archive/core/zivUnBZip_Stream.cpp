/*
 * Connects the bzip2 decoder and encoder to the owner's streams and cancel state. Unpacking is
 * driven by the decoder, which calls one lambda for packed bytes and another to hand over decoded
 * ones. Packing is a loop that reads the file by position, checksums each chunk and feeds the
 * encoder.
 */
#include "archive/core/zivUnBZip_Stream.h"

#include "archive/codecs/Bzip2Encoder.h"
#include "archive/core/zivTempStreams.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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
            // Capped by what is left of the entry, so the read never runs into data behind it:
            // with 100 bytes left and room for 4096, 100 are asked for.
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
    // A failure after some output still answers the running CRC-32, so only Status tells a damaged
    // stream from a whole one.
    if (r.status != BzStatus::Ok && r.bytesOut == 0) return CrcMask;
    return owner.Crc32Val;
}

}  // namespace vexlo::archive

namespace vexlo::archive {

bool CompressBZip2(TZipCommon& owner, int source, const ByteSink& dest, uint64_t size, int blockSize) {
    Bzip2Encoder enc(std::clamp(blockSize, 1, 9), dest);
    std::vector<uint8_t> buf(16384 * 16);
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        // 300,000 bytes are read as 262,144 and then 37,856.
        const size_t want = size_t(std::min<uint64_t>(buf.size(), size - done));
        ReadSourceAt(source, done, buf.data(), want);
        const size_t n = want;
        crc = uint32_t(::crc32(crc, buf.data(), uInt(n)));
        enc.Write(buf.data(), size_t(n));
        done += uint64_t(n);
        owner.ProcessMessages();
        // Leaves before Finish and before Crc32Val is set, so what dest has received is no
        // complete stream.
        if (owner.GetCancel()) return false;
    }
    enc.Finish();
    owner.Crc32Val = crc;
    return true;
}

}  // namespace vexlo::archive

#include "archive/core/zivStreams_Coding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vexlo::archive {

namespace {
voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void ZFree(voidpf, voidpf p) { std::free(p); }
}  // namespace

TCustomStream::TCustomStream(TStream32* strm) : Buffer(size_t(kBufferSize)), Strm(strm) {
    StrmPos = strm ? strm->GetPosition() : 0;
    Z.zalloc = ZAlloc;
    Z.zfree = ZFree;
    Z.opaque = nullptr;
}

TCustomStream::~TCustomStream() = default;

void TCustomStream::Reposition() {
    if (Strm && Strm->GetPosition() != StrmPos) Strm->Seek(StrmPos, soFromBeginning);
}

TDecompressStream::TDecompressStream(TStream32* source, TDecipherProc decipher, int windowBits)
    : TCustomStream(source), decipher_(std::move(decipher)), windowBits_(windowBits) {
    Z.next_in = Buffer.data();
    Z.avail_in = 0;
    ok_ = inflateInit2(&Z, windowBits) == Z_OK;
}

TDecompressStream::~TDecompressStream() {
    if (Strm && Z.avail_in > 0) {
        Reposition();
        Strm->Seek(-int64_t(Z.avail_in), soFromCurrent);
    }
    if (ok_) inflateEnd(&Z);
}

int64_t TDecompressStream::DoRead(void* buffer, int64_t chunk, int64_t count) {
    if (!ok_) return Z_STREAM_ERROR;
    if (count <= 0 || EndOfStream) return 0;
    Z.next_out = static_cast<Bytef*>(buffer);
    Z.avail_out = uInt(std::min<int64_t>(count, 1 << 30));
    const uInt asked = Z.avail_out;
    Reposition();
    while (Z.avail_out > 0) {
        if (Z.avail_in == 0) {
            const int64_t want = std::min<int64_t>({chunk, int64_t(Buffer.size()), InputLimit});
            int64_t got = want > 0 ? Strm->Read(Buffer.data(), want) : 0;
            if (got < 0) got = 0;
            StrmPos = Strm->GetPosition();
            InputLimit -= got;
            Z.next_in = Buffer.data();
            Z.avail_in = uInt(got);
            if (got > 0) {
                if (decipher_) decipher_(Buffer.data(), int(got));
                Progress(this);
            }
        }
        const uInt before = Z.avail_out;
        const uInt inBefore = Z.avail_in;
        const int r = inflate(&Z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            EndOfStream = true;
            break;
        }
        if (r == Z_BUF_ERROR || (r == Z_OK && Z.avail_in == 0 && inBefore == 0 && before == Z.avail_out)) {
            // No input came and none is left: the entry's data ended inside the stream.
            if (asked - Z.avail_out > 0) break;
            return Z_BUF_ERROR;
        }
        if (r < 0) return r;
    }
    return int64_t(asked - Z.avail_out);
}

int64_t TDecompressStream::Read(void* buffer, int64_t count) { return DoRead(buffer, count, count); }

int64_t TDecompressStream::ReadChunk(void* buffer, int64_t chunkSize, int64_t count) {
    return DoRead(buffer, chunkSize, count);
}

int64_t TDecompressStream::Seek(int64_t offset, int origin) {
    if (origin == soFromBeginning && offset == 0) {
        inflateReset(&Z);
        Z.avail_in = 0;
        EndOfStream = false;
        Strm->Seek(0, soFromBeginning);
        StrmPos = 0;
        return 0;
    }
    int64_t skip = -1;
    if (origin == soFromCurrent && offset >= 0) skip = offset;
    else if (origin == soFromBeginning && offset > int64_t(Z.total_out)) skip = offset - int64_t(Z.total_out);
    if (skip > 0) {
        std::vector<uint8_t> tmp(4096);
        while (skip > 0) {
            const int64_t n = Read(tmp.data(), std::min<int64_t>(skip, 4096));
            if (n <= 0) break;
            skip -= n;
        }
    }
    return int64_t(Z.total_out);
}

uint32_t CalcStreamCRC32(TStream32& source, bool* cancel, int64_t count, const TStreamProgress& onProgress) {
    uint32_t crc = CrcMask;
    if (count == 0) {
        source.Seek(0, soFromBeginning);
        count = source.GetSize();
    }
    std::vector<uint8_t> buf(65536);
    while (count > 0 && !(cancel && *cancel)) {
        const int64_t n = source.Read(buf.data(), std::min<int64_t>(count, int64_t(buf.size())));
        if (n <= 0) break;
        UpdateCRC32(buf.data(), n, crc);
        count -= n;
        if (onProgress) onProgress(&source);
    }
    source.Seek(0, soFromBeginning);
    return crc;
}

}  // namespace vexlo::archive

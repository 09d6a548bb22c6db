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

// ---- TCompressStream

namespace {
int LevelOf(TDeflateType t) {
    switch (t) {
    case dtDeflateS: return 0;
    case dtDeflateF: return 1;
    case dtDeflateX: return 9;
    case dtDeflateN: break;
    }
    return Z_DEFAULT_COMPRESSION;
}
bool Stopped(const TStreamCodingRec& r) { return r.Cancel && *r.Cancel; }
}  // namespace

TCompressStream::TCompressStream(TStream32* dest, TDeflateType level, int windowBits, TEncipherProc encipher)
    : TCustomStream(dest), encipher_(std::move(encipher)) {
    Z.next_out = Buffer.data();
    Z.avail_out = uInt(Buffer.size());
    ok_ = deflateInit2(&Z, LevelOf(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

TCompressStream::~TCompressStream() {
    try {
        Finish();
    } catch (...) {
        // A failing target at destruction: the caller learns it from the target's size.
    }
    if (ok_) deflateEnd(&Z);
}

void TCompressStream::FlushBuffer(size_t n) {
    if (n == 0) return;
    if (encipher_ && Rec.EncryptionMethod != emNone) encipher_(Buffer.data(), int(n));
    Strm->WriteBuffer(Buffer.data(), int64_t(n));
    StrmPos = Strm->GetPosition();
    Z.next_out = Buffer.data();
    Z.avail_out = uInt(Buffer.size());
}

int64_t TCompressStream::Write(const void* buffer, int64_t count) {
    if (!ok_ || finished_ || count < 0) return -1;
    Reposition();
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0 && !Stopped(Rec)) {
        const uInt piece = uInt(std::min<int64_t>(left, int64_t(1) << 30));
        Z.next_in = const_cast<Bytef*>(p);
        Z.avail_in = piece;
        while (Z.avail_in > 0 && !Stopped(Rec)) {
            const Bytef* before = Z.next_in;
            if (deflate(&Z, Z_NO_FLUSH) == Z_STREAM_ERROR) return -1;
            const int64_t used = Z.next_in - before;
            if (Rec.EncryptionMethod == emNone) UpdateCRC32(before, used, Rec.Crc);
            if (Rec.BytesLeft) *Rec.BytesLeft -= used;
            if (Z.avail_out == 0) FlushBuffer(Buffer.size());
        }
        const int64_t used = int64_t(piece) - int64_t(Z.avail_in);
        p += used;
        left -= used;
        Progress(this);
    }
    Z.next_in = nullptr;
    Z.avail_in = 0;
    return count - left;
}

bool TCompressStream::Finish() {
    if (!ok_ || finished_) return ok_ && finished_;
    finished_ = true;
    Reposition();
    Z.next_in = nullptr;
    Z.avail_in = 0;
    for (;;) {
        if (Stopped(Rec)) return false;
        const int r = deflate(&Z, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
        if (r == Z_STREAM_END) {
            FlushBuffer(Buffer.size() - Z.avail_out);
            return true;
        }
        if (Z.avail_out == 0) FlushBuffer(Buffer.size());
        else if (r == Z_BUF_ERROR) return false;
    }
}

int64_t TCompressStream::Seek(int64_t offset, int origin) {
    if (offset == 0 && origin == soFromCurrent) return int64_t(Z.total_in);
    return -1;
}

// ---- TStoreStream

TStoreStream::TStoreStream(TStream32* dest, int crcKind, const TStreamCodingRec& rec, TEncipherProc encipher)
    : TCustomStream(dest), Rec(rec), crcKind_(crcKind == 16 ? 16 : 32), encipher_(std::move(encipher)) {
    if (Rec.EncryptionMethod == emNone) Rec.Crc = crcKind_ == 16 ? 0 : CrcMask;
}

int64_t TStoreStream::Write(const void* buffer, int64_t count) {
    if (count < 0) return -1;
    Reposition();
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (Rec.EncryptionMethod != emNone && encipher_) {
        // The caller's bytes stay as they are: the enciphered copy goes to the archive.
        scratch_.assign(p, p + count);
        encipher_(scratch_.data(), int(count));
        p = scratch_.data();
    } else if (Rec.EncryptionMethod == emNone) {
        if (crcKind_ == 16) {
            uint16_t c = uint16_t(Rec.Crc);
            UpdateCRC16(p, count, c);
            Rec.Crc = c;
        } else {
            UpdateCRC32(p, count, Rec.Crc);
        }
    }
    if (Rec.BytesLeft) *Rec.BytesLeft -= count;
    Strm->WriteBuffer(p, count);
    StrmPos = Strm->GetPosition();
    Progress(progressSource_ ? progressSource_ : this);
    return count;
}

int64_t TStoreStream::Seek(int64_t offset, int origin) {
    return offset == 0 && origin == soFromCurrent ? 0 : -1;
}

int64_t TStoreStream::StoreFrom(TStream32& source) {
    source.Cancel = StoreCancel;
    source.OnCopyProgress = OnStoreProgress;
    progressSource_ = &source;
    return StoreCopy(source, 0);
}

int64_t TStoreStream::StoreCopy(TStream32& source, int64_t count) {
    if (count == 0) {
        source.Seek(0, soFromBeginning);
        count = source.GetSize();
    }
    const int64_t asked = count;
    source.OnBlockProgress = OnStoreProgress;
    constexpr int64_t kChunk = 102400;
    std::vector<uint8_t> buf(size_t(std::min(count, kChunk)));
    while (count > 0 && !(StoreCancel && *StoreCancel)) {
        const int64_t chunk = std::min(count, kChunk);
        const int64_t n = source.Read(buf.data(), chunk);
        if (n > 0) Write(buf.data(), n);
        count -= chunk;
        if (n <= 0) break;   // the source ended early: nothing more will come
    }
    return asked;
}

}  // namespace vexlo::archive

// Coding streams: TCompressStream deflates (raw, zlib) into a target stream and TStoreStream copies
// data into it unchanged, both enciphering the archive-side bytes on the way; TDecompressStream
// inflates raw deflate data (zlib, window bits -15) from a source stream, deciphering the
// archive-side bytes on the way; TCalcStreamCRC / CalcStreamCRC32 compute the CRC-32 of a stream. The source is never read past the entry: InputLimit bounds the
// packed bytes taken, and the destructor moves the source back by the input it did not use.
#pragma once

#include "archive/core/zivGbls.h"
#include "archive/core/zivStreams.h"

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace vexlo::archive {

using TDecipherProc = std::function<void(uint8_t* buffer, int count)>;

class TCustomStream : public TStream32 {
public:
    explicit TCustomStream(TStream32* strm);
    ~TCustomStream() override;
    static constexpr int kBufferSize = 131070;

protected:
    void Reposition();
    std::vector<uint8_t> Buffer;
    TStream32* Strm;
    int64_t StrmPos;
    z_stream Z{};
};

class TDecompressStream : public TCustomStream {
public:
    // decipher (optional) is applied to every refill before inflating.
    TDecompressStream(TStream32* source, TDecipherProc decipher, int windowBits = -15);
    ~TDecompressStream() override;

    // Produces up to count bytes; answers the count produced (0 at the end of the deflate
    // stream) or a negative zlib status (Z_BUF_ERROR -5: the input ended inside the stream).
    int64_t Read(void* buffer, int64_t count) override;
    int64_t ReadChunk(void* buffer, int64_t chunkSize, int64_t count);
    int64_t Write(const void*, int64_t) override { return -1; }
    // Position query answers the bytes produced; offset 0 from the start restarts.
    int64_t Seek(int64_t offset, int origin) override;

    bool EndOfStream = false;
    int64_t InputLimit = INT64_MAX;   // packed bytes still allowed to be read from the source

private:
    int64_t DoRead(void* buffer, int64_t chunk, int64_t count);
    TDecipherProc decipher_;
    int windowBits_;
    bool ok_ = false;
};

// What the writing coding streams share with their creator: the entry's running CRC, the owner's
// remaining-bytes counter and cancel flag, and the entry's encryption (bytes are enciphered by the
// creator's Encipher callback; the CRC is kept only for entries that are not enciphered, whose CRC
// an earlier pass computed).
struct TStreamCodingRec {
    uint32_t Crc = CrcMask;
    int64_t* BytesLeft = nullptr;
    const bool* Cancel = nullptr;
    bool EndOfStream = false;
    TEncryptionMethod EncryptionMethod = emNone;
};
using TEncipherProc = std::function<void(uint8_t* buffer, int count)>;

// Deflates what is written into Dest (level from the deflate type: S 0, F 1, N zlib's default,
// X 9); the output is complete only after Finish (the destructor runs it).
class TCompressStream : public TCustomStream {
public:
    TCompressStream(TStream32* dest, TDeflateType level, int windowBits = -15, TEncipherProc encipher = {});
    ~TCompressStream() override;
    int64_t Write(const void* buffer, int64_t count) override;   // stops early when cancelled
    int64_t Read(void*, int64_t) override { return -1; }
    // Only the position query (0 from the current position) is answered: the bytes taken in.
    int64_t Seek(int64_t offset, int origin) override;
    // Writes the rest of the deflate stream; false when deflate failed or was cancelled.
    bool Finish();
    TStreamCodingRec Rec;

private:
    void FlushBuffer(size_t n);
    TEncipherProc encipher_;
    bool ok_ = false, finished_ = false;
};

// Copies entry data into Dest unchanged (enciphered when the entry is), keeping CRC-16 or CRC-32
// of unenciphered data (CRC-16 starts at 0, CRC-32 at CrcMask; enciphered entries keep the value
// the creator put in Rec.Crc).
class TStoreStream : public TCustomStream {
public:
    TStoreStream(TStream32* dest, int crcKind, const TStreamCodingRec& rec, TEncipherProc encipher = {});
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Read(void*, int64_t) override { return -1; }
    int64_t Seek(int64_t offset, int origin) override;   // position query: 0
    // The whole of source from its start; answers the count asked for.
    int64_t StoreFrom(TStream32& source);
    // Count bytes of source (0: all of it from position 0) in chunks of 102,400 bytes until done
    // or cancelled; answers the count asked for.
    int64_t StoreCopy(TStream32& source, int64_t count);
    TStreamCodingRec Rec;
    bool* StoreCancel = nullptr;
    TStreamProgress OnStoreProgress;

private:
    int crcKind_;
    TEncipherProc encipher_;
    std::vector<uint8_t> scratch_;
    TStream32* progressSource_ = nullptr;
};

// The running CRC-32 (without the final XOR) of count bytes of source (0: all from its start);
// the source is left at position 0.
uint32_t CalcStreamCRC32(TStream32& source, bool* cancel, int64_t count, const TStreamProgress& onProgress);

}  // namespace vexlo::archive

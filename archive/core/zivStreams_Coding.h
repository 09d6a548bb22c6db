// Coding streams: TDecompressStream inflates raw deflate data (zlib, window bits -15) from a source
// stream, deciphering the archive-side bytes on the way; CalcStreamCRC32 computes the CRC-32 of a
// stream. The source is never read past the entry: InputLimit bounds the packed bytes taken, and
// the destructor moves the source back by the input it did not use.
//
// The writers do not code through streams: each one feeds an IEncoder of archive/codecs
// (DeflateEncoder, Bzip2Encoder, LzhEncoder, LzxEncoder) through a byte sink, and the ZIP entry
// writer enciphers and counts what the sink receives.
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

// The running CRC-32 (without the final XOR) of count bytes of source (0: all from its start);
// the source is left at position 0.
uint32_t CalcStreamCRC32(TStream32& source, bool* cancel, int64_t count, const TStreamProgress& onProgress);

}  // namespace vexlo::archive

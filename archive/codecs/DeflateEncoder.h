// Raw deflate (no zlib header, window bits -15) for ZIP method 8, streamed block by block into a
// sink so that an entry is never held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <zlib.h>

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class DeflateEncoder : public IEncoder {
public:
    // level: 0..9 or -1 for zlib's default. Throws std::runtime_error when zlib refuses.
    DeflateEncoder(int level, ByteSink sink);
    ~DeflateEncoder() override;
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    void Write(const uint8_t* data, size_t size) override;
    void Finish() override;            // writes the final block; further writes are refused
    uint64_t BytesIn() const override { return in_; }
    uint64_t BytesOut() const override { return out_; }

private:
    void Pump(int flush);
    z_stream zs_{};
    ByteSink sink_;
    std::unique_ptr<uint8_t[]> buf_;   // not cleared: zlib writes before anything is read
    uint64_t in_ = 0;
    uint64_t out_ = 0;
    bool finished_ = false;
};

}  // namespace vexlo::archive

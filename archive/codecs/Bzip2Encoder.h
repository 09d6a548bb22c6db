// bzip2 compression for ZIP method 12 through libbz2, streamed into a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <bzlib.h>

#include "archive/codecs/DeflateEncoder.h"

namespace vexlo::archive {

class Ebz2libError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class Ebz2MEMError : public Ebz2libError {
public:
    using Ebz2libError::Ebz2libError;
};

class Bzip2Encoder : public IEncoder {
public:
    // blockSize: 1..9 (units of 100,000 bytes); work factor 30 as the library recommends.
    Bzip2Encoder(int blockSize, ByteSink sink);
    ~Bzip2Encoder() override;
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    void Write(const uint8_t* data, size_t size) override;
    // Ends the stream. A stream that never took a byte writes nothing at all.
    void Finish() override;
    uint64_t BytesIn() const override { return in_; }
    uint64_t BytesOut() const override { return out_; }

private:
    void Flush();
    bz_stream bz_{};
    ByteSink sink_;
    std::vector<char> buf_;
    uint64_t in_ = 0;
    uint64_t out_ = 0;
    bool open_ = false;
    bool finished_ = false;
};

}  // namespace vexlo::archive

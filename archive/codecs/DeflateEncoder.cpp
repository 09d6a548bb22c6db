/*
 * Runs zlib's deflate over a fixed 128 KiB output buffer and hands each piece to the sink. Write
 * and Finish only set up the input; Pump does the work for both, and the flush value decides when
 * it may stop.
 */
#include "archive/codecs/DeflateEncoder.h"

#include <stdexcept>

namespace vexlo::archive {

namespace {
constexpr size_t kOutBuf = 128 * 1024;
}

DeflateEncoder::DeflateEncoder(int level, ByteSink sink) : sink_(std::move(sink)), buf_(new uint8_t[kOutBuf]) {
    if (level < -1 || level > 9) level = -1;
    if (deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate initialisation failed");
}

DeflateEncoder::~DeflateEncoder() { deflateEnd(&zs_); }

void DeflateEncoder::Pump(int flush) {
    for (;;) {
        zs_.next_out = buf_.get();
        zs_.avail_out = static_cast<uInt>(kOutBuf);
        int rc = deflate(&zs_, flush);
        // Only this code is fatal. Z_BUF_ERROR just says there was nothing to do, as when the
        // previous round filled the buffer exactly.
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        size_t produced = kOutBuf - zs_.avail_out;
        if (produced) {
            out_ += produced;
            sink_(buf_.get(), produced);
        }
        if (flush == Z_FINISH) {
            // Input is already gone here, so only Z_STREAM_END proves the final block is out.
            if (rc == Z_STREAM_END) return;
        } else if (zs_.avail_in == 0 && zs_.avail_out != 0) {
            return;
        }
    }
}

void DeflateEncoder::Write(const uint8_t* data, size_t size) {
    if (finished_) throw std::logic_error("deflate stream already finished");
    in_ += size;
    // zlib counts input in uInt; feed very large buffers in slices.
    while (size) {
        size_t part = size > (1u << 30) ? (1u << 30) : size;
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = static_cast<uInt>(part);
        Pump(Z_NO_FLUSH);
        data += part;
        size -= part;
    }
}

void DeflateEncoder::Finish() {
    if (finished_) return;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    Pump(Z_FINISH);
    finished_ = true;
}

}  // namespace vexlo::archive

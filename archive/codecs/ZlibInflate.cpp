#include "archive/codecs/ZlibInflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vexlo::archive {

namespace {
constexpr size_t kIn = 64 * 1024;
constexpr size_t kOut = 256 * 1024;
}  // namespace

CodecResult ZlibInflater::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                              const bool* cancel) {
    CodecResult r;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        r.status = CodecStatus::NoMemory;
        return r;
    }
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* z) { inflateEnd(z); });
    std::vector<uint8_t> in(kIn), out(kOut);
    bool inputEnded = false;
    for (;;) {
        if (cancel && *cancel) {
            r.status = CodecStatus::Cancelled;
            break;
        }
        if (zs.avail_in == 0 && !inputEnded) {
            const size_t got = read(in.data(), in.size());
            if (got == 0) inputEnded = true;
            zs.next_in = in.data();
            zs.avail_in = uInt(got);
        }
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = out.size() - zs.avail_out;
        if (produced) {
            const uint64_t room = maxOutput - r.bytesOut;
            const size_t take = size_t(std::min<uint64_t>(produced, room));
            if (take && !write(out.data(), take)) {
                r.status = CodecStatus::WriteFailed;
                break;
            }
            r.bytesOut += take;
            if (take < produced) {
                r.status = CodecStatus::OutputLimit;
                break;
            }
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
            r.status = CodecStatus::BadData;
            break;
        }
        if (rc == Z_MEM_ERROR) {
            r.status = CodecStatus::NoMemory;
            break;
        }
        if (rc == Z_BUF_ERROR && inputEnded && produced == 0) {
            r.status = CodecStatus::Truncated;
            break;
        }
    }
    r.bytesIn = zs.total_in;
    return r;
}

CodecResult StoredCopy::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel) {
    CodecResult r;
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(std::max<uint64_t>(maxOutput, 1), kIn)));
    while (r.bytesOut < maxOutput) {
        if (cancel && *cancel) {
            r.status = CodecStatus::Cancelled;
            break;
        }
        const size_t got = read(buf.data(), size_t(std::min<uint64_t>(buf.size(), maxOutput - r.bytesOut)));
        if (got == 0) break;
        r.bytesIn += got;
        if (!write(buf.data(), got)) {
            r.status = CodecStatus::WriteFailed;
            break;
        }
        r.bytesOut += got;
    }
    return r;
}

}  // namespace vexlo::archive

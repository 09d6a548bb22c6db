// bzip2 decoding through libbz2 with the same shape as the inflater: input pulled in chunks,
// output pushed in pieces, the output capped at a declared size, all state in the object.
// Concatenated bzip2 streams in one input are decoded one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexlo::archive {

enum class BzStatus { Ok, Truncated, BadData, OutputLimit, WriteFailed, Cancelled, NoMemory };

const char* BzStatusText(BzStatus s);

struct BzResult {
    BzStatus status = BzStatus::Ok;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

class BZip2Decoder {
public:
    using ReadFn = std::function<size_t(uint8_t* buf, size_t cap)>;
    using WriteFn = std::function<bool(const uint8_t* data, size_t n)>;
    BzResult Run(const ReadFn& read, const WriteFn& write, uint64_t maxOutput, const bool* cancel = nullptr);
};

}  // namespace vexlo::archive

// A stream over a std::string for engine tests: its bytes and position stay open to the test, so
// a test can inspect what was written or cut the data short.
#pragma once

#include "archive/core/zivStreams.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vexlo::test {

class StringStream : public vexlo::archive::TStream32 {
public:
    StringStream() = default;
    explicit StringStream(std::string d) : data(std::move(d)) {}

    std::string data;
    int64_t pos = 0;

    int64_t Read(void* b, int64_t n) override {
        n = std::min<int64_t>(n, int64_t(data.size()) - pos);
        if (n <= 0) return 0;
        std::memcpy(b, data.data() + pos, size_t(n));
        pos += n;
        return n;
    }
    int64_t Write(const void* b, int64_t n) override {
        if (pos + n > int64_t(data.size())) data.resize(size_t(pos + n));
        std::memcpy(data.data() + pos, b, size_t(n));
        pos += n;
        return n;
    }
    int64_t Seek(int64_t o, int origin) override {
        using namespace vexlo::archive;
        pos = origin == soFromBeginning ? o : origin == soFromCurrent ? pos + o : int64_t(data.size()) + o;
        return pos;
    }
};

}  // namespace vexlo::test

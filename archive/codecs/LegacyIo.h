// Byte and bit plumbing shared by the old-method decoders (LZW, unshrink, unreduce, explode, ARC,
// LZD). Every piece is a plain object owned by one decoder run: no globals, no hidden state.
//
// The decoders stop by throwing legacy::Stop with the status to report; their Run catches it,
// writes what was decoded so far (unless the write function or the cancel flag stopped them)
// and answers the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/codecs/Codec.h"

namespace vexlo::archive::legacy {

struct Stop {
    CodecStatus status;
};

// Packed bytes pulled through the read function in blocks.
class ByteIn {
public:
    explicit ByteIn(const CodecReadFn& read, size_t block = 32768) : read_(read), buf_(block) {}

    // The next byte, or -1 once the input has ended.
    int Get()
    {
        if (pos_ == end_ && !Fill()) return -1;
        ++used_;
        return buf_[pos_++];
    }
    // The next byte; the end of input stops the decoder as Truncated.
    uint8_t Need()
    {
        const int b = Get();
        if (b < 0) throw Stop{CodecStatus::Truncated};
        return uint8_t(b);
    }
    uint64_t Used() const { return used_; }

private:
    bool Fill()
    {
        if (eof_) return false;
        end_ = read_(buf_.data(), buf_.size());
        pos_ = 0;
        if (end_ == 0) eof_ = true;
        return end_ != 0;
    }

    const CodecReadFn& read_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t used_ = 0;
};

// Codes packed least significant bit first.
class LsbBits {
public:
    explicit LsbBits(ByteIn& in) : in_(in) {}

    // Reads n bits (1..24); false when the input ended first.
    bool Get(unsigned n, uint32_t& v)
    {
        while (cnt_ < n) {
            const int b = in_.Get();
            if (b < 0) return false;
            buf_ |= uint32_t(b) << cnt_;
            cnt_ += 8;
        }
        v = buf_ & ((1u << n) - 1);
        buf_ >>= n;
        cnt_ -= n;
        return true;
    }
    // Reads n bits; the end of input stops the decoder as Truncated.
    uint32_t Need(unsigned n)
    {
        uint32_t v;
        if (!Get(n, v)) throw Stop{CodecStatus::Truncated};
        return v;
    }

private:
    ByteIn& in_;
    uint32_t buf_ = 0;
    unsigned cnt_ = 0;
};

// Where a decoding stage puts its bytes: the output itself or a further stage.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Put(uint8_t b) = 0;
};

// The decoder's output: a block buffer written through the write function, never more than the
// declared size (one byte more stops the decoder as OutputLimit), the cancel flag tested at every
// flush.
class ByteOut final : public Sink {
public:
    ByteOut(const CodecWriteFn& write, uint64_t maxOutput, const bool* cancel, size_t block = 32768)
        : write_(write), max_(maxOutput), cancel_(cancel), buf_(block)
    {
    }

    void Put(uint8_t b) override
    {
        if (total_ == max_) throw Stop{CodecStatus::OutputLimit};
        buf_[n_++] = b;
        ++total_;
        if (n_ == buf_.size()) Flush();
    }
    // The same as putting the bytes one by one, a block at a time.
    void PutBlock(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            if (total_ == max_) throw Stop{CodecStatus::OutputLimit};
            size_t k = buf_.size() - n_;
            if (k > n) k = n;
            if (k > max_ - total_) k = size_t(max_ - total_);
            std::memcpy(buf_.data() + n_, p, k);
            n_ += k;
            total_ += k;
            p += k;
            n -= k;
            if (n_ == buf_.size()) Flush();
        }
    }
    bool Full() const { return total_ == max_; }
    uint64_t Room() const { return max_ - total_; }
    uint64_t Total() const { return total_; }
    uint64_t Written() const { return written_; }

    void Flush()
    {
        if (cancel_ && *cancel_) throw Stop{CodecStatus::Cancelled};
        FlushQuiet();
    }
    // Writes what is buffered without looking at the cancel flag (output of a failed run).
    void FlushQuiet()
    {
        if (n_ == 0) return;
        const size_t n = n_;
        n_ = 0;
        if (!write_(buf_.data(), n)) throw Stop{CodecStatus::WriteFailed};
        written_ += n;
    }

private:
    const CodecWriteFn& write_;
    uint64_t max_;
    const bool* cancel_;
    std::vector<uint8_t> buf_;
    size_t n_ = 0;
    uint64_t total_ = 0, written_ = 0;
};

// Ends a run: flushes the output (keeping what was decoded before a data error) and fills the result.
inline CodecResult Finish(CodecStatus status, ByteIn& in, ByteOut& out)
{
    CodecResult r;
    r.status = status;
    if (status != CodecStatus::WriteFailed && status != CodecStatus::Cancelled) {
        try {
            if (status == CodecStatus::Ok) out.Flush();
            else out.FlushQuiet();
        } catch (const Stop& s) {
            r.status = s.status;
        }
    }
    r.bytesIn = in.Used();
    r.bytesOut = out.Written();
    return r;
}

}  // namespace vexlo::archive::legacy

#include "archive/codecs/ArcDecoder.h"

#include <array>
#include <vector>

#include "archive/codecs/LegacyIo.h"
#include "archive/codecs/LzwDecoder.h"

namespace vexlo::archive {

using legacy::Stop;

namespace {

// Run-length stage in front of the output.
class Unrle final : public legacy::Sink {
public:
    explicit Unrle(legacy::Sink& next) : next_(next) {}
    void Put(uint8_t c) override
    {
        if (!afterFlag_) {
            if (c == 0x90) {
                afterFlag_ = true;
            } else {
                next_.Put(c);
                last_ = c;
            }
            return;
        }
        afterFlag_ = false;
        if (c == 0) {
            next_.Put(0x90);   // the repeated byte stays the one before
        } else {
            while (--c) next_.Put(last_);
        }
    }

private:
    legacy::Sink& next_;
    bool afterFlag_ = false;
    uint8_t last_ = 0;
};

void Unsqueeze(legacy::ByteIn& in, legacy::Sink& out)
{
    const int lo = in.Get();
    if (lo < 0) return;   // an empty entry
    const int16_t n = int16_t(lo | (in.Need() << 8));
    if (n < 0 || n > 256) throw Stop{CodecStatus::BadData};
    std::vector<std::array<int16_t, 2>> node(n > 0 ? size_t(n) : 1);
    node[0] = {-257, -257};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            const uint8_t a = in.Need();
            node[i][k] = int16_t(a | (in.Need() << 8));
        }
    const int nodes = n > 0 ? n : 1;
    int byte = 0, bit = 8;
    for (;;) {
        int i = 0;
        for (int depth = 0; i >= 0; ++depth) {
            if (i >= nodes || depth > nodes) throw Stop{CodecStatus::BadData};
            if (bit == 8) {
                byte = in.Get();
                if (byte < 0) return;   // the size check tells a cut stream
                bit = 0;
            }
            i = node[i][(byte >> bit++) & 1];
        }
        const int value = -(i + 1);
        if (value == 256) return;
        if (value > 256) throw Stop{CodecStatus::BadData};
        out.Put(uint8_t(value));
    }
}

// 12-bit LZW whose codes are the slots a hash of (prefix, byte) picks in a 4096-entry table.
class Uncrunch {
public:
    explicit Uncrunch(bool newHash) : newHash_(newHash)
    {
        for (unsigned c = 0; c < 256; ++c) Add(kNone, uint8_t(c));
    }

    void Decode(legacy::ByteIn& in, legacy::Sink& out)
    {
        int prev = ReadCode(in);
        if (prev < 0) return;
        if (!table_[prev].used) throw Stop{CodecStatus::BadData};
        uint8_t last = table_[prev].follower;
        out.Put(last);
        unsigned freeEntries = kSize - 256;
        std::vector<uint8_t> stack;
        stack.reserve(kSize);
        for (;;) {
            const int incode = ReadCode(in);
            if (incode < 0) return;
            unsigned code = unsigned(incode);
            stack.clear();
            if (!table_[code].used) {
                code = unsigned(prev);
                stack.push_back(last);
            }
            while (table_[code].pred != kNone) {
                if (!table_[code].used || stack.size() >= kSize) throw Stop{CodecStatus::BadData};
                stack.push_back(table_[code].follower);
                code = table_[code].pred;
            }
            last = table_[code].follower;
            stack.push_back(last);
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) out.Put(*it);
            if (freeEntries) {
                Add(uint16_t(prev), last);
                --freeEntries;
            }
            prev = incode;
        }
    }

private:
    static constexpr unsigned kSize = 4096;
    static constexpr uint16_t kNone = 0xFFFF;
    struct Entry {
        bool used = false;
        uint16_t next = 0;
        uint16_t pred = 0;
        uint8_t follower = 0;
    };

    unsigned Hash(uint16_t pred, uint8_t foll) const
    {
        const uint32_t k = (uint32_t(pred) + foll) & 0xFFFF;
        if (newHash_) return (k * 15073u) & (kSize - 1);
        const uint32_t q = k | 0x0800;
        return ((q * q) >> 6) & (kSize - 1);
    }

    void Add(uint16_t pred, uint8_t foll)
    {
        unsigned slot = Hash(pred, foll);
        if (table_[slot].used) {
            unsigned end = slot;
            for (unsigned steps = 0; table_[end].next; ++steps) {
                if (steps >= kSize) throw Stop{CodecStatus::BadData};
                end = table_[end].next;
            }
            slot = (end + 101) & (kSize - 1);
            for (unsigned steps = 0; table_[slot].used; ++steps) {
                if (steps >= kSize) throw Stop{CodecStatus::BadData};
                slot = (slot + 1) & (kSize - 1);
            }
            table_[end].next = uint16_t(slot);
        }
        table_[slot] = Entry{true, 0, pred, foll};
    }

    int ReadCode(legacy::ByteIn& in)
    {
        if (pending_ < 0) {
            const int a = in.Get();
            if (a < 0) return -1;
            const int b = in.Get();
            if (b < 0) return -1;
            pending_ = b & 15;
            return (a << 4) | (b >> 4);
        }
        const int c = in.Get();
        if (c < 0) return -1;
        const int code = (pending_ << 8) | c;
        pending_ = -1;
        return code;
    }

    bool newHash_;
    std::array<Entry, kSize> table_{};
    int pending_ = -1;
};

}  // namespace

CodecResult ArcDecoder::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel)
{
    legacy::ByteIn in(read);
    legacy::ByteOut out(write, maxOutput, cancel);
    CodecStatus status = CodecStatus::Ok;
    try {
        Unrle rle(out);
        switch (method_) {
        case 1:
        case 2:
        case 3: {
            legacy::Sink& to = method_ == 3 ? static_cast<legacy::Sink&>(rle) : out;
            for (int c; (c = in.Get()) >= 0;) to.Put(uint8_t(c));
            break;
        }
        case 4: Unsqueeze(in, rle); break;
        case 5: Uncrunch(false).Decode(in, out); break;
        case 6: Uncrunch(false).Decode(in, rle); break;
        case 7: Uncrunch(true).Decode(in, rle); break;
        case 8: {
            const int bits = in.Get();
            if (bits < 0) break;
            if (bits != 12) throw Stop{CodecStatus::BadData};
            LzwDecoder(12, true).Decode(in, rle);
            break;
        }
        case 9: LzwDecoder(13, true).Decode(in, out); break;
        default: throw Stop{CodecStatus::BadData};
        }
        if (maxOutput != UINT64_MAX && !out.Full()) status = CodecStatus::Truncated;
    } catch (const Stop& s) {
        status = s.status;
    }
    return legacy::Finish(status, in, out);
}

}  // namespace vexlo::archive

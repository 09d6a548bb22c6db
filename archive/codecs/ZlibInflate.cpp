#include "archive/codecs/ZlibInflate.h"

#include "archive/core/AllocationWatch.h"
#include "archive/core/EngineLibraries.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace vexlo::archive {

namespace {
constexpr size_t kIn = 64 * 1024;
constexpr size_t kOut = 256 * 1024;

// The inflater's state and buffers (about 360 KB), kept per thread between entries: an archive of
// many small entries would otherwise allocate and clear them once per entry, which cost more than
// decoding the entries. A decoder running while another one on the same thread holds them (a
// nested archive written through a decoder) gets a set of its own.
struct InflateWork {
    inflate_state state;
    uint8_t in[kIn];
    uint8_t out[kOut];
};

struct InflateWorkSlot {
    std::unique_ptr<InflateWork> work;
    bool busy = false;
};

TThreadOwned<InflateWorkSlot> tSlot;

class HeldWork {
public:
    HeldWork() {
        InflateWorkSlot& slot = tSlot.Get();
        if (!slot.busy) {
            slot_ = &slot;
            slot.busy = true;
            if (!slot.work) slot.work.reset(new InflateWork);   // left uninitialised: init and reads fill it
            work_ = slot.work.get();
        } else {
            own_.reset(new InflateWork);
            work_ = own_.get();
        }
    }
    ~HeldWork() {
        if (slot_) slot_->busy = false;
    }
    HeldWork(const HeldWork&) = delete;
    HeldWork& operator=(const HeldWork&) = delete;
    InflateWork* operator->() const { return work_; }

private:
    InflateWorkSlot* slot_ = nullptr;
    std::unique_ptr<InflateWork> own_;
    InflateWork* work_ = nullptr;
};
}  // namespace

CodecResult FastInflater::Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                          const bool* cancel) {
    CodecResult r;
    const libs::IsalCalls* isal = libs::Isal();
    if (!isal) {
        r.status = CodecStatus::NoMemory;   // the inflater could not be set up
        return r;
    }
    // The state holds two history windows and the decoding tables (about 40 KB): on the heap.
    HeldWork work;
    inflate_state* const st = &work->state;
    isal->init(st);
    st->crc_flag = ISAL_DEFLATE;
    const std::span<uint8_t> in(work->in, kIn), out(work->out, kOut);
    bool inputEnded = false;
    uint64_t totalRead = 0;
    for (;;) {
        if (cancel && *cancel) {
            r.status = CodecStatus::Cancelled;
            break;
        }
        if (st->avail_in == 0 && !inputEnded) {
            const size_t got = read(in.data(), in.size());
            if (got == 0) inputEnded = true;
            totalRead += got;
            st->next_in = in.data();
            st->avail_in = uint32_t(got);
        }
        st->next_out = out.data();
        st->avail_out = uint32_t(out.size());
        const int rc = isal->inflate(st);
        const size_t produced = out.size() - st->avail_out;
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
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            r.status = CodecStatus::BadData;
            break;
        }
        if (st->block_state == ISAL_BLOCK_FINISH) break;
        if (inputEnded && st->avail_in == 0 && produced == 0) {
            r.status = CodecStatus::Truncated;
            break;
        }
    }
    // The inflater reads ahead in whole bytes: those still in its bit buffer are not the stream's.
    const uint64_t ahead = st->block_state == ISAL_BLOCK_FINISH ? uint64_t(st->read_in_length) / 8 : 0;
    r.bytesIn = totalRead - st->avail_in - std::min<uint64_t>(ahead, totalRead - st->avail_in);
    return r;
}

const char* InflateErrorText(int code) {
    switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid block type or lengths";
    case ISAL_INVALID_SYMBOL: return "invalid literal/length or distance code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_NEED_DICT: return "need dictionary";
    default: return "bad deflate data";
    }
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

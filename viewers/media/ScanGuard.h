// A bound on how far FFmpeg's demuxers read looking for their next packet. A program stream cut
// short and filled with zeros up to its size (a download cut off) has nothing to find after its
// last packet, and the demuxer reads on byte by byte to the end of the file: 300 MB took seconds,
// 3 GB a minute, and the stream analysis then searched the end of the file for time stamps as well.
// A guard counts what is read without a seek (or, where the reader says so, since its last packet)
// and stops the read past kLongestScan, as if the file ended there; the work may also be given up
// from another thread (`cancel`). Read right after a packet, that stretch's start is kept: a read
// that gets there again stops at once.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>

namespace vexlo::media {

class TScanGuard {
public:
    // No packet of a file we play is this far from the one before it (a larger packet is read
    // in one go, which counts as a jump).
    static constexpr std::int64_t kLongestScan = 8 << 20;

    // Allocates the context with the guard's callback, for avformat_open_input.
    AVFormatContext* NewContext() {
        fmt_ = avformat_alloc_context();
        if (fmt_) fmt_->interrupt_callback = AVIOInterruptCB{&TScanGuard::Callback, this};
        return fmt_;
    }
    // The context was freed (avformat_open_input frees it on failure).
    void Forget() { fmt_ = nullptr; }
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    // A packet came: the next scan counts from here.
    void Restart() {
        from_ = -1;
        afterPacket_ = true;
    }
    // A read was stopped at the bound (the file holds a long stretch without packets).
    bool Cut() const { return cut_; }

private:
    static int Callback(void* opaque) {
        auto* g = static_cast<TScanGuard*>(opaque);
        if (g->cancel_ && g->cancel_->load(std::memory_order_relaxed)) return 1;
        if (!g->fmt_ || !g->fmt_->pb) return 0;
        const std::int64_t pos = g->fmt_->pb->pos;
        // A jump back, or far ahead, is a seek: a new scan begins there.
        if (g->from_ < 0 || pos < g->last_ || pos > g->last_ + (4 << 20)) {
            if (g->from_ >= 0) g->afterPacket_ = false;
            g->from_ = pos;
        }
        g->last_ = pos;
        // Where a stretch without packets once began (right after a packet), the next read that
        // gets there stops at once: a video played again in a loop does not scan it again.
        if (g->emptyFrom_ >= 0 && g->from_ >= g->emptyFrom_ - (1 << 20) && pos > g->emptyFrom_ + (1 << 20)) return 1;
        if (pos - g->from_ <= kLongestScan) return 0;
        if (g->afterPacket_ && g->emptyFrom_ < 0) g->emptyFrom_ = g->from_;
        if (!g->cut_) {
            g->cut_ = true;
            // Nothing was found in that stretch: the stream analysis does not search the end of
            // the file for time stamps either (another 32 MB read the same way).
            g->fmt_->skip_estimate_duration_from_pts = 1;
        }
        return 1;
    }

    AVFormatContext* fmt_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    std::int64_t from_ = -1, last_ = -1;
    std::int64_t emptyFrom_ = -1;  // where a stretch without packets began
    bool afterPacket_ = false;     // the scan began right after a packet
    bool cut_ = false;
};

}  // namespace vexlo::media

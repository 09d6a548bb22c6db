// A decode that runs on a worker for someone who may stop wanting it (the quick view's cursor has
// moved on): the readers that take long ask DecodeCancelled() between rows and give up, and the
// caller drops what they return.
#pragma once

#include <atomic>

namespace vexlo::ui {

inline thread_local const std::atomic<bool>* tDecodeCancel = nullptr;

inline bool DecodeCancelled() { return tDecodeCancel && tDecodeCancel->load(std::memory_order_relaxed); }

// Makes `flag` the current thread's cancel flag for as long as it lives.
class TDecodeCancelScope {
public:
    explicit TDecodeCancelScope(const std::atomic<bool>* flag) : saved_(tDecodeCancel) { tDecodeCancel = flag; }
    ~TDecodeCancelScope() { tDecodeCancel = saved_; }
    TDecodeCancelScope(const TDecodeCancelScope&) = delete;
    TDecodeCancelScope& operator=(const TDecodeCancelScope&) = delete;

private:
    const std::atomic<bool>* saved_;
};

}  // namespace vexlo::ui

// A decode that runs on a worker for someone who may stop wanting it (the quick view's cursor has
// moved on): the readers that take long ask DecodeCancelled() between rows and give up, and the
// caller drops what they return.
//
// The program's end stops them all at once: once the main window has closed, DecodeCancelled() is
// true on every worker, and the end waits for the workers still inside a decode (they are counted
// by their scopes) only a moment before it lets the process go without them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace vexlo::ui {

inline thread_local const std::atomic<bool>* tDecodeCancel = nullptr;
inline std::atomic<bool> gDecodesStopped{false};
inline std::atomic<int> gDecodesRunning{0};

inline bool DecodeCancelled() {
    return gDecodesStopped.load(std::memory_order_relaxed) || (tDecodeCancel && tDecodeCancel->load(std::memory_order_relaxed));
}

// Every decode running or to come is not wanted any more (the program ends).
inline void StopAllDecodes() { gDecodesStopped.store(true); }

// True once no worker is inside a decode's scope, waiting at most `ms` for it.
inline bool DecodesEnded(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (gDecodesRunning.load() > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Makes `flag` the current thread's cancel flag for as long as it lives, and counts the decode
// as running meanwhile.
class TDecodeCancelScope {
public:
    explicit TDecodeCancelScope(const std::atomic<bool>* flag) : saved_(tDecodeCancel) {
        tDecodeCancel = flag;
        gDecodesRunning.fetch_add(1);
    }
    ~TDecodeCancelScope() {
        gDecodesRunning.fetch_sub(1);
        tDecodeCancel = saved_;
    }
    TDecodeCancelScope(const TDecodeCancelScope&) = delete;
    TDecodeCancelScope& operator=(const TDecodeCancelScope&) = delete;

private:
    const std::atomic<bool>* saved_;
};

}  // namespace vexlo::ui

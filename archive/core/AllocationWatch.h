// Allocation failures of a run, whatever catches them on the way.
//
// The engine catches exceptions per entry and goes on with the next one, and many helpers turn a
// failure into "false". An allocation that fails (std::bad_alloc) passes through those catches like
// any other failure and would leave an entry missing or cut in a run that ends as a success. So a
// run counts them where they happen instead: the engine's new-handler adds one to the counter of
// the run whose thread (or worker) asked for the memory, and the run says "Out of memory" and
// fails at its end when the counter moved. One rule for every reader, the lister and the writers.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vexlo::archive {

// While it lives, allocation failures on this thread count in `counter` (nullptr: nowhere). The
// handler is installed on first use; one installed before is still called after counting.
class TAllocationScope {
public:
    explicit TAllocationScope(std::atomic<unsigned>* counter);
    ~TAllocationScope();
    TAllocationScope(const TAllocationScope&) = delete;
    TAllocationScope& operator=(const TAllocationScope&) = delete;

private:
    std::atomic<unsigned>* previous_;
};

// The counter of this thread's run (nullptr outside a run).
std::atomic<unsigned>* CurrentAllocationCounter();

// Counts one allocation failure for this thread's run (a std::bad_alloc thrown without the
// new-handler, e.g. caught at a run's end).
void CountAllocationFailure();

// `f` wrapped for another thread (a worker of this thread's run): its failures count in the run.
template <class F>
auto WithCallersAllocationWatch(F f) {
    return [counter = CurrentAllocationCounter(), f = std::move(f)]() mutable {
        TAllocationScope scope(counter);
        f();
    };
}

// Starts up to `n` worker threads running `f` into `into`, each under the caller's allocation
// watch. A thread the system refuses (no memory for its stack) is done without: answers how many
// started, and the caller works with those (or on its own thread when none). With `needOne`, none
// started counts as the run's allocation failure and the refusal is thrown on.
template <class F>
unsigned StartWorkerThreads(std::vector<std::thread>& into, unsigned n, const F& f, bool needOne) {
    unsigned started = 0;
    try {
        for (; started < n; ++started) into.emplace_back(WithCallersAllocationWatch(f));
    } catch (const std::system_error&) {
        if (started == 0 && needOne) {
            CountAllocationFailure();
            throw;
        }
    }
    return started;
}

}  // namespace vexlo::archive

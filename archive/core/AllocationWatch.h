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
#include <utility>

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

}  // namespace vexlo::archive

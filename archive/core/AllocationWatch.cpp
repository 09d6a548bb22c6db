#include "archive/core/AllocationWatch.h"

#include <malloc.h>

#include <mutex>
#include <new>

namespace vexlo::archive {

namespace {

thread_local std::atomic<unsigned>* tCounter = nullptr;
std::new_handler gPrevious = nullptr;

// Called by operator new while the memory asked for is not there: counted, then the failure goes
// on as it would have (the handler installed before, or std::bad_alloc).
void CountingNewHandler() {
    if (tCounter) tCounter->fetch_add(1, std::memory_order_relaxed);
    if (gPrevious) gPrevious();
    else throw std::bad_alloc();
}

void InstallOnce() {
    static std::once_flag once;
    std::call_once(once, [] { gPrevious = std::set_new_handler(CountingNewHandler); });
}

}  // namespace

TAllocationScope::TAllocationScope(std::atomic<unsigned>* counter) : previous_(tCounter) {
    InstallOnce();
    tCounter = counter;
}

TAllocationScope::~TAllocationScope() { tCounter = previous_; }

std::atomic<unsigned>* CurrentAllocationCounter() { return tCounter; }

void CountAllocationFailure() {
    if (tCounter) tCounter->fetch_add(1, std::memory_order_relaxed);
}

void UseOneAllocatorHeap() { mallopt(M_ARENA_MAX, 1); }

}  // namespace vexlo::archive

// Allocation failures of a run, whatever catches them on the way.
//
// The engine catches exceptions per entry and goes on with the next one, and many helpers turn a
// failure into "false". An allocation that fails (std::bad_alloc) passes through those catches like
// any other failure and would leave an entry missing or cut in a run that ends as a success. So a
// run counts them where they happen instead: the engine's new-handler adds one to the counter of
// the run whose thread (or worker) asked for the memory, and the run says "Out of memory" and
// fails at its end when the counter moved. One rule for every reader, the lister and the writers.
#pragma once

#include <pthread.h>

#include <atomic>
#include <new>
#include <stdexcept>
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

// Runs one piece of a worker's work (a job, a block, or a worker's whole body). An exception that
// escapes it never leaves the thread (which would end the process): a std::bad_alloc (or a length
// the library could not hold) counts as an allocation failure of this thread's run, anything else
// only fails the piece. Answers false when the piece failed: the pool then ends that job as failed
// (or stops, so that whoever waits for it wakes) and the run's end says what happened.
template <class F>
bool RunWorkerPart(F&& part) noexcept {
    try {
        part();
        return true;
    } catch (const std::bad_alloc&) {
        CountAllocationFailure();
    } catch (const std::length_error&) {
        CountAllocationFailure();
    } catch (...) {
    }
    return false;
}

// `f` wrapped for another thread (a worker of this thread's run): its failures count in the run,
// and a failure escaping it calls `onFailure` (the pool's stop, which wakes its waiters) instead of
// ending the process.
template <class F, class G>
auto WithCallersAllocationWatch(F f, G onFailure) {
    return [counter = CurrentAllocationCounter(), f = std::move(f), onFailure = std::move(onFailure)]() mutable {
        TAllocationScope scope(counter);
        if (!RunWorkerPart(f)) onFailure();
    };
}

// Starts up to `n` worker threads running `f` into `into`, each under the caller's allocation
// watch and through RunWorkerPart: every worker thread of the engine starts here. A thread the
// system refuses (no memory for its stack) is done without: answers how many started, and the
// caller works with those (or on its own thread when none). With `needOne`, none started counts as
// the run's allocation failure and the refusal is thrown on. `onFailure` (noexcept) is called on
// the worker's thread when its body failed; it must stop the pool so that nothing waits for it.
template <class F, class G>
unsigned StartWorkerThreads(std::vector<std::thread>& into, unsigned n, const F& f, bool needOne,
                            const G& onFailure) {
    unsigned started = 0;
    try {
        for (; started < n; ++started) into.emplace_back(WithCallersAllocationWatch(f, onFailure));
    } catch (const std::system_error&) {
        if (started == 0 && needOne) {
            CountAllocationFailure();
            throw;
        }
    } catch (const std::bad_alloc&) {
        // No memory for the thread's own state: as a thread the system refused.
        if (started == 0 && needOne) {
            CountAllocationFailure();
            throw;
        }
    }
    return started;
}

// Runs a clean-up step from a destructor (a work file's removal and its journal line): nothing
// escapes it, since a throw out of a destructor ends the process. A step that ran out of memory
// counts as the run's allocation failure; the journal line it could not write names a file that
// is gone already.
template <class F>
void RunCleanup(F&& step) noexcept {
    try {
        step();
    } catch (const std::bad_alloc&) {
        CountAllocationFailure();
    } catch (const std::length_error&) {
        CountAllocationFailure();
    } catch (...) {
    }
}

// For a program whose work is the engine's runs (vexlo-arc, the self-extractor), called first in
// main: every thread allocates from the one process heap. The C library otherwise gives each new
// thread that allocates a heap of its own and reserves 64 MB of address space for it, so eight
// workers held some 450 MB of address space whatever their work, and under an address-space limit
// a run needing 40 MB failed for want of it. Small blocks still come from each thread's own cache
// in front of the heap.
void UseOneAllocatorHeap();

// State a thread keeps for itself from one piece of work to the next (a codec's tables), freed
// when the thread ends. Not a `thread_local` with a destructor: the C++ runtime registers such a
// destructor at the first use on each thread with an allocation of its own, and a failure of that
// allocation ends the process. A thread-specific key's slot is part of the thread, so the only
// allocation here is the object's own, and its failure is thrown as std::bad_alloc like any other.
// Instances live at namespace scope (one key each for the life of the process).
template <class T>
class TThreadOwned {
public:
    TThreadOwned() {
        if (pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }) != 0) throw std::bad_alloc();
    }
    TThreadOwned(const TThreadOwned&) = delete;
    TThreadOwned& operator=(const TThreadOwned&) = delete;

    // This thread's object, made at its first use here.
    T& Get() {
        if (void* p = pthread_getspecific(key_)) return *static_cast<T*>(p);
        T* t = new T();
        if (pthread_setspecific(key_, t) != 0) {
            delete t;
            throw std::bad_alloc();
        }
        return *t;
    }

private:
    pthread_key_t key_{};
};

}  // namespace vexlo::archive

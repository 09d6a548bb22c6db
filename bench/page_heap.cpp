// The page heap against glibc malloc on the same churn workload (random sizes, frees and resizes
// from one seeded sequence), and the cost of one ReleaseUnusedPages (malloc_trim) on a fragmented
// 200 MB heap. Prints times, ratios (page heap time / malloc time) and resident sizes.
// Usage: bench_page_heap [operations]
#include "platform/PageHeap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace vp = vexlo::platform;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The same sequence for both allocators: allocate, free and resize at random among 4096 slots.
template <class Get, class Free, class Resize>
double Churn(long operations, Get get, Free release, Resize resize) {
    std::mt19937 rng(7);
    std::vector<void*> slots(4096, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < operations; ++i) {
        void*& slot = slots[rng() % slots.size()];
        const size_t n = rng() % 8 == 0 ? 1024 + rng() % 65536 : 16 + rng() % 512;
        if (!slot) {
            slot = get(n);
            if (slot) static_cast<char*>(slot)[0] = 1;
        } else if (rng() % 4 == 0) {
            if (void* p = resize(slot, n)) slot = p;
        } else {
            release(slot);
            slot = nullptr;
        }
    }
    for (void* p : slots)
        if (p) release(p);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const long operations = argc > 1 ? std::atol(argv[1]) : 5000000;
    std::vector<double> heapRuns, mallocRuns;
    for (int run = 0; run < 5; ++run) {  // alternating runs, medians compared
        vp::TPageHeap heap;
        if (heap.Install(0, size_t(1) << 30) != 0) return 1;
        heapRuns.push_back(Churn(
            operations, [&](size_t n) { return heap.Get(n); }, [&](void* p) { heap.Free(p); },
            [&](void* p, size_t n) { return heap.Resize(p, n); }));
        mallocRuns.push_back(Churn(
            operations, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); },
            [](void* p, size_t n) { return std::realloc(p, n); }));
    }
    std::sort(heapRuns.begin(), heapRuns.end());
    std::sort(mallocRuns.begin(), mallocRuns.end());
    const double h = heapRuns[2], m = mallocRuns[2];
    std::printf("churn, %ld operations: page heap %.3f s, malloc %.3f s, ratio %.2f (page heap / malloc)\n",
                operations, h, m, h / m);

    // A fragmented 200 MB heap: every 64th block of 64 KB stays, the rest is freed.
    constexpr size_t kBlock = 64 * 1024, kCount = 3200;
    std::vector<char*> blocks;
    for (size_t i = 0; i < kCount; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        std::memset(blocks.back(), 1, kBlock);
    }
    for (size_t i = 0; i < kCount; ++i)
        if (i % 64 != 63) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    const uint64_t before = vp::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    vp::ReleaseUnusedPages(0);
    const double trim = Seconds(start);
    std::printf("ReleaseUnusedPages on a fragmented 200 MB heap: %.2f ms, resident %llu MB -> %llu MB\n", trim * 1000,
                (unsigned long long)(before >> 20), (unsigned long long)(vp::ResidentBytes() >> 20));
    for (char* b : blocks) std::free(b);
    return 0;
}

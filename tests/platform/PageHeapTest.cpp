#include "platform/PageHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace vp = vexlo::platform;

namespace {

constexpr size_t kMB = 1024 * 1024;

struct Heap {
    Heap(size_t reserve = 64 * kMB) { EXPECT_EQ(h.Install(0, reserve), 0); }
    vp::TPageHeap h;
};

}  // namespace

TEST(PageHeap, BlockSizesAlignmentAndRefusals) {
    Heap heap;
    const std::pair<size_t, size_t> sizes[] = {{0, 32}, {28, 32}, {29, 64}, {60, 64}, {61, 128}, {65532, 65536}, {65533, 131072}};
    for (auto [n, block] : sizes) {
        void* p = heap.h.Get(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(heap.h.BlockSizeOf(p), block) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << n;
    }
    EXPECT_EQ(heap.h.Get(vp::TPageHeap::kMaxRequest + 1), nullptr);  // refused before rounding
    EXPECT_EQ(heap.h.Get(size_t(-1)), nullptr);
    EXPECT_EQ(heap.h.Get(128 * kMB), nullptr);                        // larger than the heap
    EXPECT_EQ(heap.h.Install(0, kMB), -1);                            // already installed
    vp::TPageHeap none;
    EXPECT_EQ(none.Get(10), nullptr);
    EXPECT_EQ(none.ReleasePages(), -1);
    EXPECT_EQ(none.Remove(), -1);
}

TEST(PageHeap, NeighboursMergeAndExactSizesComeBackFromTheirBin) {
    Heap heap;
    void* a = heap.h.Get(100);
    void* b = heap.h.Get(100);
    void* c = heap.h.Get(100);
    void* d = heap.h.Get(100);  // keeps c away from the free rest of the heap
    ASSERT_TRUE(a && b && c && d);
    const size_t before = heap.h.Regions().size();
    // Free then Get of the same size: the same address, from the bin.
    ASSERT_EQ(heap.h.Free(b), 0);
    EXPECT_TRUE(heap.h.Regions().front().inBin);
    EXPECT_EQ(heap.h.Get(100), b);
    // a, c, then b between them: one region, in no bin.
    ASSERT_EQ(heap.h.Free(a), 0);
    ASSERT_EQ(heap.h.Free(c), 0);
    ASSERT_EQ(heap.h.Free(b), 0);
    const auto regions = heap.h.Regions();
    ASSERT_EQ(regions.size(), before + 1);
    EXPECT_EQ(regions.front().start, reinterpret_cast<uintptr_t>(a) - 4);
    EXPECT_EQ(regions.front().size, 3 * 128u);
    EXPECT_FALSE(regions.front().inBin);
    // A second free of the same block changes nothing.
    EXPECT_EQ(heap.h.Free(b), -1);
    EXPECT_EQ(heap.h.Regions().size(), regions.size());
    EXPECT_EQ(heap.h.Regions().front().size, regions.front().size);
}

TEST(PageHeap, ResizeKeepsThePointerWhenItCanAndTheDataAlways) {
    Heap heap;
    char* p = static_cast<char*>(heap.h.Get(20));
    std::memcpy(p, "twenty bytes of data", 20);
    EXPECT_EQ(heap.h.Resize(p, 25), p);  // same 32-byte block
    // Free space follows: growing stays in place.
    char* grown = static_cast<char*>(heap.h.Resize(p, 1000));
    EXPECT_EQ(grown, p);
    EXPECT_EQ(heap.h.BlockSizeOf(grown), 1024u);
    EXPECT_EQ(std::memcmp(grown, "twenty bytes of data", 20), 0);
    // A neighbour behind it: growing moves the block, with its data.
    void* wall = heap.h.Get(10);
    char* moved = static_cast<char*>(heap.h.Resize(grown, 5000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, grown);
    EXPECT_EQ(std::memcmp(moved, "twenty bytes of data", 20), 0);
    // Shrinking keeps the pointer and frees the tail.
    EXPECT_EQ(heap.h.Resize(moved, 100), moved);
    EXPECT_EQ(heap.h.BlockSizeOf(moved), 128u);
    EXPECT_EQ(heap.h.Resize(moved, vp::TPageHeap::kMaxRequest + 1), nullptr);
    EXPECT_EQ(heap.h.BlockSizeOf(moved), 128u);
    EXPECT_EQ(heap.h.Free(wall), 0);
    EXPECT_EQ(heap.h.Free(moved), 0);
}

TEST(PageHeap, PagesOfALargeFreeRegionGoBackAndReturnOnDemand) {
    Heap heap;
    void* low = heap.h.Get(100);
    void* big = heap.h.Get(kMB);  // a 2 MB block
    void* high = heap.h.Get(100);
    ASSERT_TRUE(low && big && high);
    std::memset(big, 7, kMB);
    const size_t first = heap.h.PageOf(big) + 1, last = heap.h.PageOf(static_cast<char*>(big) + kMB) - 1;
    for (size_t p = first; p <= last; ++p) ASSERT_TRUE(heap.h.PageCommitted(p)) << p;
    ASSERT_EQ(heap.h.Free(big), 0);
    ASSERT_EQ(heap.h.ReleasePages(), 0);
    for (size_t p = first; p <= last; ++p) EXPECT_FALSE(heap.h.PageCommitted(p)) << p;
    EXPECT_TRUE(heap.h.PageCommitted(heap.h.PageOf(low)));  // the page holding a live block stays
    void* again = heap.h.Get(kMB);
    ASSERT_EQ(again, big);
    std::memset(again, 9, kMB);  // committed again: writable
    for (size_t p = first; p <= last; ++p) EXPECT_TRUE(heap.h.PageCommitted(p)) << p;
}

// Random Get/Free/Resize against a shadow model: blocks never overlap, stay 32-byte aligned and
// keep their contents.
TEST(PageHeap, RandomWorkloadAgreesWithAShadowModel) {
    Heap heap(256 * kMB);
    std::mt19937 rng(20261214);
    std::map<char*, std::pair<size_t, uint8_t>> live;  // pointer -> (size, fill byte)
    auto fill = [](char* p, size_t n, uint8_t v) { std::memset(p, v, n); };
    auto intact = [](const char* p, size_t n, uint8_t v) {
        for (size_t i = 0; i < n; ++i)
            if (uint8_t(p[i]) != v) return false;
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        const int op = int(rng() % 10);
        if (op < 5 || live.empty()) {
            const size_t n = rng() % 4 == 0 ? rng() % 200000 : rng() % 300;
            char* p = static_cast<char*>(heap.h.Get(n));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
            auto next = live.lower_bound(p);
            if (next != live.end()) ASSERT_LE(p + n, next->first);
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second.first, p);
            }
            const uint8_t v = uint8_t(rng());
            fill(p, n, v);
            live[p] = {n, v};
            continue;
        }
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        auto [p, info] = *it;
        ASSERT_TRUE(intact(p, info.first, info.second)) << step;
        if (op < 8) {
            ASSERT_EQ(heap.h.Free(p), 0);
            live.erase(it);
        } else {
            const size_t n = rng() % 2 ? info.first / 2 : info.first * 2 + 10;
            char* q = static_cast<char*>(heap.h.Resize(p, n));
            ASSERT_NE(q, nullptr);
            ASSERT_TRUE(intact(q, std::min(n, info.first), info.second)) << step;
            live.erase(it);
            fill(q, n, info.second);
            live[q] = {n, info.second};
        }
        if (step % 2000 == 0) ASSERT_EQ(heap.h.ReleasePages(), 0);
    }
    for (auto& [p, info] : live) {
        ASSERT_TRUE(intact(p, info.first, info.second));
        ASSERT_EQ(heap.h.Free(p), 0);
    }
    // Everything freed: one region, the whole heap.
    EXPECT_EQ(heap.h.Regions().size(), 1u);
}

// The process heap gives freed pages back: about 200 MB of freed blocks, kept from the top of the
// heap by a few live ones, leave the resident size once ReleaseUnusedPages runs.
TEST(PageHeap, ReleaseUnusedPagesShrinksTheResidentSize) {
    if (vp::ResidentBytes() == 0) GTEST_SKIP() << "no /proc/self/smaps_rollup";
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
    EXPECT_GT(vp::ProcessHeapFigures().held, vp::ProcessHeapFigures().inUse);
    ASSERT_EQ(vp::ReleaseUnusedPages(0), 0);
    const uint64_t after = vp::ResidentBytes();
    EXPECT_LT(after + 100 * kMB, before) << before << " -> " << after;
    for (char* b : blocks) std::free(b);
}

// Memory: the release of unused heap pages to the system, the heap figures for the about box, and
// TPageHeap, a page heap of its own (one reserved range committed in 64 KB pages, power-of-two
// blocks, exact-size bins, address-ordered free regions described outside the heap, and the
// release of whole pages inside large free regions).
//
// The page heap is not the process's allocator: replacing malloc in a Qt program would cap the
// heap at the reserve and mix allocators across libraries. It is a class for callers that want
// its behaviour (arenas that hand pages back when idle), and the process itself gives memory back
// through ReleaseUnusedPages (malloc_trim).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vexlo::platform {

// Hands the process heap's free pages back to the system (malloc_trim). Calls within
// `minIntervalMs` of the last one that ran do nothing (idle events come in bursts). 0 when it ran
// or was skipped, -1 on failure.
int ReleaseUnusedPages(int minIntervalMs = 1000);
// The same on a worker thread (malloc_trim of a large fragmented heap takes a while), for idle
// hooks: returns at once; a call while one runs does nothing.
void ReleaseUnusedPagesInBackground(int minIntervalMs = 1000);

// Bytes the process heap has handed out and holds (mallinfo2: in use, and in use plus free).
struct HeapFigures {
    uint64_t inUse = 0;
    uint64_t held = 0;
};
HeapFigures ProcessHeapFigures();

// Readies [data, data + size), memory that is about to be filled from its start across
// megabytes, for few page faults (a page fault is costly on a virtual machine): huge pages are
// asked for behind its whole 2 MiB blocks (transparent huge pages, "madvise" mode), so those take
// a fault per 2 MiB instead of one per page. With `readyHead`, the pages before the first such
// block are made present now in one call (MADV_POPULATE_WRITE): for memory sure to be filled that
// far. Best effort.
void AdviseHugePages(void* data, size_t size, bool readyHead = false);

// Resident set size of this process in bytes (/proc/self/smaps_rollup Rss), 0 when unknown.
uint64_t ResidentBytes();

class TPageHeap {
public:
    static constexpr size_t kPage = 65536;
    static constexpr size_t kMaxRequest = size_t(1) << 30;  // larger requests are refused
    static constexpr size_t kDescriptors = 65536;
    static constexpr int kBins = 31;

    TPageHeap() = default;
    ~TPageHeap();
    TPageHeap(const TPageHeap&) = delete;
    TPageHeap& operator=(const TPageHeap&) = delete;

    // Reserves `reserve` bytes (rounded up to 512 KB) and commits the first `initialCommit`
    // (at least one page). 0 on success, -1 when already installed or the system refuses.
    int Install(size_t initialCommit, size_t reserve);
    // Releases the whole range. 0, or -1 when not installed.
    int Remove();
    bool Installed() const { return base_ != nullptr; }

    // At least n bytes, 32-byte aligned; null when the heap cannot serve it.
    void* Get(size_t n);
    // 0 when the block was taken back; -1 for a block that overlaps free space (a second free) or
    // when no descriptor is left. Blocks this heap did not hand out go to free().
    int Free(void* p);
    // The resized block (the same one when possible), or null (the block stays valid). Blocks
    // this heap did not hand out go to realloc().
    void* Resize(void* p, size_t n);
    // Decommits the whole pages inside free regions of 128 KB or more. 0, or -1 when not
    // installed or a decommit fails.
    int ReleasePages();

    // Inspection (tests).
    struct RegionInfo {
        uintptr_t start;
        size_t size;
        bool inBin;
    };
    std::vector<RegionInfo> Regions() const;
    bool Owns(const void* p) const;
    size_t BlockSizeOf(const void* p) const;  // the block's size from its header
    bool PageCommitted(size_t page) const;    // page index from the heap's base
    size_t PageOf(const void* p) const;
    static size_t BlockSizeFor(size_t n);     // the power of two a request of n bytes takes

private:
    struct Region {
        uintptr_t start = 0;
        size_t size = 0;
        Region* prev = nullptr;
        Region* next = nullptr;
        Region* binPrev = nullptr;
        Region* binNext = nullptr;
        bool inBin = false;
    };

    Region* TakeDescriptor();
    void GiveDescriptor(Region* r);
    void BinInsert(Region* r);
    void BinRemove(Region* r);
    void Unlink(Region* r);
    void LinkBetween(Region* r, Region* before, Region* after);
    Region* LastStartingAtOrBelow(uintptr_t h) const;
    bool CommitRange(uintptr_t first, uintptr_t last);  // the pages holding bytes first..last
    void* GetLocked(size_t n);
    int FreeLocked(void* p);
    // The block header at p - 4, when p can be a block of this heap (0 otherwise).
    size_t HeaderOf(const void* p) const;

    mutable std::recursive_mutex lock_;
    uint8_t* base_ = nullptr;
    size_t reserve_ = 0;
    uintptr_t heapStart_ = 0, heapEnd_ = 0;
    std::vector<uint64_t> committed_;  // one bit per page
    Region* descriptors_ = nullptr;    // kDescriptors of them, mapped apart from the heap
    std::vector<Region*> freeDescriptors_;
    Region* freeHead_ = nullptr;
    Region* freeTail_ = nullptr;
    Region* bins_[kBins] = {};
};

}  // namespace vexlo::platform

#include "platform/PageHeap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace vexlo::platform {

int ReleaseUnusedPages(int minIntervalMs) {
    static std::mutex lock;
    static std::chrono::steady_clock::time_point last{};
    static bool ran = false;
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (ran && now - last < std::chrono::milliseconds(minIntervalMs)) return 0;
    ran = true;
    last = now;
    malloc_trim(0);
    return 0;
}

void ReleaseUnusedPagesInBackground(int minIntervalMs) {
    static std::atomic<bool> running{false};
    static std::atomic<int64_t> lastStart{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    if (lastStart != 0 && now - lastStart < minIntervalMs) return;
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true)) return;
    lastStart = now;
    std::thread([] {
        malloc_trim(0);
        running = false;
    }).detach();
}

HeapFigures ProcessHeapFigures() {
    const struct mallinfo2 m = mallinfo2();
    HeapFigures f;
    f.inUse = uint64_t(m.uordblks) + uint64_t(m.hblkhd);
    f.held = uint64_t(m.arena) + uint64_t(m.hblkhd);
    return f;
}

void AdviseHugePages(void* data, size_t size, bool readyHead) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;   // Linux 5.14; older kernels refuse it (EINVAL)
#endif
    constexpr uintptr_t kPage = 4096, kHuge = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data), end = start + size;
    const uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = end & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    // The head: whole pages only (the first one may hold the allocator's own data).
    const uintptr_t head = (start + kPage - 1) & ~(kPage - 1), headEnd = std::min(from, end) & ~(kPage - 1);
    if (readyHead && headEnd > head) ::madvise(reinterpret_cast<void*>(head), headEnd - head, MADV_POPULATE_WRITE);
}

uint64_t ResidentBytes() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    uint64_t kb = 0;
    while (in >> key) {
        if (key == "Rss:") {
            in >> kb;
            return kb * 1024;
        }
        std::getline(in, key);
    }
    return 0;
}

namespace {

constexpr size_t kBlockAlign = 32;
constexpr size_t kHeader = 4;        // the block's size, 32 bits (blocks never exceed 2^30)
constexpr size_t kReserveStep = 524288;
constexpr size_t kReleaseMinimum = 131072;

int Log2(size_t v) {
    int k = 0;
    while ((size_t(1) << k) < v) ++k;
    return k;
}

bool PowerOfTwo(size_t v) { return v && !(v & (v - 1)); }

}  // namespace

TPageHeap::~TPageHeap() { Remove(); }

size_t TPageHeap::BlockSizeFor(size_t n) {
    size_t size = kBlockAlign;
    while (size < n + kHeader) size <<= 1;
    return size;
}

int TPageHeap::Install(size_t initialCommit, size_t reserve) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (base_ || reserve == 0 || reserve > (size_t(1) << 40)) return -1;
    reserve = (reserve + kReserveStep - 1) / kReserveStep * kReserveStep;
    void* range = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return -1;
    void* desc = mmap(nullptr, sizeof(Region) * kDescriptors, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (desc == MAP_FAILED) {
        munmap(range, reserve);
        return -1;
    }
    size_t commit = initialCommit < kPage ? kPage : initialCommit;
    if (commit > reserve) commit = reserve;
    commit = (commit + kPage - 1) / kPage * kPage;
    if (mprotect(range, commit, PROT_READ | PROT_WRITE) != 0) {
        munmap(range, reserve);
        munmap(desc, sizeof(Region) * kDescriptors);
        return -1;
    }
    base_ = static_cast<uint8_t*>(range);
    reserve_ = reserve;
    descriptors_ = new (desc) Region[kDescriptors];
    freeDescriptors_.clear();
    freeDescriptors_.reserve(kDescriptors);
    for (size_t i = kDescriptors; i-- > 0;) freeDescriptors_.push_back(&descriptors_[i]);
    committed_.assign((reserve / kPage + 63) / 64, 0);
    for (size_t p = 0; p < commit / kPage; ++p) committed_[p / 64] |= uint64_t(1) << (p % 64);
    // The first block starts 4 bytes before a 32-byte boundary: every pointer handed out is
    // 32-byte aligned.
    heapStart_ = reinterpret_cast<uintptr_t>(base_) + kBlockAlign - kHeader;
    heapEnd_ = reinterpret_cast<uintptr_t>(base_) + reserve;
    Region* all = TakeDescriptor();
    all->start = heapStart_;
    all->size = heapEnd_ - heapStart_;
    freeHead_ = freeTail_ = all;
    std::fill(std::begin(bins_), std::end(bins_), nullptr);
    return 0;
}

int TPageHeap::Remove() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!base_) return -1;
    const bool ok = munmap(base_, reserve_) == 0;
    munmap(descriptors_, sizeof(Region) * kDescriptors);
    base_ = nullptr;
    descriptors_ = nullptr;
    freeDescriptors_.clear();
    committed_.clear();
    freeHead_ = freeTail_ = nullptr;
    std::fill(std::begin(bins_), std::end(bins_), nullptr);
    return ok ? 0 : -1;
}

TPageHeap::Region* TPageHeap::TakeDescriptor() {
    if (freeDescriptors_.empty()) return nullptr;
    Region* r = freeDescriptors_.back();
    freeDescriptors_.pop_back();
    *r = Region{};
    return r;
}

void TPageHeap::GiveDescriptor(Region* r) { freeDescriptors_.push_back(r); }

void TPageHeap::BinInsert(Region* r) {
    const int k = Log2(r->size);
    if (k >= kBins || !PowerOfTwo(r->size)) return;
    r->binPrev = nullptr;
    r->binNext = bins_[k];
    if (bins_[k]) bins_[k]->binPrev = r;
    bins_[k] = r;
    r->inBin = true;
}

void TPageHeap::BinRemove(Region* r) {
    if (!r->inBin) return;
    const int k = Log2(r->size);
    if (r->binPrev) r->binPrev->binNext = r->binNext;
    else bins_[k] = r->binNext;
    if (r->binNext) r->binNext->binPrev = r->binPrev;
    r->binPrev = r->binNext = nullptr;
    r->inBin = false;
}

void TPageHeap::Unlink(Region* r) {
    BinRemove(r);
    if (r->prev) r->prev->next = r->next;
    else freeHead_ = r->next;
    if (r->next) r->next->prev = r->prev;
    else freeTail_ = r->prev;
    r->prev = r->next = nullptr;
}

void TPageHeap::LinkBetween(Region* r, Region* before, Region* after) {
    r->prev = before;
    r->next = after;
    if (before) before->next = r;
    else freeHead_ = r;
    if (after) after->prev = r;
    else freeTail_ = r;
}

TPageHeap::Region* TPageHeap::LastStartingAtOrBelow(uintptr_t h) const {
    Region* r = freeTail_;
    while (r && r->start > h) r = r->prev;
    return r;
}

bool TPageHeap::CommitRange(uintptr_t first, uintptr_t last) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
    size_t p0 = (first - base) / kPage, p1 = (last - base) / kPage;
    // From the first page that is not committed to the last one that is not (after it).
    while (p0 <= p1 && PageCommitted(p0)) ++p0;
    if (p0 > p1) return true;
    while (p1 > p0 && PageCommitted(p1)) --p1;
    if (mprotect(base_ + p0 * kPage, (p1 - p0 + 1) * kPage, PROT_READ | PROT_WRITE) != 0) return false;
    for (size_t p = p0; p <= p1; ++p) committed_[p / 64] |= uint64_t(1) << (p % 64);
    return true;
}

bool TPageHeap::PageCommitted(size_t page) const {
    return page / 64 < committed_.size() && (committed_[page / 64] >> (page % 64)) & 1;
}

size_t TPageHeap::PageOf(const void* p) const {
    return (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_)) / kPage;
}

bool TPageHeap::Owns(const void* p) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return base_ && a >= heapStart_ + kHeader && a < heapEnd_;
}

size_t TPageHeap::HeaderOf(const void* p) const {
    if (!Owns(p)) return 0;
    const uintptr_t h = reinterpret_cast<uintptr_t>(p) - kHeader;
    if ((h - heapStart_) % kBlockAlign != 0 || !PageCommitted(PageOf(reinterpret_cast<void*>(h)))) return 0;
    uint32_t size = 0;
    std::memcpy(&size, reinterpret_cast<void*>(h), sizeof size);
    if (!PowerOfTwo(size) || size < kBlockAlign || h + size > heapEnd_) return 0;
    return size;
}

size_t TPageHeap::BlockSizeOf(const void* p) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return HeaderOf(p);
}

void* TPageHeap::Get(size_t n) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return GetLocked(n);
}

void* TPageHeap::GetLocked(size_t n) {
    if (!base_ || n > kMaxRequest) return nullptr;
    const size_t size = BlockSizeFor(n);
    if (size > heapEnd_ - heapStart_) return nullptr;
    Region* r = bins_[Log2(size)];
    if (!r)
        for (r = freeHead_; r && r->size < size;) r = r->next;
    if (!r) return nullptr;
    if (!CommitRange(r->start, r->start + size - 1)) return nullptr;
    const uintptr_t h = r->start;
    const uint32_t header = uint32_t(size);
    std::memcpy(reinterpret_cast<void*>(h), &header, sizeof header);
    if (r->size > size) {
        BinRemove(r);
        r->start += size;
        r->size -= size;
    } else {
        Unlink(r);
        GiveDescriptor(r);
    }
    return reinterpret_cast<void*>(h + kHeader);
}

int TPageHeap::Free(void* p) {
    if (!p) return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!Owns(p)) {
        std::free(p);
        return 0;
    }
    return FreeLocked(p);
}

int TPageHeap::FreeLocked(void* p) {
    const size_t size = HeaderOf(p);
    if (!size) return -1;
    const uintptr_t h = reinterpret_cast<uintptr_t>(p) - kHeader;
    Region* before = LastStartingAtOrBelow(h);
    Region* after = before ? before->next : freeHead_;
    if (before && before->start + before->size > h) return -1;  // inside free space: freed twice
    if (after && after->start < h + size) return -1;
    if (before && before->start + before->size == h) {
        if (after && after->start == h + size) {
            BinRemove(before);
            BinRemove(after);
            after->start = before->start;
            after->size += before->size + size;
            Unlink(before);
            GiveDescriptor(before);
        } else {
            BinRemove(before);
            before->size += size;
        }
        return 0;
    }
    if (after && after->start == h + size) {
        BinRemove(after);
        after->start = h;
        after->size += size;
        return 0;
    }
    Region* r = TakeDescriptor();
    if (!r) return -1;
    r->start = h;
    r->size = size;
    LinkBetween(r, before, after);
    BinInsert(r);
    return 0;
}

void* TPageHeap::Resize(void* p, size_t n) {
    if (!p) return Get(n);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!Owns(p)) return n > kMaxRequest ? nullptr : std::realloc(p, n);
    const size_t old = HeaderOf(p);
    if (!old || n > kMaxRequest) return nullptr;
    const size_t wanted = BlockSizeFor(n);
    if (wanted == old) return p;
    const uintptr_t h = reinterpret_cast<uintptr_t>(p) - kHeader;
    Region* before = LastStartingAtOrBelow(h);
    Region* after = before ? before->next : freeHead_;
    if (before && before->start + before->size > h) return nullptr;
    if (after && after->start < h + old) return nullptr;
    if (after && after->start == h + old && old + after->size >= wanted) {
        if (wanted > old && !CommitRange(after->start, h + wanted - 1)) return nullptr;
        BinRemove(after);
        after->size = after->size + old - wanted;
        const uint32_t header = uint32_t(wanted);
        std::memcpy(reinterpret_cast<void*>(h), &header, sizeof header);
        if (after->size == 0) {
            Unlink(after);
            GiveDescriptor(after);
        } else {
            after->start = h + wanted;
        }
        return p;
    }
    if (wanted > old) {
        void* moved = GetLocked(n);
        if (!moved) return nullptr;
        std::memcpy(moved, p, old - kHeader);
        FreeLocked(p);
        return moved;
    }
    Region* r = TakeDescriptor();
    if (!r) return nullptr;
    r->start = h + wanted;
    r->size = old - wanted;
    LinkBetween(r, before, after);
    const uint32_t header = uint32_t(wanted);
    std::memcpy(reinterpret_cast<void*>(h), &header, sizeof header);
    return p;
}

int TPageHeap::ReleasePages() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!base_) return -1;
    const uintptr_t base = reinterpret_cast<uintptr_t>(base_);
    for (Region* r = freeHead_; r; r = r->next) {
        if (r->size < kReleaseMinimum) continue;
        size_t p0 = (r->start - base + kPage - 1) / kPage;
        const size_t end = (r->start + r->size - base) / kPage;  // first page not wholly inside
        while (p0 < end && !PageCommitted(p0)) ++p0;
        if (p0 >= end) continue;
        size_t p1 = end - 1;
        while (p1 > p0 && !PageCommitted(p1)) --p1;
        uint8_t* at = base_ + p0 * kPage;
        const size_t bytes = (p1 - p0 + 1) * kPage;
        if (madvise(at, bytes, MADV_DONTNEED) != 0 || mprotect(at, bytes, PROT_NONE) != 0) return -1;
        for (size_t p = p0; p <= p1; ++p) committed_[p / 64] &= ~(uint64_t(1) << (p % 64));
    }
    return 0;
}

std::vector<TPageHeap::RegionInfo> TPageHeap::Regions() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<RegionInfo> out;
    for (const Region* r = freeHead_; r; r = r->next) out.push_back({r->start, r->size, r->inBin});
    return out;
}

}  // namespace vexlo::platform

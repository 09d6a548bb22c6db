#include "archive/codecs/BZip2Parallel.h"
#include "archive/core/AllocationWatch.h"
#include "archive/core/EngineLibraries.h"

#include <bzlib.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;
constexpr uint64_t kMagicMask = 0xFFFFFFFFFFFFULL;
constexpr size_t kChunk = 256 << 10;
// The output a decoded block may keep while it waits for the writer (a block of 900,000 symbols
// with a few runs fits). Runs stretch a block up to about 45-fold (a stream of zeros): such a
// block is not kept; the rest is decoded sequentially, whose memory does not grow with a block's
// output and which is as fast there (the time goes into writing out the runs, not into the
// blocks' sorting).
constexpr size_t kKeepBlockOut = size_t(3) << 19;
// The memory of the blocks being decoded (each a block's tables, 3.6 MB at most, and its output)
// and of those waiting for the writer: a worker takes no further piece past it (the one the
// writer waits for is always taken). So the decoder stays within a few tens of megabytes whatever
// the blocks hold and however many processors there are.
constexpr uint64_t kDecodingCost = kKeepBlockOut + 3600000;
constexpr uint64_t kDecodeBudget = uint64_t(28) << 20;
// The input read ahead (pieces cut and not yet written, a block of incompressible data is about
// 900 KB) counts in the same budget: the reader cuts no further piece past it, unless the writer
// waits for that very piece.
// Pieces (blocks and stream ends) taken together in the judgement of their size, and the bytes in
// and out a piece averages below which the rest of the input is decoded sequentially.
constexpr uint64_t kSmallWindow = 64;
constexpr uint64_t kSmallPiece = 16 << 10;

// A byte vector whose growth leaves the new bytes uninitialised (the decoder writes them).
template <class T>
struct NoInitAlloc : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInitAlloc<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using Buffer = std::vector<uint8_t, NoInitAlloc<uint8_t>>;

// libbz2's tables (3.6 MB for 900 KB blocks) are kept by each worker thread from one block to the
// next instead of being mapped, faulted in and unmapped again for every block. Large ones are
// mapped here rather than taken from the allocator, so that they go back to the system when the
// worker ends (a freed large block would otherwise raise the allocator's mapping threshold and
// stay in its heaps for the rest of the process).
constexpr size_t kMappedFrom = size_t(256) << 10;
constexpr size_t kAllocHeader = 16;

void* RawAlloc(size_t n) {
    if (n + kAllocHeader < kMappedFrom) return std::malloc(n + kAllocHeader);
    void* p = mmap(nullptr, n + kAllocHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void RawFree(void* p, size_t n) {
    if (n + kAllocHeader < kMappedFrom) std::free(p);
    else munmap(p, n + kAllocHeader);
}

// Called by libbz2 (C): nothing may be thrown through it. The list's room is taken when the cache
// is made, so keeping a freed block never allocates; a thread that could not make its cache maps
// and unmaps each block as it comes.
struct AllocCache {
    static constexpr size_t kKept = 8;
    std::vector<std::pair<size_t, void*>> free;
    AllocCache() { free.reserve(kKept + 1); }
    ~AllocCache() {
        for (auto& f : free) RawFree(f.second, f.first);
    }
};
TThreadOwned<AllocCache> tCache;

AllocCache* ThisThreadsCache() noexcept {
    try {
        return &tCache.Get();
    } catch (...) {
        return nullptr;
    }
}

void* CachedAlloc(void*, int items, int size) {
    const size_t n = size_t(items) * size_t(size);
    if (AllocCache* cache = ThisThreadsCache()) {
        for (size_t i = 0; i < cache->free.size(); ++i) {
            if (cache->free[i].first == n) {
                void* p = cache->free[i].second;
                cache->free.erase(cache->free.begin() + ptrdiff_t(i));
                return static_cast<char*>(p) + kAllocHeader;
            }
        }
    }
    void* p = RawAlloc(n);
    if (!p) return nullptr;
    *static_cast<size_t*>(p) = n;
    return static_cast<char*>(p) + kAllocHeader;
}

void CachedFree(void*, void* q) {
    if (!q) return;
    void* p = static_cast<char*>(q) - kAllocHeader;
    AllocCache* cache = ThisThreadsCache();
    if (!cache) {
        RawFree(p, *static_cast<size_t*>(p));
        return;
    }
    cache->free.emplace_back(*static_cast<size_t*>(p), p);
    if (cache->free.size() > AllocCache::kKept) {
        RawFree(cache->free.front().second, cache->free.front().first);
        cache->free.erase(cache->free.begin());
    }
}

// Bits, the first one the top bit of bytes[0].
struct Bits {
    std::vector<uint8_t> bytes;
    uint64_t n = 0;

    void PushBits(uint64_t value, unsigned count) {   // the low `count` bits of value, top first
        for (unsigned i = count; i-- > 0;) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
            ++n;
        }
    }
    void Append(const Bits& b) {
        const uint64_t whole = b.n / 8;
        const unsigned o = unsigned(n % 8);
        bytes.reserve(bytes.size() + b.bytes.size() + 1);
        if (o == 0) {
            bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.begin() + ptrdiff_t(whole));
        } else {
            for (uint64_t i = 0; i < whole; ++i) {
                bytes.back() |= uint8_t(b.bytes[i] >> o);
                bytes.push_back(uint8_t(b.bytes[i] << (8 - o)));
            }
        }
        n += whole * 8;
        if (b.n % 8) PushBits(b.bytes[whole] >> (8 - b.n % 8), unsigned(b.n % 8));
    }
    uint64_t Get(uint64_t at, unsigned count) const {   // `count` bits from bit `at` (count <= 57)
        uint64_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint64_t k = at + i;
            v = v << 1 | ((bytes[k / 8] >> (7 - k % 8)) & 1);
        }
        return v;
    }
};

enum class Kind { Block, End };

struct Piece {
    uint64_t index = 0;
    uint64_t start = 0, end = 0;   // absolute bit positions in the input
    Kind kind = Kind::Block;
    bool atEof = false;            // the piece runs to the end of the input
    int level = 9;                 // the block-size digit of the stream the reader took it to be in
    Bits bits;
    // Filled by a worker.
    bool decoded = false, ok = false;
    bool tooLong = false;    // its output runs past what a piece may keep
    uint64_t held = 0;       // bytes of `out` counted against the budget
    uint64_t heldIn = 0;     // bytes of `bits` counted against it
    Buffer out;
};

uint32_t BlockCrc(const Bits& b) { return uint32_t(b.Get(48, 32)); }

// The one-block stream a piece decodes as: the header of a stream of `level`, the piece, the end
// signature and the block's CRC as the stream's.
Bits OneBlockStream(const Bits& piece, int level) {
    Bits s;
    s.bytes = {'B', 'Z', 'h', uint8_t('0' + level)};
    s.n = 32;
    s.Append(piece);
    s.PushBits(kEndMagic, 48);
    s.PushBits(BlockCrc(piece), 32);
    return s;
}

bool LooksLikeBlock(const Bits& piece) {
    return piece.n >= 48 + 32 + 1 + 24 + 16 && piece.Get(0, 48) == kBlockMagic;
}

struct DecodedPiece {
    bool ok = false;
    // The block's output runs past what a piece may keep: not decoded further, `out` empty.
    bool tooLong = false;
};

// Decodes one block piece (signature to the next signature) as a stream of its own, its output
// into `out` up to `keep` bytes (past that, tooLong). `stop`, when set, ends the work early.
DecodedPiece DecodePiece(const Bits& piece, int level, Buffer& out, size_t keep, const std::atomic<bool>* stop) {
    DecodedPiece d;
    out.clear();
    if (!LooksLikeBlock(piece)) return d;
    Bits s = OneBlockStream(piece, level);
    bz_stream bz{};
    bz.bzalloc = CachedAlloc;
    bz.bzfree = CachedFree;
    if (!libs::Bzip2() || libs::Bzip2()->decompressInit(&bz, 0, 0) != BZ_OK) return d;
    bz.next_in = reinterpret_cast<char*>(s.bytes.data());
    bz.avail_in = unsigned(s.bytes.size());
    // Room for the block's output: a whole block's for a piece of some size, less for a small one
    // (grown as it fills): a piece of a few bytes does not take a megabyte.
    const size_t full = std::min(keep, std::max<size_t>(size_t(level) * 100000 + 4096, 1 << 16));
    out.resize(std::min(full, std::max<size_t>(size_t(1) << 16, s.bytes.size() * 64)));
    size_t len = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        bz.next_out = reinterpret_cast<char*>(out.data() + len);
        bz.avail_out = unsigned(out.size() - len);
        const unsigned inBefore = bz.avail_in;
        const int rc = libs::Bzip2()->decompress(&bz);
        const size_t made = out.size() - len - bz.avail_out;
        len += made;
        if (rc == BZ_STREAM_END) {
            d.ok = bz.avail_in == 0;
            break;
        }
        if (rc != BZ_OK) break;
        if (bz.avail_out == 0) {
            if (out.size() >= keep) {
                d.tooLong = true;
                break;
            }
            Buffer grown;
            grown.resize(std::min(out.size() * 2, keep));
            std::memcpy(grown.data(), out.data(), len);
            out.swap(grown);
            continue;
        }
        if (bz.avail_in == 0 || (made == 0 && bz.avail_in == inBefore)) break;   // cut short
    }
    libs::Bzip2()->decompressEnd(&bz);
    if (!d.ok) {
        Buffer().swap(out);
        return d;
    }
    out.resize(len);
    // A decoded piece waits for the writer with its bytes only, not with the room it was given.
    if (out.capacity() > len + len / 2 + 4096) {
        Buffer fit;
        fit.resize(len);
        if (len) std::memcpy(fit.data(), out.data(), len);
        out.swap(fit);
    }
    return d;
}

class Pipeline {
public:
    Pipeline(const CodecReadFn& read, unsigned threads, uint64_t inject)
        : read_(read), threads_(threads), inject_(inject), cap_(2 * threads + 4) {
        for (unsigned s = 0; s < 8; ++s) {
            table_[(kBlockMagic >> (32 + s)) & 0xFF] |= uint16_t(1u << s);
            table_[(kEndMagic >> (32 + s)) & 0xFF] |= uint16_t(0x100u << s);
        }
    }

    ~Pipeline() { Stop(); }

    // Reads the stream header; false when the input does not start with one.
    bool Start(int& level) {
        while (buf_.size() < 4 && Fill()) {
        }
        if (buf_.size() < 4 || buf_[0] != 'B' || buf_[1] != 'Z' || buf_[2] != 'h' || buf_[3] < '1' || buf_[3] > '9')
            return false;
        level = level_ = buf_[3] - '0';
        vexlo::archive::StartWorkerThreads(workers_, threads_, [this] { WorkLoop(); }, true, [this] { Fail(); });
        return true;
    }

    // A worker could not go on (no memory): the run ends, and the writer waiting for a piece wakes.
    void Fail() noexcept {
        {
            std::lock_guard<std::mutex> l(m_);
            failed_ = stop_ = true;
            halt_ = true;
        }
        work_.notify_all();
        done_.notify_all();
    }

    bool Failed() {
        std::lock_guard<std::mutex> l(m_);
        return failed_;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
            halt_ = true;
        }
        work_.notify_all();
        done_.notify_all();
        for (auto& w : workers_)
            if (w.joinable()) w.join();
        workers_.clear();
    }

    // The piece `index` once it is cut (and decoded too when `decoded`), or null when the input
    // ended before it. Reads on (on this thread) while fewer than the bound of pieces are pending.
    std::shared_ptr<Piece> Wait(uint64_t index, bool decoded) {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            if (failed_) return nullptr;
            auto it = pieces_.find(index);
            const bool have = it != pieces_.end();
            if (have && (!decoded || it->second->decoded)) return it->second;
            if (!eof_ && (!have || (next_ - writerAt_ < cap_ && ReadAheadFits()))) {
                l.unlock();
                Pump();
                l.lock();
                continue;
            }
            if (!have) return nullptr;
            done_.wait(l);
        }
    }

    // Pieces before `index` are not needed any more.
    void Release(uint64_t index) {
        bool work = false;
        {
            std::lock_guard<std::mutex> l(m_);
            const auto upTo = pieces_.lower_bound(index);
            for (auto it = pieces_.begin(); it != upTo; ++it) {
                held_ -= it->second->held;
                it->second->held = 0;
                heldIn_ -= it->second->heldIn;
                it->second->heldIn = 0;
                Buffer().swap(it->second->out);
            }
            pieces_.erase(pieces_.begin(), upTo);
            writerAt_ = index;
            work = !queue_.empty() && MayTake(queue_.front()->index);
        }
        if (work) work_.notify_all();
    }

    unsigned Cap() const { return cap_; }
    const std::atomic<bool>* Halt() const { return &halt_; }
    uint64_t InputBits() const { return totalBytes_ * 8; }
    bool AtEof() const { return eof_; }

private:
    bool Fill() {   // one more chunk at the end of buf_; false at the end of the input
        const size_t old = buf_.size();
        buf_.resize(old + kChunk);
        size_t got = 0;
        try {
            got = read_(buf_.data() + old, kChunk);
        } catch (...) {
            buf_.resize(old);
            throw;
        }
        buf_.resize(old + got);
        totalBytes_ += got;
        return got > 0;
    }

    // Reads one chunk and cuts the pieces whose ends it shows.
    void Pump() {
        if (eof_) return;
        const bool more = Fill();
        const uint64_t total = base_ + buf_.size();
        for (; scan_ + 6 < total; ++scan_) {
            const uint16_t t = table_[buf_[size_t(scan_ - base_)]];
            if (!t) continue;
            const uint8_t* p = buf_.data() + (scan_ - 1 - base_);
            uint64_t w = 0;
            for (int k = 0; k < 8; ++k) w = w << 8 | p[k];
            for (unsigned s = 0; s < 8; ++s) {
                if (!(t & (0x101u << s))) continue;
                const uint64_t v = (w >> (16 - s)) & kMagicMask;
                if (v == kBlockMagic) Cut((scan_ - 1) * 8 + s, Kind::Block);
                else if (v == kEndMagic) Cut((scan_ - 1) * 8 + s, Kind::End);
            }
        }
        if (!more) {
            const uint64_t endBits = total * 8;
            if (havePrev_) {
                InjectBefore(endBits);
                Emit(endBits, true);
            }
            std::lock_guard<std::mutex> l(m_);
            eof_ = true;
        }
    }

    // Test hook: false signatures at every inject_ bits between the real ones.
    void InjectBefore(uint64_t pos) {
        if (!inject_ || !havePrev_ || prevKind_ == Kind::End) return;
        for (uint64_t f = (prev_ / inject_ + 1) * inject_; f < pos; f = (prev_ / inject_ + 1) * inject_) {
            Emit(f, false);
            prev_ = f;
            prevKind_ = Kind::Block;
        }
    }

    void Cut(uint64_t pos, Kind kind) {
        if (havePrev_) {
            InjectBefore(pos);
            Emit(pos, false);
        }
        havePrev_ = true;
        prev_ = pos;
        prevKind_ = kind;
        // Keep the four bytes before the piece's start (a stream header there tells the level).
        const uint64_t keep = prev_ / 8 >= 4 ? prev_ / 8 - 4 : 0;
        if (keep > base_ && keep - base_ >= (size_t(1) << 20) && keep - base_ >= buf_.size() / 2) {
            buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(keep - base_));
            base_ = keep;
        }
    }

    // Cuts the piece from prev_ to `pos` and queues it for the workers.
    void Emit(uint64_t pos, bool atEof) {
        auto piece = std::make_shared<Piece>();
        piece->start = prev_;
        piece->end = pos;
        piece->kind = prevKind_;
        piece->atEof = atEof;
        const uint64_t n = pos - prev_;
        const size_t from = size_t(prev_ / 8 - base_);
        const unsigned sh = unsigned(prev_ % 8);
        const size_t nbytes = size_t((n + 7) / 8);
        piece->bits.n = n;
        piece->bits.bytes.resize(nbytes);
        const uint8_t* src = buf_.data() + from;
        const size_t avail = buf_.size() - from;
        if (sh == 0) {
            std::memcpy(piece->bits.bytes.data(), src, nbytes);
        } else {
            for (size_t j = 0; j < nbytes; ++j)
                piece->bits.bytes[j] = uint8_t(src[j] << sh | (j + 1 < avail ? src[j + 1] >> (8 - sh) : 0));
        }
        if (n % 8) piece->bits.bytes.back() &= uint8_t(0xFF00 >> (n % 8));
        // A block straight after a stream header takes that stream's block size.
        if (prevKind_ == Kind::Block && sh == 0 && prev_ / 8 >= 4 + base_) {
            const uint8_t* h = src - 4;
            if (h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') level_ = h[3] - '0';
        }
        piece->level = level_;
        bool work = false;
        {
            std::lock_guard<std::mutex> l(m_);
            piece->index = next_++;
            pieces_[piece->index] = piece;
            piece->heldIn = piece->bits.bytes.size();
            heldIn_ += piece->heldIn;
            if (piece->kind == Kind::Block) {
                queue_.push_back(piece);
                work = MayTake(piece->index);
            } else {
                piece->decoded = true;
            }
        }
        // A piece past the bound wakes nobody: the writer's release of earlier ones does.
        if (work) work_.notify_one();
    }

    // Whether a worker may decode the piece `index` now: within the bound of pieces ahead of the
    // writer and, but for the one the writer waits for, within the memory budget. Under m_.
    bool MayTake(uint64_t index) const {
        return index < writerAt_ + cap_ &&
               (index <= writerAt_ || heldIn_ + held_ + (decoding_ + 1) * kDecodingCost <= kDecodeBudget);
    }

    // Whether the reader may cut one more piece ahead of the writer: room for its input (a block
    // at most) beside what is held and decoded, and for one more decoding. Under m_.
    bool ReadAheadFits() const {
        return heldIn_ + held_ + (decoding_ + 1) * kDecodingCost + kChunk * 4 <= kDecodeBudget;
    }

    void WorkLoop() {
        for (;;) {
            std::shared_ptr<Piece> p;
            {
                std::unique_lock<std::mutex> l(m_);
                // Pieces are decoded at most the bound ahead of the writer: decoded blocks wait
                // for it in memory, however many the reader has cut.
                work_.wait(l, [this] { return stop_ || (!queue_.empty() && MayTake(queue_.front()->index)); });
                if (stop_) return;
                p = queue_.front();
                queue_.pop_front();
                if (p->index < writerAt_) continue;   // joined into an earlier block meanwhile
                ++decoding_;
            }
            Buffer out;
            DecodedPiece d;
            if (!RunWorkerPart([&] { d = DecodePiece(p->bits, p->level, out, kKeepBlockOut, &halt_); })) {
                Fail();
                return;
            }
            {
                std::lock_guard<std::mutex> l(m_);
                p->ok = d.ok;
                p->tooLong = d.tooLong;
                p->out = std::move(out);
                p->decoded = true;
                --decoding_;
                if (p->index >= writerAt_) {
                    p->held = p->out.size();
                    held_ += p->held;
                }
            }
            done_.notify_one();   // the writer is the only one waiting there
            work_.notify_one();   // the budget this decoding held may let another worker start
        }
    }

    const CodecReadFn& read_;
    const unsigned threads_;
    const uint64_t inject_;
    const unsigned cap_;
    uint16_t table_[256] = {};
    std::vector<std::thread> workers_;
    std::mutex m_;
    // Workers wait on work_ for a piece within the bound, the writer on done_ for a decoded one.
    std::condition_variable work_, done_;
    bool stop_ = false, eof_ = false, failed_ = false;
    std::atomic<bool> halt_{false};   // stop_ as the decoding of a long block sees it
    uint64_t held_ = 0;               // decoded bytes of pieces not yet released
    uint64_t heldIn_ = 0;             // input bytes of pieces not yet released
    uint64_t decoding_ = 0;           // pieces being decoded
    std::map<uint64_t, std::shared_ptr<Piece>> pieces_;
    std::deque<std::shared_ptr<Piece>> queue_;
    uint64_t next_ = 0, writerAt_ = 0, totalBytes_ = 0;
    uint64_t scan_ = 1;   // the absolute index of the next byte tested as a signature's second byte
    // Reader's own state.
    std::vector<uint8_t> buf_;
    uint64_t base_ = 0;
    bool havePrev_ = false;
    uint64_t prev_ = 0;
    Kind prevKind_ = Kind::Block;
    int level_ = 9;
};

}  // namespace

unsigned Bz2DecodeThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

Bz2ParallelOutcome DecodeBZip2Parallel(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                                       const bool* cancel, unsigned threads, uint64_t injectEveryBits) {
    Bz2ParallelOutcome o;
    Pipeline pipe(read, std::max(2u, threads), injectEveryBits);
    int level = 9;
    if (!pipe.Start(level)) return o;
    uint64_t index = 0, expect = 32;
    uint32_t combined = 0;
    Buffer joined;
    // A worker that ran out of memory ends the run; any other doubt hands over to the sequential
    // decoder.
    auto doubt = [&]() {
        pipe.Stop();
        if (pipe.Failed()) {
            o.done = true;
            o.result.status = CodecStatus::NoMemory;
            o.result.bytesOut = o.written;
        }
        return o;
    };
    // Small blocks and streams (a file of thousands of tiny streams) cost the pipeline more in
    // hand-overs than their decoding does: once a window of pieces shows them, the rest is decoded
    // sequentially, at the sequential decoder's speed and memory.
    uint64_t windowPieces = 0, windowBytes = 0;
    auto smallPieces = [&](uint64_t bitsIn, uint64_t bytesOut) {
        windowBytes += bitsIn / 8 + bytesOut;
        if (++windowPieces < kSmallWindow) return false;
        const bool small = windowBytes < kSmallWindow * kSmallPiece;
        windowPieces = windowBytes = 0;
        return small;
    };
    for (;;) {
        if (cancel && *cancel) {
            pipe.Stop();
            o.done = true;
            o.result.status = CodecStatus::Cancelled;
            o.result.bytesOut = o.written;
            return o;
        }
        std::shared_ptr<Piece> p = pipe.Wait(index, false);
        if (!p || p->start != expect) return doubt();
        if (p->kind == Kind::End) {
            // The stream's CRC, then the padding to a byte, then the end of the input or the next
            // stream's header right before the next piece.
            if (p->bits.n < 80 || uint32_t(p->bits.Get(48, 32)) != combined) return doubt();
            const uint64_t streamEnd = (p->start + 80 + 7) / 8 * 8;
            if (p->atEof) {
                if (p->end != streamEnd || pipe.InputBits() != streamEnd) return doubt();
                pipe.Stop();
                o.done = true;
                o.result.bytesIn = streamEnd / 8;
                o.result.bytesOut = o.written;
                return o;
            }
            if (p->end != streamEnd + 32) return doubt();
            const uint64_t h = p->bits.Get(streamEnd - p->start, 32);
            const int digit = int(h & 0xFF) - '0';
            if ((h >> 8) != 0x425A68 || digit < 1 || digit > 9) return doubt();
            level = digit;
            combined = 0;
            expect = p->end;
            pipe.Release(++index);
            if (smallPieces(p->end - p->start, 0)) return doubt();
            continue;
        }
        p = pipe.Wait(index, true);
        if (!p) return doubt();
        const Buffer* data = nullptr;
        uint64_t last = index;
        uint32_t crc = 0;
        // A block too long to keep (long runs): the rest goes to the sequential decoder.
        if (p->tooLong) return doubt();
        if (p->ok && p->level == level) {
            data = &p->out;
            crc = BlockCrc(p->bits);
        } else {
            // Not a whole block on its own: a false signature cut it (or the reader took the
            // wrong block size). Join the pieces after it one by one until the block decodes.
            Bits bits = p->bits;
            DecodedPiece d;
            if (p->level != level) d = DecodePiece(bits, level, joined, kKeepBlockOut, nullptr);
            while (!d.ok) {
                if (d.tooLong) return doubt();
                std::shared_ptr<Piece> q = pipe.Wait(last, false);
                if (!q || q->atEof || last + 1 - index >= pipe.Cap()) return doubt();
                q = pipe.Wait(++last, false);
                if (!q) return doubt();
                bits.Append(q->bits);
                d = DecodePiece(bits, level, joined, kKeepBlockOut, nullptr);
            }
            data = &joined;
            crc = BlockCrc(bits);
            p = pipe.Wait(last, false);
            if (!p) return doubt();
        }
        const uint64_t pieceStart = expect;
        const uint64_t end = p->end;
        const uint64_t room = maxOutput - o.written;
        const size_t take = size_t(std::min<uint64_t>(room, data->size()));
        if (take && !write(data->data(), take)) {
            pipe.Stop();
            o.done = true;
            o.result.status = CodecStatus::WriteFailed;
            o.result.bytesOut = o.written;
            return o;
        }
        o.written += take;
        if (take < data->size()) {
            pipe.Stop();
            o.done = true;
            o.result.status = CodecStatus::OutputLimit;
            o.result.bytesOut = o.written;
            return o;
        }
        combined = (combined << 1 | combined >> 31) ^ crc;
        expect = end;
        index = last + 1;
        pipe.Release(index);
        if (smallPieces(end - pieceStart, take)) return doubt();
    }
}

}  // namespace vexlo::archive

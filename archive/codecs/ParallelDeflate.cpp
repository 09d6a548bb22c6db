#include "archive/codecs/ParallelDeflate.h"
#include "archive/core/AllocationWatch.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace vexlo::archive {

unsigned DefaultPackThreads() {
    if (const char* env = std::getenv("VEXLO_PACK_THREADS")) {
        long n = std::strtol(env, nullptr, 10);
        if (n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    unsigned hw = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
        if (allowed > 0 && (hw == 0 || allowed < hw)) hw = allowed;
    }
    return hw ? hw : 1;
}

// ---- pool

DeflateWorkers::DeflateWorkers(unsigned threads) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    // Each job runs through RunWorkerPart; the loop around them takes no memory.
    vexlo::archive::StartWorkerThreads(threads_, threads, [this] { Run(); }, true, [] {});
}

DeflateWorkers::~DeflateWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void DeflateWorkers::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void DeflateWorkers::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;   // stopping, and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job ends whatever happens in it (see Submit): the thread goes on with the next.
        RunWorkerPart(job);
    }
}

// ---- one piece

void DeflatePiece::MarkDone() {
    {
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
    }
    cv_.notify_all();
}

void DeflatePiece::Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return done_; });
}

bool DeflatePiece::IsDone() {
    std::lock_guard<std::mutex> lock(m_);
    return done_;
}

namespace {

// The zlib state of one thread, kept between pieces: initialising one clears some 270 KB, far more
// than a small piece costs to deflate.
struct ThreadDeflater {
    z_stream zs{};
    int level = -100;
    bool ready = false;
    ~ThreadDeflater() {
        if (ready) deflateEnd(&zs);
    }
    bool Prepare(int lvl) {
        if (ready && lvl == level) return deflateReset(&zs) == Z_OK;
        if (ready) deflateEnd(&zs);
        zs = z_stream{};
        ready = deflateInit2(&zs, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        level = lvl;
        return ready;
    }
};

TThreadOwned<ThreadDeflater> tDeflater;

}  // namespace

void DeflatePieceNow(DeflatePiece& p) {
    const uint8_t* data = p.In.data() + p.DictLen;
    const size_t size = p.In.size() - p.DictLen;
    p.Crc = static_cast<uint32_t>(crc32_z(0, data, size));
    ThreadDeflater& d = tDeflater.Get();
    if (!d.Prepare(p.Level < -1 || p.Level > 9 ? -1 : p.Level)) {
        p.Failed = true;
        return;
    }
    if (p.DictLen && deflateSetDictionary(&d.zs, p.In.data(), static_cast<uInt>(p.DictLen)) != Z_OK) {
        p.Failed = true;
        return;
    }
    p.Out.resize(deflateBound(&d.zs, static_cast<uLong>(size)) + 64);
    d.zs.next_in = const_cast<Bytef*>(data);
    d.zs.avail_in = static_cast<uInt>(size);
    size_t produced = 0;
    const int flush = p.Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (produced == p.Out.size()) p.Out.resize(p.Out.size() * 2);
        d.zs.next_out = p.Out.data() + produced;
        d.zs.avail_out = static_cast<uInt>(p.Out.size() - produced);
        int rc = deflate(&d.zs, flush);
        produced = p.Out.size() - d.zs.avail_out;
        if (rc == Z_STREAM_ERROR) {
            p.Failed = true;
            return;
        }
        if (p.Last ? rc == Z_STREAM_END : (d.zs.avail_in == 0 && d.zs.avail_out != 0)) break;
    }
    p.Out.resize(produced);
}

// ---- the encoder

ParallelDeflateEncoder::ParallelDeflateEncoder(DeflateWorkers& pool, int level, ByteSink sink, size_t pieceSize,
                                               size_t maxInFlight)
    : pool_(pool),
      level_(level),
      sink_(std::move(sink)),
      pieceSize_(std::max(pieceSize, kDeflateWindow)),
      maxInFlight_(maxInFlight ? maxInFlight : 2 * static_cast<size_t>(pool.Threads())) {}

ParallelDeflateEncoder::~ParallelDeflateEncoder() {
    // Pieces still queued are skipped; those running finish on their own (the job holds them).
    for (auto& p : inFlight_) p->Abandoned = true;
}

std::shared_ptr<DeflatePiece> ParallelDeflateEncoder::NewPiece() {
    auto p = std::make_shared<DeflatePiece>();
    if (!spareIn_.empty()) {
        p->In = std::move(spareIn_.back());
        spareIn_.pop_back();
    } else {
        p->In.reserve(kDeflateWindow + pieceSize_);
    }
    if (!spareOut_.empty()) {
        p->Out = std::move(spareOut_.back());
        spareOut_.pop_back();
    }
    return p;
}

void ParallelDeflateEncoder::Submit(bool last) {
    std::shared_ptr<DeflatePiece> p = std::move(current_);
    if (!p) p = std::make_shared<DeflatePiece>();
    p->Last = last;
    p->Level = level_;
    p->DataLen = p->In.size() - p->DictLen;
    // The next piece starts with the last 32 KiB of this one as its dictionary.
    if (!last) {
        auto next = NewPiece();
        size_t keep = std::min(kDeflateWindow, p->In.size());
        next->In.assign(p->In.end() - static_cast<long>(keep), p->In.end());
        next->DictLen = keep;
        current_ = std::move(next);
    }
    while (inFlight_.size() >= maxInFlight_) EmitFront(true);
    inFlight_.push_back(p);
    pool_.Post([p] {
        // A piece the worker could not deflate (no memory) fails the stream on the writer's side,
        // which waits for it to be done either way.
        if (!p->Abandoned && !RunWorkerPart([&] { DeflatePieceNow(*p); })) p->Failed = true;
        p->MarkDone();
    });
}

void ParallelDeflateEncoder::EmitFront(bool wait) {
    while (!inFlight_.empty()) {
        std::shared_ptr<DeflatePiece> p = inFlight_.front();
        if (!wait && !p->IsDone()) return;
        p->Wait();
        inFlight_.pop_front();
        if (p->Failed) throw std::runtime_error("deflate failed");
        crc_ = static_cast<uint32_t>(crc32_combine(crc_, p->Crc, static_cast<z_off_t>(p->DataLen)));
        const size_t packed = p->Out.size();
        out_ += packed;
        if (packed) sink_(p->Out.data(), packed);
        // The buffers go round again: fresh ones this large would each come from new pages.
        p->In.clear();
        p->Out.clear();
        spareIn_.push_back(std::move(p->In));
        spareOut_.push_back(std::move(p->Out));
        if (wait) return;
    }
}

void ParallelDeflateEncoder::Write(const uint8_t* data, size_t size) {
    if (finished_) throw std::logic_error("deflate stream already finished");
    while (size) {
        if (!current_) current_ = NewPiece();
        size_t have = current_->In.size() - current_->DictLen;
        if (have == pieceSize_) {
            Submit(false);
            EmitFront(false);
            continue;
        }
        size_t n = std::min(size, pieceSize_ - have);
        current_->In.insert(current_->In.end(), data, data + n);
        in_ += n;
        data += n;
        size -= n;
    }
}

void ParallelDeflateEncoder::Finish() {
    if (finished_) return;
    Submit(true);
    while (!inFlight_.empty()) EmitFront(true);
    finished_ = true;
}

}  // namespace vexlo::archive

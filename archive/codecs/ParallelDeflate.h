// Deflate on several threads. A stream is cut into pieces; every piece is deflated on its own with
// the 32 KiB before it as its preset dictionary, and all but the last end on a sync flush (an empty
// stored block), so the pieces joined in order are one valid raw deflate stream that any inflater
// reads. Each piece also carries the CRC-32 of its bytes, combined in order by the caller's side.
//
// DeflateWorkers is the pool the pieces run on; ParallelDeflateEncoder is an IEncoder that feeds a
// pool and hands the packed bytes to its sink in order, on the calling thread, with at most a fixed
// number of pieces in flight (so memory stays bounded whatever the stream's size).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

constexpr size_t kDeflateWindow = 32 * 1024;       // the dictionary each piece gets
constexpr size_t kDeflatePiece = 256 * 1024;       // default piece size (bytes of input)

// Threads for packing: VEXLO_PACK_THREADS when set (1..256), else the cores this process may run
// on (its affinity mask, at most std::thread::hardware_concurrency).
unsigned DefaultPackThreads();

class DeflateWorkers {
public:
    explicit DeflateWorkers(unsigned threads);
    ~DeflateWorkers();   // finishes the jobs already posted, then joins
    DeflateWorkers(const DeflateWorkers&) = delete;
    DeflateWorkers& operator=(const DeflateWorkers&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
    void Post(std::function<void()> job);

private:
    void Run();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// One piece of a deflate stream: the input (dictionary first), then the result once Done.
struct DeflatePiece {
    std::vector<uint8_t> In;   // DictLen bytes of dictionary, then the piece's data
    size_t DictLen = 0;
    bool Last = false;         // ends the stream (final block) instead of a sync flush
    int Level = -1;
    std::vector<uint8_t> Out;
    size_t DataLen = 0;        // bytes of data (In is released once the piece is deflated)
    uint32_t Crc = 0;          // CRC-32 of the data (not of the dictionary)
    bool Failed = false;
    std::atomic<bool> Abandoned{false};   // nobody waits for it any more: skip the work

    void MarkDone();
    void Wait();
    bool IsDone();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Deflates Piece on the calling thread (each thread keeps one zlib state and resets it).
void DeflatePieceNow(DeflatePiece& piece);

class ParallelDeflateEncoder : public IEncoder {
public:
    // maxInFlight 0: twice the pool's threads. level: 1..9 or -1.
    ParallelDeflateEncoder(DeflateWorkers& pool, int level, ByteSink sink, size_t pieceSize = kDeflatePiece,
                           size_t maxInFlight = 0);
    ~ParallelDeflateEncoder() override;
    ParallelDeflateEncoder(const ParallelDeflateEncoder&) = delete;
    ParallelDeflateEncoder& operator=(const ParallelDeflateEncoder&) = delete;

    void Write(const uint8_t* data, size_t size) override;
    void Finish() override;
    uint64_t BytesIn() const override { return in_; }
    uint64_t BytesOut() const override { return out_; }
    // CRC-32 of everything written (the pieces' CRCs combined in order); complete after Finish.
    uint32_t Crc() const { return crc_; }

private:
    void Submit(bool last);
    void EmitFront(bool wait);
    std::shared_ptr<DeflatePiece> NewPiece();
    std::vector<std::vector<uint8_t>> spareIn_, spareOut_;
    DeflateWorkers& pool_;
    int level_;
    ByteSink sink_;
    size_t pieceSize_;
    size_t maxInFlight_;
    std::shared_ptr<DeflatePiece> current_;
    std::deque<std::shared_ptr<DeflatePiece>> inFlight_;
    uint64_t in_ = 0;
    uint64_t out_ = 0;
    uint32_t crc_ = 0;
    bool finished_ = false;
};

}  // namespace vexlo::archive

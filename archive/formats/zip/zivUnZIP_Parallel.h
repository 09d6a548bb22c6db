// Entries of a ZIP archive decoded on worker threads. The reader's own thread keeps everything
// that has an order or asks something: it walks the entries, reads each entry's packed bytes (the
// archive is read once, front to back), makes the decisions and questions, and creates the
// unnamed output file; a worker inflates into that file, checks the CRC, sets date and mode and
// names the file. The results are reported back in the entries' order (OnEnd, progress), so the
// events and the files are those of a single-threaded run.
#pragma once

#include "archive/codecs/Codec.h"
#include "archive/core/ExtractPath.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::archive {

struct TInflateJob {
    // Input, filled by the reader's thread.
    std::vector<uint8_t> Packed;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint64_t Limit = 0;               // bytes the entry must give
    bool InputShort = false;          // the archive ended inside the entry's data
    bool ReadFailed = false;          // ... or could not be read there (reported)
    uint32_t ExpectedCrc = 0;
    std::unique_ptr<TSafeOutputFile> Out;
    int64_t UnixTime = 0;
    enum class ModeKind { Keep, Set, ReadOnly } Mode = ModeKind::Keep;
    mode_t ModeBits = 0;
    // Results, filled by the worker.
    CodecStatus Status = CodecStatus::Ok;
    uint64_t BytesOut = 0;
    uint32_t Crc = 0;
    int WriteErrno = 0;
    bool Committed = false;
    std::atomic<bool> Done{false};   // set by the worker once the results above are final
    // The entry's state for the report, restored on the reader's thread.
    std::string FileName, EntryName;
    int64_t PackedSize = 0, UnpackedSize = 0;
    uint32_t DosDate = 0;
    int Host = -1;
};

class TInflatePool {
public:
    explicit TInflatePool(unsigned threads);   // as many threads as the system gives, up to `threads`
    ~TInflatePool();   // abandons what is queued and waits for the workers
    TInflatePool(const TInflatePool&) = delete;
    TInflatePool& operator=(const TInflatePool&) = delete;

    void Submit(TInflateJob* job) { SubmitMany({job}); }
    // Hands over several jobs at once, as one group that one worker takes in order: one wake-up
    // and one turn at the queue for all of them.
    void SubmitMany(std::vector<TInflateJob*> jobs);
    // Blocks until `job` is done.
    void Wait(TInflateJob* job);
    bool IsDone(TInflateJob* job);
    // Workers stop decoding; jobs not yet finished end without being named.
    void Stop() { stop_.store(true); }
    unsigned Threads() const { return unsigned(threads_.size()); }

private:
    void Work();
    void Run(TInflateJob& job);
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queued_, finished_;
    std::deque<std::vector<TInflateJob*>> queue_;
    std::atomic<bool> stop_{false};
    std::atomic<int> waiters_{0};   // threads in Wait: a finished job wakes them
    bool closing_ = false;
};

// Threads for decoding: `wanted` when above 0, else one per core (at most 8).
unsigned DecodeThreadCount(int wanted);

}  // namespace vexlo::archive

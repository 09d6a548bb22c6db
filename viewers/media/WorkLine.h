// A line of reads off the window's thread, one at a time, for views that may stop wanting them.
// A read the libraries cannot be asked to stop (FFmpeg building a table of tens of thousands of
// tags, where no read of the file comes between them) is not waited for when it is taken back:
// its worker is left to finish it at the lowest priority, whatever it returns is dropped, and a
// new worker takes the next read at once. At most kMaxAbandoned workers are left so at a time;
// past that, a read taken back is told to stop and the next waits behind it, as on a line of one.
//
// The line is never destroyed: a worker left on a read does not hold the program's end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace vexlo::media {

struct TLineJob {
    // Set when the job is taken back; the job's reads ask it between their steps.
    std::atomic<bool> cancel{false};
    // Set while the job waits on something it ends at once when told to stop (a process it kills):
    // taken back then, its worker is not left to it, and the next job waits those moments.
    std::atomic<bool> stopsAtOnce{false};
    // The read and the handing over of its result (which asks `cancel` again, under its own lock).
    std::function<void()> run;
};

class TWorkLine {
public:
    static constexpr int kMaxAbandoned = 3;

    void Add(std::shared_ptr<TLineJob> job);
    // Takes the job back: dropped if it waits; if it runs, its flag is set and its worker is left
    // to it (within kMaxAbandoned).
    void TakeBack(const std::shared_ptr<TLineJob>& job);

    // Tests and the program's end: jobs running now, workers left on a job taken back.
    int Running();
    int Abandoned();

private:
    void StartWorkerLocked();
    void Work(std::uint64_t id);

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TLineJob>> waiting_;
    std::map<std::uint64_t, std::shared_ptr<TLineJob>> running_;  // by worker
    std::map<std::uint64_t, pthread_t> threads_;                   // their threads, while they run
    std::uint64_t current_ = 0;  // the worker that takes the waiting jobs (0: none)
    std::uint64_t lastId_ = 0;
    int abandoned_ = 0;
};

}  // namespace vexlo::media

#include "viewers/media/WorkLine.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

namespace vexlo::media {

void TWorkLine::StartWorkerLocked() {
    current_ = ++lastId_;
    std::thread(&TWorkLine::Work, this, current_).detach();
}

void TWorkLine::Add(std::shared_ptr<TLineJob> job) {
    {
        std::lock_guard lock(m_);
        waiting_.push_back(std::move(job));
        if (current_ == 0) StartWorkerLocked();
    }
    wake_.notify_all();
}

void TWorkLine::TakeBack(const std::shared_ptr<TLineJob>& job) {
    if (!job) return;
    job->cancel = true;
    std::lock_guard lock(m_);
    std::erase(waiting_, job);
    const auto running = running_.find(current_);
    if (running == running_.end() || running->second != job || abandoned_ >= kMaxAbandoned || job->stopsAtOnce) return;
    // The worker is left to the job; it gives the processor only what nothing else wants, and
    // ends with the job. The next job gets a worker of its own.
    ++abandoned_;
    const std::uint64_t left = current_;
    current_ = 0;
    sched_param idle{};
    pthread_setschedparam(threads_[left], SCHED_IDLE, &idle);
    if (!waiting_.empty()) StartWorkerLocked();
    wake_.notify_all();
}

int TWorkLine::Running() {
    std::lock_guard lock(m_);
    return int(running_.size());
}

int TWorkLine::Abandoned() {
    std::lock_guard lock(m_);
    return abandoned_;
}

void TWorkLine::Work(std::uint64_t id) {
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return id != current_ || !waiting_.empty(); });
        if (id != current_) return;  // a worker that was never given a job (cannot happen) or replaced
        std::shared_ptr<TLineJob> job = std::move(waiting_.front());
        waiting_.pop_front();
        running_[id] = job;
        threads_[id] = pthread_self();
        lock.unlock();
        if (!job->cancel) job->run();
        const bool left = [&] {
            lock.lock();
            running_.erase(id);
            threads_.erase(id);
            return id != current_;
        }();
        if (left) {
            --abandoned_;
            // The next job taken back may be left again.
            if (current_ == 0 && !waiting_.empty()) StartWorkerLocked();
            wake_.notify_all();
            return;
        }
    }
}

}  // namespace vexlo::media

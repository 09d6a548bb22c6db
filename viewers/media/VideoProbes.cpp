#include "viewers/media/VideoProbes.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vexlo::media {

struct TProbeRequest {
    QString path;
    std::atomic<bool> cancel{false};
    // Who gets the result; cleared (under `m`) when the request is taken back, so the worker
    // never posts to a view being deleted.
    std::mutex m;
    QObject* receiver = nullptr;
    std::function<void(TVideoProbe)> done;
};

namespace {

class TProbeWorker {
public:
    static TProbeWorker& Instance() {
        static TProbeWorker worker;
        return worker;
    }

    ~TProbeWorker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            for (auto& r : waiting_) r->cancel = true;
            waiting_.clear();
            if (running_) running_->cancel = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Add(std::shared_ptr<TProbeRequest> request) {
        {
            std::lock_guard lock(m_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            waiting_.push_back(std::move(request));
        }
        wake_.notify_all();
    }

    void Remove(const std::shared_ptr<TProbeRequest>& request) {
        std::lock_guard lock(m_);
        std::erase(waiting_, request);
    }

    void SetProbe(TProbeFunction probe) {
        std::lock_guard lock(m_);
        probe_ = std::move(probe);
    }

    std::atomic<int> begun{0};

private:
    void Run() {
        for (;;) {
            std::shared_ptr<TProbeRequest> request;
            TProbeFunction probe;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
                if (stop_) return;
                request = waiting_.front();
                waiting_.pop_front();
                running_ = request;
                probe = probe_;
            }
            TVideoProbe result;
            if (!request->cancel) {
                ++begun;
                result = probe ? probe(request->path, &request->cancel) : ProbeVideo(request->path, &request->cancel);
            }
            {
                std::lock_guard hold(request->m);
                if (request->receiver && !request->cancel) {
                    QMetaObject::invokeMethod(
                        request->receiver,
                        [done = request->done, result = std::move(result)]() mutable { done(std::move(result)); },
                        Qt::QueuedConnection);
                }
            }
            std::lock_guard lock(m_);
            running_.reset();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TProbeRequest>> waiting_;
    std::shared_ptr<TProbeRequest> running_;
    TProbeFunction probe_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<TProbeRequest> RequestProbe(const QString& path, QObject* receiver, std::function<void(TVideoProbe)> done) {
    auto request = std::make_shared<TProbeRequest>();
    request->path = path;
    request->receiver = receiver;
    request->done = std::move(done);
    TProbeWorker::Instance().Add(request);
    return request;
}

void CancelProbe(const std::shared_ptr<TProbeRequest>& request) {
    if (!request) return;
    {
        std::lock_guard hold(request->m);
        request->receiver = nullptr;
        request->cancel = true;
    }
    TProbeWorker::Instance().Remove(request);
}

int ProbesBegun() { return TProbeWorker::Instance().begun; }

void SetProbeFunctionForTests(TProbeFunction probe) { TProbeWorker::Instance().SetProbe(std::move(probe)); }

}  // namespace vexlo::media

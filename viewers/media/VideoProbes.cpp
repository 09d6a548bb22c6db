#include "viewers/media/VideoProbes.h"

#include "viewers/media/WorkLine.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace vexlo::media {

struct TProbeRequest {
    QString path;
    std::weak_ptr<TLineJob> job;  // held by the line (see MediaWork.cpp)
    // Who gets the result; cleared (under `m`) when the request is taken back, so the worker
    // never posts to a view being deleted.
    std::mutex m;
    QObject* receiver = nullptr;
    std::function<void(TVideoProbe)> done;
};

namespace {

struct TProbes {
    TWorkLine line;
    std::mutex m;
    TProbeFunction probe;
    std::atomic<int> begun{0};
};

TProbes& Probes() {
    static auto* probes = new TProbes;  // never destroyed: see TWorkLine
    return *probes;
}

}  // namespace

std::shared_ptr<TProbeRequest> RequestProbe(const QString& path, QObject* receiver, std::function<void(TVideoProbe)> done) {
    auto request = std::make_shared<TProbeRequest>();
    request->path = path;
    request->receiver = receiver;
    request->done = std::move(done);
    auto line = std::make_shared<TLineJob>();
    request->job = line;
    line->run = [request, job = std::weak_ptr<TLineJob>(line)] {
        const auto self = job.lock();
        if (!self) return;
        TProbeFunction probe;
        {
            std::lock_guard hold(Probes().m);
            probe = Probes().probe;
        }
        ++Probes().begun;
        TVideoProbe result = probe ? probe(request->path, &self->cancel) : ProbeVideo(request->path, &self->cancel);
        std::lock_guard hold(request->m);
        if (request->receiver && !self->cancel) {
            QMetaObject::invokeMethod(
                request->receiver,
                [self, done = request->done, result = std::move(result)]() mutable {
                    if (!self->cancel) done(std::move(result));
                },
                Qt::QueuedConnection);
        }
    };
    Probes().line.Add(std::move(line));
    return request;
}

void CancelProbe(const std::shared_ptr<TProbeRequest>& request) {
    if (!request) return;
    const std::shared_ptr<TLineJob> job = request->job.lock();
    {
        std::lock_guard hold(request->m);
        request->receiver = nullptr;
        if (job) job->cancel = true;
    }
    if (job) Probes().line.TakeBack(job);
}

int ProbesBegun() { return Probes().begun; }

int ProbesRunning() { return Probes().line.Running(); }

void SetProbeFunctionForTests(TProbeFunction probe) {
    std::lock_guard hold(Probes().m);
    Probes().probe = std::move(probe);
}

}  // namespace vexlo::media

#include "viewers/media/VideoProbes.h"

#include "viewers/media/WorkLine.h"
#include "platform/ListedFile.h"

#include "platform/Process.h"
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexlo::media {

struct TProbeRequest {
    QString path;
    std::weak_ptr<TLineJob> job;  // held by the line (see MediaWork.cpp)
    // Who gets the result; cleared (under `m`) when the request is taken back, so the worker
    // never posts to a view being deleted.
    std::mutex m;
    QObject* receiver = nullptr;
    std::function<void(TVideoProbe)> done;
    // The probe process while it runs (under `m`): the request taken back kills it from the
    // taker's thread, not waiting for the worker (left at idle priority) to get the processor.
    // The worker reaps it only after clearing this, so the id is never another process's.
    pid_t child = -1;
    bool taken = false;
};

namespace {

struct TProbes {
    TWorkLine line;
    std::mutex m;
    TProbeFunction probe;
    QString program;  // the probe process's program, when set
    std::atomic<int> begun{0};
    std::atomic<int> children{0};
};

TProbes& Probes() {
    static auto* probes = new TProbes;  // never destroyed: see TWorkLine
    return *probes;
}

// How often a worker waiting for its probe process looks at its flag.
constexpr int kCancelLookMs = 10;

enum class TChildProbe { NotStarted, Answered, Failed };

// The probe of `name` in a process of its own, killed (and reaped) as soon as `cancel` is set.
// NotStarted: no process could be started, and nothing was read.
TChildProbe ProbeInChild(TProbeRequest& request, TLineJob& job, TVideoProbe* answer) {
    const std::atomic<bool>* cancel = &job.cancel;
    const QString& name = request.path;
    // Taken back meanwhile, the worker kills the child and goes on: nothing to leave it to.
    job.stopsAtOnce = true;
    struct TInProcessAfter {
        TLineJob& job;
        ~TInProcessAfter() { job.stopsAtOnce = false; }
    } after{job};
    const QString program = ProbeProgram();
    if (program.isEmpty()) {
        static std::once_flag said;
        std::call_once(said, [] { std::fprintf(stderr, "vexlo: no video probe (vexlo-probe) beside the media module: videos are probed in the program\n"); });
        return TChildProbe::NotStarted;
    }
    // The file is opened here, as the program opens what it was shown (no link where none was
    // listed, no device), and the child gets the descriptor: no name it could be sent elsewhere by.
    platform::ListedFile file(QFile::encodeName(name).toStdString());
    if (!file.Ok()) {
        *answer = {};  // what the probe says of a file it cannot open
        return TChildProbe::Answered;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return TChildProbe::NotStarted;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, ends[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, file.Fd(), 3);
    // Nothing else of this process goes along (a descriptor some library left inheritable).
    posix_spawn_file_actions_addclosefrom_np(&fa, 4);
    const QByteArray path = QFile::encodeName(program);
    std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(path.constData()), parent.data(), nullptr};
    pid_t pid = -1;
    const int rc = platform::SpawnWithPlainSignals(&pid, path.constData(), &fa, argv, environ);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        std::fprintf(stderr, "vexlo: the video probe %s could not be started\n", path.constData());
        return TChildProbe::NotStarted;
    }
    ++Probes().children;
    {
        std::lock_guard hold(request.m);
        if (request.taken) ::kill(pid, SIGKILL);
        else request.child = pid;
    }
    // The answer has one size: more than that is no answer, and nothing more is read.
    unsigned char got[kProbeWireSize + 1];
    std::size_t have = 0;
    bool ended = false, taken = false;
    while (!ended) {
        if (cancel && cancel->load()) {
            taken = true;
            break;
        }
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, kCancelLookMs) <= 0) continue;
        const ssize_t n = ::read(ends[0], got + have, sizeof got - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) have += std::size_t(n);
        ended = n <= 0 || have == sizeof got;
    }
    ::close(ends[0]);
    // Whatever it is doing, the child goes now: taken back, done, or talking too much.
    {
        std::lock_guard hold(request.m);
        request.child = -1;
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    --Probes().children;
    if (taken || !DecodeProbe(got, have, answer)) return TChildProbe::Failed;
    return TChildProbe::Answered;
}

// The probe a view waits for: in the probe process; in this one only when that cannot start (a
// stream's address, or the program missing beside the module). A file that plays on our own
// player is opened again here, as the player takes it (TOpenedVideo), after the process said so.
TVideoProbe ProbeAside(TProbeRequest& request, TLineJob& job) {
    const QString& name = request.path;
    const std::atomic<bool>* cancel = &job.cancel;
    if (name.contains(QLatin1String("://"))) return ProbeVideo(name, cancel);
    TVideoProbe answer;
    switch (ProbeInChild(request, job, &answer)) {
    case TChildProbe::NotStarted:
        return ProbeVideo(name, cancel);
    case TChildProbe::Failed:
        return {};
    case TChildProbe::Answered:
        break;
    }
    if (answer.playable && answer.picture && PlaysOnOwnPlayer(answer) && !job.cancel) return ProbeVideo(name, cancel);
    return answer;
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
        TVideoProbe result = probe ? probe(request->path, &self->cancel) : ProbeAside(*request, *self);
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
        request->taken = true;
        if (job) job->cancel = true;
        if (request->child > 0) ::kill(request->child, SIGKILL);
    }
    if (job) Probes().line.TakeBack(job);
}

int ProbesBegun() { return Probes().begun; }

int ProbesRunning() { return Probes().line.Running(); }

int ProbeChildren() { return Probes().children; }

bool ProbeVideoInChild(const QString& path, TVideoProbe* probe) {
    TProbeRequest request;
    request.path = path;
    TLineJob job;
    return ProbeInChild(request, job, probe) == TChildProbe::Answered;
}

void SetProbeProgram(const QString& program) {
    std::lock_guard hold(Probes().m);
    Probes().program = program;
}

QString ProbeProgram() {
    {
        std::lock_guard hold(Probes().m);
        if (!Probes().program.isEmpty()) return Probes().program;
    }
    // Beside the media module (in the build folder, or the program's library folder).
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ProbeProgram), &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    const QString beside = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() + QStringLiteral("/vexlo-probe");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

void SetProbeFunctionForTests(TProbeFunction probe) {
    std::lock_guard hold(Probes().m);
    Probes().probe = std::move(probe);
}

}  // namespace vexlo::media

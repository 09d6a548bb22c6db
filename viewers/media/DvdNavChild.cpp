#include "viewers/media/DvdNavChild.h"

#include "platform/Process.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

extern char** environ;

namespace vexlo::media {

namespace {

static_assert(std::is_trivially_copyable_v<TDvdNavState>);

struct TRequestWire {
    std::int32_t op, a, b, pad;
    std::int64_t c;
};
struct TAnswerWire {
    std::int32_t kind, a, b, length;
    std::int64_t c;
    TDvdNavState state;
};

const int kBlock = 2048;
// A child that has used this much processor time without a single answer runs in a loop of the
// disc's own commands: no read of a disc block takes a fraction of it.
const std::int64_t kLoopCpuMs = 2000;
// A request that gets no answer for this long while the child waits (a disc that no longer reads,
// a pipe put in a video file's place).
const std::int64_t kSilentMs = 20000;

QString& ChildProgram() {
    static QString program;
    return program;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// The processor time a process has used, in milliseconds; -1 when it cannot be read.
std::int64_t CpuMs(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = 0;
    // The name in parentheses may hold blanks: the fields are counted from its closing one.
    const char* at = std::strrchr(text, ')');
    if (!at) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? std::int64_t((utime + stime) * 1000 / std::uint64_t(ticks)) : -1;
}

// ---- The child ----

void QuietNav(void*, dvdnav_logger_level_t, const char*, va_list) {}

void Snapshot(dvdnav_t* nav, TDvdNavState* s) {
    *s = TDvdNavState{};
    s->vts = dvdnav_is_domain_vts(nav);
    s->firstPlay = dvdnav_is_domain_fp(nav);
    s->titleKnown = dvdnav_current_title_info(nav, &s->title, &s->part) == DVDNAV_STATUS_OK;
    s->buttonKnown = dvdnav_get_current_highlight(nav, &s->button) == DVDNAV_STATUS_OK;
    if (pci_t* pci = dvdnav_get_current_nav_pci(nav)) {
        s->pciKnown = 1;
        s->pci = *pci;
        if (s->buttonKnown && s->button > 0 && pci->hli.hl_gi.btn_ns > 0)
            s->areaKnown = dvdnav_get_highlight_area(pci, s->button, 0, &s->area) == DVDNAV_STATUS_OK;
    }
    s->time = dvdnav_get_current_time(nav);
}

class TServer {
public:
    TServer(int out, dvdnav_t* nav) : out_(out), nav_(nav) {}

    bool Answer(TNavAnswerKind kind, std::int32_t a, std::int32_t b = 0, std::int64_t c = 0, const std::uint8_t* bytes = nullptr,
                int length = 0) {
        TAnswerWire wire{};
        wire.kind = std::int32_t(kind);
        wire.a = a;
        wire.b = b;
        wire.c = c;
        wire.length = bytes ? length : 0;
        if (nav_) Snapshot(nav_, &wire.state);
        return WriteAll(out_, &wire, sizeof wire) && WriteAll(out_, bytes, std::size_t(wire.length));
    }

    bool Serve(const TRequestWire& r) {
        const auto ok = [](dvdnav_status_t s) { return std::int32_t(s == DVDNAV_STATUS_OK); };
        pci_t* pci = dvdnav_get_current_nav_pci(nav_);
        switch (TNavOp(r.op)) {
        case TNavOp::Read: return Read();
        case TNavOp::Reset: return Answer(TNavAnswerKind::Done, ok(dvdnav_reset(nav_)));
        case TNavOp::Menu: return Answer(TNavAnswerKind::Done, ok(dvdnav_menu_call(nav_, DVDMenuID_t(r.a))));
        case TNavOp::TimeSearch: {
            std::int32_t title = 0, part = 0;
            dvdnav_current_title_info(nav_, &title, &part);
            std::uint64_t* times = nullptr;
            std::uint64_t duration = 0;
            const std::uint32_t chapters = dvdnav_describe_title_chapters(nav_, title, &times, &duration);
            std::free(times);
            if (chapters > 0 && std::uint64_t(r.c) >= duration) return Answer(TNavAnswerKind::Done, 1);
            return Answer(TNavAnswerKind::Done, dvdnav_time_search(nav_, std::uint64_t(r.c)) == DVDNAV_STATUS_OK ? 0 : 2);
        }
        case TNavOp::Position: {
            std::uint32_t pos = 0, len = 0;
            const bool known = dvdnav_get_position(nav_, &pos, &len) == DVDNAV_STATUS_OK;
            return Answer(TNavAnswerKind::Done, known, std::int32_t(pos), std::int64_t(len));
        }
        case TNavOp::SectorSearch: return Answer(TNavAnswerKind::Done, ok(dvdnav_sector_search(nav_, r.c, SEEK_SET)));
        case TNavOp::StillSkip: return Answer(TNavAnswerKind::Done, ok(dvdnav_still_skip(nav_)));
        case TNavOp::MouseSelect: return Answer(TNavAnswerKind::Done, pci && ok(dvdnav_mouse_select(nav_, pci, r.a, r.b)));
        case TNavOp::MouseActivate: return Answer(TNavAnswerKind::Done, pci && ok(dvdnav_mouse_activate(nav_, pci, r.a, r.b)));
        case TNavOp::ButtonSelect: {
            dvdnav_status_t (*const select[])(dvdnav_t*, pci_t*) = {dvdnav_upper_button_select, dvdnav_lower_button_select,
                                                                    dvdnav_left_button_select, dvdnav_right_button_select};
            const bool can = pci && pci->hli.hl_gi.btn_ns > 0 && r.a >= 0 && r.a < 4;
            return Answer(TNavAnswerKind::Done, can && ok(select[r.a](nav_, pci)));
        }
        case TNavOp::ButtonActivate:
            return Answer(TNavAnswerKind::Done, pci && pci->hli.hl_gi.btn_ns > 0 && ok(dvdnav_button_activate(nav_, pci)));
        }
        return Answer(TNavAnswerKind::Done, 0);
    }

private:
    // The next block, or the library's event with its structure. A wait is passed at once, as the
    // player would.
    bool Read() {
        static std::uint8_t block[kBlock];
        std::int32_t event = 0, length = 0;
        if (dvdnav_get_next_block(nav_, block, &event, &length) != DVDNAV_STATUS_OK) return Answer(TNavAnswerKind::Block, 0);
        length = std::clamp<std::int32_t>(length, 0, kBlock);
        const std::int64_t aspect = event == DVDNAV_VTS_CHANGE ? dvdnav_get_video_aspect(nav_) : 0;
        if (!Answer(TNavAnswerKind::Block, 1, event, aspect, block, length)) return false;
        if (event == DVDNAV_WAIT) dvdnav_wait_skip(nav_);
        return true;
    }

    int out_;
    dvdnav_t* nav_;
};

}  // namespace

// ---- The player's side ----

std::int64_t TDvdNavLink::Now() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

TDvdNavLink::~TDvdNavLink() { Kill(); }

void TDvdNavLink::Kill() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // A child caught in a read of the disc ends when the read does: it is reaped aside.
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    }
    pid_ = -1;
    dead_ = true;
    reading_ = false;
    owed_ = outstanding_ = 0;
}

void TDvdNavLink::Ended() {
    // The child has closed its end: it is on its way out. Its exit status tells a refusal from a
    // crash; one that lingers is ended.
    for (int i = 0; i < 20 && pid_ > 0; ++i) {
        if (::waitpid(pid_, &exitStatus_, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        ::usleep(5000);
    }
    Kill();
}

bool TDvdNavLink::EndedFromOutside() const {
    if (exitStatus_ < 0 || !WIFSIGNALED(exitStatus_)) return false;
    switch (WTERMSIG(exitStatus_)) {
    // What the libraries do on a disc they cannot take: a crash or an assertion.
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGFPE:
    case SIGILL:
    case SIGSYS:
    case SIGTRAP:
        return false;
    default:
        return true;
    }
}

bool TDvdNavLink::Start(const QString& folder, int timeoutMs) {
    // One socket both ways: a request written to a child that has gone fails with EPIPE, where a
    // pipe would end this process by SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ends[1], 0);
    posix_spawn_file_actions_adddup2(&fa, ends[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray program = QFile::encodeName(DvdChildProgram());
    const QByteArray path = QFile::encodeName(folder);
    char mode[] = "--dvd-nav";
    char* argv[] = {const_cast<char*>(program.constData()), mode, const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    const int rc = platform::SpawnWithPlainSignals(&pid, program.constData(), &fa, argv, environ);
    ::close(ends[1]);
    fd_ = ends[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        std::fprintf(stderr, "vexlo: the disc player %s could not be started\n", program.constData());
        Kill();
        return false;
    }
    pid_ = pid;
    exitStatus_ = -1;
    dead_ = false;
    open_ = Pending;
    outstanding_ = 1;   // the opening's answer
    lastAnswer_ = Now();
    openUntil_ = lastAnswer_ + timeoutMs;
    cpuAtAnswer_ = -1;
    return true;
}

TDvdNavLink::TOpen TDvdNavLink::Opening(std::int64_t untilMs) {
    if (open_ != Pending) return open_;
    TNavAnswer opened;
    if (Take(&opened, untilMs < 0 ? openUntil_ : std::min(untilMs, openUntil_))) {
        open_ = opened.kind == TNavAnswerKind::Opened && opened.a == 0 ? Opened : NotDvd;
    } else if (dead_) {
        // A child that ended with 2 without a word found no disc too.
        open_ = exitStatus_ >= 0 && WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 2 ? NotDvd : Failed;
    } else if (Now() >= openUntil_) {
        open_ = Failed;
    }
    if (open_ == NotDvd || open_ == Failed) Kill();
    return open_;
}

bool TDvdNavLink::Send(TNavOp op, std::int32_t a, std::int32_t b, std::int64_t c) {
    if (dead_) return false;
    const TRequestWire wire{std::int32_t(op), a, b, 0, c};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&wire);
    std::size_t left = sizeof wire;
    const std::int64_t until = Now() + 1000;
    while (left > 0) {
        const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= std::size_t(n);
            continue;
        }
        // A child that takes no requests for a second (a few are queued at most) is stuck.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && Now() < until) {
            pollfd w{fd_, POLLOUT, 0};
            ::poll(&w, 1, 50);
            continue;
        }
        // A child that closed its end is on its way out: how it ended is kept.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) Ended();
        else Kill();
        return false;
    }
    if (outstanding_++ == 0) {
        lastAnswer_ = Now();
        cpuAtAnswer_ = -1;
    }
    return true;
}

void TDvdNavLink::Poll() {
    if (!dead_) Fill(Now());
}

bool TDvdNavLink::NextBlock(TNavAnswer* block, std::int64_t untilMs) {
    if (dead_ || Opening(untilMs) != Opened) return false;
    if (!reading_ && !Send(TNavOp::Read, 0, 0, 0)) return false;
    reading_ = true;
    return Take(block, untilMs);
}

bool TDvdNavLink::Looping() {
    // While the child starts (the program's own start, the module's loading, the disc's tables
    // read) only the time limit of the opening counts: nothing of the disc's commands runs yet.
    if (open_ == Pending) return false;
    const std::int64_t now = Now();
    if (now - cpuCheckedAt_ < 100) return false;
    cpuCheckedAt_ = now;
    const std::int64_t cpu = CpuMs(pid_);
    if (cpu < 0) return false;
    if (cpuAtAnswer_ < 0) cpuAtAnswer_ = cpu;
    return cpu - cpuAtAnswer_ >= kLoopCpuMs;
}

bool TDvdNavLink::Fill(std::int64_t untilMs) {
    for (;;) {
        std::uint8_t buffer[16384];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            in_.insert(in_.end(), buffer, buffer + n);
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            Ended();   // a crash, an assertion, or it refused the disc
            return false;
        }
        const std::int64_t now = Now();
        if (outstanding_ > 0 && (Looping() || now - lastAnswer_ > kSilentMs)) {
            Kill();
            return false;
        }
        if (now >= untilMs) return false;
        pollfd p{fd_, POLLIN, 0};
        const std::int64_t wait = std::min<std::int64_t>(50, untilMs - now);
        ::poll(&p, 1, int(wait));
    }
}

bool TDvdNavLink::Take(TNavAnswer* answer, std::int64_t untilMs) {
    while (!dead_) {
        if (in_.size() >= sizeof(TAnswerWire)) {
            TAnswerWire wire;
            std::memcpy(&wire, in_.data(), sizeof wire);
            if (wire.length < 0 || wire.length > kBlock) {
                Kill();
                return false;
            }
            const std::size_t whole = sizeof wire + std::size_t(wire.length);
            if (in_.size() >= whole) {
                answer->kind = TNavAnswerKind(wire.kind);
                answer->a = wire.a;
                answer->b = wire.b;
                answer->c = wire.c;
                answer->bytes.assign(in_.begin() + sizeof wire, in_.begin() + std::ptrdiff_t(whole));
                in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(whole));
                state_ = wire.state;
                lastAnswer_ = Now();
                cpuAtAnswer_ = -1;
                if (outstanding_ > 0) --outstanding_;
                if (answer->kind == TNavAnswerKind::Block) reading_ = false;
                // The answer to a request given up on (its caller went on without it).
                if (answer->kind == TNavAnswerKind::Done && owed_ > 0) {
                    --owed_;
                    continue;
                }
                return true;
            }
        }
        if (!Fill(untilMs)) return false;
    }
    return false;
}

void SetDvdChildProgram(const QString& program) { ChildProgram() = program; }

QString DvdChildProgram() { return ChildProgram().isEmpty() ? QCoreApplication::applicationFilePath() : ChildProgram(); }

int ServeDvdNav(const QString& folder) {
    // A crash here is expected of a damaged disc: no core file, and the child goes when its parent does.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGPIPE, SIG_IGN);
    // The answers go out on a descriptor of their own: whatever a library prints lands on the
    // standard error, never among them.
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (out < 0) return 2;
    ::dup2(2, 1);
    static const dvdnav_logger_cb logger = {QuietNav};
    dvdnav_t* nav = nullptr;
    if (dvdnav_open2(&nav, nullptr, &logger, QFile::encodeName(folder).constData()) != DVDNAV_STATUS_OK) {
        TServer(out, nullptr).Answer(TNavAnswerKind::Opened, 2);
        return 2;
    }
    dvdnav_set_readahead_flag(nav, 1);
    dvdnav_set_PGC_positioning_flag(nav, 1);
    // A disc that cannot even start (no title) is no DVD for us.
    std::int32_t titles = 0;
    if (dvdnav_get_number_of_titles(nav, &titles) != DVDNAV_STATUS_OK) {
        TServer(out, nullptr).Answer(TNavAnswerKind::Opened, 2);
        return 2;
    }
    TServer server(out, nav);
    if (!server.Answer(TNavAnswerKind::Opened, 0)) return 0;
    TRequestWire request{};
    while (ReadAll(0, &request, sizeof request))
        if (!server.Serve(request)) break;
    dvdnav_close(nav);
    return 0;
}

}  // namespace vexlo::media

// vexlo-probe: a video's probe (VideoFormat.h) in a process of its own, for the media view
// (viewers/media/VideoProbes.cpp). The file comes open on descriptor 3; the answer goes out on
// the standard output in the form of VideoProbe.h, and nothing else does. FFmpeg cannot be asked
// to stop everywhere (it builds a file's table of tags with no read between the tags: 60,000 of
// them take it minutes), so the view never waits for this process: it kills it when the file is
// left. Built with FFmpeg alone, no Qt: it starts in a few milliseconds.
#include "viewers/media/VideoFormat.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The address space of the probe: a picture of a large video decoded by a worker per core
// (their stacks and heaps reserved) stays well within it; a file that makes the libraries grow
// without bound ends the probe instead of the machine's memory.
constexpr rlim_t kProbeAddressSpace = rlim_t(4) << 30;

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The probe goes with the program that asked for it; a parent already gone asks nothing.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || ::getppid() != std::atoi(argv[1])) return 3;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer's shadow alone is terabytes of address space
    const rlimit space{kProbeAddressSpace, kProbeAddressSpace};
    ::setrlimit(RLIMIT_AS, &space);
#endif
    std::signal(SIGPIPE, SIG_IGN);
    // The answer goes out on a descriptor of its own: whatever a library prints lands on the
    // standard error (nowhere), never in it.
    const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 4);
    if (out < 0 || ::dup2(2, 1) < 0) return 2;
    struct stat st {};
    if (::fstat(3, &st) != 0 || !S_ISREG(st.st_mode)) return 2;
    const vexlo::media::TVideoProbe probe = vexlo::media::ProbeVideoName("/proc/self/fd/3");
    const auto wire = vexlo::media::EncodeProbe(probe);
    return WriteAll(out, wire.data(), wire.size()) ? 0 : 2;
}

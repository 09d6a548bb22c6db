// libvexlo_pdf.so: the pages of a PDF file drawn with Qt PDF, in the child process that shows them
// to the window ("vexlo --pdf-pages", viewers/pdf/PdfPages.h).
#include "viewers/pdf/PdfModuleApi.h"

#include <QImage>
#include <QPdfDocument>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace pages = vexlo::pdf::pages;

// The address space the child may reach before the PDF library's allocations fail (set at start).
unsigned long long g_limitBytes = 0;
unsigned long long g_pageBytes = 4096;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteLine(int fd, const std::string& line) { return WriteAll(fd, line.data(), line.size()); }

// One line of `in` without its end; false at the end of the input.
bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line->size() < 256) line->push_back(c);
    }
}

unsigned long long AddressSpaceBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
    return pages * g_pageBytes;
}

// The PDF library ends the process when an allocation fails: a crash with the address space near
// its limit tells the window the page needed more memory than it may have (exit code), any other
// crash ends the process by its signal as before. Only calls safe in a signal handler.
void OnCrash(int sig) {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[64] = {};
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        unsigned long long pagesUsed = 0;
        for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pagesUsed = pagesUsed * 10 + unsigned(buf[i] - '0');
        const unsigned long long used = pagesUsed * g_pageBytes;
        if (g_limitBytes && used + pages::kMemoryMarginBytes >= g_limitBytes) _exit(pages::kExitOutOfMemory);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The processor time one piece of work (opening the file, drawing a page) may take.
rlim_t g_workSeconds = pages::kProcessorSeconds;

// The next piece of work may use g_workSeconds of processor time from now: past it the kernel
// sends SIGXCPU, and the child ends with kExitTooLong.
void AllowProcessorTime() {
    rusage used{};
    if (getrusage(RUSAGE_SELF, &used) != 0) return;
    const rlim_t now = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
    rlimit cpu{};
    if (getrlimit(RLIMIT_CPU, &cpu) != 0) return;
    cpu.rlim_cur = now + g_workSeconds;
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
    setrlimit(RLIMIT_CPU, &cpu);
}

void OnProcessorTimeOut(int) { _exit(pages::kExitTooLong); }

int ServePages(const char* path, int in, int out) {
    // The limit counts from what the program and its libraries take before the file is opened.
    g_pageBytes = (unsigned long long)sysconf(_SC_PAGESIZE);
    if (const unsigned long long started = AddressSpaceBytes(); started > 0) {
        g_limitBytes = started + pages::kMemoryBudgetBytes;
        const rlimit as{g_limitBytes, g_limitBytes};
        setrlimit(RLIMIT_AS, &as);
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGILL, SIGFPE}) ::signal(sig, OnCrash);
    if (const char* set = std::getenv("VEXLO_PDF_PROCESSOR_SECONDS")) {
        const long seconds = std::strtol(set, nullptr, 10);
        if (seconds > 0) g_workSeconds = rlim_t(seconds);
    }
    ::signal(SIGXCPU, OnProcessorTimeOut);
    AllowProcessorTime();

    QPdfDocument doc;
    doc.load(QString::fromLocal8Bit(path));
    if (doc.status() != QPdfDocument::Status::Ready || doc.pageCount() <= 0) {
        WriteLine(out, "damaged\n");
        return 0;
    }
    const int count = std::min(doc.pageCount(), vexlo::pdf::pages::kMaxPages);
    std::string head = "pages " + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        const QSizeF size = doc.pagePointSize(i);
        char line[96];
        std::snprintf(line, sizeof line, "size %.3f %.3f\n", size.width(), size.height());
        head += line;
    }
    if (!WriteLine(out, head)) return 0;

    std::string request;
    while (ReadLine(in, &request)) {
        unsigned long long serial = 0;
        int page = -1, width = 0, height = 0;
        if (std::sscanf(request.c_str(), "render %llu %d %d %d", &serial, &page, &width, &height) != 4) continue;
        QImage image;
        AllowProcessorTime();
        if (page >= 0 && page < count && width > 0 && height > 0 && width <= pages::kMaxSide && height <= pages::kMaxSide &&
            (long long)width * height <= pages::kMaxPixels)
            image = doc.render(page, QSize(width, height)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull() || image.width() != width || image.height() != height) {
            if (!WriteLine(out, "failed " + std::to_string(serial) + " " + std::to_string(page) + "\n")) return 0;
            continue;
        }
        std::string line = "page " + std::to_string(serial) + " " + std::to_string(page) + " " + std::to_string(width) + " " +
                           std::to_string(height) + "\n";
        if (!WriteLine(out, line)) return 0;
        for (int y = 0; y < height; ++y)
            if (!WriteAll(out, reinterpret_cast<const char*>(image.constScanLine(y)), size_t(width) * 4)) return 0;
    }
    return 0;
}

const vexlo::pdf::TPdfModuleApi kApi{vexlo::pdf::kPdfModuleVersion, &ServePages};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vexlo::pdf::TPdfModuleApi* VexloPdfModule() { return &kApi; }

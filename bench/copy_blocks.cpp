// The floor of a copy in fixed kernel blocks: copy_file_range of BLOCK bytes at a time from SOURCE
// to TARGET, nothing else (no events, no progress, no temporary name); prints "engine SECONDS". bench/fileops.sh runs it
// beside the buffered copy and cp, to tell the cost of the block size from the cost of the routine.
//   bench_copy_blocks SOURCE TARGET [BLOCK]   (default 32768)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [BLOCK]\n", argv[0]);
        return 2;
    }
    const size_t block = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 32768;
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    if (in < 0 || out < 0 || ::fstat(in, &st) != 0 || block == 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    loff_t from = 0, to = 0;
    while (from < st.st_size) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, block, 0);
        if (n <= 0) return 1;
    }
    if (::close(out) != 0) return 1;
    // As bench_FileOpsBench prints it: the copy's own time.
    std::printf("engine %.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

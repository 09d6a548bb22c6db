// The floor of a copy in fixed kernel blocks: copy_file_range of BLOCK bytes at a time from SOURCE
// to TARGET, nothing else (no events, no progress, no temporary name); prints "engine SECONDS". bench/fileops.sh runs it
// beside the buffered copy and cp, to tell the cost of the block size from the cost of the routine.
//   bench_copy_blocks SOURCE TARGET [BLOCK] [THREADS] [follow|uring]   (default 32768, 1 thread)
// THREADS > 1: that many threads copy the blocks, each taking the next block in order and copying it
// with explicit offsets (every call still at most BLOCK bytes), so that the calls overlap.
// "follow": the copies run on THREADS worker threads while the main thread follows the finished
// blocks strictly in order, as an interface thread that handles events and draws progress per block
// would; with THREADS 1 this is one worker keeping the next block in flight (pipelining).
// "uring": no system call per block: THREADS blocks per io_uring submission, each block two linked
// splice operations of at most BLOCK bytes (source -> pipe -> target, as copy_file_range does inside
// the kernel), two submissions in flight on two pipes.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Copy {
    int in = -1, out = -1;
    off_t size = 0;
    size_t block = 0;
    int64_t blocks = 0;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    // Followed copies: a flag per finished block, and the block the main thread sleeps on (-1: none).
    std::unique_ptr<std::atomic<uint8_t>[]> done;
    std::atomic<int64_t> waitingFor{-1};

    bool CopyBlock(int64_t k) {
        loff_t from = k * static_cast<loff_t>(block), to = from;
        size_t want = static_cast<size_t>(std::min<loff_t>(static_cast<loff_t>(block), size - from));
        while (want > 0) {
            const ssize_t n = ::copy_file_range(in, &from, out, &to, want, 0);
            if (n <= 0) return false;
            want -= static_cast<size_t>(n);
        }
        return true;
    }

    void Work() {
        for (;;) {
            const int64_t k = next.fetch_add(1);
            if (k >= blocks || failed) return;
            if (!CopyBlock(k)) {
                failed = true;
                // The follower may sleep on a block nobody will copy now: release every block.
                for (int64_t j = 0; done && j < blocks; ++j) {
                    done[j].store(1);
                    done[j].notify_one();
                }
                return;
            }
            if (done) {
                done[k].store(1);
                // Wake the follower only when it sleeps on this very block: no system call per block.
                if (waitingFor.load() == k) done[k].notify_one();
            }
        }
    }
};

// The copy through io_uring (raw system calls: no library needed). False on any failure.
bool CopyThroughRing(int in, int out, off_t size, unsigned block, unsigned batch) {
    int pipes[2][2];
    for (auto& p : pipes) {
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(2 * block));
    }
    io_uring_params par{};
    const int ring = static_cast<int>(::syscall(__NR_io_uring_setup, 4 * batch, &par));
    if (ring < 0 || !(par.features & IORING_FEAT_SINGLE_MMAP)) return false;
    const size_t ringSize = std::max<size_t>(par.sq_off.array + par.sq_entries * sizeof(unsigned),
                                             par.cq_off.cqes + par.cq_entries * sizeof(io_uring_cqe));
    auto* rings = static_cast<char*>(
        ::mmap(nullptr, ringSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
    auto* sqes = static_cast<io_uring_sqe*>(::mmap(nullptr, par.sq_entries * sizeof(io_uring_sqe),
                                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                                                   IORING_OFF_SQES));
    if (rings == MAP_FAILED || sqes == MAP_FAILED) return false;
    auto* sqTail = reinterpret_cast<std::atomic<unsigned>*>(rings + par.sq_off.tail);
    const unsigned sqMask = *reinterpret_cast<unsigned*>(rings + par.sq_off.ring_mask);
    auto* sqArray = reinterpret_cast<unsigned*>(rings + par.sq_off.array);
    auto* cqHead = reinterpret_cast<std::atomic<unsigned>*>(rings + par.cq_off.head);
    auto* cqTail = reinterpret_cast<std::atomic<unsigned>*>(rings + par.cq_off.tail);
    const unsigned cqMask = *reinterpret_cast<unsigned*>(rings + par.cq_off.ring_mask);
    auto* cqes = reinterpret_cast<io_uring_cqe*>(rings + par.cq_off.cqes);
    const int64_t blocks = (size + block - 1) / block;
    unsigned pending[2] = {0, 0};   // operations in flight per pipe
    bool ok = true;
    auto reap = [&](unsigned wait) {
        if (wait && ::syscall(__NR_io_uring_enter, ring, 0, wait, IORING_ENTER_GETEVENTS, nullptr, 0) < 0) ok = false;
        unsigned head = cqHead->load(std::memory_order_relaxed);
        const unsigned tail = cqTail->load(std::memory_order_acquire);
        for (; head != tail; ++head) {
            const io_uring_cqe& c = cqes[head & cqMask];
            const int64_t k = static_cast<int64_t>(c.user_data / 2);
            if (c.res != static_cast<int>(std::min<int64_t>(block, size - k * block))) ok = false;
            --pending[c.user_data & 1];
        }
        cqHead->store(head, std::memory_order_release);
    };
    int which = 0;
    for (int64_t k = 0; k < blocks && ok; k += batch, which ^= 1) {
        // The submission that used this pipe before must be over.
        while (pending[which] && ok) reap(pending[which]);
        const int64_t end = std::min<int64_t>(blocks, k + batch);
        unsigned tail = sqTail->load(std::memory_order_relaxed), n = 0;
        for (int64_t b = k; b < end; ++b) {
            for (int half = 0; half < 2; ++half, ++tail, ++n) {
                const unsigned index = tail & sqMask;
                io_uring_sqe& e = sqes[index];
                std::memset(&e, 0, sizeof e);
                e.opcode = IORING_OP_SPLICE;
                e.len = static_cast<unsigned>(std::min<int64_t>(block, size - b * block));
                e.user_data = static_cast<uint64_t>(b) * 2 + static_cast<uint64_t>(which);
                e.splice_fd_in = half == 0 ? in : pipes[which][0];
                e.splice_off_in = half == 0 ? static_cast<uint64_t>(b * block) : ~0ull;
                e.fd = half == 0 ? pipes[which][1] : out;
                e.off = half == 0 ? ~0ull : static_cast<uint64_t>(b * block);
                if (b != end - 1 || half == 0) e.flags = IOSQE_IO_LINK;
                sqArray[index] = index;
            }
        }
        sqTail->store(tail, std::memory_order_release);
        pending[which] += n;
        if (::syscall(__NR_io_uring_enter, ring, n, 0, 0, nullptr, 0) != static_cast<long>(n)) ok = false;
    }
    while ((pending[0] || pending[1]) && ok) reap(pending[0] + pending[1]);
    ::close(ring);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [BLOCK] [THREADS] [follow|uring]\n", argv[0]);
        return 2;
    }
    const size_t block = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 32768;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool follow = argc > 5 && std::strcmp(argv[5], "follow") == 0;
    const bool uring = argc > 5 && std::strcmp(argv[5], "uring") == 0;
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    if (in < 0 || out < 0 || ::fstat(in, &st) != 0 || block == 0 || threads < 1) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (uring) {
        if (!CopyThroughRing(in, out, st.st_size, static_cast<unsigned>(block), static_cast<unsigned>(threads))) return 1;
    } else if (threads == 1 && !follow) {
        loff_t from = 0, to = 0;
        while (from < st.st_size) {
            const ssize_t n = ::copy_file_range(in, &from, out, &to, block, 0);
            if (n <= 0) return 1;
        }
    } else {
        Copy copy;
        copy.in = in;
        copy.out = out;
        copy.size = st.st_size;
        copy.block = block;
        copy.blocks = static_cast<int64_t>((st.st_size + static_cast<off_t>(block) - 1) / static_cast<off_t>(block));
        if (follow) {
            copy.done = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(copy.blocks));
            for (int64_t k = 0; k < copy.blocks; ++k) copy.done[k].store(0, std::memory_order_relaxed);
        }
        std::vector<std::thread> pool;
        for (int i = follow ? 0 : 1; i < threads; ++i) pool.emplace_back([&copy] { copy.Work(); });
        if (follow) {
            // The follower: block after block in order, sleeping only when the next is not finished.
            for (int64_t k = 0; k < copy.blocks && !copy.failed; ++k) {
                while (!copy.done[k].load() && !copy.failed) {
                    copy.waitingFor.store(k);
                    if (!copy.done[k].load() && !copy.failed)
                        copy.done[k].wait(0);
                    copy.waitingFor.store(-1);
                }
            }
        } else {
            copy.Work();
        }
        for (auto& t : pool) t.join();
        if (copy.failed) return 1;
    }
    if (::close(out) != 0) return 1;
    // As bench_FileOpsBench prints it: the copy's own time.
    std::printf("engine %.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

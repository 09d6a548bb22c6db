#include "platform/FolderReader.h"

#include "platform/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vexlo::platform {

AttributeContext::AttributeContext(const std::string& folder) {
    auto mounts = ReadMountTable();
    if (const MountEntry* m = MountOf(folder, mounts)) {
        fsType_ = m->fsType;
        readOnly_ = m->readOnly;
    }
    dos_ = KeepsDosAttributes(fsType_);
    uid_ = geteuid();
    gid_ = getegid();
    int n = getgroups(0, nullptr);
    if (n > 0) {
        groups_.resize(static_cast<size_t>(n));
        n = getgroups(n, groups_.data());
        groups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
}

uint32_t AttributeContext::Of(int dirFd, const std::string& name, const FileStat& st) const {
    bool inGroup = std::find(groups_.begin(), groups_.end(), gid_t(st.gid)) != groups_.end();
    uint32_t dos = 0;
    if (dos_ && !st.IsSymlink()) {
        int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        dos = ReadDosAttributes(fd, fsType_);
        if (fd >= 0) close(fd);
    }
    return AttributesFromStat(name, st, readOnly_, uid_, gid_, inGroup, dos);
}

size_t FolderEntryCountHint(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // ext4 and most disk file systems give a folder's size in bytes of its entry records (about 16
    // bytes for a short name); a small folder says 4096 whatever it holds.
    if (st.st_size <= 4096) return 0;
    return size_t(std::min<off_t>(st.st_size / 16, off_t(1) << 24));
}

namespace {

// The facts of one named entry, through the folder's descriptor; false when it is gone.
bool ReadEntry(int fd, const AttributeContext& attrs, FolderEntry& entry) {
    if (!StatAt(fd, entry.name, entry.stat, false)) return false;  // gone meanwhile
    entry.isSymlink = entry.stat.IsSymlink();
    FileStat shown = entry.stat;
    if (entry.isSymlink) {
        FileStat target;
        if (StatAt(fd, entry.name, target, true)) shown = target;
    }
    entry.isFolder = shown.IsFolder();
    entry.special = SpecialFileOf(shown.mode);
    entry.size = entry.isFolder ? 0 : (entry.isSymlink && !shown.IsSymlink() ? shown.size : entry.stat.size);
    entry.mtime = shown.mtime;
    entry.attributes = attrs.Of(fd, entry.name, shown);
    if (entry.isFolder) entry.attributes |= faDirectory;
    return true;
}

// Threads that read the entries of a big folder's blocks together with the reading thread: the
// kernel's per-entry look-up is most of a big folder's reading time, and it runs on every core.
class EntryPool {
public:
    explicit EntryPool(unsigned helpers) {
        for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Loop(); });
    }
    ~EntryPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
            ++generation_;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    // Calls work(i) for every i below count, on the helpers and the calling thread; returns when all are done.
    void Run(size_t count, const std::function<void(size_t)>& work) {
        {
            std::lock_guard<std::mutex> lock(m_);
            work_ = &work;
            count_ = count;
            next_ = 0;
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
        Share();
        std::unique_lock<std::mutex> lock(m_);
        idle_.wait(lock, [this] { return busy_ == 0; });
        work_ = nullptr;
    }

private:
    static constexpr size_t kChunk = 64;
    void Share() {
        for (;;) {
            const size_t first = next_.fetch_add(kChunk);
            if (first >= count_) return;
            const size_t last = std::min(count_, first + kChunk);
            for (size_t i = first; i < last; ++i) (*work_)(i);
        }
    }
    void Loop() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (quit_) return;
            }
            Share();
            std::lock_guard<std::mutex> lock(m_);
            if (--busy_ == 0) idle_.notify_one();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t busy_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

// 0 when the folder open at `fd` may be entered (searched), else the system's reason.
int EnterError(int fd) { return faccessat(fd, ".", X_OK, 0) == 0 ? 0 : errno; }

// The cores this process may run on, at most four.
unsigned ReaderThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::clamp(n, 1, 4));
}

}  // namespace

int CanEnterFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = EnterError(fd);
    close(fd);
    return error;
}

int ReadFolder(const std::string& folder, const std::function<bool(FolderEntry&&)>& onEntry) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // A folder that may be read but not entered (no search right) gives its names and nothing
    // about them: refused as a whole, as cd refuses it, rather than shown empty.
    if (const int error = EnterError(fd)) {
        close(fd);
        return error;
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        int err = errno;
        close(fd);
        return err;
    }
    AttributeContext attrs(folder);
    int result = 0;
    // The names are read a block at a time; the entries of a block are looked up (by the pool's
    // threads too once the folder proves big) and handed on in directory order.
    constexpr size_t kBlock = 4096;
    std::vector<FolderEntry> block;
    std::vector<uint8_t> found;
    std::unique_ptr<EntryPool> pool;
    const std::function<void(size_t)> lookUp = [&](size_t i) { found[i] = ReadEntry(fd, attrs, block[i]); };
    bool atEnd = false, stopped = false;
    while (!atEnd && !stopped) {
        block.clear();
        while (block.size() < kBlock) {
            errno = 0;
            dirent* e = readdir(d);
            if (!e) {
                result = errno;  // 0 at the end, an error when reading failed part-way
                atEnd = true;
                break;
            }
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            block.emplace_back().name = n;
        }
        found.assign(block.size(), 0);
        if (!pool && block.size() == kBlock && !atEnd) {
            if (const unsigned threads = ReaderThreads(); threads > 1) pool = std::make_unique<EntryPool>(threads - 1);
        }
        if (pool) pool->Run(block.size(), lookUp);
        else
            for (size_t i = 0; i < block.size(); ++i) lookUp(i);
        for (size_t i = 0; i < block.size(); ++i) {
            if (!found[i]) continue;
            if (!onEntry(std::move(block[i]))) {
                stopped = true;
                break;
            }
        }
    }
    pool.reset();
    closedir(d);
    return result;
}

int ReadFolder(const std::string& folder, std::vector<FolderEntry>& out) {
    return ReadFolder(folder, [&](FolderEntry&& e) {
        out.push_back(std::move(e));
        return true;
    });
}

}  // namespace vexlo::platform

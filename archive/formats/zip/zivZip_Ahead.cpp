#include "archive/formats/zip/zivZip_Ahead.h"
#include "platform/ListedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::archive {

bool SameFileState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

TDeflateAhead::~TDeflateAhead() {
    // Jobs not started yet are claimed here so that no worker runs them; running ones finish on
    // their own (each worker holds its job).
    for (auto& j : jobs_) j.first->Claimed.exchange(true);
}

void TDeflateAhead::Run(Job& job) {
    // Opened as the listing saw it (platform/ListedFile: a FIFO or device in its place is never
    // opened, a link put there is not followed); only a regular file of at most kMaxFileSize
    // bytes is read, whole, and deflated as one stream. Anything else is left to the writer.
    vexlo::platform::ListedOpen how;
    how.noFollow = !job.ListedLink;
    int fd = vexlo::platform::OpenListedFile(AT_FDCWD, job.Path.c_str(), how, &job.St);
    if (fd < 0) return;
    if (job.ListedKnown && (job.St.st_dev != job.ListedDev || job.St.st_ino != job.ListedIno)) {
        ::close(fd);
        return;
    }
    bool whole = false;
    if (S_ISREG(job.St.st_mode) && job.St.st_size > 0 &&
        static_cast<uint64_t>(job.St.st_size) <= kMaxFileSize) {
        const size_t size = static_cast<size_t>(job.St.st_size);
        job.Piece.In.resize(size);
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::pread(fd, job.Piece.In.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Exactly the size it had when opened, and nothing behind it.
        uint8_t extra;
        whole = got == size && ::pread(fd, &extra, 1, static_cast<off_t>(size)) == 0;
    }
    ::close(fd);
    if (!whole) return;
    job.Piece.DictLen = 0;
    job.Piece.DataLen = job.Piece.In.size();
    job.Piece.Last = true;
    job.Piece.Level = job.Level;
    DeflatePieceNow(job.Piece);
    job.Piece.In.clear();
    job.Piece.In.shrink_to_fit();
    job.Ok = !job.Piece.Failed;
}

void TDeflateAhead::Add(size_t index, const std::string& path, uint64_t size, int level, dev_t dev, ino_t ino,
                        bool known, bool link) {
    auto job = std::make_shared<Job>();
    job->Index = index;
    job->Path = path;
    job->ListedDev = dev;
    job->ListedIno = ino;
    job->ListedKnown = known;
    job->ListedLink = link;
    job->Level = level;
    jobs_.emplace_back(job, size);
    bytes_ += size;
    pool_.Post([job] {
        if (job->Claimed.exchange(true)) return;   // taken by the writer, or dropped
        Run(*job);
        job->Piece.MarkDone();
    });
}

std::shared_ptr<TDeflateAhead::Job> TDeflateAhead::Take(size_t index) {
    while (!jobs_.empty() && jobs_.front().first->Index < index) {
        jobs_.front().first->Claimed.exchange(true);
        bytes_ -= jobs_.front().second;
        jobs_.pop_front();
    }
    if (jobs_.empty() || jobs_.front().first->Index != index) return nullptr;
    std::shared_ptr<Job> job = jobs_.front().first;
    bytes_ -= jobs_.front().second;
    jobs_.pop_front();
    if (!job->Claimed.exchange(true)) {
        Run(*job);   // no worker got to it yet: this thread would only wait
        return job;
    }
    job->Piece.Wait();
    return job;
}

}  // namespace vexlo::archive

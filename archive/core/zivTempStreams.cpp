#include "archive/core/zivTempStreams.h"
#include "archive/core/AllocationWatch.h"
#include "archive/core/zivGbls.h"
#include "platform/FileInfo.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace vexlo::archive {

namespace {

constexpr size_t kWriteBuffer = TTempFileStream::MaxRoom;
constexpr size_t kHoleBlock = 64 * 1024;

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempBase(const std::string& archiveName) {
    std::string base = BaseOf(archiveName);
    if (base.size() > 200) base.resize(200);
    return base;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& archiveName) {
    return vexlo::platform::RemoveLeftoverWorkFiles(FolderOf(archiveName));
}

// The background flush of a temporary archive. Flushing the data while the archive is still being
// written keeps the final flush (before the rename) short: on a virtual disk it waits for
// everything written since the last flush to reach the host's disk. Asks made while a flush runs
// fold into one more flush after it.
struct TTempFileStream::TSyncer {
    std::mutex m;
    std::condition_variable cv;
    bool want = false, stop = false;
    int error = 0;   // the first failed flush: the final flush on the same descriptor might not see it again
    std::thread t;   // last: starts once the rest is ready

    explicit TSyncer(int fd) : t([this, fd] { Run(fd); }) {}

    void Run(int fd) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return want || stop; });
            if (!want) return;
            want = false;
            lock.unlock();
            const int r = ::fdatasync(fd) == 0 ? 0 : errno;
            lock.lock();
            if (r && r != EINTR && !error) error = r;
        }
    }
    void Ask() {
        {
            std::lock_guard<std::mutex> lock(m);
            if (want) return;
            want = true;
        }
        cv.notify_one();
    }
    int Stop() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_one();
        t.join();
        return error;
    }
};

TTempFileStream::TTempFileStream(const std::string& archiveName) : ArchiveName(archiveName) {
    buf_ = std::make_unique_for_overwrite<uint8_t[]>(kWriteBuffer);
    // What killed writers recorded in the archive's folder and left behind goes first.
    RemoveStaleTemporaries(archiveName);
    // A hidden name in the archive's folder, so the final rename never crosses file systems.
    std::string folder = FolderOf(archiveName);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string name = folder + "/." + TempBase(archiveName) + "." + suffix + ".tmp";
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Locked for as long as this writer lives, and recorded at once so that what a killed
            // writer leaves is removed by the next write there.
            struct stat st;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
                ::close(fd);
                continue;
            }
            fd_ = fd;
            own_ = {st.st_dev, st.st_ino};
            FileName = name;
            vexlo::platform::RecordWorkFile(AT_FDCWD, FileName, st.st_dev, st.st_ino);
            return;
        }
        if (errno != EEXIST) {
            CreateErrno = errno;
            return;
        }
    }
    CreateErrno = EEXIST;
}

TTempFileStream::~TTempFileStream() {
    StopSyncer();
    if (!committed_ && !FileName.empty()) {
        // Only while the name still leads to the file written here.
        struct stat now {};
        if (::lstat(FileName.c_str(), &now) == 0 && now.st_dev == own_.first && now.st_ino == own_.second)
            ::unlink(FileName.c_str());
        RunCleanup([&] { vexlo::platform::ForgetWorkFile(AT_FDCWD, FileName); });
    }
    if (fd_ >= 0) ::close(fd_);
}

void TTempFileStream::WriteBack() {
    if (SyncStep == 0 || fd_ < 0) return;
    if (written_ < writebackFrom_) writebackFrom_ = written_;   // the file was cut back
    if (written_ - writebackFrom_ < SyncStep) return;
    // The flush on the other thread also starts the write-back: this thread only asks for it.
    writebackFrom_ = written_;
    if (!syncer_) {
        try {
            syncer_ = std::make_unique<TSyncer>(fd_);
        } catch (const std::system_error&) {
            SyncStep = 0;   // no thread to be had: the final flush does it all
            return;
        }
    }
    syncer_->Ask();
}

int TTempFileStream::StopSyncer() {
    if (!syncer_) return 0;
    const int error = syncer_->Stop();
    syncer_.reset();
    return error;
}

void TTempFileStream::CheckLimit(uint64_t newEnd) {
    if (FailAfterBytes >= 0 && newEnd > static_cast<uint64_t>(FailAfterBytes))
        throw EWriteError(ENOSPC, "No space left on device");
}

void TTempFileStream::RawWrite(uint64_t offset, const uint8_t* data, size_t size) {
    // Whole blocks of zeros past the data already written become holes: a sparse source stored in
    // the archive costs no disk space. The file gets its full length before it is used (SetLength).
    // The pieces between holes go out in one write each.
    static const uint8_t kZeros[kHoleBlock] = {};
    uint64_t runAt = offset;
    const uint8_t* run = data;
    size_t runLen = 0;
    const auto writeRun = [&] {
        if (!runLen) return;
        PositionalWrite(runAt, run, runLen);
        written_ = std::max<uint64_t>(written_, runAt + runLen);
        runLen = 0;
    };
    while (size) {
        size_t piece;
        bool hole;
        if (offset >= written_ && offset % kHoleBlock == 0 && size >= kHoleBlock) {
            piece = kHoleBlock;
            hole = std::memcmp(data, kZeros, kHoleBlock) == 0;
        } else {
            piece = std::min<size_t>(size, kHoleBlock - offset % kHoleBlock);
            hole = offset >= written_ && std::memcmp(data, kZeros, piece) == 0;
        }
        if (hole) {
            writeRun();
        } else {
            if (!runLen) {
                runAt = offset;
                run = data;
            }
            runLen += piece;
        }
        data += piece;
        size -= piece;
        offset += piece;
    }
    writeRun();
}

void TTempFileStream::PositionalWrite(uint64_t offset, const uint8_t* data, size_t size) {
    while (size) {
        ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
        }
        if (n == 0) throw EWriteError(ENOSPC, "No space left on device");
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void TTempFileStream::SetLength() {
    if (written_ < flushed_) {
        if (::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0) throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
        written_ = flushed_;
    }
}

void TTempFileStream::Flush() {
    if (bufLen_ == 0) return;
    RawWrite(flushed_, buf_.get(), bufLen_);
    flushed_ += bufLen_;
    bufLen_ = 0;
    WriteBack();
}

void TTempFileStream::Write(const void* data, size_t size) {
    if (fd_ < 0) throw EWriteError(EBADF, "temporary archive not open");
    CheckLimit(Size() + size);
    auto p = static_cast<const uint8_t*>(data);
    if (bufLen_ + size > kWriteBuffer) {
        Flush();
        if (size >= kWriteBuffer) {
            RawWrite(flushed_, p, size);
            flushed_ += size;
            WriteBack();
            return;
        }
    }
    if (size) std::memcpy(buf_.get() + bufLen_, p, size);
    bufLen_ += size;
}

uint8_t* TTempFileStream::Room(size_t size) {
    if (fd_ < 0) throw EWriteError(EBADF, "temporary archive not open");
    if (size > kWriteBuffer) throw std::logic_error("Room past the buffer");
    if (bufLen_ + size > kWriteBuffer) Flush();
    return buf_.get() + bufLen_;
}

void TTempFileStream::Append(size_t size) {
    if (bufLen_ + size > kWriteBuffer) throw std::logic_error("Append past the room");
    CheckLimit(Size() + size);
    bufLen_ += size;
}

void TTempFileStream::AppendZeros(uint64_t count) {
    if (fd_ < 0) throw EWriteError(EBADF, "temporary archive not open");
    CheckLimit(Size() + count);
    if (bufLen_ + count <= kWriteBuffer) {
        std::memset(buf_.get() + bufLen_, 0, static_cast<size_t>(count));
        bufLen_ += static_cast<size_t>(count);
        return;
    }
    Flush();
    flushed_ += count;   // a hole up to the next real write (SetLength gives the file its length)
}

void TTempFileStream::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (offset + size > Size()) throw std::logic_error("WriteAt past the end");
    auto p = static_cast<const uint8_t*>(data);
    // The part before the buffer goes to disk, the rest into the buffer.
    if (offset < flushed_) {
        size_t onDisk = static_cast<size_t>(std::min<uint64_t>(size, flushed_ - offset));
        RawWrite(offset, p, onDisk);
        p += onDisk;
        offset += onDisk;
        size -= onDisk;
    }
    if (size) std::memcpy(buf_.get() + (offset - flushed_), p, size);
}

void TTempFileStream::Truncate(uint64_t newSize) {
    if (newSize >= Size()) return;
    if (newSize >= flushed_) {
        bufLen_ = static_cast<size_t>(newSize - flushed_);
        return;
    }
    bufLen_ = 0;
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
    flushed_ = newSize;
    written_ = std::min(written_, newSize);
}

bool TTempFileStream::CopyFromFd(int fd, uint64_t offset, uint64_t count,
                                 const std::function<bool(uint64_t)>& progress) {
    CheckLimit(Size() + count);
    Flush();
    SetLength();
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> chunk;
    bool useRange = true;
    while (count) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, kChunk));
        ssize_t n = -1;
        if (useRange) {
            loff_t inOff = static_cast<loff_t>(offset), outOff = static_cast<loff_t>(flushed_);
            n = ::copy_file_range(fd, &inOff, fd_, &outOff, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useRange = false;
                continue;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
                    throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
                // Any other failure may be of either file (an I/O error of the old archive is no
                // write error): the piece is done again through memory, where the failing side
                // says itself.
                useRange = false;
                continue;
            }
            if (n == 0) throw EReadError("unexpected end of the old archive");
        } else {
            if (chunk.empty()) chunk.resize(kChunk);
            n = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EReadError(ReadErrorText(errno, int64_t(offset)));
            }
            if (n == 0) throw EReadError("unexpected end of the old archive");
            RawWrite(flushed_, chunk.data(), static_cast<size_t>(n));
        }
        flushed_ += static_cast<uint64_t>(n);
        written_ = std::max(written_, flushed_);
        offset += static_cast<uint64_t>(n);
        count -= static_cast<uint64_t>(n);
        WriteBack();
        if (progress && !progress(static_cast<uint64_t>(n))) return false;
    }
    return true;
}

void TTempFileStream::Commit() {
    Flush();
    SetLength();
    struct stat old {};
    mode_t mode;
    bool haveOld = ::stat(ArchiveName.c_str(), &old) == 0;
    if (haveOld) {
        mode = old.st_mode & 07777;
        if (NewFileMode >= 0) mode &= mode_t(NewFileMode) | 07000;
    } else if (NewFileMode >= 0) {
        mode = mode_t(NewFileMode) & 0777;
    } else {
        mode = 0666 & ~vexlo::platform::ProcessUmask();
    }
    if (const int early = StopSyncer()) throw EWriteError(early, vexlo::platform::SystemErrorText(early));
    if (::fsync(fd_) != 0) throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
    if (haveOld && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
        // Another owner cannot be kept by an ordinary user; the group may still be.
        (void)!::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd_, mode) != 0) throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
    if (::rename(FileName.c_str(), ArchiveName.c_str()) != 0) throw EWriteError(errno, vexlo::platform::SystemErrorText(errno));
    vexlo::platform::ForgetWorkFile(AT_FDCWD, FileName);
    committed_ = true;
    // Make the rename itself durable.
    int dfd = ::open(FolderOf(ArchiveName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

TArchiveInput::TArchiveInput(const std::string& name) {
    fd_ = OpenRegularForReading(name);
    if (fd_ >= 0) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
}

TArchiveInput::~TArchiveInput() {
    if (fd_ >= 0) ::close(fd_);
}

bool TArchiveInput::ReadAt(uint64_t offset, void* data, size_t size) const {
    if (ReadFullAt(fd_, offset, data, size)) return true;
    if (errno != 0) {
        ReadErrno = errno;
        ReadErrorAt = int64_t(offset);
    }
    return false;
}

std::string TArchiveInput::ReadFailureText() const { return ReadErrno ? ReadErrorText(ReadErrno, ReadErrorAt) : std::string(); }

void ReadSourceAt(int fd, uint64_t offset, void* data, size_t n) {
    // A read that failed says the system's reason; only the end of the file met early is a file
    // that became shorter.
    if (!ReadFullAt(fd, offset, data, n))
        throw EReadError(errno ? vexlo::platform::SystemErrorText(errno) : "the file became shorter while it was packed");
}

// ---- TTempMemStream

TTempMemStream::TTempMemStream(const std::string& archiveName, int mode) : Mode(mode) {
    if (mode == 65535) {
        Created = true;
        ArchiveName = archiveName;
        FileName = "NoName";
    } else {
        FileName = archiveName;
    }
}

void TTempMemStream::Commit() {
    if (committed_ || !Created || ArchiveName.empty()) return;
    TTempFileStream tmp(ArchiveName);
    if (tmp.Handle() < 0) throw EWriteError(tmp.CreateErrno, "cannot create a temporary file beside " + ArchiveName);
    if (Size() > 0) tmp.Write(Memory(), size_t(Size()));
    tmp.Commit();
    committed_ = true;
}

TTempMemStream::~TTempMemStream() {
    if (!Created || Mode == 0 || ArchiveName.empty() || committed_ || (Cancel && *Cancel)) return;
    bool cancel = false;
    if (OnMoveBegin) OnMoveBegin(cancel);
    if (!cancel) {
        try {
            Commit();
        } catch (const std::exception&) {
            // The archive stays as it was; callers that must know use Commit themselves.
        }
    }
    if (OnMoveEnd) OnMoveEnd();
}

}  // namespace vexlo::archive

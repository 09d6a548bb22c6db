#include "archive/formats/zip/zivUnZIP_Parallel.h"
#include "archive/core/AllocationWatch.h"

#include "archive/formats/zip/zivZip_Methods.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vexlo::archive {

unsigned DecodeThreadCount(int wanted) {
    if (wanted > 0) return unsigned(wanted);
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, 8u);
}

TInflatePool::TInflatePool(unsigned threads) {
    threads_.reserve(threads);
    // Each job runs through RunWorkerPart; the loop around them takes no memory.
    StartWorkerThreads(threads_, threads, [this] { Work(); }, false, [] {});
}

TInflatePool::~TInflatePool() {
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TInflatePool::SubmitMany(std::vector<TInflateJob*> jobs) {
    if (jobs.empty()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(jobs));
    } catch (const std::bad_alloc&) {
        // The queue could not grow: the jobs end here, unnamed, as a worker's job that finds no
        // memory does (nobody waits for a job no worker will take).
        for (TInflateJob* job : jobs) {
            job->Status = CodecStatus::NoMemory;
            job->Committed = false;
            job->Done.store(true);
        }
        CountAllocationFailure();
        return;
    }
    queued_.notify_one();
}

bool TInflatePool::IsDone(TInflateJob* job) { return job->Done.load(); }

void TInflatePool::Wait(TInflateJob* job) {
    if (job->Done.load()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    waiters_.fetch_add(1);
    finished_.wait(lock, [job] { return job->Done.load(); });
    waiters_.fetch_sub(1);
}

void TInflatePool::Work() {
    for (;;) {
        std::vector<TInflateJob*> group;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            group = std::move(queue_.front());
            queue_.pop_front();
        }
        for (TInflateJob* job : group) {
            // A job that fails on the way (no memory) ends with its file unnamed: the run counted
            // the failure and says so at its end.
            if (!RunWorkerPart([&] { Run(*job); })) {
                job->Status = CodecStatus::NoMemory;
                job->Committed = false;
            } else if (job->Status == CodecStatus::NoMemory) {
                CountAllocationFailure();   // the decoder's own state could not be had
            }
            // Done first, then the look at the waiters (Wait counts itself first, then looks at
            // Done): one of the two sees the other, and the notification is taken under the lock
            // so that it cannot fall between a waiter's look and its sleep.
            job->Done.store(true);
            if (waiters_.load() > 0) {
                { std::lock_guard<std::mutex> lock(mutex_); }
                finished_.notify_all();
            }
        }
    }
}

// Decodes one entry into its unnamed file and, when the data is whole and its CRC agrees, gives
// the file date, mode and name: the same steps, in the same order, as the single-threaded path.
void TInflatePool::Run(TInflateJob& job) {
    if (stop_.load()) {
        job.Status = CodecStatus::Cancelled;
        return;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    if (job.InputShort) {
        job.Status = CodecStatus::Truncated;
    } else if (!job.Packed.empty()) {
        const TZipMethodRow* row = FindZipMethod(job.Method);
        std::unique_ptr<IDecoder> decoder = row && row->MakeDecoder ? row->MakeDecoder(job.Flags) : nullptr;
        if (!decoder) {
            job.Status = CodecStatus::BadData;
        } else {
            size_t at = 0;
            auto read = [&](uint8_t* b, size_t cap) {
                const size_t n = std::min(cap, job.Packed.size() - at);
                std::memcpy(b, job.Packed.data() + at, n);
                at += n;
                return n;
            };
            auto write = [&](const uint8_t* p, size_t n) {
                if (stop_.load(std::memory_order_relaxed)) return false;
                errno = 0;
                if (job.Out->Write(p, int64_t(n)) != int64_t(n)) {
                    job.WriteErrno = errno ? errno : EIO;
                    return false;
                }
                crc = crc32(crc, p, uInt(n));
                return true;
            };
            const CodecResult r = decoder->Run(read, write, job.Limit);
            job.BytesOut = r.bytesOut;
            job.Status = r.status;
            if (r.status == CodecStatus::WriteFailed && !job.WriteErrno) job.Status = CodecStatus::Cancelled;
            if (r.ok() && r.bytesOut != job.Limit) job.Status = CodecStatus::Truncated;
        }
    } else if (job.Limit != 0) {
        job.Status = CodecStatus::Truncated;
    }
    job.Packed = {};
    job.Crc = uint32_t(crc);
    const bool crcOk = job.Crc == job.ExpectedCrc || job.Crc == (job.ExpectedCrc ^ 0xFFFFFFFFu);
    if (job.Status != CodecStatus::Ok || !crcOk || stop_.load()) return;
    job.Out->SetTimes(job.UnixTime);
    if (job.Mode == TInflateJob::ModeKind::Set) {
        job.Out->SetMode(job.ModeBits);
    } else if (job.Mode == TInflateJob::ModeKind::ReadOnly) {
        struct stat st;
        if (fstat(job.Out->Handle, &st) == 0) job.Out->SetMode(st.st_mode & 0555);
    }
    job.Committed = job.Out->Commit();
    if (!job.Committed && !job.WriteErrno) job.WriteErrno = errno ? errno : EIO;
}

}  // namespace vexlo::archive

// ---------------------------------------------------------------------------------------------
// The reader's side.

#include "archive/formats/zip/zivUnZIP.h"

namespace vexlo::archive {

namespace {

constexpr int64_t kParallelEntryMax = int64_t(16) << 20;   // larger entries decode in place, with progress
constexpr int64_t kPendingBytesMax = int64_t(64) << 20;      // packed bytes waiting for the workers
// Entries are handed to the workers in groups: small entries take less time to decode and write
// than waking a worker for each would (a group ends early at this many packed bytes).
constexpr size_t kGroupEntries = 32;
constexpr int64_t kGroupBytes = int64_t(1) << 20;
// Entries under way (handed over or grouped) per worker before the reader waits for the oldest.
constexpr size_t kPendingPerThread = 32;

}  // namespace

bool TUnZip::StartWorkers() {
    pool_.reset();
    const unsigned threads = DecodeThreadCount(DecodeThreads);
    if (threads < 2 || OperationMode != 0 || entries_.size() < 2 || arcType_ == atZipMV || arcType_ == atZipDS ||
        AsciiTranslation || OnRenameFile)
        return false;
    pool_ = std::make_unique<TInflatePool>(threads);
    // No thread could be started (no memory for a stack): the entries are decoded here.
    if (pool_->Threads() == 0) {
        pool_.reset();
        return false;
    }
    return true;
}

void TUnZip::StopWorkers() {
    if (pool_) pool_->Stop();
    pool_.reset();   // joins the workers before their jobs go
    group_.clear();
    groupBytes_ = 0;
    pending_.clear();
    pendingNames_.clear();
    pendingBytes_ = 0;
}

bool TUnZip::DecodeLater(TStream32*& out) const {
    if (!pool_ || OperationMode != 0 || !outFile_ || out != outFile_.get() || EntryEncrypted) return false;
    if (LocalHeader.Method != 0 && LocalHeader.Method != 8) return false;
    // Stored data whose header claims another size is reported by the calling thread.
    if (LocalHeader.Method == 0 && EntryInfo.PackedSize != EntryInfo.UnpackedSize) return false;
    return EntryInfo.PackedSize >= 0 && EntryInfo.PackedSize <= kParallelEntryMax && EntryInfo.UnpackedSize >= 0 &&
           EntryInfo.UnpackedSize <= kParallelEntryMax;
}

void TUnZip::SubmitEntry(TStream32* in, TStream32*& out, uint32_t attributes, uint32_t expectedCrc) {
    auto job = std::make_unique<TInflateJob>();
    const int64_t packed = EntryInfo.PackedSize, unpacked = EntryInfo.UnpackedSize;
    const TZipMethodRow* row = FindZipMethod(LocalHeader.Method);
    job->Method = LocalHeader.Method;
    job->Flags = LocalHeader.Flags;
    job->Limit = uint64_t(row && row->Stored ? std::min(packed, unpacked) : unpacked);
    job->ExpectedCrc = expectedCrc;
    // The packed bytes, read here in the archive's order.
    job->Packed.resize(size_t(packed));
    in->Seek(entryDataStart_, soFromBeginning);
    int64_t got = 0;
    const uint32_t failed = in->ReadErrors;
    while (got < packed) {
        const int n = ReadProc(in, job->Packed.data() + got, false, 0, int(std::min<int64_t>(packed - got, 1 << 30)));
        if (n <= 0) break;
        got += n;
    }
    job->InputShort = got < packed;
    // A bad block in the entry's data: said now, naming the entry; its end claims no CRC failure.
    job->ReadFailed = in->ReadErrors != failed && ReportReadError(in, EntryName);
    // Date and mode as RestoreFileInfo sets them.
    job->UnixTime = dosTimes_.ToUnix(GetEntryFileDate(EntryDosDate));
    if (RestoreFileAttr && attributes != 0x20) {
        const uint32_t unixMode = attributes >> 16;
        if (EntryHost == 3 && unixMode != 0) {
            if ((unixMode & S_IFMT) == S_IFREG || (unixMode & S_IFMT) == 0) {
                job->Mode = TInflateJob::ModeKind::Set;
                job->ModeBits = mode_t(unixMode & 0777);
            }
        } else if (attributes & 0x01) {
            job->Mode = TInflateJob::ModeKind::ReadOnly;
        }
    }
    job->FileName = FileName;
    job->EntryName = EntryName;
    job->PackedSize = packed;
    job->UnpackedSize = unpacked;
    job->DosDate = EntryDosDate;
    job->Host = EntryHost;
    // Room first: a job is in the group exactly when the list that owns it holds it (a job
    // owned by nobody would be decoded into freed memory, one in no group waited for forever).
    if (group_.size() == group_.capacity()) group_.reserve(std::max<size_t>(16, group_.capacity() * 2));
    TInflateJob* queued = job.get();
    pending_.push_back(std::move(job));
    group_.push_back(queued);
    queued->Out = std::move(outFile_);
    out = nullptr;
    pendingBytes_ += packed;
    groupBytes_ += packed;
    pendingNames_.insert(FileName);
    if (group_.size() >= kGroupEntries || groupBytes_ >= kGroupBytes) SubmitGroup();
}

void TUnZip::SubmitGroup() {
    if (!pool_ || group_.empty()) return;
    pool_->SubmitMany(std::move(group_));
    group_.clear();
    groupBytes_ = 0;
}

bool TUnZip::NamePending(const std::string& name) const {
    if (pending_.empty()) return false;
    if (pendingNames_.count(name)) return true;
    for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1))
        if (pendingNames_.count(name.substr(0, slash))) return true;
    return false;
}

// Entries handed to the workers before a cancel are finished and reported (they were under way
// as a single-threaded run's current entry is); a cancel stops the entries after them.
void TUnZip::DrainEntries(bool all) {
    if (!pool_) return;
    const size_t maxPending = size_t(pool_->Threads()) * kPendingPerThread;
    // A group still held here is handed over before anything in it is waited for.
    if (all || pending_.size() >= maxPending || pendingBytes_ > kPendingBytesMax) SubmitGroup();
    while (!pending_.empty()) {
        TInflateJob* front = pending_.front().get();
        const bool mustWait = all || pending_.size() >= maxPending || pendingBytes_ > kPendingBytesMax;
        if (!mustWait && ((!group_.empty() && front == group_.front()) || !pool_->IsDone(front))) break;
        pool_->Wait(front);
        std::unique_ptr<TInflateJob> job = std::move(pending_.front());
        pending_.pop_front();
        pendingBytes_ -= job->PackedSize;
        if (auto it = pendingNames_.find(job->FileName); it != pendingNames_.end()) pendingNames_.erase(it);
        ReportEntry(*job);
    }
}

// The end of an entry decoded by a worker, reported with the entry's own name and sizes; the
// state of the entry the reader is at is kept.
void TUnZip::ReportEntry(TInflateJob& job) {
    std::string fileName = std::move(FileName), entryName = std::move(EntryName);
    const TEntryInfo info = EntryInfo;
    const uint32_t dosDate = EntryDosDate;
    const int host = EntryHost;
    const uint32_t crc = Crc32Val;
    const bool failed = entryFailed_;
    std::unique_ptr<TSafeOutputFile> current = std::move(outFile_);
    struct Restore {
        TUnZip& z;
        std::string& fileName;
        std::string& entryName;
        const TEntryInfo& info;
        uint32_t dosDate, crc;
        int host;
        bool failed;
        std::unique_ptr<TSafeOutputFile>& current;
        ~Restore() {
            z.FinishOutput(false);
            z.FileName = std::move(fileName);
            z.EntryName = std::move(entryName);
            z.EntryInfo = info;
            z.EntryDosDate = dosDate;
            z.EntryHost = host;
            z.Crc32Val = crc;
            z.entryFailed_ = failed;
            z.outFile_ = std::move(current);
        }
    } restore{*this, fileName, entryName, info, dosDate, crc, host, failed, current};

    FileName = job.FileName;
    EntryName = job.EntryName;
    EntryInfo.PackedSize = job.PackedSize;
    EntryInfo.UnpackedSize = job.UnpackedSize;
    EntryDosDate = job.DosDate;
    EntryHost = job.Host;
    outFile_ = std::move(job.Out);
    Crc32Val = job.Crc;
    BytesLeft -= int64_t(job.BytesOut);
    UpdateProgress(int64_t(job.BytesOut), job.UnpackedSize, TotalUnpackedSize);
    if (job.WriteErrno == ENOSPC || job.WriteErrno == EDQUOT) {
        ProcessedCount = 0;
        RaiseError(archiveFile_, FileName, "0", E_DISKFULL);
    } else if (job.WriteErrno) {
        if (ProcessedCount > 0) --ProcessedCount;
        DoError(FileName, OutputErrorText(job.WriteErrno), archiveFile_, E_WRITE);
    }
    // Complete, checked and named by the worker: nothing can take that back.
    const bool verdict = job.Committed;
    FinishOutput(verdict);
    if (OnEnd) OnEnd(this, FileName, verdict);
    // An output that could not be written or named was reported as such; its data was not wrong,
    // nor was that of an entry the worker had no memory for (the run's end says so).
    if (!verdict && !job.WriteErrno && !job.ReadFailed && job.Status != CodecStatus::NoMemory)
        DoError(FileName, "", VolumeName, E_CRC);
    ProcessMessages();
}

}  // namespace vexlo::archive

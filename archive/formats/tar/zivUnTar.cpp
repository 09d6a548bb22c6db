#include "archive/formats/tar/zivUnTar.h"
#include "archive/core/AllocationWatch.h"

#include "archive/core/zivRegister.h"
#include "platform/PageHeap.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vexlo::archive {

namespace {

// The name an entry and a hard link's target are matched by: "./a", "a" and "x/../a" alike.
std::string LinkKey(std::string_view name) { return SafeRelativePath(name, false); }

void SplitRel(const std::string& rel, std::string& dir, std::string& name) {
    const size_t slash = rel.rfind('/');
    dir = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Links the file open as `src` (an O_PATH descriptor) as `name` in `dirFd`.
int LinkOpenFile(int src, int dirFd, const char* name) {
    if (linkat(src, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", src);
    return linkat(AT_FDCWD, path, dirFd, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

// Worker threads that write small entries whose data is in memory: each makes its file unnamed,
// writes it, dates it and names it. A failure leaves nothing behind; the reading thread then
// writes the entry itself, which reports why.
class TUnTar::TPublisher {
public:
    struct TJob {
        TEntry Entry;
        std::string FileName;               // the output path the events approved
        std::shared_ptr<const int> Dir;     // its folder, opened by the run's cache
        int NewFileMode = -1;
        std::string Name;                   // the last part of FileName
        int Mode = -1;                      // the permission bits to give it (-1: as created)
        std::unique_ptr<uint8_t[]> Data;    // Size bytes of room for Capacity
        size_t Size = 0, Capacity = 0;
        bool Written = false;               // whole and named
        bool Done = false;                  // the worker is through with it (under the lock)
        void Resize(size_t n) {
            if (n > Capacity) {
                Data.reset(new uint8_t[n]);
                Capacity = n;
            }
            Size = n;
        }
    };

    explicit TPublisher(int threads) {
        // Each job runs through RunWorkerPart; the loop around them takes no memory.
        vexlo::archive::StartWorkerThreads(threads_, unsigned(threads), [this] { Work(); }, false, [] {});
    }
    // Jobs not yet started are dropped.
    ~TPublisher() {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    TPublisher(const TPublisher&) = delete;
    TPublisher& operator=(const TPublisher&) = delete;

    size_t Size() const { return jobs_.size(); }   // the reading thread's own count
    size_t Threads() const { return threads_.size(); }
    // Jobs are used again, with their room for data: no memory is taken from and given back to
    // the system per entry (with several threads, each such change costs every core a flush).
    std::unique_ptr<TJob> NewJob() {
        if (spare_.empty()) return std::make_unique<TJob>();
        std::unique_ptr<TJob> j = std::move(spare_.back());
        spare_.pop_back();
        j->Written = j->Done = false;
        j->Mode = -1;
        j->Dir.reset();
        return j;
    }
    void Recycle(std::unique_ptr<TJob> j) {
        j->Dir.reset();
        spare_.push_back(std::move(j));
    }
    // A queue that cannot grow (no memory) leaves the job out of both: a worker never takes one
    // that is not owned by the list.
    void Push(std::unique_ptr<TJob> j) {
        {
            std::lock_guard<std::mutex> l(m_);
            TJob* job = j.get();
            jobs_.push_back(std::move(j));
            try {
                todo_.push_back(job);
            } catch (...) {
                j = std::move(jobs_.back());
                jobs_.pop_back();
                throw;
            }
        }
        work_.notify_one();
    }
    // The oldest job once the worker is through with it (waiting for that or not), else nullptr.
    std::unique_ptr<TJob> Take(bool wait) {
        std::unique_lock<std::mutex> l(m_);
        if (jobs_.empty()) return nullptr;
        if (!jobs_.front()->Done) {
            if (!wait) return nullptr;
            done_.wait(l, [this] { return jobs_.front()->Done; });
        }
        std::unique_ptr<TJob> j = std::move(jobs_.front());
        jobs_.pop_front();
        return j;
    }

private:
    void Work() {
        for (;;) {
            TJob* j = nullptr;
            {
                std::unique_lock<std::mutex> l(m_);
                work_.wait(l, [this] { return stop_ || !todo_.empty(); });
                if (stop_) return;
                j = todo_.front();
                todo_.pop_front();
            }
            // A failure on the way (no memory) leaves nothing behind, as any other.
            bool written = false;
            RunWorkerPart([&] { written = Write(*j); });
            {
                std::lock_guard<std::mutex> l(m_);
                j->Written = written;
                j->Done = true;
            }
            done_.notify_one();
        }
    }
    static bool Write(const TJob& j) {
        int err = 0;
        std::unique_ptr<TSafeOutputFile> f = TSafeOutputFile::Create(j.Dir, j.NewFileMode, j.Name, err);
        if (!f || f->Write(j.Data.get(), int64_t(j.Size)) != int64_t(j.Size)) return false;
        // As for an entry written by the reading thread, a date or mode that cannot be set does
        // not fail the entry.
        f->SetTimes(j.Entry.MTime);
        if (j.Mode >= 0) f->SetMode(mode_t(j.Mode));
        return f->Commit();
    }

    std::mutex m_;
    std::condition_variable work_, done_;
    std::deque<std::unique_ptr<TJob>> jobs_;   // in entry order
    std::deque<TJob*> todo_;                   // not yet taken by a worker
    std::vector<std::unique_ptr<TJob>> spare_;  // the reading thread's
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

TUnTar::TUnTar() { arcType_ = atTar; }

TUnTar::~TUnTar() = default;

namespace {

// What a tar entry of a type the reader does not extract is.
std::string TarTypeText(char type) {
    switch (type) {
    case '3': return "a character device is not created";
    case '4': return "a block device is not created";
    case '6': return "a FIFO is not created";
    case 'S': return "GNU sparse files are not supported";
    case 'M': return "the continuation of a file from the previous volume of a multi-volume tar is not supported";
    default: return std::string("an entry of the unsupported type '") + (type >= 32 && type < 127 ? std::string(1, type) : std::to_string(int(uint8_t(type)))) + "'";
    }
}

}  // namespace

bool TUnTar::SelectEntry(const TTarEntry& e, TEntry& t) {
    if (e.Name.empty()) return false;
    // A stream: where the file a hard link names is, whether or not it is extracted (a file
    // archive works that out after its scan, ResolveLinks).
    int64_t targetPos = -1;
    if (source_ && e.IsFile()) {
        lastFile_[LinkKey(e.Name)] = e.HeaderPos;
    } else if (source_ && e.IsHardLink()) {
        const auto f = lastFile_.find(LinkKey(e.LinkName));
        if (f != lastFile_.end()) targetPos = f->second;
        if (targetPos >= 0) lastFile_[LinkKey(e.Name)] = targetPos;
    }
    const bool dir = e.IsDir() || e.Name.back() == '/';
    const bool kept = e.IsFile() || dir || e.IsSymlink() || e.IsHardLink();
    if (!MatchesFileSpec(dir ? RemoveDirTail(e.Name) : e.Name, FileSpec, RecurseDirs, ExcludeSpec)) return false;
    if (!kept) {
        // Devices and FIFOs are never made; kinds of entry this reader does not decode are named.
        if (IsNormalMode() && e.Type != 'V') Warn(e.Name, std::string("skipped: ") + TarTypeText(e.Type));
        return false;
    }
    if (e.NameCut && IsNormalMode())
        Warn(e.Name, "the stored name goes on after a NUL byte: it is extracted under the part before it");
    // Assigned field by field: a TEntry used for one entry after another keeps its strings' room.
    t.Name.assign(e.Name);
    if (dir && e.Name.back() != '/') t.Name += '/';
    t.LinkName.assign(e.LinkName);
    t.Type = dir ? '5' : e.IsFile() ? '0' : e.Type;
    t.Size = dir ? 0 : e.Size;
    t.DataPos = e.DataPos;
    t.MTime = e.MTime;
    t.Mode = e.Mode;
    t.TargetPos = targetPos;
    t.HeaderPos = e.HeaderPos;
    t.FileHeader = e.IsFile();
    t.Linked = false;
    return true;
}

void TUnTar::Store(const TEntry& t) {
    TStored s{t, names_.size(), 0, uint32_t(t.Name.size()), uint32_t(t.LinkName.size())};
    names_ += t.Name;
    s.LinkAt = names_.size();
    names_ += t.LinkName;
    entries_.push_back(s);
}

void TUnTar::Load(const TStored& s, TEntry& t) const {
    static_cast<TEntryFacts&>(t) = s.Facts;
    t.Name.assign(names_, s.NameAt, s.NameSize);
    t.LinkName.assign(names_, s.LinkAt, s.LinkSize);
}

bool TUnTar::BuildEntryList(TStream32* in) {
    entries_.clear();
    names_.clear();
    TimerPause pause(Timer);
    const TarReadFn read = [in](int64_t pos, void* buf, size_t n) { return ReadAt(in, pos, buf, int64_t(n)); };
    const int64_t size = in->GetSize();
    // Each entry takes at least a header block: room for as many as fit (up to a million) is taken
    // up front, so the list is not moved while it grows; only the part filled is ever touched, and
    // that in huge pages where the room is large enough (a fault per 2 MiB, not per page). The
    // names get room for 32 bytes an entry the same way.
    entries_.reserve(size_t(std::clamp<int64_t>(size / int64_t(kTarBlock), 1, 1 << 20)));
    names_.reserve(entries_.capacity() * 32);
    vexlo::platform::AdviseHugePages(entries_.data(), entries_.capacity() * sizeof(TStored));
    vexlo::platform::AdviseHugePages(names_.data(), names_.capacity());
    int64_t pos = 0;
    TTarEntry e;
    TEntry t;
    std::string why;
    for (;;) {
        if (GetCancel()) return true;
        const TarStep step = ReadTarEntry(read, size, pos, e, &why);
        if (step == TarStep::End) return true;
        if (step != TarStep::Entry) {
            if (!ReportReadError(in, "")) DoError(archiveFile_, why, VolumeName, E_BADHEADER);
            return false;
        }
        pos = e.NextPos;
        const bool selected = SelectEntry(e, t);
        if (e.IsHardLink()) hardLinks_.push_back({e.HeaderPos, LinkKey(e.Name), LinkKey(e.LinkName), selected ? entries_.size() : SIZE_MAX});
        if (!selected) {
            if (e.IsFile() && !e.Name.empty()) skippedFiles_.push_back(e.HeaderPos);
            continue;
        }
        Store(t);
        const uint64_t dataSize = t.IsLinkText() ? t.LinkName.size() : t.Size;
        TotalPackedSize += int64_t(dataSize);
        TotalUnpackedSize += int64_t(dataSize);
        const uint32_t dos = DosTime(e.MTime);
        if (dos > MaxFileDate) MaxFileDate = dos;
    }
}

void TUnTar::ResolveLinks(TStream32* in) {
    if (hardLinks_.empty()) return;
    // The names links name, each with the header of its latest file so far (-1: none yet), and
    // the last parts of those names: a file whose name ends otherwise is none of them, which
    // spares cleaning the names of all the others.
    struct Hash {   // a hasher of our own is taken as cheap: lookups hash instead of comparing all
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, int64_t, Hash> latest;
    std::unordered_set<std::string_view, Hash> lastParts;
    for (const THardLink& l : hardLinks_) latest.emplace(l.TargetKey, -1);
    for (const auto& [k, pos] : latest) lastParts.insert(std::string_view(k).substr(k.rfind('/') + 1));
    auto named = [&](std::string_view name, std::string& key) {
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        const std::string_view last = name.substr(name.rfind('/') + 1);   // "." and ".." are cleaned away
        if (last != "." && last != ".." && !lastParts.count(last)) return false;
        key = LinkKey(name);
        return latest.count(key) != 0;
    };
    // The files of those names, selected or not, in archive order. A selected entry of such a
    // name (a file, or a symbolic link's text) is marked: its file's identity is kept.
    std::vector<std::pair<int64_t, std::string>> files;
    std::string key;
    for (TStored& st : entries_) {
        TEntryFacts& f = st.Facts;
        if ((!f.FileHeader && f.Type != '2') || !named(std::string_view(names_).substr(st.NameAt, st.NameSize), key)) continue;
        f.Linked = true;
        if (f.FileHeader) files.emplace_back(f.HeaderPos, key);
    }
    const TarReadFn read = [in](int64_t pos, void* buf, size_t n) { return ReadAt(in, pos, buf, int64_t(n)); };
    const int64_t size = in->GetSize();
    TTarEntry e;
    for (const int64_t pos : skippedFiles_) {
        if (ReadTarEntry(read, size, pos, e, nullptr) == TarStep::Entry && e.IsFile() && named(e.Name, key))
            files.emplace_back(pos, key);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Files and links in archive order: a link means the latest file of its target's name before
    // it, and passes that file on to links of its own name.
    size_t f = 0;
    for (const THardLink& l : hardLinks_) {
        for (; f < files.size() && files[f].first < l.HeaderPos; ++f) latest[files[f].second] = files[f].first;
        const int64_t target = latest[l.TargetKey];
        if (l.Entry != SIZE_MAX) entries_[l.Entry].Facts.TargetPos = target;
        if (target < 0) continue;
        if (const auto own = latest.find(l.Key); own != latest.end()) own->second = target;
    }
}

uint32_t TUnTar::DosTime(int64_t unixSeconds) {
    if (unixSeconds != dosTimeOf_) {
        dosTimeOf_ = unixSeconds;
        dosTime_ = UnixToDosTime(unixSeconds);
    }
    return dosTime_;
}

void TUnTar::ExtractArchive(TStream32*& inStream, TStream32*& outStream) {
    auto clear = [this] {
        entries_.clear();
        names_.clear();
        written_.clear();
        pending_.clear();
        lastFile_.clear();
        copies_.clear();
        skippedFiles_.clear();
        hardLinks_.clear();
        dosTimeOf_ = INT64_MIN;
        dateOf_ = UINT32_MAX;
    };
    clear();
    if (source_) {
        ExtractStreamed(outStream);
    } else if (TStream32* in = inStream) {
        BuildEntryList(in);
        ResolveLinks(in);
        if (!entries_.empty()) ExtractEntries(in, outStream);
        ResolvePendingLinks(in, outStream);
    }
    clear();
}

bool TUnTar::BeginEntry(const TEntry& e, TStream32*& out) {
    EntryInfo = TEntryInfo{};
    EntryInfo.UnpackedSize = EntryInfo.PackedSize = int64_t(e.IsLinkText() ? e.LinkName.size() : e.Size);
    EntryName = e.Name;
    SetEntryDate(e.MTime);
    if (IsNormalMode()) {
        SetFileName(e.Name);
        // "./" and the like name the extraction folder itself.
        if (FileName.empty() && e.IsDir()) return false;
        if (FileName.empty()) {
            DoError(e.Name, "", archiveFile_, E_INVALIDNAME);
            EntryDoneProgress(EntryInfo);
            return false;
        }
    } else {
        FileName = e.Name;
    }
    if (e.IsDir() || FileName.back() == '/') {
        if (IsNormalMode() && CreateStoredDirs && UseStoredDirs) {
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (MakeOutputDirs(base, rel) != 0) DoError(FileName, "", archiveFile_, E_MKDIR);
        }
        if (UseStoredDirs) NoteFolderMode(e.Mode);
        return false;
    }
    if (e.IsHardLink()) {
        ExtractHardLink(e);
        return false;
    }
    // A later entry of an earlier one's name replaces it (or is asked about) once it is there.
    if (publisher_ && outputsThisRun_.count(FileName)) FinishPublished(0);
    if (!CanExtractEntry(false)) {
        SkipEntryProgress(EntryInfo);
        return false;
    }
    if (Publishable(e) && Publish(e)) return false;
    return OpenEntry(e, out);
}

void TUnTar::SetEntryDate(int64_t unixSeconds) {
    EntryDosDate = DosTime(unixSeconds);
    if (EntryDosDate != dateOf_) {
        dateOf_ = EntryDosDate;
        date_ = ConvertDate(EntryDosDate);
    }
    FileDateTime = date_;
}

bool TUnTar::OpenEntry(const TEntry& e, TStream32*& out) {
    Crc32Val = CrcMask;
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, OutputFailure(), "0", E_OPEN);
            --ProcessedCount;
        }
        SkipEntryProgress(EntryInfo);
        return false;
    }
    entryBytes_ = 0;
    entryOk_ = true;
    if (e.IsLinkText()) PutData(out, reinterpret_cast<const uint8_t*>(e.LinkName.data()), e.LinkName.size());
    return true;
}

bool TUnTar::Publish(const TEntry& e) {
    std::string base, rel, dir, name;
    SplitOutputPath(ExtractDir, FileName, base, rel);
    SplitRel(rel, dir, name);
    if (name.empty()) return false;
    std::unique_ptr<TPublisher::TJob> j = publisher_->NewJob();
    j->FileName = FileName;
    // A folder not reached before is made here, and a file still to be named might bear its name
    // (or that of a folder above it): the workers finish first.
    if (base != publishBase_ || dir != publishDir_) {
        FinishPublished(0);
        publishBase_ = base;
        publishDir_ = dir;
    }
    int err = 0;
    if (dirCache_.Open(base, dir, err, &j->Dir, &j->NewFileMode) < 0) {
        publisher_->Recycle(std::move(j));
        return false;
    }
    j->Resize(size_t(e.Size));
    for (uint64_t done = 0; done < e.Size;) {
        int64_t avail = 0;
        const uint8_t* p = publishIn_->Peek(e.DataPos + int64_t(done), int64_t(e.Size - done), avail);
        if (!p || avail <= 0) {
            publisher_->Recycle(std::move(j));
            return false;
        }
        const size_t n = size_t(std::min<uint64_t>(e.Size - done, uint64_t(avail)));
        std::memcpy(j->Data.get() + done, p, n);
        done += n;
    }
    j->Entry = e;
    j->Name = std::move(name);
    if (RestoreFileAttr) j->Mode = int(e.Mode & 0777);   // a tar header always holds a mode: 000 too
    publisher_->Push(std::move(j));
    FinishPublished(kPublishQueue);
    return true;
}

void TUnTar::FinishPublished(size_t keep) {
    if (!publisher_) return;
    // The entry being begun keeps its names and facts.
    const std::string fileName = FileName, entryName = EntryName;
    const TEntryInfo info = EntryInfo;
    const uint32_t dosDate = EntryDosDate;
    const auto dateTime = FileDateTime;
    while (std::unique_ptr<TPublisher::TJob> j = publisher_->Take(publisher_->Size() > keep)) {
        FileName = j->FileName;
        EntryName = j->Entry.Name;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = EntryInfo.PackedSize = int64_t(j->Size);
        SetEntryDate(j->Entry.MTime);
        entryBytes_ = 0;
        if (j->Written) {
            if (j->Size) Advance(j->Size);
            if (OnEnd) OnEnd(this, FileName, true);
        } else {
            // Written again here, where what fails is reported.
            TStream32* out = nullptr;
            try {
                if (OpenEntry(j->Entry, out)) {
                    PutData(out, j->Data.get(), j->Size);
                    EndEntryData(j->Entry, out, true);
                }
            } catch (const std::exception&) {
                FinishOutput(false);
            }
        }
        publisher_->Recycle(std::move(j));
    }
    FileName = fileName;
    EntryName = entryName;
    EntryInfo = info;
    EntryDosDate = dosDate;
    FileDateTime = dateTime;
}

void TUnTar::PutData(TStream32*& out, const uint8_t* p, size_t n) {
    if (!entryOk_ || n == 0) return;
    // A tar entry has no checksum of its data: no CRC is kept (EndEntryData passes the entry).
    if (WriteToOutput(out, const_cast<uint8_t*>(p), 32, int(n), false) != int(n)) {
        entryOk_ = false;
        return;
    }
    Advance(n);
}

void TUnTar::Advance(size_t n) {
    entryBytes_ += n;
    if (!source_) BytesLeft -= int64_t(n);
    UpdateProgress(int64_t(entryBytes_), EntryInfo.UnpackedSize, TotalUnpackedSize);
    ProcessMessages();
}

bool TUnTar::LinkTarget(const TEntry& e) const { return source_ || linkCopy_ || e.Linked; }

void TUnTar::EndEntryData(const TEntry& e, TStream32*& out, bool complete) {
    if (!complete || !entryOk_) FailEntry();
    // A tar entry carries no checksum: one whose data broke off is said as that, never as a CRC
    // failure (a read error of the archive was said where it was met).
    if (!complete && entryOk_ && !readFailed_) {
        readFailed_ = true;
        DoError(archiveFile_, (EntryName.empty() ? std::string() : "entry " + EntryName + ", ") +
                                  "the archive ends inside the entry's data",
                archiveFile_, E_READ);
    }
    const bool identity = LinkTarget(e);
    struct stat st {};
    bool known = false;
    if (outFile_ && out == outFile_.get()) {
        // Which file this is matters only to the hard links that name it.
        known = identity && fstat(outFile_->Handle, &st) == 0;
        outFile_->SetTimes(e.MTime);
        if (RestoreFileAttr && !e.IsLinkText()) outFile_->SetMode(e.Mode & 0777);
        if (!outFile_->CloseFile()) DoError(FileName, "", VolumeName, E_CLOSE);
    }
    out = nullptr;
    if (!IsNormalMode()) FileName = EntryName;
    // A tar entry carries no checksum of its data: it passes when it was copied whole.
    Crc32Val ^= CrcMask;
    if (!EndEntry(32, Crc32Val)) return;
    if (!identity) return;
    TWritten w;
    if (IsNormalMode()) {
        if (!known) return;
        SplitOutputPath(ExtractDir, FileName, w.Base, w.Rel);
        w.Dev = st.st_dev;
        w.Ino = st.st_ino;
    }
    written_[LinkKey(e.Name)] = std::move(w);
}

// A hard link: a second name of the file written earlier in this run for the entry it names.
void TUnTar::ExtractHardLink(const TEntry& e) {
    if (!CanExtractEntry(false)) {
        SkipEntryProgress(EntryInfo);
        return;
    }
    const auto it = written_.find(LinkKey(e.LinkName));
    if (it != written_.end()) {
        MakeLink(it->second, e.LinkName);
        return;
    }
    // Its file is in the archive but was not extracted: the link gets a copy (second pass).
    if (e.TargetPos >= 0) {
        pending_.push_back({e, FileName});
        return;
    }
    FailLink("hard link to \"" + e.LinkName + "\", which is not in the archive before it");
}

void TUnTar::FailLink(const std::string& why) {
    DoError(FileName, why, VolumeName, E_CREATE);
    --ProcessedCount;
    if (OnEnd) OnEnd(this, IsNormalMode() ? FileName : EntryName, false);
}

// Makes FileName a second name of `src` (linkat through the run's folder descriptors).
bool TUnTar::MakeLink(const TWritten& src, const std::string& linkName) {
    if (!IsNormalMode()) {
        // Nothing is written: the link passes when its file did.
        written_[LinkKey(EntryName)] = src;
        if (OnEnd) OnEnd(this, EntryName, !GetCancel());
        return true;
    }
    std::string dstBase, dstRel, srcDir, srcName, dstDir, dstName;
    SplitOutputPath(ExtractDir, FileName, dstBase, dstRel);
    SplitRel(src.Rel, srcDir, srcName);
    SplitRel(dstRel, dstDir, dstName);
    auto fail = [this](const std::string& why) {
        FailLink(why);
        return false;
    };
    int err = 0;
    std::shared_ptr<const int> srcHold, dstHold;
    const int srcDirFd = dirCache_.Open(src.Base, srcDir, err, &srcHold);
    if (srcDirFd < 0) return fail(vexlo::platform::SystemErrorText(err));
    // The very file written for the target, not whatever carries its name now.
    Fd file(openat(srcDirFd, srcName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != src.Dev ||
        st.st_ino != src.Ino)
        return fail("hard link to \"" + linkName + "\", which is no longer the file extracted for it");
    const int dstDirFd = dirCache_.Open(dstBase, dstDir, err, &dstHold);
    if (dstDirFd < 0) return fail(vexlo::platform::SystemErrorText(err));
    if (LinkOpenFile(file.get(), dstDirFd, dstName.c_str()) != 0) {
        if (errno != EEXIST) return fail(vexlo::platform::SystemErrorText(errno));
        // The target exists and may be replaced (the overwrite rules said so): the link gets a
        // temporary name first and then replaces it in one step.
        struct stat old {};
        if (fstatat(dstDirFd, dstName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && old.st_dev == st.st_dev &&
            old.st_ino == st.st_ino) {
            // Already this very file.
        } else {
            // (Recorded in the journal of work files before it has the name: a process killed
            // between the two leaves a second name that a later writer in this folder removes.)
            std::string tmp;
            int linkError = 0;
            for (int attempt = 0; attempt < 100 && tmp.empty(); ++attempt) {
                const std::string name = vexlo::platform::PartFileName();
                vexlo::platform::RecordWorkFile(dstDirFd, name, st.st_dev, st.st_ino);
                if (LinkOpenFile(file.get(), dstDirFd, name.c_str()) == 0) {
                    tmp = name;
                    break;
                }
                linkError = errno;
                vexlo::platform::ForgetWorkFile(dstDirFd, name);
                if (linkError != EEXIST) break;
            }
            if (tmp.empty()) return fail(vexlo::platform::SystemErrorText(linkError));
            if (renameat(dstDirFd, tmp.c_str(), dstDirFd, dstName.c_str()) != 0) {
                const int e2 = errno;
                struct stat now {};
                if (fstatat(dstDirFd, tmp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
                    now.st_ino == st.st_ino)
                    unlinkat(dstDirFd, tmp.c_str(), 0);
                vexlo::platform::ForgetWorkFile(dstDirFd, tmp);
                return fail(vexlo::platform::SystemErrorText(e2));
            }
            vexlo::platform::ForgetWorkFile(dstDirFd, tmp);
        }
    }
    TWritten w;
    w.Base = dstBase;
    w.Rel = dstRel;
    w.Dev = st.st_dev;
    w.Ino = st.st_ino;
    written_[LinkKey(EntryName)] = std::move(w);
    if (OnEnd) OnEnd(this, FileName, !GetCancel());
    return true;
}

bool TUnTar::OpenLinkCopy(const TPendingLink& p, uint64_t size, TStream32*& out) {
    FileName = p.Path;
    EntryName = p.Link.Name;
    EntryInfo = TEntryInfo{};
    EntryInfo.UnpackedSize = EntryInfo.PackedSize = int64_t(size);
    Crc32Val = CrcMask;
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, OutputFailure(), "0", E_OPEN);
            --ProcessedCount;
        }
        return false;
    }
    entryBytes_ = 0;
    entryOk_ = true;
    return true;
}

void TUnTar::FinishLinkCopy(const TPendingLink& p, const TTarEntry& target, TStream32*& out, bool complete) {
    TEntry x = p.Link;
    x.Type = '0';
    x.MTime = target.MTime;
    x.Mode = target.Mode;
    linkCopy_ = true;
    EndEntryData(x, out, complete);
    linkCopy_ = false;
    const auto w = written_.find(LinkKey(x.Name));
    if (w != written_.end()) copies_[target.HeaderPos] = w->second;
}

// The other links to the file at targetPos: links to the copy made for the first of them.
void TUnTar::LinkRestOf(int64_t targetPos, size_t from) {
    const auto copy = copies_.find(targetPos);
    for (size_t i = from; i < pending_.size(); ++i) {
        TPendingLink& p = pending_[i];
        if (p.Done || p.Link.TargetPos != targetPos) continue;
        p.Done = true;
        FileName = p.Path;
        EntryName = p.Link.Name;
        if (copy != copies_.end()) MakeLink(copy->second, p.Link.LinkName);
        else FailLink("hard link to \"" + p.Link.LinkName + "\", whose file could not be written");
    }
}

bool TUnTar::CopyData(TStream32* in, int64_t pos, uint64_t size, TStream32*& out) {
    auto* src = dynamic_cast<THandleStream32*>(in);
    const bool toFile = entryOk_ && IsNormalMode() && !AsciiTranslation && outFile_ && out == outFile_.get();
    // A large entry goes from the archive file into the output file inside the kernel, where the
    // two file systems allow it. Any failure leaves the rest to the copies below, which tell a
    // read error from a write error and report it. (Measured again for small entries: a
    // copy_file_range each costs more than the read-ahead below and a write.)
    if (src && toFile && rangeCopy_ && size >= kRangeMin) {
        while (size > 0) {
            if (GetCancel()) return false;
            const int64_t n = outFile_->CopyRange(src->Handle, pos, int64_t(std::min<uint64_t>(size, kRangeChunk)));
            if (n <= 0) {
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) rangeCopy_ = false;
                break;
            }
            pos += n;
            size -= uint64_t(n);
            Advance(size_t(n));
        }
        if (size == 0) return true;
    }
    // Smaller ones are written straight from the archive's read-ahead block: the entries of small
    // files lie side by side, so one read serves several.
    if (src) {
        while (size > 0) {
            if (GetCancel()) return false;
            int64_t avail = 0;
            const uint8_t* p = src->Peek(pos, int64_t(size), avail);
            if (!p) {
                ReportEntryReadError(in, pos);
                return false;
            }
            const size_t n = size_t(std::min<uint64_t>(size, uint64_t(avail)));
            PutData(out, p, n);
            pos += int64_t(n);
            size -= n;
        }
        return true;
    }
    // Any other stream: through a block kept for the run, grown to the largest entry up to 1 MiB
    // and never cleared (each read fills what is written).
    const size_t want = size_t(std::min<uint64_t>(std::max<uint64_t>(size, 1), 1 << 20));
    if (copyBufSize_ < want) {
        copyBuf_.reset(new uint8_t[want]);
        copyBufSize_ = want;
    }
    uint8_t* buf = copyBuf_.get();
    uint64_t left = size;
    in->Seek(pos, soFromBeginning);
    while (left > 0) {
        if (GetCancel()) return false;
        const size_t n = size_t(std::min<uint64_t>(left, want));
        if (in->Read(buf, int64_t(n)) != int64_t(n)) {
            ReportEntryReadError(in, pos + int64_t(size - left));
            return false;
        }
        PutData(out, buf, n);
        left -= n;
    }
    return true;
}

void TUnTar::ResolvePendingLinks(TStream32* in, TStream32*& out) {
    const TarReadFn read = [in](int64_t pos, void* buf, size_t n) { return ReadAt(in, pos, buf, int64_t(n)); };
    const int64_t size = in->GetSize();
    for (size_t i = 0; i < pending_.size() && !GetCancel(); ++i) {
        TPendingLink& p = pending_[i];
        if (p.Done) continue;
        p.Done = true;
        try {
            TTarEntry te;
            std::string why;
            if (ReadTarEntry(read, size, p.Link.TargetPos, te, &why) == TarStep::Entry && te.IsFile() &&
                OpenLinkCopy(p, te.Size, out)) {
                const bool complete = CopyData(in, te.DataPos, te.Size, out);
                FinishLinkCopy(p, te, out, complete);
            }
        } catch (const std::exception&) {
            FinishOutput(false);
            out = nullptr;
        }
        LinkRestOf(p.Link.TargetPos, i + 1);
    }
    pending_.clear();
}

void TUnTar::ResolvePendingLinksStreamed(TStream32*& out) {
    if (pending_.empty()) return;
    TarStreamWalker walk;
    size_t cur = 0;
    bool open = false;
    auto waiting = [this] {
        for (const TPendingLink& p : pending_)
            if (!p.Done) return true;
        return false;
    };
    walk.OnEntry = [&](const TTarEntry& te) {
        if (!te.IsFile()) return false;
        for (size_t i = 0; i < pending_.size(); ++i) {
            TPendingLink& p = pending_[i];
            if (p.Done || p.Link.TargetPos != te.HeaderPos) continue;
            p.Done = true;
            cur = i;
            open = OpenLinkCopy(p, te.Size, out);
            if (!open) LinkRestOf(te.HeaderPos, i + 1);
            return open;
        }
        return false;
    };
    walk.OnData = [&](const uint8_t* p, size_t n) {
        PutData(out, p, n);
        return true;
    };
    walk.OnEntryEnd = [&](const TTarEntry& te, bool complete) {
        if (open) {
            open = false;
            FinishLinkCopy(pending_[cur], te, out, complete);
            LinkRestOf(te.HeaderPos, cur + 1);
        }
        return !GetCancel();
    };
    std::string why;
    try {
        const CodecStatus status = source_(
            [&](const uint8_t* p, size_t n) {
                ProcessMessages();
                if (GetCancel()) return false;
                if (!walk.Done()) walk.Feed(p, n);
                return !walk.Done() && waiting();
            },
            why);
        walk.Finish(status == CodecStatus::Ok);
    } catch (const std::exception&) {
        FinishOutput(false);
        out = nullptr;
    }
    for (TPendingLink& p : pending_) {
        if (p.Done || GetCancel()) continue;
        p.Done = true;
        FileName = p.Path;
        EntryName = p.Link.Name;
        FailLink("hard link to \"" + p.Link.LinkName + "\", whose file could not be read again");
    }
    pending_.clear();
}

void TUnTar::ExtractEntries(TStream32* in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    EntryHost = 3;   // names are Unix paths: "\" is an ordinary character
    // Handing entries over needs their data in memory and no question that depends on an earlier
    // entry being there (the overwrite question, a new name). By default three workers: on four
    // cores a fourth gained nothing (the files of one folder are named one at a time).
    publishIn_ = dynamic_cast<THandleStream32*>(in);
    if (publishIn_ && DecodeThreads != 1 && IsNormalMode() && !AsciiTranslation && !ConfirmOverwrites && !OnRenameFile &&
        entries_.size() > 1)
        publisher_ = std::make_unique<TPublisher>(DecodeThreads > 1 ? DecodeThreads - 1 : 3);
    // No thread could be started (no memory for a stack): the entries are written here.
    if (publisher_ && publisher_->Threads() == 0) publisher_.reset();
    struct TStop {
        TUnTar& Reader;
        ~TStop() {
            Reader.publisher_.reset();
            Reader.publishBase_.clear();
            Reader.publishDir_.clear();
        }
    } stop{*this};
    TEntry e;
    for (const TStored& s : entries_) {
        if (GetCancel()) break;
        Load(s, e);
        if (publisher_ && !Publishable(e)) FinishPublished(0);
        try {
            if (!BeginEntry(e, out)) continue;
            const bool complete = CopyData(in, e.DataPos, e.Size, out);
            EndEntryData(e, out, complete);
        } catch (const std::exception&) {
            FinishOutput(false);
            out = nullptr;
        }
    }
    try {
        FinishPublished(0);
    } catch (const std::exception&) {
        FinishOutput(false);
    }
}

void TUnTar::ExtractStreamed(TStream32*& out) {
    // The whole size is not known before the end: progress runs over the compressed file.
    TotalUnpackedSize = TotalPackedSize = TotalBytes = ArchiveSize;
    BytesLeft = ArchiveSize;
    EntryHost = 3;
    TarStreamWalker walk;
    TEntry cur;
    bool open = false;
    walk.OnEntry = [&](const TTarEntry& te) {
        TEntry t;
        if (GetCancel() || !SelectEntry(te, t)) return false;
        const uint32_t dos = UnixToDosTime(t.MTime);
        if (dos > MaxFileDate) MaxFileDate = dos;
        cur = std::move(t);
        try {
            open = BeginEntry(cur, out);
        } catch (const std::exception&) {
            FinishOutput(false);
            out = nullptr;
            open = false;
        }
        return open;
    };
    walk.OnData = [&](const uint8_t* p, size_t n) {
        try {
            PutData(out, p, n);
        } catch (const std::exception&) {
            entryOk_ = false;
        }
        return true;
    };
    walk.OnEntryEnd = [&](const TTarEntry&, bool complete) {
        if (open) {
            open = false;
            try {
                EndEntryData(cur, out, complete);
            } catch (const std::exception&) {
                FinishOutput(false);
                out = nullptr;
            }
        }
        return !GetCancel();
    };
    std::string why;
    const CodecStatus status = source_(
        [&](const uint8_t* p, size_t n) {
            if (consumed_) BytesLeft = std::max<int64_t>(ArchiveSize - consumed_(), 0);
            ProcessMessages();
            if (GetCancel()) return false;
            // After the archive's end the rest is still decoded, so that the stream's own check
            // (the gzip or bzip2 CRC) is made; a damaged archive stops the decoding.
            if (!walk.Done()) walk.Feed(p, n);
            return !walk.Done() || walk.Result() == TarStep::End;
        },
        why);
    const bool cancelled = GetCancel() || status == CodecStatus::Cancelled;
    const TarStep step = walk.Finish(status == CodecStatus::Ok);
    if (cancelled) return;
    if (step == TarStep::Broken) DoError(archiveFile_, walk.Why(), VolumeName, E_BADHEADER);
    else if (status != CodecStatus::Ok && !(status == CodecStatus::WriteFailed && walk.Done()))
        DoError(archiveFile_, why.empty() ? CodecStatusText(status) : why, VolumeName, E_CORRUPT);
    ResolvePendingLinksStreamed(out);
}

int TUnTar::ExtractStream(const std::string& archiveName, int64_t archiveSize, const TTarSource& source,
                          const std::function<int64_t()>& consumed) {
    archiveFile_ = archiveName;
    ArchiveSize = archiveSize;
    OperationMode = 0;
    source_ = source;
    consumed_ = consumed;
    TStream32* in = nullptr;
    TStream32* out = nullptr;
    const int n = RunExtract(in, out);
    source_ = nullptr;
    consumed_ = nullptr;
    return n;
}

int ExtractNestedTar(TDecompressClass& outer, const TTarSource& source, const std::function<int64_t()>& consumed) {
    auto inner = std::make_unique<TUnTar>();
    inner->ExtractDir = outer.ExtractDir;
    // The selection applies to the entries inside, as the lister shows them.
    inner->FileSpec = outer.FileSpec.empty() ? std::vector<std::string>{"*"} : outer.FileSpec;
    inner->ExcludeSpec = outer.ExcludeSpec;
    inner->RecurseDirs = outer.RecurseDirs;
    inner->CreateStoredDirs = outer.CreateStoredDirs;
    inner->StoredFolder = outer.StoredFolder;
    inner->RestoreFileAttr = outer.RestoreFileAttr;
    inner->ConfirmOverwrites = outer.ConfirmOverwrites;
    inner->OverwriteMode = outer.OverwriteMode;
    inner->OnBegin = outer.OnBegin;
    inner->OnEnd = outer.OnEnd;
    inner->OnError = outer.OnError;
    inner->OnWarning = outer.OnWarning;
    inner->OnProgress = outer.OnProgress;
    inner->OnProcessEvents = outer.OnProcessEvents;
    inner->OnExtractFileExists = outer.OnExtractFileExists;
    inner->OnRenameFile = outer.OnRenameFile;
    inner->CancelRef = outer.CancelRef ? outer.CancelRef : &outer.Cancel;
    inner->CheckPermissions = false;
    return inner->ExtractStream(outer.ArchiveFile(), outer.ArchiveSize, source, consumed);
}

}  // namespace vexlo::archive

#include "archive/formats/cab/zivMakeCab.h"

#include "archive/codecs/LzxEncoder.h"
#include "archive/formats/cab/zivCab_Walk.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexlo::archive {

namespace {

constexpr size_t kBlockInput = 32768;                       // input bytes per CFDATA block
constexpr int64_t kFolderLimit = int64_t(65535) * 32768;    // blocks per folder are counted in 16 bits
constexpr size_t kNameMax = 255;

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The cabinet checksum of a data block (XOR of little-endian 32-bit words, the tail bytes taken
// high to low).
uint32_t CabChecksum(const uint8_t* d, size_t n, uint32_t seed) {
    uint32_t c = seed;
    for (size_t i = n >> 2; i--; d += 4) c ^= uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    uint32_t ul = 0;
    switch (n & 3) {
    case 3: ul |= uint32_t(*d++) << 16; [[fallthrough]];
    case 2: ul |= uint32_t(*d++) << 8; [[fallthrough]];
    case 1: ul |= *d; break;
    default: break;
    }
    return c ^ ul;
}

void WriteAllAt(int fd, const uint8_t* p, size_t n, int64_t at) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw EWriteError(errno ? errno : EIO, vexlo::platform::SystemErrorText(errno ? errno : EIO));
        p += w;
        n -= size_t(w);
        at += w;
    }
}

}  // namespace

struct TMakeCab::Folder {
    int64_t DataStart = 0;   // in the block file
    uint32_t Blocks = 0;
    uint16_t Type = 0;
};

struct TMakeCab::FileRec {
    std::string Name;        // as stored: "\" between folders
    uint32_t Size = 0;
    uint32_t Offset = 0;     // in the folder's uncompressed data
    uint16_t FolderIndex = 0;
    uint32_t DosDate = 0;
    uint16_t Attr = 0;
};

uint16_t CompressionTypeFromLzxWindow(int window) { return uint16_t((window << 8) | 3); }

uint16_t CompressionTypeFromLevelMemory(int type, int level, int memory) {
    return uint16_t((memory << 8) | (level << 4) | type);
}

TMakeCab::TMakeCab() {
    SupportedMethods = (1u << cmStore) | (1u << cmMsZip) | (1u << cmLzx) | (1u << cmQuantum);
    arcType_ = atCab;
    CompressMethod = cmMsZip;
    ownDefaultExt_ = ".cab";
    defaultExt_ = ".cab";
}

TMakeCab::~TMakeCab() {
    lzx_.reset();
    if (dataFd_ >= 0) close(dataFd_);
}

uint16_t TMakeCab::RequestedCompressionType() const {
    switch (CompressMethod) {
    case cmStore: return 0;
    case cmMsZip: return 1;
    case cmLzx: return CompressionTypeFromLzxWindow(lzxLevel_);
    case cmQuantum: return CompressionTypeFromLevelMemory(QuantumType == ctLzx ? 3 : QuantumType, quantumLevel_, quantumMemory_);
    default: return 0;
    }
}

uint16_t TMakeCab::WrittenCompressionType() const {
    if (CompressMethod == cmStore) return 0;
    if (CompressMethod == cmLzx) return CompressionTypeFromLzxWindow(lzxLevel_);
    if (CompressMethod == cmQuantum && QuantumType == ctStore) return 0;
    // There is no Quantum compressor: its other choices write MSZIP.
    return 1;
}

int TMakeCab::Compress() {
    if (Switch == swDelete) {
        // Cabinets are rebuilt whole; deleting entries from one is not offered.
        Report(archiveFile_, "", E_INVALIDARC);
        return 0;
    }
    // An existing cabinet marked read-only (no write permission for its owner, which binds root
    // too, or none for this user) is asked about; without anybody to ask, or when its mark cannot
    // be taken off, "Error writing to file", and the cabinet stays as it is.
    // The mark is taken off the very file opened here (fchmod), never off whatever the name
    // leads to after the question: a link put in its place meanwhile gets no change.
    struct stat st {};
    const int cabFd = OpenRegularForReading(archiveFile_);
    struct CloseCab {
        int fd;
        ~CloseCab() {
            if (fd >= 0) ::close(fd);
        }
    } closeCab{cabFd};
    if (cabFd >= 0 && ::fstat(cabFd, &st) == 0 && (!(st.st_mode & S_IWUSR) || !IsFileWriteable(archiveFile_))) {
        bool writeToFile = false;
        if (!OnNonWriteableArchive) {
            Report(archiveFile_, "", E_WRITE);
            return 0;
        }
        OnNonWriteableArchive(this, archiveFile_, writeToFile);
        if (!writeToFile) return 0;
        if (::fchmod(cabFd, (st.st_mode & 07777) | S_IWUSR) != 0) {
            Report(archiveFile_, vexlo::platform::SystemErrorText(errno), E_WRITE);
            return 0;
        }
        // The update goes on only while the name still leads to the cabinet asked about.
        if (!NameLeadsTo(archiveFile_, cabFd)) {
            Report(archiveFile_, ArchiveReplacedText(), E_WRITE);
            return 0;
        }
    }
    folders_.clear();
    files_.clear();
    pending_.clear();
    history_.clear();
    lzx_.reset();
    dataSize_ = 0;
    folderOffset_ = 0;
    // The blocks wait in an unnamed file beside the archive until the headers are known.
    std::string dir = GetFilePath(archiveFile_);
    if (dir.empty()) dir = ".";
    dataFd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (dataFd_ < 0) {
        std::string t = AppendDirTail(GetTempDir()) + "vexlo-cab-XXXXXX";
        dataFd_ = mkostemp(t.data(), O_CLOEXEC);
        if (dataFd_ >= 0) unlink(t.c_str());
    }
    if (dataFd_ < 0) {
        Report(archiveFile_, vexlo::platform::SystemErrorText(errno), E_WRITE);
        return 0;
    }
    const int r = TCompBase::Compress();
    close(dataFd_);
    dataFd_ = -1;
    old_.reset();
    return r;
}

bool TMakeCab::ReadOldArchive(TArchiveInput&, THeaderList& list) {
    old_ = std::make_unique<TCabWalk>(*this);
    if (!old_->Open(archiveFile_, false)) {
        // Its reason is said already; a failed read is no archive of another kind.
        oldReadFailureSaid_ = old_->ReadFailed();
        return false;
    }
    const auto& entries = old_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TCabEntry& e = entries[i];
        THeaderItem h;
        h.Name = e.Name;
        h.Info.Old = true;
        h.Info.Action = kActCopy;
        h.Info.OldOffset = int64_t(i);
        h.Info.RawName = e.Name;
        h.Info.Info = TPackInfo{e.Size, e.Size, e.DosDate, e.Attributes};
        list.push_back(std::move(h));
    }
    return true;
}

bool TMakeCab::BeginFile(int64_t size) {
    if (size > kFolderLimit - int64_t(kBlockInput)) {
        Report(FileName, "too large for a cabinet", E_WRITE);
        return false;
    }
    if (folders_.empty() || folderOffset_ + size > kFolderLimit - int64_t(kBlockInput)) {
        if (!folders_.empty()) EndFolder();
        Folder f;
        f.DataStart = dataSize_;
        f.Type = WrittenCompressionType();
        folders_.push_back(f);
        folderOffset_ = 0;
        pending_.clear();
        history_.clear();
        lzx_.reset();
        if ((f.Type & 0x0F) == 3) lzx_ = std::make_unique<LzxEncoder>(f.Type >> 8);
    }
    return true;
}

bool TMakeCab::Feed(const uint8_t* data, size_t n) {
    folderOffset_ += int64_t(n);
    while (n > 0) {
        const size_t take = std::min(n, kBlockInput - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        n -= take;
        if (pending_.size() < kBlockInput) break;
        EndFolder();   // emits the full block; the folder goes on
    }
    return true;
}

// Emits the pending input as one CFDATA block (called with a full block, and at the folder's end).
void TMakeCab::EndFolder() {
    if (pending_.empty() || folders_.empty()) return;
    Folder& f = folders_.back();
    std::vector<uint8_t> packed;
    if (f.Type == 0) {
        packed = pending_;
    } else if (lzx_) {
        // One LZX frame per block; the encoder keeps the window across the folder's blocks.
        packed.reserve(pending_.size() + pending_.size() / 8 + 1024);
        lzx_->EncodeFrame(pending_.data(), pending_.size(), packed);
    } else {
        // A complete deflate stream per block, with the previous 32 KiB as its dictionary.
        z_stream z{};
        const int level = EffectiveLevel();
        if (deflateInit2(&z, level < 0 ? Z_DEFAULT_COMPRESSION : std::min(level, 9), Z_DEFLATED, -15, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw EWriteError(ENOMEM, vexlo::platform::SystemErrorText(ENOMEM));
        if (!history_.empty()) deflateSetDictionary(&z, history_.data(), uInt(history_.size()));
        packed.resize(2 + deflateBound(&z, uLong(pending_.size())) + 16);
        packed[0] = 'C';
        packed[1] = 'K';
        z.next_in = pending_.data();
        z.avail_in = uInt(pending_.size());
        z.next_out = packed.data() + 2;
        z.avail_out = uInt(packed.size() - 2);
        const int r = deflate(&z, Z_FINISH);
        const size_t outLen = 2 + z.total_out;
        deflateEnd(&z);
        if (r != Z_STREAM_END) throw EWriteError(EIO, "deflate failed");
        packed.resize(outLen);
    }
    std::vector<uint8_t> head;
    head.reserve(8);
    Put32(head, 0);
    Put16(head, uint32_t(packed.size()));
    Put16(head, uint32_t(pending_.size()));
    const uint32_t sum = CabChecksum(packed.data(), packed.size(), 0);
    const uint32_t csum = CabChecksum(head.data() + 4, 4, sum);
    head[0] = uint8_t(csum);
    head[1] = uint8_t(csum >> 8);
    head[2] = uint8_t(csum >> 16);
    head[3] = uint8_t(csum >> 24);
    WriteAllAt(dataFd_, head.data(), head.size(), dataSize_);
    WriteAllAt(dataFd_, packed.data(), packed.size(), dataSize_ + 8);
    dataSize_ += int64_t(8 + packed.size());
    ++f.Blocks;
    if (!lzx_) {
        history_.insert(history_.end(), pending_.begin(), pending_.end());
        if (history_.size() > kBlockInput) history_.erase(history_.begin(), history_.end() - kBlockInput);
    }
    pending_.clear();
}

void TMakeCab::AddRecord(const THeaderItem& item, int64_t size, int64_t offset) {
    FileRec r;
    r.Name = item.Name;
    bool ascii = true;
    for (char& c : r.Name) {
        if (c == '/') c = '\\';
        if (uint8_t(c) >= 0x80) ascii = false;
    }
    r.Size = uint32_t(size);
    r.Offset = uint32_t(offset);
    r.FolderIndex = uint16_t(folders_.size() - 1);
    r.DosDate = item.Info.Info.Date;
    uint16_t attr = uint16_t(item.Info.Info.Attr & 0x27);
    if (!item.Info.Old) {
        attr |= 0x20;
        if (item.Info.Mode & S_IXUSR) attr |= 0x40;
    } else {
        attr = uint16_t(item.Info.Info.Attr & 0x67);
    }
    if (!ascii) attr |= 0x80;
    r.Attr = attr;
    files_.push_back(std::move(r));
}

bool TMakeCab::CompressData(int source, TTempFileStream&, int index, THeaderList& list) {
    const THeaderItem& item = list[size_t(index)];
    if (source < 0) return true;   // folders have no records of their own in a cabinet
    if (item.Name.size() > kNameMax) {
        Report(item.Name, "name longer than 255 bytes", E_INVALIDNAME);
        return false;
    }
    // Exactly the size of the file as opened (never the listing's: a file rewritten since would be
    // cut to its old size); a file written while it is read would be stored part old, part new:
    // checked once it is read.
    struct stat opened {};
    if (fstat(source, &opened) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    const int64_t size = int64_t(opened.st_size);
    if (!BeginFile(size)) return false;
    const int64_t offset = folderOffset_;
    std::vector<uint8_t> buf(1 << 16);
    int64_t done = 0;
    const int64_t doneBefore = bytesDone_;
    while (done < size) {
        const ssize_t got = read(source, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), size - done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
        if (got == 0) break;
        Feed(buf.data(), size_t(got));
        done += got;
        bytesDone_ = doneBefore + done;
        if (!PackProgress(done, size)) return false;
    }
    if (done != size || !UnchangedSince(source, opened)) {
        // The file shrank or was written while it was read: its bytes stay unreferenced in the folder.
        Report(item.Info.FullName, "the file changed while it was packed", E_READ);
        return false;
    }
    AddRecord(item, size, offset);
    lastPacked_ = index;
    return true;
}

void TMakeCab::ForgetPackedEntry(int index) {
    // Its bytes stay unreferenced in the folder, as those of a file that failed while it was read.
    if (lastPacked_ == index && !files_.empty()) files_.pop_back();
    lastPacked_ = -1;
}

bool TMakeCab::CopyOld(int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    if (!old_ || item.Info.OldOffset < 0 || size_t(item.Info.OldOffset) >= old_->Entries().size()) return false;
    const TCabEntry& e = old_->Entries()[size_t(item.Info.OldOffset)];
    if (!BeginFile(e.Size)) return false;
    const int64_t offset = folderOffset_;
    int64_t done = 0;
    const int code = old_->Extract(e, [&](const uint8_t* data, int count) {
        if (GetCancel() || done + count > e.Size) return false;
        Feed(data, size_t(count));
        done += count;
        return true;
    });
    if (code != 0 || done != e.Size) return false;
    AddRecord(item, e.Size, offset);
    return true;
}

void TMakeCab::CopyEntryBytes(TArchiveInput&, TTempFileStream&, int index, THeaderList& list) {
    // An old entry that cannot be carried over ends the whole pass: the old cabinet stays as it was.
    if (!CopyOld(index, list) && !GetCancel()) throw EWriteError(EIO, "an entry of the old cabinet cannot be read");
}

void TMakeCab::CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    CopyEntryBytes(old, out, index, list);
}

void TMakeCab::WriteArchiveEnd(TTempFileStream& out) {
    folders_.clear();
    files_.clear();
    dataSize_ = 0;
    WriteCabinet(out);
}

bool TMakeCab::FinishArchive(TArchiveInput*, TTempFileStream& out, THeaderList&) {
    EndFolder();
    if (files_.size() > 0xFFFF || folders_.size() > 0xFFFF) {
        Report(archiveFile_, "more than 65535 files or folders", E_WRITE);
        return false;
    }
    WriteCabinet(out);
    return true;
}

void TMakeCab::WriteCabinet(TTempFileStream& out) {
    size_t headSize = 36 + 8 * folders_.size();
    for (const FileRec& f : files_) headSize += 16 + f.Name.size() + 1;
    const uint64_t total = headSize + uint64_t(dataSize_);
    if (total > 0xFFFFFFFFu) throw EWriteError(EFBIG, "a cabinet holds at most 4 GiB");
    std::vector<uint8_t> h;
    h.reserve(headSize);
    h.insert(h.end(), {'M', 'S', 'C', 'F'});
    Put32(h, 0);
    Put32(h, uint32_t(total));
    Put32(h, 0);
    Put32(h, uint32_t(36 + 8 * folders_.size()));   // first CFFILE
    Put32(h, 0);
    h.push_back(3);   // version 1.3
    h.push_back(1);
    Put16(h, uint32_t(folders_.size()));
    Put16(h, uint32_t(files_.size()));
    Put16(h, 0);      // no previous or next cabinet, no reserve
    Put16(h, 0);      // set id
    Put16(h, 0);      // cabinet 0 of the set
    for (const Folder& f : folders_) {
        Put32(h, uint32_t(headSize + uint64_t(f.DataStart)));
        Put16(h, f.Blocks);
        Put16(h, f.Type);
    }
    for (const FileRec& f : files_) {
        Put32(h, f.Size);
        Put32(h, f.Offset);
        Put16(h, f.FolderIndex);
        Put16(h, f.DosDate >> 16);
        Put16(h, f.DosDate & 0xFFFF);
        Put16(h, f.Attr);
        h.insert(h.end(), f.Name.begin(), f.Name.end());
        h.push_back(0);
    }
    out.Write(h.data(), h.size());
    if (dataSize_ > 0 && !out.CopyFromFd(dataFd_, 0, uint64_t(dataSize_), nullptr)) throw EWriteError(EIO, vexlo::platform::SystemErrorText(EIO));
}

}  // namespace vexlo::archive

/*
 * Gives the archive code its CRC registers and its byte streams over file handles, joined parts
 * and memory. Read and Write return how much they moved; ReadBuffer, WriteBuffer and through them
 * CopyFrom turn a short transfer into an exception. Handle streams keep their own position and a
 * read buffer, which writing or resizing drops before the file changes. Failed reads go to
 * NoteReadError, and a joined stream repeats a part's error at its own offset. Memory streams hold
 * 32-bit sizes and positions and normally grow in 8 KiB steps.
 */
#include "archive/core/zivStreams.h"

#include "archive/core/EngineLibraries.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace vexlo::archive {

// ---------------------------------------------------------------------------------------------
// CRC

namespace {
// Entry i is the register after byte i has gone through eight steps, lowest bit first. For i = 128
// seven shifts leave 1 and the eighth yields the polynomial itself, so t[128] is 0xEDB88320.
struct Crc32Table {
    uint32_t t[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
    }
};
// Built like the 32-bit table, with the reflected polynomial 0xA001; the value never exceeds 16
// bits, so the cast loses nothing.
struct Crc16Table {
    uint16_t t[256];
    Crc16Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[i] = uint16_t(c);
        }
    }
};
const Crc32Table kCrc32;
const Crc16Table kCrc16;
}  // namespace

// Steps the raw register by one byte. For the usual CRC-32 the caller starts at 0xFFFFFFFF and
// inverts the final value.
uint32_t CRC32Byte(uint32_t crc, uint8_t b) { return kCrc32.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

// ISA-L's crc32_gzip_refl() (zlib's crc32() with folding, several times faster; zlib's own where
// ISA-L is missing) inverts on entry and exit; the engine keeps the raw register, so invert around it.
void UpdateCRC32(const void* buffer, int64_t length, uint32_t& crc) {
    // A negative length must stop here, since the casts below would make it a huge unsigned count.
    if (length <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (const libs::IsalCalls* isal = libs::Isal()) crc = ~isal->crc32(~crc, bytes, uint64_t(length));
    else crc = ~uint32_t(crc32_z(~crc, bytes, size_t(length)));
}

// Nothing is inverted at either end, so a buffer fed in several pieces gives the same register as
// in one call.
void UpdateCRC16(const void* buffer, int64_t length, uint16_t& crc) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) crc = uint16_t(kCrc16.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
}

// ---------------------------------------------------------------------------------------------
// TStream32

TStream32::~TStream32() = default;

// Finds the size by seeking to the end and back, so a subclass that does not override this needs a
// Seek that returns the new position.
int64_t TStream32::GetSize() {
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream32::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// All or an exception: after a short read the bytes already delivered are in the buffer and the
// position has moved. A count of zero or less does nothing.
void TStream32::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream32::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// A count of 0 means the whole source from its start, not an empty copy, so callers with a
// possibly empty range must test it first, as LoadComment does. Returns the bytes copied, which is
// less than asked when the copy was cancelled.
int64_t TStream32::CopyFrom(TStream32& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    if (count <= 0) return 0;
    const int64_t chunk = std::min<int64_t>(count, 131072);
    std::vector<unsigned char> buf(static_cast<size_t>(chunk));
    bool localCancel = false;
    // Without a shared flag a local one that stays false stands in, so the loop needs no null
    // test.
    bool* cancel = Cancel ? Cancel : &localCancel;
    OnBlockProgress = OnCopyProgress;
    int64_t result = 0;
    while (count != 0 && !*cancel) {
        int64_t n = std::min(count, chunk);
        if (ProcessEvents) ProcessEvents();
        // ProcessEvents may have set the flag; testing again here stops the copy before another
        // block is read.
        if (*cancel) break;
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
        result += n;
    }
    return result;
}

void TStream32::Progress(TStream32* sender) {
    if (sender && sender->OnBlockProgress) sender->OnBlockProgress(sender);
}

// ---------------------------------------------------------------------------------------------
// THandleStream32

THandleStream32::THandleStream32(int handle) : Handle(handle) {}

// Frees the buffer but leaves the descriptor open; closing it is up to the owner, as TFileStream32
// does for its own.
THandleStream32::~THandleStream32() { std::free(buf_); }

int64_t THandleStream32::GetSize() {
    struct stat st;
    if (Handle < 0 || fstat(Handle, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        // A device reports no size through stat; its end does. Positions are our own, so the
        // descriptor's offset may move.
        off_t end = lseek(Handle, 0, SEEK_END);
        return end < 0 ? -1 : int64_t(end);
    }
    return int64_t(st.st_size);
}

// The buffer goes first, or later reads could return bytes that were cut off. The position always
// ends up at the new end of the file.
void THandleStream32::SetSize(int64_t newSize) {
    DropBuffer();
    if (Handle < 0 || ftruncate(Handle, off_t(newSize)) != 0)
        throw EOSError(std::system_category().message(Handle < 0 ? EBADF : errno));
    pos_ = newSize;
}

// Reads at pos_ with pread, so the descriptor's own offset plays no part. Small requests pass
// through the buffer, large ones bypass it. A short result means end of file or a failure; a
// failed pread is also recorded through NoteReadError, and bytes read before it are still
// returned.
int64_t THandleStream32::Read(void* buffer, int64_t count) {
    if (Handle < 0 || count <= 0 || pos_ < 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    bool failed = false;
    while (done < count) {
        // Serve what the buffer already holds.
        if (bufLen_ > 0 && pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
            // With 4 bytes left in the buffer and 10 wanted, n is 4; the loop then refills at the
            // new position and serves the other 6.
            int64_t n = std::min(count - done, bufStart_ + bufLen_ - pos_);
            memcpy(out + done, buf_ + (pos_ - bufStart_), size_t(n));
            done += n;
            pos_ += n;
            continue;
        }
        int64_t want = count - done;
        if (want >= kBufSize) {
            // Large reads go straight to the caller's buffer.
            ssize_t r = pread(Handle, out + done, size_t(std::min<int64_t>(want, 1 << 30)), off_t(pos_));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) NoteReadError(errno, pos_);
            if (r <= 0) { failed = r < 0; break; }
            done += r;
            pos_ += r;
            continue;
        }
        if (!buf_) {
            buf_ = static_cast<unsigned char*>(std::malloc(size_t(kBufSize)));
            if (!buf_) { failed = true; break; }
        }
        // Asks for a full buffer however little is wanted, so that the next small reads are served
        // from memory.
        ssize_t r = pread(Handle, buf_, size_t(kBufSize), off_t(pos_));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) NoteReadError(errno, pos_);
        // Marks the buffer empty, so that a later seek back cannot serve contents a failed pread
        // may have disturbed. A result of 0 is the end of the file, not a failure.
        if (r <= 0) { bufLen_ = 0; failed = r < 0; break; }
        bufStart_ = pos_;
        bufLen_ = r;
    }
    if (failed && done == 0) return 0;
    if (done != 0 && OnReadProgress) {
        if (BytesLeft) *BytesLeft -= count;
        OnReadProgress(this);
    }
    return done;
}

int64_t THandleStream32::Write(const void* buffer, int64_t count) {
    if (Handle < 0 || count <= 0 || pos_ < 0) return 0;
    // Buffered bytes may cover the range being written, and a later read would return the old
    // ones.
    DropBuffer();
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t w = pwrite(Handle, in + done, size_t(std::min<int64_t>(count - done, 1 << 30)),
                           off_t(pos_));
        if (w < 0 && errno == EINTR) continue;
        // Stops on 0 as well as on an error, since repeating a write that makes no progress could
        // loop forever. WriteBuffer turns the short count into an exception.
        if (w <= 0) break;
        done += w;
        pos_ += w;
    }
    return done;
}

// Lets the kernel copy from srcFd to the current position. It may copy less than asked, at most 1
// GiB per call, so the caller has to loop; 0 means the source has ended, and -1 leaves the reason
// in errno. Both offsets are passed explicitly, so neither descriptor's own offset moves.
int64_t THandleStream32::CopyRange(int srcFd, int64_t srcPos, int64_t count) {
    if (Handle < 0 || srcFd < 0 || count <= 0 || pos_ < 0 || srcPos < 0) {
        errno = EINVAL;
        return -1;
    }
    DropBuffer();
    loff_t in = loff_t(srcPos), out = loff_t(pos_);
    ssize_t n;
    do n = ::copy_file_range(srcFd, &in, Handle, &out, size_t(std::min<int64_t>(count, 1 << 30)), 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) pos_ += n;
    return n;
}

// Returns a pointer into the buffer for pos without moving the stream. want is only a wish: avail
// may be smaller near the end of the file or when want exceeds the buffer. The pointer holds only
// until the buffer is next refilled or dropped.
const uint8_t* THandleStream32::Peek(int64_t pos, int64_t want, int64_t& avail) {
    avail = 0;
    if (Handle < 0 || pos < 0) return nullptr;
    const int64_t end = bufStart_ + bufLen_;
    // A buffer with fewer than want bytes after pos is still used if its last fill was short,
    // which is taken as having reached the end of the file; otherwise it is refilled starting at
    // pos.
    if (!(bufLen_ > 0 && pos >= bufStart_ && pos < end && (end - pos >= want || bufLen_ < kBufSize))) {
        if (!buf_) buf_ = static_cast<unsigned char*>(std::malloc(size_t(kBufSize)));
        if (!buf_) return nullptr;
        ssize_t r;
        do r = pread(Handle, buf_, size_t(kBufSize), off_t(pos));
        while (r < 0 && errno == EINTR);
        if (r < 0) NoteReadError(errno, pos);
        if (r <= 0) {
            bufLen_ = 0;
            return nullptr;
        }
        bufStart_ = pos;
        bufLen_ = r;
    }
    avail = bufStart_ + bufLen_ - pos;
    return buf_ + (pos - bufStart_);
}

// Only moves pos_; a place past the end is accepted, one before the start returns -1 and changes
// nothing. From the end of a 100-byte file, offset -10 gives 90.
int64_t THandleStream32::Seek(int64_t offset, int origin) {
    if (Handle < 0) return -1;
    int64_t base = 0;
    if (origin == soFromCurrent) base = pos_;
    else if (origin == soFromEnd) {
        base = GetSize();
        if (base < 0) return -1;
    }
    int64_t np = base + offset;
    if (np < 0) return -1;
    pos_ = np;
    return pos_;
}

// ---------------------------------------------------------------------------------------------
// TFileStream32

TFileStream32::TFileStream32(const std::string& fileName, uint32_t mode)
    : THandleStream32(-1), fileName_(fileName) {
    // Failure to open raises nothing: Handle is then negative, and the caller has to test it, as
    // LoadFromFile does.
    int flags = O_CLOEXEC;
    if (mode == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the two lowest bits choose the access; sharing bits such as fmShareDenyWrite are
        // ignored.
        switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
    }
    if (fileName.empty()) return;
    // Opening a FIFO would wait for a writer: open without waiting, then accept only regular
    // files and block devices (floppy images are read from their devices).
    if (mode != fmCreate) flags |= O_NONBLOCK;
    int fd;
    do {
        fd = open(fileName.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && mode != fmCreate) {
        struct stat st;
        // The test goes through the open descriptor, so it judges the very file that was opened,
        // even if the name has since changed hands.
        if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
            close(fd);
            fd = -1;
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    Handle = fd;
}

TFileStream32::~TFileStream32() {
    if (Handle >= 0) close(Handle);
    Handle = -1;
}

// ---------------------------------------------------------------------------------------------
// TJoinedStream32

void TJoinedStream32::AddPart(std::unique_ptr<TStream32> part) {
    // The size is taken once, here, so a part must not change length afterwards. Parts of 100, 0
    // and 50 bytes get starts 0, 100 and 100 and a total of 150; a null part counts as empty.
    const int64_t size = part ? std::max<int64_t>(part->GetSize(), 0) : 0;
    starts_.push_back(total_);
    total_ += size;
    // Remembers the errors a part already had, so that Read reports only new ones.
    partErrors_.push_back(part ? part->ReadErrors : 0);
    parts_.push_back(std::move(part));
}

int64_t TJoinedStream32::Read(void* buffer, int64_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < count && pos_ < total_) {
        // The last part starting at or before pos_; empty parts share a start with the next one.
        const size_t i = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos_) - starts_.begin()) - 1;
        const int64_t partEnd = i + 1 < starts_.size() ? starts_[i + 1] : total_;
        if (!parts_[i] || partEnd == starts_[i]) {
            pos_ = partEnd;
            continue;
        }
        const int64_t want = std::min(count - done, partEnd - pos_);
        if (parts_[i]->Seek(pos_ - starts_[i], soFromBeginning) < 0) break;
        const int64_t got = parts_[i]->Read(out + done, want);
        // Passes a part's new error on as this stream's own, at the joined offset: 5 bytes read
        // from position 120 before the failure give 125.
        if (got < want && parts_[i]->ReadErrors != partErrors_[i]) {
            partErrors_[i] = parts_[i]->ReadErrors;
            NoteReadError(parts_[i]->ReadErrno, pos_ + std::max<int64_t>(got, 0));
        }
        // A part that ends early stops the read; going on to the next part would shift all later
        // bytes.
        if (got <= 0) break;
        done += got;
        pos_ += got;
    }
    return done;
}

int64_t TJoinedStream32::Seek(int64_t offset, int origin) {
    const int64_t base = origin == soFromCurrent ? pos_ : origin == soFromEnd ? total_ : 0;
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
}

// ---------------------------------------------------------------------------------------------
// Memory streams

int64_t TCustomMemoryStream32::Read(void* buffer, int64_t count) {
    if (position_ < 0 || count < 0) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(size_) - position_);
    if (n <= 0) return 0;
    memcpy(buffer, static_cast<char*>(memory_) + position_, size_t(n));
    position_ += int32_t(n);
    return n;
}

// Positions are 32-bit, so only the low 32 bits of offset count. Unlike the handle streams this
// accepts a negative position, at which Read and Write return 0.
int64_t TCustomMemoryStream32::Seek(int64_t offset, int origin) {
    int32_t off = int32_t(uint32_t(uint64_t(offset)));
    switch (origin) {
    case soFromBeginning: position_ = off; break;
    case soFromCurrent: position_ += off; break;
    case soFromEnd: position_ = size_ + off; break;
    default: break;
    }
    return position_;
}

TMemoryStream32::~TMemoryStream32() { Clear(); }

void TMemoryStream32::Clear() {
    SetCapacity(0);
    size_ = 0;
    position_ = 0;
}

// Returns the block for the capacity, which it may round up through the reference: 8193 becomes
// 16384. A capacity equal to the current size stays exact. Storing both results is left to
// SetCapacity, so a throw leaves the stream with its old block.
void* TMemoryStream32::Realloc(int32_t& newCapacity) {
    if (newCapacity > 0 && newCapacity != size_) {
        int64_t rounded = (int64_t(newCapacity) + 8191) & ~int64_t(8191);
        if (rounded > INT32_MAX) throw EStreamError("Out of memory while expanding memory stream");
        newCapacity = int32_t(rounded);
    }
    void* result = memory_;
    if (newCapacity != capacity_) {
        if (newCapacity == 0) {
            std::free(memory_);
            result = nullptr;
        } else {
            result = std::realloc(memory_, size_t(newCapacity));
            if (!result) throw EStreamError("Out of memory while expanding memory stream");
        }
    }
    return result;
}

void TMemoryStream32::SetCapacity(int32_t newCapacity) {
    void* p = Realloc(newCapacity);
    memory_ = p;
    capacity_ = newCapacity;
}

void TMemoryStream32::SetSize(int64_t newSize) {
    if (newSize < 0 || newSize > INT32_MAX) throw EStreamError("Out of memory while expanding memory stream");
    int32_t old = position_;
    SetCapacity(int32_t(newSize));
    size_ = int32_t(newSize);
    // The position moves only if it now lies past the end.
    if (old > size_) Seek(0, soFromEnd);
}

int64_t TMemoryStream32::Write(const void* buffer, int64_t count) {
    if (position_ < 0 || count < 0) return 0;
    int64_t end = int64_t(position_) + count;
    if (end > INT32_MAX) throw EStreamError("Out of memory while expanding memory stream");
    if (end > size_) {
        // Rounding gives small writes room to spare: 100 bytes into an empty stream reserve 8192.
        // size_ is raised only afterwards, so a failed allocation leaves it unchanged.
        if (end > capacity_) SetCapacity(int32_t(end));
        size_ = int32_t(end);
    }
    if (count > 0) memcpy(static_cast<char*>(memory_) + position_, buffer, size_t(count));
    position_ = int32_t(end);
    return count;
}

// Replaces the contents with the whole source, read straight into the block. A source that reports
// size -1 makes SetSize throw.
void TMemoryStream32::LoadFromStream(TStream32& s) {
    s.SetPosition(0);
    int64_t n = s.GetSize();
    SetSize(n);
    if (n != 0) s.ReadBuffer(memory_, n);
}

void TMemoryStream32::LoadFromFile(const std::string& name) {
    TFileStream32 f(name, fmOpenRead | fmShareDenyWrite);
    if (f.Handle < 0) return;
    LoadFromStream(f);
}

void TMainCommentStream::LoadComment(const std::string& archiveName, TStream32& source, int64_t count) {
    SetSize(0);
    ArchiveName = archiveName;
    // Must be taken before the copy moves the source on.
    CommentOffset = source.GetPosition();
    if (count > 0) CopyFrom(source, count);
    // Cleared after the copy, because the copy itself goes through Write, which sets it.
    Modified = false;
    position_ = 0;
}

// Each read starts at the beginning and rewinds afterwards, so the comment must be fetched in one
// call; a second call returns the same bytes again.
int64_t TMainCommentStream::Read(void* buffer, int64_t count) {
    position_ = 0;
    int64_t n = TCustomMemoryStream32::Read(buffer, std::min<int64_t>(count, size_));
    position_ = 0;
    return n;
}

int64_t TMainCommentStream::Write(const void* buffer, int64_t count) {
    int64_t n = TMemoryStream32::Write(buffer, count);
    if (n > 0) Modified = true;
    return n;
}

// True only when all n bytes arrived. On false errno tells the cases apart: 0 for the end of the
// file, otherwise the read error.
bool ReadFullAt(int fd, uint64_t offset, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// An error of 0 is worded as a general input/output error (EIO), so the text never reports
// success.
std::string ReadErrorText(int error, int64_t at) {
    return "offset " + std::to_string(at) + ": " + platform::SystemErrorText(error ? error : EIO);
}

}  // namespace vexlo::archive

// The engine's stream family: 64-bit positions over POSIX files with read-ahead for header
// walks, memory streams, the ZIP archive-comment stream, and the CRC routines.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::archive {

// Base of every exception the engine raises (the class library's "Exception").
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Short reads and writes of ReadBuffer/WriteBuffer, memory growth failures.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
// An operating-system failure (SetSize) with the system's message.
class EOSError : public Exception {
public:
    using Exception::Exception;
};
// A file that cannot be opened where the caller wants an exception.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// Open modes (the class library's values). Sharing bits are accepted and ignored on Linux.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFFFF,
};
enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream32;
using TStreamProgress = std::function<void(TStream32* sender)>;
using TMoveTempProc = std::function<void(TStream32* temp, const std::string& archiveName,
                                         const std::string& tempName, bool useMove)>;
using TMoveBeginProc = std::function<void(TStream32* sender, const std::string& archive,
                                          const std::string& tempFileName, bool& cancel)>;
using TMoveEndProc = std::function<void(TStream32* sender)>;

class TStream32 {
public:
    TStream32() = default;
    TStream32(const TStream32&) = delete;
    TStream32& operator=(const TStream32&) = delete;
    virtual ~TStream32();

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    // Reads up to count bytes; answers the number read (0 at the end or on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Answers the new position, -1 on failure.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    // Copies count bytes from source (0: the whole source from its start); answers the bytes
    // copied. Short transfers throw EStreamError; the cancel flag stops between chunks.
    virtual int64_t CopyFrom(TStream32& source, int64_t count);
    virtual void Progress(TStream32* sender);

    // Reads of this stream that failed (a bad block, a lost connection: not the end of the file),
    // the latest one's system error number and the offset it asked for. A reader that gets fewer
    // bytes than it asked for looks here, so that a read error is never taken as the end of the
    // archive; the engine's entry points report one that no reader did (ReadErrorsReported).
    uint32_t ReadErrors = 0;
    uint32_t ReadErrorsReported = 0;
    int ReadErrno = 0;
    int64_t ReadErrorAt = -1;
    void NoteReadError(int error, int64_t at) {
        ++ReadErrors;
        ReadErrno = error ? error : EIO;
        ReadErrorAt = at;
    }

    int64_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soFromBeginning); }
    void ReadBuffer(void* buffer, int64_t count);          // throws "Stream read error"
    void WriteBuffer(const void* buffer, int64_t count);   // throws "Stream write error"

    TStreamProgress OnCopyProgress;
    TStreamProgress OnBlockProgress;
    bool* Cancel = nullptr;          // the owning component's cancel flag
    int64_t* BytesLeft = nullptr;    // the owning component's remaining-bytes counter
    TStreamProgress OnReadProgress;
    TMoveTempProc OnMoveTemp;
    TMoveBeginProc OnMoveBegin;
    TMoveEndProc OnMoveEnd;
    // Lets the interface process its pending events between chunks of a long copy.
    std::function<void()> ProcessEvents;
};

// A stream over an open descriptor. Reads go through a read-ahead buffer so that header walks
// (many small reads) cost few system calls; the position is kept here and I/O uses pread/pwrite.
class THandleStream32 : public TStream32 {
public:
    explicit THandleStream32(int handle);
    ~THandleStream32() override;

    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    // Copies up to count bytes of the file `srcFd` at srcPos to this stream's position inside the
    // kernel (copy_file_range): no pass through memory. Answers the bytes copied (0: srcFd ends
    // there), -1 with errno on failure; EXDEV, EINVAL, ENOSYS and EOPNOTSUPP say that these two
    // files cannot be copied so and the caller copies through memory instead.
    int64_t CopyRange(int srcFd, int64_t srcPos, int64_t count);
    // The bytes at pos without a copy: a pointer into the read-ahead buffer and how many of them
    // follow there. The buffer is filled from pos when it holds fewer than `want` of them (up to
    // its size), so that a small piece comes whole. avail 0 at the end of the file or on a read
    // failure. Valid until the stream is next used; the position does not move.
    const uint8_t* Peek(int64_t pos, int64_t want, int64_t& avail);

    int Handle = -1;

protected:
    void DropBuffer() { bufLen_ = 0; }

private:
    static constexpr int64_t kBufSize = 64 * 1024;
    int64_t pos_ = 0;
    unsigned char* buf_ = nullptr;
    int64_t bufStart_ = 0;
    int64_t bufLen_ = 0;
};

class TFileStream32 : public THandleStream32 {
public:
    // Never throws: Handle is -1 when the file cannot be opened or created.
    TFileStream32(const std::string& fileName, uint32_t mode);
    ~TFileStream32() override;
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

class TCustomMemoryStream32 : public TStream32 {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void* Memory() const { return memory_; }
    int32_t Size() const { return size_; }
    int32_t Position() const { return position_; }

protected:
    void SetPointer(void* ptr, int32_t size) { memory_ = ptr; size_ = size; }
    void* memory_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
};

class TMemoryStream32 : public TCustomMemoryStream32 {
public:
    ~TMemoryStream32() override;
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    int64_t GetSize() override { return size_; }
    void Clear();
    virtual void* Realloc(int32_t& newCapacity);
    virtual void LoadFromStream(TStream32& s);
    virtual void LoadFromFile(const std::string& name);
    int32_t Capacity() const { return capacity_; }

protected:
    void SetCapacity(int32_t newCapacity);
    int32_t capacity_ = 0;
};

// Several parts (the volumes of a split set) read as one stream: part i starts where part i-1
// ends. A null part stands for a volume the caller does not need; reading across it skips it.
// Read-only: Write answers 0.
class TJoinedStream32 : public TStream32 {
public:
    void AddPart(std::unique_ptr<TStream32> part);
    // Where part i starts in the joined stream (the total size past the last part).
    int64_t PartStart(size_t i) const { return i < starts_.size() ? starts_[i] : total_; }
    const std::vector<int64_t>& Starts() const { return starts_; }

    int64_t GetSize() override { return total_; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override;

private:
    std::vector<std::unique_ptr<TStream32>> parts_;
    std::vector<int64_t> starts_;
    std::vector<uint32_t> partErrors_;   // each part's failed reads already passed on
    int64_t total_ = 0;
    int64_t pos_ = 0;
};

// The ZIP archive comment and where it came from. Reads always deliver it from its start.
class TMainCommentStream : public TMemoryStream32 {
public:
    void LoadComment(const std::string& archiveName, TStream32& source, int64_t count);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    void LoadFromStream(TStream32&) override {}
    void LoadFromFile(const std::string&) override {}

    std::string ArchiveName;
    bool Modified = false;
    int64_t CommentOffset = 0;
    // Filled by recognition from the end record: its signature, the central directory's
    // position and the end record's position in the file.
    uint32_t EndSignature = 0;
    int64_t DirPos = 0;
    int64_t EndPos = 0;
};

// CRC routines. CRC-32 (ZIP): running value starts at CrcMask, the caller applies the final
// XOR. CRC-16/ARC: starts at 0, no final XOR.
constexpr uint32_t CrcMask = 0xFFFFFFFFu;
uint32_t CRC32Byte(uint32_t crc, uint8_t b);
void UpdateCRC32(const void* buffer, int64_t length, uint32_t& crc);
void UpdateCRC16(const void* buffer, int64_t length, uint16_t& crc);

// Reads exactly n bytes at offset (pread, interrupted calls retried); false at the file's end
// (errno 0) or on a read error (errno the system's).
bool ReadFullAt(int fd, uint64_t offset, void* data, size_t n);

// "offset N: REASON" for a read of the archive that failed with `error` at `at`.
std::string ReadErrorText(int error, int64_t at);

}  // namespace vexlo::archive

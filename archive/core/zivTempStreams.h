// The temporary archive a writer builds and then puts in place of the real archive, and the
// read-only view of the old archive it copies kept entries from.
//
// The temporary file lives in the archive's own folder so that the replacement is a rename on one
// file system: until that rename the old archive is never touched, and a cancel, an error or a full
// disk leaves it byte for byte as it was.
#pragma once

#include "archive/core/zivStreams.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::archive {

// A failed write of the temporary archive (errno kept: ENOSPC means the disk is full).
class EWriteError : public std::runtime_error {
public:
    EWriteError(int err, const std::string& what) : std::runtime_error(what), Errno(err) {}
    int Errno;
};

// A failed or short read of a source file or the old archive.
class EReadError : public std::runtime_error {
public:
    explicit EReadError(const std::string& what) : std::runtime_error(what) {}
};

// Reads exactly n bytes of an open source file at offset; EReadError when the file is shorter
// now (it changed while it was packed) or the read fails.
void ReadSourceAt(int fd, uint64_t offset, void* data, size_t n);

// Removes what writers killed mid-run left in the folder of `archiveName`: only the files the
// journal of work files names (platform/WorkFiles), never a file for its name. Answers how many
// were removed. Every new TTempFileStream runs it first.
int RemoveStaleTemporaries(const std::string& archiveName);

// The temporary file is recorded in the journal of work files from its creation until it is
// renamed over the archive or removed, and locked (flock) until the stream is destroyed.
class TTempFileStream {
public:
    // Opens a new, unique temporary file beside ArchiveName. Handle is -1 when that fails
    // (errno in CreateErrno); nothing is raised.
    explicit TTempFileStream(const std::string& archiveName);
    ~TTempFileStream();  // removes the temporary file unless Commit succeeded
    TTempFileStream(const TTempFileStream&) = delete;
    TTempFileStream& operator=(const TTempFileStream&) = delete;

    int Handle() const { return fd_; }
    int CreateErrno = 0;
    std::string FileName;      // the temporary file
    std::string ArchiveName;   // the archive it will replace

    // The permission bits a new file takes in place of the user's default (a one-file compressed
    // file takes its source's); a file it replaces keeps its own, never more open than these.
    // Negative: the default.
    int NewFileMode = -1;

    // Test seam: the write that would take the file past this many bytes fails with ENOSPC, as a
    // full disk would. Negative: no limit.
    int64_t FailAfterBytes = -1;

    // Every SyncStep bytes of data a background thread flushes what is written so far to stable
    // storage, so that the flush before the rename has only the last piece left (0: only that
    // final flush).
    uint64_t SyncStep = 8 << 20;

    void Write(const void* data, size_t size);                    // appends
    // Room for size more bytes at the end (at most MaxRoom): the caller fills them in place and
    // keeps what it filled with Append, so data read from a file is not copied once more. The
    // room is valid until the next call on the stream.
    static constexpr size_t MaxRoom = 256 << 10;
    uint8_t* Room(size_t size);
    void Append(size_t size);                                     // keeps size bytes of the room
    void AppendZeros(uint64_t count);                              // appends zeros, as a hole where it can
    void WriteAt(uint64_t offset, const void* data, size_t size);  // rewrites bytes already written
    uint64_t Size() const { return flushed_ + bufLen_; }
    void Truncate(uint64_t newSize);                               // cuts the end back
    void Flush();
    // Gives the file on disk its full length (trailing holes included).
    void SetLength();
    // Copies Count bytes of another file (from Offset) to the end; Progress is called per block
    // with the bytes just copied and may stop the copy by answering false.
    bool CopyFromFd(int fd, uint64_t offset, uint64_t count,
                    const std::function<bool(uint64_t)>& progress);

    // Flushes to stable storage, gives the file the old archive's permissions (or the user's
    // default for a new archive) and renames it over the archive. Raises EWriteError on failure,
    // leaving the archive as it was.
    void Commit();
    bool Committed() const { return committed_; }

private:
    void CheckLimit(uint64_t newEnd);
    void RawWrite(uint64_t offset, const uint8_t* data, size_t size);
    void PositionalWrite(uint64_t offset, const uint8_t* data, size_t size);
    void WriteBack();       // after data reached the file: the early flush every SyncStep bytes
    int StopSyncer();       // waits for the background flush; answers its first error (errno) or 0
    struct TSyncer;
    std::unique_ptr<TSyncer> syncer_;
    uint64_t writebackFrom_ = 0;     // data from here on was not yet asked to be flushed
    int fd_ = -1;
    std::pair<dev_t, ino_t> own_{0, 0};   // the temporary file's identity
    uint64_t flushed_ = 0;           // bytes on disk before the buffer
    uint64_t written_ = 0;           // end of the data really written (holes may follow)
    std::unique_ptr<uint8_t[]> buf_; // pending bytes at the end of the file (kWriteBuffer of room)
    size_t bufLen_ = 0;
    bool committed_ = false;
};

// A temporary archive kept in memory. Made with mode 65535 for a new archive (FileName "NoName"):
// Commit (or destruction, unless cancelled, Mode 0 or ArchiveName empty) puts the content in place
// of ArchiveName through a locked temporary file beside it and one rename, so the archive is
// never seen half written. Made with any other mode it is a plain memory stream.
class TTempMemStream : public TMemoryStream32 {
public:
    TTempMemStream(const std::string& archiveName, int mode);
    ~TTempMemStream() override;
    bool Created = false;
    std::string ArchiveName;
    int Mode = 0;
    std::string FileName;
    // Before the move; setting the flag leaves the archive as it was.
    std::function<void(bool& cancel)> OnMoveBegin;
    std::function<void()> OnMoveEnd;   // after every move attempt
    // Raises EWriteError (the archive unchanged) when the content cannot be put in place.
    void Commit();
    bool Committed() const { return committed_; }

private:
    bool committed_ = false;
};

// The old archive, opened read-only; reads by position so that no shared file offset matters.
class TArchiveInput {
public:
    explicit TArchiveInput(const std::string& name);
    ~TArchiveInput();
    TArchiveInput(const TArchiveInput&) = delete;
    TArchiveInput& operator=(const TArchiveInput&) = delete;
    int Handle() const { return fd_; }
    uint64_t Size() const { return size_; }
    // Reads exactly Size bytes at Offset; false when the file ends sooner or the read fails.
    bool ReadAt(uint64_t offset, void* data, size_t size) const;
    // The last read that failed (not one that met the end): errno and where; 0 and -1 if none.
    // A walk that stops on a failed read says this, not that the archive is damaged.
    mutable int ReadErrno = 0;
    mutable int64_t ReadErrorAt = -1;
    std::string ReadFailureText() const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace vexlo::archive

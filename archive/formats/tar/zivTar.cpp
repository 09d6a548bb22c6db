#include "archive/formats/tar/zivTar.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {

// Reads a file from its start into buf (room for size + 1 bytes): true when it holds exactly
// size bytes now. A read that returns fewer bytes than asked for has met the end of the file.
bool ReadsExactly(int fd, uint8_t* buf, size_t size) {
    size_t done = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf + done, size + 1 - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += size_t(n);
        if (n == 0 || done > size) return done == size;
        if (done == size) return true;   // short of the extra byte: the end of the file
    }
}

}  // namespace

TTar::TTar() {
    SupportedMethods = 1u << cmStore;
    arcType_ = atTar;
    CompressMethod = cmStore;
    ownDefaultExt_ = ".tar";
    defaultExt_ = ".tar";
}

TTarEntry TTar::OldEntry(TArchiveInput& old, int64_t offset) {
    TTarEntry e;
    std::string why;
    const TarReadFn read = [&old](int64_t pos, void* buf, size_t n) { return old.ReadAt(uint64_t(pos), buf, n); };
    const TarStep step = ReadTarEntry(read, int64_t(old.Size()), offset, e, &why);
    if (step != TarStep::Entry && old.ReadErrno) throw EReadError(old.ReadFailureText());
    if (step != TarStep::Entry) throw EReadError(why.empty() ? "damaged tar header in the old archive" : why);
    return e;
}

bool TTar::ReadHeaderAt(TArchiveInput& old, THeaderItem& item) {
    TTarEntry e;
    std::string why;
    const TarReadFn read = [&old](int64_t pos, void* buf, size_t n) { return old.ReadAt(uint64_t(pos), buf, n); };
    const TarStep step = ReadTarEntry(read, int64_t(old.Size()), HeaderPos, e, &why);
    if (step == TarStep::Broken) throw EReadError(why);
    if (step == TarStep::End) {
        NextHeaderPos = 0;
        return false;
    }
    const bool dir = e.IsDir() || (!e.Name.empty() && e.Name.back() == '/');
    item.Name = dir && !e.Name.empty() && e.Name.back() == '/' ? e.Name.substr(0, e.Name.size() - 1) : e.Name;
    item.Info.OldOffset = e.HeaderPos;
    item.Info.Header.assign(e.Block, e.Block + kTarBlock);
    item.Info.MTime = e.MTime;
    item.Info.Mode = e.Mode;
    item.Info.Info.UnpackedSize = item.Info.Info.PackedSize = int64_t(e.Size);
    item.Info.Info.Date = UnixToDosTime(e.MTime);
    item.Info.Info.Attr = dir ? 0x10 : 0x20;
    NextHeaderPos = e.NextPos;
    return true;
}

uint64_t TTar::GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) {
    const TTarEntry e = OldEntry(old, info.OldOffset);
    return uint64_t(e.NextPos - e.HeaderPos);
}

void TTar::CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    const TTarEntry e = OldEntry(old, item.Info.OldOffset);
    const uint64_t newOffset = out.Size();
    std::string name = item.Name;
    if (e.IsDir() && (name.empty() || name.back() != '/')) name += '/';
    const std::vector<uint8_t> h = TarWriteHeaders(name, e.Type, e.Size, e.MTime, e.Mode, e.LinkName);
    out.Write(h.data(), h.size());
    const uint64_t padded = uint64_t(e.NextPos - e.DataPos);
    if (padded && !out.CopyFromFd(old.Handle(), uint64_t(e.DataPos), padded, [this](uint64_t) { return PackProgress(0, 0); }))
        return;
    item.Info.Offset = int64_t(newOffset);
}

namespace {
// The permission bits a header stores: those the file has, 000 too; defaults only for an item that
// was never looked at (no file type in its mode).
mode_t StoredMode(uint32_t mode, bool dir) {
    if ((mode & S_IFMT) == 0 && (mode & 07777) == 0) return dir ? 0755 : 0644;
    return mode_t(mode & 07777);
}
}  // namespace

bool TTar::PackAsScanned(int source, TTempFileStream& out, const std::string& name, const THeaderItem& item) {
    const int64_t scanned = item.Info.Info.UnpackedSize;
    if (scanned < 0 || uint64_t(scanned) >= TTempFileStream::MaxRoom / 2) return false;
    const size_t size = size_t(scanned);
    const size_t head = TarHeadersSize(name);
    const size_t pad = (kTarBlock - size % kTarBlock) % kTarBlock;
    if (head + size + kTarBlock > TTempFileStream::MaxRoom) return false;
    // The data goes behind where its header will stand; the room holds the one byte more asked for.
    uint8_t* const room = out.Room(head + size + std::max<size_t>(pad, 1));
    if (!ReadsExactly(source, room + head, size)) return false;
    TarWriteHeadersTo(room, name, '0', size, item.Info.MTime, StoredMode(item.Info.Mode, false));
    std::memset(room + head + size, 0, pad);
    out.Append(head + size + pad);
    return true;
}

bool TTar::CompressData(int source, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    const bool dir = item.Info.Info.Attr & 0x10;
    std::string name = item.Name;
    while (!name.empty() && name.front() == '/') name.erase(name.begin());
    if (name.empty()) return false;
    // A name longer than any reader of ours takes is named and left out (the run fails), never cut.
    if (name.size() + (dir ? 1 : 0) > kTarPathMax) {
        Report(FileName, vexlo::platform::SystemErrorText(ENAMETOOLONG), E_OPEN);
        failed_ = true;   // the run fails whole: no archive without it is put in place
        return false;
    }
    uint64_t size = 0;
    const int64_t doneBefore = bytesDone_;
    // A file written while it is read would be stored part old, part new: it is checked once its
    // bytes are in, and then fails as a read of it (the archive keeps its other entries).
    struct stat opened {};
    if (!dir && fstat(source, &opened) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    const auto checkUnchanged = [&] {
        if (!UnchangedSince(source, opened)) throw EReadError("the file changed while it was packed");
    };
    if (!dir && PackAsScanned(source, out, name, item)) {
        checkUnchanged();
        size = uint64_t(item.Info.Info.UnpackedSize);
        bytesDone_ = doneBefore + int64_t(size);
        if (size && !PackProgress(int64_t(size), int64_t(size))) return false;
    } else {
        mode_t mode = StoredMode(item.Info.Mode, dir);
        int64_t mtime = item.Info.MTime;
        if (!dir) {
            // The size in the header is the size of the open file: the data written must agree with it.
            struct stat st {};
            if (fstat(source, &st) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
            size = uint64_t(st.st_size);
            mode = st.st_mode & 07777;
            mtime = st.st_mtim.tv_sec;
        } else if (name.back() != '/') {
            name += '/';
        }
        const std::vector<uint8_t> headers = TarWriteHeaders(name, dir ? '5' : '0', size, mtime, mode);
        out.Write(headers.data(), headers.size());
        uint64_t done = 0;
        if (!dir) {
            // Read in pieces straight into the temporary archive's buffer: no buffer of our own.
            constexpr size_t kChunk = TTempFileStream::MaxRoom / 2;
            while (done < size) {
                const size_t n = size_t(std::min<uint64_t>(kChunk, size - done));
                uint8_t* const room = out.Room(n);
                ReadSourceAt(source, done, room, n);
                out.Append(n);   // blocks of zeros become holes of the temporary archive (sparse files cost no space)
                done += uint64_t(n);
                bytesDone_ = doneBefore + int64_t(done);
                if (!PackProgress(int64_t(done), int64_t(size))) return false;
            }
            checkUnchanged();
            const uint64_t pad = (kTarBlock - size % kTarBlock) % kTarBlock;
            if (pad) out.AppendZeros(pad);
        }
    }
    item.Info.Info.UnpackedSize = item.Info.Info.PackedSize = int64_t(size);
    RestoreHeader(index, item.Info.Info.Attr, list);
    return true;
}

namespace {
constexpr uint64_t kTarRecord = 20 * kTarBlock;   // 10240 bytes
}  // namespace

// An archive left without entries: one record of zeros (an empty tar archive).
void TTar::WriteArchiveEnd(TTempFileStream& out) {
    out.AppendZeros(kTarRecord);
    out.SetLength();
}

// After the last entry the archive is padded with zeros to a whole record of 10240 bytes; the
// zero blocks of the padding end it (an archive that already ends on a record gets none: readers
// take the end of the file after an entry as the end of the archive). The end is two zero blocks,
// never one: where a single block would be left before the record's end, a whole record more.
bool TTar::FinishArchive(TArchiveInput*, TTempFileStream& out, THeaderList&) {
    uint64_t pad = (kTarRecord - out.Size() % kTarRecord) % kTarRecord;
    if (pad == kTarBlock) pad += kTarRecord;
    if (pad) out.AppendZeros(pad);
    out.SetLength();
    return true;
}

}  // namespace vexlo::archive

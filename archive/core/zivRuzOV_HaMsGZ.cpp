// The lister's rows of two kinds that have no reader: HA archives and the InstallShield-style
// archive kind atMsGZ (signature 13 5D 65 8C). Both are listed straight from their records.
//
// HA: "HA", a 16-bit entry count, then per entry a 17-byte fixed part (version and method in one
// byte, packed size, unpacked size, CRC-32, Unix time), the zero-terminated path, the
// zero-terminated name, a length byte and that many bytes of machine-specific information, and
// the packed data. The lister reads each entry through a window that starts one byte before it.
//
// atMsGZ: a 255-byte archive header (file count at 12, folder list at 41, folder count at 49), the
// packed data, the folder records (16-bit file count, record length and name length, the name)
// and the file records, each 30 bytes and the name: folder number at 1, unpacked size at 3, packed
// size at 7, data position at 11, DOS date and time at 15, attributes at 19, record length at 23,
// name length at 29. The lister reads each file record through a window one byte into it.
#include "archive/core/zivRuzOV.h"

#include <algorithm>

namespace vexlo::archive {

namespace {

constexpr int kHaWindow = 18;
constexpr int kMsGZWindow = 29;
constexpr int64_t kMsGZHeader = 54;

// The zero-terminated text at pos, at most 256 bytes; false when no terminator lies within reach.
bool ReadZString(TStream32* s, int64_t pos, int64_t size, std::string& out, int64_t& after) {
    uint8_t buf[257];
    const int64_t n = std::min<int64_t>(sizeof buf, size - pos);
    if (n <= 0 || !ReadAt(s, pos, buf, n)) return false;
    const uint8_t* end = std::find(buf, buf + n, uint8_t(0));
    if (end == buf + n) return false;
    out.assign(reinterpret_cast<const char*>(buf), size_t(end - buf));
    after = pos + (end - buf) + 1;
    return true;
}

// HA keeps folder separators as 0xFF (some writers as "\" or "/"): the row shows "/".
std::string HaPath(std::string p) {
    for (char& c : p)
        if (uint8_t(c) == 0xFF || c == '\\') c = '/';
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

bool TRuzOV::SeekHaHeader() {
    uint8_t h[4];
    if (ArchiveSize < 4 || !ReadAt(stream_.get(), 0, h, 4)) {
        if (!ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
        return false;
    }
    entriesLeft_ = h[2] | h[3] << 8;
    archiveStart_ = 3;
    headerReadSize_ = kHaWindow;
    return true;
}

void TRuzOV::ReadHaListed() {
    if (entriesLeft_ <= 0) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    --entriesLeft_;
    uint8_t w[kHaWindow];
    if (!ReadAt(stream_.get(), nextHeaderPos_, w, kHaWindow)) return EndWalk(false);
    const int64_t entryStart = nextHeaderPos_ + 1;
    std::string path, name;
    int64_t pos = nextHeaderPos_ + kHaWindow;
    if (!ReadZString(stream_.get(), pos, ArchiveSize, path, pos) || !ReadZString(stream_.get(), pos, ArchiveSize, name, pos))
        return EndWalk(false);
    uint8_t mdiLen = 0;
    if (!ReadAt(stream_.get(), pos, &mdiLen, 1)) return EndWalk(false);
    const uint32_t packed = GetLE32(w + 2);
    // The next window starts one byte before the next entry: past the length byte, the
    // machine-specific bytes and the packed data, less one.
    nextHeaderPos_ = pos + 1 + mdiLen + int64_t(packed) - 1;
    if (nextHeaderPos_ > ArchiveSize) return EndWalk(false);
    const uint8_t method = w[1] & 0x0F;
    path = HaPath(path);
    name = HaPath(name);
    const bool isDir = method == 14;
    if (name.empty()) return EndWalk(false);
    StoredName = RawName = path.empty() ? name : path + "/" + name;
    SetFileName(StoredName);
    FileDateTime = UnixToDateTime(int64_t(GetLE32(w + 14)));
    EntryDosDate = UnixToDosTime(int64_t(GetLE32(w + 14)));
    VersionMadeBy = VersionNeeded = w[1] >> 4;
    PackedSize = isDir ? 0 : packed;
    UnpackedSize = isDir ? 0 : GetLE32(w + 6);
    EntryCRC = GetLE32(w + 10);
    EntryEncrypted = false;
    EntryMethod = method;
    GetCompressMethodName(method, 0, MethodName);
    FileAttr = InternalAttr = isDir ? 0x10 : 0x20;
    ReportListed(isDir, entryStart);
}

bool TRuzOV::SeekMsGZHeader() {
    msgzDirs_.clear();
    uint8_t h[kMsGZHeader];
    if (ArchiveSize < kMsGZHeader || !ReadAt(stream_.get(), 0, h, kMsGZHeader)) {
        if (!ReadFailedSoFar()) DoError(archiveFile_, "", "0", E_BADHEADER);
        return false;
    }
    entriesLeft_ = h[12] | h[13] << 8;
    const int64_t dirList = GetLE32(h + 41);
    const unsigned dirCount = h[49] | h[50] << 8;
    if (ArchiveSize <= dirList) return false;   // nothing listed
    // The folder records, each moved over by its length; the walk ends at a record of length 0,
    // at a short read and after the folders the archive header counts. The first file record
    // begins where it ended.
    int64_t pos = dirList;
    for (unsigned i = 0;; ++i) {
        uint8_t b[6];
        if (i >= dirCount || pos + 6 > ArchiveSize || !ReadAt(stream_.get(), pos, b, 6)) break;
        const unsigned len = b[2] | b[3] << 8, nameLen = b[4] | b[5] << 8;
        if (len == 0) break;
        std::string dir;
        if (nameLen && 6 + nameLen <= len && pos + 6 + nameLen <= ArchiveSize) {
            dir.resize(nameLen);
            if (!ReadAt(stream_.get(), pos + 6, dir.data(), nameLen)) dir.clear();
        }
        msgzDirs_.push_back(HaPath(dir));
        pos += len;
    }
    if (pos >= ArchiveSize) return false;
    archiveStart_ = pos + 1;
    headerReadSize_ = kMsGZWindow;
    return true;
}

void TRuzOV::ReadMsGZListed() {
    if (entriesLeft_ <= 0) {
        nextHeaderPos_ = ArchiveSize + 1;
        return;
    }
    --entriesLeft_;
    uint8_t w[kMsGZWindow + 1];
    if (!ReadAt(stream_.get(), nextHeaderPos_ - 1, w, kMsGZWindow + 1)) return EndWalk(false);
    const uint8_t* r = w + 1;   // the window: one byte into the record
    const unsigned recLen = r[22] | r[23] << 8, nameLen = r[28];
    if (recLen < 30 + nameLen || nextHeaderPos_ + kMsGZWindow + nameLen > ArchiveSize) return EndWalk(false);
    std::string name(nameLen, '\0');
    if (nameLen && !ReadAt(stream_.get(), nextHeaderPos_ + kMsGZWindow, name.data(), nameLen)) return EndWalk(false);
    const int64_t start = nextHeaderPos_;
    nextHeaderPos_ = start + recLen;
    name = HaPath(name);
    if (name.empty()) return EndWalk(false);
    const unsigned dir = w[1] | w[2] << 8;
    const std::string folder = dir < msgzDirs_.size() ? msgzDirs_[dir] : std::string();
    StoredName = RawName = folder.empty() ? name : folder + "/" + name;
    SetFileName(StoredName);
    const uint32_t dos = uint32_t(r[14] | r[15] << 8) << 16 | uint32_t(r[16] | r[17] << 8);
    FileDateTime = DosDateToDateTime(dos);
    EntryDosDate = dos;
    VersionMadeBy = VersionNeeded = 0;
    UnpackedSize = GetLE32(r + 2);
    PackedSize = GetLE32(r + 6);
    EntryCRC = 0;
    EntryEncrypted = false;
    EntryMethod = 0;
    MethodName.clear();
    // Every record is a file; a folder bit in its attributes would make the row a folder.
    FileAttr = InternalAttr = uint16_t((r[18] | r[19] << 8) & ~0x10);
    ReportListed(false, GetLE32(r + 10));
}

}  // namespace vexlo::archive

/*
 * Builds new LHA archives and updates old ones. The headers of an old archive are walked one at a
 * time, and two maps keyed by header offset keep each entry's length and parsed header; the copy
 * step looks entries up there, so the walk has to come first. A new file gets a provisional
 * header, then its data, then the final header written over the first, because sizes and CRC are
 * known only after packing. Renaming a level-0 entry puts a new header in front of its old data. A
 * zero byte closes the archive, and then the old stream is released.
 */
#include "archive/formats/lha/zivLha.h"

#include "archive/codecs/LzhEncoder.h"
#include "platform/SystemErrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo::archive {

namespace {

constexpr size_t kReadChunk = 1 << 16;

}  // namespace

TLha::TLha() {
    // One bit for each method offered. CompressData codes with -lh6- for a method that is neither
    // cmStore nor cmFrozen5.
    SupportedMethods = (1u << cmStore) | (1u << cmFrozen5) | (1u << cmFrozen6);
    arcType_ = atLha;
    CompressMethod = cmFrozen6;
    ownDefaultExt_ = ".lzh";
    defaultExt_ = ".lzh";
}

TLha::~TLha() = default;

// Both maps hold offsets within one archive, so they are emptied before another is walked. The
// walk has its own stream, opened here, because ReadLhaEntry takes a TStream32 and not a
// TArchiveInput.
bool TLha::ReadFirstHeader(TArchiveInput& old, THeaderItem& item) {
    entryLength_.clear();
    oldEntries_.clear();
    oldStream_ = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
    if (oldStream_->Handle < 0) throw EReadError("cannot open the archive");
    NextHeaderPos = LhaFirstHeader(oldStream_.get(), ArchiveOffset >= 0 ? ArchiveOffset : 0, int64_t(old.Size()));
    HeaderPos = NextHeaderPos;
    return ReadHeaderAt(old, item);
}

// Reads the header at HeaderPos, which must be set beforehand, and leaves the position of the
// following one in NextHeaderPos. At the end of the archive that becomes 0 and the result is
// false.
bool TLha::ReadHeaderAt(TArchiveInput& old, THeaderItem& item) {
    TLzhEntry e;
    const LhaStep step = ReadLhaEntry(oldStream_.get(), HeaderPos, int64_t(old.Size()), TranslateOemChar, e);
    // A header that could not be read is a read error, and never the end of the old archive.
    CheckOldArchiveReads(oldStream_.get());
    if (step == LhaStep::End) {
        NextHeaderPos = 0;
        return false;
    }
    // A damaged entry (or data cut short) is never carried into a new archive.
    if (step == LhaStep::Broken || e.DataPos + int64_t(e.Packed) > int64_t(old.Size())) throw EReadError("bad header");
    item.Name = e.IsDir() ? RemoveDirTail(e.Name) + "/" : e.Name;
    item.Info.RawName = e.RawName;
    item.Info.OldOffset = e.HeaderPos;
    item.Info.Info.PackedSize = e.Packed;
    item.Info.Info.UnpackedSize = e.Unpacked;
    item.Info.Info.Date = e.DosTime;
    item.Info.Info.Attr = e.IsDir() ? 0x10 : e.Attr;
    item.Info.Crc = e.Crc;
    entryLength_[e.HeaderPos] = uint64_t(e.NextPos - e.HeaderPos);
    oldEntries_[e.HeaderPos] = e;
    NextHeaderPos = e.NextPos;
    return true;
}

// Gives the length of the whole entry, header included, and not of its data alone: a 40-byte
// header with 100 bytes of data counts as 140.
uint64_t TLha::GetPackedSize(TArchiveInput&, const TCompressFileInfo& info) {
    auto it = entryLength_.find(info.OldOffset);
    if (it == entryLength_.end()) throw EReadError("unknown entry");
    return it->second;
}

// The limit counts encoded bytes, not characters: 120 Cyrillic letters take 240 bytes in UTF-8 and
// are refused, but 120 bytes in CP866 and fit. On false `bytes` still holds the rejected name, so
// callers must go by the result.
bool TLha::EncodeName(const std::string& name, std::string& bytes) {
    bool utf8 = false;
    bytes = AnsiToOemEntryName(name, TranslateOemChar, utf8);
    for (char& c : bytes)
        if (c == '/') c = '\\';
    if (bytes.size() > kMaxNameBytes) {
        Report(name, "the name does not fit an LHA header", E_INVALIDNAME);
        return false;
    }
    return true;
}

// A time that is not positive or needs more than 32 bits is stored as 0; mode, uid and gid keep
// their low 16 bits.
std::vector<uint8_t> TLha::UnixArea(int64_t mtime, mode_t mode, uid_t uid, gid_t gid) {
    std::vector<uint8_t> x(12);
    x[0] = 'U';
    x[1] = 0;
    PutLE32(x.data() + 2, mtime > 0 && mtime <= 0xFFFFFFFFLL ? uint32_t(mtime) : 0);
    PutLE16(x.data() + 6, uint16_t(mode));
    PutLE16(x.data() + 8, uint16_t(uid));
    PutLE16(x.data() + 10, uint16_t(gid));
    return x;
}

std::vector<uint8_t> TLha::Level0Header(const char* method, uint32_t packed, uint32_t unpacked, uint32_t date,
                                        uint8_t attr, const std::string& name, uint16_t crc,
                                        const std::vector<uint8_t>& unixArea) const {
    // The first header byte holds the length less 2 and cannot exceed 255, so the 12-byte area
    // goes in only with names of up to 221 bytes (22 + 221 + 12 = 255). A 10-byte name with the
    // area makes a 46-byte header whose first byte is 44.
    const size_t area = 22 + name.size() + unixArea.size() <= 255 ? unixArea.size() : 0;
    std::vector<uint8_t> h(22 + name.size() + 2 + area);
    h[0] = uint8_t(22 + name.size() + area);
    memcpy(h.data() + 2, method, 5);
    PutLE32(h.data() + 7, packed);
    PutLE32(h.data() + 11, unpacked);
    PutLE32(h.data() + 15, date);
    h[19] = attr;
    h[20] = 0;
    h[21] = uint8_t(name.size());
    memcpy(h.data() + 22, name.data(), name.size());
    PutLE16(h.data() + 22 + name.size(), crc);
    if (area) memcpy(h.data() + 24 + name.size(), unixArea.data(), area);
    // Has to come last: the sum covers the bytes from offset 2 on, so a field changed afterwards
    // would no longer match it.
    h[1] = LhaHeaderChecksum(h.data(), h.size());
    return h;
}

// Renaming: a level-0 header is written again under the new name with the old data behind it;
// level-1 and level-2 entries (names in extended headers the old archive's tool chose) are kept
// as they are and the rename is refused.
void TLha::CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    auto it = oldEntries_.find(item.Info.OldOffset);
    if (it == oldEntries_.end()) throw EReadError("unknown entry");
    const TLzhEntry& e = it->second;
    std::string bytes;
    // The level is tested first, so EncodeName, which reports its own refusals, runs for level 0
    // only. Either refusal copies the entry under its old name.
    if (e.Level != 0 || !EncodeName(item.Name, bytes)) {
        if (e.Level != 0) Report(item.Name, "only level-0 entries can be renamed", E_INVALIDNAME);
        CopyEntryBytes(old, out, index, list);
        return;
    }
    std::vector<uint8_t> base(size_t(e.DataPos - e.HeaderPos));
    if (!old.ReadAt(uint64_t(e.HeaderPos), base.data(), base.size())) throw EReadError("short read");
    // The Unix extension of the old header goes with the entry.
    const size_t nameEnd = 24 + size_t(base[21]);
    std::vector<uint8_t> area;
    if (e.OsId == 'U' && base.size() >= nameEnd + 12) area.assign(base.begin() + long(nameEnd), base.begin() + long(nameEnd + 12));
    // Date and attribute are taken from the old header's bytes, since e.DosTime may have been
    // worked out from the Unix time instead.
    const auto h = Level0Header(e.Method, e.Packed, e.Unpacked, GetLE32(base.data() + 15), base[19], bytes, e.Crc, area);
    item.Info.Offset = int64_t(out.Size());
    out.Write(h.data(), h.size());
    out.CopyFromFd(old.Handle(), uint64_t(e.DataPos), e.Packed, [this](uint64_t) { return PackProgress(0, 0); });
}

bool TLha::CompressData(int source, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    const uint32_t date = GetEntryFileDate(item.Info.Info.Date);
    std::string name;
    if (item.Info.Info.Attr & 0x10) {
        // Empty folders, and folders named to be packed, come here (the scan passes the others over).
        std::string folder = RemoveDirTail(FileName);
        if (folder.empty() || !EncodeName(folder + "/", name)) return false;
        const mode_t mode = item.Info.Mode ? item.Info.Mode : mode_t(S_IFDIR | 0755);
        const auto h = Level0Header("-lhd-", 0, 0, date, 0x10, name, 0,
                                    UnixArea(DosTimeToUnix(date), mode, ::geteuid(), ::getegid()));
        out.Write(h.data(), h.size());
        return !GetCancel();
    }
    struct stat st {};
    if (::fstat(source, &st) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    const uint64_t size = uint64_t(st.st_size);
    // The size fields have 32 bits, so 4294967295 bytes is the largest file that passes.
    if (size >= (uint64_t(1) << 32)) {
        Report(item.Info.FullName, "files of 4 GiB or more do not fit an LHA header", E_INVALIDARC);
        return false;
    }
    if (!EncodeName(FileName, name)) return false;
    uint8_t attr = uint8_t((item.Info.Info.Attr & 0xFF) & ~0x10);
    if (attr == 0) attr = 0x20;   // the archive bit, as DOS tools set it on new files
    const uint64_t headerPos = out.Size();
    const std::vector<uint8_t> area = UnixArea(DosTimeToUnix(date), st.st_mode, st.st_uid, st.st_gid);
    // Holds the place, with packed size and CRC still 0. The final header uses the same name and
    // area and so has the same length, which lets it overwrite this one without touching the data.
    auto header = Level0Header("-lh0-", 0, uint32_t(size), date, attr, name, 0, area);
    out.Write(header.data(), header.size());
    const uint64_t dataPos = out.Size();
    const bool store = size == 0 || CompressMethod == cmStore || InStoreFilesOfType(FileName);
    std::vector<uint8_t> buf(kReadChunk);
    uint16_t crc = 0;
    uint64_t read = 0;
    const int64_t startDone = bytesDone_;
    // May run twice, for the encoder and again for storing, so it restarts the CRC and the count.
    // Progress is set from startDone instead of being added up, or a file read twice would count
    // double.
    auto pump = [&](const std::function<void(const uint8_t*, size_t)>& feed) -> bool {
        crc = 0;
        read = 0;
        while (read < size) {
            const size_t n = ReadSomeAt(source, read, buf.data(), size_t(std::min<uint64_t>(buf.size(), size - read)));
            if (n == 0) break;   // the file shrank while it was packed: its entry holds what was read
            UpdateCRC16(buf.data(), int64_t(n), crc);
            feed(buf.data(), n);
            read += n;
            bytesDone_ = startDone + int64_t(read);
            if (!PackProgress(int64_t(read), int64_t(size))) return false;
        }
        return true;
    };
    const char* method = "-lh0-";
    bool packed = false;
    if (!store) {
        const LzhEncoder::Params p = CompressMethod == cmFrozen5 ? LzhEncoder::kLh5 : LzhEncoder::kLh6;
        // The whole file is coded before the sizes are compared: the encoder's early give-up would
        // store a file whose first block is incompressible however well the rest packs.
        LzhEncoder::Options opt;
        opt.giveUpWhenNotSmaller = false;
        LzhEncoder enc(p, [&out](const uint8_t* d, size_t n) { out.Write(d, n); }, opt);
        if (!pump([&enc](const uint8_t* d, size_t n) { enc.Write(d, n); })) return false;
        enc.Finish();
        // Equal size is not enough: 1000 bytes coded to 1000 are cut off again and stored, while
        // 999 are kept.
        if (!enc.Unpackable() && out.Size() - dataPos < read) {
            packed = true;
            method = CompressMethod == cmFrozen5 ? "-lh5-" : "-lh6-";
        } else {
            out.Truncate(dataPos);
        }
    }
    if (!packed && !pump([&out](const uint8_t* d, size_t n) { out.Write(d, n); })) return false;
    // Records the bytes really read in the last pass, which can be fewer than `size`.
    header = Level0Header(method, uint32_t(out.Size() - dataPos), uint32_t(read), date, attr, name, crc, area);
    out.WriteAt(headerPos, header.data(), header.size());
    item.Info.Crc = crc;
    item.Info.Info.UnpackedSize = int64_t(read);
    item.Info.Info.PackedSize = int64_t(out.Size() - dataPos);
    return !GetCancel();
}

void TLha::WriteArchiveEnd(TTempFileStream& out) {
    // ReadLhaEntry takes a zero in the header's size byte as the end of the archive.
    const uint8_t end = 0;
    out.Write(&end, 1);
}

bool TLha::FinishArchive(TArchiveInput*, TTempFileStream& out, THeaderList&) {
    WriteArchiveEnd(out);
    oldStream_.reset();
    return true;
}

}  // namespace vexlo::archive

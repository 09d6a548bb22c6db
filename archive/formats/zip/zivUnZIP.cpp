#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivUnZIP_Disks.h"
#include "archive/formats/zip/zivUnZIP_Parallel.h"
#include "archive/formats/zip/zivZip_Directory.h"
#include "archive/formats/zip/zivZip_Methods.h"

#include "archive/crypto/zivCrypt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace vexlo::archive {

namespace {

// The selection of an empty FileSpec. Chosen by reference, so that a FileSpec that is not empty is
// matched as itself (the reader counts which of its names selected an entry).
const std::vector<std::string>& AllEntries() {
    static const std::vector<std::string> all{"*"};
    return all;
}

constexpr size_t kChunk = 32768;

bool IsAesKind(TEncryptionMethod m) { return m <= emAes2_256; }

// a + b for a header-derived size b; false when the sum leaves the signed 64-bit range.
bool AddSize(int64_t a, uint64_t b, int64_t& sum) {
    if (b > uint64_t(INT64_MAX)) return false;
    return !__builtin_add_overflow(a, int64_t(b), &sum);
}

// Totals only steer progress: they stop at the largest value instead of wrapping.
void AddTotal(int64_t& total, uint64_t v) {
    int64_t s;
    total = AddSize(total, v, s) ? s : INT64_MAX;
}

// "." and "./" (and "././"): the extraction folder itself, which every run has already.
bool NamesTargetFolder(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c != '.' && c != '/' && c != '\\') return false;
    return name.find("..") == std::string::npos;
}

// A folder by its name or, for entries that end without "/", by the DOS folder attribute (FAT
// hosts write no trailing "/"); a Unix mode that says "regular file" wins over a stray bit.
bool IsFolderEntry(const TUnZip::TEntryLocation& e) {
    if (!e.Name.empty() && e.Name.back() == '/') return true;
    if (!e.HasCentral || !(e.Central.ExternalAttr & 0x10)) return false;
    const uint32_t mode = e.Central.ExternalAttr >> 16;
    return mode == 0 || (mode & 0170000) == 0040000;
}

}  // namespace

TUnZip::TUnZip() {
    SeedDataKeysObj = std::make_unique<TSeedKeys>(*this, 0);
    SeedHeaderKeysObj = std::make_unique<TSeedKeys>(*this, 1);
}

TUnZip::~TUnZip() = default;

TUnJar::TUnJar() = default;

TEncryptionMethod TUnZip::GetEntryEncryption(uint16_t flags) {
    if (!(flags & gpEncrypted)) return emNone;
    if (EncryptionExtra.HeaderId == xidAes) {
        const int s = EncryptionExtra.Strength;
        if (s < 1 || s > 3) return emUnsupported;
        if (EncryptionExtra.VendorVersion == 1) return TEncryptionMethod(emAes1_128 + s - 1);
        if (EncryptionExtra.VendorVersion == 2) return TEncryptionMethod(emAes2_128 + s - 1);
        return emUnsupported;
    }
    if (EncryptionExtra.HeaderId == xidStrongEncryption) return emUnsupported;
    return emZip_V2;
}

bool TUnZip::CheckPassword(uint8_t* header) {
    return CheckEncryptionHeader(DataKeys, SeedDataKeys, header, LocalHeader.Flags,
                                 current_ ? current_->Crc : LocalHeader.Crc32, password_, LocalHeader.DosDateTime);
}

void TUnZip::DecipherEntry(uint8_t* buf, int count) {
    if (count <= 0 || !EntryEncrypted || NoPassword) return;
    const TEncryptionMethod m = EncryptionMethod();
    if (IsAesKind(m)) {
        if (CurrentAES) CurrentAES->DecryptData(buf, count);
    } else if (m == emZip_V2) {
        DataKeys.Decrypt(buf, size_t(count));
    }
}

// Every AES kind (AE-1 and AE-2) is deciphered here, the traditional cipher with the data keys.
int TUnZip::WriteBlock(TStream32*& stream, uint8_t* buffer, bool decrypt, uint8_t crcMode, int count, bool final) {
    if (decrypt && final) DecipherEntry(buffer, count);
    return WriteToOutput(stream, buffer, crcMode, count, final);
}

void TUnZip::AesDecipher(uint8_t* buffer, int count) {
    if (CurrentAES) CurrentAES->DecryptData(buffer, count);
}

// ---------------------------------------------------------------------------------------------

void TUnZip::ExtractArchive(TStream32*& inStream, TStream32*& outStream) {
    entries_.clear();
    firstLocalSearched_ = false;
    firstLocalShift_ = 0;
    joined_.reset();
    partStart_.clear();
    TStream32* in = inStream;
    if (arcType_ == atZipMV) {
        if (!OpenVolumeSet()) return;
        in = joined_.get();
    } else if (arcType_ == atZipDS) {
        if (!OpenDiskSet()) return;
        in = joined_.get();
    }
    try {
        int found = 0;
        if (!(ZipFlags & zfCentral) && arcType_ != atZipMV && arcType_ != atZipDS) {
            // An intact end record that counts no entries over an empty directory is an empty
            // archive, not a damaged one; one whose directory area holds bytes that are no
            // directory is damaged: the local headers say what can be read.
            const bool empty = (ZipFlags & zfEnding) && EndRecord.Entries == 0 && EndRecord.DirSize == 0 &&
                               (!(ZipFlags & zfEnding64) || (Zip64EndRecord.Entries == 0 && Zip64EndRecord.DirSize == 0));
            if (!empty) found = ScanLocalHeaders(in);
        } else {
            found = ScanCentralDirectory(in);
        }
        if (found > 0) ExtractEntries(in, outStream);
    } catch (...) {
        entries_.clear();
        joined_.reset();
        throw;
    }
    entries_.clear();
    joined_.reset();
}

int64_t TUnZip::FindFirstLocalHeader(TStream32* in) {
    std::vector<uint8_t> buf(kChunk + 30);
    for (int blk = 0; blk < 5; ++blk) {
        const int64_t pos = int64_t(blk) * int64_t(kChunk);
        if (in->Seek(pos, soFromBeginning) != pos) break;
        const int64_t got = in->Read(buf.data(), int64_t(buf.size()));
        if (got < 4) break;
        for (int64_t i = 0; i + 4 <= got && i < int64_t(kChunk); ++i) {
            if (buf[size_t(i)] != 'P') continue;
            bool enc;
            if (GetHeaderType(GetLE32(buf.data() + i), 0, enc) != htLocal) continue;
            uint8_t lh[TLocalHeader::kSize];
            if (ReadAt(in, pos + i, lh, sizeof lh)) return pos + i;
        }
    }
    return -1;
}

int TUnZip::ScanCentralDirectory(TStream32* in) {
    TimerPause pause(Timer);
    int64_t dirPos, shift = 0, dirSize;
    const bool z64 = (ZipFlags & zfEnding64) != 0;
    if (arcType_ == atZipMV) {
        const uint32_t dirDisk = z64 ? Zip64EndRecord.DirDisk : EndRecord.DirDisk;
        if (dirDisk >= partStart_.size()) return 0;
        if (!AddSize(partStart_[dirDisk], z64 ? Zip64EndRecord.DirOffset : EndRecord.DirOffset, dirPos)) {
            DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
            return 0;
        }
    } else if (arcType_ == atZipDS) {
        dirPos = TDiskSetStream::At(z64 ? Zip64EndRecord.DirDisk : EndRecord.DirDisk,
                                    z64 ? Zip64EndRecord.DirOffset : EndRecord.DirOffset);
    } else {
        dirPos = ArchiveOffset;
        shift = HeaderShift;
    }
    const int64_t size = in->GetSize();
    dirSize = int64_t(std::min<uint64_t>(z64 ? Zip64EndRecord.DirSize : EndRecord.DirSize, uint64_t(size)));
    int64_t pos = dirPos;
    // Local headers are read through a read-ahead window of their own, so the directory's and the
    // headers' reads do not evict each other (one read per 64 KiB of each, not one per entry).
    std::unique_ptr<THandleStream32> localReads;
    if (auto* h = dynamic_cast<THandleStream32*>(in); h && h->Handle >= 0) localReads = std::make_unique<THandleStream32>(h->Handle);
    TStream32* lin = localReads ? static_cast<TStream32*>(localReads.get()) : in;
    TZipDirEntry d;
    int index = 0;
    // Room for the entries the end record counts, as far as the directory's size can hold them (a
    // central header takes at least 46 bytes): no growth by copies for a large archive.
    {
        const uint64_t counted = (ZipFlags & zfEnding64) ? Zip64EndRecord.Entries : EndRecord.Entries;
        entries_.reserve(size_t(std::min<uint64_t>(counted, uint64_t(dirSize) / TCentralHeader::kSize + 1)));
    }
    // How the walk ended: on a record that is no central header and no record that follows the
    // directory, or on one that cannot be read, the directory is damaged.
    bool damaged = false;
    // A local header found where the directory says (with the displacement found so far): from
    // then on a header missing at its place is that entry's own damage, not a displacement.
    bool located = false;
    // A read of the directory that failed is said as a read error (the place and the system's
    // reason), never as a damaged directory.
    bool readFailed = false;
    for (;;) {
        // A directory of many entries takes a while: the caller's events go on meanwhile.
        ProcessMessages();
        if (GetCancel()) break;
        uint32_t sig = 0;
        const TDirStep step = ReadCentralEntry(*this, in, size, pos, d, sig);
        if (step != TDirStep::Entry && ReportReadError(in, "")) {
            readFailed = true;
            break;
        }
        if (step != TDirStep::Entry) {
            // (Near the end of a file without comment the end record is too short for a central
            // header's read: only the directory's own range counts.)
            damaged = (step == TDirStep::Broken || !IsEndOfDirectorySig(sig)) && dirSize > 0 && pos - dirPos < dirSize;
            break;
        }
        const TCentralHeader& c = d.Central;
        const std::string& name = d.Name;
        TEntryLocation e;
        e.HasCentral = true;
        e.Central = c;
        e.Name = name;
        e.Attributes = c.ExternalAttr;
        e.Unpacked = d.Unpacked;
        e.Packed = d.Packed;
        e.Crc = c.Crc32;
        const uint32_t disk = d.Disk;
        e.Disk = disk;
        int64_t offset = int64_t(std::min<uint64_t>(d.LocalOffset, uint64_t(size)));
        pos = d.NextPos;
        ++index;
        if (name.empty() || !MatchesFileSpec(name, FileSpec.empty() ? AllEntries() : FileSpec,
                                             RecurseDirs, ExcludeSpec))
            continue;
        SetEncryptionMethod(GetEntryEncryption(c.Flags));
        if (EncryptionMethod() == emUnsupported) {
            DoError(name, "", archiveFile_, E_UNSUPPORTED_PASSWORD);
            continue;
        }
        if (d.LocalOffset > uint64_t(size)) {
            DoError(name, "", archiveFile_, E_BADOFFSET);
            continue;
        }
        if (arcType_ == atZipMV) {
            if (disk >= partStart_.size()) {
                DoError(name, "", archiveFile_, E_BADOFFSET);
                continue;
            }
            offset += partStart_[disk];
            // The parts are one stream here: the data's start is known as in a single file.
            uint8_t lh[TLocalHeader::kSize];
            bool lenc = false;
            if (ReadAt(in, offset, lh, sizeof lh) && GetHeaderType(GetLE32(lh), 0, lenc) == htLocal && !lenc) {
                TLocalHeader l;
                l.Read(lh);
                e.DataStart = offset + TLocalHeader::kSize + l.NameLength + l.ExtraLength;
            }
        } else if (arcType_ == atZipDS) {
            if (uint64_t(disk) >= uint64_t(size >> TDiskSetStream::kShift) || d.LocalOffset >= (uint64_t(1) << TDiskSetStream::kShift)) {
                DoError(name, "", archiveFile_, E_BADOFFSET);
                continue;
            }
            offset = TDiskSetStream::At(disk, d.LocalOffset);
        } else {
            offset += shift + firstLocalShift_;
            uint8_t lh[TLocalHeader::kSize];
            bool lenc = false;
            bool ok = offset >= 0 && ReadAt(lin, offset, lh, sizeof lh) &&
                      GetHeaderType(GetLE32(lh), 0, lenc) == htLocal;
            // The entry's header could not be read: that entry fails with the reason, and the
            // offsets are not taken for displaced.
            if (!ok && ReportReadError(lin, name)) continue;
            if (!ok && !firstLocalSearched_ && !located) {
                // Searched once for the whole archive, before any header was found at its place:
                // self-extracting or damaged archives whose offsets are all displaced. The first
                // local header of the file is taken only when it is this entry's (same name):
                // another entry's header there means this one's own header is damaged.
                firstLocalSearched_ = true;
                const int64_t first = FindFirstLocalHeader(in);
                uint8_t fh[TLocalHeader::kSize];
                bool fenc = false;
                if (first < 0 && ReportReadError(in, name)) continue;
                if (first >= 0 && ReadAt(lin, first, fh, sizeof fh) && GetHeaderType(GetLE32(fh), 0, fenc) == htLocal) {
                    TLocalHeader fl;
                    fl.Read(fh);
                    std::string stored(fl.NameLength, '\0');
                    const bool same = fl.NameLength == d.RawName.size() &&
                                      (fenc || fl.NameLength == 0 ||
                                       (ReadAt(lin, first + TLocalHeader::kSize, stored.data(), fl.NameLength) &&
                                        stored == d.RawName));
                    if (same) {
                        firstLocalShift_ = first - (offset - firstLocalShift_);
                        offset = first;
                        memcpy(lh, fh, sizeof lh);
                        lenc = fenc;
                        ok = true;
                    }
                }
            }
            if (!ok) {
                if (!ReportReadError(lin, name) && !ReportReadError(in, name)) DoError(name, "", archiveFile_, E_BADOFFSET);
                continue;
            }
            located = true;
            TLocalHeader l;
            l.Read(lh);
            e.DataStart = offset + TLocalHeader::kSize + l.NameLength + l.ExtraLength;
        }
        e.Offset = offset;
        // Sizes beyond the signed range, or data running past the end of the archive, are a
        // damaged header: the entry is not read.
        if (e.Packed > uint64_t(size) || e.Unpacked > uint64_t(INT64_MAX) ||
            !AddSize(e.DataStart ? e.DataStart : offset, e.Packed, e.DataEnd)) {
            DoError(name, "", archiveFile_, E_BADHEADER);
            continue;
        }
        if (c.DosDateTime > MaxFileDate) MaxFileDate = c.DosDateTime;
        AddTotal(TotalPackedSize, e.Packed);
        AddTotal(TotalUnpackedSize, e.Unpacked);
        entries_.push_back(std::move(e));
        if (dirSize > 0 && pos - dirPos > dirSize + 65536) break;
    }
    // A directory was recognised but not one record of it could be read although the end record
    // counts entries: the archive is damaged, not empty.
    const uint64_t declared = (ZipFlags & zfEnding64) ? Zip64EndRecord.Entries : EndRecord.Entries;
    if (index == 0 && declared != 0 && !GetCancel()) {
        if (!readFailed) DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
        return 0;
    }
    // A directory that breaks off before the records its end record counts (as the lister says
    // too): the entries before the damage are still extracted, the others are named as missing.
    // A count of 0xFFFF without a Zip64 record may be a count that wrapped.
    const uint64_t counted = (declared == 0xFFFF && !(ZipFlags & zfEnding64)) ? 0 : declared;
    if (!GetCancel() && !readFailed && index > 0 && (damaged || uint64_t(index) < counted))
        DoError(archiveFile_,
                "the central directory is damaged after " + std::to_string(index) + " of " +
                    std::to_string(declared) + " entries: the entries after it are missing",
                archiveFile_, E_BADHEADER);
    if (!RefuseOverlaps()) return 0;
    return int(entries_.size());
}

// Entries whose local header or data lie inside another entry's are refused before anything is
// written: many directory records pointing into one compressed stream expand it many times over
// (an overlap bomb), and no writer produces them. Split sets are compared as the one stream their
// parts make. A spanned set names positions as (disk, offset); they are compared on one scale
// where the sizes of the disks in between are known (the disks seen so far), else only within
// a disk; each disk that the extraction brings in makes the check again before the next entry.
bool TUnZip::FindOverlap(const TEntryLocation*& first, const TEntryLocation*& second) const {
    struct Span {
        const TEntryLocation* e;
        uint32_t disk;      // disk of the start (spanned sets), else 0
        int64_t start, end; // from the start of that disk, or of the whole archive
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    const bool spanned = arcType_ == atZipDS;
    for (const TEntryLocation& e : entries_) {
        Span s{&e, 0, e.Offset, e.DataEnd};
        if (spanned) {
            s.disk = uint32_t(e.Offset >> TDiskSetStream::kShift);
            s.start = e.Offset & ((int64_t(1) << TDiskSetStream::kShift) - 1);
            s.end = s.start + (e.DataEnd - e.Offset);   // below 2^40 plus a set size: in range
        }
        int64_t headerEnd = s.start + int64_t(TLocalHeader::kSize);
        s.end = std::max(s.end, headerEnd);
        spans.push_back(s);
    }
    // On a spanned set: where each disk starts on one scale, as far as the disk sizes are known.
    std::map<uint32_t, int64_t> diskStart;
    if (spanned) {
        int64_t at = 0;
        for (uint32_t d = 0;; ++d) {
            diskStart[d] = at;
            const auto seen = disksSeen_.find(d);
            if (seen == disksSeen_.end() || seen->second.size < 0) break;
            at += seen->second.size;
        }
        for (Span& s : spans) {
            const auto known = diskStart.find(s.disk);
            if (known == diskStart.end()) continue;
            s.start += known->second;
            s.end += known->second;
            s.disk = 0;
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    });
    for (size_t i = 1; i < spans.size(); ++i) {
        const Span& prev = spans[i - 1];
        const Span& cur = spans[i];
        if (cur.disk == prev.disk && cur.start < prev.end) {
            first = prev.e;
            second = cur.e;
            return true;
        }
    }
    return false;
}

bool TUnZip::RefuseOverlaps() {
    disksMapped_ = disksSeen_.size();
    const TEntryLocation *first = nullptr, *second = nullptr;
    if (!FindOverlap(first, second)) return true;
    DoError(second->Name, "overlaps the data of " + first->Name + " (possible ZIP bomb)", archiveFile_, E_BADOFFSET);
    entries_.clear();
    TotalPackedSize = TotalUnpackedSize = 0;
    return false;
}

int TUnZip::ScanLocalHeaders(TStream32* in) {
    if (OnCorruptZipHeader) {
        bool cancel = true;
        {
            TimerPause pause(Timer);
            OnCorruptZipHeader(this, uint8_t(1u << htLocal), cancel);
        }
        if (cancel) return 0;
    }
    TimerPause pause(Timer);
    const int64_t size = in->GetSize();
    int64_t pos = ArchiveOffset > 0 ? ArchiveOffset : 0;
    uint8_t lh[TLocalHeader::kSize];
    int headers = 0;
    if (ReadAt(in, pos, lh, 4) && GetLE32(lh) == SIG_SPAN) pos += 4;
    while (pos + int64_t(sizeof lh) <= size && ReadAt(in, pos, lh, sizeof lh)) {
        if (GetCancel()) break;
        bool enc;
        if (GetHeaderType(GetLE32(lh), 0, enc) != htLocal) break;
        if (enc) DecryptHeader(lh, sizeof lh, 0, HeaderKeys, SeedHeaderKeys);
        TLocalHeader l;
        l.Read(lh);
        std::string raw(l.NameLength, '\0');
        if (l.NameLength && !ReadAt(in, pos + 30, raw.data(), l.NameLength)) break;
        if (pos + 30 + l.NameLength + l.ExtraLength > size) break;
        if (enc) DecryptHeaderBytes(reinterpret_cast<uint8_t*>(raw.data()), raw.size(), HeaderKeys);
        LocalHeader = l;
        in->Seek(pos + 30 + l.NameLength, soFromBeginning);
        ParseExtraFields(in, l.ExtraLength, 0, false);
        const std::string name = OemToAnsiEntryName(arcType_, false, 0, l.Flags, raw, TranslateOemChar);
        TEntryLocation e;
        e.Name = name;
        e.Attributes = FileAttr;
        e.Disk = 1;
        e.Offset = pos;
        e.Unpacked = uint64_t(LocalHeader.UnpackedSize) | (uint64_t(Zip64Extra.UnpackedHigh) << 32);
        e.Packed = uint64_t(LocalHeader.PackedSize) | (uint64_t(Zip64Extra.PackedHigh) << 32);
        e.Crc = l.Crc32;
        SetEncryptionMethod(GetEntryEncryption(l.Flags));
        const int64_t dataPos = pos + 30 + l.NameLength + l.ExtraLength;
        int64_t descriptorLen = 0;
        auto headerAt = [&](int64_t p) {
            uint8_t sig[4];
            if (!ReadAt(in, p, sig, 4)) return false;
            const uint32_t v = GetLE32(sig);
            return v == SIG_LOCAL || v == SIG_CENTRAL || v == SIG_END || v == SIG_LOCAL_E || v == SIG_CENTRAL_E;
        };
        if ((l.Flags & gpDataDescriptor) && e.Packed == 0 && !(l.Flags & gpEncrypted) &&
            (l.Method == 8 || l.Method == 9)) {
            // Sizes follow the data: decode it once (output discarded) to learn where it ends,
            // then take the CRC from the descriptor behind it.
            in->Seek(dataPos, soFromBeginning);
            std::unique_ptr<IDecoder> probe = FindZipMethod(l.Method)->MakeDecoder(l.Flags);
            auto r = probe->Run([&](uint8_t* b, size_t cap) { return size_t(std::max<int64_t>(0, in->Read(b, int64_t(cap)))); },
                               [](const uint8_t*, size_t) { return true; }, uint64_t(1) << 44, &Cancel);
            int64_t end;
            if (r.ok() && AddSize(dataPos, r.bytesIn, end) && end <= size) {
                uint8_t dd[24];
                int64_t at = end;
                if (ReadAt(in, at, dd, 4) && GetLE32(dd) == SIG_SPAN) at += 4;
                if (ReadAt(in, at, dd, 4)) {
                    e.Crc = GetLE32(dd);
                    e.Packed = r.bytesIn;
                    e.Unpacked = r.bytesOut;
                    // 32-bit sizes unless only the 64-bit layout is followed by a header.
                    const bool zip64 = !headerAt(at + 12) && headerAt(at + 20);
                    descriptorLen = (at - end) + (zip64 ? 20 : 12);
                }
            }
        }
        if ((l.Flags & gpDataDescriptor) && e.Packed == 0 && descriptorLen == 0 && l.Method == 0) {
            // Stored data of unknown length: the descriptor whose packed size matches its distance
            // from the data start ends it.
            std::vector<uint8_t> blk(size_t(kChunk) + 16);
            for (int64_t at = dataPos; at < size && descriptorLen == 0 && !GetCancel(); at += int64_t(kChunk)) {
                if (in->Seek(at, soFromBeginning) != at) break;
                const int64_t got = in->Read(blk.data(), int64_t(blk.size()));
                if (got < 16) break;
                for (int64_t k = 0; k + 16 <= got && k < int64_t(kChunk); ++k) {
                    if (blk[size_t(k)] != 'P' || GetLE32(blk.data() + k) != SIG_SPAN) continue;
                    const int64_t dist = at + k - dataPos;
                    if (int64_t(GetLE32(blk.data() + k + 8)) == dist && GetLE32(blk.data() + k + 12) == uint32_t(dist)) {
                        e.Crc = GetLE32(blk.data() + k + 4);
                        e.Packed = e.Unpacked = uint64_t(dist);
                        descriptorLen = 16;
                        break;
                    }
                }
                if (at - dataPos > (int64_t(1) << 30)) break;
            }
        }
        if ((l.Flags & gpDataDescriptor) && descriptorLen == 0 && e.Packed != 0) {
            // Sizes were known in the header; the descriptor still follows the data (with the CRC
            // when the header left it 0). Sizes that reach past the archive leave it unread: the
            // chain ends at this header below.
            int64_t end = 0;
            const bool inside = AddSize(dataPos, e.Packed, end) && end <= size;
            int64_t at = end;
            uint8_t dd[4];
            if (inside && ReadAt(in, at, dd, 4) && GetLE32(dd) == SIG_SPAN) at += 4;
            if (inside && ReadAt(in, at, dd, 4)) {
                if (e.Crc == 0) e.Crc = GetLE32(dd);
                descriptorLen = (at - end) + (!headerAt(at + 12) && headerAt(at + 20) ? 20 : 12);
            }
        }
        int64_t dataEnd, next;
        if (e.Unpacked > uint64_t(INT64_MAX) || !AddSize(dataPos, e.Packed, dataEnd) || dataEnd > size ||
            !AddSize(dataEnd, uint64_t(descriptorLen), next))
            break;   // sizes that cannot be: the chain ends at a damaged header
        ++headers;
        e.DataStart = dataPos;
        e.DataEnd = dataEnd;
        if (!name.empty() &&
            MatchesFileSpec(name, FileSpec.empty() ? AllEntries() : FileSpec, RecurseDirs, ExcludeSpec)) {
            if (l.DosDateTime > MaxFileDate) MaxFileDate = l.DosDateTime;
            AddTotal(TotalPackedSize, e.Packed);
            AddTotal(TotalUnpackedSize, e.Unpacked);
            entries_.push_back(std::move(e));
        }
        if (next <= pos) break;
        pos = next;
    }
    // Not one entry could be read from a damaged archive: an error for every command, as the
    // lister reports it.
    // A read that failed (here, or the end records while recognising the archive) is said as the
    // read error: what could not be read is no sign of damage.
    const bool readFailed = ReportReadError(in, "") || !ReadFailure().empty();
    if (readFailed || GetCancel()) {
    } else if (headers == 0) {
        DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
    } else {
        // The chain of a whole archive ends at its directory (or at the end of the file). Anything
        // else, a cut or a damaged header, loses the entries behind it: said, as the lister says
        // it, while the entries before it are still extracted.
        uint8_t sig[4];
        bool enc;
        const bool atDirectory = pos >= size || (ReadAt(in, pos, sig, 4) && (IsEndOfDirectorySig(GetLE32(sig)) ||
                                                                            GetHeaderType(GetLE32(sig), 1, enc) == htCentral));
        if (!atDirectory)
            DoError(archiveFile_, "damaged or cut off at offset " + std::to_string(pos) + ": the entries after it are missing",
                    archiveFile_, E_BADHEADER);
        else if (!(ZipFlags & zfEnding))
            // The entries end where they should, but no end record follows: the file was cut
            // there, and whatever came after (entries, the directory) is lost.
            DoError(archiveFile_, "cut off at offset " + std::to_string(pos) + ": no end of central directory record",
                    archiveFile_, E_BADHEADER);
    }
    return int(entries_.size());
}

void TUnZip::ExtractEntries(TStream32*& in, TStream32*& out) {
    BytesLeft = TotalUnpackedSize;
    TotalBytes = TotalUnpackedSize;
    StartWorkers();
    struct Workers {
        TUnZip& z;
        ~Workers() { z.StopWorkers(); }
    } workers{*this};
    for (size_t i = 0; i < entries_.size(); ++i) {
        try {
            DrainEntries(false);
        } catch (const std::exception&) {
            FinishOutput(false);
        }
        if (GetCancel()) break;
        if (arcType_ == atZipDS && disksSeen_.size() != disksMapped_) {
            // Another disk's size is known now: overlaps across it can be seen. The entries from
            // here on are refused (those before were each read once, as their own data).
            disksMapped_ = disksSeen_.size();
            const TEntryLocation *first = nullptr, *second = nullptr;
            if (FindOverlap(first, second)) {
                try {
                    DrainEntries(true);
                } catch (const std::exception&) {
                    FinishOutput(false);
                }
                DoError(second->Name, "overlaps the data of " + first->Name + " (possible ZIP bomb)", archiveFile_,
                        E_BADOFFSET);
                break;
            }
        }
        const TEntryLocation& e = entries_[i];
        current_ = &e;
        CurrentAES = std::make_unique<TzivAES>(in, nullptr);
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = int64_t(e.Unpacked);
        try {
            uint8_t lh[TLocalHeader::kSize];
            bool enc = false;
            // The signature is checked before any length of the header is used.
            // A header that could not be read is that entry's read error (its place and the
            // system's reason), not a wrong offset.
            if (!ReadAt(in, e.Offset, lh, sizeof lh) || GetHeaderType(GetLE32(lh), 0, enc) != htLocal) {
                if (!ReportReadError(in, e.Name)) DoError(e.Name, "", archiveFile_, E_BADOFFSET);
                EntryDoneProgress(EntryInfo);
                continue;
            }
            if (enc) DecryptHeader(lh, sizeof lh, 0, HeaderKeys, SeedHeaderKeys);
            LocalHeader.Read(lh);
            if (e.HasCentral) CentralHeader = e.Central;
            in->Seek(e.Offset + 30 + LocalHeader.NameLength, soFromBeginning);
            ParseExtraFields(in, LocalHeader.ExtraLength, 0, false);
            entryDataStart_ = e.Offset + 30 + LocalHeader.NameLength + LocalHeader.ExtraLength;
            in->Seek(entryDataStart_, soFromBeginning);
            SetEncryptionMethod(GetEntryEncryption(LocalHeader.Flags));
            EntryInfo.Flags = LocalHeader.Flags;
            EntryInfo.Method = LocalHeader.Method;
            // The local header's sizes (with their Zip64 high parts); the central directory's
            // where the local ones are 0 (data descriptor).
            const uint64_t lp = uint64_t(LocalHeader.PackedSize) | (uint64_t(Zip64Extra.PackedHigh) << 32);
            const uint64_t lu = uint64_t(LocalHeader.UnpackedSize) | (uint64_t(Zip64Extra.UnpackedHigh) << 32);
            const uint64_t packed = lp != 0 ? lp : e.Packed;
            const uint64_t unpacked = lu != 0 ? lu : e.Unpacked;
            int64_t dataEnd;
            if (unpacked > uint64_t(INT64_MAX) || !AddSize(entryDataStart_, packed, dataEnd) ||
                !AddSize(dataEnd, 64, dataEnd)) {
                DoError(e.Name, "", archiveFile_, E_BADHEADER);
                EntryInfo.UnpackedSize = 0;
                continue;
            }
            EntryInfo.PackedSize = int64_t(packed);
            EntryInfo.UnpackedSize = int64_t(unpacked);
            EntryDosDate = LocalHeader.DosDateTime;
            FileDateTime = ConvertDate(EntryDosDate);
            EntryName = e.Name;
            EntryHost = e.HasCentral ? e.Central.Host() : -1;
            const bool folder = IsFolderEntry(e);
            if (IsNormalMode()) {
                SetFileName(folder && e.Name.back() != '/' ? e.Name + "/" : e.Name);
                if (FileName.empty()) {
                    // "./" is the extraction folder itself: nothing to make, nothing wrong.
                    if (!NamesTargetFolder(e.Name)) DoError(e.Name, "", archiveFile_, E_INVALIDNAME);
                    EntryDoneProgress(EntryInfo);
                    continue;
                }
            } else {
                FileName = folder && e.Name.back() != '/' ? e.Name + "/" : e.Name;
            }
            ExtractFile(in, out, int(i), e.Attributes);
        } catch (const std::exception&) {
            FinishOutput(false);
        }
        CurrentAES.reset();
        current_ = nullptr;
    }
    try {
        DrainEntries(true);
    } catch (const std::exception&) {
        FinishOutput(false);
    }
}

bool TUnZip::ExtractFile(TStream32*& in, TStream32*& out, int, uint32_t attributes) {
    const bool isDir = !FileName.empty() && FileName.back() == '/';
    // A Unix host's folder keeps its stored bits (a high half of 0 records none).
    if (isDir && EntryHost == 3 && UseStoredDirs) {
        const uint32_t unixMode = attributes >> 16;
        if ((unixMode & S_IFMT) == S_IFDIR || ((unixMode & S_IFMT) == 0 && unixMode != 0)) NoteFolderMode(unixMode);
    }
    if (isDir) attributes = 0x10;
    // A name still being written by a worker: that file is finished first, so the overwrite
    // question sees it as a single-threaded run would.
    if (NamePending(FileName)) DrainEntries(true);
    if (!CanExtractEntry(isDir)) {
        SkipEntryProgress(EntryInfo);
        return false;
    }
    if (NamePending(FileName)) DrainEntries(true);
    PasswordFailed = false;
    EntryEncrypted = !isDir && (LocalHeader.Flags & gpEncrypted);
    if (EntryEncrypted) {
        if (LocalHeader.Flags & gpStrongEncryption) {
            SetEncryptionMethod(emUnsupported);
            NoPassword = true;
        } else if (EncryptionMethod() == emNone) {
            SetEncryptionMethod(emZip_V2);
        }
        if (EncryptionMethod() == emUnsupported) NoPassword = true;
        // Entries skipped for want of a password are not counted as extracted.
        if (NoPassword) --ProcessedCount;
        if (!NoPassword && !GetPassword(in)) {
            NoPassword = true;
            if (OnBadPassword) {
                bool cancel = false;
                OnBadPassword(this, FileName, cancel);
                if (cancel) {
                    SetCancel(true);
                    return false;
                }
            }
        }
        PasswordFailed = NoPassword;
    }
    // A JAR's DOS attribute bits (read-only, hidden) are not used: its entries come out as ordinary
    // files. A mode a Unix host recorded is kept, as from any archive of the ZIP family.
    if (arcType_ == atJar || arcType_ == atJarExe)
        attributes = (EntryHost == 3 ? attributes & 0xFFFF0000u : 0u) |
                     (GetFileName(RemoveDirTail(FileName)).empty() || isDir ? 0x10u : 0x20u);
    const uint32_t expectedCrc = current_ ? current_->Crc : LocalHeader.Crc32;
    if (isDir) {
        DrainEntries(true);   // reported after the files before it, as in order
        if (IsNormalMode() && CreateStoredDirs) {
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (MakeOutputDirs(base, rel) != 0) {
                DoError(FileName, "", archiveFile_, E_MKDIR);
                return false;
            }
        }
        Crc32Val = expectedCrc;
        return EndEntry(32, expectedCrc);
    }
    if (!CreateOutputFile(out, FileName, EntryName)) {
        if (OperationMode == 0 || OperationMode == 7) {
            DoError(FileName, OutputFailure(), archiveFile_, E_OPEN);
            --ProcessedCount;
        }
        SkipEntryProgress(EntryInfo);
        return false;
    }
    if (EntryEncrypted && NoPassword) {
        SkipEntryProgress(EntryInfo);
        Crc32Val = 1;
        FailEntry();
        FileName = EntryName;
        return EndEntry(32, expectedCrc);
    }
    if (DecodeLater(out)) {
        SubmitEntry(in, out, attributes, expectedCrc);
        return true;
    }
    DrainEntries(true);   // the entries before this one end first, in order
    DecodeEntry(in, out);
    const TEncryptionMethod m = EncryptionMethod();
    if (EntryEncrypted && IsAesKind(m)) {
        // The code follows the entry's encrypted data directly.
        bool macOk = false;
        if (CurrentAES) {
            in->Seek(entryDataStart_ + entryPackedTotal_ - kAesMacLength, soFromBeginning);
            CurrentAES->InStream = in;
            macOk = CurrentAES->DecryptEnd();
        }
        if (!macOk) FailEntry();
        Crc32Val ^= CrcMask;
        // AE-2 stores no CRC: the authentication code is the check.
        if (m >= emAes2_128 && macOk) Crc32Val = expectedCrc;
    } else {
        Crc32Val ^= CrcMask;
    }
    RestoreFileInfo(out, FileName, EntryDosDate, attributes);
    return EndEntry(32, expectedCrc);
}

size_t TUnZip::ReadEntryData(TStream32* in, uint8_t* buf, size_t cap) {
    const size_t want = size_t(std::min<int64_t>(int64_t(cap), PackedLeft));
    if (want == 0) return 0;
    const uint32_t failed = in->ReadErrors;
    const int64_t at = in->GetPosition();
    const int got = ReadProc(in, buf, false, 0, int(want));
    // A bad block inside the entry's data is a read error of the archive, not wrong data.
    if (in->ReadErrors != failed) ReportEntryReadError(in, at + std::max(got, 0));
    if (got <= 0) return 0;
    PackedLeft -= got;
    DecipherEntry(buf, got);
    return size_t(got);
}

bool TUnZip::WriteOut(TStream32*& out, const uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const int part = int(std::min<size_t>(n - done, size_t(1) << 30));
        const int w = WriteToOutput(out, const_cast<uint8_t*>(buf + done), 32, part, true);
        if (w != part) return false;
        done += size_t(part);
    }
    written_ += n;
    BytesLeft -= int64_t(n);
    UpdateProgress(int64_t(written_), EntryInfo.UnpackedSize, TotalUnpackedSize);
    ProcessMessages();
    return true;
}

void TUnZip::DecodeEntry(TStream32* in, TStream32*& out) {
    Crc32Val = CrcMask;
    written_ = 0;
    int64_t packed = EntryInfo.PackedSize;
    entryPackedTotal_ = packed;
    const TEncryptionMethod em = EncryptionMethod();
    if (EntryEncrypted) {
        if (IsAesKind(em)) packed -= AesSaltLength(EncryptionExtra.Strength) + 2 + kAesMacLength;
        else if (em == emZip_V2) packed -= 12;
    }
    const int64_t unpacked = EntryInfo.UnpackedSize;
    if (packed < 0) {
        FailEntry();
        return;
    }
    PackedLeft = packed;
    // After the encryption header (read by the password test) the stream stands at the data.
    int64_t dataPos = entryDataStart_;
    if (EntryEncrypted) dataPos += IsAesKind(em) ? AesSaltLength(EncryptionExtra.Strength) + 2 : 12;
    in->Seek(dataPos, soFromBeginning);
    uint32_t method = LocalHeader.Method;
    if (method == 99) {
        if (EncryptionExtra.HeaderId != xidAes) {
            DoError(EntryName, "", archiveFile_, E_UNSUPPORTED_METHOD);
            FailEntry();
            return;
        }
        method = EncryptionExtra.Method;
    }
    const TZipMethodRow* row = method <= 0xFFFF ? FindZipMethod(uint16_t(method)) : nullptr;
    if (!row || !row->MakeDecoder) {
        DoError(EntryName, "", archiveFile_, E_UNSUPPORTED_METHOD);
        FailEntry();
        return;
    }
    // Stored data is its own size: a header that claims another unpacked size than the data it
    // holds is damaged (the list would show a size the file never has), whatever the CRC says.
    // Every other method must give exactly the declared size and end its stream there.
    if (row->Stored && packed != unpacked) {
        DoError(EntryName,
                "the stored entry holds " + std::to_string(packed) + " bytes, its header says " + std::to_string(unpacked),
                archiveFile_, E_BADHEADER);
        FailEntry();
        return;
    }
    const uint64_t limit = uint64_t(unpacked);
    bool ok;
    if (packed == 0) {
        ok = limit == 0;   // nothing to decode
    } else {
        std::unique_ptr<IDecoder> decoder = row->MakeDecoder(LocalHeader.Flags);
        const CodecResult r = decoder->Run([&](uint8_t* b, size_t cap) { return ReadEntryData(in, b, cap); },
                                           [&](const uint8_t* p, size_t n) { return WriteOut(out, p, n); }, limit,
                                           &Cancel);
        if (r.status == CodecStatus::WriteFailed) DoError(EntryName, "", archiveFile_, E_WRITE);
        ok = r.ok() && r.bytesOut == limit && !GetCancel();
    }
    if (!ok) FailEntry();
}

}  // namespace vexlo::archive

// Recognition of the archive kind from the bytes of a file: the head, program stubs of
// self-extractors, the ZIP directory at the end, TAR, BZIP2 and text-encoded archives.
// Every read is bounded by what the file holds; nothing here throws to the caller.
#include "archive/core/zivBase.h"
#include "archive/core/zivRegister.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr int64_t kHeadSize = 32768;
// The end record may be followed by a comment of up to 65,535 bytes.
constexpr int64_t kTailSize = 65535 + TAltEndRecord::kSize;

// Switches a stream's read-progress reporting off for the lifetime of the object.
class ProgressOff {
public:
    explicit ProgressOff(TStream32* s) : s_(s) {
        if (s_) std::swap(saved_, s_->OnReadProgress);
    }
    ~ProgressOff() {
        if (s_) std::swap(saved_, s_->OnReadProgress);
    }

private:
    TStream32* s_;
    TStreamProgress saved_;
};

}  // namespace

// The kind whose signature the 4 bytes at p carry (mode 1: at the start of the file, else behind
// a program). The order of the tests matters: a few signatures overlap.
TArcType TZipCommon::SignatureKind(int mode, const uint8_t* p, TStream32*) {
    const bool start = mode == 1;
    constexpr size_t n = 4;
    if (HeadIs(atRar, p, n)) return start ? atRar : atRarExe;
    if (HeadIs(atMsGZ, p, n)) return start ? atMsGZ : atUnsupported;
    if (HeadIs(atBh, p, n)) return start ? atBh : atBhExe;
    if (HeadIs(atZoo, p, n)) return start ? atZoo : atUnsupported;
    if (memcmp(p, "PKG5", 4) == 0) return atUnknown;
    if (HeadIs(atCab, p, n)) return start ? atCab : atCabExe;
    if (p[0] == 0xB7 && p[1] == 0xDF && p[2] == 0x54 && p[3] == 0x57) {
        // An ARC self-extractor's program: the archive follows at a fixed place.
        ArchiveOffset = 7716;
        return start ? atArc : atArcExe;
    }
    if (HeadIs(atLha, p, n)) return start ? atLha : atLhaExe;
    if (HeadIs(atZipMV, p, n)) return GetSpanKind();
    if (HeadIs(atZip, p, n)) return start ? atZip : atZipExe;
    if (p[0] == 'P' && (p[1] == 'K' || p[1] == 'L' || p[1] == 'M' || p[1] == 'N')) return atNA;   // PKG4, PKCI
    if (HeadIs(atArc, p, n)) return start ? atArc : (p[1] == 0x08 || p[1] == 0x09) ? atArcExe : atUnsupported;
    if (HeadIs(atPak, p, n)) return start ? atPak : atPakExe;
    if (HeadIs(atGZip, p, n)) return start ? atGZip : atUnsupported;
    if (HeadIs(atHA, p, n)) return start ? atHA : atUnsupported;
    // Older ZOO archives: the text before the signature is shorter.
    if (p[0] == 'Z' && p[1] == 'O') return start ? atZoo : atUnsupported;
    if (p[0] == 0xB7 && (p[1] == 0x92 || p[1] == 0xDF)) {
        ArchiveOffset = 7716;
        return atArcExe;
    }
    if (HeadIs(atArj, p, n)) return start ? atArj : atArjExe;
    return atNA;
}

TArcType TZipCommon::ScanSfxStub(TStream32* stream) {
    const int64_t size = ArchiveSize;
    uint8_t b[6];
    for (int64_t stub : {6674, 6867, 7716, 8601, 13138}) {
        if (size <= stub + 2) break;
        if (!ReadAt(stream, stub, b, 2)) continue;
        if (b[0] == 0x1A && (b[1] == 0x08 || b[1] == 0x09)) { ArchiveOffset = stub; return atArcExe; }
        if (b[0] == 0x1A && (b[1] == 0x0A || b[1] == 0x0B)) { ArchiveOffset = stub; return atPakExe; }
    }
    if (size > 1949 && ReadAt(stream, 1947, b, 6) && b[0] == '-' && b[1] == 'l' && b[2] == 'h' && b[4] == '-') {
        ArchiveOffset = 1945;
        return atLhaExe;
    }
    for (int64_t at : {7612, 25661}) {
        if (size > at + 4 && ReadAt(stream, at, b, 4) && GetLE32(b) == SIG_LOCAL) {
            ArchiveOffset = at;
            return atZipExe;
        }
    }
    return atNA;
}

TArcType TZipCommon::GetSpanKind() {
    TDiskManager dm;
    if (archiveFile_.empty() || !dm.CheckDisk(archiveFile_, nullptr, nullptr, nullptr, nullptr)) {
        // Without a file name (a stream recognised on its own) the set is taken as split files.
        return archiveFile_.empty() ? atZipMV : atNA;
    }
    std::string label = dm.VolumeLabel;
    size_t dot = label.find('.');
    if (dot != std::string::npos) label.resize(dot);
    if (dm.DriveKind == dkRemovable && UpperStr(label) == "PKBACK#") return atZipDS;
    // Linux cannot label a mounted disk: on a floppy-class drive a set without split parts beside
    // it is a spanned set all the same.
    if (dm.DriveKind == dkRemovable && !FileExistsAttr(MakeSplitVolumeName(1, archiveFile_))) return atZipDS;
    return atZipMV;
}

TArcType TZipCommon::IsTarHeader(TStream32* stream) {
    if (ArchiveSize <= 512) return atNA;
    uint8_t block[512];
    if (!ReadAt(stream, 0, block, 512)) return atNA;
    if (block[156] == 'V') {
        // A volume label; a valid label makes the file a TAR even when no entry follows it.
        bool labelOk = HeadIs(atTar, block, 512);
        ArchiveOffset = 512;
        if (ArchiveSize < 1024 || !ReadAt(stream, 512, block, 512)) return atNA;
        if (labelOk) return atTar;
    }
    if (HeadIs(atTar, block, 512)) return atTar;
    ArchiveOffset = -1;
    return atNA;
}

TArcType TZipCommon::TextArchiveKind(TStream32* stream) {
    int64_t n = std::min(ArchiveSize, kHeadSize);
    if (n <= 0) return atNA;
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    if (!ReadAt(stream, 0, buf.data(), n)) return atNA;
    for (int64_t i = 0; i + 2 < n; ++i) {
        if (i != 0 && buf[size_t(i - 1)] != 10) continue;
        const uint8_t* p = buf.data() + i;
        const size_t rest = size_t(n - i);
        if (HeadIs(atUUE, p, rest)) return atUUE;
        if (HeadIs(atB64, p, rest)) return atB64;
    }
    return atNA;
}

int64_t TZipCommon::FindZipDirectory(TStream32* stream, int64_t start, int64_t end) {
    const int64_t size = stream ? stream->GetSize() : 0;
    if (size <= 0 || size <= start || start >= end) return 0;
    if (end > size) end = size;
    ZipFlags &= zfProgram;
    const int64_t block = std::min(end - start, kTailSize);
    const int64_t blockPos = end - block;
    std::vector<uint8_t> buf(static_cast<size_t>(block));
    if (!ReadAt(stream, blockPos, buf.data(), block)) return 0;

    // The last end record whose directory is where it says: the directory it describes starts
    // with a central header and ends where the record (or its Zip64 locator) begins. The comment
    // length is not trusted for this: a wrong one must not hand the archive to an end record
    // further up, such as that of a ZIP stored inside this one. The search stops there, or at a
    // record whose comment ends exactly at the end of the file (a damaged directory then does not
    // hand it to a stored ZIP either); else the last one whose comment fits; else simply the last
    // one (a comment may hold signature-like bytes).
    const auto centralAt = [&](int64_t pos) {
        uint8_t sig[4];
        bool enc;
        return pos >= 0 && ReadAt(stream, pos, sig, 4) && GetHeaderType(GetLE32(sig), 1, enc) == htCentral;
    };
    const auto consistent = [&](int64_t at, const uint8_t* raw, size_t recLen) {
        uint8_t rec[TAltEndRecord::kSize];
        std::memcpy(rec, raw, recLen);
        if (IsEncryptedHeaderSig(GetLE32(rec))) {
            TSeedKeyRecord keys = SeedHeaderKeys;
            DecryptHeader(rec, recLen, 2, keys, SeedHeaderKeys);
        }
        uint64_t dirSize, entries;
        uint32_t thisDisk, dirDisk;
        int64_t dirEnd = at;
        if (recLen == TAltEndRecord::kSize) {
            TAltEndRecord r;
            r.Read(rec);
            dirSize = r.DirSize, entries = r.Entries, thisDisk = r.ThisDisk, dirDisk = r.DirDisk;
        } else {
            TEndRecord r;
            r.Read(rec);
            dirSize = r.DirSize, entries = r.Entries, thisDisk = r.ThisDisk, dirDisk = r.DirDisk;
            uint8_t loc[TZip64Locator::kSize];
            const int64_t locPos = at - int64_t(TZip64Locator::kSize);
            if (locPos >= 0 && ReadAt(stream, locPos, loc, sizeof loc) && GetLE32(loc) == SIG_LOCATOR) {
                TZip64Locator l;
                l.Read(loc);
                const int64_t last = locPos - int64_t(TZip64EndRecord::kSize);
                const int64_t cand[2] = {l.End64Offset <= uint64_t(INT64_MAX) ? int64_t(l.End64Offset) : -1, last};
                bool found64 = false;
                for (int64_t c : cand) {
                    uint8_t e64[TZip64EndRecord::kSize];
                    if (c < 0 || c > last || !ReadAt(stream, c, e64, sizeof e64) || GetLE32(e64) != SIG_END64) continue;
                    TZip64EndRecord z;
                    z.Read(e64);
                    dirSize = z.DirSize, entries = z.Entries, thisDisk = z.ThisDisk, dirDisk = z.DirDisk;
                    dirEnd = c;
                    found64 = true;
                    break;
                }
                if (!found64) return false;
            }
        }
        // A directory that starts on an earlier part of a split set cannot be checked here.
        if (dirDisk != thisDisk) return true;
        if (dirSize == 0) return entries == 0;
        if (dirSize > uint64_t(dirEnd)) return false;
        return centralAt(dirEnd - int64_t(dirSize));
    };
    int64_t found = -1, fits = -1, fallback = -1, whole = -1;
    for (int64_t i = block - int64_t(TEndRecord::kSize); i >= 0; --i) {
        const uint8_t* p = buf.data() + i;
        if (p[0] != 'P') continue;
        bool enc;
        uint32_t sig = GetLE32(p);
        if (GetHeaderType(sig, 2, enc) != htEnding) continue;
        int64_t recLen = IsAltEndSignature(sig) ? int64_t(TAltEndRecord::kSize) : int64_t(TEndRecord::kSize);
        if (i + recLen > block) continue;
        if (fallback < 0) fallback = i;
        if (consistent(blockPos + i, p, size_t(recLen))) {
            whole = i;
            break;
        }
        if (enc) {   // the comment length of an enciphered record is unknown yet
            if (fits < 0) fits = i;
            continue;
        }
        uint16_t commentLen = GetLE16(p + recLen - 2);
        if (blockPos + i + recLen + commentLen == end) { found = i; break; }
        if (fits < 0 && blockPos + i + recLen + commentLen <= end) fits = i;
    }
    if (whole >= 0) found = whole;
    if (found < 0) found = fits;
    if (found < 0) found = fallback;
    if (found < 0) {
        // No end record: look for the first local header from the start (damaged archives).
        std::vector<uint8_t> fwd(static_cast<size_t>(std::min<int64_t>(kHeadSize, end - start)));
        for (int blk = 0; blk < 4; ++blk) {
            int64_t pos = start + int64_t(blk) * int64_t(fwd.size());
            if (pos >= end) break;
            int64_t want = std::min<int64_t>(int64_t(fwd.size()), end - pos);
            int64_t got = 0;
            try {
                if (stream->Seek(pos, soFromBeginning) == pos) got = stream->Read(fwd.data(), want);
            } catch (const std::exception&) {
                got = 0;
            }
            if (got <= 0) return blk == 0 ? 0 : -1;
            for (int64_t j = 0; j + 4 <= got; ++j) {
                bool enc;
                if (fwd[size_t(j)] == 'P' && GetHeaderType(GetLE32(fwd.data() + j), 0, enc) == htLocal) {
                    ZipFlags = uint8_t((ZipFlags & zfProgram) | zfLocalAtStart);
                    return pos + j - start;
                }
            }
        }
        return -1;
    }

    const int64_t endPos = blockPos + found;
    uint8_t* rec = buf.data() + found;
    ZipFlags |= zfEnding;
    const uint32_t sig = GetLE32(rec);
    const bool alt = IsAltEndSignature(sig);
    const size_t recLen = alt ? TAltEndRecord::kSize : TEndRecord::kSize;
    if (IsEncryptedHeaderSig(sig)) DecryptHeader(rec, recLen, 2, HeaderKeys, SeedHeaderKeys);

    int64_t end64Pos = -1;
    uint8_t loc[TZip64Locator::kSize];
    if (!alt && endPos >= int64_t(TZip64Locator::kSize) &&
        ReadAt(stream, endPos - int64_t(TZip64Locator::kSize), loc, sizeof loc) && GetLE32(loc) == SIG_LOCATOR) {
        ZipFlags |= zfLocator;
        Zip64Locator.Read(loc);
        const int64_t locPos = endPos - int64_t(TZip64Locator::kSize);
        uint8_t e64[TZip64EndRecord::kSize];
        // Where the locator says, else right before the locator (data in front of the archive
        // shifts the stored offset).
        int64_t cand[2] = {int64_t(Zip64Locator.End64Offset), locPos - int64_t(TZip64EndRecord::kSize)};
        for (int64_t c : cand) {
            if (c >= 0 && c <= locPos - int64_t(TZip64EndRecord::kSize) && ReadAt(stream, c, e64, sizeof e64) &&
                GetLE32(e64) == SIG_END64) {
                ZipFlags |= zfEnding64;
                Zip64EndRecord.Read(e64);
                end64Pos = c;
                break;
            }
        }
    }

    int64_t dirPos, commentPos, storedOffset;
    uint64_t dirSize;
    if (alt) {
        AltEndRecord.Read(rec);
        EndRecord.Read(rec);   // the first 16 bytes have the same meaning
        EndRecord.DirSize = uint32_t(AltEndRecord.DirSize);
        EndRecord.DirOffset = uint32_t(AltEndRecord.DirOffset);
        EndRecord.CommentLength = AltEndRecord.CommentLength;
        dirSize = AltEndRecord.DirSize;
        storedOffset = int64_t(AltEndRecord.DirOffset);
        dirPos = dirSize > uint64_t(endPos) ? -1 : endPos - int64_t(dirSize);
        commentPos = endPos + int64_t(TAltEndRecord::kSize);
    } else {
        EndRecord.Read(rec);
        commentPos = endPos + int64_t(TEndRecord::kSize);
        if (end64Pos >= 0) {
            dirSize = Zip64EndRecord.DirSize;
            storedOffset = int64_t(Zip64EndRecord.DirOffset);
            dirPos = dirSize > uint64_t(end64Pos) ? -1 : end64Pos - int64_t(dirSize);
        } else {
            dirSize = EndRecord.DirSize;
            storedOffset = int64_t(EndRecord.DirOffset);
            dirPos = dirSize > uint64_t(endPos) ? -1 : endPos - int64_t(dirSize);
        }
    }
    if (CommentStream) {
        CommentStream->EndSignature = sig;
        CommentStream->DirPos = dirPos;
        CommentStream->EndPos = endPos;
        if (commentPos < end) {
            int64_t n = std::min<int64_t>(end - commentPos, 65535);
            stream->Seek(commentPos, soFromBeginning);
            try {
                CommentStream->LoadComment(archiveFile_, *stream, n);
            } catch (const std::exception&) {
                CommentStream->SetSize(0);
            }
        }
    }

    // The directory lies right before the end records. When the stored offset is smaller, data
    // was put in front of the archive (a program stub) and every stored offset is displaced.
    uint8_t ch[TCentralHeader::kSize];
    bool isCentral = false;
    HeaderShift = 0;
    if (storedOffset < 0) storedOffset = dirPos;   // a Zip64 offset past the signed range says nothing
    if (dirPos >= 0 && ReadAt(stream, dirPos, ch, sizeof ch)) {
        bool enc;
        isCentral = GetHeaderType(GetLE32(ch), 1, enc) == htCentral;
    }
    if (!isCentral && storedOffset >= 0 && storedOffset != dirPos && ReadAt(stream, storedOffset, ch, sizeof ch)) {
        bool enc;
        if (GetHeaderType(GetLE32(ch), 1, enc) == htCentral) {
            isCentral = true;
            dirPos = storedOffset;
        }
    }
    if (!isCentral) {
        // An empty archive (no entries) has no directory; a split set keeps it in other parts.
        return 0;
    }
    HeaderShift = dirPos - storedOffset;
    ZipFlags |= zfCentral;
    if (IsEncryptedHeaderSig(GetLE32(ch))) {
        DecryptHeader(ch, sizeof ch, 1, HeaderKeys, SeedHeaderKeys);
        bool enc;
        if (GetHeaderType(GetLE32(ch), 1, enc) != htCentral) return -1;
    }
    CentralHeader.Read(ch);
    uint64_t firstLocal = CentralHeader.LocalOffset;
    if (firstLocal == 0xFFFFFFFFu && CentralHeader.ExtraLength > 0) {
        // A Zip64 directory keeps the real offset in the extra field after the name.
        std::vector<uint8_t> extra(CentralHeader.ExtraLength);
        if (ReadAt(stream, dirPos + int64_t(TCentralHeader::kSize) + CentralHeader.NameLength, extra.data(),
                   int64_t(extra.size()))) {
            ForEachExtraField(extra.data(), extra.size(), [&](uint16_t id, const uint8_t* d, uint16_t n) {
                if (id != xidZip64) return;
                uint64_t unp = CentralHeader.UnpackedSize, pk = CentralHeader.PackedSize;
                ApplyZip64Extra(d, n, true, unp, pk, &firstLocal, nullptr);
            });
        }
    }
    int64_t localPos = int64_t(firstLocal) + HeaderShift;
    if (localPos < 0 || localPos >= size) return -1;
    uint8_t lh[TLocalHeader::kSize];
    if (ReadAt(stream, localPos, lh, sizeof lh)) {
        bool enc;
        if (GetHeaderType(GetLE32(lh), 0, enc) == htLocal) ZipFlags |= zfLocalAtStart;
    }
    return dirPos;
}

int64_t TZipCommon::ScanForSignatures(TStream32* stream, TArcType& kind, int64_t startPos) {
    kind = atNA;
    const int64_t size = ArchiveSize;
    if (startPos >= size) return 0;
    std::vector<uint8_t> buf(static_cast<size_t>(kHeadSize));
    for (int blk = 0; blk < 11; ++blk) {
        int64_t base = startPos + int64_t(blk) * kHeadSize;
        if (base >= size) break;
        int64_t got = std::min(kHeadSize, size - base);
        if (!ReadAt(stream, base, buf.data(), got)) return 0;
        for (int64_t i = 0; i < got; ++i) {
            const uint8_t* p = buf.data() + i;
            const int64_t pos = base + i;
            const int64_t left = got - i;   // bytes from p to the end of the block
            switch (*p) {
            case '*':
                if (pos + 5 < size && left >= 5 && memcmp(p + 1, "*ACE", 4) == 0 && pos >= 7) {
                    kind = pos - 7 > 0 ? atAceExe : atAce;
                    return pos - 7;
                }
                break;
            case '-':
                if (pos + 5 < size && left >= 5 && p[1] == 'l' && p[2] == 'h' && p[4] == '-' && pos >= 2) {
                    kind = pos - 2 > 0 ? atLhaExe : atLha;
                    return pos - 2;
                }
                break;
            case 'B':
                if (left >= 8 && p[1] == 'H' && p[2] == 5 && p[3] == 7 && GetLE32(p + 4) != 0x84C3940Fu) {
                    kind = pos > 0 ? atBhExe : atBh;
                    return pos;
                }
                break;
            case 'M':
                if (pos + 5 < size && left >= 8 && memcmp(p, "MSCF", 4) == 0 && GetLE32(p + 4) == 0) {
                    if (startPos == 0) { i = got; break; }
                    kind = pos > 0 ? atCabExe : atCab;
                    return pos;
                }
                break;
            case 'P':
                if (left >= 8 && GetLE32(p) == SIG_LOCAL && GetLE32(p + 4) != 0x003D0B74u) {
                    kind = startPos > 0 ? atZipExe : atZip;
                    int64_t dir = FindZipDirectory(stream, 0, size);
                    if (dir == -1 || (dir < 10000 && kind == atZipExe)) kind = atUnsupported;
                    ArchiveOffset = dir;
                    return pos;
                }
                break;
            case 'R':
                if (left >= 4 && memcmp(p, "Rar!", 4) == 0) {
                    kind = pos > 0 ? atRarExe : atRar;
                    return pos;
                }
                break;
            case 'Z':
                if (left >= 4 && memcmp(p, "ZOO ", 4) == 0) {
                    if (pos == 0) { i = got; break; }
                    kind = atZoo;
                    return pos;
                }
                break;
            case 0x60:
                if (left >= 4 && p[1] == 0xEA) {
                    int64_t h = GetLE16(p + 2);
                    if (i + h + 10 + 2 <= got && buf[size_t(i + h + 10)] == 0x60 && buf[size_t(i + h + 11)] == 0xEA) {
                        kind = pos > 0 ? atArjExe : atArj;
                        return pos;
                    }
                }
                break;
            default: break;
            }
        }
    }
    return 0;
}

TArcType TZipCommon::DetectArcType(TStream32* stream) {
    if (!stream) return atNA;
    TArcType result = atNA;
    ProgressOff off(stream);
    HeaderShift = 0;
    ArchiveOffset = -1;
    ZipFlags = 0;
    leadingZeros_ = 0;
    ArchiveSize = stream->GetSize();
    if (ArchiveSize <= 19) {
        // Single-stream files can be this short (bzip2 of an empty file, compress of a few bytes).
        uint8_t h[19] = {};
        if (ArchiveSize < 3 || !ReadAt(stream, 0, h, ArchiveSize)) return atNA;
        const bool gz = h[0] == 0x1F && (h[1] == 0x8B || h[1] == 0x9D);
        if (!gz && !HeadIs(atBz2, h, size_t(ArchiveSize))) return atNA;
        ArchiveOffset = 0;
        return gz ? atGZip : atBz2;
    }

    const int64_t headLen = std::min(ArchiveSize, kHeadSize);
    std::vector<uint8_t> buf(static_cast<size_t>(headLen));
    if (!ReadAt(stream, 0, buf.data(), headLen)) return atNA;

    auto zipDir = [&](TArcType ok) -> TArcType {
        try {
            ArchiveOffset = FindZipDirectory(stream, 0, ArchiveSize);
        } catch (const std::exception&) {
            return atUnsupported;
        }
        return ok;
    };

    const bool mz = buf[0] == 'M' && buf[1] == 'Z';
    // On Linux a self-extractor's stub is an ELF program (unzipsfx and the like).
    const bool elf = headLen >= 4 && buf[0] == 0x7F && buf[1] == 'E' && buf[2] == 'L' && buf[3] == 'F';
    if (elf) {
        // Only a ZIP directory behind the program counts: ELF programs carry no DOS stub sizes,
        // and scanning their code for signatures would take many programs for archives.
        ZipFlags |= zfProgram;
        try {
            ArchiveOffset = FindZipDirectory(stream, 0, ArchiveSize);
        } catch (const std::exception&) {
            ArchiveOffset = -1;
        }
        if (ArchiveOffset > 0) result = atZipExe;
    } else if (mz) {
        ZipFlags |= zfProgram;
        result = ScanSfxStub(stream);
        if (IsArchiveKind(result)) {
            if (IsZipKind(result)) {
                result = zipDir(result);
                if (ArchiveOffset == -1) result = atUnsupported;
            }
        } else {
            {
                // The end of the DOS program: an archive may follow it directly.
                int64_t stubEnd = (int64_t(GetLE16(buf.data() + 4)) - 1) * 512 + GetLE16(buf.data() + 2);
                uint8_t b[4];
                if (stubEnd > 0 && stubEnd + 4 < ArchiveSize && ReadAt(stream, stubEnd, b, 4)) {
                    int64_t off = (b[2] == 0x60 && b[3] == 0xEA) ? stubEnd + 2 : stubEnd;
                    if (off + 4 < ArchiveSize && ReadAt(stream, off, b, 4) && GetLE32(b) != SIG_LOCAL) {
                        TArcType k = SignatureKind(0, b, stream);
                        if (IsArchiveKind(k)) {
                            ArchiveOffset = off;
                            result = k;
                        }
                    }
                }
            }
            if (!IsArchiveKind(result)) {
                try {
                    ArchiveOffset = FindZipDirectory(stream, 0, ArchiveSize);
                } catch (const std::exception&) {
                    ArchiveOffset = -1;
                }
                if (ArchiveOffset > 0) result = atZipExe;
            }
            if (!IsArchiveKind(result)) ArchiveOffset = int64_t(ScanForSignatures(stream, result, 17000));
        }
    } else {
        size_t head = 0;
        if (buf[0] == 0) {
            while (head < buf.size() && buf[head] == 0) ++head;
            leadingZeros_ = uint8_t(std::min<size_t>(head, 255));
            if (ArchiveSize - int64_t(head) > 132 && headLen > 131 && buf[130] == '-' && buf[131] == 'l') {
                ArchiveOffset = 128;
                result = atLha;
            }
        }
        if (result == atNA) {
            if (HeadIs(atAce, buf.data(), buf.size())) result = atAce;
            else if (head + 4 <= buf.size()) result = SignatureKind(1, buf.data() + head, stream);
        }
        switch (result) {
        case atNA: {
            result = IsTarHeader(stream);
            if (result != atTar && ArchiveOffset < 0) {
                try {
                    ArchiveOffset = FindZipDirectory(stream, 0, ArchiveSize);
                } catch (const std::exception&) {
                    result = atUnsupported;
                }
                const bool multiDisk = (ZipFlags & zfLocator) ? Zip64Locator.TotalDisks > 1
                                                               : ((ZipFlags & zfEnding) && EndRecord.ThisDisk != 0);
                if (result != atUnsupported && (ArchiveOffset > 0 || ((ZipFlags & zfEnding) && multiDisk)))
                    result = multiDisk ? GetSpanKind() : atZip;
                if (!IsArchiveKind(result) && result != atUnsupported)
                    ArchiveOffset = ScanForSignatures(stream, result, 0);
            }
            break;
        }
        case atFileOpenErr:
        case atUnknown: return result;
        case atZipDS:
        case atZipMV:
            result = zipDir(result);
            if (ArchiveOffset == -1) result = atUnsupported;
            if ((ZipFlags & ~zfProgram) == 0) ZipFlags |= zfLocalAtStart;
            break;
        case atJar: case atJarExe: case atZip: case atZipExe:
            result = zipDir(result);
            if (ArchiveOffset == -1) result = atUnsupported;
            else if (!(ZipFlags & zfLocalAtStart) && ArchiveOffset == 0) {
                ArchiveOffset = int64_t(head);
                ZipFlags |= zfLocalAtStart;
            }
            break;
        default: break;
        }
        if (!IsArchiveKind(result)) {
            if (HeadIs(atBz2, buf.data(), buf.size())) result = atBz2;
            else if (result != atUnsupported) result = TextArchiveKind(stream);
        }
    }

    if (IsArchiveKind(result)) {
        if (ArchiveOffset == -1) ArchiveOffset = 0;
        if (result == atZip && LowerStr(GetFileExt(archiveFile_)) == ".jar") result = atJar;
        auto* hs = dynamic_cast<THandleStream32*>(stream);
        uint32_t d = hs ? GetFileDosTime(hs->Handle, 0) : 0xFFFFFFFFu;
        ArchiveDate = d == 0xFFFFFFFFu ? kDosDateMin : d;
    }
    return result;
}

}  // namespace vexlo::archive

#include "archive/formats/zip/zivZip.h"
#include "archive/formats/zip/zivZip_Directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/formats/zip/zivZip_Records.h"
#include "archive/formats/zip/zivZip_Span.h"
#include "platform/RemovableMedia.h"
#include "platform/CodePages.h"

namespace vexlo::archive {

using namespace zipw;
using platform::CodePage;

TZipBase::TZipBase() {
    SupportedMethods = (1u << cmStore) | (1u << cmDeflate) | (1u << cmBz2);
    arcType_ = atZip;
    CompressMethod = cmDeflate;
    ownDefaultExt_ = ".zip";
    defaultExt_ = ".zip";
}

TZip::TZip() = default;

TZipBase::EncodedName TZipBase::EncodeName(const std::string& name) const {
    EncodedName e;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        e.Bytes = name;
        return e;
    }
    if (TranslateOemChar && platform::FitsCodePage(name, CodePage::Cp866) && platform::IsValidUtf8(name)) {
        platform::Utf8ToCodePage(name, CodePage::Cp866, e.Bytes);
        e.DosHost = true;
        return e;
    }
    e.Bytes = name;
    // A Linux name that is not UTF-8 keeps its bytes and gets no UTF-8 flag.
    e.Utf8Flag = platform::IsValidUtf8(name);
    return e;
}

std::string TZipBase::DecodeName(const std::string& raw, uint16_t flags, uint8_t host) const {
    // As the reader and the lister name entries: OEM names only from DOS and Windows hosts.
    return OemToAnsiEntryName(atZip, true, host, flags, raw, TranslateOemChar);
}

int TZipBase::Compress() {
    if (EncryptHeaders) {
        Report(archiveFile_,
               "EncryptHeaders: enciphered headers would hide entry names only behind the engine's fixed keys; "
               "the archive is not written",
               E_INVALIDARC);
        ProcessedCount = 0;
        return 0;
    }
    spanning_ = false;
    DisksWritten = 0;
    packThreads_ = PackThreads ? PackThreads : DefaultPackThreads();
    aheadNext_ = 0;
    struct StopWorkers {
        TZipBase& z;
        ~StopWorkers() {
            z.ahead_.reset();
            z.workers_.reset();
        }
    } stopWorkers{*this};
    const int result = TCompBase::Compress();
    if (!spanTempDir_.empty()) {
        ::rmdir(spanTempDir_.c_str());
        spanTempDir_.clear();
    }
    return result;
}

DeflateWorkers* TZipBase::Workers() {
    if (packThreads_ <= 1) return nullptr;
    if (!workers_) workers_ = std::make_unique<DeflateWorkers>(packThreads_);
    return workers_.get();
}

void TZipBase::PlanAhead(const THeaderList& list, size_t index, int level) {
    DeflateWorkers* pool = Workers();
    if (!pool) return;
    if (!ahead_) ahead_ = std::make_unique<TDeflateAhead>(*pool, 8 * pool->Threads(), 16u << 20);
    // The same choice of method the entry itself makes, as far as it is known before its turn;
    // the entry checks again when it takes the result.
    if (CompressMethod != cmDeflate || DeflateType == dtDeflateS || level == 0) return;
    aheadNext_ = std::max(aheadNext_, index + 1);
    while (aheadNext_ < list.size() && !ahead_->Full()) {
        const THeaderItem& item = list[aheadNext_];
        const TCompressFileInfo& info = item.Info;
        if (info.Action == kActPack && !(info.Info.Attr & 0x10) && info.Info.UnpackedSize > 0 &&
            static_cast<uint64_t>(info.Info.UnpackedSize) <= TDeflateAhead::kMaxFileSize &&
            info.EncryptionMethod != emZip_V2 && info.FullName != tempName_ && !InStoreFilesOfType(item.Name))
            ahead_->Add(aheadNext_, info.FullName, static_cast<uint64_t>(info.Info.UnpackedSize), level,
                        info.Source.Dev, info.Source.Ino, info.Source.Known, info.SourceLink.Known);
        ++aheadNext_;
    }
}

bool TZipBase::ReadOldArchive(TArchiveInput& old, THeaderList& list) {
    uint64_t size = old.Size();
    if (size < 22) return false;
    size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535 + 20));
    std::vector<uint8_t> tail(tailLen);
    if (!old.ReadAt(size - tailLen, tail.data(), tailLen)) return false;
    long eocd = -1;
    for (long i = static_cast<long>(tailLen) - 22; i >= 0; --i) {
        if (Get32(&tail[static_cast<size_t>(i)]) == kEndSig) {
            uint16_t clen = Get16(&tail[static_cast<size_t>(i) + 20]);
            if (static_cast<size_t>(i) + 22 + clen <= tailLen) {
                eocd = i;
                break;
            }
        }
    }
    if (eocd < 0) return false;
    const uint8_t* e = &tail[static_cast<size_t>(eocd)];
    uint64_t eocdPos = size - tailLen + static_cast<uint64_t>(eocd);
    uint16_t thisDisk = Get16(e + 4), cdDisk = Get16(e + 6);
    uint64_t count = Get16(e + 10);
    uint64_t cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
    uint16_t clen = Get16(e + 20);
    if (!ReplaceArchiveComment) ArchiveComment.assign(e + 22, e + 22 + clen);
    if (thisDisk != 0 || cdDisk != 0) return false;  // split sets are not updated in place
    uint64_t cdEnd = eocdPos;
    if (eocdPos >= 20) {
        uint8_t loc[20];
        if (old.ReadAt(eocdPos - 20, loc, 20) && Get32(loc) == kZip64LocatorSig && eocdPos >= 76) {
            uint8_t z[56];
            if (old.ReadAt(eocdPos - 76, z, 56) && Get32(z) == kZip64EndSig) {
                count = Get64(z + 32);
                cdSize = Get64(z + 40);
                cdOffset = Get64(z + 48);
                cdEnd = eocdPos - 76;
            }
        }
    }
    if (cdSize > cdEnd) return false;
    uint64_t cdStart = cdEnd - cdSize;
    int64_t displacement = static_cast<int64_t>(cdStart) - static_cast<int64_t>(cdOffset);
    std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
    if (cdSize && !old.ReadAt(cdStart, cd.data(), cd.size())) return false;
    size_t pos = 0;
    uint64_t minOffset = cdStart;
    const size_t firstNew = list.size();
    list.reserve(list.size() + static_cast<size_t>(std::min<uint64_t>(count, 1u << 22)));
    // The records are read by the format's one directory walk; the raw bytes of each record are
    // kept for copying it unchanged.
    THandleStream32 dir(old.Handle());
    const int64_t dirEnd = static_cast<int64_t>(cdStart + cdSize);
    TZipDirEntry d;
    while (pos + 46 <= cd.size()) {
        uint32_t sig = 0;
        const int64_t at = static_cast<int64_t>(cdStart + pos);
        if (ReadCentralEntry(*this, &dir, dirEnd, at, d, sig) != TDirStep::Entry || d.HeaderEnciphered) break;
        const size_t recLen = static_cast<size_t>(d.NextPos - d.HeaderPos);
        const uint8_t* c = &cd[pos];
        THeaderItem item;
        TCompressFileInfo& info = item.Info;
        info.Old = true;
        info.OldCentral.assign(c, c + recLen);
        info.RawName = d.RawName;
        const uint16_t flags = d.Central.Flags;
        const uint8_t host = static_cast<uint8_t>(d.Central.Host());
        const uint64_t usize = d.Unpacked, csize = d.Packed, offset = d.LocalOffset;
        info.Info.UnpackedSize = static_cast<int64_t>(usize);
        info.Info.PackedSize = static_cast<int64_t>(csize);
        info.Info.Date = d.Central.DosDateTime;
        uint32_t ext = d.Central.ExternalAttr;
        uint32_t attr = ext & 0xFF;
        if (host == 3) {
            uint32_t mode = ext >> 16;
            if ((mode & S_IFMT) == S_IFDIR) attr |= 0x10;
        }
        info.Info.Attr = attr;
        info.Crc = d.Central.Crc32;
        info.OldOffset = static_cast<int64_t>(offset) + displacement;
        info.EncryptionMethod = (flags & 1) ? emZip_V2 : emNone;
        if (info.OldOffset < 0 || static_cast<uint64_t>(info.OldOffset) >= size) return false;
        minOffset = std::min<uint64_t>(minOffset, static_cast<uint64_t>(info.OldOffset));
        item.Name = DecodeName(info.RawName, flags, host);
        if (Switch == swDelete && SelectedForDelete(item.Name)) {
            info.Action = kActDrop;
            ++DeletedCount;
        } else {
            info.Action = kActCopy;
        }
        list.push_back(std::move(item));
        pos += recLen;
    }
    // A directory that could not be read whole is never rewritten: the entries behind the damage
    // would be lost.
    size_t parsed = list.size() - firstNew;
    bool zip64 = cdEnd != eocdPos;
    if (zip64 ? parsed != count : (parsed & 0xFFFF) != (count & 0xFFFF)) return false;
    stub_ = minOffset;
    cdStart_ = cdStart;
    totalBytes_ = 0;
    return true;
}

uint64_t TZipBase::LocalRecordSize(TArchiveInput& old, const TCompressFileInfo& info, uint16_t* localFlags) {
    uint8_t h[30];
    uint64_t at = static_cast<uint64_t>(info.OldOffset);
    if (!ReadOld(old, at, h, 30)) {
        if (old.ReadErrno) throw EReadError(old.ReadFailureText());
        throw EReadError("damaged local header in the old archive");
    }
    if (Get32(h) != kLocalSig) throw EReadError("damaged local header in the old archive");
    uint16_t flags = Get16(h + 6);
    if (localFlags) *localFlags = flags;
    uint64_t len = 30 + Get16(h + 26) + Get16(h + 28) + static_cast<uint64_t>(info.Info.PackedSize);
    if (flags & 0x0008) {
        // The data descriptor after the data: with or without its signature, with 64-bit sizes
        // when the local header carries a Zip64 field. The layout whose CRC agrees wins; an
        // unrecognisable one is copied at its largest form (spare bytes between entries are
        // harmless, a lost descriptor is not).
        bool wide = false;
        uint16_t n = Get16(h + 26), x = Get16(h + 28);
        std::vector<uint8_t> extra(x);
        if (x && ReadOld(old, at + 30 + n, extra.data(), x)) {
            for (size_t ex = 0; ex + 4 <= extra.size();) {
                uint16_t id = Get16(&extra[ex]), l = Get16(&extra[ex + 2]);
                if (id == kZip64ExtraId) wide = true;
                ex += 4 + l;
            }
        }
        uint8_t d[24] = {};
        ReadOld(old, at + len, d, 24);
        uint64_t sizes = wide ? 16 : 8;
        uint64_t dlen;
        if (Get32(d) == kDescriptorSig && Get32(d + 4) == info.Crc) dlen = 8 + sizes;
        else if (Get32(d) == info.Crc) dlen = 4 + sizes;
        else if (Get32(d) == kDescriptorSig) dlen = 8 + sizes;
        else dlen = 8 + sizes;
        dlen = std::min<uint64_t>(dlen, old.Size() > at + len ? old.Size() - (at + len) : 0);
        len += dlen;
    }
    if (at + len > old.Size()) throw EReadError("entry runs past the end of the old archive");
    return len;
}

std::vector<uint8_t> PatchCentralOffset(const std::vector<uint8_t>& rec, uint64_t newOffset) {
    std::vector<uint8_t> r = rec;
    size_t n = Get16(&r[28]), x = Get16(&r[30]);
    size_t exStart = 46 + n, exEnd = exStart + x;
    bool offsetInZip64 = Get32(&r[42]) == kMax32;
    if (offsetInZip64) {
        for (size_t ex = exStart; ex + 4 <= exEnd;) {
            uint16_t id = Get16(&r[ex]), len = Get16(&r[ex + 2]);
            if (ex + 4 + len > exEnd) break;
            if (id == kZip64ExtraId) {
                size_t q = ex + 4;
                if (Get32(&r[24]) == kMax32) q += 8;
                if (Get32(&r[20]) == kMax32) q += 8;
                if (q + 8 <= ex + 4 + len) {
                    Set64(&r[q], newOffset);
                    return r;
                }
            }
            ex += 4 + len;
        }
    }
    if (newOffset < kMax32 && !offsetInZip64) {
        Set32(&r[42], static_cast<uint32_t>(newOffset));
        return r;
    }
    // Rebuild the Zip64 field with the values the header leaves to it, now including the offset.
    uint64_t usize = Get32(&r[24]), csize = Get32(&r[20]);
    std::vector<uint8_t> others;
    for (size_t ex = exStart; ex + 4 <= exEnd;) {
        uint16_t id = Get16(&r[ex]), len = Get16(&r[ex + 2]);
        if (ex + 4 + len > exEnd) break;
        if (id == kZip64ExtraId) {
            size_t q = ex + 4, qEnd = ex + 4 + len;
            if (Get32(&r[24]) == kMax32 && q + 8 <= qEnd) usize = Get64(&r[q]), q += 8;
            if (Get32(&r[20]) == kMax32 && q + 8 <= qEnd) csize = Get64(&r[q]), q += 8;
        } else {
            others.insert(others.end(), r.begin() + static_cast<long>(ex), r.begin() + static_cast<long>(ex + 4 + len));
        }
        ex += 4 + len;
    }
    std::vector<uint8_t> z;
    Put16(z, kZip64ExtraId);
    Put16(z, 0);
    if (Get32(&r[24]) == kMax32) Put64(z, usize);
    if (Get32(&r[20]) == kMax32) Put64(z, csize);
    Put64(z, newOffset);
    Set16(&z[2], static_cast<uint16_t>(z.size() - 4));
    std::vector<uint8_t> out(r.begin(), r.begin() + static_cast<long>(exStart));
    out.insert(out.end(), z.begin(), z.end());
    out.insert(out.end(), others.begin(), others.end());
    out.insert(out.end(), r.begin() + static_cast<long>(exEnd), r.end());
    Set16(&out[30], static_cast<uint16_t>(z.size() + others.size()));
    Set32(&out[42], kMax32);
    if (Get16(&out[6]) < 45) Set16(&out[6], 45);
    return out;
}

void TZipBase::CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    TCompressFileInfo& info = list[static_cast<size_t>(index)].Info;
    uint64_t len = GetPackedSize(old, info);
    uint64_t newOffset = out.Size();
    bool go = out.CopyFromFd(old.Handle(), static_cast<uint64_t>(info.OldOffset), len,
                             [this](uint64_t) { return PackProgress(0, 0); });
    if (!go) return;
    info.Offset = static_cast<int64_t>(newOffset);
    info.Central = PatchCentralOffset(info.OldCentral, newOffset);
}

bool TZipBase::ReadOld(TArchiveInput& old, uint64_t at, void* data, size_t size) {
    constexpr size_t kWindow = 256 << 10;
    if (!windowOn_ || size > kWindow) return old.ReadAt(at, data, size);
    if (at < windowAt_ || at + size > windowAt_ + window_.size()) {
        window_.resize(kWindow);
        const uint64_t avail = at < old.Size() ? old.Size() - at : 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, avail));
        if (want < size) {
            window_.clear();
            return old.ReadAt(at, data, size);   // near the end: exactly as an unbuffered read
        }
        ssize_t got;
        do got = ::pread(old.Handle(), window_.data(), want, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got < static_cast<ssize_t>(size)) {
            window_.clear();
            return old.ReadAt(at, data, size);
        }
        window_.resize(static_cast<size_t>(got));
        windowAt_ = at;
    }
    std::memcpy(data, window_.data() + (at - windowAt_), size);
    return true;
}

// Kept entries that lie back to back in the old archive move in one range (one copy_file_range
// per run, not per entry); every entry's local header is still read and checked.
void TZipBase::CopyEntryRun(TArchiveInput& old, TTempFileStream& out, size_t first, size_t last, THeaderList& list) {
    struct Member {
        size_t index;
        uint64_t rel;
    };
    std::vector<Member> members;
    uint64_t runFrom = 0, runLen = 0;
    auto flush = [&]() -> bool {
        if (members.empty()) return true;
        const uint64_t base = out.Size();
        if (!out.CopyFromFd(old.Handle(), runFrom, runLen, [this](uint64_t) { return PackProgress(0, 0); })) return false;
        for (const Member& m : members) {
            TCompressFileInfo& info = list[m.index].Info;
            info.Offset = static_cast<int64_t>(base + m.rel);
            info.Central = PatchCentralOffset(info.OldCentral, base + m.rel);
        }
        members.clear();
        runLen = 0;
        return true;
    };
    struct WindowOn {
        TZipBase& z;
        explicit WindowOn(TZipBase& zip) : z(zip) { z.windowOn_ = true; }
        ~WindowOn() {
            z.windowOn_ = false;
            z.window_.clear();
            z.window_.shrink_to_fit();
        }
    } windowOn(*this);
    for (size_t i = first; i <= last; ++i) {
        if ((i - first) % 1024 == 1023 && !PackProgress(0, 0)) return;
        const TCompressFileInfo& info = list[i].Info;
        const uint64_t at = static_cast<uint64_t>(info.OldOffset);
        const uint64_t len = GetPackedSize(old, info);
        if (members.empty() || runFrom + runLen != at) {
            if (!flush()) return;
            runFrom = at;
        }
        members.push_back({i, at - runFrom});
        runLen += len;
    }
    flush();
}

void TZipBase::CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[static_cast<size_t>(index)];
    TCompressFileInfo& info = item.Info;
    uint16_t flags = 0;
    uint64_t len = LocalRecordSize(old, info, &flags);
    uint8_t h[30];
    uint64_t at = static_cast<uint64_t>(info.OldOffset);
    old.ReadAt(at, h, 30);
    uint16_t oldN = Get16(h + 26), oldX = Get16(h + 28);
    std::vector<uint8_t> extra(oldX);
    if (oldX && !old.ReadAt(at + 30 + oldN, extra.data(), oldX)) throw EReadError("damaged local header");
    EncodedName en = EncodeName(item.Name);
    uint16_t newFlags = static_cast<uint16_t>((flags & ~0x0800) | (en.Utf8Flag ? 0x0800 : 0));
    Set16(h + 6, newFlags);
    Set16(h + 26, static_cast<uint16_t>(en.Bytes.size()));
    uint64_t newOffset = out.Size();
    out.Write(h, 30);
    out.Write(en.Bytes.data(), en.Bytes.size());
    out.Write(extra.data(), extra.size());
    uint64_t rest = len - 30 - oldN - oldX;
    out.CopyFromFd(old.Handle(), at + 30 + oldN + oldX, rest, [this](uint64_t) { return PackProgress(0, 0); });
    // The central record gets the new name, flag and offset; its extra field and comment stay.
    const auto& oc = info.OldCentral;
    size_t cn = Get16(&oc[28]);
    std::vector<uint8_t> rec(oc.begin(), oc.begin() + 46);
    rec.insert(rec.end(), en.Bytes.begin(), en.Bytes.end());
    rec.insert(rec.end(), oc.begin() + static_cast<long>(46 + cn), oc.end());
    Set16(&rec[8], static_cast<uint16_t>((Get16(&rec[8]) & ~0x0800) | (en.Utf8Flag ? 0x0800 : 0)));
    Set16(&rec[28], static_cast<uint16_t>(en.Bytes.size()));
    info.Central = PatchCentralOffset(rec, newOffset);
    info.Offset = static_cast<int64_t>(newOffset);
}

int TZipBase::OpenOldArchive() {
    headers_.clear();
    dirChanged_ = false;
    if (archiveFile_.empty() || !IsZipKind(arcType_)) return -1;
    TArchiveInput in(archiveFile_);
    if (in.Handle() < 0) {
        Report(archiveFile_, "", E_OPEN);
        return -1;
    }
    TSwitch saved = Switch;
    Switch = swAdd;
    bool ok = ReadOldArchive(in, headers_);
    Switch = saved;
    if (!ok) {
        headers_.clear();
        Report(archiveFile_, "", E_INVALIDARC);
        return -1;
    }
    return static_cast<int>(headers_.size());
}

bool TZipBase::GetEntryComment(int index, std::string& comment) const {
    if (index < 0 || static_cast<size_t>(index) >= headers_.size()) return false;
    const auto& c = headers_[static_cast<size_t>(index)].Info.OldCentral;
    size_t n = Get16(&c[28]), x = Get16(&c[30]), k = Get16(&c[32]);
    comment.assign(reinterpret_cast<const char*>(c.data()) + 46 + n + x, k);
    return true;
}

void TZipBase::SetEntryComment(int index, const std::string& comment) {
    if (index < 0 || static_cast<size_t>(index) >= headers_.size()) return;
    std::string current;
    GetEntryComment(index, current);
    std::string text = comment.substr(0, 0xFFFF);
    if (text == current) return;
    auto& c = headers_[static_cast<size_t>(index)].Info.OldCentral;
    size_t n = Get16(&c[28]), x = Get16(&c[30]);
    c.resize(46 + n + x);
    c.insert(c.end(), text.begin(), text.end());
    Set16(&c[32], static_cast<uint16_t>(text.size()));
    dirChanged_ = true;
}

void TZipBase::SetArchiveComment(const std::string& comment) {
    std::vector<uint8_t> v(comment.begin(), comment.begin() + static_cast<long>(std::min<size_t>(comment.size(), 0xFFFF)));
    if (v == ArchiveComment) return;
    ArchiveComment = std::move(v);
    ReplaceArchiveComment = true;
    dirChanged_ = true;
}

bool TZipBase::ReadArchiveDir(bool save) {
    bool result = true;
    if (save && dirChanged_ && !headers_.empty()) {
        result = false;
        try {
            TArchiveInput in(archiveFile_);
            TTempFileStream out(archiveFile_);
            if (in.Handle() < 0 || out.Handle() < 0) {
                Report(archiveFile_, "", in.Handle() < 0 ? E_OPEN : E_WRITE);
            } else {
                out.FailAfterBytes = TestFailAfterBytes;
                // Everything in front of the directory is kept as it is; offsets become absolute.
                out.CopyFromFd(in.Handle(), 0, cdStart_, nullptr);
                for (auto& h : headers_)
                    h.Info.Central = PatchCentralOffset(h.Info.OldCentral, static_cast<uint64_t>(h.Info.OldOffset));
                if (FinishArchive(&in, out, headers_)) {
                    out.Commit();
                    ArchiveWritten = true;
                    result = true;
                }
            }
        } catch (const EWriteError& e) {
            Report(archiveFile_, e.Errno == ENOSPC ? "" : e.what(), e.Errno == ENOSPC ? E_DISKFULL : E_WRITE);
        } catch (const std::exception& e) {
            Report(archiveFile_, e.what(), E_WRITE);
        }
    }
    headers_.clear();
    dirChanged_ = false;
    ReplaceArchiveComment = false;
    return result;
}

void TZipBase::WriteArchiveEnd(TTempFileStream& out) {
    uint8_t e[22] = {};
    Set32(e, kEndSig);
    out.Write(e, 22);
}

bool TZipBase::FinishArchive(TArchiveInput*, TTempFileStream& out, THeaderList& list) {
    if (spanning_) return true;   // the spanner writes the directory onto the last disk
    uint64_t cdStart = out.Size();
    uint64_t count = 0;
    for (auto& h : list) {
        if (h.Info.Action == kActDrop || h.Info.Central.empty()) continue;
        out.Write(h.Info.Central.data(), h.Info.Central.size());
        ++count;
    }
    if (count == 0) {
        out.Truncate(cdStart);
        WriteArchiveEnd(out);
        return true;
    }
    uint64_t cdSize = out.Size() - cdStart;
    bool zip64 = count >= 0xFFFF || cdStart >= kMax32 || cdSize >= kMax32;
    std::vector<uint8_t> tail;
    if (zip64) {
        uint64_t z64Pos = out.Size();
        Put32(tail, kZip64EndSig);
        Put64(tail, 44);
        Put16(tail, 0x032D);  // made by: Unix, 4.5
        Put16(tail, 45);
        Put32(tail, 0);
        Put32(tail, 0);
        Put64(tail, count);
        Put64(tail, count);
        Put64(tail, cdSize);
        Put64(tail, cdStart);
        Put32(tail, kZip64LocatorSig);
        Put32(tail, 0);
        Put64(tail, z64Pos);
        Put32(tail, 1);
    }
    Put32(tail, kEndSig);
    Put16(tail, 0);
    Put16(tail, 0);
    uint16_t c16 = count >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
    Put16(tail, c16);
    Put16(tail, c16);
    Put32(tail, cdSize >= kMax32 ? kMax32 : static_cast<uint32_t>(cdSize));
    Put32(tail, cdStart >= kMax32 ? kMax32 : static_cast<uint32_t>(cdStart));
    size_t clen = std::min<size_t>(ArchiveComment.size(), 0xFFFF);
    Put16(tail, static_cast<uint16_t>(clen));
    tail.insert(tail.end(), ArchiveComment.begin(), ArchiveComment.begin() + static_cast<long>(clen));
    out.Write(tail.data(), tail.size());
    return true;
}

std::string TZipBase::TemporaryTarget(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash ? slash : 1);
    spanning_ = arcType_ == atZip && (SpanDisks || platform::Media().Probe(folder + "/").removable);
    if (!spanning_) return target;
    // The entries are gathered on the local disk first; only the finished set goes to the disks.
    std::string tmpl = AppendDirTail(GetTempDir()) + "vexlo-span-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return target;
    spanTempDir_ = tmpl;
    return spanTempDir_ + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool TZipBase::PlaceArchive(TTempFileStream& out) {
    if (!spanning_) return TCompBase::PlaceArchive(out);
    out.Flush();
    DiskFolder.clear();
    TDiskSpanObj span(*this, headers_, *DiskManager, out.Handle(), out.Size());
    const bool ok = span.WriteSpannedArchive();
    DisksWritten = span.Disks();
    return ok;
}

}  // namespace vexlo::archive

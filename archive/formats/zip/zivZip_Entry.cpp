// Packing one new entry: local header, name, extra fields, encryption prefix, data (stored,
// deflated or bzip2), the AES code, then the header rewritten with the final values and the
// central record built.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <memory>

#include <zlib.h>

#include "archive/formats/zip/zivZip.h"
#include "archive/crypto/zivZip_Cipher.h"
#include "archive/formats/zip/zivZip_Methods.h"
#include "archive/formats/zip/zivZip_Records.h"
#include "platform/SystemErrors.h"

namespace vexlo::archive {

using namespace zipw;

namespace {

constexpr size_t kReadChunk = 256 * 1024;

// Reads up to Size bytes from Fd at Offset; answers the count (short only at the end of the file).
size_t ReadSome(int fd, uint64_t offset, uint8_t* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(vexlo::platform::SystemErrorText(errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

uint16_t DosAttr(uint32_t attr) { return static_cast<uint16_t>(attr & 0x17); }

// Local header with method 0, CRC and sizes 0 and no extra field yet, followed by the name.
std::vector<uint8_t> LocalHeaderStart(uint16_t flags, uint32_t dos, const std::string& name) {
    std::vector<uint8_t> local;
    Put32(local, kLocalSig);
    Put16(local, 20);
    Put16(local, flags);
    Put16(local, 0);
    Put32(local, dos);
    Put32(local, 0);
    Put32(local, 0);
    Put32(local, 0);
    Put16(local, static_cast<uint16_t>(name.size()));
    Put16(local, 0);
    local.insert(local.end(), name.begin(), name.end());
    return local;
}

// Extended timestamp (0x5455): the exact modification time in UTC, which the DOS field cannot hold
// (two-second steps, local time). Left out for times a 32-bit field cannot carry.
void PutTimestamp(std::vector<uint8_t>& b, int64_t mtime) {
    if (mtime < INT32_MIN || mtime > INT32_MAX) return;
    Put16(b, 0x5455);
    Put16(b, 5);
    b.push_back(1);
    Put32(b, static_cast<uint32_t>(static_cast<int32_t>(mtime)));
}

}  // namespace

bool TZipBase::PumpSparse(int source, uint64_t size, TTempFileStream& out, uint32_t& crc, uint64_t& read) {
    // A stored entry of a sparse file: holes are found with SEEK_DATA/SEEK_HOLE, their CRC is
    // combined arithmetically and they stay holes in the archive; only the data is read.
    static const std::vector<uint8_t> zeros(kReadChunk, 0);
    static const uint32_t zeroChunkCrc = static_cast<uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));
    if (readBuf_.size() < kReadChunk) readBuf_.resize(kReadChunk);
    std::vector<uint8_t>& buf = readBuf_;
    uint32_t running = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    int64_t startDone = bytesDone_;
    read = 0;
    bool seekable = true;
    auto progress = [&] {
        bytesDone_ = startDone + static_cast<int64_t>(read);
        return PackProgress(static_cast<int64_t>(read), static_cast<int64_t>(size));
    };
    while (read < size) {
        uint64_t dataStart = read;
        if (seekable) {
            off_t d = ::lseek(source, static_cast<off_t>(read), SEEK_DATA);
            if (d >= 0) dataStart = std::min<uint64_t>(static_cast<uint64_t>(d), size);
            else if (errno == ENXIO) dataStart = size;   // nothing but a hole up to the end
            else seekable = false;
        }
        while (read < dataStart) {
            uint64_t n = std::min<uint64_t>(dataStart - read, zeros.size());
            running = n == zeros.size() ? static_cast<uint32_t>(crc32_combine(running, zeroChunkCrc, static_cast<z_off_t>(n)))
                                        : static_cast<uint32_t>(crc32(running, zeros.data(), static_cast<uInt>(n)));
            out.AppendZeros(n);
            read += n;
            if (!progress()) return false;
        }
        if (read >= size) break;
        uint64_t dataEnd = size;
        if (seekable) {
            off_t h = ::lseek(source, static_cast<off_t>(read), SEEK_HOLE);
            if (h >= 0) dataEnd = std::min<uint64_t>(std::max<uint64_t>(static_cast<uint64_t>(h), read + 1), size);
        }
        while (read < dataEnd) {
            size_t n = ReadSome(source, read, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), dataEnd - read)));
            if (n == 0) {
                crc = running;
                return true;   // the file shrank while it was packed: its entry holds what was read
            }
            running = static_cast<uint32_t>(crc32(running, buf.data(), static_cast<uInt>(n)));
            out.Write(buf.data(), n);
            read += n;
            if (!progress()) return false;
        }
    }
    crc = running;
    return true;
}

bool TZipBase::WriteFolderEntry(TTempFileStream& out, THeaderItem& item) {
    std::string name = FileName;
    if (name.empty()) return false;
    if (name.back() != '/') name += '/';
    FileName = name;
    item.Name = name;
    EncodedName en = EncodeName(name);
    uint32_t dos = GetEntryFileDate(item.Info.Info.Date);
    uint16_t flags = en.Utf8Flag ? 0x0800 : 0;
    std::vector<uint8_t> local = LocalHeaderStart(flags, dos, en.Bytes);
    std::vector<uint8_t> ut;
    PutTimestamp(ut, item.Info.MTime);
    local.insert(local.end(), ut.begin(), ut.end());
    Set16(&local[28], static_cast<uint16_t>(ut.size()));
    uint64_t offset = out.Size();
    out.Write(local.data(), local.size());
    std::vector<uint8_t> c;
    Put32(c, kCentralSig);
    Put16(c, en.DosHost ? 0x0014 : 0x031E);
    Put16(c, 20);
    c.insert(c.end(), local.begin() + 6, local.begin() + 30);
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, 0);
    uint32_t mode = item.Info.Mode ? item.Info.Mode : (S_IFDIR | 0755);
    Put32(c, (en.DosHost ? 0 : (mode & 0xFFFF) << 16) | 0x10 | DosAttr(item.Info.Info.Attr));
    Put32(c, offset >= kMax32 ? kMax32 : static_cast<uint32_t>(offset));
    c.insert(c.end(), en.Bytes.begin(), en.Bytes.end());
    c.insert(c.end(), ut.begin(), ut.end());
    Set16(&c[30], static_cast<uint16_t>(ut.size()));
    if (offset >= kMax32) item.Info.Central = PatchCentralOffset(c, offset);
    else item.Info.Central = std::move(c);
    item.Info.Info.PackedSize = 0;
    item.Info.Info.UnpackedSize = 0;
    item.Info.Crc = 0;
    return true;
}

bool TZipBase::CompressData(int source, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[static_cast<size_t>(index)];
    // A ZIP name has a 16-bit length: a longer one is named and left out (the run fails), never cut.
    if (EncodeName(FileName).Bytes.size() + ((item.Info.Info.Attr & 0x10) ? 1 : 0) > 0xFFFF) {
        Report(FileName, "the name does not fit a ZIP entry: it is longer than 65535 bytes", E_INVALIDNAME);
        failed_ = true;   // the run fails whole: no archive without it is put in place
        return false;
    }
    if (item.Info.Info.Attr & 0x10) {
        item.Info.EncryptionMethod = emNone;
        return WriteFolderEntry(out, item) && !GetCancel();
    }
    struct stat st {};
    if (::fstat(source, &st) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    item.Info.Mode = st.st_mode;
    item.Info.MTime = st.st_mtim.tv_sec;

    // Method and level.
    enum { kStore, kDeflate, kBzip2 } method;
    int level = EffectiveLevel();
    if (size == 0) method = kStore;  // an empty file is always stored
    else if (DeflateType == dtDeflateS || CompressMethod == cmStore) method = kStore;
    else if (CompressMethod == cmBz2) method = kBzip2;
    else if (CompressMethod == cmDeflate) method = (level == 0 || InStoreFilesOfType(FileName)) ? kStore : kDeflate;
    else {
        Report(FileName, FileName, E_UNSUPPORTED_METHOD);
        return false;
    }
    int bzBlock = InStoreFilesOfType(FileName) ? 9 : Bzip2BlockSize();

    TEncryptionMethod enc = size == 0 ? emNone : item.Info.EncryptionMethod;
    item.Info.EncryptionMethod = enc;
    if (enc != emNone && Password().empty()) {
        // Asked to encrypt without a password: the entry is left out rather than written in the clear.
        Report(FileName, "no password", E_UNSUPPORTED_PASSWORD);
        return false;
    }
    bool aes = enc == emAes2_128 || enc == emAes2_192 || enc == emAes2_256;
    int strength = enc == emAes2_128 ? 1 : enc == emAes2_192 ? 2 : 3;
    if (aes && Password().size() > 128) {
        // Never written as something weaker than asked: the entry is left out.
        Report(FileName, "", E_PASSWORD_TOO_LONG);
        return false;
    }

    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    bool crcKnown = false;
    if (readBuf_.size() < kReadChunk) readBuf_.resize(kReadChunk);   // kept for the whole pass
    std::vector<uint8_t>& buf = readBuf_;
    if (enc == emZip_V2) {
        // The traditional header carries the CRC's high byte, so the CRC comes first.
        uint64_t off = 0;
        for (;;) {
            size_t n = ReadSome(source, off, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off)));
            if (n == 0) break;
            crc = static_cast<uint32_t>(crc32(crc, buf.data(), static_cast<uInt>(n)));
            off += n;
            if (off >= size) break;
            if (!PackProgress(0, static_cast<int64_t>(size))) return false;
        }
        crcKnown = true;
    }

    // Small files further on are read and deflated ahead on the workers; this entry's own result
    // is used only when it is the same file, unchanged, packed the same way.
    std::shared_ptr<TDeflateAhead::Job> ahead;
    if (method == kDeflate) {
        PlanAhead(list, static_cast<size_t>(index), level);
        if (ahead_) ahead = ahead_->Take(static_cast<size_t>(index));
        if (ahead && !(ahead->Ok && ahead->Level == level && enc != emZip_V2 && SameFileState(ahead->St, st)))
            ahead.reset();
    }

    const bool need64 = size + size / 64 + 65536 >= kMax32;
    EncodedName en = EncodeName(FileName);
    uint32_t dos = GetEntryFileDate(item.Info.Info.Date);
    uint16_t flags = static_cast<uint16_t>((enc != emNone ? 1 : 0) | (en.Utf8Flag ? 0x0800 : 0));

    // First copy of the local header; sizes and CRC follow once the data is written.
    std::vector<uint8_t> local = LocalHeaderStart(flags, dos, en.Bytes);
    size_t zip64At = 0, aesAt = 0;
    if (need64) {
        zip64At = local.size();
        Put16(local, kZip64ExtraId);
        Put16(local, 16);
        Put64(local, 0);
        Put64(local, 0);
    }
    if (aes) {
        aesAt = local.size();
        Put16(local, kAesExtraId);
        Put16(local, 7);
        Put16(local, 2);
        local.push_back('A');
        local.push_back('E');
        local.push_back(static_cast<uint8_t>(strength));
        Put16(local, 0);
    }
    std::vector<uint8_t> ut;
    PutTimestamp(ut, st.st_mtim.tv_sec);
    local.insert(local.end(), ut.begin(), ut.end());
    Set16(&local[28], static_cast<uint16_t>(local.size() - 30 - en.Bytes.size()));
    const uint64_t headerPos = out.Size();
    out.Write(local.data(), local.size());
    const uint64_t prefixPos = out.Size();

    std::unique_ptr<TEntryCipher> cipher;
    if (enc == emZip_V2) cipher = MakeTraditionalCipher(*this, Password(), crc);
    else if (aes) cipher = MakeAesCipher(Password(), strength);
    std::vector<uint8_t> scratch;
    auto sink = [&](const uint8_t* d, size_t n) {
        if (!cipher) {
            out.Write(d, n);
            return;
        }
        scratch.assign(d, d + n);
        cipher->Encrypt(scratch.data(), n);
        out.Write(scratch.data(), n);
    };
    auto writePrefix = [&] {
        if (!cipher) return true;
        auto p = cipher->Prefix();
        if (p.empty()) return false;   // no random bytes: never written without its encryption
        out.Write(p.data(), p.size());
        return true;
    };

    // One pass over the source through the chosen coder; false when cancelled.
    uint64_t read = 0;
    auto pump = [&](auto&& feed, bool crcHere = true) -> bool {
        read = 0;
        uint32_t running = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
        int64_t startDone = bytesDone_;
        while (read < size) {
            size_t n = ReadSome(source, read, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - read)));
            if (n == 0) break;  // the file shrank while it was packed: its entry holds what was read
            if (!crcKnown && crcHere) running = static_cast<uint32_t>(crc32(running, buf.data(), static_cast<uInt>(n)));
            feed(buf.data(), n);
            read += n;
            bytesDone_ = startDone + static_cast<int64_t>(read);
            if (!PackProgress(static_cast<int64_t>(read), static_cast<int64_t>(size))) return false;
        }
        if (!crcKnown && crcHere) crc = running;
        return true;
    };

    if (!writePrefix()) {
        Report(FileName, "no random bytes for the encryption header", E_WRITE);
        return false;
    }
    uint16_t usedMethod = 0;
    bool ok = true;
    int64_t doneBefore = bytesDone_;
    if (method == kDeflate) {
        uint64_t packedOut = 0;
        DeflateWorkers* pool = size > kDeflatePiece ? Workers() : nullptr;
        if (ahead) {
            const std::vector<uint8_t>& packedBytes = ahead->Piece.Out;
            sink(packedBytes.data(), packedBytes.size());
            packedOut = packedBytes.size();
            read = ahead->Piece.DataLen;
            crc = ahead->Piece.Crc;
            bytesDone_ = doneBefore + static_cast<int64_t>(read);
            ok = PackProgress(static_cast<int64_t>(read), static_cast<int64_t>(size));
        } else if (pool) {
            // A large entry is deflated in pieces on the workers (each with the 32 KiB before it as
            // its dictionary); the packed bytes come back here in order and go through the same
            // sink, the encryption included. The CRC is combined from the pieces' CRCs.
            ParallelDeflateEncoder z(*pool, level, sink);
            ok = pump([&](const uint8_t* d, size_t n) { z.Write(d, n); }, false);
            if (ok) {
                z.Finish();
                if (!crcKnown) crc = z.Crc();
            }
            packedOut = z.BytesOut();
        } else {
            std::unique_ptr<IEncoder> z = FindZipMethod(8)->MakeEncoder(level, sink);
            ok = pump([&](const uint8_t* d, size_t n) { z->Write(d, n); });
            if (ok) z->Finish();
            packedOut = z->BytesOut();
        }
        usedMethod = 8;
        if (ok && packedOut >= read) {
            // Not smaller than the file: the entry is stored instead, with a fresh encryption prefix.
            out.Truncate(prefixPos);
            bytesDone_ = doneBefore;
            if (!writePrefix()) return false;
            ok = pump([&](const uint8_t* d, size_t n) { sink(d, n); });
            usedMethod = 0;
        }
    } else if (method == kBzip2) {
        std::unique_ptr<IEncoder> bz = FindZipMethod(12)->MakeEncoder(bzBlock, sink);
        ok = pump([&](const uint8_t* d, size_t n) { bz->Write(d, n); });
        if (ok) bz->Finish();
        usedMethod = 12;
    } else if (!cipher && !crcKnown) {
        ok = PumpSparse(source, size, out, crc, read);
        usedMethod = 0;
    } else {
        ok = pump([&](const uint8_t* d, size_t n) { sink(d, n); });
        usedMethod = 0;
    }
    if (!ok || GetCancel()) return false;
    // A file written while it was read would be stored part old, part new (or cut at its first
    // size): it fails as a read of it, and the archive keeps its other entries.
    if (read != size || !UnchangedSince(source, st)) throw EReadError("the file changed while it was packed");
    if (cipher) {
        auto t = cipher->Trailer();
        out.Write(t.data(), t.size());
    }
    const uint64_t packed = out.Size() - prefixPos;
    const uint64_t unpacked = read;
    if (!need64 && (packed >= kMax32 || unpacked >= kMax32)) {
        Report(FileName, "entry grew past 4 GiB while it was packed", E_WRITE);
        return false;
    }

    // Header completion.
    uint16_t versionNeeded = 20;
    if (need64) versionNeeded = 45;
    if (usedMethod == 12) versionNeeded = 46;
    if (aes) versionNeeded = 51;
    uint16_t storedMethod = aes ? 99 : usedMethod;
    if (usedMethod == 8) flags = static_cast<uint16_t>(flags | DeflateFlags(0));
    uint32_t storedCrc = aes ? 0 : crc;  // AE-2 keeps the CRC out of the headers
    Set16(&local[4], versionNeeded);
    Set16(&local[6], flags);
    Set16(&local[8], storedMethod);
    Set32(&local[14], storedCrc);
    if (need64) {
        Set32(&local[18], kMax32);
        Set32(&local[22], kMax32);
        Set64(&local[zip64At + 4], unpacked);
        Set64(&local[zip64At + 12], packed);
    } else {
        Set32(&local[18], static_cast<uint32_t>(packed));
        Set32(&local[22], static_cast<uint32_t>(unpacked));
    }
    if (aes) Set16(&local[aesAt + 9], usedMethod);
    out.WriteAt(headerPos, local.data(), local.size());

    // Central record.
    const uint64_t offset = headerPos;
    bool big = need64 || offset >= kMax32;
    std::vector<uint8_t> c;
    Put32(c, kCentralSig);
    Put16(c, en.DosHost ? 0x0014 : 0x031E);
    Put16(c, big ? std::max<uint16_t>(versionNeeded, 45) : versionNeeded);
    Put16(c, flags);
    Put16(c, storedMethod);
    Put32(c, dos);
    Put32(c, storedCrc);
    Put32(c, need64 ? kMax32 : static_cast<uint32_t>(packed));
    Put32(c, need64 ? kMax32 : static_cast<uint32_t>(unpacked));
    Put16(c, static_cast<uint16_t>(en.Bytes.size()));
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, 0);
    Put16(c, 0);  // internal attributes
    uint32_t attr = DosAttr(item.Info.Info.Attr);
    Put32(c, en.DosHost ? attr : ((static_cast<uint32_t>(st.st_mode) & 0xFFFF) << 16) | attr);
    Put32(c, offset >= kMax32 ? kMax32 : static_cast<uint32_t>(offset));
    c.insert(c.end(), en.Bytes.begin(), en.Bytes.end());
    std::vector<uint8_t> extra;
    if (need64 || offset >= kMax32) {
        Put16(extra, kZip64ExtraId);
        Put16(extra, 0);
        if (need64) {
            Put64(extra, unpacked);
            Put64(extra, packed);
        }
        if (offset >= kMax32) Put64(extra, offset);
        Set16(&extra[2], static_cast<uint16_t>(extra.size() - 4));
    }
    if (aes) extra.insert(extra.end(), local.begin() + static_cast<long>(aesAt), local.begin() + static_cast<long>(aesAt + 11));
    extra.insert(extra.end(), ut.begin(), ut.end());
    Set16(&c[30], static_cast<uint16_t>(extra.size()));
    c.insert(c.end(), extra.begin(), extra.end());
    item.Info.Central = std::move(c);
    item.Info.Crc = crc;
    item.Info.Info.PackedSize = static_cast<int64_t>(packed);
    item.Info.Info.UnpackedSize = static_cast<int64_t>(unpacked);
    item.Info.Offset = static_cast<int64_t>(offset);
    return true;
}

}  // namespace vexlo::archive

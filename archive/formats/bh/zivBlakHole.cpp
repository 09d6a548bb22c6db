/*
 * Writes BH archives: it walks the entries of an old archive, carries them over under new names
 * where asked, and packs new files. ReadFirstHeader has to come first, because it opens the old
 * stream and empties the table, keyed by header offset, that ReadHeaderAt fills and that size
 * queries and renaming copies look up. A new file gets a provisional header, then its data, packed
 * or stored and encrypted if there is a password; the header is written again once the sizes and
 * the method are known.
 */
#include "archive/formats/bh/zivBlakHole.h"

#include "archive/codecs/Bzip2Encoder.h"
#include "archive/codecs/DeflateEncoder.h"
#include "archive/codecs/LzhEncoder.h"
#include "archive/crypto/zivCrypt.h"
#include "platform/SystemErrors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace vexlo::archive {

namespace {

constexpr size_t kReadChunk = 1 << 16;
// The fuse method: LZH with a 16 KB window, coded as method 3 (which readers take up to 32 KB).
constexpr LzhEncoder::Params kFuse{14, 5};

}  // namespace

TBlakHole::TBlakHole() {
    SupportedMethods = (1u << cmStore) | (1u << cmDeflate) | (1u << cmFuse) | (1u << cmBz2);
    arcType_ = atBh;
    CompressMethod = cmDeflate;
    ownDefaultExt_ = ".bh";
    defaultExt_ = ".bh";
}

TBlakHole::~TBlakHole() = default;

bool TBlakHole::ReadFirstHeader(TArchiveInput& old, THeaderItem& item) {
    oldEntries_.clear();
    oldStream_ = std::make_unique<TFileStream32>(archiveFile_, fmOpenRead | fmShareDenyWrite);
    if (oldStream_->Handle < 0) throw EReadError("cannot open the archive");
    NextHeaderPos = ArchiveOffset >= 0 ? ArchiveOffset : 0;
    HeaderPos = NextHeaderPos;
    return ReadHeaderAt(old, item);
}

bool TBlakHole::ReadHeaderAt(TArchiveInput& old, THeaderItem& item) {
    TBhEntry e;
    const BhStep step = ReadBhEntry(oldStream_.get(), HeaderPos, int64_t(old.Size()), TranslateOemChar, e);
    // A header that could not be read is a read error, and never the end of the old archive.
    CheckOldArchiveReads(oldStream_.get());
    if (step == BhStep::End) {
        NextHeaderPos = 0;
        return false;
    }
    // A damaged entry is never carried into a new archive.
    if (step == BhStep::Broken) throw EReadError("bad header");
    item.Name = e.Name;
    item.Info.RawName = e.RawName;
    item.Info.OldOffset = e.HeaderPos;
    item.Info.Info.PackedSize = e.Packed;
    item.Info.Info.UnpackedSize = e.Unpacked;
    item.Info.Info.Date = e.DosTime;
    // A name ending in a slash makes the entry a folder, whatever attributes its header stored.
    item.Info.Info.Attr = e.IsDir() ? 0x10 : e.Attr;
    item.Info.Crc = e.Crc;
    oldEntries_[e.HeaderPos] = e;
    NextHeaderPos = e.NextPos;
    return true;
}

// The size is the entry's whole span in the old file, not just its data: a 37-byte header, a name
// of 8 and 100 packed bytes give 145.
uint64_t TBlakHole::GetPackedSize(TArchiveInput&, const TCompressFileInfo& info) {
    auto it = oldEntries_.find(info.OldOffset);
    if (it == oldEntries_.end()) throw EReadError("unknown entry");
    return uint64_t(it->second.NextPos - it->second.HeaderPos);
}

bool TBlakHole::EncodeName(const std::string& name, std::string& bytes) {
    bool utf8 = false;
    bytes = AnsiToOemEntryName(name, TranslateOemChar, utf8);
    for (char& c : bytes)
        if (c == '/') c = '\\';
    // Header and name together have to fit a 16-bit size field, which leaves 65498 bytes for the
    // name.
    if (bytes.empty() || bytes.size() > 65535 - kBhHeaderSize) {
        Report(name, "the name does not fit a BH header", E_INVALIDNAME);
        return false;
    }
    return true;
}

// Builds the fixed part and the name. The extra field is entered only as a length, and its bytes
// are the caller's to write. Offsets 29 to 32 stay zero.
std::vector<uint8_t> TBlakHole::Header(uint8_t flags, uint8_t method, uint32_t date, uint32_t packed,
                                       uint32_t unpacked, uint32_t crc, uint16_t attr, const std::string& name,
                                       uint16_t extra) const {
    std::vector<uint8_t> h(kBhHeaderSize + name.size());
    PutLE32(h.data(), kBhSignature);
    const size_t total = kBhHeaderSize + name.size() + extra;
    // An extra field can push the sum past 16 bits, and it is then held at 65535. ReadBhEntry
    // still reads such an entry, as it only wants this field to be nonzero and takes the lengths
    // from offsets 33 and 35.
    PutLE16(h.data() + 4, uint16_t(total > 0xFFFF ? 0xFFFF : total));
    h[6] = kBhHeaderSize;
    h[7] = kVersion;
    h[8] = kVersion;
    h[9] = flags;
    h[10] = method;
    PutLE32(h.data() + 11, date);
    PutLE32(h.data() + 15, packed);
    PutLE32(h.data() + 19, unpacked);
    PutLE32(h.data() + 23, crc);
    PutLE16(h.data() + 27, attr);
    PutLE16(h.data() + 33, uint16_t(name.size()));
    PutLE16(h.data() + 35, extra);
    memcpy(h.data() + kBhHeaderSize, name.data(), name.size());
    return h;
}

// An old entry under a new name: its header with the new name, then its extra field and data.
void TBlakHole::CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    auto it = oldEntries_.find(item.Info.OldOffset);
    if (it == oldEntries_.end()) throw EReadError("unknown entry");
    const TBhEntry& e = it->second;
    std::string bytes;
    // A new name that cannot be stored does not lose the entry, which is handed to CopyEntryBytes
    // instead.
    if (!EncodeName(item.Name, bytes)) {
        CopyEntryBytes(old, out, index, list);
        return;
    }
    // Starting from the old header keeps the method, flags, sizes and CRC, which still describe
    // the copied data. Only the name length and the total size change.
    std::vector<uint8_t> h(e.Header, e.Header + kBhHeaderSize);
    PutLE16(h.data() + 33, uint16_t(bytes.size()));
    const size_t total = kBhHeaderSize + bytes.size() + e.ExtraLen;
    PutLE16(h.data() + 4, uint16_t(total > 0xFFFF ? 0xFFFF : total));
    h.insert(h.end(), bytes.begin(), bytes.end());
    item.Info.Offset = int64_t(out.Size());
    out.Write(h.data(), h.size());
    // The source position uses the old name's length. Packed already includes an encryption
    // header, so encrypted data moves over as it is and needs no password.
    out.CopyFromFd(old.Handle(), uint64_t(e.HeaderPos + kBhHeaderSize + e.NameLen), uint64_t(e.ExtraLen) + e.Packed,
                   [this](uint64_t) { return PackProgress(0, 0); });
}

bool TBlakHole::CompressData(int source, TTempFileStream& out, int index, THeaderList& list) {
    THeaderItem& item = list[size_t(index)];
    const uint32_t date = GetEntryFileDate(item.Info.Info.Date);
    std::string name;
    // A folder is a header without data. The slash added to its name is what marks it as a folder
    // when the archive is read back.
    if (item.Info.Info.Attr & 0x10) {
        std::string folder = RemoveDirTail(FileName);
        if (folder.empty() || !EncodeName(folder + "/", name)) return false;
        const auto h = Header(0, 0, date, 0, 0, 0, 0x10, name, 0);
        out.Write(h.data(), h.size());
        return !GetCancel();
    }
    struct stat st {};
    if (::fstat(source, &st) != 0) throw EReadError(vexlo::platform::SystemErrorText(errno));
    const uint64_t size = uint64_t(st.st_size);
    // The size fields have 32 bits, so 4294967295 bytes is the largest file accepted.
    if (size >= (uint64_t(1) << 32)) {
        Report(item.Info.FullName, "files of 4 GiB or more do not fit a BH header", E_INVALIDARC);
        return false;
    }
    if (!EncodeName(FileName, name)) return false;
    uint16_t attr = uint16_t(item.Info.Info.Attr & 0xFFFF & ~0x10);
    if (attr == 0) attr = 0x20;
    const std::string& password = Password();
    // An empty file stays unencrypted: it has no packed bytes, while ReadBhEntry demands at least
    // 12 from an entry with the encrypted flag.
    const bool encrypt = !password.empty() && size > 0;
    std::vector<uint8_t> buf(kReadChunk);
    // Each pass counts its progress from this value, so a file that is read two or three times
    // adds its size to bytesDone_ only once.
    const int64_t startDone = bytesDone_;
    uint64_t read = 0;
    uint32_t crc = 0;
    // Reads the file once, handing every block to `feed`; the CRC-32 of what was read comes along.
    auto pump = [&](const std::function<void(const uint8_t*, size_t)>& feed) -> bool {
        crc = uint32_t(crc32(0, nullptr, 0));
        read = 0;
        while (read < size) {
            const size_t n = ReadSomeAt(source, read, buf.data(), size_t(std::min<uint64_t>(buf.size(), size - read)));
            if (n == 0) break;   // the file shrank while it was packed: its entry holds what was read
            crc = uint32_t(crc32(crc, buf.data(), uInt(n)));
            feed(buf.data(), n);
            read += n;
            bytesDone_ = startDone + int64_t(read);
            if (!PackProgress(int64_t(read), int64_t(size))) return false;
        }
        return true;
    };
    uint8_t encHeader[12] = {};
    TSeedKeyRecord afterHeader{};
    if (encrypt) {
        // The encryption header carries the CRC's high byte: the file is read once for it.
        if (!pump([](const uint8_t*, size_t) {})) return false;
        if (!MakeEncryptionHeader(DataKeys, SeedDataKeys, password, crc, encHeader)) {
            Report(item.Info.FullName, "no random bytes for the encryption header", E_INVALIDARC);
            return false;
        }
        // The key state just behind the encryption header is needed again if the packed data is
        // thrown away and the file is encrypted a second time as stored data.
        afterHeader = DataKeys;
    }
    const uint64_t headerPos = out.Size();
    // Holds the place until the method, CRC and packed size are known. The final header has the
    // same name and extra length, hence the same size, so writing it over this one leaves the data
    // untouched.
    auto header = Header(0, 0, date, 0, uint32_t(size), 0, attr, name, 0);
    out.Write(header.data(), header.size());
    if (encrypt) out.Write(encHeader, 12);
    const uint64_t dataPos = out.Size();
    std::vector<uint8_t> cipher;
    auto emit = [&](const uint8_t* d, size_t n) {
        if (!encrypt) {
            out.Write(d, n);
            return;
        }
        // The block arrives as const, so it is encrypted in a copy. The keys advance with every
        // byte, which means blocks must come through here in file order.
        cipher.assign(d, d + n);
        DataKeys.Encrypt(cipher.data(), n);
        out.Write(cipher.data(), n);
    };
    uint8_t method = 0, flags = 0;
    const int level = EffectiveLevel();
    const bool store = size == 0 || CompressMethod == cmStore || InStoreFilesOfType(FileName);
    bool packed = false;
    if (!store) {
        std::unique_ptr<IEncoder> enc;
        LzhEncoder* lzh = nullptr;
        if (CompressMethod == cmFuse) {
            LzhEncoder::Options opt;
            opt.giveUpWhenNotSmaller = false;
            auto l = std::make_unique<LzhEncoder>(kFuse, emit, opt);
            // Ownership goes to enc; this pointer only keeps Unpackable within reach and is valid
            // as long as enc lives.
            lzh = l.get();
            enc = std::move(l);
            method = 3;
        } else if (CompressMethod == cmBz2) {
            enc = std::make_unique<Bzip2Encoder>(level < 1 ? 9 : std::min(level, 9), emit);
            method = 12;
        } else {
            enc = std::make_unique<DeflateEncoder>(level, emit);
            method = 8;
        }
        if (!pump([&enc](const uint8_t* d, size_t n) { enc->Write(d, n); })) return false;
        enc->Finish();
        // Packing must save at least one byte: 100 bytes that pack to 100 are cut off again and
        // stored. The comparison comes after Finish, when the encoder's last output has been
        // written.
        if (!(lzh && lzh->Unpackable()) && out.Size() - dataPos < read) {
            packed = true;
            // The type sits in bits 1 and 2: a value of 2 gives 4, or 5 once the encrypted bit is
            // added below.
            if (method != 3 || encrypt) flags = uint8_t((DeflateType & 3) << 1);
        } else {
            out.Truncate(dataPos);
            if (encrypt) DataKeys = afterHeader;
        }
    }
    if (!packed) {
        method = 0;
        // This pass sets the CRC and the byte count afresh, so the final header describes what was
        // stored even if the file changed length in between.
        if (!pump(emit)) return false;
    }
    if (encrypt) flags |= 1;
    // The encryption header lies in front of dataPos but belongs to the packed size: 100 bytes of
    // data are recorded as 112.
    const uint32_t packedSize = uint32_t(out.Size() - dataPos + (encrypt ? 12 : 0));
    header = Header(flags, method, date, packedSize, uint32_t(read), read ? crc : 0, attr, name, 0);
    out.WriteAt(headerPos, header.data(), header.size());
    item.Info.Crc = read ? crc : 0;
    item.Info.Info.UnpackedSize = int64_t(read);
    item.Info.Info.PackedSize = int64_t(packedSize);
    return !GetCancel();
}

// Also lets go of the old archive's stream, so ReadHeaderAt cannot be used again until
// ReadFirstHeader has opened a new one.
bool TBlakHole::FinishArchive(TArchiveInput*, TTempFileStream&, THeaderList&) {
    // The archive ends with its last entry: nothing more is written, and that is success.
    oldStream_.reset();
    return true;
}

}  // namespace vexlo::archive

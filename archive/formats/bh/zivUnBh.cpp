#include "archive/formats/bh/zivUnBh.h"

#include "archive/codecs/BZip2Decoder.h"
#include "archive/codecs/LzhDecoder.h"
#include "archive/codecs/ZlibInflate.h"
#include "archive/crypto/zivCrypt.h"
#include "archive/formats/common/EntryData.h"

namespace vexlo::archive {

TUnBh::TUnBh() = default;
TUnBh::~TUnBh() = default;

void TUnBh::ExtractArchive(TStream32*& inStream, TStream32*&) {
    headers_.clear();
    TStream32* out = nullptr;
    if (ReadDirectory(inStream) > 0) {
        BytesLeft = TotalUnpackedSize;
        TotalBytes = TotalUnpackedSize;
        TBhEntry e;
        for (int64_t pos : headers_) {
            if (GetCancel()) break;
            if (ReadBhEntry(inStream, pos, ArchiveSize, TranslateOemChar, e) != BhStep::Entry) {
                DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
                break;
            }
            try {
                ExtractEntry(inStream, out, e);
            } catch (const std::exception&) {
                FinishOutput(false);
            }
        }
    }
    headers_.clear();
}

int TUnBh::ReadDirectory(TStream32* in) {
    int64_t pos = ArchiveOffset < 0 ? 0 : ArchiveOffset;
    const std::vector<std::string> all{"*"};
    TBhEntry e;
    while (!GetCancel()) {
        const BhStep step = ReadBhEntry(in, pos, ArchiveSize, TranslateOemChar, e);
        if (step == BhStep::End) break;
        if (step == BhStep::Broken) {
            DoError(archiveFile_, "", archiveFile_, E_BADHEADER);
            break;
        }
        if (MatchesFileSpec(e.Name, FileSpec.empty() ? all : FileSpec, RecurseDirs, ExcludeSpec)) {
            headers_.push_back(pos);
            if (e.DosTime > MaxFileDate) MaxFileDate = e.DosTime;
            TotalPackedSize += e.Encrypted() ? e.Packed - 12 : e.Packed;
            TotalUnpackedSize += e.Unpacked;
        }
        pos = e.NextPos;
    }
    return int(headers_.size());
}

bool TUnBh::CheckPassword(uint8_t* header) {
    if (!current_) return false;
    return CheckEncryptionHeader(DataKeys, SeedDataKeys, header, current_->Flags, current_->Crc, password_,
                                 current_->DosTime);
}

void TUnBh::ExtractEntry(TStream32* in, TStream32*& out, const TBhEntry& e) {
    const bool enc = e.Encrypted();
    BeginEntryFields(*this, e.Name, e.Method == 2 ? 8 : e.Method, enc ? e.Packed - 12 : e.Packed, e.Unpacked,
                     e.DosTime, enc);
    if (!TakeEntryName(*this, e.Name)) return;
    if (e.IsDir()) {
        if (CanExtractEntry(true)) MakeFolderEntry(*this);
        return;
    }
    std::unique_ptr<IDecoder> dec;
    switch (e.Method) {
    case 0: dec = std::make_unique<StoredCopy>(); break;
    case 1: dec = std::make_unique<LzhDecoder>(LzhDecoder::kBh1); break;
    case 3: dec = std::make_unique<LzhDecoder>(LzhDecoder::kBh3); break;
    case 2: case 8: dec = std::make_unique<ZlibInflater>(); break;
    case 12: dec = std::make_unique<BZip2Decoder>(); break;
    default: break;
    }
    if (!dec) {
        DoError(FileName, "", archiveFile_, E_UNSUPPORTED_METHOD);
        EntryDoneProgress(EntryInfo);
        return;
    }
    if (enc) {
        // The 12-byte header tells the password; without one that passes the entry is passed over.
        EncryptionExtra = TEncryptionExtra{};
        current_ = &e;
        in->Seek(e.DataPos, soFromBeginning);
        const bool ok = !NoPassword && GetPassword(in);
        current_ = nullptr;
        if (!ok) {
            NoPassword = NoPassword || !OnGetPassword;
            if (OnBadPassword) {
                bool cancel = false;
                OnBadPassword(this, EntryName, cancel);
                if (cancel) SetCancel(true);
            }
            DoError(FileName, "", archiveFile_, E_PASSWORDFAILED);
            EntryDoneProgress(EntryInfo);
            return;
        }
        if (e.Version < 3) InitKeys(DataKeys, SeedDataKeys, Password());
    }
    if (!BeginFileOutput(out)) return;
    Crc32Val = CrcMask;
    TEntryData data(*this, in, out, 32, e.Unpacked);
    if (enc) data.Decipher = [this](uint8_t* b, size_t n) { DataKeys.Decrypt(b, n); };
    const int64_t packed = enc ? int64_t(e.Packed) - 12 : e.Packed;
    bool ok;
    if (e.Unpacked == 0) {
        ok = true;
    } else if (e.Method == 0 && packed != int64_t(e.Unpacked)) {
        ok = false;
    } else {
        data.Start(enc ? e.DataPos + 12 : e.DataPos, packed);
        ok = data.Decode(*dec, e.Unpacked);
    }
    if (!ok) FailEntry();
    RestoreFileInfo(out, FileName, e.DosTime, e.Attr & 0x01 ? 0x21 : 0x20);
    EndEntry(32, e.Crc);
}

}  // namespace vexlo::archive

/*
 * Carries one entry's bytes from the archive through a decoder to the output, and prepares the
 * reader's fields, name and folders for it. Start sets the position and the packed budget and has
 * to come before Decode, which gives the decoder Read as its source and Write as its sink. Read
 * draws down PackedLeft, while Write draws down BytesLeft and moves the progress.
 */
#include "archive/formats/common/EntryData.h"

#include <algorithm>

namespace vexlo::archive {

void TEntryData::Start(int64_t dataPos, int64_t packed) {
    in_->Seek(dataPos, soFromBeginning);
    r_.PackedLeft = packed;
    written_ = 0;
}

size_t TEntryData::Read(uint8_t* buf, size_t cap) {
    // With 100 packed bytes left and a cap of 4096 this asks for 100; at zero left the decoder
    // gets 0 without the stream being touched.
    const size_t want = size_t(std::min<int64_t>(int64_t(cap), r_.PackedLeft));
    if (want == 0) return 0;
    const uint32_t failed = in_ ? in_->ReadErrors : 0;
    const int64_t at = in_ ? in_->GetPosition() : -1;
    const int got = r_.ReadProc(in_, buf, false, 0, int(want));
    // A bad block inside the entry's data is a read error of the archive, not wrong data.
    if (in_ && in_->ReadErrors != failed) r_.ReportEntryReadError(in_, at + std::max(got, 0));
    if (got <= 0) return 0;
    r_.PackedLeft -= got;
    if (Decipher) Decipher(buf, size_t(got));
    return size_t(got);
}

bool TEntryData::Write(const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        // The count goes out as an int, so a larger block is split: 3 GiB takes three calls of 1
        // GiB.
        const int part = int(std::min<size_t>(n - done, size_t(1) << 30));
        if (r_.WriteToOutput(out_, const_cast<uint8_t*>(p + done), crcMode_, part, true) != part) return false;
        done += size_t(part);
    }
    // Counted only once the whole block is out; a refused part returns earlier and leaves written_
    // and BytesLeft as they were.
    written_ += n;
    r_.BytesLeft -= int64_t(n);
    r_.UpdateProgress(int64_t(written_), unpacked_, r_.TotalUnpackedSize);
    r_.ProcessMessages();
    return true;
}

bool TEntryData::Decode(IDecoder& decoder, uint64_t limit) {
    const CodecResult res = decoder.Run([this](uint8_t* b, size_t cap) { return Read(b, cap); },
                                        [this](const uint8_t* p, size_t n) { return Write(p, n); }, limit,
                                        &r_.Cancel);
    if (res.status == CodecStatus::WriteFailed) r_.DoError(r_.EntryName, "", r_.ArchiveFile(), E_WRITE);
    return res.ok() && res.bytesOut == limit && !r_.GetCancel();
}

void BeginEntryFields(TDecompressClass& r, const std::string& name, uint32_t method, int64_t packed, int64_t unpacked,
                      uint32_t dosTime, bool encrypted) {
    r.EntryInfo = TEntryInfo{};
    r.EntryInfo.Flags = encrypted ? 1 : 0;
    r.EntryInfo.Method = method;
    r.EntryInfo.PackedSize = packed;
    r.EntryInfo.UnpackedSize = unpacked;
    r.PackedSize = packed;
    r.UnpackedSize = unpacked;
    r.EntryDosDate = dosTime;
    r.FileDateTime = r.ConvertDate(dosTime);
    r.EntryName = name;
    r.EntryHost = -1;
    r.EntryEncrypted = encrypted;
    r.PasswordFailed = false;
}

bool TakeEntryName(TDecompressClass& r, const std::string& name) {
    if (!r.IsNormalMode()) {
        r.FileName = name;
        return true;
    }
    r.SetFileName(name);
    if (!r.FileName.empty()) return true;
    r.DoError(name, "", r.ArchiveFile(), E_INVALIDNAME);
    // Uses EntryInfo, so BeginEntryFields must already have filled it for this entry.
    r.EntryDoneProgress(r.EntryInfo);
    return false;
}

void MakeFolderEntry(TDecompressClass& r) {
    if (!r.IsNormalMode() || !r.CreateStoredDirs) return;
    std::string base, rel;
    SplitOutputPath(r.ExtractDir, RemoveDirTail(r.FileName), base, rel);
    if (r.MakeOutputDirs(base, rel) != 0) r.DoError(r.FileName, "", r.ArchiveFile(), E_MKDIR);
}

}  // namespace vexlo::archive

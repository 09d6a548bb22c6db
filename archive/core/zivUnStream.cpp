#include "archive/core/zivUnStream.h"

#include "archive/core/AllocationWatch.h"
#include "archive/core/ExtractPath.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/tar/zivUnTar.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace vexlo::archive {

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Decodes the first block only: the decoded data is a tar archive when it starts with a header.
bool TUnStream::StartsWithTar(TStream32* in) {
    uint8_t block[512];
    size_t got = 0;
    std::string why;
    std::atomic<unsigned>* failures = CurrentAllocationCounter();
    const unsigned failedBefore = failures ? failures->load(std::memory_order_relaxed) : 0;
    in->Seek(0, soFromBeginning);
    const CodecStatus status = Decode(in,
                                      [&](const uint8_t* p, size_t n) {
                                          const size_t take = std::min(n, sizeof block - got);
                                          std::memcpy(block + got, p, take);
                                          got += take;
                                          return got < sizeof block;
                                      },
                                      why);
    // Memory that was not there while the head was decoded ends the run here, before anything is
    // written: the input is never taken for something else (its decoded tar written whole as one
    // file) for want of memory.
    if (status == CodecStatus::NoMemory || (failures && failures->load(std::memory_order_relaxed) != failedBefore)) {
        if (status == CodecStatus::NoMemory && !failures) CountAllocationFailure();
        throw std::bad_alloc();
    }
    in->Seek(0, soFromBeginning);
    return got == sizeof block && HeadIs(atTar, block, sizeof block);
}

std::string TUnStream::OutputName(TStream32* in) {
    entryMTime_ = 0;
    std::string stored = StoredEntryName(in);
    // Only the last component of a stored name counts: it can never name another folder.
    std::string name = GetFileName(SafeRelativePath(stored, false));
    // A stored name is tidied as the archive's own name is (data.tgz, backup_tar: *.tar).
    name = name.empty() ? TidyName(GetFileName(archiveFile_)) : TidyName(name);
    // A stored name that tried to leave the target folder is said, as the archive readers say it.
    if (IsNormalMode())
        if (const char* why = UnsafeNameReason(stored, false))
            Warn(stored, "extracted as \"" + name + "\": the stored name has " + why);
    return name;
}

CodecStatus TUnStream::DecodeFromStart(TStream32* in, const CodecWriteFn& write, std::string& why) {
    in->Seek(0, soFromBeginning);
    return Decode(in, write, why);
}

void TUnStream::ExtractArchive(TStream32*& inStream, TStream32*& outStream) {
    TStream32* in = inStream;
    if (!in) return;
    TotalPackedSize = TotalUnpackedSize = TotalBytes = ArchiveSize;
    BytesLeft = ArchiveSize;
    const std::string name = OutputName(in);
    EntryName = name;
    EntryHost = 3;
    EntryInfo = TEntryInfo{};
    EntryInfo.PackedSize = EntryInfo.UnpackedSize = ArchiveSize;
    if (IsNormalMode()) {
        SetFileName(name);
        if (FileName.empty()) {
            DoError(name, "", archiveFile_, E_INVALIDNAME);
            return;
        }
        if (FileName == archiveFile_ || SameFile(FileName, archiveFile_)) {
            DoError(FileName, "", archiveFile_, E_SAMENAMES);
            return;
        }
    } else {
        FileName = name;
    }

    if (IsNormalMode() && NestedTar && StartsWithTar(in)) {
        // The tar inside is unpacked straight from the decoder's output.
        ProcessedCount = ExtractNestedTar(
            *this, [this, in](const CodecWriteFn& write, std::string& why) { return DecodeFromStart(in, write, why); },
            [in]() { return in->GetPosition(); });
        return;
    }

    in->Seek(0, soFromBeginning);
    if (!CanExtractEntry(false)) {
        SkipEntryProgress(EntryInfo);
        return;
    }
    if (!CreateOutputFile(outStream, FileName, EntryName)) {
        if (IsNormalMode()) {
            DoError(FileName, "", archiveFile_, E_OPEN);
            --ProcessedCount;
        }
        SkipEntryProgress(EntryInfo);
        return;
    }
    std::string why;
    uint64_t written = 0;
    TStream32*& out = outStream;
    failCode_ = 0;
    const CodecStatus status = Decode(in,
                                      [&](const uint8_t* p, size_t n) {
                                          if (out && WriteToOutput(out, const_cast<uint8_t*>(p), 32, int(n), true) != int(n))
                                              return false;
                                          written += n;
                                          ProcessMessages();
                                          return !GetCancel();
                                      },
                                      why);
    if (status != CodecStatus::Ok) {
        FailEntry();
        if (status != CodecStatus::Cancelled)
            DoError(FileName, why.empty() ? CodecStatusText(status) : why, VolumeName, failCode_ ? failCode_ : E_CORRUPT);
    }
    if (outFile_ && out == outFile_.get()) {
        // The stored time when there is one, else the archive's own. The file takes the permission
        // bits of the compressed file (it was made with its source's): a private file stays private.
        struct stat st;
        const bool haveArchive = stat(archiveFile_.c_str(), &st) == 0;
        if (entryMTime_ > 0) outFile_->SetTimes(entryMTime_);
        else if (haveArchive) outFile_->SetTimes(st.st_mtim.tv_sec);
        if (haveArchive && RestoreFileAttr) outFile_->SetMode(st.st_mode & 0777);
        if (!outFile_->CloseFile()) DoError(FileName, "", VolumeName, E_CLOSE);
    }
    out = nullptr;
    if (!IsNormalMode()) FileName = EntryName;
    Crc32Val = 0;
    EndEntry(32, 0);
}

}  // namespace vexlo::archive

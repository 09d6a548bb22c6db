// TTar: the tar writer on the writer base. New entries are ustar headers with GNU long-name and
// long-link records for names over 100 bytes and base-256 sizes from 8 GiB on; the archive ends
// with two zero records. An old archive is read through the tar walk (the base's header readers);
// kept entries are copied byte for byte, renamed ones get new headers in front of their data.
#pragma once

#include "archive/core/zivCompBase.h"
#include "archive/formats/tar/TarRecords.h"


namespace vexlo::archive {

class TTar : public TCompBase {
public:
    TTar();

protected:
    int GetHeadSize() override { return int(kTarBlock); }
    // New entries keep no copy of their header in the list: nothing reads it back for a tar entry,
    // and a copy per file costs a tree of small files much of its scan.
    uint8_t* GetHeadPtr() override { return nullptr; }
    int GetLocalHeadSize() override { return int(kTarBlock); }
    bool ReadHeaderAt(TArchiveInput& old, THeaderItem& item) override;
    uint64_t GetPackedSize(TArchiveInput& old, const TCompressFileInfo& info) override;
    void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) override;
    void WriteArchiveEnd(TTempFileStream& out) override;
    bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) override;

private:
    // The entry of the old archive at an offset, through the tar walk (EReadError when damaged).
    TTarEntry OldEntry(TArchiveInput& old, int64_t offset);
    // A file below half the write buffer that still has the size the scan found: its header and
    // data go into the temporary archive's buffer in one piece, the data read in place, and the
    // scan's mode and time serve the header without another stat. The file is read asking for one
    // byte more than the scan found; only a read that ends exactly there counts. False, with
    // nothing written, for a file that grew, shrank or could not be read: the caller then asks
    // the open file itself.
    bool PackAsScanned(int source, TTempFileStream& out, const std::string& name, const THeaderItem& item);
};

}  // namespace vexlo::archive

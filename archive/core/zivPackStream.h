// TPackStream: the frame of the writers of single-stream kinds (gzip, bzip2): one file becomes one
// compressed file. It replaces the writer base's packing pass: the first FileSpec entry names the
// file; the archive is written into a temporary file beside it and renamed into place only when
// complete (an old archive of that name is replaced whole).
#pragma once

#include "archive/core/zivCompBase.h"

#include <sys/stat.h>

namespace vexlo::archive {

class TPackStream : public TCompBase {
public:
    int Compress() override;

protected:
    // Writes the whole compressed file for `size` bytes of the open file `fd`.
    virtual bool PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) = 0;
    // Packs the open file `fd` (the file `source`, described by `st`) into a temporary file beside
    // `target`, renamed over it only when complete: an old target stays whole after a failure or
    // Esc. `createError` is the code reported when the temporary cannot be made.
    bool PackInto(const std::string& target, const std::string& source, int fd, const struct stat& st, int createError);

    // The base pass is not used by these writers.
    int GetHeadSize() override { return 0; }
    bool ReadOldArchive(TArchiveInput&, THeaderList&) override { return false; }
    void CopyOldEntry(TArchiveInput&, TTempFileStream&, int, THeaderList&) override {}
    bool CompressData(int, TTempFileStream&, int, THeaderList&) override { return false; }
    void WriteArchiveEnd(TTempFileStream&) override {}
    bool FinishArchive(TArchiveInput*, TTempFileStream&, THeaderList&) override { return true; }
};

}  // namespace vexlo::archive

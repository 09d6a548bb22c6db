// TUnRar: the RAR reader (RAR 4 and RAR 5, self-extracting archives, volume sets), and
// ListRarArchive, the lister's RAR listing. Both go through TRarWalk (libarchive underneath).
// The reader writes through the engine's output path (safe names, temporary files renamed over
// the target only when the entry was read completely); symbolic links become plain files that
// hold the link text.
#pragma once

#include "archive/core/zivBase_Reader.h"

#include <cstdint>
#include <string>

namespace vexlo::archive {

class TRuzOV;

class TUnRar : public TUnBase {
public:
    TUnRar();
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    // The position of the archive's first header (self-extractors: after the program).
    int64_t StartOffset = 0;
    int64_t ArchiveUnpackedTotal = 0;
};

// Lists a RAR archive for the lister: OnReadBegin, OnRead, OnReadEnd per selected entry with
// the entry fields filled in the lister; FileCount and the totals are left in the lister.
// Answers the number of selected entries.
int ListRarArchive(TRuzOV& lister);

}  // namespace vexlo::archive

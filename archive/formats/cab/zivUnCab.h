// TUnCab: the cabinet reader (plain cabinets, cabinets behind a program stub, sets of cabinets),
// and ListCabArchive, the lister's cabinet listing. Both go through TCabWalk (libmspack
// underneath); output goes through the engine's write path, so a failed write or a Cancel stops
// the decoder.
#pragma once

#include "archive/core/zivBase_Reader.h"

namespace vexlo::archive {

class TRuzOV;

class TUnCab : public TUnBase {
public:
    TUnCab();
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;
};

// Lists a cabinet (and the rest of its set) for the lister; answers the entries reported.
int ListCabArchive(TRuzOV& lister);

}  // namespace vexlo::archive

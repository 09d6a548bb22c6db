// ZIP method 1 (shrink): LZW of 9 to 13 bits whose table is thinned by partial clears.
//
// Code 256 is a control code followed by 1 (one bit wider) or 2 (partial clear: every code that
// no other code extends is freed, and freed codes are reused lowest first). The writer adds the
// string that follows a clear even when its prefix was just freed: such an orphan keeps naming
// that code and means whatever the code means once it is given out again. The stream has no end
// code: decoding stops at the declared unpacked size, so pad bits never become output.
//
// Limits: control values other than 1 and 2, a width above 13, a first code that is not a
// literal and chains deeper than the table (a loop) are BadData.
#pragma once

#include "archive/codecs/Codec.h"

namespace vexlo::archive {

class Unshrink : public IDecoder {
public:
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;
};

}  // namespace vexlo::archive

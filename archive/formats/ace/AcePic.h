// The PIC mode (7) of the blocked ACE coding: rows of Wd bytes made of P interleaved planes
// (byte q of a row belongs to plane q mod P), each pixel predicted from its neighbours in the row
// above and to its left, the error coded as a signed Rice number whose parameter follows the
// pixel's context. Planes after the first may code their bytes as differences to the plane
// before (plain or scaled by 11/16).
#pragma once

#include "archive/formats/ace/AceBits.h"

#include <cstdint>
#include <vector>

namespace vexlo::archive {

class AcePicDecoder {
public:
    // A mode instruction switched to PIC from another mode: reads the row width Wd and the plane
    // count P, and starts with fresh contexts and a zero row above. False on damage: Wd = 0 or
    // P = 0 (no row could make progress or hold a pixel), sizes beyond any sensible picture, or
    // bits past the end of the input.
    bool Enter(AceBitReader& in);

    // One stretch: rows until a row's start bit is 0 (a mode instruction follows; its fields go
    // into `next`: Instruction) or until `remaining` bytes were emitted (Limit; the rest of the
    // last row is dropped). Corrupt: plane kind 3, bits past the end, an impossible instruction.
    AceStop Run(AceBitReader& in, uint64_t remaining, const AceEmit& emit, AceModeInstruction& next);
    // After a failed Enter or Corrupt: what was wrong, in words.
    const char* Why() const { return why_; }

private:
    struct Context {
        uint32_t uses = 0;
        uint32_t choice = 0;
        uint64_t magnitude = 4;
        uint32_t score[4] = {};
    };
    bool Row(AceBitReader& in);

    uint32_t width_ = 0;
    uint32_t planes_ = 0;
    std::vector<uint8_t> above_;   // the previous row, width_ + planes_ bytes
    std::vector<uint8_t> row_;
    std::vector<Context> contexts_;   // 2 x 365: plane 0, then the other planes
    const char* why_ = "";
};

}  // namespace vexlo::archive

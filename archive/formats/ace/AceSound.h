// The SOUND modes (3..6) of the blocked ACE coding: bytes predicted per channel, with the
// residuals coded by three Huffman codes per channel and runs of zero residuals.
//
// A byte's channel follows its phase, its position modulo 4 within the current stretch (the bytes
// since the last mode instruction): mode 3 uses channel 0 for every byte, mode 4 channels 0, 1,
// 0, 1, mode 5 channels 0, 1, 0, 2 and mode 6 channels 1, 0, 2, 0. Each channel predicts a byte
// either from the last one or by a four-term linear filter whose coefficients adapt every 32
// bytes, choosing by which of the two has erred less lately.
#pragma once

#include "archive/formats/ace/AceBits.h"

#include <cstdint>

namespace vexlo::archive {

class AceSoundDecoder {
public:
    // A mode instruction switched to SOUND mode `mode` (3..6) from another mode: fresh channel
    // state, and the next symbol read starts with a block header.
    void Enter(int mode);
    // An instruction naming the current SOUND mode: the stretch starts again (phase 0); the
    // channels, the codes and the block count go on.
    void Again() {}

    // One stretch: produces bytes until the instruction symbol (its fields go into `next`:
    // Instruction) or until remaining - remaining % 4 bytes were produced. At that limit it
    // answers Limit when remaining is a multiple of 4; otherwise the next symbol must be the
    // instruction (Instruction), as SOUND cannot produce a member's last remaining % 4 bytes.
    // Never emits more than `remaining` bytes. Corrupt: damaged codes, symbol 289, bits past the
    // end of the input, a mode instruction that cannot be.
    AceStop Run(AceBitReader& in, uint64_t remaining, const AceEmit& emit, AceModeInstruction& next);
    // After Corrupt: what was wrong, in words.
    const char* Why() const { return why_; }

private:
    enum class RunState : uint8_t { Normal, InRun, AfterRun };
    struct Channel {
        RunState state = RunState::Normal;
        int run = 0;        // zero residuals still to come in the run
        uint32_t sum = 0;   // adaptive residual sum A
        int select = 0;     // code 0 or 1 for a residual in the normal state
        int last = 0;       // the last sample, signed
        int coef[4] = {};
        int diff[4] = {};
        uint32_t err[9] = {};
        int64_t linBits = 0, lastBits = 0;   // error bits of the linear filter and of the last sample
        int64_t linSnap = 0, lastSnap = 0;   // their values at the last 256-byte mark
        uint32_t count = 0;                  // bytes predicted
    };
    // The next symbol of code `code`, with a block header first when the block is used up; -1 on
    // damage.
    int Symbol(AceBitReader& in, int code);
    uint8_t Produce(Channel& ch, uint32_t residual);
    AceStop Fail(const char* why)
    {
        why_ = why;
        return AceStop::Corrupt;
    }

    int mode_ = 3;
    int channels_ = 1;
    uint32_t left_ = 0;   // symbols left in the current block
    Channel ch_[3];
    AceHuffman codes_[9];
    const char* why_ = "";
};

}  // namespace vexlo::archive

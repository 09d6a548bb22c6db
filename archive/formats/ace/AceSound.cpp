/*
 * Rebuilds sound bytes from Huffman-coded residuals and a per-channel predictor. Run picks the
 * channel by the byte's phase, steps that channel's run state to get a residual, and hands it to
 * Produce, which adds the prediction and adapts the channel. Symbol supplies the code words and
 * reads fresh code tables whenever a block is used up. Enter must precede the first Run; channel
 * state and the block count last from one Run to the next until Enter resets them.
 */
#include "archive/formats/ace/AceSound.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vexlo::archive {

namespace {

constexpr int kInstruction = 288;
constexpr int kBufferSize = 1 << 16;

// The channel of each phase, per mode 3..6.
constexpr uint8_t kChannelOf[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
constexpr int kChannels[4] = {1, 2, 3, 3};

int SignedByte(int v) { return int(int8_t(uint8_t(v & 0xFF))); }

int BitLength(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

}  // namespace

void AceSoundDecoder::Enter(int mode)
{
    mode_ = mode;
    channels_ = kChannels[mode - 3];
    left_ = 0;
    for (Channel& c : ch_) c = Channel();
}

int AceSoundDecoder::Symbol(AceBitReader& in, int code)
{
    if (left_ == 0) {
        // A block header carries new tables for the three codes of every channel in use, then the
        // symbol count; the instruction symbol counts against it too.
        for (int k = 0; k < 3 * channels_; ++k)
            if (!ReadAceCode(in, codes_[k], 290, 10)) {
                why_ = in.Failed() ? "the packed data ends inside a sound stretch" : "a sound code table is damaged";
                return -1;
            }
        left_ = in.Read(15);
        // A block of no symbols would leave the next read without a code: taken as damage.
        if (in.Failed()) {
            why_ = "the packed data ends inside a sound stretch";
            return -1;
        }
        if (left_ == 0) {
            why_ = "a sound block of no symbols";
            return -1;
        }
    }
    --left_;
    const int s = codes_[code].Decode(in);
    if (in.Failed()) {
        why_ = "the packed data ends inside a sound stretch";
        return -1;
    }
    if (s < 0) {
        why_ = "a sound code word that is not in its code";
        return -1;
    }
    if (s > kInstruction) {
        why_ = "sound symbol 289";
        return -1;
    }
    return s;
}

uint8_t AceSoundDecoder::Produce(Channel& ch, uint32_t r)
{
    // Zig-zag: 0, 1, 2, 3, 4 -> 0, -1, 1, -2, 2.
    const int delta = (r & 1) ? -int((r + 1) / 2) : int(r / 2);
    // Coefficients are in eighths: last = 10, coef[0] = 4 and diff[0] = 4 give (80 + 16) >> 3 = 12
    // when the other terms are 0.
    const int lin = ((8 * ch.last + ch.coef[0] * ch.diff[0] + ch.coef[1] * ch.diff[1] + ch.coef[2] * ch.diff[2] +
                      ch.coef[3] * ch.diff[3]) >> 3) & 0xFF;
    const int predicted = ch.linBits > ch.lastBits ? (ch.last & 0xFF) : lin;
    const uint8_t out = uint8_t((delta + predicted) & 0xFF);
    const int s = int(int8_t(out));

    ++ch.count;
    // Scaled by 8 because one coefficient step moves the prediction by diff / 8. err[2k] then sums
    // the error with coefficient k one lower, err[2k + 1] one higher, err[8] unchanged; the
    // smallest sum decides the step.
    const int e = SignedByte(lin - s) * 8;
    for (int k = 0; k < 4; ++k) {
        ch.err[2 * k] += uint32_t(std::abs(e - ch.diff[k]));
        ch.err[2 * k + 1] += uint32_t(std::abs(e + ch.diff[k]));
    }
    ch.err[8] += uint32_t(std::abs(e));
    const int n = SignedByte(s - ch.last);
    ch.linBits += BitLength(uint32_t(std::abs(SignedByte(lin - s))));
    ch.lastBits += BitLength(uint32_t(std::abs(SignedByte(ch.last - s))));
    ch.last = s;
    if (ch.count % 32 == 0) {
        int best = 0;
        for (int k = 1; k < 9; ++k)
            if (ch.err[k] < ch.err[best]) best = k;
        for (uint32_t& v : ch.err) v = 0;
        if (best < 8) {
            int& c = ch.coef[best / 2];
            if (best % 2 == 0) {
                // The two tests let a coefficient reach -17 and 17, no further.
                if (c >= -16) --c;
            } else if (c <= 16) {
                ++c;
            }
        }
        if (ch.count % 256 == 0) {
            // Drops what came before the previous mark: a first mark at 300 bits and a second at
            // 500 leave 200, the cost of the last 256 bytes.
            ch.linBits -= ch.linSnap;
            ch.linSnap = ch.linBits;
            ch.lastBits -= ch.lastSnap;
            ch.lastSnap = ch.lastBits;
        }
    }
    ch.diff[3] = ch.diff[2];
    ch.diff[2] = ch.diff[1];
    // Uses the old diff[0], so it must come before the line that replaces it: diff[1] is the
    // change of the difference.
    ch.diff[1] = n - ch.diff[0];
    ch.diff[0] = n;
    return out;
}

AceStop AceSoundDecoder::Run(AceBitReader& in, uint64_t remaining, const AceEmit& emit, AceModeInstruction& next)
{
    const uint64_t limit = remaining - remaining % 4;
    std::vector<uint8_t> buf;
    buf.reserve(size_t(std::min<uint64_t>(limit, kBufferSize)));
    auto flush = [&] {
        if (!buf.empty()) emit(buf.data(), buf.size());
        buf.clear();
    };
    const uint8_t* channelOf = kChannelOf[mode_ - 3];
    auto instruction = [&]() {
        flush();
        if (ReadAceModeInstruction(in, next)) return AceStop::Instruction;
        return Fail(in.Failed() ? "the packed data ends inside a sound stretch"
                                : "a mode instruction in a sound stretch names no mode");
    };
    for (uint64_t produced = 0;; ++produced) {
        const int c = channelOf[produced % 4];
        Channel& ch = ch_[c];
        if (produced == limit) {
            if (remaining % 4 == 0) {
                flush();
                return AceStop::Limit;
            }
            // SOUND cannot produce the member's last bytes: the instruction must come here.
            const char* last = "sound data without the mode instruction the member's last bytes need";
            // Inside a run no symbol is read, so the instruction cannot come.
            if (ch.state == RunState::InRun) return Fail(last);
            const int code = 3 * c + (ch.state == RunState::AfterRun ? 2 : ch.select);
            const int s = Symbol(in, code);
            if (s < 0) return AceStop::Corrupt;
            if (s != kInstruction) return Fail(last);
            return instruction();
        }
        uint32_t r = 0;
        switch (ch.state) {
        case RunState::Normal: {
            const int s = Symbol(in, 3 * c + ch.select);
            if (s < 0) return AceStop::Corrupt;
            if (s == kInstruction) return instruction();
            if (s >= 32) {
                r = uint32_t(s - 32);
                // A decaying sum: 40 followed by a coded residual of 6 gives 35 + 6 = 41, which
                // selects code 1 for the next one.
                ch.sum = ch.sum * 7 / 8 + r;
                ch.select = ch.sum > 40 ? 1 : 0;
            } else if (s == 0) {
                ch.state = RunState::AfterRun;
            } else {
                // Symbol s stands for s + 1 zero residuals: for 3, this byte and then run = 2, 1,
                // 0 in the InRun state make four.
                ch.run = s - 1;
                ch.state = RunState::InRun;
            }
            break;
        }
        case RunState::InRun:
            if (ch.run == 0) ch.state = RunState::AfterRun;
            else --ch.run;
            break;
        case RunState::AfterRun: {
            const int s = Symbol(in, 3 * c + 2);
            if (s < 0) return AceStop::Corrupt;
            if (s == kInstruction) return instruction();
            // Code 2 gives the residual without the offset of 32, and sum stays as it was.
            r = uint32_t(s);
            ch.state = RunState::Normal;
            break;
        }
        }
        buf.push_back(Produce(ch, r));
        if (buf.size() >= kBufferSize) flush();
    }
}

}  // namespace vexlo::archive

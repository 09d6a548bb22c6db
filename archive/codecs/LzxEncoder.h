// LZX compression for cabinet folders (the CFDATA type 3, window 2^15 .. 2^21).
//
// The folder's data is cut into frames of 32,768 input bytes (the last one may be shorter); each
// frame becomes one verbatim block whose bits end on a 16-bit boundary, so a frame is exactly what
// one CFDATA block holds. The window, the previous trees' lengths and the position in the stream go
// on from frame to frame. Matches come from a hash chain over the window (greedy with one step of
// lazy evaluation); repeated offsets, aligned-offset blocks and the E8 call translation are not used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo::archive {

class LzxEncoder {
public:
    static constexpr size_t kFrameSize = 32768;

    explicit LzxEncoder(int windowBits);   // clamped to 15..21

    // Compresses the next frame of the stream (at most kFrameSize bytes; only the last frame of a
    // stream may be shorter) and appends its bytes to out.
    void EncodeFrame(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    int WindowBits() const { return windowBits_; }

private:
    struct Token {
        uint32_t lengthOrByte;   // literal byte, or the match length
        uint32_t offset;         // 0: literal; otherwise the match distance
    };

    void FindTokens(int64_t from, int64_t to, std::vector<Token>& tokens);
    void Insert(int64_t pos);
    uint32_t MatchAt(int64_t pos, int64_t limit, uint32_t& distance);
    uint8_t At(int64_t pos) const { return buf_[size_t(pos - bufStart_)]; }

    int windowBits_;
    uint32_t windowSize_;
    int slots_;
    bool headerDone_ = false;
    std::vector<uint8_t> buf_;          // the window before the current frame, and the frame
    int64_t bufStart_ = 0;              // stream position of buf_[0]
    int64_t hashed_ = 0;                // positions below this are in the hash chains
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
    std::vector<uint8_t> mainLens_;     // the previous block's code lengths (deltas are taken to them)
    std::vector<uint8_t> lengthLens_;
};

}  // namespace vexlo::archive

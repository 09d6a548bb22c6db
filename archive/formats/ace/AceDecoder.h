// The decoder of ACE member data: the LZ77 coding of ACE 1.0 (type 1) and the blocked coding of
// ACE 2.0 (type 2) with its modes (LZ77, DELTA, EXE, SOUND, PIC).
//
// One object serves a whole archive. Its history (the bytes produced, 8 MiB kept, so any distance
// the coding can express, 4 MiB, lies inside it) is carried from member to member in a solid
// archive and started empty for every member otherwise (NewChain). Everything else (bit input, code
// tables, block count, recent distances, mode, filters) starts afresh for every member.
//
// Limits, whatever the data says: a member never produces more than its declared size; a distance
// reaching before the start of the history, a match running past the member's end or a DELTA
// block's end, a code over-full or with a width above its maximum, a bit consumed past the input's
// end, a block count of 0, an unknown symbol or mode: damaged data, reported in words (Why()).
#pragma once

#include "archive/formats/ace/AceBits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class AceDecoder {
public:
    // Output of a member; false stops decoding (the write failed).
    using Sink = std::function<bool(const uint8_t* data, size_t n)>;

    AceDecoder();
    ~AceDecoder();

    // The next member starts a new history (every member of a non-solid archive, the first of a
    // solid chain).
    void NewChain();
    // Bytes of a stored member of a solid chain: they join the history.
    void AddStored(const uint8_t* data, size_t n);

    enum class Result { Ok, Damaged, WriteFailed, Cancelled, Unsupported };
    // Decodes `size` bytes of a member of compression type `type` (1 or 2) from `in`. `sink` may be
    // empty (a member decoded only for the history of a solid chain). `cancel` is tested at every
    // flush of the output.
    Result Decode(AceBitReader& in, int type, uint64_t size, const Sink& sink, const bool* cancel = nullptr);
    // What was wrong, for Damaged and Unsupported.
    const std::string& Why() const { return why_; }

private:
    struct Member;
    std::unique_ptr<uint8_t[]> ring_;
    uint64_t pos_ = 0;     // bytes ever put into the history
    uint64_t start_ = 0;   // where the current chain's history starts
    std::string why_;
};

// Decodes a compressed comment (the archive's or a file's). False when it is damaged; `text` then
// holds what could be decoded.
bool DecodeAceComment(const uint8_t* data, size_t n, std::string& text);

}  // namespace vexlo::archive

// The engine's wildcard masks: "*", "?" and bracket sets with "!" and ranges; ASCII letters
// compare without regard to case, other characters exactly; a "." of the mask also matches the
// end of a name, so "*.*" matches names without a dot. Masks and names are UTF-8 and are matched
// character by character: "?" takes one character whatever its length in bytes, and a set or a
// range holds characters. A byte that starts no valid UTF-8 sequence is a character of its own.
// A mask is compiled once and matched many times.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::archive {

class TInternalMask {
public:
    // Throws Exception("'MASK' is an invalid mask at (N)") for a mask that cannot be compiled.
    explicit TInternalMask(const std::string& maskText);
    bool Matches(const std::string& name) const;

private:
    enum Kind : uint8_t { mkLiteral, mkAny, mkSet, mkEnd };
    struct State {
        bool skip = false;
        Kind kind = mkLiteral;
        uint32_t literal = 0;                              // a character, upper-cased (ASCII)
        bool negate = false;
        std::vector<std::pair<uint32_t, uint32_t>> set;    // inclusive ranges of characters
        // The bytes the state takes at pos (0 at the end of the name), or -1 when it refuses.
        int Accepts(const std::string& name, size_t pos) const;
    };
    bool MatchFrom(const std::string& name) const;
    std::vector<State> states_;
    bool lastDot_ = false;
};

// Compiles and matches once.
bool MatchesWildcard(const std::string& name, const std::string& mask);

// The character at `pos` of a UTF-8 text and its length in bytes. A byte that starts no valid
// sequence stands for itself (as a value above the Unicode range) with length 1.
uint32_t Utf8CharAt(const std::string& text, size_t pos, size_t& length);

}  // namespace vexlo::archive

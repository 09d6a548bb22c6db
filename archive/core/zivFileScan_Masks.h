// The engine's wildcard masks: "*", "?" and bracket sets with "!" and ranges; ASCII letters
// compare without regard to case, other bytes exactly; a "." of the mask also matches the end of
// a name, so "*.*" matches names without a dot. A mask is compiled once and matched many times.
#pragma once

#include "archive/core/zivStreams.h"

#include <cstdint>
#include <string>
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
        uint8_t literal = 0;
        bool negate = false;
        std::vector<bool> set;   // 256 entries for mkSet
        bool Accepts(const std::string& name, size_t pos) const;
    };
    bool MatchFrom(const std::string& name) const;
    std::vector<State> states_;
    bool lastDot_ = false;
};

// Compiles and matches once.
bool MatchesWildcard(const std::string& name, const std::string& mask);

}  // namespace vexlo::archive

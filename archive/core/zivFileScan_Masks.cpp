/*
 * Matches file names against wildcard masks with '*', '?' and '[...]' sets, ignoring the case of
 * ASCII letters. The constructor turns a mask into a list of one-character states closed by an end
 * state; a star is no state of its own but a skip flag on the state after it. Matches then walks a
 * name through that list, asking each state how many bytes it takes and going back to the latest
 * star on a failure. Mask and name share one UTF-8 decoder.
 */
#include "archive/core/zivFileScan_Masks.h"

#include "archive/core/zivGbls.h"

namespace vexlo::archive {

namespace {
// Limits the states with a star before them, the end state included: "a*b*" uses two. Neighbouring
// stars count once.
constexpr int kMaxSkipStates = 30;
// Bytes that start no valid sequence: values no Unicode character takes.
constexpr uint32_t kRawByte = 0x110000;

uint32_t Up(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

[[noreturn]] void Invalid(const std::string& mask, size_t pos1) {
    throw Exception("'" + mask + "' is an invalid mask at (" + std::to_string(pos1) + ")");
}
}  // namespace

// Decodes the character at pos, which must lie inside text. length is at least 1 even for a broken
// sequence, so loops that add it always advance. The bytes C3 A9 give the value E9 (hex) and
// length 2.
uint32_t Utf8CharAt(const std::string& text, size_t pos, size_t& length) {
    const uint8_t b0 = uint8_t(text[pos]);
    length = 1;
    if (b0 < 0x80) return b0;
    size_t need;
    uint32_t c, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1, c = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) need = 2, c = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) need = 3, c = b0 & 0x07, min = 0x10000;
    else return kRawByte + b0;
    if (pos + need >= text.size()) return kRawByte + b0;
    for (size_t k = 1; k <= need; ++k) {
        const uint8_t b = uint8_t(text[pos + k]);
        if ((b & 0xC0) != 0x80) return kRawByte + b0;
        c = c << 6 | (b & 0x3F);
    }
    // Over-long forms, surrogates and values past the Unicode range are not characters.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return kRawByte + b0;
    length = need + 1;
    return c;
}

// "*.txt" becomes '.', 'T', 'X', 'T' and the end state, with skip set on the dot. A malformed mask
// throws Exception.
TInternalMask::TInternalMask(const std::string& mask) {
    bool pendingSkip = false;
    int skipStates = 0;
    size_t i = 0;
    auto add = [&](State s, size_t at) {
        s.skip = pendingSkip;
        if (pendingSkip && ++skipStates > kMaxSkipStates) Invalid(mask, at + 1);
        pendingSkip = false;
        states_.push_back(std::move(s));
    };
    size_t len = 0;
    while (i < mask.size()) {
        const uint32_t c = Utf8CharAt(mask, i, len);
        if (c == '*') {
            pendingSkip = true;
            ++i;
        } else if (c == '?') {
            // After a star, '?' adds no state and the star stays pending, so "*?" matches the same
            // names as "*".
            if (!pendingSkip) {
                State s;
                s.kind = mkAny;
                add(std::move(s), i);
            }
            ++i;
        } else if (c == '[') {
            State s;
            s.kind = mkSet;
            const size_t start = i;
            ++i;
            if (i < mask.size() && mask[i] == '!') {
                s.negate = true;
                ++i;
            }
            int64_t last = -1;
            bool closed = false;
            while (i < mask.size()) {
                const uint32_t ch = Utf8CharAt(mask, i, len);
                if (ch == ']') {
                    if (s.set.empty()) Invalid(mask, i + 1);
                    closed = true;
                    ++i;
                    break;
                }
                if (ch == '-') {
                    if (last < 0) Invalid(mask, i + 1);
                    if (i + 1 >= mask.size()) Invalid(mask, mask.size() + 1);
                    // The character after '-' is the upper end whatever it is: in "[a-]" it is the
                    // bracket, and the set then counts as unclosed. The start was already added on
                    // its own, so "[a-z]" holds A to A and A to Z.
                    size_t hiLen = 0;
                    const uint32_t hi = Up(Utf8CharAt(mask, i + 1, hiLen));
                    // A range whose end lies below its start adds nothing, yet the set is not empty.
                    s.set.emplace_back(uint32_t(last), hi);
                    i += 1 + hiLen;
                    continue;
                }
                last = Up(ch);
                s.set.emplace_back(uint32_t(last), uint32_t(last));
                i += len;
            }
            if (!closed) Invalid(mask, mask.size() + 1);
            add(std::move(s), start);
        } else {
            State s;
            s.kind = mkLiteral;
            s.literal = Up(c);
            add(std::move(s), i);
            i += len;
        }
    }
    State end;
    end.kind = mkEnd;
    add(std::move(end), mask.size());
    lastDot_ = !mask.empty() && mask.back() == '.';
}

// Returns the number of bytes taken, or -1 for a refusal. At the end of the name a literal dot
// takes 0 bytes, which lets "*.*" match "README".
int TInternalMask::State::Accepts(const std::string& name, size_t pos) const {
    if (pos >= name.size()) return (kind == mkEnd || (kind == mkLiteral && literal == '.')) ? 0 : -1;
    size_t len = 0;
    const uint32_t c = Up(Utf8CharAt(name, pos, len));
    switch (kind) {
    case mkEnd: return -1;
    case mkLiteral: return c == literal ? int(len) : -1;
    case mkAny: return int(len);
    case mkSet: {
        bool in = false;
        for (const auto& [lo, hi] : set)
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        return in != negate ? int(len) : -1;
    }
    }
    return -1;
}

// With mask "*ab" and name "aab", A takes byte 0 and position 1 is saved; B then fails at byte 1,
// the walk resumes there with A, and A and B take bytes 1 and 2.
bool TInternalMask::MatchFrom(const std::string& name) const {
    struct Saved {
        size_t pos, state;
    };
    std::vector<Saved> stack;
    stack.reserve(kMaxSkipStates + 1);
    size_t pos = 0, st = 0;
    for (;;) {
        bool failed = false;
        while (st < states_.size()) {
            const State& s = states_[st];
            int took = -1;
            if (s.skip) {
                // On to the next character the state accepts (or the end of the name).
                while (pos < name.size() && (took = s.Accepts(name, pos)) < 0) {
                    size_t len = 0;
                    Utf8CharAt(name, pos, len);
                    pos += len;
                }
                if (pos < name.size()) {
                    // Only the latest star is ever retried: every state is one character wide,
                    // so an earlier star gains nothing by taking more (linear, not exponential).
                    stack.clear();
                    size_t len = 0;
                    Utf8CharAt(name, pos, len);
                    stack.push_back({pos + len, st});
                }
            }
            if (took < 0) took = s.Accepts(name, pos);
            if (took < 0) {
                failed = true;
                break;
            }
            pos += size_t(took);
            ++st;
        }
        if (!failed) return true;
        if (stack.empty()) return false;
        pos = stack.back().pos;
        st = stack.back().state;
        stack.pop_back();
    }
}

bool TInternalMask::Matches(const std::string& name) const {
    // The added dot gives a '?' something to take: "ab?." matches "ab", because '?' takes the dot
    // and the literal dot accepts the end.
    if (lastDot_ && name.find('.') == std::string::npos) return MatchFrom(name + ".");
    return MatchFrom(name);
}

// Parses the mask on each call; to test many names, build one TInternalMask and reuse it.
bool MatchesWildcard(const std::string& name, const std::string& mask) { return TInternalMask(mask).Matches(name); }

}  // namespace vexlo::archive

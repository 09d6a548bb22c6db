#include "archive/core/zivFileScan_Masks.h"

#include "archive/core/zivGbls.h"

namespace vexlo::archive {

namespace {
constexpr int kMaxSkipStates = 30;

uint8_t Up(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

[[noreturn]] void Invalid(const std::string& mask, size_t pos1) {
    throw Exception("'" + mask + "' is an invalid mask at (" + std::to_string(pos1) + ")");
}
}  // namespace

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
    while (i < mask.size()) {
        uint8_t c = uint8_t(mask[i]);
        if (c == '*') {
            pendingSkip = true;
            ++i;
        } else if (c == '?') {
            if (!pendingSkip) {
                State s;
                s.kind = mkAny;
                add(std::move(s), i);
            }
            ++i;
        } else if (c == '[') {
            State s;
            s.kind = mkSet;
            s.set.assign(256, false);
            size_t start = i;
            ++i;
            if (i < mask.size() && mask[i] == '!') {
                s.negate = true;
                ++i;
            }
            int last = -1;
            bool any = false;
            bool closed = false;
            while (i < mask.size()) {
                uint8_t ch = uint8_t(mask[i]);
                if (ch == ']' ) {
                    if (!any) Invalid(mask, i + 1);
                    closed = true;
                    ++i;
                    break;
                }
                if (ch == '-') {
                    if (last < 0) Invalid(mask, i + 1);
                    if (i + 1 >= mask.size()) Invalid(mask, mask.size() + 1);
                    uint8_t hi = Up(uint8_t(mask[i + 1]));
                    for (int v = last; v <= hi; ++v) s.set[size_t(v)] = true;
                    any = true;
                    i += 2;
                    continue;
                }
                last = Up(ch);
                s.set[size_t(last)] = true;
                any = true;
                ++i;
            }
            if (!closed) Invalid(mask, mask.size() + 1);
            add(std::move(s), start);
        } else {
            State s;
            s.kind = mkLiteral;
            s.literal = Up(c);
            add(std::move(s), i);
            ++i;
        }
    }
    State end;
    end.kind = mkEnd;
    add(std::move(end), mask.size());
    lastDot_ = !mask.empty() && mask.back() == '.';
}

bool TInternalMask::State::Accepts(const std::string& name, size_t pos) const {
    const bool atEnd = pos >= name.size();
    switch (kind) {
    case mkEnd: return atEnd;
    case mkLiteral:
        if (atEnd) return literal == '.';
        return Up(uint8_t(name[pos])) == literal;
    case mkAny: return !atEnd;
    case mkSet:
        if (atEnd) return false;
        return set[Up(uint8_t(name[pos]))] != negate;
    }
    return false;
}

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
            if (s.skip) {
                while (pos < name.size() && !s.Accepts(name, pos)) ++pos;
                if (pos < name.size()) {
                    // Only the latest star is ever retried: every state is one character wide,
                    // so an earlier star gains nothing by taking more (linear, not exponential).
                    stack.clear();
                    stack.push_back({pos + 1, st});
                }
            }
            if (!s.Accepts(name, pos)) {
                failed = true;
                break;
            }
            if (pos < name.size()) ++pos;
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
    if (lastDot_ && name.find('.') == std::string::npos) return MatchFrom(name + ".");
    return MatchFrom(name);
}

bool MatchesWildcard(const std::string& name, const std::string& mask) { return TInternalMask(mask).Matches(name); }

}  // namespace vexlo::archive

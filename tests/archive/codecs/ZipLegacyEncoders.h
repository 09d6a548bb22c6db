// Small writers for the old ZIP methods, used only to make test streams: shrink (method 1, with
// code-size steps, a full table and partial clears), reduce (methods 2-5) and implode (method 6).
// What they write is checked by unzip, 7zz or unar before a decoder of ours sees it.
#pragma once

#include <cstdint>
#include <string>

namespace vexlo::test::legacy {

struct ShrinkStats {
    unsigned maxWidth = 9, fills = 0, clears = 0, selfCodes = 0;
};
struct ShrinkOptions {
    unsigned clearAfterFull = 0;     // codes sent with a full table before a partial clear (0: the
                                     // clear comes as the table fills)
    unsigned earlyClearAt = 0;       // also clear once after this many codes (0: never)
    ShrinkStats* stats = nullptr;    // what the stream holds, for the test to check
};
std::string TestShrink(const std::string& data, const ShrinkOptions& opt = {});

// Shrink the way the old DOS packer writes it: greedy LZW that clears only when a new string finds
// no free code, right after the code that ends that string. The string may then hang off a code the
// clear has just freed (an orphan, whose meaning changes when that code is given out again) or off
// the very code it takes (a self-reference that stays in the table for good).
struct ClassicShrinkStats {
    unsigned maxWidth = 9, clears = 0, orphans = 0, selfRefs = 0, orphansUsed = 0, pendingUsed = 0, leavesAboveLast = 0;
};
std::string TestShrinkClassic(const std::string& data, ClassicShrinkStats* stats = nullptr);

// factor 1..4 (ZIP method 2..5); followerCap caps every follower set (at most 32).
std::string TestReduce(const std::string& data, unsigned factor, unsigned followerCap = 32);

// bigWindow: 8 KiB dictionary (flag bit 1); literalTree: three trees (flag bit 2).
struct ImplodeStats {
    unsigned longLengths = 0;   // matches sent with length code 63 and its extra byte
    uint32_t farthest = 0;      // the largest distance used
};
std::string TestImplode(const std::string& data, bool bigWindow, bool literalTree, ImplodeStats* stats = nullptr);

}  // namespace vexlo::test::legacy

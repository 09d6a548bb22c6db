/*
 * Decodes picture rows from predicted pixels and coded errors. Enter must come first: it reads the
 * row width and plane count and sets up the two row buffers and the context statistics. Run then
 * reads a start bit per row, lets Row fill row_, emits it and swaps it into above_, where the next
 * row finds its upper neighbours. The contexts carry over from row to row and from one Run to the
 * next until Enter replaces them.
 */
#include "archive/formats/ace/AcePic.h"

#include <algorithm>
#include <cstdlib>

namespace vexlo::archive {

namespace {

// Row's context index is at most 81 * 4 + 9 * 4 + 4 = 364.
constexpr int kContexts = 365;
// Limits no picture reaches; a damaged stream can ask for any size.
constexpr uint32_t kMaxWidth = 1u << 24;
constexpr uint32_t kMaxPlanes = 1u << 10;

enum Kind { kDirect = 0, kDifference = 1, kScaled = 2 };

int BitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// A difference sorted into -4..4.
int Grade(int d)
{
    const int a = std::abs(d);
    const int g = a == 0 ? 0 : a <= 2 ? 1 : a <= 6 ? 2 : a <= 20 ? 3 : 4;
    return d < 0 ? -g : g;
}

// The value a plane of kind `kind` codes for byte v whose reference (the byte before it) is y.
int Transform(int kind, int v, int y)
{
    switch (kind) {
    case kDifference:
        return (128 + v - y) & 0xFF;
    case kScaled:
        return (128 + v - (11 * y >> 4)) & 0xFF;
    default:
        return v;
    }
}

// The byte a plane of kind `kind` gives for the coded value x whose reference is y.
int Untransform(int kind, int x, int y)
{
    switch (kind) {
    case kDifference:
        return (x + y - 128) & 0xFF;
    case kScaled:
        return (x + (11 * y >> 4) - 128) & 0xFF;
    default:
        return x;
    }
}

constexpr const char* kCut = "the packed data ends inside a picture stretch";

}  // namespace

bool AcePicDecoder::Enter(AceBitReader& in)
{
    width_ = in.ReadRice(12);
    planes_ = in.ReadRice(2);
    why_ = in.Failed()              ? kCut
           : width_ == 0            ? "a picture row width of 0"
           : planes_ == 0           ? "a picture of no planes"
           : width_ > kMaxWidth     ? "a picture row width beyond any picture"
           : planes_ > kMaxPlanes   ? "a picture plane count beyond any picture"
                                    : nullptr;
    if (why_) return false;
    why_ = "";
    // The planes_ extra bytes stay 0: Row looks one pixel to the upper right, so up[q + planes_]
    // reaches index width_ + planes_ - 1 at the right edge.
    above_.assign(width_ + planes_, 0);
    row_.assign(width_ + planes_, 0);
    contexts_.assign(2 * kContexts, Context());
    return true;
}

bool AcePicDecoder::Row(AceBitReader& in)
{
    std::fill(row_.begin(), row_.end(), 0);
    const uint8_t* up = above_.data();
    uint8_t* row = row_.data();
    for (uint32_t p = 0; p < planes_; ++p) {
        int kind = kDirect;
        if (p > 0) {
            kind = int(in.Read(2));
            if (kind == 3) {
                why_ = "a picture plane of kind 3";
                return false;
            }
        }
        Context* set = contexts_.data() + (p == 0 ? 0 : kContexts);
        // A difference of 0 is coded as 128, so that is the neutral neighbour left of the first
        // pixel.
        const int start = kind == kDirect ? 0 : 128;
        int a = start, b = start, c = start, x = start;
        int d = Transform(kind, up[p], p > 0 ? up[p - 1] : 0);
        for (uint32_t q = p; q < width_; q += planes_) {
            c = a;
            a = d;
            b = x;
            d = Transform(kind, up[q + planes_], up[q + planes_ - 1]);
            // Taking the absolute value lets a slope and its mirror image share a context: grades
            // 2, -1, 0 give 162 - 9 = 153, and -2, 1, 0 give the same.
            Context& cx = set[std::abs(81 * Grade(d - a) + 9 * Grade(a - c) + Grade(c - b))];
            ++cx.uses;
            // The Rice parameter follows the average error so far; uses was raised first, so the
            // divisor is at least 1. A fresh context gives 4 / 1, hence parameter 3.
            const int32_t e = in.ReadSignedRice(BitLength(cx.magnitude / cx.uses));
            if (in.Failed()) {
                why_ = kCut;
                return false;
            }
            const int predicted[4] = {a, b, (a + b) >> 1, (a + b - c) & 0xFF};
            x = int((int64_t(predicted[cx.choice]) + e) & 0xFF);
            cx.magnitude += uint64_t(std::abs(int64_t(e)));
            if (cx.uses == 128) {
                cx.uses = 64;
                cx.magnitude /= 2;
            }
            uint32_t best = 0;
            bool halve = false;
            for (uint32_t i = 0; i < 4; ++i) {
                const int v = int(int8_t(uint8_t((x - predicted[i]) & 0xFF)));
                // Scores a predictor by the bits its error would have cost: 3 becomes 6 and -3
                // becomes 5, 3 bits either way. The lowest total predicts the next pixel of this
                // context; a tie goes to the lower index.
                cx.score[i] += uint32_t(BitLength(uint64_t(v >= 0 ? 2 * v : -2 * v - 1)));
                if (cx.score[i] < cx.score[best]) best = i;
                halve |= cx.score[i] > 127;
            }
            cx.choice = best;
            if (halve)
                for (uint32_t& s : cx.score) s /= 2;
            row[q] = uint8_t(kind == kDirect ? x : Untransform(kind, x, row[q - 1]));
        }
    }
    // Catches kind bits read past the end for a plane that has no pixel in the row (more planes
    // than bytes).
    if (in.Failed()) {
        why_ = kCut;
        return false;
    }
    return true;
}

AceStop AcePicDecoder::Run(AceBitReader& in, uint64_t remaining, const AceEmit& emit, AceModeInstruction& next)
{
    uint64_t produced = 0;
    while (produced < remaining) {
        const uint32_t more = in.Read(1);
        if (in.Failed()) {
            why_ = kCut;
            return AceStop::Corrupt;
        }
        if (more == 0) {
            if (ReadAceModeInstruction(in, next)) return AceStop::Instruction;
            why_ = in.Failed() ? kCut : "a mode instruction in a picture stretch names no mode";
            return AceStop::Corrupt;
        }
        if (!Row(in)) return AceStop::Corrupt;
        const size_t n = size_t(std::min<uint64_t>(width_, remaining - produced));
        emit(row_.data(), n);
        produced += n;
        above_.swap(row_);
    }
    return AceStop::Limit;
}

}  // namespace vexlo::archive

// LZHUF decoding (LHA "-lh1-"): LZ77 over a 4,096-byte window; literals and match lengths (3 to
// 60) share one adaptive Huffman tree, the upper six bits of a distance come from a fixed prefix
// code and the lower six are sent plainly.
//
// Limits: output stops at the declared size (a match running past it ends with OutputLimit); the
// stream ends with Truncated as soon as it uses bits beyond its packed input, so a short entry that
// claims a huge size stops at once; the window starts as 4,036 blanks followed by zeros, never
// stale bytes; the cancel flag is tested at every output flush (every 32 KiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/codecs/Codec.h"
#include "archive/codecs/LzhDecoder.h"

namespace vexlo::archive {

// The adaptive Huffman tree: nodes sorted by frequency, a symbol's leaf moving up as it gets
// more frequent; rebuilt with halved frequencies when the root reaches 32,768. The two children of
// an inner node are neighbours (son and son + 1); a leaf's son is its symbol + kT.
class LzhufTree {
public:
    static constexpr int kNChar = 314;     // 256 literals + 58 lengths
    static constexpr int kT = 2 * kNChar - 1;
    static constexpr int kR = kT - 1;      // the root
    static constexpr unsigned kMaxFreq = 0x8000;

    void Start();
    // Counts symbol c once more and restores the order.
    void Update(int c);

    uint16_t freq[kT + 1];
    uint16_t son[kT];
    uint16_t prnt[kT + kNChar];   // parents of the nodes; at kT + c the leaf of symbol c

private:
    void Reconst();
};

class LzhufDecoder final : public IDecoder {
public:
    static constexpr int kN = 4096;        // window
    static constexpr int kF = 60;          // longest match
    static constexpr size_t kOutSize = 32768;

    LzhufDecoder();
    ~LzhufDecoder() override;

    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

private:
    int DecodeChar();
    int DecodePosition();
    CodecStatus Put(uint8_t b);
    CodecStatus Flush(bool testCancel);

    LzhBitInput bits_;
    LzhufTree tree_;
    uint8_t text_[kN + kF - 1];
    std::unique_ptr<uint8_t[]> out_;
    size_t outLen_ = 0;
    uint64_t written_ = 0;
    const CodecWriteFn* write_ = nullptr;
    const bool* cancel_ = nullptr;
};

}  // namespace vexlo::archive

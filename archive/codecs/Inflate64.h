// The engine's own inflater: plain deflate (RFC 1951) and Deflate64 (ZIP method 9).
//
// Self-contained: no globals, every table, window and bit buffer belongs to one Inflater object, so
// two decodings may run nested on one thread. Input is pulled in chunks through a read function and
// output is pushed through a write function in window-sized pieces. Limits are explicit: the output
// never exceeds the declared size given to Run, the end of input inside a block is an error (never a
// hang), and every header length is checked against what a block may declare.
#pragma once

#include "archive/codecs/Codec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexlo::archive {

// The inflater speaks the codec interface's statuses; these names stay for its callers.
using InflStatus = CodecStatus;
using InflResult = CodecResult;   // bytesIn: input consumed by the stream (leftover bytes not counted)
inline const char* InflStatusText(InflStatus s) { return CodecStatusText(s); }

class Inflater : public IDecoder {
public:
    using ReadFn = CodecReadFn;
    using WriteFn = CodecWriteFn;

    explicit Inflater(bool deflate64);
    ~Inflater() override;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool IsDeflate64() const { return deflate64_; }

    // Decodes one deflate stream. `maxOutput` caps the output (the declared unpacked size);
    // `cancel` (optional) is tested at every window flush.
    CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                    const bool* cancel = nullptr) override;

    // Input bytes read from the read function but not used by the stream that just ended
    // (for formats that put more data after the deflate stream, such as gzip members).
    std::span<const uint8_t> Leftover() const;

private:
    struct Table;
    struct Abort { InflStatus status; };

    void Refill();
    void Need(unsigned n);
    uint32_t Bits(unsigned n);
    unsigned Decode(const Table& t);
    void StoredBlock();
    void DynamicTables();
    void FixedTables();
    void Codes();
    void Flush(bool force);
    void PutMatch(unsigned length, unsigned distance);

    bool deflate64_;
    uint32_t windowSize_;

    // input
    std::vector<uint8_t> in_;
    size_t inPos_ = 0, inEnd_ = 0;
    bool inEof_ = false;
    uint64_t inTotal_ = 0;         // bytes fetched from the read function
    uint64_t bitBuf_ = 0;
    unsigned bitCnt_ = 0;
    const ReadFn* read_ = nullptr;

    // output: the last windowSize_ bytes stay in front of outPos_ for matches
    std::vector<uint8_t> out_;
    size_t outPos_ = 0, outFlushed_ = 0;
    uint64_t outTotal_ = 0, outMax_ = 0;
    uint64_t outHistory_ = 0;      // bytes produced so far (limits distances at the start)
    const WriteFn* write_ = nullptr;
    const bool* cancel_ = nullptr;
    std::vector<uint8_t> leftover_;

    Table* lit_;
    Table* dist_;
    Table* lens_;
};

}  // namespace vexlo::archive

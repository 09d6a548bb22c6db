// The engine's own inflater: plain deflate (RFC 1951) and Deflate64 (ZIP method 9).
//
// Self-contained: no globals, every table, window and bit buffer belongs to one Inflater object, so
// two decodings may run nested on one thread. Input is pulled in chunks through a read function and
// output is pushed through a write function in window-sized pieces. Limits are explicit: the output
// never exceeds the declared size given to Run, the end of input inside a block is an error (never a
// hang), and every header length is checked against what a block may declare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexlo::archive {

enum class InflStatus {
    Ok,            // the last block ended cleanly
    Truncated,     // input ended inside the stream
    BadData,       // invalid block type, code table, code or distance
    OutputLimit,   // the stream holds more data than the declared size (output stopped there)
    WriteFailed,   // the write function refused the output
    Cancelled,     // the cancel flag was seen
};

const char* InflStatusText(InflStatus s);

struct InflResult {
    InflStatus status = InflStatus::Ok;
    uint64_t bytesIn = 0;    // input bytes consumed by the stream (leftover bytes not counted)
    uint64_t bytesOut = 0;   // bytes handed to the write function
};

class Inflater {
public:
    // Answers up to `cap` bytes in `buf`; 0 means the input has ended.
    using ReadFn = std::function<size_t(uint8_t* buf, size_t cap)>;
    // Takes decoded bytes; false stops decoding with WriteFailed.
    using WriteFn = std::function<bool(const uint8_t* data, size_t n)>;

    explicit Inflater(bool deflate64);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool IsDeflate64() const { return deflate64_; }

    // Decodes one deflate stream. `maxOutput` caps the output (the declared unpacked size);
    // `cancel` (optional) is tested at every window flush.
    InflResult Run(const ReadFn& read, const WriteFn& write, uint64_t maxOutput,
                   const bool* cancel = nullptr);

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

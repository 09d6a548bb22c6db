// The one shape every codec of the engine has. A decoder pulls packed bytes from a read function
// and pushes unpacked bytes to a write function, bounded by the declared unpacked size; an encoder
// takes unpacked bytes and pushes packed bytes to a sink. Formats hold codecs through these
// interfaces, so a new method is one new class here and one row in its format's method table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vexlo::archive {

enum class CodecStatus {
    Ok,           // the stream ended cleanly (or the declared size was reached exactly)
    Truncated,    // the input ended inside the stream
    BadData,      // the stream breaks the method's rules (bad table, code, distance, ...)
    OutputLimit,  // the stream holds more data than the declared size (output stopped there)
    WriteFailed,  // the write function refused the output
    Cancelled,    // the cancel flag was seen
    NoMemory,
};

const char* CodecStatusText(CodecStatus s);

// What a codec answers when memory it asked for was not there (a library's allocation that
// answered null): the failure counts as an allocation failure of this thread's run, whose end
// says "Out of memory", as one thrown by the allocator does.
CodecStatus CodecOutOfMemory();

struct CodecResult {
    CodecStatus status = CodecStatus::Ok;
    uint64_t bytesIn = 0;   // packed bytes used by the stream
    uint64_t bytesOut = 0;  // unpacked bytes handed to the write function
    bool ok() const { return status == CodecStatus::Ok; }
};

// Answers up to `cap` bytes in `buf`; 0 means the input has ended.
using CodecReadFn = std::function<size_t(uint8_t* buf, size_t cap)>;
// Takes decoded bytes; false stops decoding with WriteFailed.
using CodecWriteFn = std::function<bool(const uint8_t* data, size_t n)>;
// Takes encoded bytes; throws to stop (the caller's stream error).
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

class IDecoder {
public:
    virtual ~IDecoder() = default;
    // Decodes one entry's stream. `maxOutput` is the declared unpacked size: output never goes
    // past it. `cancel` (optional) is tested at every flush of the decoder's window.
    virtual CodecResult Run(const CodecReadFn& read, const CodecWriteFn& write, uint64_t maxOutput,
                            const bool* cancel = nullptr) = 0;
};

class IEncoder {
public:
    virtual ~IEncoder() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    // Ends the stream; further writes are refused.
    virtual void Finish() = 0;
    virtual uint64_t BytesIn() const = 0;
    virtual uint64_t BytesOut() const = 0;
};

}  // namespace vexlo::archive

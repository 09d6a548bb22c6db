// The ZIP method table: method number -> decoder (reader) and encoder (writer) factories. A new
// method is one codec in archive/codecs and one row here; the reader and the writer hold codecs
// only through IDecoder / IEncoder.
#pragma once

#include "archive/codecs/Codec.h"

#include <cstdint>
#include <memory>

namespace vexlo::archive {

struct TZipMethodRow {
    uint16_t Method;
    const char* Name;
    // `flags`: the entry's general-purpose flags (implode reads its dictionary size and literal
    // tree from them).
    std::unique_ptr<IDecoder> (*MakeDecoder)(uint16_t flags);       // null: not readable
    // `param`: deflate level 0..9 or -1 (zlib's default); bzip2 block size 1..9.
    std::unique_ptr<IEncoder> (*MakeEncoder)(int param, ByteSink sink);   // null: not writable
    // Stored data: output stops at the smaller of the packed and unpacked sizes.
    bool Stored;
};

// The row of a method, or null when the method is unknown.
const TZipMethodRow* FindZipMethod(uint16_t method);

}  // namespace vexlo::archive

// The data path of one entry for the readers of header-and-data formats (LHA, ARJ, ...): packed
// bytes pulled from the archive within the entry's packed size, decoded bytes pushed to the output
// with the running CRC and progress, and folder entries made below the extraction folder.
#pragma once

#include "archive/codecs/Codec.h"
#include "archive/core/zivBase_Reader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vexlo::archive {

class TEntryData {
public:
    // crcMode 16 or 32; `unpacked` is the entry's declared size (progress).
    TEntryData(TDecompressClass& reader, TStream32* in, TStream32*& out, uint8_t crcMode, int64_t unpacked)
        : r_(reader), in_(in), out_(out), crcMode_(crcMode), unpacked_(unpacked) {}

    // Positions the archive at the data; PackedLeft := packed.
    void Start(int64_t dataPos, int64_t packed);
    // Up to `cap` packed bytes, never past the entry's data; `decipher` (optional) is applied.
    size_t Read(uint8_t* buf, size_t cap);
    // Hands decoded bytes to the output. False when the output refused them.
    bool Write(const uint8_t* p, size_t n);
    // Runs a decoder from Start's place: True when it ended cleanly with exactly `limit` bytes.
    // A write failure is reported (25136).
    bool Decode(IDecoder& decoder, uint64_t limit);

    std::function<void(uint8_t* buf, size_t n)> Decipher;
    uint64_t Written() const { return written_; }

private:
    TDecompressClass& r_;
    TStream32* in_;
    TStream32*& out_;
    uint8_t crcMode_;
    int64_t unpacked_;
    uint64_t written_ = 0;
};

// Sets the reader's current-entry fields (sizes, date, name for events, method, encryption) for
// an entry about to be extracted.
void BeginEntryFields(TDecompressClass& reader, const std::string& name, uint32_t method, int64_t packed,
                      int64_t unpacked, uint32_t dosTime, bool encrypted);

// The output name of the current entry (SetFileName in normal mode). False, reported (25245),
// when the name cleans to nothing.
bool TakeEntryName(TDecompressClass& reader, const std::string& name);

// A folder entry: made (with its parents) below the extraction folder in normal mode when the
// reader creates stored folders; a failure is reported (25150).
void MakeFolderEntry(TDecompressClass& reader);

}  // namespace vexlo::archive

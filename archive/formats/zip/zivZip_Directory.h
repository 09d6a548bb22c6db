// The one walk over the ZIP central directory. Every record is read here (fixed part, name, extra
// fields with their Zip64 and AES values, comment length) into a TZipDirEntry value; the lister
// (TRuzOV), the reader (TUnZip) and the writer's reading of an old archive (TZipBase) all take
// their entries from this walk and differ only in what they do with them.
#pragma once

#include "archive/core/zivBase.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo::archive {

// One central directory record as a value.
struct TZipDirEntry {
    int64_t HeaderPos = 0;      // where the record starts in the stream
    int64_t NextPos = 0;        // where the next record starts
    TCentralHeader Central;     // the fixed part as stored (32-bit fields, before Zip64 values)
    std::string RawName;        // name bytes as stored (deciphered)
    std::string Name;           // decoded, "/" between folders
    uint64_t Packed = 0;        // sizes, offset and disk with their Zip64 (or 0x0064) values
    uint64_t Unpacked = 0;
    uint64_t LocalOffset = 0;   // as stored: not yet moved by a displacement or a part start
    uint32_t Disk = 0;
    TZip64Extra Zip64;          // the size-extension field as parsed
    TEncryptionExtra Aes;       // the AES field as parsed (HeaderId 0 when none)
    bool HeaderEnciphered = false;

    bool IsDirectory() const {
        return (Central.ExternalAttr & 0x10) || Name.empty() || Name.back() == '/';
    }
};

enum class TDirStep {
    Entry,        // `entry` holds the record at the position
    NotCentral,   // another signature stands there (`signature` tells which)
    Broken,       // the record cannot be read whole, or its lengths run past the stream
};

// Reads the central record at `pos` of `in`, whose size the caller knows (`streamSize`). The owner lends its header keys (enciphered
// directories), its kind and name options (name decoding) and its extra-field parser; its
// CentralHeader, Zip64Extra and EncryptionExtra hold this record afterwards, as events expect.
TDirStep ReadCentralEntry(TZipCommon& owner, TStream32* in, int64_t streamSize, int64_t pos, TZipDirEntry& entry,
                          uint32_t& signature);

// The Unicode path field (0x7075) of an extra block: its UTF-8 name when the field's CRC is the
// CRC-32 of the stored name bytes (a tool that renamed the entry and kept the field leaves a stale
// one, which is ignored).
bool UnicodePathField(const uint8_t* extra, size_t len, std::string_view rawName, std::string& utf8);

// The records that may follow the last central record (end records, locator, digital signature).
bool IsEndOfDirectorySig(uint32_t sig);

}  // namespace vexlo::archive

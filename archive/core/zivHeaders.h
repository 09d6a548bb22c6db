// ZIP records as they lie on disk, with explicit little-endian reading and writing. Nothing here
// depends on the host's byte order or structure packing: every record has a fixed byte size and
// Read/Write functions over byte buffers.
#pragma once

#include "archive/core/zivGbls.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexlo::archive {

// General-purpose flag bits.
enum : uint16_t {
    gpEncrypted = 0x0001,
    gpDeflateOptions = 0x0006,
    gpDataDescriptor = 0x0008,
    gpStrongEncryption = 0x0040,
    gpUtf8 = 0x0800,
};

// Extra-field ids the engine knows.
enum : uint16_t {
    xidZip64 = 0x0001,
    xidStrongEncryption = 0x0017,
    xidSizeExtension = 0x0064,   // the engine's own large-size field (read for old archives)
    xidAes = 0x9901,
    xidUnicodePath = 0x7075,
};

struct TLocalHeader {
    static constexpr size_t kSize = 30;
    uint32_t Signature = SIG_LOCAL;
    uint16_t VersionNeeded = 20;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t DosDateTime = 0;   // time in the low 16 bits, date in the high 16 bits
    uint32_t Crc32 = 0;
    uint32_t PackedSize = 0;
    uint32_t UnpackedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

struct TCentralHeader {
    static constexpr size_t kSize = 46;
    uint32_t Signature = SIG_CENTRAL;
    uint16_t VersionMadeBy = 20;
    uint16_t VersionNeeded = 20;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t DosDateTime = 0;
    uint32_t Crc32 = 0;
    uint32_t PackedSize = 0;
    uint32_t UnpackedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t DiskStart = 0;
    uint16_t InternalAttr = 0;
    uint32_t ExternalAttr = 0;
    uint32_t LocalOffset = 0;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
    int Host() const { return VersionMadeBy >> 8; }
};

struct TEndRecord {
    static constexpr size_t kSize = 22;
    uint32_t Signature = SIG_END;
    uint16_t ThisDisk = 0;
    uint16_t DirDisk = 0;
    uint16_t EntriesThisDisk = 0;
    uint16_t Entries = 0;
    uint32_t DirSize = 0;
    uint32_t DirOffset = 0;
    uint16_t CommentLength = 0;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

// The wide end record (46 bytes) of archives this engine wrote before it wrote standard Zip64.
struct TAltEndRecord {
    static constexpr size_t kSize = 46;
    uint32_t Signature = SIG_ALTEND;
    uint32_t ThisDisk = 0;
    uint32_t DirDisk = 0;
    uint64_t EntriesThisDisk = 0;
    uint64_t Entries = 0;
    uint64_t DirSize = 0;
    uint64_t DirOffset = 0;
    uint16_t CommentLength = 0;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

struct TZip64EndRecord {
    static constexpr size_t kSize = 56;
    uint32_t Signature = SIG_END64;
    uint64_t RecordSize = 44;   // bytes after this field
    uint16_t VersionMadeBy = 45;
    uint16_t VersionNeeded = 45;
    uint32_t ThisDisk = 0;
    uint32_t DirDisk = 0;
    uint64_t EntriesThisDisk = 0;
    uint64_t Entries = 0;
    uint64_t DirSize = 0;
    uint64_t DirOffset = 0;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

struct TZip64Locator {
    static constexpr size_t kSize = 20;
    uint32_t Signature = SIG_LOCATOR;
    uint32_t End64Disk = 0;
    uint64_t End64Offset = 0;
    uint32_t TotalDisks = 1;

    void Read(const uint8_t* p);
    void Write(uint8_t* p) const;
};

// Data descriptor after an entry's data (flag bit 3). The signature is optional; Zip64 entries
// carry 8-byte sizes.
struct TDataDescriptor {
    uint32_t Crc32 = 0;
    uint64_t PackedSize = 0;
    uint64_t UnpackedSize = 0;
    // Reads from p (n bytes available); answers the bytes used or 0 when too short.
    size_t Read(const uint8_t* p, size_t n, bool zip64);
    size_t Write(uint8_t* p, bool zip64) const;   // with signature; 16 or 24 bytes
};

// The AES field (0x9901).
struct TAesExtra {
    uint16_t VendorVersion = 2;   // 1 AE-1, 2 AE-2
    uint16_t VendorId = 0x4541;   // "AE"
    uint8_t Strength = 3;         // 1, 2, 3 = 128, 192, 256 bits
    uint16_t Method = 8;          // the real method
    static constexpr size_t kDataSize = 7;
    bool Read(const uint8_t* data, size_t size);
    size_t Write(uint8_t* p) const;   // with the 4-byte field header: 11 bytes
    bool Valid() const {
        return (VendorVersion == 1 || VendorVersion == 2) && VendorId == 0x4541 && Strength >= 1 &&
               Strength <= 3;
    }
    int SaltLength() const { return Strength == 1 ? 8 : Strength == 2 ? 12 : 16; }
};

// Walks an extra area; visits each complete field (id, data, size). A field whose size runs past
// the area ends the walk. Never reads outside [p, p + n).
void ForEachExtraField(const uint8_t* p, size_t n,
                       const std::function<void(uint16_t id, const uint8_t* data, uint16_t size)>& fn);

// Applies a Zip64 field (0x0001) to the 32-bit fields that hold 0xFFFFFFFF (0xFFFF for the
// disk number), in the order the format gives: unpacked, packed, local offset, disk.
// Answers False when the field is too short for the values it must carry.
bool ApplyZip64Extra(const uint8_t* data, size_t size, bool central, uint64_t& unpacked,
                     uint64_t& packed, uint64_t* offset, uint32_t* disk);

// Writes a Zip64 field holding the given values (those with `present` set); answers its size.
size_t WriteZip64Extra(uint8_t* p, const uint64_t* values, int count);

}  // namespace vexlo::archive

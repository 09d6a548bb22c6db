/*
 * Converts ZIP headers, end records, data descriptors and extra fields between byte buffers and
 * structs, one little-endian integer at a time. The header and end record pairs use literal
 * offsets that must agree between Read and Write. They check neither signature nor buffer length,
 * so the caller supplies kSize bytes and judges the signature itself. The descriptor and
 * extra-field readers take a length and stay within it. Names and comments that follow a fixed
 * part are left to the caller.
 */
#include "archive/core/zivHeaders.h"

namespace vexlo::archive {

// The layout has no padding: the 32-bit date at 10 follows three 16-bit fields, so copying the
// struct's memory would not match it. Reading time and date as one value puts the time, stored
// first, in the low half.
void TLocalHeader::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    VersionNeeded = GetLE16(p + 4);
    Flags = GetLE16(p + 6);
    Method = GetLE16(p + 8);
    DosDateTime = GetLE32(p + 10);
    Crc32 = GetLE32(p + 14);
    PackedSize = GetLE32(p + 18);
    UnpackedSize = GetLE32(p + 22);
    NameLength = GetLE16(p + 26);
    ExtraLength = GetLE16(p + 28);
}

void TLocalHeader::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE16(p + 4, VersionNeeded);
    PutLE16(p + 6, Flags);
    PutLE16(p + 8, Method);
    PutLE32(p + 10, DosDateTime);
    PutLE32(p + 14, Crc32);
    PutLE32(p + 18, PackedSize);
    PutLE32(p + 22, UnpackedSize);
    PutLE16(p + 26, NameLength);
    PutLE16(p + 28, ExtraLength);
}

// VersionMadeBy sits before VersionNeeded here, so the fields shared with the local header lie 2
// bytes further on, up to ExtraLength at 30 instead of 28.
void TCentralHeader::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    VersionMadeBy = GetLE16(p + 4);
    VersionNeeded = GetLE16(p + 6);
    Flags = GetLE16(p + 8);
    Method = GetLE16(p + 10);
    DosDateTime = GetLE32(p + 12);
    Crc32 = GetLE32(p + 16);
    PackedSize = GetLE32(p + 20);
    UnpackedSize = GetLE32(p + 24);
    NameLength = GetLE16(p + 28);
    ExtraLength = GetLE16(p + 30);
    CommentLength = GetLE16(p + 32);
    DiskStart = GetLE16(p + 34);
    InternalAttr = GetLE16(p + 36);
    ExternalAttr = GetLE32(p + 38);
    LocalOffset = GetLE32(p + 42);
}

// Sizes and offset have only 32 bits. A larger value has to be set to 0xFFFFFFFF beforehand, the
// mark ApplyZip64Extra looks for, and carried in a Zip64 field.
void TCentralHeader::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE16(p + 4, VersionMadeBy);
    PutLE16(p + 6, VersionNeeded);
    PutLE16(p + 8, Flags);
    PutLE16(p + 10, Method);
    PutLE32(p + 12, DosDateTime);
    PutLE32(p + 16, Crc32);
    PutLE32(p + 20, PackedSize);
    PutLE32(p + 24, UnpackedSize);
    PutLE16(p + 28, NameLength);
    PutLE16(p + 30, ExtraLength);
    PutLE16(p + 32, CommentLength);
    PutLE16(p + 34, DiskStart);
    PutLE16(p + 36, InternalAttr);
    PutLE32(p + 38, ExternalAttr);
    PutLE32(p + 42, LocalOffset);
}

// Values of 0xFFFF or 0xFFFFFFFF come back as stored; nothing here swaps in the Zip64 figures.
void TEndRecord::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    ThisDisk = GetLE16(p + 4);
    DirDisk = GetLE16(p + 6);
    EntriesThisDisk = GetLE16(p + 8);
    Entries = GetLE16(p + 10);
    DirSize = GetLE32(p + 12);
    DirOffset = GetLE32(p + 16);
    CommentLength = GetLE16(p + 20);
}

void TEndRecord::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE16(p + 4, ThisDisk);
    PutLE16(p + 6, DirDisk);
    PutLE16(p + 8, EntriesThisDisk);
    PutLE16(p + 10, Entries);
    PutLE32(p + 12, DirSize);
    PutLE32(p + 16, DirOffset);
    PutLE16(p + 20, CommentLength);
}

// Same field order as TEndRecord, but disk numbers take 4 bytes and counts, size and offset 8,
// which moves CommentLength from 20 to 44.
void TAltEndRecord::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    ThisDisk = GetLE32(p + 4);
    DirDisk = GetLE32(p + 8);
    EntriesThisDisk = GetLE64(p + 12);
    Entries = GetLE64(p + 20);
    DirSize = GetLE64(p + 28);
    DirOffset = GetLE64(p + 36);
    CommentLength = GetLE16(p + 44);
}

void TAltEndRecord::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE32(p + 4, ThisDisk);
    PutLE32(p + 8, DirDisk);
    PutLE64(p + 12, EntriesThisDisk);
    PutLE64(p + 20, Entries);
    PutLE64(p + 28, DirSize);
    PutLE64(p + 36, DirOffset);
    PutLE16(p + 44, CommentLength);
}

// Reads the fixed 56 bytes whatever RecordSize says. That field leaves out the signature and
// itself, hence 56 - 12 = 44 for a record without further data.
void TZip64EndRecord::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    RecordSize = GetLE64(p + 4);
    VersionMadeBy = GetLE16(p + 12);
    VersionNeeded = GetLE16(p + 14);
    ThisDisk = GetLE32(p + 16);
    DirDisk = GetLE32(p + 20);
    EntriesThisDisk = GetLE64(p + 24);
    Entries = GetLE64(p + 32);
    DirSize = GetLE64(p + 40);
    DirOffset = GetLE64(p + 48);
}

void TZip64EndRecord::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE64(p + 4, RecordSize);
    PutLE16(p + 12, VersionMadeBy);
    PutLE16(p + 14, VersionNeeded);
    PutLE32(p + 16, ThisDisk);
    PutLE32(p + 20, DirDisk);
    PutLE64(p + 24, EntriesThisDisk);
    PutLE64(p + 32, Entries);
    PutLE64(p + 40, DirSize);
    PutLE64(p + 48, DirOffset);
}

void TZip64Locator::Read(const uint8_t* p) {
    Signature = GetLE32(p);
    End64Disk = GetLE32(p + 4);
    End64Offset = GetLE64(p + 8);
    TotalDisks = GetLE32(p + 16);
}

void TZip64Locator::Write(uint8_t* p) const {
    PutLE32(p, Signature);
    PutLE32(p + 4, End64Disk);
    PutLE64(p + 8, End64Offset);
    PutLE32(p + 16, TotalDisks);
}

size_t TDataDescriptor::Read(const uint8_t* p, size_t n, bool zip64) {
    size_t off = 0;
    if (n >= 4 && GetLE32(p) == SIG_SPAN) off = 4;
    // The optional signature adds 4 bytes: a Zip64 descriptor needs 24 with it and 20 without.
    // When the buffer is shorter, 0 is returned and the fields keep their old values.
    size_t need = off + (zip64 ? 20 : 12);
    if (n < need) return 0;
    Crc32 = GetLE32(p + off);
    if (zip64) {
        PackedSize = GetLE64(p + off + 4);
        UnpackedSize = GetLE64(p + off + 12);
    } else {
        PackedSize = GetLE32(p + off + 4);
        UnpackedSize = GetLE32(p + off + 8);
    }
    return need;
}

size_t TDataDescriptor::Write(uint8_t* p, bool zip64) const {
    PutLE32(p, SIG_SPAN);
    PutLE32(p + 4, Crc32);
    if (zip64) {
        PutLE64(p + 8, PackedSize);
        PutLE64(p + 16, UnpackedSize);
        return 24;
    }
    // Keeps the low 32 bits only: 0x100000005 would be stored as 5, so entries that large need
    // zip64 set.
    PutLE32(p + 8, uint32_t(PackedSize));
    PutLE32(p + 12, uint32_t(UnpackedSize));
    return 16;
}

// Expects data just past the 4-byte field header, as ForEachExtraField passes it. Extra bytes are
// ignored, and the values are not judged here; Valid() does that.
bool TAesExtra::Read(const uint8_t* data, size_t size) {
    if (size < kDataSize) return false;
    VendorVersion = GetLE16(data);
    VendorId = GetLE16(data + 2);
    Strength = data[4];
    Method = GetLE16(data + 5);
    return true;
}

size_t TAesExtra::Write(uint8_t* p) const {
    PutLE16(p, xidAes);
    PutLE16(p + 2, uint16_t(kDataSize));
    PutLE16(p + 4, VendorVersion);
    PutLE16(p + 6, VendorId);
    p[8] = Strength;
    PutLE16(p + 9, Method);
    return 4 + kDataSize;
}

void ForEachExtraField(const uint8_t* p, size_t n,
                       const std::function<void(uint16_t, const uint8_t*, uint16_t)>& fn) {
    size_t pos = 0;
    while (n - pos >= 4) {
        uint16_t id = GetLE16(p + pos), size = GetLE16(p + pos + 2);
        // Together with the loop test this keeps pos at or below n, so the unsigned n - pos cannot
        // wrap. With n = 20, an 11-byte AES field leaves 9 bytes; a next field claiming more than
        // 5 data bytes ends the walk.
        if (size > n - pos - 4) break;
        fn(id, p + pos + 4, size);
        pos += 4 + size_t(size);
    }
}

// The field has no tags for its values, so position depends on which 32-bit fields were full. With
// unpacked and offset at 0xFFFFFFFF and packed at 1000, bytes 0-7 are unpacked and 8-15 the
// offset. Values taken before a failure stay replaced.
bool ApplyZip64Extra(const uint8_t* data, size_t size, bool central, uint64_t& unpacked,
                     uint64_t& packed, uint64_t* offset, uint32_t* disk) {
    size_t pos = 0;
    auto take = [&](uint64_t& v) {
        if (size - pos < 8) return false;
        v = GetLE64(data + pos);
        pos += 8;
        return true;
    };
    if (unpacked == 0xFFFFFFFFu && !take(unpacked)) return false;
    if (packed == 0xFFFFFFFFu && !take(packed)) return false;
    if (central && offset && *offset == 0xFFFFFFFFu && !take(*offset)) return false;
    // The disk number comes last and takes 4 bytes, not 8. A null disk or offset pointer is passed
    // over without moving pos.
    if (central && disk && *disk == 0xFFFF) {
        if (size - pos < 4) return false;
        *disk = GetLE32(data + pos);
    }
    return true;
}

// The caller gives the values in the order ApplyZip64Extra takes them and room for 4 + 8 * count
// bytes; two values make a 20-byte field whose size entry says 16.
size_t WriteZip64Extra(uint8_t* p, const uint64_t* values, int count) {
    PutLE16(p, xidZip64);
    PutLE16(p + 2, uint16_t(8 * count));
    for (int i = 0; i < count; ++i) PutLE64(p + 4 + 8 * i, values[i]);
    return size_t(4 + 8 * count);
}

}  // namespace vexlo::archive

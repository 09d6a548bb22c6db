/*
 * Turns one stored central directory record into a TZipDirEntry and tells the caller where the
 * next one starts. ReadCentralEntry reads the fixed part, then the name, then lets the owner parse
 * the extra fields, and joins the 32-bit values with their high halves. The name is decoded from
 * the stored bytes first and replaced when UnicodePathField accepts a Unicode path field. The
 * owner's header members are overwritten by each record that gets as far as the extra fields, so
 * they describe the latest such record.
 */
#include "archive/formats/zip/zivZip_Directory.h"

#include <zlib.h>

#include <vector>

namespace vexlo::archive {

namespace {

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        // i + n is the index of the sequence's last byte: a three-byte lead at 1 in a 3-byte
        // string gives 3 >= 3, a cut sequence.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

bool UnicodePathField(const uint8_t* extra, size_t len, std::string_view rawName, std::string& utf8) {
    size_t p = 0;
    while (p + 4 <= len) {
        const uint16_t id = uint16_t(extra[p] | extra[p + 1] << 8);
        const size_t n = size_t(extra[p + 2] | extra[p + 3] << 8);
        if (p + 4 + n > len) return false;
        const uint8_t* d = extra + p + 4;
        // Five bytes come before the name, the version and a 32-bit CRC, so n > 5 means at least
        // one name byte.
        if (id == 0x7075 && n > 5 && d[0] == 1) {
            // d[4] is widened before its shift because a set top bit would not fit a signed int.
            const uint32_t crc = uint32_t(d[1] | d[2] << 8 | d[3] << 16) | uint32_t(d[4]) << 24;
            const uint32_t nameCrc =
                uint32_t(crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), uInt(rawName.size())));
            std::string_view text(reinterpret_cast<const char*>(d + 5), n - 5);
            // A stale field (the name was changed by a tool that kept the field) does not count.
            if (crc != nameCrc || text.find('\0') != std::string_view::npos || !ValidUtf8(text)) return false;
            utf8.assign(text);
            return true;
        }
        p += 4 + n;
    }
    return false;
}

bool IsEndOfDirectorySig(uint32_t sig) {
    return sig == SIG_END || sig == SIG_END_E || sig == SIG_ALTEND || sig == SIG_ALTEND_E || sig == SIG_END64 ||
           sig == SIG_LOCATOR || sig == 0x05054B50 /* digital signature record */;
}

TDirStep ReadCentralEntry(TZipCommon& owner, TStream32* in, int64_t streamSize, int64_t pos, TZipDirEntry& e,
                          uint32_t& signature) {
    uint8_t h[TCentralHeader::kSize];
    signature = 0;
    if (pos < 0 || !ReadAt(in, pos, h, sizeof h)) return TDirStep::Broken;
    signature = GetLE32(h);
    bool enciphered = false;
    if (GetHeaderType(signature, 1, enciphered) != htCentral) return TDirStep::NotCentral;
    // Deciphering comes before Central.Read, since the name, extra and comment lengths used below
    // come from these bytes.
    if (enciphered) DecryptHeader(h, sizeof h, 1, owner.HeaderKeys, owner.SeedHeaderKeys);
    e.HeaderPos = pos;
    e.HeaderEnciphered = enciphered;
    e.Central.Read(h);
    const TCentralHeader& c = e.Central;
    const int64_t namePos = pos + int64_t(sizeof h);
    e.RawName.resize(c.NameLength);
    if (c.NameLength && !ReadAt(in, namePos, e.RawName.data(), c.NameLength)) return TDirStep::Broken;
    if (enciphered) DecryptHeaderBytes(reinterpret_cast<uint8_t*>(e.RawName.data()), e.RawName.size(), owner.HeaderKeys);
    const int64_t extraPos = namePos + c.NameLength;
    // A lying extra or comment length would run past the stream: the walk ends here.
    if (extraPos + c.ExtraLength + c.CommentLength > streamSize) return TDirStep::Broken;
    e.NextPos = extraPos + c.ExtraLength + c.CommentLength;

    // The parser works on the owner's copy, so e.Central keeps the fields as stored while the low
    // halves below are taken from the owner after parsing.
    owner.CentralHeader = c;
    in->Seek(extraPos, soFromBeginning);
    owner.ParseExtraFields(in, c.ExtraLength, 1, false);
    const TZip64Extra& z = owner.Zip64Extra;
    e.Zip64 = z;
    e.Aes = owner.EncryptionExtra;
    // A low half of 0x10 with PackedHigh 1 gives 0x100000010.
    e.Packed = uint64_t(owner.CentralHeader.PackedSize) | (uint64_t(z.PackedHigh) << 32);
    e.Unpacked = uint64_t(owner.CentralHeader.UnpackedSize) | (uint64_t(z.UnpackedHigh) << 32);
    e.LocalOffset = uint64_t(owner.CentralHeader.LocalOffset) | (uint64_t(z.OffsetHigh) << 32);
    e.Disk = (z.HeaderId == xidZip64 && c.DiskStart == 0xFFFF) ? z.DiskStart : c.DiskStart;
    e.Name = OemToAnsiEntryName(owner.ArcType(), true, c.Host(), c.Flags, e.RawName, owner.TranslateOemChar);
    if (c.ExtraLength) {
        std::vector<uint8_t> extra(c.ExtraLength);
        std::string unicodeName;
        // The flag is added for this call only, so the text is decoded as UTF-8 while e.Central
        // and RawName stay as stored.
        if (ReadAt(in, extraPos, extra.data(), extra.size()) &&
            UnicodePathField(extra.data(), extra.size(), e.RawName, unicodeName))
            e.Name = OemToAnsiEntryName(owner.ArcType(), true, c.Host(), uint16_t(c.Flags | gpUtf8), unicodeName,
                                        owner.TranslateOemChar);
    }
    return TDirStep::Entry;
}

}  // namespace vexlo::archive

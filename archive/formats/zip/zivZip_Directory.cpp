#include "archive/formats/zip/zivZip_Directory.h"

namespace vexlo::archive {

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

    owner.CentralHeader = c;
    in->Seek(extraPos, soFromBeginning);
    owner.ParseExtraFields(in, c.ExtraLength, 1, false);
    const TZip64Extra& z = owner.Zip64Extra;
    e.Zip64 = z;
    e.Aes = owner.EncryptionExtra;
    e.Packed = uint64_t(owner.CentralHeader.PackedSize) | (uint64_t(z.PackedHigh) << 32);
    e.Unpacked = uint64_t(owner.CentralHeader.UnpackedSize) | (uint64_t(z.UnpackedHigh) << 32);
    e.LocalOffset = uint64_t(owner.CentralHeader.LocalOffset) | (uint64_t(z.OffsetHigh) << 32);
    e.Disk = (z.HeaderId == xidZip64 && c.DiskStart == 0xFFFF) ? z.DiskStart : c.DiskStart;
    e.Name = OemToAnsiEntryName(owner.ArcType(), true, c.Host(), c.Flags, e.RawName, owner.TranslateOemChar);
    return TDirStep::Entry;
}

}  // namespace vexlo::archive

/*
 * Reads the BH entry at a position into its fields and decoded name and works out where the next
 * entry starts. Too little room or no signature counts as the end of the archive, while lengths
 * that do not fit or an unusable name behind a valid signature count as damage.
 */
#include "archive/formats/bh/zivBh_Headers.h"

#include "archive/core/zivBase.h"
#include "archive/core/zivGbls.h"

namespace vexlo::archive {

BhStep ReadBhEntry(TStream32* s, int64_t pos, int64_t size, bool translateOem, TBhEntry& e) {
    e = TBhEntry{};
    if (pos < 0 || size - pos < kBhHeaderSize) return BhStep::End;
    uint8_t* h = e.Header;
    if (!ReadAt(s, pos, h, kBhHeaderSize)) return BhStep::End;
    if (GetLE32(h) != kBhSignature || GetLE16(h + 4) == 0) return BhStep::End;
    e.HeaderPos = pos;
    e.Version = h[7];
    e.Flags = h[9];
    e.Method = h[10];
    e.DosTime = GetLE32(h + 11);
    e.Packed = GetLE32(h + 15);
    e.Unpacked = GetLE32(h + 19);
    e.Crc = GetLE32(h + 23);
    e.Attr = GetLE16(h + 27);
    e.NameLen = GetLE16(h + 33);
    e.ExtraLen = GetLE16(h + 35);
    const int64_t rest = size - pos - kBhHeaderSize;
    // Each length is compared with what is left after the header: with 63 bytes there, a name of 8
    // and no extra field, Packed may be 55 at most.
    if (int64_t(e.NameLen) + e.ExtraLen > rest || int64_t(e.Packed) > rest - e.NameLen - e.ExtraLen)
        return BhStep::Broken;
    if (e.Encrypted() && e.Packed < 12) return BhStep::Broken;
    e.RawName.assign(e.NameLen, '\0');
    if (e.NameLen && !ReadAt(s, pos + kBhHeaderSize, e.RawName.data(), e.NameLen)) return BhStep::Broken;
    std::string name = DecodeEntryName(e.RawName, false, translateOem, 0);
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name.find('\0') != std::string::npos) return BhStep::Broken;
    e.Name = name;
    e.DataPos = pos + kBhHeaderSize + e.NameLen + e.ExtraLen;
    e.NextPos = e.DataPos + e.Packed;
    return BhStep::Entry;
}

}  // namespace vexlo::archive

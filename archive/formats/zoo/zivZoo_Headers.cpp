/*
 * Checks the archive header, then hands out the directory entries one per call by following the
 * chain of positions stored in the file. ReadZooArchiveHeader has to succeed first, because it
 * sets the start position and clears the visited set in TZooWalk. The caller then passes the same
 * walk to ReadZooEntry until it gets End or Broken. Positions and lengths come from the file, so
 * they are compared with its size before they are used.
 */
#include "archive/formats/zoo/zivZoo_Headers.h"

#include "archive/core/zivBase.h"
#include "archive/core/zivGbls.h"

namespace vexlo::archive {

namespace {
constexpr uint32_t kTag = 0xFDC4A7DC;
constexpr int kArchiveHeader = 34;
constexpr int kEntry = 58;      // fixed part with the lengths of the variable part
constexpr int kOldEntry = 51;   // type-1 entries end with the 13-byte name
}  // namespace

bool ReadZooArchiveHeader(TStream32* s, int64_t size, TZooWalk& walk) {
    uint8_t h[kArchiveHeader];
    if (size < kArchiveHeader || !ReadAt(s, 0, h, kArchiveHeader)) return false;
    const uint32_t first = GetLE32(h + 24), minus = GetLE32(h + 28);
    // The second field is the 32-bit negation of the first, so the sum wraps to 0: 0x22 +
    // 0xFFFFFFDE = 0.
    if (uint32_t(first + minus) != 0 || first == 0) return false;
    walk.Seen.clear();
    walk.Next = first;
    walk.Started = true;
    return true;
}

ZooStep ReadZooEntry(TStream32* s, int64_t size, TZooWalk& walk, TZooEntry& e) {
    for (;;) {
        const int64_t pos = walk.Next;
        if (!walk.Started || pos == 0) return ZooStep::End;
        // Leaves room for the shortest entry: in a file of 100 bytes the last valid position is
        // 49.
        if (pos < kArchiveHeader || pos > size - kOldEntry) return ZooStep::Broken;
        // Every entry takes at least its fixed part: a chain longer than the file allows, or one that
        // comes back to an entry already read, is damaged.
        if (!walk.Seen.insert(pos).second || int64_t(walk.Seen.size()) > size / kOldEntry) return ZooStep::Broken;
        uint8_t h[kEntry] = {};
        // An old entry at the very end may have only 51 bytes left. The rest of h then stays zero,
        // and the variable part below is skipped.
        const int n = size - pos >= kEntry ? kEntry : kOldEntry;
        if (!ReadAt(s, pos, h, n) || GetLE32(h) != kTag) return ZooStep::Broken;
        e = TZooEntry{};
        e.HeaderPos = pos;
        e.Type = h[4];
        e.Method = h[5];
        const uint32_t next = GetLE32(h + 6);
        e.DataPos = GetLE32(h + 10);
        e.DosTime = (uint32_t(GetLE16(h + 14)) << 16) | GetLE16(h + 16);
        e.Crc = GetLE16(h + 18);
        e.Unpacked = GetLE32(h + 20);
        e.Packed = GetLE32(h + 24);
        e.MajorVer = h[28];
        e.MinorVer = h[29];
        e.Deleted = h[30] != 0;
        // Stored before the checks below, so a deleted entry can simply continue the loop, and a
        // call after the closing entry returns End again.
        walk.Next = next;
        // The entry whose next position is 0 closes the chain and holds no file.
        if (next == 0) return ZooStep::End;
        if (e.DataPos > size || int64_t(e.Packed) > size - e.DataPos) return ZooStep::Broken;
        size_t nl = 0;
        while (nl < 13 && h[38 + nl]) ++nl;
        e.RawName.assign(reinterpret_cast<const char*>(h + 38), nl);
        std::string name = e.RawName, folder;
        if (e.Type == 2 && n == kEntry) {
            const uint16_t varLen = GetLE16(h + 51);
            const uint8_t longLen = h[56], dirLen = h[57];
            // varLen counts the two length bytes as well as both names: lengths 20 and 8 need
            // varLen of at least 30 and 28 bytes of file after the fixed part. If either test
            // fails, the 13-byte name is used.
            if (varLen >= 2u + longLen + dirLen && pos + kEntry + longLen + dirLen <= size) {
                std::string var(size_t(longLen) + dirLen, '\0');
                if (!var.empty() && ReadAt(s, pos + kEntry, var.data(), int64_t(var.size()))) {
                    std::string lname = var.substr(0, longLen), dname = var.substr(longLen);
                    while (!lname.empty() && lname.back() == '\0') lname.pop_back();
                    while (!dname.empty() && dname.back() == '\0') dname.pop_back();
                    if (!lname.empty()) name = lname;
                    folder = dname;
                }
            }
        }
        if (e.Deleted) continue;
        std::string full = folder.empty() ? name : folder + "/" + name;
        full = DecodeEntryName(full, false, walk.TranslateOem, 0);
        for (char& c : full)
            if (c == '\\') c = '/';
        e.Name = full;
        return ZooStep::Entry;
    }
}

}  // namespace vexlo::archive

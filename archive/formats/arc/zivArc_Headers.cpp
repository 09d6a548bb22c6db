/*
 * Reads an archive's records one at a time, with the position and the stack of open folders kept
 * in the caller's walk state between calls. Each call consumes folder ends until it reaches a file
 * or folder record, builds its full path and moves the walk past it. Calls must therefore run in
 * archive order on the same walk.
 */
#include "archive/formats/arc/zivArc_Headers.h"

#include "archive/core/zivBase.h"
#include "archive/core/zivGbls.h"

#include <cstring>

namespace vexlo::archive {

namespace {
constexpr int kHeader = 29;
constexpr int kOldHeader = 25;   // type 1: no unpacked size
constexpr size_t kMaxDepth = 64;
}  // namespace

ArcStep ReadArcEntry(TStream32* s, int64_t size, TArcWalk& walk, TArcEntry& e) {
    for (;;) {
        const int64_t pos = walk.Pos;
        if (pos < 0 || size - pos < 2) return ArcStep::End;
        uint8_t h[kHeader] = {};
        if (!ReadAt(s, pos, h, 2)) return ArcStep::End;
        if (h[0] != 0x1A || h[1] == 0) return ArcStep::End;
        const uint8_t type = h[1];
        if (type == 31) {
            // The end of a folder: names go back to the enclosing one.
            if (!walk.Folders.empty()) walk.Folders.pop_back();
            walk.Pos = pos + 2;
            continue;
        }
        const int hsize = type == 1 ? kOldHeader : kHeader;
        if (size - pos < hsize || !ReadAt(s, pos, h, hsize)) return ArcStep::Broken;
        e = TArcEntry{};
        e.HeaderPos = pos;
        e.Type = type;
        e.DataPos = pos + hsize;
        // The name field is 13 bytes and may lack a terminator, so the scan is bounded.
        size_t n = 0;
        while (n < 13 && h[2 + n]) ++n;
        e.RawName.assign(reinterpret_cast<const char*>(h + 2), n);
        e.Packed = GetLE32(h + 15);
        // Date and time words are stored date first.
        e.DosTime = (uint32_t(GetLE16(h + 19)) << 16) | GetLE16(h + 21);
        e.Crc = GetLE16(h + 23);
        e.Unpacked = type == 1 ? e.Packed : GetLE32(h + 25);
        std::string name = DecodeEntryName(e.RawName, false, walk.TranslateOem, 0);
        for (char& c : name)
            if (c == '\\') c = '/';
        if (type == 30) {
            // A folder record has no data of its own: its entries follow it.
            e.Packed = e.Unpacked = 0;
            e.NextPos = e.DataPos;
            if (name.empty() || walk.Folders.size() >= kMaxDepth) return ArcStep::Broken;
            const std::string prefix = walk.Pak ? std::string() : (walk.Folders.empty() ? "" : walk.Folders.back());
            e.Name = prefix + name + "/";
            // The stack holds full prefixes: "a" inside "x/" pushes "x/a/", and a file "b" becomes
            // "x/a/b". Pak pushes an empty string so that each end record still pops its own
            // folder.
            walk.Folders.push_back(walk.Pak ? std::string() : e.Name);
        } else {
            // The header is known to fit, so the subtraction cannot go negative.
            if (int64_t(e.Packed) > size - e.DataPos) return ArcStep::Broken;
            e.NextPos = e.DataPos + int64_t(e.Packed);
            const std::string prefix = walk.Pak || walk.Folders.empty() ? std::string() : walk.Folders.back();
            e.Name = prefix + name;
        }
        // Reached only on success; after Broken the position stays at the bad record.
        walk.Pos = e.NextPos;
        return ArcStep::Entry;
    }
}

}  // namespace vexlo::archive

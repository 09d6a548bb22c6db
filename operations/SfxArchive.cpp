#include "operations/SfxArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace vexlo::ui {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool ReadAt(int fd, uint8_t* buf, size_t n, int64_t at) {
    while (n > 0) {
        const ssize_t k = ::pread(fd, buf, n, off_t(at));
        if (k <= 0) return false;
        buf += k;
        n -= size_t(k);
        at += k;
    }
    return true;
}

bool WriteAt(int fd, const uint8_t* buf, size_t n, int64_t at) {
    while (n > 0) {
        const ssize_t k = ::pwrite(fd, buf, n, off_t(at));
        if (k <= 0) return false;
        buf += k;
        n -= size_t(k);
        at += k;
    }
    return true;
}

bool IsRegular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr uint32_t kEnd = 0x06054b50, kLocator = 0x07064b50, kEnd64 = 0x06064b50, kCentral = 0x02014b50;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

}  // namespace

std::string FindSfxStub(const std::string& programFolder, const std::string& ext) {
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string exact = folder + "SFX/1" + ext + ".SFX";
    if (IsRegular(exact)) return exact;
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string folded = folder + "SFX/1" + lower + ".SFX";
    return lower != ext && IsRegular(folded) ? folded : std::string();
}

bool AdjustZipOffsets(int fd, int64_t archiveStart) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const int64_t size = st.st_size;
    if (size - archiveStart < 22) return false;
    // The end record: the last one whose comment ends at the end of the file (else the last that fits).
    const int64_t tailStart = std::max(archiveStart, size - int64_t(22 + 65535));
    std::vector<uint8_t> tail(static_cast<size_t>(size - tailStart));
    if (!ReadAt(fd, tail.data(), tail.size(), tailStart)) return false;
    int64_t endPos = -1, fitting = -1;
    for (int64_t i = int64_t(tail.size()) - 22; i >= 0; --i) {
        if (Get32(&tail[size_t(i)]) != kEnd) continue;
        const int64_t end = i + 22 + Get16(&tail[size_t(i) + 20]);
        if (end == int64_t(tail.size())) {
            endPos = i;
            break;
        }
        if (end < int64_t(tail.size()) && fitting < 0) fitting = i;
    }
    if (endPos < 0) endPos = fitting;
    if (endPos < 0) return false;
    uint8_t* end = &tail[size_t(endPos)];
    endPos += tailStart;
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return false;  // a set of several parts
    uint64_t cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
    // Zip64: the locator just before the end record, the record just before the locator.
    int64_t locatorPos = -1, end64Pos = -1;
    uint8_t locator[20], end64[56];
    if (endPos - 20 >= archiveStart && ReadAt(fd, locator, 20, endPos - 20) && Get32(locator) == kLocator) {
        locatorPos = endPos - 20;
        if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) return false;
        // The record's own length tells where it starts; only the usual 56 bytes are read.
        for (int64_t at = locatorPos - 56; at >= archiveStart && at >= locatorPos - 56 - 4096; --at) {
            uint8_t probe[12];
            if (!ReadAt(fd, probe, 12, at)) return false;
            if (Get32(probe) == kEnd64 && at + 12 + int64_t(Get64(probe + 4)) == locatorPos) {
                end64Pos = at;
                break;
            }
        }
        if (end64Pos < 0 || !ReadAt(fd, end64, 56, end64Pos)) return false;
        if (Get32(end64 + 16) != 0 || Get32(end64 + 20) != 0) return false;
        cdSize = Get64(end64 + 40);
        cdOffset = Get64(end64 + 48);
    }
    const int64_t directoryEnd = end64Pos >= 0 ? end64Pos : endPos;
    const int64_t cdPos = directoryEnd - int64_t(cdSize);
    if (cdPos < archiveStart || cdSize > (uint64_t(1) << 30)) return false;
    const int64_t delta = cdPos - int64_t(cdOffset);
    if (delta == 0) return true;
    std::vector<uint8_t> cd(static_cast<size_t>(cdSize));
    if (!ReadAt(fd, cd.data(), cd.size(), cdPos)) return false;
    // Every central header: its local header's offset moves by delta (in the Zip64 field when
    // the 32-bit one is full).
    for (size_t i = 0; i < cd.size();) {
        if (i + 46 > cd.size() || Get32(&cd[i]) != kCentral) return false;
        uint8_t* h = &cd[i];
        const size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        if (i + 46 + nameLen + extraLen + commentLen > cd.size()) return false;
        const uint32_t local = Get32(h + 42);
        if (local != kMax32) {
            const int64_t moved = int64_t(local) + delta;
            if (moved < 0 || uint64_t(moved) >= kMax32) return false;
            Put32(h + 42, uint32_t(moved));
        } else {
            uint8_t* x = h + 46 + nameLen;
            uint8_t* xEnd = x + extraLen;
            bool done = false;
            while (x + 4 <= xEnd && !done) {
                const uint16_t id = Get16(x), len = Get16(x + 2);
                if (x + 4 + len > xEnd) break;
                if (id == 0x0001) {
                    size_t at = 4;
                    if (Get32(h + 24) == kMax32) at += 8;
                    if (Get32(h + 20) == kMax32) at += 8;
                    if (at + 8 > size_t(len) + 4) return false;
                    const int64_t moved = int64_t(Get64(x + at)) + delta;
                    if (moved < 0) return false;
                    Put64(x + at, uint64_t(moved));
                    done = true;
                }
                x += 4 + len;
            }
            if (!done) return false;
        }
        i += 46 + nameLen + extraLen + commentLen;
    }
    // The end records.
    const uint64_t newCd = uint64_t(cdPos);
    if (end64Pos >= 0) {
        Put64(end64 + 48, newCd);
        Put64(locator + 8, uint64_t(end64Pos));
        if (Get32(end + 16) != kMax32) {
            if (newCd >= kMax32) Put32(end + 16, uint32_t(kMax32));
            else Put32(end + 16, uint32_t(newCd));
        }
    } else {
        if (newCd >= kMax32) return false;
        Put32(end + 16, uint32_t(newCd));
    }
    if (!WriteAt(fd, cd.data(), cd.size(), cdPos)) return false;
    if (end64Pos >= 0 && (!WriteAt(fd, end64, 56, end64Pos) || !WriteAt(fd, locator, 20, locatorPos))) return false;
    return WriteAt(fd, end, 22, endPos);
}

}  // namespace vexlo::ui

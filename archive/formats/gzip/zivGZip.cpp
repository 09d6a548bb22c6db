#include "archive/formats/gzip/zivGZip.h"

#include "archive/codecs/DeflateEncoder.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vexlo::archive {

TGZip::TGZip() {
    SupportedMethods = 1u << cmDeflate;
    arcType_ = atGZip;
    CompressMethod = cmDeflate;
    ownDefaultExt_ = ".gz";
    defaultExt_ = ".gz";
}

bool TGZip::PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) {
    const int level = EffectiveLevel();
    std::vector<uint8_t> head = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, uint8_t(level >= 9 ? 2 : level == 1 ? 4 : 0), 3};
    const uint32_t t = mtime > 0 && mtime <= 0xFFFFFFFFLL ? uint32_t(mtime) : 0;
    for (int i = 0; i < 4; ++i) head[size_t(4 + i)] = uint8_t(t >> (8 * i));
    head.insert(head.end(), name.begin(), name.end());
    head.push_back(0);
    out.Write(head.data(), head.size());
    DeflateEncoder enc(level, [&out](const uint8_t* p, size_t n) { out.Write(p, n); });
    std::vector<uint8_t> buf(1 << 18);
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        const size_t want = size_t(std::min<uint64_t>(buf.size(), size - done));
        ReadSourceAt(fd, done, buf.data(), want);
        const size_t n = want;
        crc = uint32_t(crc32(crc, buf.data(), uInt(n)));
        enc.Write(buf.data(), size_t(n));
        done += uint64_t(n);
        if (!PackProgress(int64_t(done), int64_t(size))) return false;
    }
    enc.Finish();
    uint8_t tail[8];
    for (int i = 0; i < 4; ++i) {
        tail[i] = uint8_t(crc >> (8 * i));
        tail[4 + i] = uint8_t(uint32_t(size) >> (8 * i));
    }
    out.Write(tail, 8);
    Crc32Val = crc;
    return true;
}

}  // namespace vexlo::archive

/*
 * Inflates one archive entry, or a whole gzip file with all its members, from one stream to
 * another. The inflater pulls input through readRaw and hands its output to a callback that writes
 * it and counts progress. Input it took but did not use returns to a pending buffer, which is read
 * before the stream. For gzip the loop then takes the trailer and the next member's header from
 * there. The input must start at the first member's deflate data, since only later headers are
 * parsed here.
 */
#include "archive/core/zivInflate64.h"

#include "archive/codecs/Inflate64.h"

#include <algorithm>
#include <cstring>

namespace vexlo::archive {

// BytesLeft and Cancel point into owner, so owner must outlive the result.
TInflateIO MakeInflateIO(TZipCommon& owner) {
    TInflateIO io;
    io.Read = owner.ReadProc;
    io.Write = owner.WriteProc;
    io.Progress = owner.ProgressProc;
    io.BytesLeft = &owner.BytesLeft;
    io.Cancel = &owner.Cancel;
    return io;
}

bool InflateData(TZipCommon& owner, TStream32*& out, TStream32* in, const TInflateIO& io, int mode,
                 const TEntryInfo& info, std::vector<TGZipTrailer>* trailers) {
    const bool gzip = owner.ArcType() == atGZip;
    const bool decrypt = (info.Flags & 1) != 0;
    int64_t inputLeft = info.PackedSize;   // bytes of the entry (gzip: of the file) still to read
    std::vector<uint8_t> pending;          // bytes read but not used by the last stream
    size_t pendingPos = 0;
    uint64_t total = 0;
    owner.Crc32Val = CrcMask;

    auto readRaw = [&](uint8_t* b, size_t cap) -> size_t {
        if (pendingPos < pending.size()) {
            const size_t n = std::min(cap, pending.size() - pendingPos);
            std::memcpy(b, pending.data() + pendingPos, n);
            pendingPos += n;
            return n;
        }
        // Never asks for more than the entry still holds, so the record behind it stays unread:
        // with cap 65536 and 1000 bytes left, want is 1000.
        const int want = int(std::min<int64_t>(int64_t(std::min<size_t>(cap, 32768)), inputLeft));
        if (want <= 0) return 0;
        const int got = io.Read(in, b, decrypt, 0, want);
        if (got <= 0) return 0;
        inputLeft -= got;
        return size_t(got);
    };
    // One readRaw call may stop where pending ends. With 3 bytes pending, an 8-byte trailer takes
    // those 3, then 5 from the stream.
    auto readExact = [&](uint8_t* b, size_t n) {
        size_t done = 0;
        while (done < n) {
            const size_t got = readRaw(b + done, n - done);
            if (got == 0) break;
            done += got;
        }
        return done == n;
    };

    Inflater inf(mode == 32);
    uint64_t memberStart = 0;
    for (;;) {
        const uint64_t cap = gzip ? UINT64_MAX : uint64_t(std::max<int64_t>(info.UnpackedSize, 0)) - total;
        auto r = inf.Run(readRaw,
                         [&](const uint8_t* p, size_t n) {
                             const int w = io.Write(out, const_cast<uint8_t*>(p), false, 32, int(n), true);
                             if (w != int(n)) return false;
                             total += n;
                             if (io.BytesLeft) *io.BytesLeft -= int64_t(n);
                             if (io.Progress) {
                                 owner.UpdateProgress(int64_t(total), info.UnpackedSize, owner.TotalUnpackedSize);
                             }
                             owner.ProcessMessages();
                             return true;
                         },
                         cap, io.Cancel);
        if (r.status != InflStatus::Ok) return false;
        // What the stream did not use goes back in front of the input.
        auto left = inf.Leftover();
        // The inflater's unused bytes were read before those still in pending, so they must go
        // first to keep the file's order.
        std::vector<uint8_t> rest(left.begin(), left.end());
        rest.insert(rest.end(), pending.begin() + ptrdiff_t(pendingPos), pending.end());
        pending.swap(rest);
        pendingPos = 0;
        // A plain entry ends here and succeeds only with exactly the declared size. A cancelled
        // gzip run returns true, so the caller has to look at the cancel flag itself.
        if (!gzip || (io.Cancel && *io.Cancel)) return gzip || total == uint64_t(info.UnpackedSize);
        uint8_t trailer[8];
        if (!readExact(trailer, 8)) return false;
        // Stored and computed values are only recorded side by side; comparing them is up to the
        // caller.
        if (trailers) trailers->push_back({GetLE32(trailer), GetLE32(trailer + 4), owner.Crc32Val ^ CrcMask, total - memberStart});
        // Each member has its own CRC.
        owner.Crc32Val = CrcMask;
        memberStart = total;
        // Another member follows when a gzip header does.
        uint8_t head[10];
        // A member needs at least 10 header and 8 trailer bytes. Fewer, or bytes that are no gzip
        // header, count as trailing data and end the run successfully.
        if (inputLeft + int64_t(pending.size() - pendingPos) < 18 || !readExact(head, 10)) return true;
        if (!IsGZipMagic(GetLE16(head)) || head[2] != 8) return true;
        // From here a member has begun, so missing bytes are an error. The optional parts must be
        // skipped in this order to reach the deflate data.
        if (head[3] & 0x04) {   // extra field
            uint8_t xl[2];
            if (!readExact(xl, 2)) return false;
            std::vector<uint8_t> skip(GetLE16(xl));
            if (!readExact(skip.data(), skip.size())) return false;
        }
        for (int flag : {0x08, 0x10}) {   // name, comment: zero-terminated
            if (!(head[3] & flag)) continue;
            uint8_t c = 1;
            for (int n = 0; c != 0 && n < 65536; ++n)
                if (!readExact(&c, 1)) return false;
        }
        if (head[3] & 0x02) {   // header CRC
            uint8_t hc[2];
            if (!readExact(hc, 2)) return false;
        }
    }
}

}  // namespace vexlo::archive

#include "archive/codecs/BZip2Decoder.h"

#include "archive/codecs/BZip2Parallel.h"
#include "archive/core/EngineLibraries.h"

#include <bzlib.h>

#include <algorithm>
#include <vector>

namespace vexlo::archive {

BzResult BZip2Decoder::Run(const ReadFn& read, const WriteFn& write, uint64_t maxOutput, const bool* cancel) {
    const unsigned n = threads ? threads : std::min(Bz2DecodeThreads(), kBz2MostThreads);
    if (!rewind || n < 2) return RunSequential(read, write, maxOutput, cancel);
    const Bz2ParallelOutcome o = DecodeBZip2Parallel(read, write, maxOutput, cancel, n, testInjectBits);
    if (o.done) return o.result;
    if (!rewind()) {
        BzResult r;
        r.status = BzStatus::Truncated;
        r.bytesOut = o.written;
        return r;
    }
    uint64_t skip = o.written;
    return RunSequential(
        read,
        [&](const uint8_t* p, size_t len) {
            if (skip >= len) {
                skip -= len;
                return true;
            }
            p += skip;
            len -= size_t(skip);
            skip = 0;
            return write(p, len);
        },
        maxOutput, cancel);
}

BzResult BZip2Decoder::RunSequential(const ReadFn& read, const WriteFn& write, uint64_t maxOutput,
                                     const bool* cancel) {
    BzResult r;
    std::vector<char> in(16384), out(65536);
    bz_stream bz{};
    if (!libs::Bzip2()) {
        r.status = BzStatus::NoMemory;   // the library is not there: the decoder cannot be set up
        return r;
    }
    if (libs::Bzip2()->decompressInit(&bz, 0, 0) != BZ_OK) {
        r.status = CodecOutOfMemory();
        return r;
    }
    bool open = true, eof = false, anyStream = false;
    // The write function may throw (a full disk): the library state is ended on every way out.
    struct Guard {
        bz_stream& bz;
        bool& open;
        ~Guard() {
            if (open) libs::Bzip2()->decompressEnd(&bz);
        }
    } guard{bz, open};
    size_t avail = 0;
    const char* next = in.data();
    // Decoded bytes not yet handed on: the output of many tiny streams goes out together, not in
    // one call (and one write to the disk) per stream.
    constexpr size_t kHandOn = 4096;
    size_t held = 0;
    const auto handOn = [&] {
        if (!held) return true;
        const bool ok = write(reinterpret_cast<const uint8_t*>(out.data()), held);
        if (ok) r.bytesOut += held;
        held = 0;
        return ok;
    };
    for (;;) {
        if (cancel && *cancel) {
            r.status = handOn() ? BzStatus::Cancelled : BzStatus::WriteFailed;
            break;
        }
        if (avail == 0 && !eof) {
            avail = read(reinterpret_cast<uint8_t*>(in.data()), in.size());
            next = in.data();
            r.bytesIn += avail;
            if (avail == 0) eof = true;
        }
        if (!open) {
            // Another stream may follow the one that ended.
            if (avail == 0) break;
            if (libs::Bzip2()->decompressInit(&bz, 0, 0) != BZ_OK) {
                handOn();
                r.status = CodecOutOfMemory();
                return r;
            }
            open = true;
        }
        if (avail == 0 && eof) {
            r.status = BzStatus::Truncated;
            break;
        }
        bz.next_in = const_cast<char*>(next);
        bz.avail_in = unsigned(avail);
        bz.next_out = out.data() + held;
        bz.avail_out = unsigned(out.size() - held);
        const int rc = libs::Bzip2()->decompress(&bz);
        next = bz.next_in;
        avail = bz.avail_in;
        size_t produced = out.size() - held - bz.avail_out;
        // What the library decoded before it met the fault is written first, as every block
        // before the fault is: the output does not depend on where the input was cut into reads.
        const bool failed = rc != BZ_OK && rc != BZ_STREAM_END;
        bool over = false;
        if (r.bytesOut + held + produced > maxOutput) {
            produced = size_t(maxOutput - r.bytesOut - held);
            over = true;
        }
        held += produced;
        if ((held >= kHandOn || over || failed) && !handOn()) {
            r.status = BzStatus::WriteFailed;
            break;
        }
        if (over) {
            r.status = BzStatus::OutputLimit;
            break;
        }
        if (failed) {
            r.status = rc == BZ_MEM_ERROR ? CodecOutOfMemory() : BzStatus::BadData;
            break;
        }
        if (rc == BZ_STREAM_END) {
            anyStream = true;
            libs::Bzip2()->decompressEnd(&bz);
            open = false;
            // Stop at the declared size; trailing bytes that are not a stream end the data too.
            if (avail < 4 && eof) break;
            if (avail >= 3 && !(next[0] == 'B' && next[1] == 'Z' && next[2] == 'h')) break;
        } else if (produced == 0 && avail == 0 && eof) {
            r.status = BzStatus::Truncated;
            break;
        }
    }
    if (held && !handOn()) r.status = BzStatus::WriteFailed;
    if (r.status == BzStatus::Ok && !anyStream) r.status = BzStatus::Truncated;
    r.bytesIn -= avail;
    return r;
}

}  // namespace vexlo::archive

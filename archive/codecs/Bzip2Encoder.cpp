/*
 * Feeds input through libbz2's streaming compressor and passes what each call produced from one 64
 * KiB buffer to the sink. Write and Finish both offer an empty buffer, run one compress call and
 * let Flush deliver the result. The last block comes out only in Finish, since the destructor just
 * releases the library's state.
 */
#include "archive/codecs/Bzip2Encoder.h"
#include "archive/core/EngineLibraries.h"

namespace vexlo::archive {

namespace {
constexpr size_t kOutBuf = 64 * 1024;
}

Bzip2Encoder::Bzip2Encoder(int blockSize, ByteSink sink) : sink_(std::move(sink)), buf_(kOutBuf) {
    if (blockSize < 1) blockSize = 1;
    if (blockSize > 9) blockSize = 9;
    // A missing libbz2 is the fatal error below.
    int rc = libs::Bzip2() ? libs::Bzip2()->compressInit(&bz_, blockSize, 0, 30) : BZ_CONFIG_ERROR;
    // Tested first to give memory shortage its own type; it derives from Ebz2libError, so catching
    // that takes both.
    if (rc == BZ_MEM_ERROR) throw Ebz2MEMError("The bz2 engine have not enough memory to initialize !");
    if (rc != BZ_OK)
        throw Ebz2libError("The bz2 engine reports a fatal error during initialization process !");
    open_ = true;
}

Bzip2Encoder::~Bzip2Encoder() {
    if (open_) libs::Bzip2()->compressEnd(&bz_);
}

void Bzip2Encoder::Flush() {
    // Relies on avail_out having been set to the full buffer size before the compress call.
    size_t produced = buf_.size() - bz_.avail_out;
    out_ += produced;
    if (produced) sink_(reinterpret_cast<const uint8_t*>(buf_.data()), produced);
    bz_.next_out = buf_.data();
    bz_.avail_out = static_cast<unsigned>(buf_.size());
}

void Bzip2Encoder::Write(const uint8_t* data, size_t size) {
    if (finished_) return;
    in_ += size;
    while (size) {
        // avail_in is an unsigned int, so a 3 GiB buffer goes in as three slices.
        size_t part = size > (1u << 30) ? (1u << 30) : size;
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        bz_.avail_in = static_cast<unsigned>(part);
        while (bz_.avail_in) {
            bz_.next_out = buf_.data();
            bz_.avail_out = static_cast<unsigned>(buf_.size());
            if (libs::Bzip2()->compress(&bz_, BZ_RUN) != BZ_RUN_OK)
                throw Ebz2libError("The bz2 engine reports a fatal error during compression process.");
            Flush();
        }
        data += part;
        size -= part;
    }
}

void Bzip2Encoder::Finish() {
    if (finished_) return;
    finished_ = true;
    // libbz2 would otherwise write a header and trailer even for empty input.
    if (in_ == 0) return;
    bz_.next_in = nullptr;
    bz_.avail_in = 0;
    for (;;) {
        bz_.next_out = buf_.data();
        bz_.avail_out = static_cast<unsigned>(buf_.size());
        int rc = libs::Bzip2()->compress(&bz_, BZ_FINISH);
        // BZ_FINISH_OK means output is still pending, so the loop goes round with an emptied
        // buffer.
        if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
            throw Ebz2libError("The bz2 engine reports a fatal error during terminaison process.");
        Flush();
        if (rc == BZ_STREAM_END) break;
    }
}

}  // namespace vexlo::archive

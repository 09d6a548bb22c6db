#include "archive/core/EngineLibraries.h"

#include "archive/core/AllocationWatch.h"
#include "platform/LibraryTable.h"

#include <atomic>
#include <mutex>
#include <string>

namespace vexlo::archive::libs {

namespace {

// Whether a library's table is filled: not yet tried, open, or not there.
struct LibraryState {
    std::mutex lock;
    std::atomic<int> state{0};   // 0 not tried (or not mapped last time), 1 open, 2 not there
};

// A library that is not there (or lacks a call) stays so for the process. One the system could
// not map (an address-space limit: the memory was not there) is no missing library: that counts
// as an allocation failure of this thread's run, and the next use tries again.
template <class T, class Open>
const T* Load(LibraryState& s, T& calls, const Open& open) {
    const int now = s.state.load(std::memory_order_acquire);
    if (now != 0) return now == 1 ? &calls : nullptr;
    std::lock_guard<std::mutex> hold(s.lock);
    if (const int again = s.state.load(std::memory_order_acquire); again != 0) return again == 1 ? &calls : nullptr;
    std::string why;
    if (open(calls, &why)) {
        s.state.store(1, std::memory_order_release);
        return &calls;
    }
    const bool missing = why.find("No such file") != std::string::npos || why.find(": no ") != std::string::npos;
    if (missing) s.state.store(2, std::memory_order_release);
    else CountAllocationFailure();
    return nullptr;
}

}  // namespace

#define VEXLO_SLOT(field, symbol) {symbol, reinterpret_cast<void**>(&c.field)}

const Bzip2Calls* Bzip2() {
    static Bzip2Calls calls;
    static LibraryState state;
    return Load(state, calls, [](Bzip2Calls& c, std::string* why) {
        return platform::OpenLibraryTable("libbz2.so.1.0",
                                          {VEXLO_SLOT(compressInit, "BZ2_bzCompressInit"),
                                           VEXLO_SLOT(compress, "BZ2_bzCompress"),
                                           VEXLO_SLOT(compressEnd, "BZ2_bzCompressEnd"),
                                           VEXLO_SLOT(decompressInit, "BZ2_bzDecompressInit"),
                                           VEXLO_SLOT(decompress, "BZ2_bzDecompress"),
                                           VEXLO_SLOT(decompressEnd, "BZ2_bzDecompressEnd")},
                                          why);
    });
}

const IsalCalls* Isal() {
    static IsalCalls calls;
    static LibraryState state;
    return Load(state, calls, [](IsalCalls& c, std::string* why) {
        return platform::OpenLibraryTable("libisal.so.2",
                                          {VEXLO_SLOT(init, "isal_inflate_init"), VEXLO_SLOT(reset, "isal_inflate_reset"),
                                           VEXLO_SLOT(inflate, "isal_inflate"), VEXLO_SLOT(crc32, "crc32_gzip_refl")},
                                          why);
    });
}

const NettleCalls* Nettle() {
    static NettleCalls calls;
    static LibraryState state;
    return Load(state, calls, [](NettleCalls& c, std::string* why) {
        return platform::OpenLibraryTable("libnettle.so.8",
                                          {VEXLO_SLOT(aes128Key, "nettle_aes128_set_encrypt_key"),
                                           VEXLO_SLOT(aes192Key, "nettle_aes192_set_encrypt_key"),
                                           VEXLO_SLOT(aes256Key, "nettle_aes256_set_encrypt_key"),
                                           VEXLO_SLOT(aes128, "nettle_aes128_encrypt"),
                                           VEXLO_SLOT(aes192, "nettle_aes192_encrypt"),
                                           VEXLO_SLOT(aes256, "nettle_aes256_encrypt"),
                                           VEXLO_SLOT(hmacKey, "nettle_hmac_sha1_set_key"),
                                           VEXLO_SLOT(hmacUpdate, "nettle_hmac_sha1_update"),
                                           VEXLO_SLOT(hmacDigest, "nettle_hmac_sha1_digest"),
                                           VEXLO_SLOT(pbkdf2, "nettle_pbkdf2_hmac_sha1"),
                                           VEXLO_SLOT(hmac256Key, "nettle_hmac_sha256_set_key"),
                                           VEXLO_SLOT(hmac256Update, "nettle_hmac_sha256_update"),
                                           VEXLO_SLOT(hmac256Digest, "nettle_hmac_sha256_digest")},
                                          why);
    });
}

#undef VEXLO_SLOT

}  // namespace vexlo::archive::libs

#include "archive/core/EngineLibraries.h"

#include "platform/LibraryTable.h"

namespace vexlo::archive::libs {

#define VEXLO_SLOT(field, symbol) {symbol, reinterpret_cast<void**>(&c.field)}

const Bzip2Calls* Bzip2() {
    static Bzip2Calls c;
    static const bool ok = [] {
        return platform::OpenLibraryTable("libbz2.so.1.0",
                                          {VEXLO_SLOT(compressInit, "BZ2_bzCompressInit"),
                                           VEXLO_SLOT(compress, "BZ2_bzCompress"),
                                           VEXLO_SLOT(compressEnd, "BZ2_bzCompressEnd"),
                                           VEXLO_SLOT(decompressInit, "BZ2_bzDecompressInit"),
                                           VEXLO_SLOT(decompress, "BZ2_bzDecompress"),
                                           VEXLO_SLOT(decompressEnd, "BZ2_bzDecompressEnd")},
                                          nullptr);
    }();
    return ok ? &c : nullptr;
}

const IsalCalls* Isal() {
    static IsalCalls c;
    static const bool ok = [] {
        return platform::OpenLibraryTable("libisal.so.2",
                                          {VEXLO_SLOT(init, "isal_inflate_init"), VEXLO_SLOT(reset, "isal_inflate_reset"),
                                           VEXLO_SLOT(inflate, "isal_inflate"), VEXLO_SLOT(crc32, "crc32_gzip_refl")},
                                          nullptr);
    }();
    return ok ? &c : nullptr;
}

const NettleCalls* Nettle() {
    static NettleCalls c;
    static const bool ok = [] {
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
                                          nullptr);
    }();
    return ok ? &c : nullptr;
}

#undef VEXLO_SLOT

}  // namespace vexlo::archive::libs

// The compression and cipher libraries the engine calls (libbz2, ISA-L's inflater, nettle), opened
// with dlopen the first time a BZIP2, deflate or AES stream needs one (platform/LibraryTable): a
// start, and every command that meets none of those streams, loads none of them. The tables'
// pointers carry the libraries' own declarations.
#pragma once

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

namespace vexlo::archive::libs {

struct Bzip2Calls {
    decltype(&BZ2_bzCompressInit) compressInit = nullptr;
    decltype(&BZ2_bzCompress) compress = nullptr;
    decltype(&BZ2_bzCompressEnd) compressEnd = nullptr;
    decltype(&BZ2_bzDecompressInit) decompressInit = nullptr;
    decltype(&BZ2_bzDecompress) decompress = nullptr;
    decltype(&BZ2_bzDecompressEnd) decompressEnd = nullptr;
};

struct IsalCalls {
    decltype(&isal_inflate_init) init = nullptr;
    decltype(&isal_inflate_reset) reset = nullptr;
    decltype(&isal_inflate) inflate = nullptr;
    decltype(&crc32_gzip_refl) crc32 = nullptr;
};

struct NettleCalls {
    decltype(&aes128_set_encrypt_key) aes128Key = nullptr;
    decltype(&aes192_set_encrypt_key) aes192Key = nullptr;
    decltype(&aes256_set_encrypt_key) aes256Key = nullptr;
    decltype(&aes128_encrypt) aes128 = nullptr;
    decltype(&aes192_encrypt) aes192 = nullptr;
    decltype(&aes256_encrypt) aes256 = nullptr;
    decltype(&hmac_sha1_set_key) hmacKey = nullptr;
    decltype(&hmac_sha1_update) hmacUpdate = nullptr;
    decltype(&hmac_sha1_digest) hmacDigest = nullptr;
    decltype(&pbkdf2_hmac_sha1) pbkdf2 = nullptr;
    decltype(&hmac_sha256_set_key) hmac256Key = nullptr;
    decltype(&hmac_sha256_update) hmac256Update = nullptr;
    decltype(&hmac_sha256_digest) hmac256Digest = nullptr;
};

// Each is opened once, by the first caller (thread-safe); nullptr when the library or one of its
// calls is missing, which fails the stream that needed it.
const Bzip2Calls* Bzip2();
const IsalCalls* Isal();
const NettleCalls* Nettle();

}  // namespace vexlo::archive::libs

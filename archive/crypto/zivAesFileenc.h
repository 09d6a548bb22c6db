// The AES entry format of ZIP (AE-1/AE-2, extra field 0x9901): key derivation, the counter mode
// with its little-endian counter, and the authentication code. AES, HMAC-SHA1 and PBKDF2 come from
// nettle; the framing is ours. All state lives in a TFileCryptState: no globals.
#pragma once

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <cstddef>
#include <cstdint>

namespace vexlo::archive {

constexpr int kAesMaxPassword = 128;
constexpr int kAesPasswordTooLong = -100;
constexpr int kAesNoCipherLibrary = -101;   // nettle could not be opened
constexpr int kAesMacLength = 10;
constexpr int kAesVerifierLength = 2;

inline int AesKeyLength(int mode) { return 8 * mode + 8; }    // 16, 24, 32
inline int AesSaltLength(int mode) { return 4 * mode + 4; }   // 8, 12, 16

struct TFileCryptState {
    int Mode = 0;
    union {
        aes128_ctx a128;
        aes192_ctx a192;
        aes256_ctx a256;
    } Aes{};
    uint8_t Counter[16] = {};
    uint8_t Keystream[16] = {};
    unsigned Pos = 16;
    hmac_sha1_ctx Mac{};
};

// Derives the keys from the password and the salt (PBKDF2-HMAC-SHA1, 1000 iterations, 2 x key
// length + 2 bytes) and sets up the state. 0, -100 for a password above 128 bytes, or -101 when
// the cipher library is missing.
int FileCryptInit(int mode, const uint8_t* password, size_t passwordLength, TFileCryptState& state,
                  uint8_t verifier[2], const uint8_t* salt);
// Counter mode in place; the HMAC covers the ciphertext.
void FileCryptEncrypt(uint8_t* buffer, size_t length, TFileCryptState& state);
void FileCryptDecrypt(uint8_t* buffer, size_t length, TFileCryptState& state);
// The 10-byte authentication code; answers 10.
int FileCryptEnd(uint8_t code[10], TFileCryptState& state);

}  // namespace vexlo::archive

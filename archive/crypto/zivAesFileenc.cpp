/*
 * Derives an entry's AES keys from password and salt, then ciphers buffers in counter mode while
 * an HMAC runs over the enciphered bytes. FileCryptInit must have answered 0 before the other
 * functions are called, as they use the nettle library without testing for it. Key stream position
 * and HMAC both live in the caller's state, so buffers must come in data order, and FileCryptEnd
 * comes last.
 */
#include "archive/crypto/zivAesFileenc.h"

#include "archive/core/EngineLibraries.h"

#include <cstring>

namespace vexlo::archive {

namespace {

// The same XOR enciphers and deciphers. Pos keeps the place within the 16-byte block between
// calls, so a buffer may end anywhere.
void CtrCrypt(uint8_t* buffer, size_t length, TFileCryptState& s) {
    for (size_t i = 0; i < length; ++i) {
        if (s.Pos == 16) {
            // The first 8 bytes are a little-endian block counter starting at 1; the rest stays 0.
            for (int j = 0; j < 8 && ++s.Counter[j] == 0; ++j) {
            }
            const libs::NettleCalls* nettle = libs::Nettle();   // there: the state was set up
            switch (s.Mode) {
            case 1: nettle->aes128(&s.Aes.a128, 16, s.Keystream, s.Counter); break;
            case 2: nettle->aes192(&s.Aes.a192, 16, s.Keystream, s.Counter); break;
            default: nettle->aes256(&s.Aes.a256, 16, s.Keystream, s.Counter); break;
            }
            s.Pos = 0;
        }
        buffer[i] ^= s.Keystream[s.Pos++];
    }
}

}  // namespace

int FileCryptInit(int mode, const uint8_t* password, size_t passwordLength, TFileCryptState& state,
                  uint8_t verifier[2], const uint8_t* salt) {
    if (passwordLength > size_t(kAesMaxPassword)) return kAesPasswordTooLong;
    const libs::NettleCalls* nettle = libs::Nettle();
    if (!nettle) return kAesNoCipherLibrary;
    // Any other mode becomes 3, and `salt` must then hold 16 bytes.
    if (mode < 1 || mode > 3) mode = 3;
    const int keyLen = AesKeyLength(mode);
    uint8_t derived[2 * 32 + 2];
    // Mode 2 asks for 50 bytes: 0-23 are the cipher key, 24-47 the HMAC key and 48-49 the
    // verifier.
    nettle->pbkdf2(passwordLength, password, 1000, size_t(AesSaltLength(mode)), salt, size_t(2 * keyLen + 2),
                     derived);
    // Clears the counter and sets Pos to 16, so a state used before starts again at block 1.
    state = TFileCryptState{};
    state.Mode = mode;
    switch (mode) {
    case 1: nettle->aes128Key(&state.Aes.a128, derived); break;
    case 2: nettle->aes192Key(&state.Aes.a192, derived); break;
    default: nettle->aes256Key(&state.Aes.a256, derived); break;
    }
    nettle->hmacKey(&state.Mac, size_t(keyLen), derived + keyLen);
    verifier[0] = derived[2 * keyLen];
    verifier[1] = derived[2 * keyLen + 1];
    std::memset(derived, 0, sizeof derived);
    return 0;
}

void FileCryptEncrypt(uint8_t* buffer, size_t length, TFileCryptState& state) {
    // Enciphering comes first, so the HMAC sees the enciphered bytes; FileCryptDecrypt turns the
    // order round for the same reason.
    CtrCrypt(buffer, length, state);
    libs::Nettle()->hmacUpdate(&state.Mac, length, buffer);
}

void FileCryptDecrypt(uint8_t* buffer, size_t length, TFileCryptState& state) {
    libs::Nettle()->hmacUpdate(&state.Mac, length, buffer);
    CtrCrypt(buffer, length, state);
}

int FileCryptEnd(uint8_t code[10], TFileCryptState& state) {
    libs::Nettle()->hmacDigest(&state.Mac, kAesMacLength, code);
    return kAesMacLength;
}

}  // namespace vexlo::archive
